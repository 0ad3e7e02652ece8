// The plant model data helper over hand-made node-read and browse blocks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orvanel/browsingsourcehandler.h"
#include "orvanel/cpmsourcehandler.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/plantmodeldatahelper.h"
#include "plantobjecttest.h"

namespace plantobject_test {
namespace {

using CCLumora::CBrowseResult;
using CCLumora::CHmiPlantObject;
using CCLumora::CNodeReadResult;
using CCLumora::CPlantModelDataHelper;
using CCLumora::CPlantObjectMap;
using CCLumora::CRowRules;
using lumora_runtime_test::At;
using lumora_runtime_test::Count;
using lumora_runtime_test::RefIn;
using lumora_runtime_test::RefVar;
using lumora_runtime_test::Str;
using lumora_runtime_test::StrList;
using lumora_runtime_test::Text;
using lumora_runtime_test::UI4;
using lumora_runtime_test::VarListOf;

// Every expected trace starts with the qualified name of the traced function, and most tests
// compare the whole text. Renaming either function therefore means changing these two constants as
// well.
constexpr const char* kReadNodes = "CCLumora::CPlantModelDataHelper::PrepareReadNodes";
constexpr const char* kReadView = "CCLumora::CPlantModelDataHelper::PrepareReadView";

// Node and Type fix the first argument at 1, so a bare number identifies a node or a type within a
// test. As text, Node(12) is "1.12.1.0.0.0", the form that BrowseRows feeds in as a string.
REF Node(uint32_t n)
{
    return MemRuntime::NodeRef(1, n);
}

REF Type(uint32_t n)
{
    return MemRuntime::TypeRef(1, n);
}

// --- Columns -----------------------------------------------------------------

template <class Put>
TVar Array(uint16_t vt, size_t n, Put put)
{
    // The bound holds the element count and then the lower bound 0, so the index of an element
    // equals its row number. A count of 0 still gives a real array with no rows, which differs
    // from NullArray.
    const WQSAFEARRAYBOUND bound{static_cast<uint32_t>(n), 0};
    TVar t;
    t.v.parray = WqSafeArrayCreate(vt, 1, &bound);
    // The element type and the array flag go together into the variant type: strings, for example,
    // become WQVT_STR | WQVT_ARRAY.
    t.v.vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
    // The index is a signed 32-bit number because the put functions pass its address on to
    // WqSafeArrayPutElement.
    for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
        put(t.v.parray, i);
    }
    return t;
}

TVar Refs(const std::vector<REF>& refs)
{
    return Array(WQVT_REF, refs.size(), [&](WQSAFEARRAY* a, int32_t i) {
        // For references and numbers the address of the element is passed. Strings below pass the
        // string handle itself.
        WqSafeArrayPutElement(a, &i, &refs[static_cast<size_t>(i)]);
    });
}

// Null entries stay null strings.
TVar Strings(const std::vector<const wchar_t*>& texts)
{
    return Array(WQVT_STR, texts.size(), [&](WQSAFEARRAY* a, int32_t i) {
        const wchar_t* text = texts[static_cast<size_t>(i)];
        // Skipping the put leaves the slot as the new array has it, so the column keeps its length
        // and the rows after it keep their index.
        if (text != nullptr) {
            WQSTR s = WqCreateString(text);
            WqSafeArrayPutElement(a, &i, s);
            // The array keeps its own copy of the string, so the one made here has to be freed
            // after the put or it would leak.
            WqDestroyString(s);
        }
    });
}

TVar Numbers(const std::vector<uint32_t>& values)
{
    return Array(WQVT_UI4, values.size(), [&](WQSAFEARRAY* a, int32_t i) {
        WqSafeArrayPutElement(a, &i, &values[static_cast<size_t>(i)]);
    });
}

// An array value with a null array behind it.
TVar NullArray(uint16_t vt)
{
    // The type claims an array while parray stays null. The helper treats this differently from
    // column to column: null view paths count as no data, null names as a failure.
    TVar t;
    t.v.vt = static_cast<uint16_t>(WQVT_ARRAY | vt);
    return t;
}

// Moves a value into a block column without copying its array. The value is taken over bit by bit
// and its source is then reset, so the contents keep exactly one owner.
void Put(CWqVariant& column, TVar value)
{
    // The spoiling steps of the tests replace columns that are already filled, so the old contents
    // are released first.
    column.Clear();
    column.Get() = value.v;
    // Without this the destructor of the parameter would clear the array that the column now
    // holds.
    WqVariantInit(&value.v);
}

// --- Blocks ----------------------------------------------------------------------

struct NodeRow {
    // A REF{} here makes a row that names no node.
    REF ref;
    const wchar_t* name;
    REF type;
    TVar paths;  // the row's view-path value
    // Zero means the row was read. An error code goes into the result column as its unsigned
    // value, so WQ_E_INVALIDARG shows up in the trace as 2147483652.
    int32_t result = 0;
};

// Turns rows into the column layout of a node read, with every column as long as the row list.
// Tests start from such a well-formed block and then spoil a single column, so that one cause
// explains the result. The rows are taken by value because their path values are moved out.
CNodeReadResult NodeBlock(std::vector<NodeRow> rows)
{
    std::vector<REF> refs;
    std::vector<const wchar_t*> names;
    std::vector<REF> types;
    std::vector<TVar> paths;
    std::vector<uint32_t> results;
    for (NodeRow& row : rows) {
        refs.push_back(row.ref);
        names.push_back(row.name);
        types.push_back(row.type);
        paths.push_back(std::move(row.paths));
        results.push_back(static_cast<uint32_t>(row.result));
    }
    CNodeReadResult block;
    Put(block.column[CNodeReadResult::kStatus], UI4(0));
    Put(block.column[CNodeReadResult::kNodeRefs], Refs(refs));
    Put(block.column[CNodeReadResult::kNames], Strings(names));
    // The second names and the texts repeat the names just to give the block its full set of
    // equally long columns. No test here shortens or spoils these two.
    Put(block.column[CNodeReadResult::kSecondNames], Strings(names));
    Put(block.column[CNodeReadResult::kTypeRefs], Refs(types));
    Put(block.column[CNodeReadResult::kTexts], Strings(names));
    // Each row has its own variant in this column. A row may thus hold a list of strings, a single
    // string or nothing, whatever the test put into it.
    Put(block.column[CNodeReadResult::kViewPaths], VarListOf(std::move(paths)));
    Put(block.column[CNodeReadResult::kResults], Numbers(results));
    return block;
}

// Browse rows: node references (column 3, any value) and browse names
// (column 4, an array of strings); column 1 has one element per row.
CBrowseResult BrowseBlock(std::vector<TVar> refs, const std::vector<const wchar_t*>& names)
{
    // Only the references set the row count of columns 1 and 3. The names are taken as they come,
    // so a list of another length gives a block with unequal columns.
    CBrowseResult block;
    Put(block.column[CBrowseResult::kStatus], UI4(0));
    std::vector<TVar> counted;
    for (size_t i = 0; i < refs.size(); ++i) {
        // The values are mere fillers: the tests depend on how many elements this column has, not
        // on what they hold.
        counted.push_back(UI4(static_cast<uint32_t>(i)));
    }
    Put(block.column[CBrowseResult::kNodeRefs], VarListOf(std::move(counted)));
    Put(block.column[CBrowseResult::kRowRefs], VarListOf(std::move(refs)));
    Put(block.column[CBrowseResult::kBrowseNames], Strings(names));
    return block;
}

// Builds a list of values by forwarding each argument, so temporaries are moved in. An initializer
// list would copy its elements instead. The fold over the comma runs from left to right, which
// keeps the arguments in row order.
template <class... T>
std::vector<TVar> Values(T&&... items)
{
    std::vector<TVar> v;
    (v.push_back(std::forward<T>(items)), ...);
    return v;
}

// --- Reading -----------------------------------------------------------------

std::vector<std::wstring> ViewPathTexts(const CWqSafeArray& paths)
{
    // Reads the view-path array back as plain strings so that a test can compare it in one step. A
    // missing array, or one whose count cannot be read, gives an empty list.
    std::vector<std::wstring> texts;
    uint32_t n = 0;
    if (!paths || WQ_FAILED(WqSafeArrayGetElementCount(paths.Get(), 0, &n))) {
        return texts;
    }
    uint16_t vt = 0;
    WqSafeArrayGetVartype(paths.Get(), &vt);
    // The element type is checked because the loop reads each element into a variant. An array of
    // bare strings would not fit that.
    EXPECT_EQ(vt, WQVT_VARIANT);
    for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
        // A fresh variant for each element, so that no element is read over the contents of the
        // one before.
        TVar element;
        WqSafeArrayGetElement(paths.Get(), &i, &element.v);
        EXPECT_EQ(element.v.vt, WQVT_STR);
        texts.push_back(Text(element.v));
    }
    return texts;
}

