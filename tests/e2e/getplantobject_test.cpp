// HMIPlantModel.GetPlantObject from end to end: every node of the example
// plant looked up by name and by each of its view paths, with what a script
// then sees of the object, checked against the plant file.

#include <map>
#include <string>
#include <vector>

#include "moduletest.h"

namespace lumora_e2e {
namespace {

// What a script should see of one node, taken from the plant itself.
struct ExpectedNode {
    std::wstring name;
    std::vector<std::wstring> lookups;           // names and paths that find it
    std::map<std::wstring, std::wstring> views;  // view name -> first path of that view
    std::wstring currentView;                    // the smallest view name
};

std::vector<ExpectedNode> ExpectedNodes(const MemRuntime::Plant& plant)
{
    std::vector<ExpectedNode> nodes;
    for (size_t s = 0; s < plant.systems.size(); ++s) {
        const MemRuntime::System& system = plant.systems[s];
        for (const MemRuntime::Node& node : system.nodes) {
            ExpectedNode expected;
            expected.name = node.name;
            expected.lookups.push_back(system.name + L"::" + node.name);
            if (s == plant.localSystem) {
                expected.lookups.push_back(node.name);
            }
            for (uint32_t entryIndex : node.entries) {
                const MemRuntime::ViewEntry& entry = system.entries[entryIndex];
                const std::wstring& view = system.views[entry.view].name;
                const std::wstring path = system.name + L"." + view + L"::" + entry.path;
                expected.lookups.push_back(path);
                expected.views.emplace(view, path);  // the first path of a view wins
            }
            if (!expected.views.empty()) {
                expected.currentView = expected.views.begin()->first;
            }
            nodes.push_back(std::move(expected));
        }
    }
    return nodes;
}

void ExpectSeenAs(IWqDispatch* object, const ExpectedNode& expected, const std::wstring& lookup)
{
    SCOPED_TRACE(testing::Message()
                 << "lookup '" << std::string(lookup.begin(), lookup.end()) << "'");
    EXPECT_EQ(Script::Text(object, L"Name"), expected.name);
    EXPECT_EQ(Script::Text(object, L"CurrentPlantView"), expected.currentView);
    WQRESULT code = WQ_S_OK;
    const auto views = Script::ViewPaths(object, &code);
    if (expected.views.empty()) {
        EXPECT_EQ(static_cast<uint32_t>(code), kScriptFail);
    } else {
        EXPECT_EQ(code, WQ_S_OK);
        EXPECT_EQ(views, expected.views);
    }
    EXPECT_EQ(Script::LastError(object), 0u);
}

class GetPlantObjectTest : public ModuleTest {
protected:
    // Looks every node up in every form and checks what the script sees.
    void CheckEveryNode()
    {
        std::vector<ExpectedNode> nodes;
        rt->WithPlant([&](const MemRuntime::Plant& plant) { nodes = ExpectedNodes(plant); });
        ASSERT_FALSE(nodes.empty());
        Ptr<IWqDispatch> model = NewPlantModel();
        ASSERT_TRUE(model);
        for (const ExpectedNode& node : nodes) {
            for (const std::wstring& lookup : node.lookups) {
                Ptr<IWqDispatch> object = GetPlantObject(model.get(), lookup.c_str());
                ASSERT_TRUE(object) << "not found: " << std::string(lookup.begin(), lookup.end());
                ExpectSeenAs(object.get(), node, lookup);
                EXPECT_EQ(Script::LastError(model.get()), 0u);
                // The model keeps nothing of the call: only the script's
                // object lives on.
                EXPECT_EQ(Counter(kPlantObjectCounter), 1u);
            }
        }
    }
};

TEST_F(GetPlantObjectTest, EveryNodeOfTheExamplePlantByNameAndPath)
{
    StartWithExamplePlant();
    CheckEveryNode();
}

TEST_F(GetPlantObjectTest, EveryNodeOfTheSmallPlant)
{
    // Views in two orders, a node without views, a second system.
    Start();
    CheckEveryNode();
}

TEST_F(GetPlantObjectTest, NamesThatFindNothingGiveSuccessWithAnEmptyResult)
{
    Start();
    Ptr<IWqDispatch> model = NewPlantModel();
    for (const wchar_t* name : {L"NoSuchNode", L"", L"Plant1.Production::North/Nowhere",
                                L"Plant9::Tank1", L"Tank1.Level"}) {
        WQRESULT code = WQ_E_FAIL;
        EXPECT_FALSE(GetPlantObject(model.get(), name, &code)) << name;
        EXPECT_EQ(code, WQ_S_OK) << name;
        EXPECT_EQ(Script::LastError(model.get()), 0u) << name;
    }
    EXPECT_EQ(Counter(kPlantObjectCounter), 0u);
}

TEST_F(GetPlantObjectTest, EachCallGivesItsOwnObject)
{
    Start();
    Ptr<IWqDispatch> model = NewPlantModel();
    Ptr<IWqDispatch> first = GetPlantObject(model.get(), L"Tank1");
    Ptr<IWqDispatch> second = GetPlantObject(model.get(), L"Tank1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(Counter(kPlantObjectCounter), 2u);
    // The objects keep the model alive through their shared owner.
    model.Reset();
    EXPECT_EQ(Counter(kPlantModelCounter), 1u);
    EXPECT_EQ(Script::Text(first.get(), L"Name"), L"Tank1");
    first.Reset();
    second.Reset();
    // A reply may hold its handler, and so the model, until the runtime's
    // worker has released it.
    ASSERT_TRUE(rt->WaitIdle());
    EXPECT_EQ(Counter(kPlantModelCounter), 0u);
}

TEST_F(GetPlantObjectTest, TheFoundObjectIsBrowsedUnderItsFirstViewPath)
{
    Start();
    Ptr<IWqDispatch> model = NewPlantModel();
    rt->EnableRequestLog(true);
    struct Case {
        const wchar_t* name;
        const char* browsed;  // the path argument of the browse, as logged
    };
    const Case cases[] = {
        // A plain name becomes the node's first view path.
        {L"Tank1", "50:\"Plant1.Production::North/Area1/Tank1\""},
        // A path stays as it is.
        {L"Plant1.Maintenance::Building1/Tank1", "50:\"Plant1.Maintenance::Building1/Tank1\""},
        // A node without view paths is browsed by its name.
        {L"Spare", "50:\"Spare\""},
    };
    for (const Case& c : cases) {
        rt->ClearRequestLog();
        ASSERT_TRUE(GetPlantObject(model.get(), c.name)) << c.name;
        std::vector<std::string> browsed;
        for (const MemRuntime::RequestRecord& record : rt->RequestLog()) {
            if (record.op == MemRuntime::Op::GetEnumSource && record.args.size() > 2) {
                browsed.push_back(record.args[2]);
            }
        }
        ASSERT_EQ(browsed.size(), 1u) << c.name;
        EXPECT_EQ(browsed[0], c.browsed) << c.name;
    }
}

}  // namespace
}  // namespace lumora_e2e
