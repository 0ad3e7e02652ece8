// HMIPlantObject's navigation (Parent, Children, GetChild) and instance
// screens from end to end: objects found through GetPlantObject, walked as a
// script walks them, and every step of the exchanges made to fail.

#include <cctype>
#include <cwchar>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "moduletest.h"
#include "scriptcall.h"
#include "traced.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_e2e {
namespace {

using MemRuntime::AnswerPlan;
using MemRuntime::Malformation;
using MemRuntime::Op;
using MemRuntime::Source;

// Returned by Parent, Children and GetChild of an object that no plant model handed out. LastError
// stays 0 with it, unlike with kScriptFail.
constexpr uint32_t kScriptNoModel = 0x8000000Au;  // PLANTOBJECT_E_NOMODEL, unconverted

// The names of the objects an array result holds, in order.
std::vector<std::wstring> NamesIn(const TVar& value)
{
    std::vector<std::wstring> names;
    for (uint32_t i = 0; i < lumora_runtime_test::Count(value.v); ++i) {
        TVar element = lumora_runtime_test::At(value.v, i);
        Ptr<IWqDispatch> object = Script::ObjectIn(element);
        // An element that is no object still adds an entry, so the positions stay aligned and the
        // mismatch shows in the failure message.
        names.push_back(object ? Script::Text(object.get(), L"Name") : L"(no object)");
    }
    return names;
}

// The strings an array result holds, in order; used for the screens of InstanceScreens.
std::vector<std::wstring> TextsIn(const TVar& value)
{
    std::vector<std::wstring> texts;
    for (uint32_t i = 0; i < lumora_runtime_test::Count(value.v); ++i) {
        texts.push_back(lumora_runtime_test::Text(lumora_runtime_test::At(value.v, i).v));
    }
    return texts;
}

// A test name made of a case's description.
std::string CaseName(const char* what)
{
    std::string name;
    for (const char* p = what; *p != 0; ++p) {
        // gtest accepts only letters, digits and underscores in parameter names, so "browse
        // refused" becomes "browse_refused". Descriptions that differ only in punctuation would
        // give the same name, which gtest rejects within a suite. The cast is needed because
        // isalnum is undefined for negative char values.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

// The name of the object in a result, or a placeholder that matches no node, so that comparing a
// missing object fails with a readable message.
std::wstring NameOf(const TVar& value)
{
    Ptr<IWqDispatch> object = Script::ObjectIn(value);
    return object ? Script::Text(object.get(), L"Name") : L"(no object)";
}

class NavigationTest : public ModuleTest {
protected:
    void TearDown() override
    {
        // Capture and flags are not part of the fixture object, so they are reset here or the next
        // test would inherit them. This comes before the base TearDown, which stops the runtime
        // that capture was listening to.
        zephtrace::testing::SetCapture(false);
        zephtrace::testing::SetFlagsWord("Orvanel", 0);
        ModuleTest::TearDown();
    }

    // The small plant, a plant model and Orvanel's errors captured.
    Ptr<IWqDispatch> StartSmall(const MemRuntime::RuntimeOptions& options = {})
    {
        // The runtime starts before capture is switched on, so traces of its start do not reach
        // the first Traced call.
        Start(lumora_runtime_test::kSmallPlant, options);
        zephtrace::testing::SetFlagsWord("Orvanel", 2);
        zephtrace::testing::SetCapture(true);
        return NewPlantModel();
    }

    // Orvanel's texts since the last call; the captured records are cleared.
    static std::vector<std::string> Traced()
    {
        std::vector<std::string> texts = lumora_test::Traced();
        zephtrace::testing::ClearCaptured();
        return texts;
    }

    // The name is the child's browse name in the object's current view, which need not equal the
    // name of the node it leads to.
    static WQRESULT GetChild(IWqDispatch* object, const wchar_t* name, TVar* out)
    {
        TVar arg = lumora_runtime_test::Str(name);
        return Script::Call(object, L"GetChild", {arg.v}, out);
    }

    // Writes the current view, which decides what Parent, Children and GetChild find. Script only
    // reads properties and calls methods, so the property put goes straight to CallMember.
    static WQRESULT SelectView(IWqDispatch* object, const wchar_t* view)
    {
        TVar arg = lumora_runtime_test::Str(view);
        TVar none;
        return lumora_support::CallMember(object, L"CurrentPlantView", WQ_INVOKE_PROPERTYPUT,
                                          &arg.v, 1, &none.v);
    }
};

TEST_F(NavigationTest, ChildrenComeInNodeReferenceOrder)
{
    Ptr<IWqDispatch> model = StartSmall();
    // The view lists Tank2 (12) before Tank1 (11).
    Ptr<IWqDispatch> area = GetPlantObject(model.get(), L"Area1");
    ASSERT_TRUE(area);
    // Holds a reference to each of the three children until the test ends; together with area that
    // makes the 4 objects counted below.
    TVar children;
    EXPECT_EQ(Script::Get(area.get(), L"Children", &children), WQ_S_OK);
    EXPECT_EQ(children.v.vt, WQVT_ARRAY | WQVT_VARIANT);
    // The node references decide, not the view: 12 before 11 in the view comes out as Tank1 (11),
    // Tank2 (12), and then Pump1.
    EXPECT_EQ(NamesIn(children), (std::vector<std::wstring>{L"Tank1", L"Tank2", L"Pump1"}));
    EXPECT_EQ(Script::LastError(area.get()), 0u);
    // The children handed out and the object itself live on, nothing else.
    EXPECT_EQ(Counter(kPlantObjectCounter), 4u);
    EXPECT_TRUE(Traced().empty());
}

// What a script should find below and above one node of a plant, in the
// node's current view (its smallest view name).
struct ExpectedFamily {
    std::wstring name;
    std::wstring view;
    std::vector<std::wstring> children;     // in node-reference order
    std::vector<std::wstring> browseNames;  // the children's, in the same order
};

// Works out the expected answers from the plant data alone, without asking the module, so the two
// can be compared. Only nodes of the local system that have children in their current view yield a
// family.
std::vector<ExpectedFamily> ExpectedFamilies(const MemRuntime::Plant& plant)
{
    const MemRuntime::System& system = plant.systems[plant.localSystem];
    std::vector<ExpectedFamily> families;
    for (const MemRuntime::Node& node : system.nodes) {
        // The node's first entry of its smallest view name.
        const MemRuntime::ViewEntry* first = nullptr;
        for (uint32_t e : node.entries) {
            const MemRuntime::ViewEntry& entry = system.entries[e];
            // The strict comparison keeps the first entry when a node appears twice in one view.
            // For a node in both Production and Maintenance, Maintenance wins because it sorts
            // first.
            if (first == nullptr ||
                system.views[entry.view].name < system.views[first->view].name) {
                first = &entry;
            }
        }
        // Nodes in no view and leaves are left out, since Children has no array to give for a
        // leaf; it fails, as ALeafHasNoChildrenAndATopNodeNoParent checks.
        if (first == nullptr || first->children.empty()) {
            continue;
        }
        ExpectedFamily family;
        family.name = node.name;
        family.view = system.views[first->view].name;
        // Keyed by node id, so walking the map gives node-reference order. A node listed twice
        // under the same entry appears once, because emplace keeps the first pair and with it the
        // first browse name.
        std::map<uint32_t, std::pair<std::wstring, std::wstring>> byId;
        for (uint32_t c : first->children) {
            const MemRuntime::ViewEntry& child = system.entries[c];
            byId.emplace(system.nodes[child.node].id,
                         std::make_pair(system.nodes[child.node].name, child.browseName));
        }
        // Both lists are filled in the same pass, so index i means the same child in each; the
        // test below relies on that.
        for (const auto& entry : byId) {
            family.children.push_back(entry.second.first);
            family.browseNames.push_back(entry.second.second);
        }
        families.push_back(std::move(family));
    }
    return families;
}

TEST_F(NavigationTest, EveryFamilyOfTheExamplePlant)
{
    StartWithExamplePlant();
    Ptr<IWqDispatch> model = NewPlantModel();
    std::vector<ExpectedFamily> families;
    // The families hold their own strings, so nothing points into the plant once the callback has
    // returned.
    rt->WithPlant([&](const MemRuntime::Plant& plant) { families = ExpectedFamilies(plant); });
    // Without a lower bound, an empty list would let the loop pass having checked nothing.
    ASSERT_GT(families.size(), 10u);
    for (const ExpectedFamily& family : families) {
        // Narrowing character by character is enough here, because the text only labels failures.
        SCOPED_TRACE(std::string(family.name.begin(), family.name.end()));
        Ptr<IWqDispatch> object = GetPlantObject(model.get(), family.name.c_str());
        ASSERT_TRUE(object);
        // Fatal, because the expected children hold only for this view; comparing them in another
        // one would report misleading differences.
        ASSERT_EQ(Script::Text(object.get(), L"CurrentPlantView"), family.view);
        TVar children;
        ASSERT_EQ(Script::Get(object.get(), L"Children", &children), WQ_S_OK);
        EXPECT_EQ(NamesIn(children), family.children);
        for (uint32_t i = 0; i < lumora_runtime_test::Count(children.v); ++i) {
            // The child's parent in the same view is the object again.
            Ptr<IWqDispatch> child = Script::ObjectIn(lumora_runtime_test::At(children.v, i));
            ASSERT_TRUE(child);
            // The child starts in its own current view, which may differ from the family's, and
            // Parent answers for the view selected. It must be switched before Parent is read.
            ASSERT_EQ(SelectView(child.get(), family.view.c_str()), WQ_S_OK);
            TVar parent;
            EXPECT_EQ(Script::Get(child.get(), L"Parent", &parent), WQ_S_OK);
            EXPECT_EQ(NameOf(parent), family.name);
            TVar found;
            // Goes in by browse name and comes back as a node name, so the two lists are compared
            // at the same index.
            EXPECT_EQ(GetChild(object.get(), family.browseNames[i].c_str(), &found), WQ_S_OK);
            EXPECT_EQ(NameOf(found), family.children[i]);
        }
    }
}

TEST_F(NavigationTest, GetChild)
{
    Ptr<IWqDispatch> model = StartSmall();
    Ptr<IWqDispatch> area = GetPlantObject(model.get(), L"Area1");
    ASSERT_TRUE(area);
    TVar child;
    EXPECT_EQ(GetChild(area.get(), L"Tank1", &child), WQ_S_OK);
    EXPECT_EQ(NameOf(child), L"Tank1");
    EXPECT_EQ(Script::LastError(area.get()), 0u);

    // The result is filled beforehand to show that a failed GetChild leaves it alone; an empty
    // variant could not tell "not written" from "cleared".
    TVar none = lumora_runtime_test::Str(L"untouched");
    EXPECT_EQ(static_cast<uint32_t>(GetChild(area.get(), L"Tank9", &none)), kScriptFail);
    EXPECT_EQ(lumora_runtime_test::Text(none.v), L"untouched");
    EXPECT_EQ(Script::LastError(area.get()), kScriptFail);
    // Comparing the whole list proves that this is the only error traced. The text must match
    // exactly, down to the space at its end.
    EXPECT_EQ(Traced(),
              std::vector<std::string>{
                  "CCLumora::CHmiPlantObject::GetChild could not find child in CpmSource "});
    // Only the two objects of the script live on.
    EXPECT_EQ(Counter(kPlantObjectCounter), 2u);
}

TEST_F(NavigationTest, ALeafHasNoChildrenAndATopNodeNoParent)
{
    Ptr<IWqDispatch> model = StartSmall();
    Ptr<IWqDispatch> tank = GetPlantObject(model.get(), L"Tank1");
    Ptr<IWqDispatch> north = GetPlantObject(model.get(), L"North");
    ASSERT_TRUE(tank);
    ASSERT_TRUE(north);
    TVar children = lumora_runtime_test::Str(L"untouched");
    // Having no children is a failure with kScriptFail, not an empty array, and the same holds for
    // the missing parent of North below.
    EXPECT_EQ(static_cast<uint32_t>(Script::Get(tank.get(), L"Children", &children)), kScriptFail);
    EXPECT_EQ(lumora_runtime_test::Text(children.v), L"untouched");
    EXPECT_EQ(Script::LastError(tank.get()), kScriptFail);
    TVar parent = lumora_runtime_test::Str(L"untouched");
    EXPECT_EQ(static_cast<uint32_t>(Script::Get(north.get(), L"Parent", &parent)), kScriptFail);
    EXPECT_EQ(lumora_runtime_test::Text(parent.v), L"untouched");
    EXPECT_EQ(Script::LastError(north.get()), kScriptFail);
    // A later success clears LastError.
    TVar northChildren;
    EXPECT_EQ(Script::Get(north.get(), L"Children", &northChildren), WQ_S_OK);
    EXPECT_EQ(Script::LastError(north.get()), 0u);
}

TEST_F(NavigationTest, ParentFollowsTheCurrentView)
{
    Ptr<IWqDispatch> model = StartSmall();
    // The object is found by a full path through Production, yet the second case expects North as
    // its parent: the selected view counts, not the path used to find it.
    Ptr<IWqDispatch> tank = GetPlantObject(model.get(), L"Plant1.Production::North/Area1/Tank1");
    ASSERT_TRUE(tank);
    struct Case {
        const wchar_t* view;
        const wchar_t* parent;
    };
    // One node with two parents: Tank1 lies under Area1 in Production and directly under North in
    // Maintenance.
    const Case cases[] = {{L"Production", L"Area1"}, {L"Maintenance", L"North"}};
    for (const Case& c : cases) {
        ASSERT_EQ(SelectView(tank.get(), c.view), WQ_S_OK);
        TVar parent;
        EXPECT_EQ(Script::Get(tank.get(), L"Parent", &parent), WQ_S_OK);
        EXPECT_EQ(NameOf(parent), c.parent);
    }
}

TEST_F(NavigationTest, AnObjectWithoutViewPathsBrowsesWithAnEmptyPath)
{
    Ptr<IWqDispatch> model = StartSmall();
    Ptr<IWqDispatch> spare = GetPlantObject(model.get(), L"Spare");
    ASSERT_TRUE(spare);
    WQRESULT code = WQ_S_OK;
    // Must come before Children is read: the same call succeeds at the end of the test, after that
    // read.
    EXPECT_TRUE(Script::ViewPaths(spare.get(), &code).empty());
    EXPECT_EQ(static_cast<uint32_t>(code), kScriptFail);

    // Logging starts only now, so the requests made by GetPlantObject and the first ViewPaths are
    // not recorded.
    rt->EnableRequestLog(true);
    TVar children;
    // The result is ignored on purpose, since the test is about the browse request that this read
    // sends.
    Script::Get(spare.get(), L"Children", &children);
    std::vector<std::string> browsed;
    for (const MemRuntime::RequestRecord& record : rt->RequestLog()) {
        // The size is checked first because the path is taken from the third argument.
        if (record.op == Op::GetEnumSource && record.args.size() > 2) {
            browsed.push_back(record.args[2]);
        }
    }
    EXPECT_EQ(browsed, std::vector<std::string>{"50:\"\""});
    // The read that failed above now succeeds with a single entry, so reading Children has changed
    // what the object reports.
    const auto views = Script::ViewPaths(spare.get(), &code);
    EXPECT_EQ(code, WQ_S_OK);
    EXPECT_EQ(views, (std::map<std::wstring, std::wstring>{{L"", L""}}));
}

TEST_F(NavigationTest, AnObjectOfTheClassFactory)
{
    Start();
    Ptr<IWqDispatch> object;
    TStr name(L"HMIPlantObject");
    // Created directly through the module's exported function, so no plant model stands behind the
    // object.
    ASSERT_EQ(module.create(&kClsidPlantObject, nullptr, &IID_IWqDispatch, name.s,
                            reinterpret_cast<void**>(object.Out())),
              WQ_S_OK);
    for (const wchar_t* member : {L"Parent", L"Children"}) {
        TVar result = lumora_runtime_test::Str(L"untouched");
        EXPECT_EQ(static_cast<uint32_t>(Script::Get(object.get(), member, &result)),
                  kScriptNoModel);
        EXPECT_EQ(lumora_runtime_test::Text(result.v), L"untouched");
    }
    TVar child;
    EXPECT_EQ(static_cast<uint32_t>(GetChild(object.get(), L"Tank1", &child)), kScriptNoModel);
    // The missing model is reported only through the return code; LastError is not set by any of
    // the three calls.
    EXPECT_EQ(Script::LastError(object.get()), 0u);
    // InstanceScreens differs from the navigation members: it fails with kScriptFail and empties
    // the result it was given.
    TVar screens = lumora_runtime_test::Str(L"cleared");
    EXPECT_EQ(static_cast<uint32_t>(Script::Get(object.get(), L"InstanceScreens", &screens)),
              kScriptFail);
    EXPECT_EQ(screens.v.vt, WQVT_EMPTY);
    // Both counts are zero, so the calls were turned down before anything was sent to either
    // source.
    EXPECT_EQ(rt->RequestCount(Source::Cpm) + rt->RequestCount(Source::Browsing), 0u);
}

// One failed step of a navigation call: what each member returns, its
// LastError and its traces. The object is Area1, whose view path is browsed.
struct StepCase {
    const char* what;
    // The source whose next answer is replaced by plan; the other steps of the exchange answer
    // normally.
    Source source;
    AnswerPlan plan;
    uint32_t code;  // every member's code and LastError
    // The expected traces in the order they are written. They differ by member because Parent and
    // Children add lines of their own at some steps, while GetChild adds none in these cases.
    std::vector<std::string> parentTraces;
    std::vector<std::string> childrenTraces;
    std::vector<std::string> getChildTraces;
};

// These texts are compared character by character, so the double spaces, the blank before the
// comma and the trailing spaces belong to them.
constexpr const char* kParentBrowse =
    "CCLumora::CHmiPlantObject::get_Parent  Failed to get reply from Browsing Source";
constexpr const char* kParentView =
    "CCLumora::CHmiPlantObject::get_Parent Failed , Browsing source did not return any value";
constexpr const char* kParentRead = "CCLumora::CHmiPlantObject::get_Parent Failed to do Readnodes ";
constexpr const char* kChildrenRead =
    "CCLumora::CHmiPlantObject::get_Children Failed to do Readnodes ";
// Codes appear in traces as unsigned decimals: 2147483667 is 0x80000013, the code the refused
// requests were given.
constexpr const char* kBrowseRefused =
    "CCLumora::CBrowsingSourceHandler::GetBrowsingSourceObjects - Failed to "
    "GetBrowsingSourceObjects 2147483667";
constexpr const char* kReadRefused =
    "CCLumora::CCpmSourceHandler::ReadNodes  - Failed to ReadNodes 2147483667";

constexpr const char* kEnumMalformed =
    "CCLumora::CBrowsingSourceHandler::OnGetObjects Invalid Argument 2147483652";
constexpr const char* kNodesMalformed =
    "CCLumora::CCpmSourceHandler::OnReadComplete Invalid Argument 2147483652";
// A reply released unanswered carries no code, so these texts end without a number; the script
// sees kScriptFail.
constexpr const char* kBrowseReleased =
    "CBrowsingSourceHandler::GetEnumSource: the reply was released without an answer";
constexpr const char* kEnumReleased =
    "CBrowsingSourceHandler::GetObjects: the reply was released without an answer";
constexpr const char* kReadReleased =
    "CCpmSourceHandler::ReadNodes: the reply was released without an answer";

const StepCase kStepCases[] = {
    {"browse refused",
     Source::Browsing,
     AnswerPlan::Refused(WQ_E_NOTSUPPORTED),
     kScriptFail,
     {kBrowseRefused, kParentBrowse},
     {kBrowseRefused},
     {kBrowseRefused}},
    {"node read refused",
     Source::Cpm,
     AnswerPlan::Refused(WQ_E_NOTSUPPORTED).For(Op::ReadNodes),
     kScriptFail,
     {kReadRefused, kParentRead},
     {kReadRefused, kChildrenRead},
     {kReadRefused}},
    {"malformed enumeration answer",
     Source::Enum,
     AnswerPlan::Malformed(1, Malformation::WrongType),
     kScriptInvalidArg,
     {kEnumMalformed, kParentView},
     {kEnumMalformed},
     {kEnumMalformed}},
    {"malformed node read",
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::WrongType).For(Op::ReadNodes),
     kScriptInvalidArg,
     {kNodesMalformed},
     {kNodesMalformed},
     {kNodesMalformed}},
    {"browse reply released unanswered",
     Source::Browsing,
     AnswerPlan::Dropped(),
     kScriptFail,
     {kBrowseReleased, kParentBrowse},
     {kBrowseReleased},
     {kBrowseReleased}},
    {"enumeration reply released unanswered",
     Source::Enum,
     AnswerPlan::Dropped(),
     kScriptFail,
     {kEnumReleased, kParentBrowse},
     {kEnumReleased},
     {kEnumReleased}},
    {"node read reply released unanswered",
     Source::Cpm,
     AnswerPlan::Dropped().For(Op::ReadNodes),
     kScriptFail,
     {kReadReleased, kParentRead},
     {kReadReleased, kChildrenRead},
     {kReadReleased}},
};

// Test names carry the case; gtest prints it for the parameter too.
void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.what;
}

class NavigationStepTest : public NavigationTest, public testing::WithParamInterface<StepCase> {};

// Runs all three members on one object with the same step failing each time, and checks code,
// result, LastError, traces and object count after each.
TEST_P(NavigationStepTest, EachMemberReportsTheFailedStep)
{
    const StepCase& c = GetParam();
    Ptr<IWqDispatch> model = StartSmall();
    Ptr<IWqDispatch> area = GetPlantObject(model.get(), L"Area1");
    ASSERT_TRUE(area);
    // Requests left over from the setup must be finished first, or one of them could take the
    // planned answer. The call to Traced then throws away whatever they traced.
    ASSERT_TRUE(rt->WaitIdle());
    Traced();

    struct Member {
        const char* name;
        const std::vector<std::string>& traces;
    };
    const Member members[] = {
        {"Parent", c.parentTraces}, {"Children", c.childrenTraces}, {"GetChild", c.getChildTraces}};
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        // Set anew for each member, because the plan is for the next answer only.
        rt->SetNextAnswer(c.source, c.plan);
        TVar result = lumora_runtime_test::Str(L"untouched");
        WQRESULT code = WQ_S_OK;
        // GetChild is a method with an argument; the other two are property reads and share one
        // path.
        if (std::string(m.name) == "GetChild") {
            code = GetChild(area.get(), L"Tank1", &result);
        } else {
            const std::string name(m.name);
            const std::wstring wide(name.begin(), name.end());
            code = Script::Get(area.get(), wide.c_str(), &result);
        }
        EXPECT_EQ(static_cast<uint32_t>(code), c.code);
        EXPECT_EQ(lumora_runtime_test::Text(result.v), L"untouched");
        // LastError carries the same converted code as the call itself, here and for each row of
        // the table.
        EXPECT_EQ(Script::LastError(area.get()), c.code);
        // Replies may still be in release after the call returns, and both the traces and the
        // object count depend on them.
        ASSERT_TRUE(rt->WaitIdle());
        EXPECT_EQ(Traced(), m.traces);
        // Only the script's objects live on.
        EXPECT_EQ(Counter(kPlantObjectCounter), 1u);
        // Clears a plan that was not used up, so it cannot reach the next member.
        rt->ResetAnswers();
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, NavigationStepTest, testing::ValuesIn(kStepCases),
                         [](const testing::TestParamInfo<StepCase>& param) {
                             return CaseName(param.param.what);
                         });

// An answer with a stray row (no node, or a node-read row of a node the read
// did not ask for) or with rows missing, from Area1: Parent and GetChild
// give one object and fail; Children gives the others and traces the row.
struct StrayCase {
    const char* what;
    Source source;
    AnswerPlan plan;
    uint32_t oneObjectCode;  // Parent and GetChild, and their LastError
    uint32_t childrenCode;
    std::vector<std::wstring> children;  // Children's result
    std::string trace;                   // the start of a trace every member writes
};

constexpr const char* kStrayRead = "CCLumora::CPlantModelDataHelper::PrepareReadNodes Row 0 names ";
constexpr const char* kStrayBrowse =
    "CCLumora::CPlantModelDataHelper::PrepareReadView Row 0 names no node";
constexpr const char* kShort = "CCLumora::CPlantModelDataHelper::Prepare";

// The view lists Tank2 first: its row is the one spoilt. A node-read row
// spoilt leaves Tank2's object of the browse without its node data.
const StrayCase kStrayCases[] = {
    {"node read names a node not asked for",
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::ForeignRow).For(Op::ReadNodes),
     kScriptFail,
     0,
     {L"Tank1", L"", L"Pump1"},
     kStrayRead},
    {"node read row without node",
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::NullRow).For(Op::ReadNodes),
     kScriptFail,
     0,
     {L"Tank1", L"", L"Pump1"},
     kStrayRead},
    {"node read row of the zero node",
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::ZeroRow).For(Op::ReadNodes),
     kScriptFail,
     0,
     {L"Tank1", L"", L"Pump1"},
     kStrayRead},
    {"browse row without node",
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::NullRow),
     kScriptFail,
     0,
     {L"Tank1", L"Pump1"},
     kStrayBrowse},
    {"browse row of the zero node",
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::ZeroRow),
     kScriptFail,
     0,
     {L"Tank1", L"Pump1"},
     kStrayBrowse},
    {"node read with a short name column",
     Source::Cpm,
     AnswerPlan::Malformed(2, Malformation::ShortColumn).For(Op::ReadNodes),
     kScriptInvalidArg,
     kScriptInvalidArg,
     {},
     kShort},
    {"browse with a short reference column",
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::ShortColumn),
     kScriptInvalidArg,
     kScriptInvalidArg,
     {},
     kShort},
    // The first column gives the row count.
    {"browse with a short first column",
     Source::Enum,
     AnswerPlan::Malformed(1, Malformation::ShortColumn),
     kScriptInvalidArg,
     kScriptInvalidArg,
     {},
     kShort},
};

