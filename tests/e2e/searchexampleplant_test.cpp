// The three searches over the example plant, checked against the plant
// itself: every node type by name, every property name, and a condition on
// the tanks' levels, each in node-reference order across both systems.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "searchtest.h"

namespace lumora_e2e {
namespace {

using lumora_test::Str;
using lumora_test::VarList;

// Node names by reference, for the nodes `keep` selects.
template <class Keep>
Names NodesWhere(const MemRuntime::Plant& plant, const Keep& keep)
{
    // The pair sorts by system id first and node id second, so node 20 of system 1 comes before
    // node 3 of system 2. This gives the reference order the searches are held to.
    std::map<std::pair<uint32_t, uint32_t>, std::wstring> byReference;
    for (const MemRuntime::System& system : plant.systems) {
        for (const MemRuntime::Node& node : system.nodes) {
            // `keep` also receives the system because a node's type is an index into the types of
            // its own system.
            if (keep(system, node)) {
                byReference.emplace(std::make_pair(system.id, node.id), node.name);
            }
        }
    }
    Names names;
    for (const auto& entry : byReference) {
        names.push_back(entry.second);
    }
    return names;
}

class ExamplePlantSearchTest : public SearchTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before the module is started on top of it.
        SearchTest::SetUp();
        StartWithExamplePlant();
        model = NewPlantModel();
        // Takes a copy, so the tests can work out their expectations after the callback has
        // returned.
        rt->WithPlant([&](const MemRuntime::Plant& p) { plant = p; });
    }

    MemRuntime::Plant plant;
};

TEST_F(ExamplePlantSearchTest, EveryTypeByName)
{
    // A set, so a type name used in both systems is searched once, and its expected nodes then
    // come from both.
    std::set<std::wstring> typeNames;
    for (const MemRuntime::System& system : plant.systems) {
        for (const MemRuntime::NodeType& type : system.types) {
            typeNames.insert(type.name);
        }
    }
    // An empty set would let the loop below pass without a single search.
    ASSERT_FALSE(typeNames.empty());
    TVar none;
    for (const std::wstring& typeName : typeNames) {
        const Names expected = NodesWhere(plant, [&](const auto& system, const auto& node) {
            return system.types[node.type].name == typeName;
        });
        const SearchOutcome got = Search(kByType, {Str(typeName.c_str()).v, none.v});
        // Narrowing character by character is enough for a failure message as long as the names
        // are plain ASCII.
        EXPECT_EQ(got.names, expected) << std::string(typeName.begin(), typeName.end());
        EXPECT_EQ(got.lastError, 0u);
    }
}

TEST_F(ExamplePlantSearchTest, EveryPropertyName)
{
    std::set<std::wstring> propertyNames;
    for (const MemRuntime::System& system : plant.systems) {
        for (const MemRuntime::NodeType& type : system.types) {
            for (const MemRuntime::PropertyDef& property : type.properties) {
                propertyNames.insert(property.name);
            }
        }
    }
    ASSERT_FALSE(propertyNames.empty());
    TVar none;
    for (const std::wstring& propertyName : propertyNames) {
        // The node's type decides, not its values: a node whose property value carries an error is
        // still expected.
        const Names expected = NodesWhere(plant, [&](const auto& system, const auto& node) {
            const auto& properties = system.types[node.type].properties;
            return std::any_of(properties.begin(), properties.end(),
                               [&](const auto& property) { return property.name == propertyName; });
        });
        // The name is wrapped in a list because this search refuses a bare string.
        TVar names = VarList(Str(propertyName.c_str()));
        const SearchOutcome got = Search(kByPropertyNames, {names.v, none.v});
        EXPECT_EQ(got.names, expected) << std::string(propertyName.begin(), propertyName.end());
        EXPECT_EQ(got.lastError, 0u);
    }
}

TEST_F(ExamplePlantSearchTest, TanksAboveALevel)
{
    const Names expected = NodesWhere(plant, [](const auto& system, const auto& node) {
        const auto& properties = system.types[node.type].properties;
        for (size_t i = 0; i < properties.size(); ++i) {
            // A node's property values lie in the order of its type's definitions, so one index
            // serves both. A value with a negative error code does not count as a match.
            if (properties[i].name == L"Level" && node.properties[i].error >= 0) {
                // Compared as a signed number and strictly: 50 is left out, 51 is kept.
                return static_cast<int32_t>(node.properties[i].value.bits) > 50;
            }
        }
        return false;
    });
    // Makes sure the condition selects something, since an empty expectation would also match a
    // search that found nothing.
    ASSERT_FALSE(expected.empty());
    TVar conditions = VarList(Str(L"Level > 50"));
    TVar text = Str(L"");
    const SearchOutcome got = Search(kByExpression, {conditions.v, text.v, text.v});
    EXPECT_EQ(got.names, expected);
    // Objects made for nodes that fail the condition must be gone once the search has returned.
    EXPECT_EQ(got.liveObjects, expected.size());
}

}  // namespace
}  // namespace lumora_e2e