// Gives the view names in the order in which the object keeps them. The tests expect this to be
// the order by name, whatever the order of the paths.
std::vector<std::wstring> ViewNames(const CHmiPlantObject& object)
{
    std::vector<std::wstring> names;
    for (const auto& view : object.Views()) {
        names.push_back(TextOf(view.first.Handle()));
    }
    return names;
}

// Looks a node up without changing the map and returns null if it is not there. No reference is
// added for the caller, so the pointer must not be used after ReleaseObjects.
CHmiPlantObject* Find(const CPlantObjectMap& objects, const REF& ref)
{
    const auto it = objects.find(CWqREF(&ref));
    return it == objects.end() ? nullptr : it->second;
}

// Holds the three outputs that the helper writes to: the object map, the view paths and the node
// ids. They keep their contents from call to call within a test, so a test that loops over cases
// has to reset what the next case relies on.
class PlantModelDataHelperTest : public PlantObjectTest {
protected:
    void SetUp() override
    {
        PlantObjectTest::SetUp();
        Start();
    }

    void TearDown() override
    {
        // The map's references have to be given up before the count below is taken. Otherwise
        // every object still in the map would be reported as a leak.
        CPlantModelDataHelper::ReleaseObjects(m_objects);
        EXPECT_EQ(PlantObjectCount(), 0u) << "every plant object is released";
        // The members are destroyed only after TearDown has returned. Both are therefore emptied
        // by hand, before the base class ends its part.
        m_viewPaths.Destroy();
        m_nodeIds = TVar();
        PlantObjectTest::TearDown();
    }

    // The default rules accept nodes that are not in the map yet, so a read into an empty map
    // makes new objects. Tests of stray rows pass stricter rules.
    WQRESULT ReadNodes(const CNodeReadResult& block, CRowRules rules = CCLumora::kAnyNodes)
    {
        return CPlantModelDataHelper::PrepareReadNodes(block, m_viewPaths, Model(), m_objects,
                                                       rules);
    }

    // Passing no list for the references is allowed. The set of asked nodes is not passed on here,
    // so a test that needs one calls the helper directly.
    WQRESULT ReadView(const CBrowseResult& block, std::vector<CWqREF>* refs = nullptr,
                      CRowRules rules = CCLumora::kAnyNodes)
    {
        return CPlantModelDataHelper::PrepareReadView(block, Model(), &m_nodeIds.v, m_objects, refs,
                                                      rules);
    }