void PrintTo(const StrayCase& c, std::ostream* os)
{
    *os << c.what;
}

class NavigationStrayRowTest : public NavigationTest,
                               public testing::WithParamInterface<StrayCase> {};

TEST_P(NavigationStrayRowTest, OneObjectFailsAListSkipsTheRow)
{
    const StrayCase& c = GetParam();
    Ptr<IWqDispatch> model = StartSmall();
    Ptr<IWqDispatch> area = GetPlantObject(model.get(), L"Area1");
    ASSERT_TRUE(area);
    ASSERT_TRUE(rt->WaitIdle());
    Traced();

    const wchar_t* const members[] = {L"Parent", L"Children", L"GetChild"};
    for (const wchar_t* member : members) {
        SCOPED_TRACE(std::string(member, member + wcslen(member)));
        const bool list = std::wstring(member) == L"Children";
        rt->SetNextAnswer(c.source, c.plan);
        TVar result = lumora_runtime_test::Str(L"untouched");
        const WQRESULT code = std::wstring(member) == L"GetChild"
                                  ? GetChild(area.get(), L"Tank1", &result)
                                  : Script::Get(area.get(), member, &result);
        const uint32_t expected = list ? c.childrenCode : c.oneObjectCode;
        EXPECT_EQ(static_cast<uint32_t>(code), expected);
        EXPECT_EQ(Script::LastError(area.get()), expected);
        if (list && expected == 0) {
            EXPECT_EQ(NamesIn(result), c.children);
        } else {
            EXPECT_EQ(lumora_runtime_test::Text(result.v), L"untouched");
        }
        ASSERT_TRUE(rt->WaitIdle());
        bool traced = false;
        for (const std::string& text : Traced()) {
            traced = traced || text.compare(0, c.trace.size(), c.trace) == 0;
        }
        EXPECT_TRUE(traced) << "no trace starting " << c.trace;
        rt->ResetAnswers();
    }
    // Only the script's objects live on.
    EXPECT_EQ(Counter(kPlantObjectCounter), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, NavigationStrayRowTest, testing::ValuesIn(kStrayCases),
                         [](const testing::TestParamInfo<StrayCase>& param) {
                             return CaseName(param.param.what);
                         });

// --- Instance screens -------------------------------------------------------------

struct ScreensCase {
    const char* what;
    const wchar_t* node;
    Source source;    // the plan's source
    AnswerPlan plan;  // OnWorker: none
    MemRuntime::RuntimeOptions options;
    // What InstanceScreens returns, 0 being success. LastError is not listed because it stays 0 in
    // every case, including the failing ones.
    uint32_t code;
    std::vector<std::wstring> screens;  // empty: an empty result
};

// Turns off both resolver settings. The case that uses it expects success with an empty result,
// not an error.
MemRuntime::RuntimeOptions WithoutNameResolver()
{
    MemRuntime::RuntimeOptions options;
    options.nameResolver = false;
    options.mainNameResolver = false;
    return options;
}

const ScreensCase kScreensCases[] = {
    {"two screens in order",
     L"Tank1",
     Source::Cpm,
     AnswerPlan::OnWorker(),
     {},
     0,
     {L"Screens/Faceplates/Tank", L"Screens/Trends/Tank"}},
    {"none", L"Pump1", Source::Cpm, AnswerPlan::OnWorker(), {}, 0, {}},
    {"attribute read refused",
     L"Tank1",
     Source::Cpm,
     AnswerPlan::Refused(WQ_E_INVALIDARG).For(Op::ReadAttributes),
     {},
     kScriptInvalidArg,
     {}},
    // Only the reply's status is negative: success without screens.
    {"negative reply status",
     L"Tank1",
     Source::Cpm,
     AnswerPlan::Failed(WQ_E_INVALIDARG).For(Op::ReadAttributes),
     {},
     0,
     {}},
    // A rejected answer, though, fails the call.
    {"values of the wrong type",
     L"Tank1",
     Source::Cpm,
     AnswerPlan::Malformed(3, Malformation::WrongType).For(Op::ReadAttributes),
     {},
     kScriptInvalidArg,
     {}},
    {"values by null array",
     L"Tank1",
     Source::Cpm,
     AnswerPlan::Malformed(3, Malformation::NullArray).For(Op::ReadAttributes),
     {},
     kScriptInvalidArg,
     {}},
    {"resolver refusing",
     L"Tank1",
     Source::NameResolver,
     AnswerPlan::Refused(WQ_E_INVALIDARG).For(Op::ResolveValues),
     {},
     kScriptInvalidArg,
     {}},
    {"resolver answering a short array",
     L"Tank1",
     Source::NameResolver,
     AnswerPlan::Malformed(1, Malformation::ShortColumn).For(Op::ResolveValues),
     {},
     0,
     {L"Screens/Faceplates/Tank"}},
    {"resolver answering a null array",
     L"Tank1",
     Source::NameResolver,
     AnswerPlan::Malformed(1, Malformation::NullArray).For(Op::ResolveValues),
     {},
     0,
     {}},
    {"no resolver", L"Tank1", Source::Cpm, AnswerPlan::OnWorker(), WithoutNameResolver(), 0, {}},
};

void PrintTo(const ScreensCase& c, std::ostream* os)
{
    *os << c.what;
}

class InstanceScreensTest : public NavigationTest,
                            public testing::WithParamInterface<ScreensCase> {};

// Checks one planned answer per case against the code, the type of the result and the screens in
// order.
TEST_P(InstanceScreensTest, Screens)
{
    const ScreensCase& c = GetParam();
    Ptr<IWqDispatch> model = StartSmall(c.options);
    Ptr<IWqDispatch> object = GetPlantObject(model.get(), c.node);
    ASSERT_TRUE(object);
    // Finding the object sends requests too; they must be done before the plan is set, so that the
    // plan meets the read of InstanceScreens.
    ASSERT_TRUE(rt->WaitIdle());
    rt->SetNextAnswer(c.source, c.plan);
    // Filled beforehand for the opposite reason to the navigation tests: this member must
    // overwrite the value even when it fails.
    TVar screens = lumora_runtime_test::Str(L"cleared");
    EXPECT_EQ(static_cast<uint32_t>(Script::Get(object.get(), L"InstanceScreens", &screens)),
              c.code);
    // Having no screens is reported as an empty variant, not as an array of length zero, whether
    // the call succeeded or failed.
    if (c.screens.empty()) {
        EXPECT_EQ(screens.v.vt, WQVT_EMPTY);
    } else {
        EXPECT_EQ(screens.v.vt, WQVT_ARRAY | WQVT_VARIANT);
        EXPECT_EQ(TextsIn(screens), c.screens);
    }
    // InstanceScreens keeps LastError.
    EXPECT_EQ(Script::LastError(object.get()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, InstanceScreensTest, testing::ValuesIn(kScreensCases),
                         [](const testing::TestParamInfo<ScreensCase>& param) {
                             return CaseName(param.param.what);
                         });

}  // namespace
}  // namespace lumora_e2e
