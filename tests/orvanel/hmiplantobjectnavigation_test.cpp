// The plant object's navigation over browse answers that no plant file can
// give (paths are unique in a view): two children listed under one browse
// name, and a parent browse that yields several nodes. A scripted browsing
// source stands in for the runtime's; the runtime's plant-model source reads
// the browsed nodes.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakesources.h"
#include "orvanel/hmiplantobject.h"
#include "plantobjecttest.h"
#include "scriptcall.h"
#include "wqcore/wqhost.h"

namespace plantobject_test {
namespace {

using CCLumora::CHmiPlantObject;
using CCLumora::IScriptHmiPlantObject;
using lumora_runtime_test::Ptr;
using lumora_runtime_test::Str;
using lumora_runtime_test::StrList;
using lumora_runtime_test::Text;

// {0E4B6C61-2F44-4D3A-8C1B-7A9D5E3F2B18}
constexpr CLSID kScriptedBrowsingClsid = {
    0x0E4B6C61, 0x2F44, 0x4D3A, {0x8C, 0x1B, 0x7A, 0x9D, 0x5E, 0x3F, 0x2B, 0x18}};

// The name is a borrowed pointer. The tests use string literals, which outlive every browse.
struct BrowseRow {
    REF ref;
    const wchar_t* browseName;
};

// The rows every browse answers with; set by the test before it browses.
std::vector<BrowseRow>& ScriptedRows()
{
    // Static because the browsing source is made by a registered function that receives nothing
    // from the test. It outlives each test for the same reason, so TearDown has to clear it.
    static std::vector<BrowseRow> rows;
    return rows;
}

// An array of variants with `n` empty elements.
TVar EmptyVariants(size_t n)
{
    std::vector<TVar> items(n);
    return lumora_runtime_test::VarListOf(std::move(items));
}

// Ignores what is asked for and replies before GetObjects returns, so the navigation gets its rows
// without waiting on another thread.
class ScriptedEnumSource final : public lumora_test::FakeEnumSource {
public:
    WQRESULT GetObjects(uint32_t, uint32_t, HmiGfx::IEnumSourceReadReply* reply) override
    {
        const std::vector<BrowseRow>& rows = ScriptedRows();
        std::vector<TVar> refs;
        // The same references a second time, because columns 1 and 3 both carry them and each list
        // takes over the variants moved into it.
        std::vector<TVar> again;
        std::vector<const wchar_t*> names;
        for (const BrowseRow& row : rows) {
            refs.push_back(lumora_runtime_test::RefVar(row.ref));
            again.push_back(lumora_runtime_test::RefVar(row.ref));
        }
        TVar column1 = lumora_runtime_test::VarListOf(std::move(refs));
        TVar column3 = lumora_runtime_test::VarListOf(std::move(again));
        TVar column4;
        // The names go out as an array of strings and not of variants, so this column is built by
        // hand. The type is set together with the array so that the two always match.
        column4.v.vt = WQVT_ARRAY | WQVT_STR;
        WQSAFEARRAYBOUND bound{static_cast<uint32_t>(rows.size()), 0};
        column4.v.parray = WqSafeArrayCreate(WQVT_STR, 1, &bound);
        for (size_t i = 0; i < rows.size(); ++i) {
            const int32_t index = static_cast<int32_t>(i);
            WQSTR name = WqCreateString(rows[i].browseName);
            WqSafeArrayPutElement(column4.v.parray, &index, name);
            WqDestroyString(name);
        }
        // Stands in for every column the script has no values for. It has one empty element per
        // row, so all columns are equally long.
        TVar other = EmptyVariants(rows.size());
        TVar context;
        TVar status = lumora_runtime_test::UI4(0);
        return reply->OnReply(context.v, status.v, column1.v, other.v, column3.v, column4.v,
                              other.v, other.v, other.v, other.v, other.v, context.v);
    }
};

// Answers every browse inside the call with the scripted rows.
class ScriptedBrowsingSource final : public lumora_test::FakeBrowsingSource {
public:
    // Whichever node or direction is asked for, the answer is the same rows. The test therefore
    // decides alone what counts as a child or a parent.
    WQRESULT GetEnumSource(WQVARIANT, uint32_t, WQVARIANT, WQSTR, WQSTR, uint32_t, uint32_t,
                           uint32_t, uint32_t, HmiGfx::IBrowsingSourceReadReply* reply) override
    {
        auto* items = new ScriptedEnumSource();
        TVar context;
        TVar status = lumora_runtime_test::UI4(0);
        const WQRESULT answered = reply->OnReply(
            context.v, status.v, static_cast<uint32_t>(ScriptedRows().size()), items, false);
        // Drops the reference the source was created with. The receiver may use items during
        // OnReply but needs its own reference to keep it longer.
        items->Release();
        return answered;
    }

