// The plant object's property query: property names of browse names,
// ReadPlantNodeMembers over synthetic browse blocks (rows read within each
// column's own count and element type, filters read once, admission before
// a property is made), and GetProperties and the set's Add when memory runs
// out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocationfailure.h"
#include "fakesources.h"
#include "framework/wqvariant.h"
#include "framework/zyberrorswap.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/hmiplantobjectpropertyset.h"
#include "plantobjecttest.h"
#include "wqcore/wqhost.h"
#include "wqcore/wqtesting.h"

namespace plantobject_test {
namespace {

using CCLumora::CBrowseResult;
using CCLumora::CHmiPlantObject;
using CCLumora::CHmiPlantObjectPropertySet;
using CCLumora::CPlantPropertyContainer;
using CCLumora::CPlantPropertyPtr;
using lumora_runtime_test::I4;
using lumora_runtime_test::RefVar;
using lumora_runtime_test::Str;
using lumora_runtime_test::StrList;
using lumora_runtime_test::TVar;
using lumora_runtime_test::UI4List;
using lumora_runtime_test::VarList;
using lumora_runtime_test::VarListOf;

// Marks a null string with a text of its own, so that a failed comparison shows whether the string
// was null or just empty.
std::wstring TextOf(const CWqString& s)
{
    return s.IsNull() ? L"(null)" : std::wstring(s.Text(), s.Length());
}

TEST(PropertyNameTest, TheTextAfterTheFirstDot)
{
    TVar target = Str(L"Tank1.Level");
    // The cut is made at the first dot, so "Tank1.Level.Max" gives "Level.Max" and not "Max".
    // Values without text give no name rather than an error.
    const struct {
        const char* what;
        TVar value;
        std::wstring name;
    } cases[] = {
        {"one dot", Str(L"Tank1.Level"), L"Level"},
        {"two dots", Str(L"Tank1.Level.Max"), L"Level.Max"},
        {"no dot", Str(L"Level"), L""},
        {"a dot at the end", Str(L"Tank1."), L""},
        {"a number", I4(5), L""},
        {"empty", TVar(), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CWqString name = CHmiPlantObject::GetPropertyNameFromBrowseName(c.value.v);
        // Null and empty both count as no name here, so the test does not fix which of the two the
        // function returns.
        EXPECT_EQ(name.IsNull() ? L"" : TextOf(name), c.name);
    }
    // A string by reference is read through its pointer.
    WQVARIANT byRef;
    WqVariantInit(&byRef);
    byRef.vt = WQVT_BYREF | WQVT_STR;
    // Borrows the string of `target`, which therefore has to outlive this variant. `byRef` owns
    // nothing and is not cleared.
    byRef.byref = &target.v.strVal;
    EXPECT_EQ(TextOf(CHmiPlantObject::GetPropertyNameFromBrowseName(byRef)), L"Level");
}

// Calls ReadPlantNodeMembers directly with columns made by hand, so that their lengths, element
// types and failures can be chosen freely. The properties it admits gather in m_properties.
class ReadPlantNodeMembersTest : public Tank1Test {
protected:
    void TearDown() override
    {
        // Lets go of the properties while the base fixture is still set up, since the container
        // holds references to them.
        m_properties.Clear();
        Tank1Test::TearDown();
    }

    // A browse block: status 0, column 1 the references, column 4 the names.
    static void Rows(CBrowseResult& rows, TVar refs, TVar names, uint32_t status = 0)
    {
        rows.column[CBrowseResult::kStatus].Get().vt = WQVT_UI4;
        rows.column[CBrowseResult::kStatus].Get().ulVal = status;
        rows.column[CBrowseResult::kNodeRefs].Get() = refs.v;
        // The line above copied the variant bit by bit, so two variants name the same array.
        // Emptying the source leaves `rows` as the sole owner; otherwise the destructor of `refs`
        // would free the array as well. The names below are handed over in the same way.
        WqVariantInit(&refs.v);
        rows.column[CBrowseResult::kBrowseNames].Get() = names.v;
        WqVariantInit(&names.v);
    }
    static TVar Refs(uint32_t count)
    {
        std::vector<TVar> refs;
        // Counts from 1, so Refs(2) gives the references (1, 11, 1) and (1, 11, 2), and each row
        // has a node of its own.
        for (uint32_t i = 1; i <= count; ++i) {
            refs.push_back(RefVar(MemRuntime::PropertyRef(1, 11, i)));
        }
        return VarListOf(std::move(refs));
    }
    std::vector<std::wstring> Admitted() const
    {
        std::vector<std::wstring> names;
        for (const CPlantPropertyPtr& p : m_properties.inOrder) {
            // Made anew in every round, so each name is written into an empty variant and freed
            // before the next one.
            TVar name;
            p->get_Name(&name.v);
            names.push_back(lumora_runtime_test::Text(name.v));
        }
        return names;
    }
    CPlantPropertyContainer m_properties;
};

TEST_F(ReadPlantNodeMembersTest, ColumnsOfTheirOwnLengthAndType)
{
    const struct {
        const char* what;
        // Functions rather than values, because Rows takes over what it is given: each case builds
        // its columns at the moment it runs.
        TVar (*refs)();
        TVar (*names)();
        std::vector<std::wstring> admitted;
        // Text that must appear in some traced line. Null means that the case does not look at the
        // trace, not that nothing may be traced.
        const char* trace;
        WQRESULT code = WQ_S_OK;  // a short column bounds the rows and fails
    } cases[] = {
        {"strings",
         [] { return Refs(2); },
         [] {
             return StrList({L"T.Level", L"T.Speed"});
         },
         {L"Level", L"Speed"},
         nullptr},
        {"variants holding strings",
         [] { return Refs(2); },
         [] { return VarList(Str(L"T.Level"), I4(4)); },
         {L"Level"},
         nullptr},
        {"fewer names than references",
         [] { return Refs(3); },
         [] {
             // Three references but two names: rows 0 and 1 are read and admitted, the third is
             // not touched, and the call still fails. A caller can thus find properties in the
             // container next to WQ_E_INVALIDARG.
             return StrList({L"T.Level", L"T.Speed"});
         },
         {L"Level", L"Speed"},
         "Columns of unequal length: 2 of 3 rows read",
         WQ_E_INVALIDARG},
        {"fewer references than names",
         [] { return Refs(1); },
         [] {
             return StrList({L"T.Level", L"T.Speed"});
         },
         {L"Level"},
         "Columns of unequal length: 1 of 2 rows read",
         WQ_E_INVALIDARG},
        {"names that are numbers",
         [] { return Refs(2); },
         [] {
             // An element type that carries no text gives rows without a name. They are passed
             // over, and the call succeeds with nothing admitted.
             return UI4List({1, 2});
         },
         {},
         nullptr},
        {"rows without reference",
         [] {
             // An empty variant and a reference of zeros both count as no reference. Rows 0 and 1
             // are skipped, row 2 gives "Mass", and the call still succeeds.
             const REF zero{};
             return VarList(TVar(), RefVar(zero), RefVar(MemRuntime::PropertyRef(1, 11, 3)));
         },
         [] {
             return StrList({L"T.Level", L"T.Speed", L"T.Mass"});
         },
         {L"Mass"},
         "ReadPlantNodeMembers Row 1 without node reference skipped"},
        {"names without dot",
         [] { return Refs(2); },
         [] {
             // The first name has no dot and the second has nothing after it, so neither yields a
             // property name.
             return StrList({L"Level", L"x."});
         },
         {},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a line traced by an earlier case could satisfy the search below; both
        // cases with unequal columns trace nearly the same text.
        zephtrace::testing::ClearCaptured();
        m_properties.Clear();
        CBrowseResult rows;
        Rows(rows, c.refs(), c.names());
        EXPECT_EQ(m_object->ReadPlantNodeMembers(rows, TVar().v, m_properties), c.code);
        EXPECT_EQ(Admitted(), c.admitted);
        // Relies on the container having been cleared above; properties kept from the previous
        // case would be counted too.
        EXPECT_EQ(PropertyCount(), c.admitted.size()) << "only admitted rows make properties";
        // Starts out true if the case expects no text. Otherwise one matching line among those
        // traced is enough.
        bool traced = c.trace == nullptr;
        for (const std::string& text : Traced()) {
            traced |= c.trace != nullptr && text.find(c.trace) != std::string::npos;
        }
        EXPECT_TRUE(traced) << (c.trace ? c.trace : "");
    }
}

TEST_F(ReadPlantNodeMembersTest, SameNameOnTwoNodes)
{
    CBrowseResult rows;
    // Both browse names are cut down to "Level" while the references differ. The list and the map
    // by reference therefore keep two entries, and the map by name has room for one.
    Rows(rows, Refs(2), StrList({L"A.Level", L"B.Level"}));
    EXPECT_EQ(m_object->ReadPlantNodeMembers(rows, TVar().v, m_properties), WQ_S_OK);
    EXPECT_EQ(m_properties.inOrder.size(), 2u);
    EXPECT_EQ(m_properties.byRef.size(), 2u);
    ASSERT_EQ(m_properties.byName.size(), 1u);
    EXPECT_EQ(m_properties.byName.begin()->second.get(), m_properties.inOrder[0].get())
        << "the map by name keeps the first";
}

// The blocks share m_properties and do not clear it, so the checks at the end cover all of them
// together. The order of the first two blocks matters as well, because their trace lines are
// checked by position.
TEST_F(ReadPlantNodeMembersTest, FailuresAddNothing)
{
    {
        SCOPED_TRACE("negative status");
        CBrowseResult rows;
        // Negative when read as a signed code. The browse's own status has to come back unchanged,
        // not as a general failure.
        Rows(rows, Refs(1), StrList({L"T.Level"}), 0x80040001u);
        EXPECT_EQ(
            static_cast<uint32_t>(m_object->ReadPlantNodeMembers(rows, TVar().v, m_properties)),
            0x80040001u);
    }
    {
        SCOPED_TRACE("element data not accessible");
        CBrowseResult rows;
        Rows(rows, Refs(1), StrList({L"T.Level"}));
        WqTestFailAt(WQ_FAIL_SAFEARRAY_ACCESS, 0, 1);
        // No data is no answer, not an empty node.
        EXPECT_EQ(m_object->ReadPlantNodeMembers(rows, TVar().v, m_properties), WQ_E_INVALIDARG);
        // Takes the failure away again, so that what is left of it cannot hit the next block.
        WqTestClearFailures();
    }
    {
        SCOPED_TRACE("a failed element read of an array filter");
        CBrowseResult rows;
        Rows(rows, Refs(2), StrList({L"T.Level", L"T.Speed"}));
        const TVar filter = VarList(Str(L"Level"), Str(L"Speed"));
        WqTestFailAt(WQ_FAIL_SAFEARRAY_GETELEMENT, 1, 1);
        // A filter read in part must not be used: going on with the elements already read could
        // admit rows the caller did not fully describe.
        EXPECT_EQ(m_object->ReadPlantNodeMembers(rows, filter.v, m_properties), WQ_E_FAIL);
        WqTestClearFailures();
    }
    {
        SCOPED_TRACE("a failed count of an array filter");
        CBrowseResult rows;
        Rows(rows, Refs(1), StrList({L"T.Level"}));
        const TVar filter = VarList(Str(L"Level"));
        WqTestFailAt(WQ_FAIL_SAFEARRAY_COUNT, 0, 1);
        // A filter whose length is unknown must not pass for a missing filter. With an empty
        // variant as filter the same row would be admitted.
        EXPECT_EQ(m_object->ReadPlantNodeMembers(rows, filter.v, m_properties), WQ_E_FAIL);
        WqTestClearFailures();
    }
    EXPECT_TRUE(m_properties.inOrder.empty());
    EXPECT_EQ(PropertyCount(), 0u);
    std::vector<std::string> texts = Traced();
    // Stops the test before the two lines below index into a list that is too short.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts[0].find("ReadPlantNodeMembers Got ErrorCode"), std::string::npos);
    EXPECT_NE(texts[1].find("ReadPlantNodeMembers unable to access safearray"), std::string::npos);
}
// --- Memory running out in GetProperties and Add -------------------------------

constexpr CLSID kMembersBrowsingClsid = {
    0x5A1D2C3B, 0x7E40, 0x4F21, {0x9B, 0x6A, 0x13, 0xC2, 0x4D, 0x8E, 0x70, 0x25}};

// Tank1's two members, answered inside each call from columns made
// beforehand: the source itself allocates nothing while it answers, so
// that every allocation a failing test makes fail is the module's own.
class MembersEnumSource final : public lumora_test::FakeEnumSource {
public:
    MembersEnumSource()
    {
        // The same two references that Refs(2) makes, here as the members of node (1, 11), which
        // SetUp of the test fixture opens.
        m_refs = VarList(RefVar(MemRuntime::PropertyRef(1, 11, 1)),
                         RefVar(MemRuntime::PropertyRef(1, 11, 2)));
        m_names = StrList({L"Tank1.Level", L"Tank1.Temperature"});
        // Filler for the remaining columns. It has two elements like the references and names, so
        // no column is shorter than the rows.
        m_other = VarList(TVar(), TVar());
        m_status = lumora_runtime_test::UI4(0);
    }
    WQRESULT GetObjects(uint32_t, uint32_t, HmiGfx::IEnumSourceReadReply* reply) override
    {
        // Counting m_status as column 0, the references are in column 1 and the names in column 4,
        // the places that Rows fills too. The members keep their arrays, so the same answer can be
        // given again and again.
        return reply->OnReply(m_none.v, m_status.v, m_refs.v, m_other.v, m_refs.v, m_names.v,
                              m_other.v, m_other.v, m_other.v, m_other.v, m_other.v, m_none.v);
    }

private:
    TVar m_refs, m_names, m_other, m_status, m_none;
};

class MembersBrowsingSource final : public lumora_test::FakeBrowsingSource {
public:
    WQRESULT GetEnumSource(WQVARIANT, uint32_t, WQVARIANT, WQSTR, WQSTR, uint32_t, uint32_t,
                           uint32_t, uint32_t, HmiGfx::IBrowsingSourceReadReply* reply) override
    {
        // Hands out the one enumeration source made with this object, instead of a new one for
        // each call, so that answering needs no memory.
        return reply->OnReply(m_none.v, m_status.v, 2, m_items, false);
    }
    static WQRESULT Create(void*, IWqUnknown*, const IID* iid, void** out)
    {
        auto* source = new MembersBrowsingSource();
        const WQRESULT hr = source->QueryInterface(*iid, out);
        // Gives up the reference the object was created with. After a successful QueryInterface
        // the caller holds the remaining one; after a failed one this destroys the object.
        source->Release();
        return hr;
    }
    ~MembersBrowsingSource() override { m_items->Release(); }

private:
    MembersEnumSource* const m_items = new MembersEnumSource();
    TVar m_none;
    TVar m_status = lumora_runtime_test::UI4(0);
};

// Runs GetProperties and Add against a browsing source that answers without allocating. SetUp
// makes each call once successfully, so that what is created on first use already exists when
// allocations start to fail.
class PropertyMembersOutOfMemoryTest : public PlantObjectTest {
protected:
    void SetUp() override
    {
        PlantObjectTest::SetUp();
        MemRuntime::RuntimeOptions options;
        // The runtime is started without a browsing source of its own; the one registered and
        // configured below takes that place.
        options.browsingSource = false;
        Start(lumora_runtime_test::kSmallPlant, options);
        ASSERT_EQ(WqRegisterClass(&kMembersBrowsingClsid, nullptr, &MembersBrowsingSource::Create,
                                  nullptr),
                  WQ_S_OK);
        const WqClassEntry entry{true, kMembersBrowsingClsid, nullptr};
        ASSERT_EQ(WqConfigSetClassEntries(L"BrowsingSource", &entry, 1), WQ_S_OK);
        const REF node = MemRuntime::NodeRef(1, 11);
        m_object = new CHmiPlantObject(Model(), CWqREF(&node), CWqString(L"Tank1"));
        m_object->AddRef();
        // Sources, member tables and first-use objects are made outside the
        // failing calls.
        TVar set;
        ASSERT_EQ(m_object->GetProperties(TVar().v, &set.v), WQ_S_OK);
        ASSERT_EQ(set.v.vt, WQVT_DISPATCH);
        m_set = PropertySetIn(set);
        // `set` gives up its reference when SetUp ends, so the fixture needs one of its own to
        // keep the property set for the tests.
        m_set->AddRef();
        TVar added;
        ASSERT_EQ(m_set->Add(Str(L"Level").v, &added.v), WQ_S_OK);
    }
    void TearDown() override
    {
        // An ASSERT in SetUp can end it before the set or the object exists, and TearDown still
        // runs then, hence both null checks.
        if (m_set != nullptr) {
            m_set->Release();
        }
        if (m_object != nullptr) {
            m_object->Dispose();
            m_object->Release();
        }
        m_model.reset();
        // The configuration entry goes before the class it names, so that it does not point to an
        // unregistered class in between.
        WqConfigRemoveKey(L"BrowsingSource");
        WqUnregisterClass(&kMembersBrowsingClsid);
        PlantObjectTest::TearDown();
    }

    // Calls `call` with the allocation failing at each point in turn: no
    // exception leaves it; it fails with an empty result (the converted
    // WQ_E_OUTOFMEMORY where the module's own allocation failed, the code of
    // the browse where the browsing handler's did) or, where the failure was
    // absorbed, succeeds with `whole` true of its result.
    template <class Call, class Whole>
    void AtEveryAllocation(const Call& call, const Whole& whole)
    {
        const auto outOfMemory = static_cast<uint32_t>(CCLumora::ScriptCodePlant(WQ_E_OUTOFMEMORY));
        uint32_t failures = 0;
        bool passed = false;
        // Each round fails one allocation later than the one before. A call with three allocations
        // would fail at n = 0, 1 and 2; at n = 3 the failure is not reached and the loop ends. The
        // bound stops a call that would never get through.
        for (uint64_t n = 0; n < 10000 && !passed; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n);
            // Fresh for every round, so a result left by an earlier round cannot be mistaken for
            // this one's.
            TVar result;
            WQRESULT code = WQ_S_OK;
            {
                // An exception leaving the call fails the test here.
                lumora_test::FailingAllocation failing(n);
                code = call(&result.v);
                // Has to be read before the block ends and takes `failing` with it.
                passed = !failing.Failed();
            }
            if (WQ_SUCCEEDED(code)) {
                // Also covers rounds in which the failure was absorbed: success with part of the
                // answer is not accepted.
                EXPECT_TRUE(whole(result)) << "success with the whole answer";
            } else {
                EXPECT_EQ(result.v.vt, WQVT_EMPTY);
                // Other failure codes are allowed but not counted, as the browse may report its
                // own.
                failures += static_cast<uint32_t>(code) == outOfMemory ? 1 : 0;
            }
        }
        EXPECT_TRUE(passed);
        // Guards against a test that passes without testing anything, for instance if the call
        // made no allocation that could fail.
        EXPECT_GT(failures, 0u);
    }

    CHmiPlantObject* m_object = nullptr;
    CHmiPlantObjectPropertySet* m_set = nullptr;
};

TEST_F(PropertyMembersOutOfMemoryTest, GetProperties)
{
    AtEveryAllocation([&](WQVARIANT* result) { return m_object->GetProperties(TVar().v, result); },
                      [](const TVar& result) {
                          // The type is checked first, because the next step treats the result as
                          // a property set.
                          if (result.v.vt != WQVT_DISPATCH) {
                              return false;
                          }
                          TVar count;
                          PropertySetIn(result)->get_Count(&count.v);
                          // Both members the enumeration source reports, Level and Temperature; a
                          // set with one of them would be an incomplete answer.
                          return count.v.ullVal == 2;
                      });
}

TEST_F(PropertyMembersOutOfMemoryTest, Add)
{
    // Made before the failing calls, so that its own allocation is not among those made to fail.
    const TVar level = Str(L"Level");
    // Every round works on the same set, so an Add that failed must leave it in a state in which
    // the next one can still succeed.
    AtEveryAllocation([&](WQVARIANT* result) { return m_set->Add(level.v, result); },
                      [](const TVar& result) {
                          // One name was given, so the answer is an array of variants with exactly
                          // one element.
                          return result.v.vt == (WQVT_ARRAY | WQVT_VARIANT) &&
                                 lumora_runtime_test::Count(result.v) == 1;
                      });
}

}  // namespace
}  // namespace plantobject_test
