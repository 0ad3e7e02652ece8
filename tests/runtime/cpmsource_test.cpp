// The plant-model source, driven through HmiGfx::ICpmSource: node reads,
// property reads and writes, queries, node-type searches and attribute
// reads, and how it refuses bad requests.
#include <gtest/gtest.h>

#include "plant/text.h"
#include "runtimetest.h"

namespace {

using namespace lumora_runtime_test;
using namespace MemRuntime;

// Fixture for the plant-model source. The tests share one pattern: make a reply, call the source
// and check its immediate return value, then pass the reply to Answer and check the columns of the
// one call it received.
class CpmSourceTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        Start();
        source = Make<HmiGfx::ICpmSource>(Source::Cpm, HmiGfx::IID_ICpmSource);
        ASSERT_TRUE(source);
    }
    void TearDown() override
    {
        source.Reset();
        RuntimeTest::TearDown();
    }

    // The one answer of a reply, after the workers are idle.
    template <class R>
    const Call& Answer(R* reply)
    {
        // The order matters: wait for the first answer, then let the workers go idle, so that a
        // second answer or a reference still held would be seen by the two checks after it. The
        // returned call lives in the reply's log, so the reply must outlive its use.
        EXPECT_TRUE(reply->log.WaitFor(1));
        Settle();
        EXPECT_EQ(1u, reply->log.Size());
        EXPECT_EQ(1u, reply->Refs()) << "the source keeps no reference after answering";
        return reply->log.At(0);
    }

    Ptr<HmiGfx::ICpmSource> source;
};

// Asks for five nodes in one request: by plain name, by view path, by an unknown name, by a
// reference into the second system, and with an empty variant.
TEST_F(CpmSourceTest, ReadNodesAnswersOnceOnTheWorker)
{
    Ptr<NodeReadReply> reply(new NodeReadReply());
    TVar nodes = VarList(Str(L"Tank1"), Str(L"Plant1.Production::North/Area1"), Str(L"Nobody"),
                         RefVar(NodeRef(2, 1)), TVar());
    ASSERT_EQ(WQ_S_OK, source->ReadNodes(nodes.v, 0, reply.get()));
    const Call& c = Answer(reply.get());
    EXPECT_EQ(rt->WorkerThread(Source::Cpm), c.thread);
    EXPECT_NE(std::this_thread::get_id(), c.thread);
    ASSERT_EQ(8u, c.args.size());
    // The expected type of each argument: the overall result first, then seven columns.
    const uint16_t types[] = {WQVT_UI4, 0x2033, 0x2032, 0x2032, 0x2033, 0x2032, 0x2030, 0x2008};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(types[i], c.args[i].v.vt) << "column " << i;
    }
    // The request as a whole succeeds although two of its rows fail; row errors are found only in
    // the last column.
    EXPECT_EQ(0u, U32(c.args[0].v));
    // Failed rows keep their place, so a row has the same index as its request.
    ASSERT_EQ(5u, Count(c.args[7].v));

    EXPECT_TRUE(SameRef(NodeRef(1, 11), RefIn(At(c.args[1].v, 0).v)));
    EXPECT_EQ(L"Tank1", Text(At(c.args[2].v, 0).v));
    EXPECT_EQ(L"Tank 1", Text(At(c.args[3].v, 0).v));
    EXPECT_TRUE(SameRef(rt->TypeRefOf(L"Tank"), RefIn(At(c.args[4].v, 0).v)));
    EXPECT_EQ(L"Raw milk", Text(At(c.args[5].v, 0).v));
    // A cell of this column is itself an array, as a node can stand in several views: Tank1 has
    // one path in Production and one in Maintenance.
    TVar paths = At(c.args[6].v, 0);
    ASSERT_EQ(0x2032, paths.v.vt);
    ASSERT_EQ(2u, Count(paths.v));
    EXPECT_EQ(L"Plant1.Production::North/Area1/Tank1", Text(At(paths.v, 0).v));
    EXPECT_EQ(L"Plant1.Maintenance::Building1/Tank1", Text(At(paths.v, 1).v));

    EXPECT_TRUE(SameRef(NodeRef(1, 2), RefIn(At(c.args[1].v, 1).v)));  // by view path
    EXPECT_TRUE(SameRef(NodeRef(2, 1), RefIn(At(c.args[1].v, 3).v)));  // by reference
    EXPECT_EQ(L"South", Text(At(c.args[2].v, 3).v));
    // The unknown name is not found, while the empty variant is an invalid argument. Neither stops
    // the rows after it.
    const int32_t results[] = {0, 0, WQ_E_NOTFOUND, 0, WQ_E_INVALIDARG};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(results[i], static_cast<int32_t>(U32(At(c.args[7].v, i).v))) << "row " << i;
    }
    EXPECT_EQ(WQVT_EMPTY, At(c.args[6].v, 2).v.vt);  // no view paths for a missing node
}

