// The promise of an asynchronous member: made, handed out and settled once
// through the in-memory script services; and the settling against a
// promise and an engine that answer as each case scripts them (memory
// running out while settling, or while the continuation is handed over).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/scriptpromise.h"
#include "framework/wqatomicrefcount.h"
#include "livecounts.h"
#include "memruntime/scriptservices.h"
#include "memruntime/scriptservices_testing.h"
#include "wqcore/wqcore.h"

namespace lumora_test {
namespace {

using CCLumora::CScriptPromise;
using CCLumora::SettleScriptPromise;

// An answer of a scripted call: a code, or std::bad_alloc thrown.
constexpr WQRESULT kThrow = static_cast<WQRESULT>(0x8BAD0000u);

WQRESULT Answer(std::deque<WQRESULT>* answers)
{
    WQRESULT answer = WQ_S_OK;
    if (!answers->empty()) {
        answer = answers->front();
        answers->pop_front();
    }
    if (answer == kThrow) {
        throw std::bad_alloc();
    }
    return answer;
}

// A test's object on its stack: references are not counted, and it answers
// no further interface.
template <class Interface>
class OnTheStack : public Interface {
public:
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    WQRESULT QueryInterface(const IID&, void** out) override
    {
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
};

// The continuation a scripted promise hands back; counts its references.
class Continuation final : public OnTheStack<HmiShd::IScriptCallback> {
public:
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.Release(); }
    WQRESULT GetScriptEngine(HmiShd::IScriptEngine**) override { return WQ_E_NOTIMPL; }
    WQRESULT Call(WQDISPPARAMS*, WQVARIANT*) override { return WQ_S_OK; }
    uint32_t Count() const { return m_refCount.Count(); }

private:
    CWqAtomicRefCount m_refCount;
};

// One settling call as the promise received it.
struct Settling {
    bool resolve;
    uint16_t vt;
    uint32_t payload;  // the value's 32-bit payload
    bool operator==(const Settling& o) const
    {
        return resolve == o.resolve && vt == o.vt && payload == o.payload;
    }
};

// A promise whose Resolve and Reject answer in turn from `answers` (0 once
// they run out), each handing back the continuation unless `noContinuation`.
class ScriptedPromise final : public OnTheStack<HmiShd::IScriptPromise> {
public:
    WQRESULT GetScriptEngine(HmiShd::IScriptEngine**) override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Resolve(WQVARIANT value, HmiShd::IScriptCallback** callback) override
    {
        return Settle(true, value, callback);
    }
    WQRESULT Reject(WQVARIANT value, HmiShd::IScriptCallback** callback) override
    {
        return Settle(false, value, callback);
    }

    std::deque<WQRESULT> answers;
    bool noContinuation = false;
    std::vector<Settling> calls;
    Continuation continuation;

private:
    WQRESULT Settle(bool resolve, const WQVARIANT& value, HmiShd::IScriptCallback** callback)
    {
        calls.push_back({resolve, value.vt, value.ulVal});
        *callback = nullptr;
        const WQRESULT answer = Answer(&answers);
        if (!noContinuation) {
            continuation.AddRef();
            *callback = &continuation;
        }
        return answer;
    }
};

// An engine whose ExecuteScriptCallback answers in turn from `answers`.
class ScriptedEngine final : public OnTheStack<HmiShd::IScriptEngine> {
public:
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }
    WQRESULT ExecuteScriptCallback(uint32_t, HmiShd::IScriptCallback* callback, WQDISPPARAMS*,
                                   uint32_t, WQVARIANT*) override
    {
        handed.push_back(callback);
        return Answer(&answers);
    }

