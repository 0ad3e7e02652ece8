// HMIPlantModel.GetPlantObjectsByPropertyNames from end to end: the node
// types that have the names, the view filter, the order of the result, the
// failures with their codes, LastError, messages and duration lines, and
// what the sources receive.

#include <vector>

#include "searchtest.h"

namespace lumora_e2e {
namespace {

using lumora_test::Str;
using lumora_test::VarListOf;

// Messages are compared whole with this name in front, and DurationLine looks for it right after
// "ObjectModel = ", so one changed character here fails the rows that expect a text or a duration
// line.
constexpr const char* kOperation = "CCLumora::CHmiPlantModel::GetPlantObjectsByPropertyNames";

// One row of the table that Finds runs. When `single` is set, `names` is ignored.
struct PropertyCase {
    const char* what;
    std::vector<const wchar_t*> names;  // as an array of variants
    const wchar_t* single;              // instead: this one string
    const wchar_t* view;                // null: none
    Expected expected;
    // Read only when `message` is set; rows without a message put 0 here.
    uint32_t level;       // of `message`
    const char* message;  // after the operation's name; null: none of its own
};

// Each `expected` lists the code, the found names, whether the result stays untouched, and
// LastError. An empty list of names means that no array comes back, even on success. The code and
// LastError can differ: the single string gives kScriptInvalidArg to the script but leaves
// kScriptPlantModelFailed in LastError.
const PropertyCase kPropertyCases[] = {
    {"the nodes of every type with the name in reference order",
     {L"Level"},
     nullptr,
     nullptr,
     {0, {L"Tank1", L"Tank2", L"South"}, false, 0},
     kTraceDetail,
     " succeeded , Node count received is '3'  "},
    {"every name must be a property of the type",
     {L"Level", L"Product"},
     nullptr,
     nullptr,
     {0, {L"Tank1", L"Tank2"}, false, 0},
     kTraceDetail,
     " succeeded , Node count received is '2'  "},
    {"no names give the nodes of every type",
     {},
     nullptr,
     nullptr,
     {0, {L"North", L"Area1", L"Tank1", L"Tank2", L"Pump1", L"Spare", L"South"}, false, 0},
     kTraceDetail,
     " succeeded , Node count received is '7'  "},
    {"the view keeps the nodes at the path and directly below it",
     {L"Level"},
     nullptr,
     kArea1,
     {0, {L"Tank1", L"Tank2"}, false, 0},
     kTraceDetail,
     " succeeded , Node count received is '2'  "},
    {"a view without nodes of the types leaves nothing",
     {L"Running"},
     nullptr,
     L"Plant1.Maintenance::Building1",
     {0, {}, false, 0},
     0,
     nullptr},
    {"a single string is no list of names",
     {},
     L"Level",
     nullptr,
     {kScriptInvalidArg, {}, false, kScriptPlantModelFailed},
     kTraceError,
     "  Property names are mandatory fields"},
    {"names that no type has",
     {L"NoSuchProperty"},
     nullptr,
     nullptr,
     {kScriptPlantModelFailed, {}, true, kScriptPlantModelFailed},
     kTraceError,
     " - FindNodeType returned empty result"},
    {"a view that names no node",
     {L"Level"},
     nullptr,
     L"Plant1.Production::Nowhere",
     {kScriptPlantModelFailed, {}, true, kScriptPlantModelFailed},
     kTraceDetail,
     " - View filter invalid / No Nodes satisfy View  "},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of PropertyCase.
void PrintTo(const PropertyCase& c, std::ostream* os)
{
    *os << c.what;
}

class PropertySearchTest : public SearchTest, public testing::WithParamInterface<PropertyCase> {};

// An empty list still goes through VarListOf, so the "no names" row passes a list without entries
// and not an empty variant.
TVar NamesOf(const std::vector<const wchar_t*>& names)
{
    std::vector<TVar> items;
    for (const wchar_t* name : names) {
        items.push_back(Str(name));
    }
    return VarListOf(std::move(items));
}

TEST_P(PropertySearchTest, Finds)
{
    const PropertyCase& c = GetParam();
    StartSearching();
    // Search only borrows the variants, so `names` and `view` keep ownership and must outlive the
    // call.
    TVar names = c.single != nullptr ? Str(c.single) : NamesOf(c.names);
    TVar view = c.view != nullptr ? Str(c.view) : TVar();
    const SearchOutcome got = Search(kByPropertyNames, {names.v, view.v});
    ExpectOutcome(got, c.expected);
    // Holds for failed rows too: with no names found, no plant object may be left alive.
    EXPECT_EQ(got.liveObjects, got.names.size());
    if (c.message != nullptr) {
        // The leading blank of the mandatory-fields text comes before the name.
        const std::string text = c.level == kTraceError && c.single != nullptr
                                     ? std::string(" ") + kOperation + c.message
                                     : std::string(kOperation) + c.message;
        // Traced compares the whole text, so the doubled and trailing blanks in the table count.
        EXPECT_TRUE(Traced(c.level, text)) << text;
    } else {
        // A row without a message demands that no error or detail message mentions the operation
        // at all.
        for (uint32_t level : {kTraceError, kTraceDetail}) {
            for (const std::string& message : Messages(level)) {
                EXPECT_EQ(message.find(kOperation), std::string::npos) << message;
            }
        }
    }
    // Early ends leave the result and write no duration line.
    EXPECT_EQ(DurationLine(kOperation), !c.expected.untouched);
}

// CaseName turns every character of `what` that is not alphanumeric into '_', and GoogleTest needs
// unique names, so two rows must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Searches, PropertySearchTest, testing::ValuesIn(kPropertyCases),
                         CaseName<PropertyCase>);

class PropertySearchRequestsTest : public SearchTest {};

TEST_F(PropertySearchRequestsTest, TheSourcesReceiveTheCallersNamesAndEverySystem)
{
    StartSearching();
    // Switched on after the start, so that the exact comparisons below see the requests of the
    // search and not those of starting up.
    rt->EnableRequestLog(true);
    TVar names = NamesOf({L"Level"});
    TVar none;
    Search(kByPropertyNames, {names.v, none.v});
    std::vector<std::vector<std::string>> typeSearches;
    for (const MemRuntime::RequestRecord& record : rt->RequestLog()) {
        // Every type search is collected, so the comparison with a one-entry list also proves that
        // there was just one.
        if (record.op == MemRuntime::Op::FindNodeTypes) {
            typeSearches.push_back({record.args[0], record.args[1], record.args[2]});
        }
    }
    // One structured reference left empty stands for every system; the names
    // stay the array the script gave (the framework turns no array into a
    // text); every type name matches.
    EXPECT_EQ(typeSearches, (std::vector<std::vector<std::string>>{
                                {"0x2034[52:null]", "0x2030[50:\"Level\"]", "50:\"*\""}}));
    // The type search answered with Tank of both systems, and both names go into a single browse
    // instead of one browse each.
    EXPECT_EQ(Browsed(),
              std::vector<std::string>{"8 0x2032[50:\"Plant1::Tank\", 50:\"Plant2::Tank\"] 8,0,0"});
}

TEST_F(PropertySearchRequestsTest, TheViewIsBrowsedAndBelowWithoutMakingObjectsOfIt)
{
    StartSearching();
    rt->EnableRequestLog(true);
    TVar names = NamesOf({L"Level"});
    // The temporary made by Str lives until the end of this full expression, which is long enough
    // for the borrowed variant.
    const SearchOutcome got = Search(kByPropertyNames, {names.v, Str(kArea1).v});
    // The view covers Area1, Tank1, Tank2 and Pump1, the type browse Tank1, Tank2 and South; the
    // result is what both share.
    EXPECT_EQ(got.names, (Names{L"Tank1", L"Tank2"}));
    // The order is part of the check: the view's two browses come first, then the browse by type.
    EXPECT_EQ(Browsed(), (std::vector<std::string>{
                             "9 50:\"Plant1.Production::North/Area1\" 7,0,0",
                             "9 50:\"Plant1.Production::North/Area1/*\" 7,0,0",
                             "8 0x2032[50:\"Plant1::Tank\", 50:\"Plant2::Tank\"] 8,0,0"}));
    // Only the objects of the result stayed alive; the view's nodes were
    // never read as nodes.
    EXPECT_EQ(got.liveObjects, 2u);
    EXPECT_EQ(rt->RequestCount(MemRuntime::Source::Cpm, MemRuntime::Op::ReadNodes), 1u);
}

TEST_F(PropertySearchRequestsTest, AFailedTypeSearchEndsTheSearchWithoutResult)
{
    StartSearching();
    TVar names = NamesOf({L"Level"});
    TVar none;
    // A refused request, an answer that never comes and an answer that reports failure must all
    // look the same to the script.
    for (const MemRuntime::AnswerPlan& plan :
         {MemRuntime::AnswerPlan::Refused(WQ_E_FAIL), MemRuntime::AnswerPlan::Dropped(),
          MemRuntime::AnswerPlan::Failed(WQ_E_FAIL)}) {
        // Set again on each pass because a plan covers only the next answer; it is tied to
        // FindNodeTypes.
        rt->SetNextAnswer(MemRuntime::Source::Cpm, plan.For(MemRuntime::Op::FindNodeTypes));
        const SearchOutcome got = Search(kByPropertyNames, {names.v, none.v});
        ExpectOutcome(got, {kScriptPlantModelFailed, {}, true, kScriptPlantModelFailed});
        EXPECT_TRUE(Traced(kTraceError,
                           std::string(kOperation) + " Received Global Err From FindNodeType"));
        EXPECT_FALSE(DurationLine(kOperation));
        // Nothing was browsed with a filter dropped.
        EXPECT_EQ(rt->RequestCount(MemRuntime::Source::Browsing), 0u);
    }
}

TEST_F(PropertySearchRequestsTest, NamesByReferenceAreFollowedToTheirArray)
{
    StartSearching();
    rt->EnableRequestLog(true);
    TVar names = NamesOf({L"Level", L"Product"});
    // Borrows from `names` and is not cleared here, so `names` must stay alive while it is used.
    WQVARIANT byReference;
    WqVariantInit(&byReference);
    byReference.vt = names.v.vt | WQVT_BYREF;
    // With WQVT_BYREF the variant holds the address of the array pointer, one level more than
    // `parray` itself.
    byReference.byref = &names.v.parray;
    TVar none;
    const SearchOutcome got = Search(kByPropertyNames, {byReference, none.v});
    EXPECT_EQ(got.names, (Names{L"Tank1", L"Tank2"}));
    // Without this assertion the loop below would pass unnoticed when no type search was logged.
    ASSERT_EQ(rt->RequestCount(MemRuntime::Source::Cpm, MemRuntime::Op::FindNodeTypes), 1u);
    for (const MemRuntime::RequestRecord& record : rt->RequestLog()) {
        if (record.op == MemRuntime::Op::FindNodeTypes) {
            // The same form as for an array passed by value, so following the reference changes
            // nothing in what the source receives.
            EXPECT_EQ(record.args[1], "0x2030[50:\"Level\", 50:\"Product\"]");
        }
    }
    // A reference to an array of another element type is refused.
    TVar strings = lumora_test::StrList({L"Level"});
    // The variant type still claims an array of variants while the array behind it holds strings,
    // so the refusal has to come from looking at the array itself.
    byReference.vt = WQVT_ARRAY | WQVT_VARIANT | WQVT_BYREF;
    byReference.byref = &strings.v.parray;
    const SearchOutcome refused = Search(kByPropertyNames, {byReference, none.v});
    EXPECT_EQ(static_cast<uint32_t>(refused.code), kScriptInvalidArg);
}

}  // namespace
}  // namespace lumora_e2e