    // A marker in the view-path array, to see it left alone.
    void MarkViewPaths()
    {
        // One variant element at index 0, the same shape that the helper writes. ViewPathTexts can
        // therefore read the marker back, and a result of {"marker"} proves that the array was not
        // replaced.
        m_viewPaths.Create(WQVT_VARIANT, 1, 1, 0);
        const int32_t index = 0;
        const TVar marker = Str(L"marker");
        WqSafeArrayPutElement(m_viewPaths.Get(), &index, &marker.v);
    }

    // Maps a node reference to its plant object and holds one reference on each object.
    CPlantObjectMap m_objects;
    CWqSafeArray m_viewPaths;
    // Receives the array of node ids from a browse. Tests put a known value in here first to see
    // whether a failed browse leaves it alone.
    TVar m_nodeIds;
};

// --- Node reads -------------------------------------------------------------------

TEST_F(PlantModelDataHelperTest, ThreeNewNodes)
{
    std::vector<NodeRow> rows;
    rows.push_back({Node(1), L"North", Type(1), StrList({L"S.Production::North"})});
    rows.push_back({Node(2), L"Area1", Type(2), StrList({L"S.Production::North/Area1"})});
    // The third node is in three views, listed in an order that is not alphabetical. The view name
    // is the part between "S." and "::", so "S.Maintenance::B1/Tank1" gives "Maintenance".
    rows.push_back({Node(11), L"Tank1", Type(3),
                    StrList({L"S.Production::North/Area1/Tank1", L"S.Maintenance::B1/Tank1",
                             L"S.Archive::Tank1"})});
    ASSERT_EQ(ReadNodes(NodeBlock(std::move(rows))), WQ_S_OK);
    ASSERT_EQ(m_objects.size(), 3u);
    // The count equals the size of the map, so no object was made and then left outside it.
    EXPECT_EQ(PlantObjectCount(), 3u);
    const struct {
        uint32_t node;
        const wchar_t* name;
        uint32_t type;
        std::vector<std::wstring> views;
        const wchar_t* current;
    } expected[] = {
        {1, L"North", 1, {L"Production"}, L"Production"},
        {2, L"Area1", 2, {L"Production"}, L"Production"},
        {11, L"Tank1", 3, {L"Archive", L"Maintenance", L"Production"}, L"Archive"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.node);
        const CHmiPlantObject* object = Find(m_objects, Node(e.node));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(CCLumora::test_hooks::RefCount(*object), 1u)
            << "the map holds the only reference";
        EXPECT_EQ(TextOf(object->Name().Handle()), e.name);
        // A node read fills the name but not the browse name. That one comes from a browse.
        EXPECT_TRUE(object->BrowseName().IsNull());
        EXPECT_TRUE(MemRuntime::SameRef(*object->TypeReference().Get(), Type(e.type)));
        EXPECT_EQ(ViewNames(*object), e.views);
        // The current view is the first by name, not the first in the list: the paths of node 11
        // start with Production, yet Archive is current.
        EXPECT_EQ(TextOf(object->CurrentView().Handle()), e.current);
        EXPECT_EQ(object->PlantModel(), Model());
    }
    // The view paths of the last new object, as strings from index 0.
    EXPECT_EQ(ViewPathTexts(m_viewPaths),
              (std::vector<std::wstring>{L"S.Production::North/Area1/Tank1",
                                         L"S.Maintenance::B1/Tank1", L"S.Archive::Tank1"}));
    EXPECT_TRUE(Traced().empty());
}