TEST_F(CpmSourceTest, ReadNodesInALanguage)
{
    Ptr<NodeReadReply> reply(new NodeReadReply());
    // A single string is accepted in place of an array and gives one row.
    TVar nodes = Str(L"Tank1");
    ASSERT_EQ(WQ_S_OK, source->ReadNodes(nodes.v, 1031, reply.get()));
    const Call& c = Answer(reply.get());
    // Language 1031 changes the display name and the text in args[5]; with language 0 the test
    // above gets "Tank 1" and "Raw milk".
    EXPECT_EQ(L"Tank 1 (Rohmilch)", Text(At(c.args[3].v, 0).v));
    EXPECT_EQ(L"Rohmilch", Text(At(c.args[5].v, 0).v));
}

TEST_F(CpmSourceTest, ReadGivesValuesQualitiesAndErrors)
{
    // Set before the read, so that one of the five rows fails while its neighbours succeed.
    ASSERT_EQ(WQ_S_OK, rt->SetPropertyError(L"Tank1", L"Temperature", WQ_E_FAIL));
    Ptr<PropertyReadReply> reply(new PropertyReadReply());
    TVar refs = VarList(RefVar(rt->PropertyRefOf(L"Tank1", L"Level")),
                        RefVar(rt->PropertyRefOf(L"Tank1", L"Capacity")),
                        RefVar(rt->PropertyRefOf(L"Tank1", L"Temperature")), RefVar(NodeRef(1, 11)),
                        Str(L"Plant1::Pump1.Speed"));
    ASSERT_EQ(WQ_S_OK, source->Read(refs.v, reply.get()));
    const Call& c = Answer(reply.get());
    ASSERT_EQ(6u, c.args.size());
    // Values are an array of variants because each property keeps its own type: Level comes back
    // as WQVT_I4, Capacity as WQVT_UI4.
    const uint16_t types[] = {WQVT_UI4, 0x2033, 0x2030, 0x2008, 0x200D, 0x2008};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(types[i], c.args[i].v.vt) << "column " << i;
    }
    ASSERT_EQ(5u, Count(c.args[1].v));
    EXPECT_TRUE(SameRef(PropertyRef(1, 11, 1), RefIn(At(c.args[1].v, 0).v)));
    TVar level = At(c.args[2].v, 0);
    EXPECT_EQ(WQVT_I4, level.v.vt);
    EXPECT_EQ(72, level.v.lVal);
    EXPECT_EQ(192u, U32(At(c.args[3].v, 0).v));
    // Times are compared as raw 64-bit numbers, the form ParseTime also gives.
    EXPECT_EQ(internal::ParseTime(L"2026-01-01T10:00:00Z").value(), At(c.args[4].v, 0).v.ullVal);
    TVar capacity = At(c.args[2].v, 1);
    EXPECT_EQ(WQVT_UI4, capacity.v.vt);
    EXPECT_EQ(5000u, capacity.v.ulVal);
    // The unreadable property: its error, no value, bad quality.
    EXPECT_EQ(WQVT_EMPTY, At(c.args[2].v, 2).v.vt);
    EXPECT_EQ(0u, U32(At(c.args[3].v, 2).v));
    EXPECT_EQ(WQ_E_FAIL, static_cast<int32_t>(U32(At(c.args[5].v, 2).v)));
    // A node is no property: its own reference comes back with WQ_E_NOTFOUND.
    EXPECT_TRUE(SameRef(NodeRef(1, 11), RefIn(At(c.args[1].v, 3).v)));
    EXPECT_EQ(WQ_E_NOTFOUND, static_cast<int32_t>(U32(At(c.args[5].v, 3).v)));
    // By name.
    EXPECT_EQ(1450, At(c.args[2].v, 4).v.lVal);
    // A property can be asked for by its qualified name as well as by reference.
    EXPECT_EQ(0u, U32(At(c.args[5].v, 4).v));
}