    std::deque<WQRESULT> answers;
    std::vector<HmiShd::IScriptCallback*> handed;
};

constexpr WQRESULT kFailed = static_cast<WQRESULT>(0x80201234u);
constexpr uint32_t kOutOfMemoryCode = 0x80403413u;
constexpr uint32_t kValue = 42;

TEST(SettleScriptPromiseTest, SettlesOnceAndHandsTheContinuationToTheEngine)
{
    const Settling resolved{true, WQVT_UI4, kValue};
    const Settling rejected{false, WQVT_UI4, static_cast<uint32_t>(kFailed)};
    const Settling outOfMemory{false, WQVT_UI4, kOutOfMemoryCode};
    struct Case {
        const char* name;
        WQRESULT code;
        std::deque<WQRESULT> settleAnswers;
        bool noContinuation;
        std::deque<WQRESULT> engineAnswers;
        std::vector<Settling> settlings;
        size_t handed;  // continuations handed to the engine
        WQRESULT result;
    };
    const Case cases[] = {
        {"resolved", WQ_S_OK, {}, false, {}, {resolved}, 1, WQ_S_OK},
        {"resolved with a positive code", 1, {}, false, {}, {resolved}, 1, WQ_S_OK},
        {"rejected with the code", kFailed, {}, false, {}, {rejected}, 1, WQ_S_OK},
        {"already settled: the answer is not looked at",
         WQ_S_OK,
         {WQ_S_FALSE},
         false,
         {},
         {resolved},
         1,
         WQ_S_OK},
        {"a refused settling is not repeated",
         WQ_S_OK,
         {WQ_E_FAIL},
         false,
         {},
         {resolved},
         1,
         WQ_S_OK},
        {"resolving out of memory rejects",
         WQ_S_OK,
         {WQ_E_OUTOFMEMORY},
         false,
         {},
         {resolved, outOfMemory},
         1,
         WQ_S_OK},
        {"rejecting out of memory rejects for want of memory",
         kFailed,
         {WQ_E_OUTOFMEMORY},
         false,
         {},
         {rejected, outOfMemory},
         1,
         WQ_S_OK},
        {"a promise that throws counts as out of memory",
         WQ_S_OK,
         {kThrow},
         false,
         {},
         {resolved, outOfMemory},
         1,
         WQ_S_OK},
        {"no continuation: nothing for the engine", WQ_S_OK, {}, true, {}, {resolved}, 0, WQ_S_OK},
        {"the engine out of memory once: handed over again",
         WQ_S_OK,
         {},
         false,
         {WQ_E_OUTOFMEMORY},
         {resolved},
         2,
         WQ_S_OK},
        {"the engine out of memory twice: its answer",
         WQ_S_OK,
         {},
         false,
         {WQ_E_OUTOFMEMORY, WQ_E_OUTOFMEMORY},
         {resolved},
         2,
         WQ_E_OUTOFMEMORY},
        {"an engine that throws counts as out of memory",
         WQ_S_OK,
         {},
         false,
         {kThrow},
         {resolved},
         2,
         WQ_S_OK},
        {"another refusal of the engine is its answer",
         WQ_S_OK,
         {},
         false,
         {kFailed},
         {resolved},
         1,
         kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPromise promise;
        promise.answers = c.settleAnswers;
        promise.noContinuation = c.noContinuation;
        ScriptedEngine engine;
        engine.answers = c.engineAnswers;
        WQVARIANT value;
        WqVariantInit(&value);
        value.vt = WQVT_UI4;
        value.ulVal = kValue;
        EXPECT_EQ(SettleScriptPromise(promise, engine, c.code, value, kOutOfMemoryCode), c.result);
        EXPECT_EQ(promise.calls, c.settlings);
        ASSERT_EQ(engine.handed.size(), c.handed);
        for (HmiShd::IScriptCallback* handed : engine.handed) {
            EXPECT_EQ(handed, &promise.continuation);
        }
        EXPECT_EQ(promise.continuation.Count(), 0u) << "every continuation released";
    }
}

// The promise class of the in-memory script services registered; none of
// its objects left behind.
class ScriptPromiseTest : public LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        MemRuntime::GetScriptServiceCounts(&m_before);
        m_services = std::make_unique<MemRuntime::ScriptServices>();
        ASSERT_EQ(m_services->Register(), WQ_S_OK);
    }
    void TearDown() override
    {
        m_services.reset();
        MemRuntime::ScriptServiceCounts after{};
        MemRuntime::GetScriptServiceCounts(&after);
        EXPECT_EQ(after.promises, m_before.promises) << "live promises";
        EXPECT_EQ(after.continuations, m_before.continuations) << "live continuations";
        LiveCountTest::TearDown();
    }

