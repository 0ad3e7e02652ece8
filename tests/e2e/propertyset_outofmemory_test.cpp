// Memory running out inside the property set's Read, Write, ReadAsync and
// WriteAsync, with the allocation failing at each of their allocation points
// in turn. No exception crosses the interface: the call answers the
// converted WQ_E_OUTOFMEMORY (a promise already handed out is rejected with
// it instead, also when the settling itself runs out), and nothing is left
// behind (the fixture checks the live handles and objects).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "allocationfailure.h"
#include "hmishd/scriptobject.h"
#include "memruntime/scriptservices_testing.h"
#include "moduletest.h"
#include "propertysettest.h"
#include "scriptcall.h"

namespace lumora_e2e {
namespace {

using lumora_test::I4;
using lumora_test::Str;
using MemRuntime::AnswerPlan;
using MemRuntime::PromiseState;
using MemRuntime::Source;

// WQ_E_OUTOFMEMORY as a script sees it.
constexpr uint32_t kScriptOutOfMemory = 0x80403413u;

struct MemberCase {
    const wchar_t* member;
    bool async;  // the result is a promise
};

// The source refuses each request, so that no allocation of its own runs on
// the calling thread (the in-memory sources are not made to run out of
// memory); every allocation of the module up to the request is reached.
const MemberCase kMembers[] = {
    {L"Read", false},
    {L"Write", false},
    {L"ReadAsync", true},
    {L"WriteAsync", true},
};

class PropertyOutOfMemoryTest : public ModuleTest,
                                public ::testing::WithParamInterface<MemberCase> {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        Start();
        m_model = NewPlantModel();
        ASSERT_TRUE(m_model);
        m_object = GetPlantObject(m_model.get(), L"Tank1");
        ASSERT_TRUE(m_object);
        const TVar product = Str(L"Product");
        TVar set;
        ASSERT_EQ(Script::Call(m_object.get(), L"GetProperties", {product.v}, &set), WQ_S_OK);
        m_set = Script::ObjectIn(set);
        ASSERT_TRUE(m_set);
        // A value to write.
        const TVar key = I4(1), oil = Str(L"Oil");
        TVar property, ignored;
        ASSERT_EQ(Script::Call(m_set.get(), L"Item", {key.v}, &property), WQ_S_OK);
        ASSERT_EQ(lumora_support::CallMember(Script::ObjectIn(property).get(), L"Value",
                                             WQ_INVOKE_PROPERTYPUT, const_cast<WQVARIANT*>(&oil.v),
                                             1, &ignored.v),
                  WQ_S_OK);
    }
    void TearDown() override
    {
        m_set.Reset();
        if (m_object) {
            Ptr<IScriptDispose> dispose;
            m_object->QueryInterface(IID_IScriptDispose, reinterpret_cast<void**>(dispose.Out()));
            if (dispose) {
                dispose->Dispose();
            }
        }
        m_object.Reset();
        m_model.Reset();
        if (rt) {
            rt->ResetAnswers();
            EXPECT_TRUE(rt->WaitIdle());
            EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
        }
        ModuleTest::TearDown();
    }

    Ptr<IWqDispatch> m_model;
    Ptr<IWqDispatch> m_object;
    Ptr<IWqDispatch> m_set;
};

TEST_P(PropertyOutOfMemoryTest, EveryAllocationPointAnswersWithACode)
{
    const MemberCase& c = GetParam();
    int32_t id = 0;
    ASSERT_EQ(lumora_support::MemberId(m_set.get(), c.member, &id), WQ_S_OK);
    WQDISPPARAMS params{nullptr, nullptr, 0};
    rt->SetAnswer(Source::Cpm, AnswerPlan::Refused(WQ_E_INVALIDARG));
    const bool write = std::wstring(c.member).find(L"Write") == 0;
    // What the refusal gives the script: Write has its own code.
    const uint32_t refused = write && !c.async ? kScriptFail : kScriptInvalidArg;
    bool passed = false;
    uint32_t outOfMemory = 0;
    uint64_t requests = rt->RequestCount(Source::Cpm);
    for (uint64_t n = 0; n < 10000 && !passed; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        TVar result;
        WQRESULT code = WQ_S_OK;
        bool failed = false;
        {
            // An exception leaving Invoke fails the test here.
            lumora_test::FailingAllocation failing(n);
            code = m_set->Invoke(id, WQ_INVOKE_METHOD, &params, &result.v);
            failed = failing.Failed();
        }
        EXPECT_TRUE(rt->WaitIdle());
        passed = !failed;
        MemRuntime::TestScriptPromise* promise = c.async && result.v.vt == WQVT_UNKNOWN
                                                     ? MemRuntime::AsTestPromise(result.v.punkVal)
                                                     : nullptr;
        // The refusal settles the promise inside the call, also when memory
        // runs out while it is settled.
        const PromiseState state =
            promise != nullptr ? promise->Snapshot().state : PromiseState::Pending;
        if (promise != nullptr) {
            EXPECT_NE(state, PromiseState::Pending) << "a promise handed out is settled";
        }
        if (state == PromiseState::Rejected) {
            // The failure of an asynchronous member lies in its promise.
            code = static_cast<WQRESULT>(promise->Snapshot().rejectCode);
        }
        const auto seen = static_cast<uint32_t>(code);
        if (!failed) {
            EXPECT_EQ(seen, refused) << "every allocation point passed";
        } else if (c.async && code == WQ_S_OK && result.v.vt == WQVT_EMPTY) {
            // The script runtime could not make the promise: nothing is sent.
            EXPECT_EQ(rt->RequestCount(Source::Cpm), requests);
        } else if (seen != refused && !(write && seen == kScriptFail)) {
            // (A reference that cannot be copied leaves its element empty: a
            // read sends it so and the source's answer stands, a write
            // leaves the property out, here with nothing left to send.)
            EXPECT_EQ(seen, kScriptOutOfMemory);
            outOfMemory += seen == kScriptOutOfMemory ? 1 : 0;
        }
        requests = rt->RequestCount(Source::Cpm);
        EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(5)));
    }
    EXPECT_TRUE(passed) << "every allocation point was passed";
    EXPECT_GT(outOfMemory, 0u);
}

INSTANTIATE_TEST_SUITE_P(Members, PropertyOutOfMemoryTest, ::testing::ValuesIn(kMembers),
                         [](const ::testing::TestParamInfo<MemberCase>& i) {
                             const std::wstring name = i.param.member;
                             return std::string(name.begin(), name.end());
                         });

}  // namespace
}  // namespace lumora_e2e