// Sends six writes in one request and then checks, through the runtime and through a new read,
// that just the accepted ones took effect.
TEST_F(CpmSourceTest, WritesChangeThePlantForLaterReads)
{
    const REF level = rt->PropertyRefOf(L"Tank1", L"Level");
    const REF capacity = rt->PropertyRefOf(L"Tank1", L"Capacity");
    const REF product = rt->PropertyRefOf(L"Tank1", L"Product");
    const REF running = rt->PropertyRefOf(L"Pump1", L"Running");
    {
        Ptr<PropertyWriteReply> reply(new PropertyWriteReply());
        TVar refs = VarList(RefVar(level), RefVar(capacity), RefVar(product), RefVar(running),
                            RefVar(NodeRef(1, 11)), RefVar(level));
        // Paired with refs by position. Level takes 55; Capacity refuses writes; Product takes the
        // number 42 and stores it as text; "maybe" is no value for Running; a node is not a
        // property; and the empty value for Level is refused.
        TVar values = VarList(I4(55), UI4(1), I4(42), Str(L"maybe"), I4(1), TVar());
        ASSERT_EQ(WQ_S_OK, source->Write(refs.v, values.v, reply.get()));
        const Call& c = Answer(reply.get());
        EXPECT_EQ(0x2033, c.args[1].v.vt);
        ASSERT_EQ(0x2008, c.args[2].v.vt);
        const int32_t results[] = {
            0, WQ_E_NOTSUPPORTED, 0, WQ_E_INVALIDARG, WQ_E_NOTFOUND, WQ_E_INVALIDARG};
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(results[i], static_cast<int32_t>(U32(At(c.args[2].v, i).v))) << "row " << i;
        }
    }
    // Seen by the runtime and by a later read.
    auto st = rt->GetProperty(L"Tank1", L"Level");
    // Fatal, because st is dereferenced below.
    ASSERT_TRUE(st);
    // Still 55: the refused sixth write, also to Level, must not disturb the first.
    EXPECT_EQ(Value::Int32(55), st->value);
    EXPECT_EQ(kQualityGood, st->quality);
    EXPECT_EQ(Value::String(L"42"), rt->GetProperty(L"Tank1", L"Product")->value);
    Ptr<PropertyReadReply> reply(new PropertyReadReply());
    TVar refs = RefList({level, capacity});
    ASSERT_EQ(WQ_S_OK, source->Read(refs.v, reply.get()));
    const Call& c = Answer(reply.get());
    EXPECT_EQ(55, At(c.args[2].v, 0).v.lVal);
    // The refused write of 1 left Capacity at 5000.
    EXPECT_EQ(5000u, At(c.args[2].v, 1).v.ulVal);
    // An accepted write renews the time of the property; Capacity, whose write was refused, keeps
    // its older one.
    EXPECT_GT(At(c.args[4].v, 0).v.ullVal, At(c.args[4].v, 1).v.ullVal);
}

