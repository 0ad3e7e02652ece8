// HMIPlantModel.GetPlantObjectsByExpression from end to end: the query's
// texts as the source receives them, one or two query passes, hits that
// name one node, the order of the result, and the failures with their
// codes, LastError, messages and duration lines.

#include <vector>

#include "searchtest.h"

namespace lumora_e2e {
namespace {

using lumora_test::Str;
using lumora_test::VarListOf;

// The operation name under which the search's duration line is looked up in the trace.
constexpr const char* kOperation = "CCLumora::CHmiPlantModel::GetPlantObjectsByExpression";

// If single is set, conditions is ignored. The level counts only together with a message, so rows
// without one leave it at 0.
struct ExpressionCase {
    const char* what;
    std::vector<const wchar_t*> conditions;  // as an array of variants
    const wchar_t* single;                   // instead: this one string
    const wchar_t* type;
    const wchar_t* properties;
    const wchar_t* scope;  // the fourth argument; null: three arguments
    Expected expected;
    uint32_t level;       // of `message`
    const char* message;  // the whole text; null: none of the search's own
};

// Success and messages are independent. With the scope Area1, the first pass finds nothing, as
// Area1 has no level, and traces an error, yet the second finds both tanks and the call succeeds.
// With no hit at all the code is still 0, but LastError is set and the result stays untouched.
// Messages are compared whole, so their blanks and spellings must stay as they are.
const ExpressionCase kExpressionCases[] = {
    {"a condition alone",
     {L"Level > 10"},
     nullptr,
     L"",
     L"",
     nullptr,
     {0, {L"Tank1", L"Tank2"}, false, 0},
     0,
     nullptr},
    {"a condition and a type",
     {L"Level > 10"},
     nullptr,
     L"Plant1::Tank",
     L"",
     nullptr,
     {0, {L"Tank1", L"Tank2"}, false, 0},
     0,
     nullptr},
    {"two conditions must both hold",
     {L"Level > 10", L"Product = 'Milk'"},
     nullptr,
     L"",
     L"",
     nullptr,
     {0, {L"Tank1"}, false, 0},
     0,
     nullptr},
    {"one hit per property names one node",
     {L"Level > 10"},
     nullptr,
     L"",
     L"Level,Temperature",
     nullptr,
     {0, {L"Tank1", L"Tank2"}, false, 0},
     0,
     nullptr},
    {"no conditions: every node",
     {},
     nullptr,
     L"",
     L"",
     nullptr,
     {0, {L"North", L"Area1", L"Tank1", L"Tank2", L"Pump1", L"Spare", L"South"}, false, 0},
     0,
     nullptr},
    {"a scope is searched and then below it",
     {L"Level > 10"},
     nullptr,
     L"",
     L"",
     kArea1,
     {0, {L"Tank1", L"Tank2"}, false, 0},
     kTraceError,
     "CCLumora::CHmiPlantModel::PerpareNodeId No data Received From Query"},
    {"no hit leaves the result with success",
     {L"Level > 1000"},
     nullptr,
     L"",
     L"",
     nullptr,
     {0, {}, true, kScriptPlantModelFailed},
     kTraceDetail,
     "CCLumora::CHmiPlantModel::GetPlantObjectsByExpression -  No nodes available for selected "
     "filter "},
    {"a condition that does not parse",
     {L"Level >"},
     nullptr,
     L"",
     L"",
     nullptr,
     {kScriptPlantModelFailed, {}, true, kScriptPlantModelFailed},
     kTraceError,
     "CCLumora::CHmiPlantModel::GetPlantObjectsByExpression -  PlantModel Query returned error "
     "'2147483652'"},
    {"a single string is no list of conditions",
     {},
     L"Level > 10",
     L"",
     L"",
     nullptr,
     {kScriptInvalidArg, {}, false, kScriptPlantModelFailed},
     kTraceError,
     "CCLumora::CHmiPlantModel::GetPlantObjectsByExpression - Expression, Plant type and "
     "Property names are mandatory fields"},
};

void PrintTo(const ExpressionCase& c, std::ostream* os)
{
    *os << c.what;
}

// An empty list gives an array without elements, not an empty variant. The row "no conditions:
// every node" relies on this, since the search still gets a list.
TVar ConditionsOf(const std::vector<const wchar_t*>& conditions)
{
    std::vector<TVar> items;
    for (const wchar_t* condition : conditions) {
        items.push_back(Str(condition));
    }
    return VarListOf(std::move(items));
}

class ExpressionSearchTest : public SearchTest,
                             public testing::WithParamInterface<ExpressionCase> {};

TEST_P(ExpressionSearchTest, Finds)
{
    const ExpressionCase& c = GetParam();
    StartSearching();
    TVar conditions = c.single != nullptr ? Str(c.single) : ConditionsOf(c.conditions);
    TVar type = Str(c.type);
    TVar properties = Str(c.properties);
    std::vector<WQVARIANT> args{conditions.v, type.v, properties.v};
    // Declared here and not inside the condition, because args refers to its string until the
    // search is over.
    TVar scope;
    if (c.scope != nullptr) {
        scope = Str(c.scope);
        args.push_back(scope.v);
    }
    const SearchOutcome got = Search(kByExpression, args);
    ExpectOutcome(got, c.expected);
    // No plant objects may be alive beyond those in the result. When two tanks are each hit
    // through two properties, there must be two objects and not four; a failed search must leave
    // none.
    EXPECT_EQ(got.liveObjects, got.names.size());
    if (c.message != nullptr) {
        EXPECT_TRUE(Traced(c.level, c.message)) << c.message;
    } else {
        // Without an expected message, neither level may hold a text that names the model's class.
        for (uint32_t level : {kTraceError, kTraceDetail}) {
            for (const std::string& message : Messages(level)) {
                EXPECT_EQ(message.find("CHmiPlantModel"), std::string::npos) << message;
            }
        }
    }
    // The duration line goes with a result that was written, not with success: the single string
    // fails but clears the result and has the line, while "no hit" succeeds and has none.
    EXPECT_EQ(DurationLine(kOperation), !c.expected.untouched);
}

INSTANTIATE_TEST_SUITE_P(Searches, ExpressionSearchTest, testing::ValuesIn(kExpressionCases),
                         CaseName<ExpressionCase>);

// Checks what reaches the source and not what the script gets back, using the runtime's request
// log.
class ExpressionRequestsTest : public SearchTest {
protected:
    // The texts of every query since the log was cleared: scope, type,
    // property names.
    std::vector<std::string> Queries() const
    {
        std::vector<std::string> texts;
        for (const MemRuntime::RequestRecord& record : rt->RequestLog()) {
            // The log also holds other requests of the same search, such as node reads, which
            // would spoil the comparison.
            if (record.op == MemRuntime::Op::Query) {
                texts.push_back(record.args[1] + " " + record.args[2] + " " + record.args[3]);
            }
        }
        return texts;
    }
};

TEST_F(ExpressionRequestsTest, TheTextsGoToTheSourceInItsOrder)
{
    StartSearching();
    // Turned on after the start, so the log begins with the searches of this test.
    rt->EnableRequestLog(true);
    TVar conditions = ConditionsOf({L"Level > 10"});
    // Three arguments: one pass without scope.
    Search(kByExpression, {conditions.v, Str(L"Tank").v, Str(L"Level").v});
    // The absent scope reaches the source as null and not as an empty text.
    EXPECT_EQ(Queries(), std::vector<std::string>{"null 50:\"Tank\" 50:\"Level\""});

    // A scope: the scope, then below it.
    rt->ClearRequestLog();
    Search(kByExpression, {conditions.v, Str(L"Tank").v, Str(L"Level").v, Str(kArea1).v});
    EXPECT_EQ(Queries(), (std::vector<std::string>{
                             "50:\"Plant1.Production::North/Area1\" 50:\"Tank\" 50:\"Level\"",
                             "50:\"Plant1.Production::North/Area1/*\" 50:\"Tank\" 50:\"Level\""}));

    // Only strings are passed as texts.
    rt->ClearRequestLog();
    // The number 5 is not converted to the text "5": like the empty value it is passed on as null.
    Search(kByExpression, {conditions.v, lumora_test::UI4(5).v, TVar().v});
    EXPECT_EQ(Queries(), std::vector<std::string>{"null null null"});

    // The hits are browsed and read by their node references.
    rt->ClearRequestLog();
    // Two properties are asked for, yet the browse below lists each tank once, so repeated hits
    // are dropped before browsing.
    Search(kByExpression, {conditions.v, Str(L"").v, Str(L"Level,Temperature").v});
    EXPECT_EQ(Browsed(),
              std::vector<std::string>{"9 0x2030[51:1.12.1.0.0.0, 51:1.11.1.0.0.0] 7,0,0"});
}

TEST_F(ExpressionRequestsTest, HitsOfBothPassesAppearOnce)
{
    // Tank1 lies twice in the view: below Area1 and directly below North.
    StartSearching(R"(<?xml version="1.0"?>
<plant>
  <system name="P" id="1">
    <nodeType name="Site"/>
    <nodeType name="Tank"><property name="Level" type="int32"/></nodeType>
    <view name="V"/>
    <node id="1" name="North" type="Site"><path view="V">North</path></node>
    <node id="2" name="Area1" type="Site"><path view="V">North/Area1</path></node>
    <node id="5" name="Tank1" type="Tank">
      <path view="V">North/Area1/Tank1</path>
      <path view="V">North/Tank1</path>
      <value property="Level" value="80"/>
    </node>
    <node id="4" name="Tank2" type="Tank">
      <path view="V">North/Area1/Tank2</path>
      <value property="Level" value="90"/>
    </node>
  </system>
</plant>)");
    rt->EnableRequestLog(true);
    TVar conditions = ConditionsOf({L"Level > 10"});
    const SearchOutcome got =
        Search(kByExpression, {conditions.v, Str(L"").v, Str(L"").v, Str(L"P.V::North/*").v});
    // The result runs opposite to the browse: Tank1 (node 5) and Tank2 (node 4) are browsed in
    // that order, but the script sees Tank2 first.
    ExpectOutcome(got, {0, {L"Tank2", L"Tank1"}, false, 0});
    // The first pass found Tank1, the second Tank1 and Tank2: each is
    // browsed once, in the order found.
    EXPECT_EQ(Browsed(),
              std::vector<std::string>{"9 0x2030[51:1.5.1.0.0.0, 51:1.4.1.0.0.0] 7,0,0"});
}

TEST_F(ExpressionRequestsTest, ConditionsByReferenceAreFollowedToTheirArray)
{
    StartSearching();
    // A limit of 50 keeps Tank1 and leaves out Tank2, which passes the limit of 10 used elsewhere.
    TVar conditions = ConditionsOf({L"Level > 50"});
    WQVARIANT byReference;
    WqVariantInit(&byReference);
    byReference.vt = conditions.v.vt | WQVT_BYREF;
    // Points at the array field inside conditions, not at the array itself, so conditions must
    // outlive the search. It also stays the only owner: byReference is a plain WQVARIANT and frees
    // nothing.
    byReference.byref = &conditions.v.parray;
    const SearchOutcome got = Search(kByExpression, {byReference, Str(L"").v, Str(L"").v});
    ExpectOutcome(got, {0, {L"Tank1"}, false, 0});
}

}  // namespace
}  // namespace lumora_e2e