    static WQRESULT Create(void*, IWqUnknown*, const IID* iid, void** out)
    {
        auto* source = new ScriptedBrowsingSource();
        // On success the caller's reference comes from QueryInterface, and the Release below drops
        // the one from creation. If the interface is refused, that same Release destroys the
        // source.
        const WQRESULT hr = source->QueryInterface(*iid, out);
        source->Release();
        return hr;
    }
};

class ScriptedNavigationTest : public PlantObjectTest {
protected:
    static void SetUpTestSuite()
    {
        // The member table's names are made once, on first use.
        auto* object = new CHmiPlantObject();
        object->AddRef();
        int32_t id = 0;
        lumora_support::MemberId(static_cast<IScriptHmiPlantObject*>(object), L"Name", &id);
        object->Release();
    }

    void SetUp() override
    {
        PlantObjectTest::SetUp();
        MemRuntime::RuntimeOptions options;
        // Keeps the runtime from supplying its own browsing source, so that the one configured
        // below is used.
        options.browsingSource = false;
        Start(lumora_runtime_test::kSmallPlant, options);
        // The class is registered before the configuration names it, and both happen before a test
        // first asks for the model.
        ASSERT_EQ(WqRegisterClass(&kScriptedBrowsingClsid, nullptr, &ScriptedBrowsingSource::Create,
                                  nullptr),
                  WQ_S_OK);
        const WqClassEntry entry{true, kScriptedBrowsingClsid, nullptr};
        ASSERT_EQ(WqConfigSetClassEntries(L"BrowsingSource", &entry, 1), WQ_S_OK);
    }

    void TearDown() override
    {
        // The model goes first, so that it is no longer there to use the browsing source when the
        // configuration entry and then the class are removed.
        m_model.reset();
        WqConfigRemoveKey(L"BrowsingSource");
        WqUnregisterClass(&kScriptedBrowsingClsid);
        ScriptedRows().clear();
        PlantObjectTest::TearDown();
    }

    // Area1 of the small plant, made as a node read makes it.
    Ptr<IWqDispatch> Area1()
    {
        const REF node = MemRuntime::NodeRef(1, 2);
        const REF type = MemRuntime::TypeRef(1, 2);
        const TVar paths = StrList({L"Plant1.Production::North/Area1"});
        auto* object = new CHmiPlantObject(Model(), CWqREF(&node), CWqString(L"Area1"),
                                           CWqREF(&type), paths.v);
        object->AddRef();
        return Ptr<IWqDispatch>(static_cast<IScriptHmiPlantObject*>(object));
    }

    static std::wstring NameOf(const TVar& value)
    {
        // A value without an object and an object whose name cannot be read give the same marker
        // text, so a failed navigation shows as a plain mismatch and not as a crash.
        Ptr<IWqDispatch> object = lumora_support::ObjectIn(value);
        TVar name;
        if (!object || WQ_FAILED(lumora_support::GetMember(object.get(), L"Name", &name.v))) {
            return L"(no object)";
        }
        return Text(name.v);
    }
};

TEST_F(ScriptedNavigationTest, TwoChildrenWithOneBrowseNameGiveTheLargerReference)
{
    // Tank2 (1.12) is listed before Tank1 (1.11).
    ScriptedRows() = {{MemRuntime::NodeRef(1, 12), L"Twin"}, {MemRuntime::NodeRef(1, 11), L"Twin"}};
    Ptr<IWqDispatch> area = Area1();
    TVar name = Str(L"Twin");
    TVar child;
    EXPECT_EQ(
        lumora_support::CallMember(area.get(), L"GetChild", WQ_INVOKE_METHOD, &name.v, 1, &child.v),
        WQ_S_OK);
    // The name comes from reading node 1.12 in the plant model. The browse itself called both
    // nodes "Twin".
    EXPECT_EQ(NameOf(child), L"Tank2");
    // The objects not handed out are gone.
    EXPECT_EQ(PlantObjectCount(), 2u);
}

TEST_F(ScriptedNavigationTest, AParentBrowseWithSeveralNodesGivesTheSmallestReference)
{
    // The smallest reference, 1.1, is in the middle, so neither taking the first row nor taking
    // the last would give North.
    ScriptedRows() = {{MemRuntime::NodeRef(1, 20), L"Pump1"},
                      {MemRuntime::NodeRef(1, 1), L"North"},
                      {MemRuntime::NodeRef(1, 12), L"Tank2"}};
    Ptr<IWqDispatch> area = Area1();
    TVar parent;
    EXPECT_EQ(lumora_support::GetMember(area.get(), L"Parent", &parent.v), WQ_S_OK);
    EXPECT_EQ(NameOf(parent), L"North");
    // The area and its parent remain. Nothing made for Pump1 or Tank2 may stay behind.
    EXPECT_EQ(PlantObjectCount(), 2u);
}

}  // namespace
}  // namespace plantobject_test
