// Promises: settled once, deep copies of their values, continuations run on
// the engine's thread.

#include <functional>
#include <thread>

#include "fixture.h"

namespace scriptservices_test {
namespace {

using namespace MemRuntime;
using HmiShd::IScriptCallback;
using HmiShd::IScriptEngine;
using HmiShd::IScriptPromise;

constexpr uint32_t kCode = 0x802033F7u;

enum class Settle { Resolve, Reject };

// Settles with a string (resolve) or a type-8 code (reject); the caller's
// value is cleared right after, as the module does.
WQRESULT SettleWith(IScriptPromise* promise, Settle how, Ptr<IScriptCallback>& continuation)
{
    WQVARIANT value = how == Settle::Resolve ? RawStr(L"done") : RawUI4(kCode);
    // The result is held in hr because the value still has to be cleared, whatever the call
    // answered.
    const WQRESULT hr = how == Settle::Resolve ? promise->Resolve(value, continuation.Out())
                                               : promise->Reject(value, continuation.Out());
    // A promise that had kept just the pointer of the string would now hold freed memory, and
    // later reads of its value would show it.
    WqVariantClear(&value);
    return hr;
}

class PromiseTest : public ServicesTest {
protected:
    WQRESULT MakePromise(Ptr<IScriptPromise>& promise)
    {
        return WqCreateInstance(&HmiShd::CLSID_ScriptPromise, nullptr, &HmiShd::IID_IScriptPromise,
                                nullptr, promise.OutVoid());
    }
};

TEST_F(PromiseTest, MadeByTheClassRegistry)
{
    Ptr<IScriptPromise> promise;
    ASSERT_EQ(MakePromise(promise), WQ_S_OK);
    EXPECT_EQ(promise->Reserved5(), WQ_E_NOTIMPL);
    EXPECT_EQ(promise->Reserved6(), WQ_E_NOTIMPL);
    Ptr<IScriptEngine> engine;
    ASSERT_EQ(promise->GetScriptEngine(engine.Out()), WQ_S_OK);
    EXPECT_EQ(engine.get(), static_cast<IScriptEngine*>(m_services->Engine()));
    EXPECT_EQ(promise->GetScriptEngine(nullptr), WQ_E_POINTER);

    void* other = &other;
    EXPECT_EQ(promise->QueryInterface(HmiShd::IID_IScriptEngine, &other), WQ_E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    ASSERT_NE(AsTestPromise(promise.get()), nullptr);
    EXPECT_EQ(AsTestPromise(promise.get())->Snapshot().state, PromiseState::Pending);
    EXPECT_EQ(AsTestPromise(engine.get()), nullptr);
}

TEST_F(PromiseTest, FirstSettlingHoldsLaterOnesAreIgnored)
{
    struct Case {
        Settle first;
        Settle second;
    } cases[] = {
        {Settle::Resolve, Settle::Resolve},
        {Settle::Resolve, Settle::Reject},
        {Settle::Reject, Settle::Resolve},
        {Settle::Reject, Settle::Reject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.first) << "/" << static_cast<int>(c.second));
        Ptr<IScriptPromise> promise;
        ASSERT_EQ(MakePromise(promise), WQ_S_OK);
        TestScriptPromise* view = AsTestPromise(promise.get());
        Ptr<IScriptCallback> settling;
        Ptr<IScriptCallback> ignored;
        ASSERT_EQ(SettleWith(promise.get(), c.first, settling), WQ_S_OK);
        // The later call is answered with WQ_S_FALSE, not an error, and still gets a continuation,
        // distinct from the first. Comparing with WQ_S_OK is what tells the winner from the loser.
        ASSERT_EQ(SettleWith(promise.get(), c.second, ignored), WQ_S_FALSE);
        ASSERT_TRUE(settling && ignored);
        EXPECT_NE(settling.get(), ignored.get());

        const bool resolved = c.first == Settle::Resolve;
        PromiseSnapshot s = view->Snapshot();
        // Trace for Resolve then Reject: the state stays Resolved, the type a string and the
        // reject code 0, though settleCalls reaches 2 because ignored calls are counted too.
        EXPECT_EQ(s.state, resolved ? PromiseState::Resolved : PromiseState::Rejected);
        EXPECT_EQ(s.valueType, resolved ? WQVT_STR : WQVT_UI4);
        EXPECT_EQ(s.rejectCode, resolved ? 0u : kCode);
        EXPECT_EQ(s.settleCalls, 2u);
        TVar kept;
        ASSERT_EQ(view->CopyValue(&kept.v), WQ_S_OK);
        if (resolved) {
            EXPECT_EQ(TextOf(kept.v), L"done");
        }

        // Only the settling call's continuation counts.
        TVar result;
        // The ignored continuation goes first, while the count is still 0; run after the other, a
        // count of 1 could not be pinned on either.
        EXPECT_EQ(ignored->Call(nullptr, &result.v), WQ_S_OK);
        EXPECT_EQ(view->Snapshot().continuationRuns, 0u);
        EXPECT_EQ(settling->Call(nullptr, &result.v), WQ_S_OK);
        s = view->Snapshot();
        EXPECT_EQ(s.continuationRuns, 1u);
        // A direct Call runs the continuation on the thread that makes it, here the test's own;
        // going through the engine's queue moves it to the engine's thread.
        EXPECT_EQ(s.continuationThread, std::this_thread::get_id());
    }
}

TEST_F(PromiseTest, KeepsDeepCopiesOfItsValue)
{
    // An array of strings: the caller destroys its array right away.
    Ptr<IScriptPromise> byArray;
    ASSERT_EQ(MakePromise(byArray), WQ_S_OK);
    const WQSAFEARRAYBOUND bound{2, 0};
    WQVARIANT array;
    WqVariantInit(&array);
    array.vt = WQVT_ARRAY | WQVT_STR;
    array.parray = WqSafeArrayCreate(WQVT_STR, 1, &bound);
    ASSERT_NE(array.parray, nullptr);
    const wchar_t* texts[] = {L"first", L"second"};
    for (int32_t i = 0; i < 2; ++i) {
        WQSTR s = WqCreateString(texts[i]);
        ASSERT_EQ(WqSafeArrayPutElement(array.parray, &i, s), WQ_S_OK);
        // The array stores its own copy of the string, so the temporary is destroyed in each
        // round.
        WqDestroyString(s);
    }
    Ptr<IScriptCallback> continuation;
    ASSERT_EQ(byArray->Resolve(array, continuation.Out()), WQ_S_OK);
    // Frees the array together with its strings; everything read below must come from the
    // promise's copy.
    WqVariantClear(&array);
    TVar kept;
    ASSERT_EQ(AsTestPromise(byArray.get())->CopyValue(&kept.v), WQ_S_OK);
    ASSERT_EQ(kept.v.vt, WQVT_ARRAY | WQVT_STR);
    for (int32_t i = 0; i < 2; ++i) {
        WQSTR s = nullptr;
        ASSERT_EQ(WqSafeArrayGetElement(kept.v.parray, &i, &s), WQ_S_OK);
        EXPECT_STREQ(WqStringText(s), texts[i]);
        WqDestroyString(s);
    }

    // A by-reference value is kept as its value.
    Ptr<IScriptPromise> byReference;
    ASSERT_EQ(MakePromise(byReference), WQ_S_OK);
    WQSTR target = WqCreateString(L"behind a reference");
    WQVARIANT reference;
    WqVariantInit(&reference);
    reference.vt = WQVT_BYREF | WQVT_STR;
    // The variant only points at target, which stays owned by the test. It is therefore never
    // cleared as a variant; the string is destroyed directly.
    reference.byref = &target;
    ASSERT_EQ(byReference->Resolve(reference, continuation.Out()), WQ_S_OK);
    // Destroyed before the value is read back, so a promise that had kept the pointer, and not
    // followed it during Resolve, would fail here.
    WqDestroyString(target);
    TVar value;
    ASSERT_EQ(AsTestPromise(byReference.get())->CopyValue(&value.v), WQ_S_OK);
    EXPECT_EQ(TextOf(value.v), L"behind a reference");
}

TEST_F(PromiseTest, FailedSettlingLeavesThePromisePending)
{
    Ptr<IScriptPromise> promise;
    ASSERT_EQ(MakePromise(promise), WQ_S_OK);
    TestScriptPromise* view = AsTestPromise(promise.get());
    Ptr<IScriptCallback> continuation;
    WQVARIANT value = RawStr(L"x");
    // A null out pointer is refused before the call is counted, so settleCalls stays at 0.
    EXPECT_EQ(promise->Resolve(value, nullptr), WQ_E_POINTER);
    EXPECT_EQ(view->Snapshot().settleCalls, 0u);

    // The copy of the value fails once.
    WqTestFailAt(WQ_FAIL_VARIANT_COPY, 0, 1);
    EXPECT_EQ(promise->Resolve(value, continuation.Out()), WQ_E_OUTOFMEMORY);
    // A failed copy still hands back a continuation, so a non-null one is no sign of success; the
    // result code decides.
    EXPECT_TRUE(continuation);
    EXPECT_EQ(view->Snapshot().state, PromiseState::Pending);
    // The injected failure is used up, and the same promise still accepts the value with WQ_S_OK.
    // Had the failed call left it settled, the answer would be WQ_S_FALSE.
    EXPECT_EQ(promise->Resolve(value, continuation.Out()), WQ_S_OK);
    EXPECT_EQ(view->Snapshot().state, PromiseState::Resolved);
    WqVariantClear(&value);
}

TEST_F(PromiseTest, OptionsApplyToPromisesMadeLater)
{
    TestScriptEngine* other = m_services->CreateEngine();
    struct Case {
        const char* label;
        PromiseOptions options;
        WQRESULT create;
        WQRESULT engine;
        IScriptEngine* expectedEngine;
        WQRESULT settle;
    } cases[] = {
        {"defaults", {}, WQ_S_OK, WQ_S_OK, m_services->Engine(), WQ_S_OK},
        {"creation fails",
         {WQ_E_OUTOFMEMORY, nullptr, {}, WQ_S_OK},
         WQ_E_OUTOFMEMORY,
         WQ_S_OK,
         nullptr,
         WQ_S_OK},
        {"engine fails",
         {WQ_S_OK, nullptr, {WQ_E_NOTIMPL, false}, WQ_S_OK},
         WQ_S_OK,
         WQ_E_NOTIMPL,
         nullptr,
         WQ_S_OK},
        {"no engine",
         {WQ_S_OK, nullptr, {WQ_S_OK, true}, WQ_S_OK},
         WQ_S_OK,
         WQ_S_OK,
         nullptr,
         WQ_S_OK},
        {"another engine", {WQ_S_OK, other, {}, WQ_S_OK}, WQ_S_OK, WQ_S_OK, other, WQ_S_OK},
        {"settling fails",
         {WQ_S_OK, nullptr, {}, WQ_E_FAIL},
         WQ_S_OK,
         WQ_S_OK,
         m_services->Engine(),
         WQ_E_FAIL},
        {"settling without continuation",
         {WQ_S_OK, nullptr, {}, WQ_S_OK, true},
         WQ_S_OK,
         WQ_S_OK,
         m_services->Engine(),
         WQ_E_FAIL},
        {"settling without continuation, own code",
         {WQ_S_OK, nullptr, {}, WQ_E_OUTOFMEMORY, true},
         WQ_S_OK,
         WQ_S_OK,
         m_services->Engine(),
         WQ_E_OUTOFMEMORY},
    };
    const std::function<WQRESULT(Ptr<IScriptPromise>&)> makers[] = {
        [&](Ptr<IScriptPromise>& p) { return MakePromise(p); },
        [&](Ptr<IScriptPromise>& p) { return m_services->CreatePromise(p.Out()); },
    };
    for (const Case& c : cases) {
        for (const auto& make : makers) {
            SCOPED_TRACE(c.label);
            m_services->SetPromiseOptions(c.options);
            Ptr<IScriptPromise> promise;
            ASSERT_EQ(make(promise), c.create);
            if (WQ_FAILED(c.create)) {
                EXPECT_FALSE(promise);
                continue;
            }
            Ptr<IScriptEngine> engine;
            EXPECT_EQ(promise->GetScriptEngine(engine.Out()), c.engine);
            EXPECT_EQ(engine.get(), c.expectedEngine);

            Ptr<IScriptCallback> continuation;
            EXPECT_EQ(SettleWith(promise.get(), Settle::Resolve, continuation), c.settle);
            EXPECT_EQ(AsTestPromise(promise.get())->Snapshot().state,
                      WQ_FAILED(c.settle) ? PromiseState::Pending : PromiseState::Resolved);
            if (c.options.settleWithoutContinuation) {
                EXPECT_FALSE(continuation);
                EXPECT_EQ(SettleWith(promise.get(), Settle::Reject, continuation), c.settle);
                EXPECT_FALSE(continuation);
                EXPECT_EQ(AsTestPromise(promise.get())->Snapshot().state, PromiseState::Pending);
                continue;
            }
            ASSERT_TRUE(continuation);  // handed back whenever the option is off
            // The continuation answers for the promise's engine.
            Ptr<IScriptEngine> viaContinuation;
            EXPECT_EQ(continuation->GetScriptEngine(viaContinuation.Out()), c.engine);
            EXPECT_EQ(viaContinuation.get(), c.expectedEngine);
        }
    }
    m_services->ClearFailures();
    Ptr<IScriptPromise> promise;
    EXPECT_EQ(MakePromise(promise), WQ_S_OK);
}

TEST_F(PromiseTest, ContinuationRunsOnTheEngineThread)
{
    Ptr<IScriptPromise> promise;
    ASSERT_EQ(MakePromise(promise), WQ_S_OK);
    TestScriptPromise* view = AsTestPromise(promise.get());
    Ptr<IScriptCallback> continuation;
    ASSERT_EQ(SettleWith(promise.get(), Settle::Reject, continuation), WQ_S_OK);
    Ptr<IScriptEngine> engine;
    ASSERT_EQ(continuation->GetScriptEngine(engine.Out()), WQ_S_OK);
    ASSERT_TRUE(engine);
    // With a zero timeout both calls just ask. The flag true also requires the continuation to
    // have run, so the promise counts as settled for false but not yet for true.
    EXPECT_FALSE(view->WaitSettled(std::chrono::milliseconds(0), true));
    EXPECT_TRUE(view->WaitSettled(std::chrono::milliseconds(0), false));

    ASSERT_EQ(engine->ExecuteScriptCallback(0, continuation.get(), nullptr, 0, nullptr), WQ_S_OK);
    continuation.Reset();  // the engine keeps its own reference
    ASSERT_TRUE(view->WaitSettled(kWait, true));
    const PromiseSnapshot s = view->Snapshot();
    EXPECT_EQ(s.continuationRuns, 1u);
    EXPECT_EQ(s.continuationThread, AsTestEngine(engine.get())->ThreadId());
    EXPECT_NE(s.continuationThread, std::this_thread::get_id());
    EXPECT_EQ(s.rejectCode, kCode);
}

// The queue may hold the last references of a continuation and its promise:
// they then go on the engine's thread.
TEST_F(PromiseTest, LastReferencesMayGoOnTheEngineThread)
{
    TestScriptEngine* engine = m_services->Engine();
    const ScriptServiceCounts start = Counts();
    engine->Pause();
    {
        Ptr<IScriptPromise> promise;
        ASSERT_EQ(MakePromise(promise), WQ_S_OK);
        Ptr<IScriptCallback> continuation;
        ASSERT_EQ(SettleWith(promise.get(), Settle::Resolve, continuation), WQ_S_OK);
        ASSERT_EQ(engine->ExecuteScriptCallback(0, continuation.get(), nullptr, 0, nullptr),
                  WQ_S_OK);
    }
    EXPECT_EQ(Counts().promises, start.promises + 1);
    EXPECT_EQ(Counts().pendingCallbacks, start.pendingCallbacks + 1);
    engine->Resume();
    ASSERT_TRUE(engine->WaitIdle(kWait));
    EXPECT_EQ(Counts().promises, start.promises);
    EXPECT_EQ(Counts().continuations, start.continuations);
    EXPECT_EQ(Counts().pendingCallbacks, start.pendingCallbacks);
}

// Settling from several threads at once: exactly one wins.
TEST_F(PromiseTest, ConcurrentSettlingHasOneWinner)
{
    constexpr int kThreads = 6;
    Ptr<IScriptPromise> promise;
    ASSERT_EQ(MakePromise(promise), WQ_S_OK);
    // Sized before the threads start, so each writes its own element without a lock and no
    // reallocation moves them.
    std::vector<WQRESULT> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads run; threads 0, 2 and 4
        // resolve, 1, 3 and 5 reject.
        threads.emplace_back([&, t] {
            Ptr<IScriptCallback> continuation;
            results[t] =
                SettleWith(promise.get(), t % 2 ? Settle::Reject : Settle::Resolve, continuation);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    int winners = 0;
    for (WQRESULT r : results) {
        winners += r == WQ_S_OK ? 1 : 0;
        EXPECT_TRUE(r == WQ_S_OK || r == WQ_S_FALSE);
    }
    EXPECT_EQ(winners, 1);
    // Losing calls are counted as well: one winner and five losers make 6.
    EXPECT_EQ(AsTestPromise(promise.get())->Snapshot().settleCalls,
              static_cast<uint32_t>(kThreads));
}

}  // namespace
}  // namespace scriptservices_test