    std::unique_ptr<MemRuntime::ScriptServices> m_services;
    MemRuntime::ScriptServiceCounts m_before{};
};

TEST_F(ScriptPromiseTest, HandedOutThenSettledOnceOnItsEngine)
{
    CScriptPromise promise;
    ASSERT_TRUE(promise.Create());
    WQVARIANT result;
    WqVariantInit(&result);
    result.vt = WQVT_I4;
    promise.HandOut(&result);
    ASSERT_EQ(result.vt, WQVT_UNKNOWN);
    EXPECT_EQ(result.punkVal, static_cast<IWqUnknown*>(promise.get()));
    promise.HandOut(nullptr);

    EXPECT_TRUE(promise.ClaimSettling());
    EXPECT_FALSE(promise.ClaimSettling()) << "settled once";
    const CWqInterfacePtr<HmiShd::IScriptEngine> engine = CCLumora::ScriptEngineOf(promise.get());
    ASSERT_TRUE(engine);
    WQVARIANT none;
    WqVariantInit(&none);
    EXPECT_EQ(SettleScriptPromise(*promise.get(), *engine.get(), kFailed, none, kOutOfMemoryCode),
              WQ_S_OK);
    MemRuntime::TestScriptPromise* view = MemRuntime::AsTestPromise(result.punkVal);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->WaitSettled(std::chrono::seconds(10)));
    const MemRuntime::PromiseSnapshot snapshot = view->Snapshot();
    EXPECT_EQ(snapshot.state, MemRuntime::PromiseState::Rejected);
    EXPECT_EQ(snapshot.rejectCode, static_cast<uint32_t>(kFailed));
    EXPECT_EQ(snapshot.continuationRuns, 1u);
    EXPECT_NE(snapshot.continuationThread, std::this_thread::get_id()) << "run on its engine";
    EXPECT_EQ(WqVariantClear(&result), WQ_S_OK);
}

TEST_F(ScriptPromiseTest, WithoutPromiseClassOrEngine)
{
    EXPECT_FALSE(CCLumora::ScriptEngineOf(nullptr));
    MemRuntime::PromiseOptions refused;
    refused.createResult = WQ_E_OUTOFMEMORY;
    m_services->SetPromiseOptions(refused);
    CScriptPromise none;
    EXPECT_FALSE(none.Create());
    EXPECT_FALSE(none);
    WQVARIANT result;
    WqVariantInit(&result);
    result.vt = WQVT_I4;
    none.HandOut(&result);
    EXPECT_EQ(result.vt, WQVT_EMPTY) << "an empty result without promise";

    // A promise whose engine cannot be had: nothing to settle it on.
    MemRuntime::EngineAnswer withoutEngine;
    withoutEngine.withoutEngine = true;
    MemRuntime::EngineAnswer failing;
    failing.result = WQ_E_FAIL;
    for (const MemRuntime::EngineAnswer& answer : {withoutEngine, failing}) {
        MemRuntime::PromiseOptions options;
        options.engineAnswer = answer;
        m_services->SetPromiseOptions(options);
        CScriptPromise promise;
        ASSERT_TRUE(promise.Create());
        EXPECT_FALSE(CCLumora::ScriptEngineOf(promise.get()));
    }
}

}  // namespace
}  // namespace lumora_test