// A null scope, type or properties sets no such limit. Without properties the hits are nodes; with
// them the hits are the named properties of each matching node.
struct QueryCase {
    const char* name;
    std::vector<const wchar_t*> conditions;
    const wchar_t* scope;
    const wchar_t* type;
    const wchar_t* properties;
    std::vector<REF> hits;
};

class QueryTest : public CpmSourceTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, FindsTheHits)
{
    const QueryCase& q = GetParam();
    std::vector<TVar> items;
    for (const wchar_t* c : q.conditions) {
        items.push_back(Str(c));
    }
    TVar conditions = VarListOf(std::move(items));
    // These turn a null pointer in the case into a null argument, which the source accepts for all
    // three.
    TStr scope(q.scope), type(q.type), props(q.properties);
    Ptr<PropertyReadReply> reply(new PropertyReadReply());
    ASSERT_EQ(WQ_S_OK, source->Query(conditions.v, scope.s, type.s, props.s, reply.get()));
    // A query answers through the same reply type as Read: references are in args[1] and row
    // errors in args[5].
    const Call& c = Answer(reply.get());
    ASSERT_EQ(0x2033, c.args[1].v.vt);
    ASSERT_EQ(q.hits.size(), Count(c.args[1].v));
    for (uint32_t i = 0; i < q.hits.size(); ++i) {
        // Compared as text so that a failure prints readable references.
        EXPECT_EQ(RefText(q.hits[i]), RefText(RefIn(At(c.args[1].v, i).v))) << "hit " << i;
        EXPECT_EQ(0u, U32(At(c.args[5].v, i).v));
    }
}

// Hits are compared in order, node by node: both properties of node 12 come before those of node
// 11. Conditions must all hold, so "Level > 10" with "Level < 20" leaves out Tank1 at 72. A
// property name alone, such as Running, is a condition too, and the property returned may be
// another one, here Speed. A query without hits still succeeds and gives empty columns.
const QueryCase kQueries[] = {
    {"LevelAbove50", {L"Level > 50"}, nullptr, L"Tank", L"Level", {PropertyRef(1, 11, 1)}},
    {"AllConditionsHold",
     {L"Level > 10", L"Level < 20"},
     nullptr,
     nullptr,
     L"Level",
     {PropertyRef(1, 12, 1)}},
    {"EveryTankLevel",
     {},
     nullptr,
     L"Tank",
     L"Level; Product",
     {PropertyRef(1, 12, 1), PropertyRef(1, 12, 3), PropertyRef(1, 11, 1), PropertyRef(1, 11, 3)}},
    {"ScopeChildrenAsNodes",
     {},
     L"Plant1.Production::North/Area1/*",
     nullptr,
     nullptr,
     {NodeRef(1, 12), NodeRef(1, 11), NodeRef(1, 20)}},
    {"ScopeAndType", {}, L"Plant1.Production::North/Area1/*", L"Pump", nullptr, {NodeRef(1, 20)}},
    {"BooleanCondition", {L"Running"}, nullptr, nullptr, L"Speed", {PropertyRef(1, 20, 2)}},
    {"OtherSystemType", {}, nullptr, L"Plant2::Tank", nullptr, {NodeRef(2, 1)}},
    {"TypePattern", {L"Level = 0"}, nullptr, L"T*", L"Level", {PropertyRef(2, 1, 1)}},
    {"NoHit", {L"Level > 1000"}, nullptr, nullptr, L"Level", {}},
};

INSTANTIATE_TEST_SUITE_P(Queries, QueryTest, ::testing::ValuesIn(kQueries),
                         [](const ::testing::TestParamInfo<QueryCase>& i) {
                             return std::string(i.param.name);
                         });

