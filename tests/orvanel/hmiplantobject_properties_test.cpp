// The plant object's property query: property names of browse names, and
// ReadPlantNodeMembers over synthetic browse blocks (rows read within each
// column's own count and element type, filters read once, admission before
// a property is made); the property container; the property set's blocking
// requests against their time limit (shortened through the test hook): a
// time-out, and the late reply that still distributes its rows but ends no
// later wait.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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
#include "orvanel/plantpropertynames.h"
#include "plantobjecttest.h"
#include "wqcore/wqhost.h"
#include "wqcore/wqtesting.h"

namespace plantobject_test {
namespace {

using CCLumora::CBrowseResult;
using CCLumora::CHmiPlantObject;
using CCLumora::CHmiPlantObjectProperty;
using CCLumora::CHmiPlantObjectPropertySet;
using MemRuntime::AnswerPlan;
using MemRuntime::Op;
using MemRuntime::Source;
using namespace std::chrono_literals;

constexpr uint32_t kScriptFail = 0x804033E8u;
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

std::wstring TextOf(const CWqString& s)
{
    return s.IsNull() ? L"(null)" : std::wstring(s.Text(), s.Length());
}

TEST(PropertyNameTest, TheTextAfterTheFirstDot)
{
    TVar target = Str(L"Tank1.Level");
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
        EXPECT_EQ(name.IsNull() ? L"" : TextOf(name), c.name);
    }
    // A string by reference is read through its pointer.
    WQVARIANT byRef;
    WqVariantInit(&byRef);
    byRef.vt = WQVT_BYREF | WQVT_STR;
    byRef.byref = &target.v.strVal;
    EXPECT_EQ(TextOf(CHmiPlantObject::GetPropertyNameFromBrowseName(byRef)), L"Level");
}

TEST(PropertyContainerTest, TheVectorGrowsByThirtyPercent)
{
    CPlantPropertyContainer container;
    EXPECT_EQ(container.inOrder.capacity(), 50u);
    CPlantPropertyContainer copy(container);
    EXPECT_GE(copy.inOrder.capacity(), 50u) << "an empty copy gets the initial room";

    // One property admitted again and again: each full vector grows by 30 %
    // of its capacity (50, 65, 84), never by the library's own factor.
    auto* made = new CHmiPlantObjectProperty(nullptr, Str(L"Level").v, CWqREF());
    const CPlantPropertyPtr property(made);
    const CWqString name(L"Level");
    const struct {
        size_t admitted;
        size_t capacity;
    } steps[] = {{50, 50}, {51, 65}, {65, 65}, {66, 84}};
    for (const auto& step : steps) {
        while (container.inOrder.size() < step.admitted) {
            container.Admit(property, CWqREF(), name);
        }
        EXPECT_EQ(container.inOrder.capacity(), step.capacity) << step.admitted << " admitted";
    }
    container.Clear();
}

// Name lists are script values: an array code whose element type the
// framework does not know holds no array pointer, and an array whose indices
// pass the 32-bit range is refused before any element is read.
TEST(PropertyNamesTest, ReadVariantElementsRefusesWhatItCannotRead)
{
    WQVARIANT unknown;
    WqVariantInit(&unknown);
    unknown.vt = WQVT_ARRAY | 0x0FFF;
    unknown.ullVal = 0x10;  // not a pointer
    WQVARIANT unknownByRef = unknown;
    unknownByRef.vt |= WQVT_BYREF;
    WQSAFEARRAYBOUND bound{2, 0x7FFFFFFF};
    TVar highBound;
    highBound.v.vt = WQVT_ARRAY | WQVT_VARIANT;
    highBound.v.parray = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    ASSERT_NE(highBound.v.parray, nullptr);
    const TVar names = VarList(Str(L"A"), Str(L"B"));
    const struct {
        const char* what;
        const WQVARIANT& value;
        WQRESULT code;
        size_t elements;
    } cases[] = {
        {"an unknown element type", unknown, WQ_E_INVALIDARG, 0},
        {"the same by reference", unknownByRef, WQ_E_INVALIDARG, 0},
        {"indices past the 32-bit range", highBound.v, WQ_E_INVALIDARG, 0},
        {"an array of variants", names.v, WQ_S_OK, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CWqVariant> elements;
        EXPECT_EQ(CCLumora::ReadVariantElements(c.value, &elements), c.code);
        EXPECT_EQ(elements.size(), c.elements);
    }
}

// Tank1 (node 11) of the small plant, as a browse makes it.
class Tank1Test : public PlantObjectTest {
protected:
    void SetUp() override
    {
        PlantObjectTest::SetUp();
        Start();
        const REF node = MemRuntime::NodeRef(1, 11);
        object_ = new CHmiPlantObject(Model(), CWqREF(&node), CWqString(L"Tank1"));
        object_->AddRef();
    }
    void TearDown() override
    {
        object_->Dispose();
        object_->Release();
        EXPECT_EQ(PropertyCount(), 0u);
        PlantObjectTest::TearDown();
    }

    CHmiPlantObject* object_ = nullptr;
};

class ReadPlantNodeMembersTest : public Tank1Test {
protected:
    void TearDown() override
    {
        properties_.Clear();
        Tank1Test::TearDown();
    }

    // A browse block: status 0, column 1 the references, column 4 the names.
    static void Rows(CBrowseResult& rows, TVar refs, TVar names, uint32_t status = 0)
    {
        rows.column[CBrowseResult::kStatus].Get().vt = WQVT_UI4;
        rows.column[CBrowseResult::kStatus].Get().ulVal = status;
        rows.column[CBrowseResult::kNodeRefs].Get() = refs.v;
        WqVariantInit(&refs.v);
        rows.column[CBrowseResult::kBrowseNames].Get() = names.v;
        WqVariantInit(&names.v);
    }
    static TVar Refs(uint32_t count)
    {
        std::vector<TVar> refs;
        for (uint32_t i = 1; i <= count; ++i) {
            refs.push_back(RefVar(MemRuntime::PropertyRef(1, 11, i)));
        }
        return VarListOf(std::move(refs));
    }
    std::vector<std::wstring> Admitted() const
    {
        std::vector<std::wstring> names;
        for (const CPlantPropertyPtr& p : properties_.inOrder) {
            TVar name;
            p->get_Name(&name.v);
            names.push_back(lumora_runtime_test::Text(name.v));
        }
        return names;
    }
    CPlantPropertyContainer properties_;
};

TEST_F(ReadPlantNodeMembersTest, ColumnsOfTheirOwnLengthAndType)
{
    const struct {
        const char* what;
        TVar (*refs)();
        TVar (*names)();
        std::vector<std::wstring> admitted;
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
             return UI4List({1, 2});
         },
         {},
         nullptr},
        {"rows without reference",
         [] {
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
             return StrList({L"Level", L"x."});
         },
         {},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zephtrace::testing::ClearCaptured();
        properties_.Clear();
        CBrowseResult rows;
        Rows(rows, c.refs(), c.names());
        EXPECT_EQ(object_->ReadPlantNodeMembers(rows, TVar().v, properties_), c.code);
        EXPECT_EQ(Admitted(), c.admitted);
        EXPECT_EQ(PropertyCount(), c.admitted.size()) << "only admitted rows make properties";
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
    Rows(rows, Refs(2), StrList({L"A.Level", L"B.Level"}));
    EXPECT_EQ(object_->ReadPlantNodeMembers(rows, TVar().v, properties_), WQ_S_OK);
    EXPECT_EQ(properties_.inOrder.size(), 2u);
    EXPECT_EQ(properties_.byRef.size(), 2u);
    ASSERT_EQ(properties_.byName.size(), 1u);
    EXPECT_EQ(properties_.byName.begin()->second.get(), properties_.inOrder[0].get())
        << "the map by name keeps the first";
}

TEST_F(ReadPlantNodeMembersTest, FailuresAddNothing)
{
    {
        SCOPED_TRACE("negative status");
        CBrowseResult rows;
        Rows(rows, Refs(1), StrList({L"T.Level"}), 0x80040001u);
        EXPECT_EQ(static_cast<uint32_t>(object_->ReadPlantNodeMembers(rows, TVar().v, properties_)),
                  0x80040001u);
    }
    {
        SCOPED_TRACE("element data not accessible");
        CBrowseResult rows;
        Rows(rows, Refs(1), StrList({L"T.Level"}));
        WqTestFailAt(WQ_FAIL_SAFEARRAY_ACCESS, 0, 1);
        // No data is no answer, not an empty node.
        EXPECT_EQ(object_->ReadPlantNodeMembers(rows, TVar().v, properties_), WQ_E_INVALIDARG);
        WqTestClearFailures();
    }
    {
        SCOPED_TRACE("a failed element read of an array filter");
        CBrowseResult rows;
        Rows(rows, Refs(2), StrList({L"T.Level", L"T.Speed"}));
        const TVar filter = VarList(Str(L"Level"), Str(L"Speed"));
        WqTestFailAt(WQ_FAIL_SAFEARRAY_GETELEMENT, 1, 1);
        EXPECT_EQ(object_->ReadPlantNodeMembers(rows, filter.v, properties_), WQ_E_FAIL);
        WqTestClearFailures();
    }
    {
        SCOPED_TRACE("a failed count of an array filter");
        CBrowseResult rows;
        Rows(rows, Refs(1), StrList({L"T.Level"}));
        const TVar filter = VarList(Str(L"Level"));
        WqTestFailAt(WQ_FAIL_SAFEARRAY_COUNT, 0, 1);
        EXPECT_EQ(object_->ReadPlantNodeMembers(rows, filter.v, properties_), WQ_E_FAIL);
        WqTestClearFailures();
    }
    EXPECT_TRUE(properties_.inOrder.empty());
    EXPECT_EQ(PropertyCount(), 0u);
    std::vector<std::string> texts = Traced();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts[0].find("ReadPlantNodeMembers Got ErrorCode"), std::string::npos);
    EXPECT_NE(texts[1].find("ReadPlantNodeMembers unable to access safearray"), std::string::npos);
}

// --- Blocking requests of the set against their time limit ---------------------

class PropertySetWaitTest : public Tank1Test {
protected:
    void SetUp() override
    {
        Tank1Test::SetUp();
        TVar result;
        ASSERT_EQ(object_->GetProperties(TVar().v, &result.v), WQ_S_OK);
        ASSERT_EQ(result.v.vt, WQVT_DISPATCH);
        set_ = static_cast<CHmiPlantObjectPropertySet*>(
            static_cast<CCLumora::IScriptHmiPlantObjectPropertySet*>(result.v.pdispVal));
        set_->AddRef();
        zephtrace::testing::ClearCaptured();
    }
    void TearDown() override
    {
        CCLumora::test_hooks::SetPropertySetWaitLimit(0ms);
        rt->ResetAnswers();
        rt->ReleaseHeld(Source::Cpm);
        EXPECT_TRUE(rt->WaitIdle());
        set_->Release();
        Tank1Test::TearDown();
    }
    // The value of the property named `name` as text.
    std::wstring ValueOf(const wchar_t* name)
    {
        const auto it = set_->Properties().byName.find(CWqString(name));
        if (it == set_->Properties().byName.end()) {
            return L"?";
        }
        TVar value;
        it->second->get_Value(&value.v);
        TVar text;
        if (value.v.vt == WQVT_EMPTY ||
            WQ_FAILED(WqVariantChangeType(&text.v, &value.v, 0, WQVT_STR))) {
            return L"";
        }
        return lumora_runtime_test::Text(text.v);
    }
    bool Traced(const std::string& text) const
    {
        for (const std::string& t : PlantObjectTest::Traced()) {
            if (t.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    CHmiPlantObjectPropertySet* set_ = nullptr;
};

TEST_F(PropertySetWaitTest, LateReplyDistributesButEndsNoLaterRead)
{
    rt->SetAnswer(Source::Cpm, AnswerPlan::Held().For(Op::Read));
    CCLumora::test_hooks::SetPropertySetWaitLimit(1ms);
    EXPECT_EQ(static_cast<uint32_t>(set_->Read()), kScriptFail);
    EXPECT_TRUE(Traced("CCLumora::CHmiPlantObjectPropertySet::Read :TimeOut exceeded"));
    EXPECT_EQ(ValueOf(L"Level"), L"");

    // A later Read waits while the late reply arrives (the source reads
    // the plant when the request is made).
    CCLumora::test_hooks::SetPropertySetWaitLimit(std::chrono::minutes(5));
    ASSERT_TRUE(rt->SetProperty(L"Tank1", L"Level", MemRuntime::Value::Int32(80)) >= 0);
    std::future<WQRESULT> later = std::async(std::launch::async, [&] { return set_->Read(); });
    ASSERT_TRUE(rt->WaitForHeld(Source::Cpm, 2, 10s));
    EXPECT_EQ(rt->ReleaseHeld(Source::Cpm, 1), 1u);
    EXPECT_TRUE(rt->WaitIdle());
    EXPECT_EQ(ValueOf(L"Level"), L"72") << "the late reply still updates the properties";
    EXPECT_EQ(later.wait_for(0s), std::future_status::timeout) << "and ends no later wait";

    EXPECT_EQ(rt->ReleaseHeld(Source::Cpm), 1u);
    EXPECT_EQ(later.get(), WQ_S_OK);
    EXPECT_EQ(ValueOf(L"Level"), L"80");
}

TEST_F(PropertySetWaitTest, WriteTimesOut)
{
    const auto it = set_->Properties().byName.find(CWqString(L"Level"));
    ASSERT_NE(it, set_->Properties().byName.end());
    TVar value = lumora_runtime_test::I4(5);
    ASSERT_EQ(it->second->put_Value(value.v), WQ_S_OK);
    rt->SetAnswer(Source::Cpm, AnswerPlan::Held().For(Op::Write));
    CCLumora::test_hooks::SetPropertySetWaitLimit(1ms);
    EXPECT_EQ(static_cast<uint32_t>(set_->Write()), kScriptFail);
    EXPECT_TRUE(Traced("CHmiPlantObjectPropertySet Write :TimeOut exceeded"));
}

// --- Answers fed to the set's completions as a source lends them -------------

class PropertySetAnswerTest : public PropertySetWaitTest {
protected:
    CHmiPlantObjectProperty* Named(const wchar_t* name)
    {
        const auto it = set_->Properties().byName.find(CWqString(name));
        return it != set_->Properties().byName.end() ? it->second.get() : nullptr;
    }
    // A read answer with one row for `property`, its value `value` (lent).
    WQRESULT ReadAnswer(CHmiPlantObjectProperty* property, const WQVARIANT& value,
                        const WQVARIANT* qualities = nullptr)
    {
        const TVar status = lumora_runtime_test::UI4(0);
        const TVar refs = lumora_runtime_test::RefList({*property->GetNodeId().Get()});
        TVar values = VarList(Str(L"placeholder"));
        const int32_t index = 0;
        EXPECT_EQ(WqSafeArrayPutElement(values.v.parray, &index, &value), WQ_S_OK);
        const TVar quality = UI4List({192});
        TVar times;
        times.v.vt = WQVT_ARRAY | WQVT_TIME;
        WQSAFEARRAYBOUND bound{1, 0};
        times.v.parray = WqSafeArrayCreate(WQVT_TIME, 1, &bound);
        const TVar errors = UI4List({0});
        return set_->OnPropertyReadComplete(status.v, refs.v, values.v,
                                            qualities != nullptr ? *qualities : quality.v, times.v,
                                            errors.v);
    }
    std::wstring ValueText(CHmiPlantObjectProperty* property)
    {
        TVar value;
        property->get_Value(&value.v);
        return value.v.vt == WQVT_STR ? lumora_runtime_test::Text(value.v) : L"(not a string)";
    }
};

// A value by reference inside the answer, also inside an array of variants,
// is followed: the property keeps what it referred to, not the pointer into
// the answer's storage.
TEST_F(PropertySetAnswerTest, AValueByReferenceIsKeptByValue)
{
    CHmiPlantObjectProperty* const level = Named(L"Level");
    ASSERT_NE(level, nullptr);
    TVar target = Str(L"from the answer");
    const WQVARIANT byRef = lumora_test::RawByRef(WQVT_STR, &target.v.strVal);
    EXPECT_EQ(ReadAnswer(level, byRef), WQ_S_OK);
    TVar list = VarList(Str(L"first"), Str(L"placeholder"));
    const int32_t index = 1;
    ASSERT_EQ(WqSafeArrayPutElement(list.v.parray, &index, &byRef), WQ_S_OK);
    EXPECT_EQ(ReadAnswer(level, list.v), WQ_S_OK);
    target = Str(L"changed after the answer");  // the old text is freed
    EXPECT_EQ(ValueText(level), L"(not a string)");
    TVar value;
    level->get_Value(&value.v);
    const TVar second = lumora_runtime_test::At(value.v, 1);
    ASSERT_EQ(second.v.vt, WQVT_STR);
    EXPECT_EQ(lumora_runtime_test::Text(second.v), L"from the answer");
}

// A value that does not hold what its type says, or a column of a type code
// the framework does not know, rejects the answer: nothing is read or
// distributed.
TEST_F(PropertySetAnswerTest, AnAnswerThatLiesAboutItsTypesIsRejected)
{
    CHmiPlantObjectProperty* const level = Named(L"Level");
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(ReadAnswer(level, Str(L"kept").v), WQ_S_OK);
    TVar numbers = UI4List({1, 2});
    WQVARIANT lying = numbers.v;
    lying.vt = WQVT_ARRAY | WQVT_STR;
    EXPECT_EQ(ReadAnswer(level, lying), WQ_E_INVALIDARG);
    WQVARIANT unknown;
    WqVariantInit(&unknown);
    unknown.vt = WQVT_ARRAY | 0x0FFF;
    unknown.ullVal = 0x10;  // not a pointer
    EXPECT_EQ(ReadAnswer(level, Str(L"not taken").v, &unknown), WQ_E_INVALIDARG);
    EXPECT_TRUE(Traced("qualitiesArray: Wrong data type. vt=0xfff, expected=0x8"));
    EXPECT_EQ(ValueText(level), L"kept");
}

// An answer whose row count cannot be read gives no rows: the completion
// fails instead of passing for an answer without rows.
TEST_F(PropertySetAnswerTest, AnUnreadableRowCountFailsTheCompletion)
{
    CHmiPlantObjectProperty* const level = Named(L"Level");
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(ReadAnswer(level, Str(L"kept").v), WQ_S_OK);
    WqTestFailAt(WQ_FAIL_SAFEARRAY_COUNT, 0, 1);
    EXPECT_EQ(ReadAnswer(level, Str(L"not taken").v), WQ_E_INVALIDARG);
    WqTestClearFailures();
    EXPECT_TRUE(Traced("GetElementCount failed for itemIDArray"));
    EXPECT_EQ(ValueText(level), L"kept");
}

// Remove finds a property under the key it was admitted with, whatever
// reference a reply has given it since.
TEST_F(PropertySetAnswerTest, RemoveAfterAReplyChangedTheReference)
{
    CHmiPlantObjectProperty* const level = Named(L"Level");
    ASSERT_NE(level, nullptr);
    const REF other = MemRuntime::PropertyRef(1, 99, 9);
    level->SetReadResult(0, CWqREF(&other), Str(L"x").v, 0, 0, 0);
    const size_t before = set_->Properties().byRef.size();
    TVar name = Str(L"Level");
    EXPECT_EQ(set_->Remove(name.v), WQ_S_OK);
    EXPECT_EQ(set_->Properties().byRef.size(), before - 1) << "no longer counted or read";
    EXPECT_EQ(set_->Properties().byName.count(CWqString(L"Level")), 0u);
}

// A write answered with a negative status: every property sent gets that
// status and its row's error; Write fails.
TEST_F(PropertySetAnswerTest, ANegativeWriteStatusReachesEveryRow)
{
    CHmiPlantObjectProperty* const level = Named(L"Level");
    CHmiPlantObjectProperty* const capacity = Named(L"Capacity");
    CHmiPlantObjectProperty* const product = Named(L"Product");
    ASSERT_TRUE(level && capacity && product);
    ASSERT_EQ(level->put_Value(I4(5).v), WQ_S_OK);
    ASSERT_EQ(capacity->put_Value(I4(6).v), WQ_S_OK);  // read-only: its row has an error
    rt->SetNextAnswer(Source::Cpm,
                      AnswerPlan::FailedKeepingColumns(WQ_E_INVALIDARG).For(Op::Write));
    EXPECT_EQ(static_cast<uint32_t>(set_->Write()), kScriptFail);
    EXPECT_EQ(CCLumora::test_hooks::LastReplyStatus(*level),
              static_cast<uint32_t>(WQ_E_INVALIDARG));
    EXPECT_EQ(CCLumora::test_hooks::LastReplyStatus(*capacity),
              static_cast<uint32_t>(WQ_E_INVALIDARG));
    EXPECT_EQ(CCLumora::test_hooks::LastReplyStatus(*product), 0u) << "not sent";
    TVar error;
    level->get_LastError(&error.v);
    EXPECT_EQ(error.v.ulVal, 0u);
    capacity->get_LastError(&error.v);
    EXPECT_NE(error.v.ulVal, 0u);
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
        refs_ = VarList(RefVar(MemRuntime::PropertyRef(1, 11, 1)),
                        RefVar(MemRuntime::PropertyRef(1, 11, 2)));
        names_ = StrList({L"Tank1.Level", L"Tank1.Temperature"});
        other_ = VarList(TVar(), TVar());
        status_ = lumora_runtime_test::UI4(0);
    }
    WQRESULT GetObjects(uint32_t, uint32_t, HmiGfx::IEnumSourceReadReply* reply) override
    {
        return reply->OnReply(none_.v, status_.v, refs_.v, other_.v, refs_.v, names_.v, other_.v,
                              other_.v, other_.v, other_.v, other_.v, none_.v);
    }

private:
    TVar refs_, names_, other_, status_, none_;
};

class MembersBrowsingSource final : public lumora_test::FakeBrowsingSource {
public:
    WQRESULT GetEnumSource(WQVARIANT, uint32_t, WQVARIANT, WQSTR, WQSTR, uint32_t, uint32_t,
                           uint32_t, uint32_t, HmiGfx::IBrowsingSourceReadReply* reply) override
    {
        return reply->OnReply(none_.v, status_.v, 2, items_, false);
    }
    static WQRESULT Create(void*, IWqUnknown*, const IID* iid, void** out)
    {
        auto* source = new MembersBrowsingSource();
        const WQRESULT hr = source->QueryInterface(*iid, out);
        source->Release();
        return hr;
    }
    ~MembersBrowsingSource() override { items_->Release(); }

private:
    MembersEnumSource* const items_ = new MembersEnumSource();
    TVar none_;
    TVar status_ = lumora_runtime_test::UI4(0);
};

class PropertyMembersOutOfMemoryTest : public PlantObjectTest {
protected:
    void SetUp() override
    {
        PlantObjectTest::SetUp();
        MemRuntime::RuntimeOptions options;
        options.browsingSource = false;
        Start(lumora_runtime_test::kSmallPlant, options);
        ASSERT_EQ(WqRegisterClass(&kMembersBrowsingClsid, nullptr, &MembersBrowsingSource::Create,
                                  nullptr),
                  WQ_S_OK);
        const WqClassEntry entry{true, kMembersBrowsingClsid, nullptr};
        ASSERT_EQ(WqConfigSetClassEntries(L"BrowsingSource", &entry, 1), WQ_S_OK);
        const REF node = MemRuntime::NodeRef(1, 11);
        object_ = new CHmiPlantObject(Model(), CWqREF(&node), CWqString(L"Tank1"));
        object_->AddRef();
        // Sources, member tables and first-use objects are made outside the
        // failing calls.
        TVar set;
        ASSERT_EQ(object_->GetProperties(TVar().v, &set.v), WQ_S_OK);
        ASSERT_EQ(set.v.vt, WQVT_DISPATCH);
        set_ = static_cast<CHmiPlantObjectPropertySet*>(
            static_cast<CCLumora::IScriptHmiPlantObjectPropertySet*>(set.v.pdispVal));
        set_->AddRef();
        TVar added;
        ASSERT_EQ(set_->Add(Str(L"Level").v, &added.v), WQ_S_OK);
    }
    void TearDown() override
    {
        if (set_ != nullptr) {
            set_->Release();
        }
        if (object_ != nullptr) {
            object_->Dispose();
            object_->Release();
        }
        model_.reset();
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
        for (uint64_t n = 0; n < 10000 && !passed; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n);
            TVar result;
            WQRESULT code = WQ_S_OK;
            {
                // An exception leaving the call fails the test here.
                lumora_test::FailingAllocation failing(n);
                code = call(&result.v);
                passed = !failing.Failed();
            }
            if (WQ_SUCCEEDED(code)) {
                EXPECT_TRUE(whole(result)) << "success with the whole answer";
            } else {
                EXPECT_EQ(result.v.vt, WQVT_EMPTY);
                failures += static_cast<uint32_t>(code) == outOfMemory ? 1 : 0;
            }
        }
        EXPECT_TRUE(passed);
        EXPECT_GT(failures, 0u);
    }

    CHmiPlantObject* object_ = nullptr;
    CHmiPlantObjectPropertySet* set_ = nullptr;
};

TEST_F(PropertyMembersOutOfMemoryTest, GetProperties)
{
    AtEveryAllocation(
        [&](WQVARIANT* result) { return object_->GetProperties(TVar().v, result); },
        [](const TVar& result) {
            if (result.v.vt != WQVT_DISPATCH) {
                return false;
            }
            TVar count;
            static_cast<CCLumora::IScriptHmiPlantObjectPropertySet*>(
                static_cast<CHmiPlantObjectPropertySet*>(
                    static_cast<CCLumora::IScriptHmiPlantObjectPropertySet*>(result.v.pdispVal)))
                ->get_Count(&count.v);
            return count.v.ullVal == 2;
        });
}

TEST_F(PropertyMembersOutOfMemoryTest, Add)
{
    const TVar level = Str(L"Level");
    AtEveryAllocation([&](WQVARIANT* result) { return set_->Add(level.v, result); },
                      [](const TVar& result) {
                          return result.v.vt == (WQVT_ARRAY | WQVT_VARIANT) &&
                                 lumora_runtime_test::Count(result.v) == 1;
                      });
}

}  // namespace
}  // namespace plantobject_test