// Only an array of strings is a node's list of view paths.
TEST_F(PlantModelDataHelperTest, ViewPathValuesThatAreNoList)
{
    const struct {
        const char* label;
        // A function instead of a value, so that each case makes a fresh variant which can be
        // moved into its row.
        TVar (*paths)();
    } cases[] = {
        {"a single string", [] { return Str(L"S.Production::North"); }},
        {"empty", [] { return TVar(); }},
        {"an array of variants", [] { return VarListOf(Values(Str(L"S.Production::North"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The row must be new in every round, because view paths are written for new objects only.
        // With the object of the previous case still in the map, the marker would survive for the
        // wrong reason.
        CPlantModelDataHelper::ReleaseObjects(m_objects);
        MarkViewPaths();
        std::vector<NodeRow> rows;
        rows.push_back({Node(1), L"North", Type(1), c.paths()});
        EXPECT_EQ(ReadNodes(NodeBlock(std::move(rows))), WQ_S_OK);
        ASSERT_EQ(m_objects.size(), 1u) << "the object is made";
        EXPECT_TRUE(m_objects.begin()->second->Views().empty());
        EXPECT_EQ(ViewPathTexts(m_viewPaths), std::vector<std::wstring>{L"marker"});
    }
}

// Two rows of one node share one object. Name and type are replaced by the later row, while the
// views of both rows add up.
TEST_F(PlantModelDataHelperTest, SameNodeTwice)
{
    std::vector<NodeRow> rows;
    rows.push_back({Node(11), L"Tank1", Type(3), StrList({L"S.Production::Tank1"})});
    rows.push_back({Node(11), L"Tank1b", Type(4), StrList({L"S.Archive::Tank1"})});
    EXPECT_EQ(ReadNodes(NodeBlock(std::move(rows))), WQ_S_OK);
    ASSERT_EQ(m_objects.size(), 1u);
    const CHmiPlantObject* object = m_objects.begin()->second;
    EXPECT_EQ(TextOf(object->Name().Handle()), L"Tank1b") << "the second row updates";
    EXPECT_TRUE(MemRuntime::SameRef(*object->TypeReference().Get(), Type(4)));
    EXPECT_EQ(ViewNames(*object), (std::vector<std::wstring>{L"Archive", L"Production"}));
    // The added view sorts before Production, so it becomes the current one although Production
    // was set first.
    EXPECT_EQ(TextOf(object->CurrentView().Handle()), L"Archive");
    EXPECT_EQ(ViewPathTexts(m_viewPaths), std::vector<std::wstring>{L"S.Production::Tank1"})
        << "written for the new object only";
    EXPECT_EQ(PlantObjectCount(), 1u);
}

TEST_F(PlantModelDataHelperTest, SkippedRows)
{
    std::vector<NodeRow> rows;
    rows.push_back({Node(1), L"North", Type(1), StrList({L"S.P::North"})});
    // The node and its other values are valid here. The error in the result column alone makes the
    // helper skip the row.
    rows.push_back({Node(2), L"Area1", Type(2), StrList({L"S.P::North/Area1"}), WQ_E_INVALIDARG});
    rows.push_back({REF{}, L"Nobody", Type(2), StrList({L"S.P::Nobody"})});
    // A good row after the two bad ones shows that skipping a row does not end the read.
    rows.push_back({Node(11), L"Tank1", Type(3), StrList({L"S.P::North/Tank1"})});
    EXPECT_EQ(ReadNodes(NodeBlock(std::move(rows))), WQ_S_OK);
    EXPECT_EQ(m_objects.size(), 2u);
    EXPECT_NE(Find(m_objects, Node(1)), nullptr);
    EXPECT_EQ(Find(m_objects, Node(2)), nullptr);
    EXPECT_NE(Find(m_objects, Node(11)), nullptr);
    // The failed row is traced with its error code, the row without a node with its index counted
    // from zero. The traces come in row order.
    EXPECT_EQ(Traced(), (std::vector<std::string>{
                            std::string(kReadNodes) + " received error for node: 2147483652",
                            std::string(kReadNodes) + " Row 2 names no node"}));
}

// A stray row names no node, or (when the read asked for the map's nodes)
// a node outside the map: a member that gives one object fails, one that
// gives a list skips the row; either way it is traced.
TEST_F(PlantModelDataHelperTest, StrayNodeRows)
{
    const std::string noNode = std::string(kReadNodes) + " Row 0 names no node";
    const std::string otherNode = std::string(kReadNodes) + " Row 0 names node '";
    const struct {
        const char* label;
        // The rules decide both whether a node outside the map counts as stray and whether a stray
        // row is skipped or fails the read. By name, another node is welcome, but a row with no
        // node still fails.
        CRowRules rules;
        REF stray;
        WQRESULT result;
        // One means that just the asked node is there, which the browse has already put into the
        // map. Two means that the other node was accepted and got its own object.
        size_t objects;     // in the map afterwards
        std::string trace;  // the start of the one trace; empty: none
    } cases[] = {
        {"no node in a list", CCLumora::kListOfTheNodes, REF{}, WQ_S_OK, 1, noNode},
        {"zero node in a list", CCLumora::kListOfTheNodes, REF{{0, 0, 0, 0, 0, 0}}, WQ_S_OK, 1,
         noNode},
        {"other node in a list", CCLumora::kListOfTheNodes, Node(99), WQ_S_OK, 1, otherNode},
        {"no node for one object", CCLumora::kOneOfTheNodes, REF{}, WQ_E_FAIL, 1, noNode},
        {"other node for one object", CCLumora::kOneOfTheNodes, Node(99), WQ_E_FAIL, 1, otherNode},
        {"no node by name", CCLumora::kOneNodeByName, REF{}, WQ_E_FAIL, 1, noNode},
        {"other node by name", CCLumora::kOneNodeByName, Node(99), WQ_S_OK, 2, ""},
        {"other node of any", CCLumora::kAnyNodes, Node(99), WQ_S_OK, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CPlantModelDataHelper::ReleaseObjects(m_objects);
        // The browse put the asked node into the map.
        ASSERT_EQ(ReadView(BrowseBlock(Values(RefVar(Node(11))), {L"Tank1"})), WQ_S_OK);
        // Drops whatever the preparing browse traced, so that the count below covers the node read
        // alone.
        zephtrace::testing::ClearCaptured();
        std::vector<NodeRow> rows;
        // The stray row comes first, so a lenient read has to get past it to reach the asked node.
        rows.push_back({c.stray, L"Stray", Type(2), StrList({L"S.P::Stray"})});
        rows.push_back({Node(11), L"Tank1", Type(3), StrList({L"S.P::Tank1"})});
        EXPECT_EQ(ReadNodes(NodeBlock(std::move(rows)), c.rules), c.result);
        EXPECT_EQ(m_objects.size(), c.objects);
        const std::vector<std::string> traced = Traced();
        if (c.trace.empty()) {
            EXPECT_TRUE(traced.empty());
        } else {
            ASSERT_EQ(traced.size(), 1u);
            // Only the start is compared, since the trace for another node goes on after the
            // opening quote with text that this test does not fix.
            EXPECT_EQ(traced[0].substr(0, c.trace.size()), c.trace);
        }
    }
}

TEST_F(PlantModelDataHelperTest, NodeReadsThatMakeNothing)
{
    const struct {
        const char* label;
        // Changes one thing in a good block of one row. A case that lists no traces expects the
        // helper to stay silent.
        void (*spoil)(CNodeReadResult&);
        WQRESULT result;
        std::vector<std::string> traces;
    } cases[] = {
        {"negative status",
         [](CNodeReadResult& b) { Put(b.column[CNodeReadResult::kStatus], Code(WQ_E_NOTFOUND)); },
         WQ_E_NOTFOUND,
         {std::string(kReadNodes) + " received error: 2147483676"}},
        // Rejected by the handler: its code, without a trace of its own and
        // whatever column 0 shows.
        {"rejected",
         [](CNodeReadResult& b) {
             Put(b.column[CNodeReadResult::kStatus], Code(WQ_E_INVALIDARG));
             // The rejection code is set next to an error status that would be traced on its own.
             // The empty trace list shows that the rejection is looked at first.
             b.rejected = WQ_E_INVALIDARG;
         },
         WQ_E_INVALIDARG,
         {}},
        {"rejected, uncopied",
         [](CNodeReadResult& b) { b.rejected = WQ_E_OUTOFMEMORY; },
         WQ_E_OUTOFMEMORY,
         {}},
        {"no rows",
         [](CNodeReadResult& b) { b = NodeBlock({}); },
         WQ_S_OK,
         {std::string(kReadNodes) + " No data Recived from CPM Source"}},
        {"view paths without array",
         [](CNodeReadResult& b) {
             // Null view paths end the read like a block without rows: success, with a trace.
             Put(b.column[CNodeReadResult::kViewPaths], NullArray(WQVT_VARIANT));
         },
         WQ_S_OK,
         {std::string(kReadNodes) + " No data Recived from CPM Source"}},
        {"names without array",
         [](CNodeReadResult& b) { Put(b.column[CNodeReadResult::kNames], NullArray(WQVT_STR)); },
         WQ_E_FAIL,
         {}},
        {"all rows failed",
         [](CNodeReadResult& b) {
             // The one row is skipped for its own error, but the read as a whole still succeeds.
             // The value traced, 2147483648, is WQ_E_FAIL as an unsigned number.
             Put(b.column[CNodeReadResult::kResults], Numbers({static_cast<uint32_t>(WQ_E_FAIL)}));
         },
         WQ_S_OK,
         {std::string(kReadNodes) + " received error for node: 2147483648"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zephtrace::testing::ClearCaptured();
        MarkViewPaths();
        std::vector<NodeRow> rows;
        rows.push_back({Node(1), L"North", Type(1), StrList({L"S.P::North"})});
        CNodeReadResult block = NodeBlock(std::move(rows));
        c.spoil(block);
        EXPECT_EQ(ReadNodes(block), c.result);
        // No case may leave an object behind, which is also why the map needs no release between
        // the rounds.
        EXPECT_TRUE(m_objects.empty());
        EXPECT_EQ(ViewPathTexts(m_viewPaths), std::vector<std::wstring>{L"marker"});
        EXPECT_EQ(Traced(), c.traces);
    }
}

// A column shorter than the others is read only as far as it goes, and the
// read fails: rows are missing.
TEST_F(PlantModelDataHelperTest, ShortNodeColumns)
{
    // Each of these columns is cut to one element in turn while the others keep three, so each of
    // them must be able to limit the rows read.
    const CNodeReadResult::Column columns[] = {
        CNodeReadResult::kNodeRefs, CNodeReadResult::kNames, CNodeReadResult::kTypeRefs,
        CNodeReadResult::kViewPaths, CNodeReadResult::kResults};
    for (const CNodeReadResult::Column column : columns) {
        SCOPED_TRACE(column);
        CPlantModelDataHelper::ReleaseObjects(m_objects);
        zephtrace::testing::ClearCaptured();
        std::vector<NodeRow> rows;
        rows.push_back({Node(1), L"North", Type(1), StrList({L"S.P::North"})});
        rows.push_back({Node(2), L"Area1", Type(2), StrList({L"S.P::North/Area1"})});
        rows.push_back({Node(3), L"Area2", Type(2), StrList({L"S.P::North/Area2"})});
        CNodeReadResult block = NodeBlock(std::move(rows));
        // The columns differ in element type, so the shortened one has to be rebuilt with the
        // matching helper.
        switch (column) {
            case CNodeReadResult::kNodeRefs:
                Put(block.column[column], Refs({Node(1)}));
                break;
            case CNodeReadResult::kNames:
                Put(block.column[column], Strings({L"North"}));
                break;
            case CNodeReadResult::kTypeRefs:
                Put(block.column[column], Refs({Type(1)}));
                break;
            case CNodeReadResult::kViewPaths:
                Put(block.column[column], VarListOf(Values(StrList({L"S.P::North"}))));
                break;
            // Stands for the result column, the one entry of the list not named above. Its single
            // zero marks the first row as read.
            default:
                Put(block.column[column], Numbers({0}));
                break;
        }
        // The call fails although the first row was good, and the object of that row stays in the
        // map. A caller has to release the map after a failure too.
        EXPECT_EQ(ReadNodes(block), WQ_E_INVALIDARG);
        ASSERT_EQ(m_objects.size(), 1u);
        EXPECT_NE(Find(m_objects, Node(1)), nullptr);
        EXPECT_EQ(Traced(), std::vector<std::string>{std::string(kReadNodes) +
                                                     " Columns of unequal length: 1 of 3 rows "
                                                     "read"});
    }
}

// --- Browses ---------------------------------------------------------------------------

TEST_F(PlantModelDataHelperTest, BrowseRows)
{
    // The six rows are a reference, a reference as text, text that is no reference, an empty
    // value, a zero reference, and a reference whose name is null.
    std::vector<CWqREF> refs;
    const CBrowseResult block =
        BrowseBlock(Values(RefVar(Node(11)), Str(L"1.12.1.0.0.0"), Str(L"not a reference"), TVar(),
                           RefVar(REF{}), RefVar(Node(20))),
                    {L"Tank1", L"Tank2", L"Bogus", L"Empty", L"Zero", nullptr});
    ASSERT_EQ(ReadView(block, &refs), WQ_S_OK);

    // Objects for the rows with a reference; a row without browse name
    // makes one without name.
    ASSERT_EQ(m_objects.size(), 3u);
    const struct {
        uint32_t node;
        const wchar_t* browseName;
    } made[] = {{11, L"Tank1"}, {12, L"Tank2"}, {20, nullptr}};
    for (const auto& m : made) {
        const CHmiPlantObject* object = Find(m_objects, Node(m.node));
        ASSERT_NE(object, nullptr) << m.node;
        if (m.browseName != nullptr) {
            EXPECT_EQ(TextOf(object->BrowseName().Handle()), m.browseName);
        } else {
            EXPECT_TRUE(object->BrowseName().IsNull());
        }
        // A browse sets the browse name alone. Name and views stay unset until a node read
        // supplies them.
        EXPECT_TRUE(object->Name().IsNull());
        EXPECT_TRUE(object->Views().empty());
    }

    // One node id per row; empty for the rows without a usable reference.
    ASSERT_EQ(m_nodeIds.v.vt, WQVT_ARRAY | WQVT_VARIANT);
    ASSERT_EQ(Count(m_nodeIds.v), 6u);
    // Zero marks a row that must have an empty id. The array keeps one place per row, so the id of
    // node 20 is at index 5 and not at index 2.
    const uint32_t ids[] = {11, 12, 0, 0, 0, 20};
    for (uint32_t i = 0; i < 6; ++i) {
        const TVar id = At(m_nodeIds.v, i);
        if (ids[i] == 0) {
            EXPECT_EQ(id.v.vt, WQVT_EMPTY) << i;
        } else {
            EXPECT_EQ(id.v.vt, WQVT_REF) << i;
            EXPECT_TRUE(MemRuntime::SameRef(RefIn(id.v), Node(ids[i]))) << i;
        }
    }
    // Every row's reference; none for the rows without one.
    ASSERT_EQ(refs.size(), 6u);
    EXPECT_TRUE(MemRuntime::SameRef(*refs[0].Get(), Node(11)));
    EXPECT_TRUE(MemRuntime::SameRef(*refs[1].Get(), Node(12)));
    EXPECT_EQ(refs[2].Get(), nullptr);
    EXPECT_EQ(refs[3].Get(), nullptr);
    // This row did hold a reference, though a zero one, so it is tested with IsEmpty and not for a
    // null pointer as the two rows above.
    EXPECT_TRUE(refs[4].IsEmpty());
    EXPECT_TRUE(MemRuntime::SameRef(*refs[5].Get(), Node(20)));
    // The rows without node are traced.
    EXPECT_EQ(Traced(),
              (std::vector<std::string>{std::string(kReadView) + " Row 2 names no node",
                                        std::string(kReadView) + " Row 3 names no node",
                                        std::string(kReadView) + " Row 4 names no node"}));
}

// A browse of node references: a row of a node it did not ask for gets no
// node id and makes no object; it fails a member that gives one object.
TEST_F(PlantModelDataHelperTest, BrowseRowOfANodeNotAskedFor)
{
    // The map is empty in each round, so it cannot tell which nodes were asked for, and the set
    // does that instead. It holds pointers, so the reference has to outlive the call.
    const REF asked = Node(11);
    const std::vector<const REF*> askedSet{&asked};
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "one object" : "a list");
        CPlantModelDataHelper::ReleaseObjects(m_objects);
        zephtrace::testing::ClearCaptured();
        const CBrowseResult block =
            BrowseBlock(Values(RefVar(Node(12)), RefVar(Node(11))), {L"Other", L"Tank1"});
        // Called directly because ReadView has no parameter for the set of asked nodes.
        const WQRESULT result = CPlantModelDataHelper::PrepareReadView(
            block, Model(), &m_nodeIds.v, m_objects, nullptr,
            strict ? CCLumora::kOneOfTheNodes : CCLumora::kListOfTheNodes, &askedSet);
        const std::vector<std::string> traced = Traced();
        ASSERT_EQ(traced.size(), 1u);
        // Searching backwards from position 0 can match at the start only, so this tests for a
        // prefix. The text after the quote is left open.
        EXPECT_EQ(traced[0].rfind(std::string(kReadView) + " Row 0 names node '", 0), 0u);
        EXPECT_EQ(Find(m_objects, Node(12)), nullptr);
        if (strict) {
            EXPECT_EQ(result, WQ_E_FAIL);
            // The stray row comes first and ends the strict browse, so the asked node in the
            // second row gets no object either.
            EXPECT_TRUE(m_objects.empty());
            continue;
        }
        EXPECT_EQ(result, WQ_S_OK);
        EXPECT_NE(Find(m_objects, Node(11)), nullptr);
        ASSERT_EQ(Count(m_nodeIds.v), 2u);
        // The stray row still takes up its place in the ids. Node 11 therefore stays at index 1,
        // in line with its row.
        EXPECT_EQ(At(m_nodeIds.v, 0).v.vt, WQVT_EMPTY);
        EXPECT_EQ(At(m_nodeIds.v, 1).v.vt, WQVT_REF);
    }
}

// A row without node fails a browse whose member gives one object, before
// the rows after it.
TEST_F(PlantModelDataHelperTest, BrowseRowWithoutNodeForOneObject)
{
    const CBrowseResult block =
        BrowseBlock(Values(RefVar(Node(11)), TVar(), RefVar(Node(12))), {L"A", L"B", L"C"});
    EXPECT_EQ(ReadView(block, nullptr, CCLumora::kOneOfTheNodes), WQ_E_FAIL);
    // The object of the row before the failure stays in the map, and TearDown releases it.
    EXPECT_EQ(m_objects.size(), 1u);
    EXPECT_EQ(Find(m_objects, Node(12)), nullptr);
    EXPECT_EQ(Traced(), std::vector<std::string>{std::string(kReadView) + " Row 1 names no node"});
}

// A browse names the objects a node read made; an empty name keeps the
// old one.
TEST_F(PlantModelDataHelperTest, BrowseNamesKnownObjects)
{
    // Both calls work on the same map, so the browse has to find the objects of the node read by
    // their references instead of making new ones.
    std::vector<NodeRow> rows;
    rows.push_back({Node(11), L"Tank1", Type(3), StrList({L"S.P::Tank1"})});
    rows.push_back({Node(12), L"Tank2", Type(3), StrList({L"S.P::Tank2"})});
    ASSERT_EQ(ReadNodes(NodeBlock(std::move(rows))), WQ_S_OK);
    ASSERT_EQ(
        ReadView(BrowseBlock(Values(RefVar(Node(11)), RefVar(Node(12))), {L"First", L"Second"})),
        WQ_S_OK);
    // One empty and one null name: neither may overwrite the browse name set by the previous call.
    ASSERT_EQ(ReadView(BrowseBlock(Values(RefVar(Node(11)), RefVar(Node(12))), {L"", nullptr})),
              WQ_S_OK)
        << "the status: no object was made";
    EXPECT_EQ(m_objects.size(), 2u);
    EXPECT_EQ(TextOf(Find(m_objects, Node(11))->BrowseName().Handle()), L"First");
    EXPECT_EQ(TextOf(Find(m_objects, Node(12))->BrowseName().Handle()), L"Second");
    EXPECT_EQ(TextOf(Find(m_objects, Node(11))->Name().Handle()), L"Tank1");
}

// Column 4 is read by its own element type.
TEST_F(PlantModelDataHelperTest, BrowseNameColumnForms)
{
    const struct {
        const char* label;
        TVar (*names)();
        // Its length is also the number of objects expected, so the single string with one entry
        // stands for one row read out of two.
        std::vector<std::wstring> expected;
        WQRESULT result = WQ_S_OK;
    } cases[] = {
        {"strings",
         [] {
             return Strings({L"Tank1", L"Tank2"});
         },
         {L"Tank1", L"Tank2"}},
        {"variants holding strings",
         [] { return VarListOf(Values(Str(L"Tank1"), Str(L"Tank2"))); },
         {L"Tank1", L"Tank2"}},
        {"variants holding other values",
         [] { return VarListOf(Values(UI4(7), TVar())); },
         {L"7", L""}},
        {"numbers",
         [] {
             return Numbers({5, 6});
         },
         {L"5", L"6"}},
        // One row of two: the name of the second is missing.
        {"a single string", [] { return Str(L"Tank1"); }, {L"Tank1"}, WQ_E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CPlantModelDataHelper::ReleaseObjects(m_objects);
        // The block starts with an empty name column, which the next step replaces with the form
        // under test. The two reference columns have two rows in every case.
        CBrowseResult block = BrowseBlock(Values(RefVar(Node(11)), RefVar(Node(12))), {});
        Put(block.column[CBrowseResult::kBrowseNames], c.names());
        EXPECT_EQ(ReadView(block), c.result);
        ASSERT_EQ(m_objects.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            // Row i holds node 11 + i, so the second expected name is looked up at node 12. An
            // empty expected text covers a value that gives no name.
            EXPECT_EQ(
                TextOf(Find(m_objects, Node(11 + static_cast<uint32_t>(i)))->BrowseName().Handle()),
                c.expected[i]);
        }
    }
}

TEST_F(PlantModelDataHelperTest, BrowsesThatMakeNothing)
{
    const struct {
        const char* label;
        // Works as in the node-read cases, by changing one thing in a good block. A null array for
        // the names is traced here, whereas the node read fails on it without a trace.
        void (*spoil)(CBrowseResult&);
        WQRESULT result;
        std::vector<std::string> traces;
    } cases[] = {
        {"negative status",
         [](CBrowseResult& b) { Put(b.column[CBrowseResult::kStatus], Code(WQ_E_INVALIDARG)); },
         WQ_E_INVALIDARG,
         {std::string(kReadView) + " received error: << 2147483652"}},
        // Rejected by the handler: its code, without a trace of its own.
        {"rejected",
         [](CBrowseResult& b) {
             Put(b.column[CBrowseResult::kStatus], Code(WQ_E_INVALIDARG));
             b.rejected = WQ_E_INVALIDARG;
         },
         WQ_E_INVALIDARG,
         {}},
        {"no rows",
         [](CBrowseResult& b) { b = BrowseBlock({}, {}); },
         WQ_S_OK,
         {std::string(kReadView) + " No data Recived from Browsing Source"}},
        {"references without array",
         [](CBrowseResult& b) { Put(b.column[CBrowseResult::kRowRefs], NullArray(WQVT_VARIANT)); },
         WQ_E_FAIL,
         {std::string(kReadView) + " Unable to access SafeArray"}},
        {"names without array",
         [](CBrowseResult& b) { Put(b.column[CBrowseResult::kBrowseNames], NullArray(WQVT_STR)); },
         WQ_E_FAIL,
         {std::string(kReadView) + " Unable to access SafeArray"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zephtrace::testing::ClearCaptured();
        // Set again in each round, so that a node id array written by a failing browse would show
        // up as a changed value.
        m_nodeIds = Str(L"previous");
        CBrowseResult block = BrowseBlock(Values(RefVar(Node(11))), {L"Tank1"});
        c.spoil(block);
        std::vector<CWqREF> refs;
        EXPECT_EQ(ReadView(block, &refs), c.result);
        EXPECT_TRUE(m_objects.empty());
        // The list of references must stay empty as well. A caller may not find entries in it for
        // rows that were never taken over.
        EXPECT_TRUE(refs.empty());
        EXPECT_EQ(Text(m_nodeIds.v), L"previous") << "the node ids keep their value";
        EXPECT_EQ(Traced(), c.traces);
    }
}

// Rows are read as far as every column goes, and the browse fails: rows are
// missing.
TEST_F(PlantModelDataHelperTest, ShortBrowseColumns)
{
    for (const bool shortNames : {false, true}) {
        SCOPED_TRACE(shortNames ? "names" : "references");
        CPlantModelDataHelper::ReleaseObjects(m_objects);
        zephtrace::testing::ClearCaptured();
        // The first column keeps three elements in both rounds, which is where the "of 3" in the
        // expected trace comes from when another column is cut to two.
        CBrowseResult block =
            BrowseBlock(Values(RefVar(Node(11)), RefVar(Node(12)), RefVar(Node(20))),
                        {L"Tank1", L"Tank2", L"Pump1"});
        if (shortNames) {
            Put(block.column[CBrowseResult::kBrowseNames], Strings({L"Tank1", L"Tank2"}));
        } else {
            Put(block.column[CBrowseResult::kRowRefs],
                VarListOf(Values(RefVar(Node(11)), RefVar(Node(12)))));
        }
        EXPECT_EQ(ReadView(block), WQ_E_INVALIDARG);
        EXPECT_EQ(m_objects.size(), 2u);
        // The ids cover the rows that were read, so there are two of them and no empty place for
        // the missing third row.
        EXPECT_EQ(Count(m_nodeIds.v), 2u);
        EXPECT_EQ(Traced(), std::vector<std::string>{std::string(kReadView) +
                                                     " Columns of unequal length: 2 of 3 rows "
                                                     "read"});
    }
}

// A browse that only counts the first column records whether it opens and
// its row count instead of copying it: the record decides as the column
// itself does (no data, rows missing on either side).
TEST_F(PlantModelDataHelperTest, CountedFirstColumnDecidesAsTheColumn)
{
    const std::string unequal = std::string(kReadView) + " Columns of unequal length: ";
    const std::string noData = std::string(kReadView) + " No data Recived from Browsing Source";
    const struct {
        const char* label;
        // False stands for a first column without an array behind it. That counts as no data and
        // succeeds, even if the other columns have rows.
        bool opens;
        // Zero rows in an array that does open is a different case. With three rows in the other
        // columns it is an unequal length and fails; it counts as no data when the others are
        // empty too.
        uint32_t rows;    // of the first column
        uint32_t others;  // rows of the other columns
        WQRESULT result;
        // The smaller of the two row counts where the column opens. With 4 and 3 rows, three
        // objects are made and the trace says "3 of 4": the shortest column against the longest.
        size_t made;
        std::vector<std::string> traces;
    } cases[] = {
        {"as many rows", true, 3, 3, WQ_S_OK, 3, {}},
        {"fewer rows", true, 2, 3, WQ_E_INVALIDARG, 2, {unequal + "2 of 3 rows read"}},
        {"more rows", true, 4, 3, WQ_E_INVALIDARG, 3, {unequal + "3 of 4 rows read"}},
        {"no rows of three", true, 0, 3, WQ_E_INVALIDARG, 0, {unequal + "0 of 3 rows read"}},
        {"no rows at all", true, 0, 0, WQ_S_OK, 0, {noData}},
        {"no array", false, 0, 3, WQ_S_OK, 0, {noData}},
    };
    const wchar_t* const names[] = {L"Tank1", L"Tank2", L"Pump1"};
    for (const auto& c : cases) {
        // Both forms of the first column run against the same expectations, which is what holds
        // the record and the copied column to one behaviour.
        for (const bool recorded : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (recorded ? ", recorded" : ", copied"));
            CPlantModelDataHelper::ReleaseObjects(m_objects);
            zephtrace::testing::ClearCaptured();
            std::vector<TVar> refs;
            for (uint32_t i = 0; i < c.others; ++i) {
                refs.push_back(RefVar(Node(11 + i)));
            }
            // The pair of pointers takes the first c.others names. The table above has three, so a
            // case may not ask for more.
            CBrowseResult block = BrowseBlock(std::move(refs), {names, names + c.others});
            std::vector<TVar> counted;
            for (uint32_t i = 0; i < c.rows; ++i) {
                counted.push_back(UI4(i));
            }
            if (recorded) {
                // With the column emptied, the outcome can come from the record alone.
                block.column[CBrowseResult::kNodeRefs].Clear();
                // The first value says that the column was counted and not copied. The other two
                // tell whether it opened and how many rows it had.
                block.countedRows = {true, c.opens, c.rows};
            } else if (c.opens) {
                Put(block.column[CBrowseResult::kNodeRefs], VarListOf(std::move(counted)));
            } else {
                Put(block.column[CBrowseResult::kNodeRefs], NullArray(WQVT_VARIANT));
            }
            EXPECT_EQ(ReadView(block), c.result);
            EXPECT_EQ(m_objects.size(), c.made);
            EXPECT_EQ(Traced(), c.traces);
        }
    }
}

}  // namespace
}  // namespace plantobject_test