// A type must have all the named properties: Level alone finds the Tank types of both systems,
// Level with Product only that of Plant1. Without names, the pattern alone decides. A property
// that no type has gives an empty answer, not an error.
TEST_F(CpmSourceTest, FindNodeTypesByPropertyNames)
{
    struct Case {
        std::vector<const wchar_t*> names;
        const wchar_t* pattern;
        const wchar_t* system;  // null: a scope of one empty structured reference
        std::vector<const wchar_t*> types;
    } cases[] = {
        {{L"Level"}, L"*", nullptr, {L"Plant1::Tank", L"Plant2::Tank"}},
        {{L"Level", L"Product"}, L"*", nullptr, {L"Plant1::Tank"}},
        {{}, L"P*", nullptr, {L"Plant1::Pump"}},
        {{L"Level"}, L"*", L"Plant2", {L"Plant2::Tank"}},
        {{L"Voltage"}, L"*", nullptr, {}},
    };
    for (const Case& k : cases) {
        // The scope: an array of structured references, as the module makes it.
        WQSAFEARRAYBOUND b{1, 0};
        TVar scope;
        scope.v.vt = 0x2034;
        // Holds one element. When the case names no system, the element stays as the array was
        // created, and the search covers all systems.
        scope.v.parray = WqSafeArrayCreate(WQVT_SREF, 1, &b);
        if (k.system) {
            TStr name(k.system);
            SREF* s = nullptr;
            // The structured reference is allocated here. The array takes a copy of it, so it is
            // destroyed right after it is put in.
            WqStringToSREF(name.s, &s);
            const int32_t i = 0;
            WqSafeArrayPutElement(scope.v.parray, &i, s);
            WqDestroySREF(s);
        }
        std::vector<TVar> items;
        for (const wchar_t* n : k.names) {
            items.push_back(Str(n));
        }
        TVar names = VarListOf(std::move(items));
        TVar pattern = Str(k.pattern);
        Ptr<NodeTypeReadReply> reply(new NodeTypeReadReply());
        ASSERT_EQ(WQ_S_OK, source->FindNodeTypes(scope.v, names.v, pattern.v, reply.get()));
        const Call& c = Answer(reply.get());
        ASSERT_EQ(0x2033, c.args[1].v.vt);
        ASSERT_EQ(0x2032, c.args[2].v.vt);
        // Fatal, since the loop reads one row for each expected type. The names come back
        // qualified with their system, which tells the two Tank types apart.
        ASSERT_EQ(k.types.size(), Count(c.args[2].v));
        for (uint32_t i = 0; i < k.types.size(); ++i) {
            EXPECT_EQ(k.types[i], Text(At(c.args[2].v, i).v));
        }
    }
}

// The answer has a row for each pair of node and attribute id, node by node: row = node index * 3
// + id index. Row 1 is thus Tank1 with id 1, row 3 is Pump1 with id 4 and row 5 is Pump1 with id
// 99.
TEST_F(CpmSourceTest, ReadAttributesGivesInstanceScreens)
{
    TVar nodes = VarList(RefVar(NodeRef(1, 11)), RefVar(NodeRef(1, 20)));
    TVar ids = UI4List({4, 1, 99});
    Ptr<AttributeReadReply> reply(new AttributeReadReply());
    ASSERT_EQ(WQ_S_OK, source->ReadAttributes(nodes.v, ids.v, reply.get()));
    const Call& c = Answer(reply.get());
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(0x2030, c.args[i].v.vt) << "column " << i;
    }
    ASSERT_EQ(6u, Count(c.args[3].v));
    // An attribute can hold a list: the cell is then an array inside the variant column.
    TVar screens = At(c.args[3].v, 0);
    ASSERT_EQ(0x2032, screens.v.vt);
    ASSERT_EQ(2u, Count(screens.v));
    EXPECT_EQ(L"TankFaceplate", Text(At(screens.v, 0).v));
    EXPECT_EQ(L"TankTrend", Text(At(screens.v, 1).v));
    EXPECT_EQ(L"Tank1", Text(At(c.args[3].v, 1).v));
    // An unknown id fails only in its own row; the rows of the next node still follow.
    EXPECT_EQ(WQ_E_NOTFOUND, static_cast<int32_t>(U32(At(c.args[4].v, 2).v)));
    // Pump1 has no instance screens: an empty list of them.
    TVar none = At(c.args[3].v, 3);
    EXPECT_EQ(0x2032, none.v.vt);
    EXPECT_EQ(0u, Count(none.v));
    EXPECT_EQ(0u, U32(At(c.args[4].v, 3).v));
    // The id comes back in a failed row too, so the caller can tell what was asked: 1 * 3 + 2 = 5
    // is the third id, 99.
    TVar id = At(c.args[2].v, 5);
    EXPECT_EQ(WQVT_UI4, id.v.vt);
    EXPECT_EQ(99u, id.v.ulVal);
}

