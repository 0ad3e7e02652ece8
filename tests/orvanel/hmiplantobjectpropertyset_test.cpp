// The property set's blocking requests against their time limit (shortened
// through the test hook): a time-out, and the late reply that still
// distributes its rows but ends no later wait; answers fed to the set's
// completions as a source lends them.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "fakesources.h"
#include "framework/wqvariant.h"
#include "framework/zyberrorswap.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/hmiplantobjectpropertyset.h"
#include "plantobjecttest.h"
#include "traced.h"
#include "wqcore/wqtesting.h"

namespace plantobject_test {
namespace {

using CCLumora::CHmiPlantObjectProperty;
using CCLumora::CHmiPlantObjectPropertySet;
using lumora_runtime_test::I4;
using lumora_runtime_test::Str;
using lumora_runtime_test::TVar;
using lumora_runtime_test::UI4List;
using lumora_runtime_test::VarList;
using MemRuntime::AnswerPlan;
using MemRuntime::Op;
using MemRuntime::Source;
using namespace std::chrono_literals;

// What a failed Read or Write answers a script.
const uint32_t kScriptFail = static_cast<uint32_t>(CCLumora::ScriptCodePlant(WQ_E_FAIL));

// --- Blocking requests of the set against their time limit ---------------------

class PropertySetWaitTest : public Tank1Test {
protected:
    void SetUp() override
    {
        Tank1Test::SetUp();
        TVar result;
        ASSERT_EQ(m_object->GetProperties(TVar().v, &result.v), WQ_S_OK);
        ASSERT_EQ(result.v.vt, WQVT_DISPATCH);
        m_set = PropertySetIn(result);
        m_set->AddRef();
        zephtrace::testing::ClearCaptured();
    }
    void TearDown() override
    {
        CCLumora::test_hooks::SetPropertySetWaitLimit(0ms);
        rt->ResetAnswers();
        rt->ReleaseHeld(Source::Cpm);
        EXPECT_TRUE(rt->WaitIdle());
        m_set->Release();
        Tank1Test::TearDown();
    }
    // The value of the property named `name` as text.
    std::wstring ValueOf(const wchar_t* name)
    {
        const auto it = CCLumora::test_hooks::Properties(*m_set).byName.find(CWqString(name));
        if (it == CCLumora::test_hooks::Properties(*m_set).byName.end()) {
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
        for (const std::string& t : lumora_test::Traced()) {
            if (t.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    CHmiPlantObjectPropertySet* m_set = nullptr;
};

TEST_F(PropertySetWaitTest, LateReplyDistributesButEndsNoLaterRead)
{
    rt->SetAnswer(Source::Cpm, AnswerPlan::Held().For(Op::Read));
    CCLumora::test_hooks::SetPropertySetWaitLimit(1ms);
    EXPECT_EQ(static_cast<uint32_t>(m_set->Read()), kScriptFail);
    EXPECT_TRUE(Traced("CCLumora::CHmiPlantObjectPropertySet::Read :TimeOut exceeded"));
    EXPECT_EQ(ValueOf(L"Level"), L"");

    // A later Read waits while the late reply arrives (the source reads
    // the plant when the request is made).
    CCLumora::test_hooks::SetPropertySetWaitLimit(std::chrono::minutes(5));
    ASSERT_TRUE(rt->SetProperty(L"Tank1", L"Level", MemRuntime::Value::Int32(80)) >= 0);
    std::future<WQRESULT> later = std::async(std::launch::async, [&] { return m_set->Read(); });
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
    const auto it = CCLumora::test_hooks::Properties(*m_set).byName.find(CWqString(L"Level"));
    ASSERT_NE(it, CCLumora::test_hooks::Properties(*m_set).byName.end());
    TVar value = lumora_runtime_test::I4(5);
    ASSERT_EQ(it->second->put_Value(value.v), WQ_S_OK);
    rt->SetAnswer(Source::Cpm, AnswerPlan::Held().For(Op::Write));
    CCLumora::test_hooks::SetPropertySetWaitLimit(1ms);
    EXPECT_EQ(static_cast<uint32_t>(m_set->Write()), kScriptFail);
    EXPECT_TRUE(Traced("CHmiPlantObjectPropertySet Write :TimeOut exceeded"));
}

// --- Answers fed to the set's completions as a source lends them -------------

class PropertySetAnswerTest : public PropertySetWaitTest {
protected:
    CHmiPlantObjectProperty* Named(const wchar_t* name)
    {
        const auto it = CCLumora::test_hooks::Properties(*m_set).byName.find(CWqString(name));
        return it != CCLumora::test_hooks::Properties(*m_set).byName.end() ? it->second.get()
                                                                           : nullptr;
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
        return m_set->OnPropertyReadComplete(status.v, refs.v, values.v,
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
    const size_t before = CCLumora::test_hooks::Properties(*m_set).byRef.size();
    TVar name = Str(L"Level");
    EXPECT_EQ(m_set->Remove(name.v), WQ_S_OK);
    EXPECT_EQ(CCLumora::test_hooks::Properties(*m_set).byRef.size(), before - 1)
        << "no longer counted or read";
    EXPECT_EQ(CCLumora::test_hooks::Properties(*m_set).byName.count(CWqString(L"Level")), 0u);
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
    EXPECT_EQ(static_cast<uint32_t>(m_set->Write()), kScriptFail);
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

}  // namespace
}  // namespace plantobject_test