// These requests are refused as a whole by the return value, before any worker answers. Compare
// ReadNodes with an empty variant inside a list, where only that row fails.
TEST_F(CpmSourceTest, RefusesBadRequests)
{
    Ptr<NodeReadReply> nodeReply(new NodeReadReply());
    Ptr<PropertyReadReply> readReply(new PropertyReadReply());
    Ptr<PropertyWriteReply> writeReply(new PropertyWriteReply());
    TVar tank = Str(L"Tank1");
    TVar empty;
    TVar nullArray;
    nullArray.v.vt = 0x2030;  // the array type without an array
    // Two references with one value: Write pairs them by position, so the lengths must agree.
    TVar twoRefs = RefList({PropertyRef(1, 11, 1), PropertyRef(1, 11, 2)});
    TVar oneValue = VarList(I4(1));
    // The condition lacks its right-hand side, which is found during the call and not reported in
    // a row.
    TVar badCondition = VarList(Str(L"Level >"));

    EXPECT_EQ(WQ_E_POINTER, source->ReadNodes(tank.v, 0, nullptr));
    EXPECT_EQ(WQ_E_INVALIDARG, source->ReadNodes(empty.v, 0, nodeReply.get()));
    EXPECT_EQ(WQ_E_INVALIDARG, source->ReadNodes(nullArray.v, 0, nodeReply.get()));
    EXPECT_EQ(WQ_E_INVALIDARG, source->Write(twoRefs.v, oneValue.v, writeReply.get()));
    EXPECT_EQ(WQ_E_INVALIDARG,
              source->Query(badCondition.v, nullptr, nullptr, nullptr, readReply.get()));
    // The ids are invalid here as well, so this also shows that the missing reply is checked
    // first.
    EXPECT_EQ(WQ_E_POINTER, source->ReadAttributes(tank.v, tank.v, nullptr));
    Ptr<AttributeReadReply> attrReply(new AttributeReadReply());
    // Attribute ids must be numbers.
    EXPECT_EQ(WQ_E_INVALIDARG, source->ReadAttributes(tank.v, tank.v, attrReply.get()));
    EXPECT_EQ(WQ_E_NOTIMPL, source->Reserved4());
    EXPECT_EQ(WQ_E_NOTIMPL, source->Reserved11());
    Settle();
    // The sizes are unsigned, so the sum is 0 only when every log is empty.
    EXPECT_EQ(0u, nodeReply->log.Size() + readReply->log.Size() + writeReply->log.Size() +
                      attrReply->log.Size());
    EXPECT_EQ(1u, nodeReply->Refs());
    EXPECT_EQ(1u, writeReply->Refs());

    void* other = nullptr;
    // The source does not offer the browsing interface, and the out pointer must be null after the
    // refusal.
    EXPECT_EQ(WQ_E_NOINTERFACE, source->QueryInterface(HmiGfx::IID_IBrowsingSource, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(WQ_E_POINTER, source->QueryInterface(IID_IWqUnknown, nullptr));
}

}  // namespace
