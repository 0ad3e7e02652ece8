// Script engine and recording callbacks: queued execution on the engine's
// thread, argument copies, refusals and shutdown.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "fixture.h"

namespace scriptservices_test {
namespace {

using namespace MemRuntime;
using HmiShd::IScriptCallback;
using HmiShd::IScriptEngine;

// A one-shot signal between threads; waits are bounded.
class Latch {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kWait, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

class EngineTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        m_engine = m_services->Engine();
    }

    WQRESULT Execute(IScriptCallback* callback, WQDISPPARAMS* args = nullptr)
    {
        return m_engine->ExecuteScriptCallback(0, callback, args, 0, nullptr);
    }

    TestScriptEngine* m_engine = nullptr;
};

TEST_F(EngineTest, AnswersItsInterfaces)
{
    for (WQRESULT r : {m_engine->Reserved4(), m_engine->Reserved5(), m_engine->Reserved6(),
                       m_engine->Reserved7(), m_engine->Reserved8()}) {
        EXPECT_EQ(r, WQ_E_NOTIMPL);
    }
    Ptr<IScriptEngine> engine;
    EXPECT_EQ(m_engine->QueryInterface(HmiShd::IID_IScriptEngine, engine.OutVoid()), WQ_S_OK);
    EXPECT_EQ(AsTestEngine(engine.get()), m_engine);
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    EXPECT_EQ(AsTestEngine(callback.get()), nullptr);
    EXPECT_EQ(AsTestEngine(nullptr), nullptr);
    EXPECT_NE(m_engine->ThreadId(), std::this_thread::get_id());
}

// A reply thread hands a callback to an engine whose thread is busy waiting
// for that very reply: the hand-over must not wait for the engine.
TEST_F(EngineTest, ExecuteReturnsWhileTheEngineThreadWaits)
{
    Latch replied;
    bool taskSawReply = false;
    ASSERT_EQ(m_engine->Post([&] { taskSawReply = replied.Wait(); }), WQ_S_OK);
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    ASSERT_EQ(Execute(callback.get()), WQ_S_OK);
    EXPECT_EQ(callback->CallCount(), 0u);  // the engine is still in the task
    replied.Open();

    ASSERT_TRUE(callback->WaitForCalls(1, kWait));
    ASSERT_TRUE(m_engine->WaitIdle(kWait));
    EXPECT_TRUE(taskSawReply);
    const RecordedCall& call = callback->RecordedAt(0);
    EXPECT_TRUE(call.nullArgs);
    EXPECT_EQ(call.thread, m_engine->ThreadId());
    const EngineStats stats = m_engine->Stats();
    EXPECT_EQ(stats.queued, 2u);
    EXPECT_EQ(stats.completed, 2u);
}

TEST_F(EngineTest, RunsQueuedCallbacksInOrderOneAtATime)
{
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    Latch entered;
    Latch release;
    callback->SetCallHook([&](WQDISPPARAMS* args) {
        if (args->rgvarg[0].ulVal == 0) {
            entered.Open();
            release.Wait();
        }
        return WQ_S_OK;
    });
    for (uint32_t i = 0; i < 3; ++i) {
        WQVARIANT arg = RawUI4(i);
        WQDISPPARAMS block{&arg, nullptr, 1};
        ASSERT_EQ(Execute(callback.get(), &block), WQ_S_OK);
        if (i == 0) {
            ASSERT_TRUE(entered.Wait());
        }
    }
    EXPECT_EQ(callback->CallCount(), 1u);  // the others wait behind the first
    release.Open();
    ASSERT_TRUE(callback->WaitForCalls(3, kWait));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(callback->RecordedAt(i).args.at(0).ulVal, i);
    }
}

TEST_F(EngineTest, ArgumentCopiesSurviveTheCallersClearing)
{
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    WQVARIANT args[5];
    args[0] = RawStr(L"pump-1");

    const WQSAFEARRAYBOUND bound{2, 0};
    WqVariantInit(&args[1]);
    args[1].vt = WQVT_ARRAY | WQVT_STR;
    args[1].parray = WqSafeArrayCreate(WQVT_STR, 1, &bound);
    ASSERT_NE(args[1].parray, nullptr);
    const wchar_t* texts[] = {L"a", L"b"};
    for (int32_t i = 0; i < 2; ++i) {
        WQSTR s = WqCreateString(texts[i]);
        WqSafeArrayPutElement(args[1].parray, &i, s);
        WqDestroyString(s);
    }
    WqVariantInit(&args[2]);
    args[2].vt = WQVT_REF;
    ASSERT_EQ(WqCreateREF(&args[2].refVal), WQ_S_OK);
    for (uint32_t i = 0; i < 6; ++i) {
        args[2].refVal->n[i] = i + 1;
    }
    args[3] = RawUI4(7);
    WQSTR target = WqCreateString(L"by reference");
    WqVariantInit(&args[4]);
    args[4].vt = WQVT_BYREF | WQVT_STR;
    args[4].byref = &target;

    m_engine->Pause();  // the callback runs only after the caller has cleared
    WQDISPPARAMS block{args, nullptr, 5};
    ASSERT_EQ(Execute(callback.get(), &block), WQ_S_OK);
    for (WQVARIANT& v : args) {
        WqVariantClear(&v);
    }
    WqDestroyString(target);
    m_engine->Resume();

    ASSERT_TRUE(callback->WaitForCalls(1, kWait));
    const RecordedCall& call = callback->RecordedAt(0);
    EXPECT_FALSE(call.nullArgs);
    ASSERT_EQ(call.args.size(), 5u);
    EXPECT_EQ(TextOf(call.args[0]), L"pump-1");
    ASSERT_EQ(call.args[1].vt, WQVT_ARRAY | WQVT_STR);
    for (int32_t i = 0; i < 2; ++i) {
        WQSTR s = nullptr;
        ASSERT_EQ(WqSafeArrayGetElement(call.args[1].parray, &i, &s), WQ_S_OK);
        EXPECT_STREQ(WqStringText(s), texts[i]);
        WqDestroyString(s);
    }
    ASSERT_EQ(call.args[2].vt, WQVT_REF);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(call.args[2].refVal->n[i], i + 1);
    }
    EXPECT_EQ(call.args[3].ulVal, 7u);
    EXPECT_EQ(TextOf(call.args[4]), L"by reference");  // copied as its value
}

TEST_F(EngineTest, EmptyArgumentBlockIsNotANullBlock)
{
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    WQDISPPARAMS block{nullptr, nullptr, 0};
    ASSERT_EQ(Execute(callback.get(), &block), WQ_S_OK);
    ASSERT_TRUE(callback->WaitForCalls(1, kWait));
    EXPECT_FALSE(callback->RecordedAt(0).nullArgs);
    EXPECT_TRUE(callback->RecordedAt(0).args.empty());
}

TEST_F(EngineTest, RefusedCallsQueueNothing)
{
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    WQVARIANT two[2] = {RawStr(L"one"), RawStr(L"two")};
    struct Case {
        const char* label;
        std::function<WQRESULT()> call;
        WQRESULT expected;
    } cases[] = {
        {"no callback", [&] { return Execute(nullptr); }, WQ_E_POINTER},
        {"arguments without storage",
         [&] {
             WQDISPPARAMS block{nullptr, nullptr, 2};
             return Execute(callback.get(), &block);
         },
         WQ_E_INVALIDARG},
        {"armed failure",
         [&] {
             m_engine->FailExecute(WQ_E_FAIL, 1);
             return Execute(callback.get());
         },
         WQ_E_FAIL},
        {"second argument cannot be copied",
         [&] {
             WqTestFailAt(WQ_FAIL_VARIANT_COPY, 1, 1);
             WQDISPPARAMS block{two, nullptr, 2};
             return Execute(callback.get(), &block);
         },
         WQ_E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const EngineStats before = m_engine->Stats();
        EXPECT_EQ(c.call(), c.expected);
        WqTestClearFailures();
        const EngineStats after = m_engine->Stats();
        EXPECT_EQ(after.executeCalls, before.executeCalls + 1);
        EXPECT_EQ(after.queued, before.queued);
    }
    ASSERT_TRUE(m_engine->WaitIdle(kWait));
    EXPECT_EQ(callback->CallCount(), 0u);
    EXPECT_EQ(Execute(callback.get()), WQ_S_OK);  // every hook was used up
    ASSERT_TRUE(callback->WaitForCalls(1, kWait));
    for (WQVARIANT& v : two) {
        WqVariantClear(&v);
    }
}

TEST_F(EngineTest, ShutdownDropsQueuedWork)
{
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    m_engine->Pause();
    for (int i = 0; i < 3; ++i) {
        WQVARIANT arg = RawStr(L"queued");
        WQDISPPARAMS block{&arg, nullptr, 1};
        ASSERT_EQ(Execute(callback.get(), &block), WQ_S_OK);
        WqVariantClear(&arg);
    }
    bool taskRan = false;
    ASSERT_EQ(m_engine->Post([&] { taskRan = true; }), WQ_S_OK);
    EXPECT_EQ(Counts().pendingCallbacks, m_servicesBefore.pendingCallbacks + 4);

    m_services->Shutdown();
    EXPECT_EQ(callback->CallCount(), 0u);
    EXPECT_FALSE(taskRan);
    const EngineStats stats = m_engine->Stats();
    EXPECT_TRUE(stats.stopping);
    EXPECT_EQ(stats.dropped, 4u);
    EXPECT_EQ(stats.completed, 0u);
    EXPECT_EQ(Counts().pendingCallbacks, m_servicesBefore.pendingCallbacks);
    EXPECT_EQ(Execute(callback.get()), WQ_E_FAIL);
    EXPECT_EQ(m_engine->Post([] {}), WQ_E_FAIL);
    EXPECT_TRUE(m_engine->WaitIdle(kWait));
}

TEST_F(EngineTest, ShutdownLetsTheRunningCallbackFinish)
{
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    Latch entered;
    Latch release;
    callback->SetCallHook([&](WQDISPPARAMS*) {
        entered.Open();
        release.Wait();
        return WQ_S_OK;
    });
    ASSERT_EQ(Execute(callback.get()), WQ_S_OK);
    ASSERT_EQ(Execute(callback.get()), WQ_S_OK);
    ASSERT_TRUE(entered.Wait());

    std::thread stopper([&] { m_services->Shutdown(); });
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!m_engine->Stats().stopping && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    release.Open();
    stopper.join();

    EXPECT_EQ(callback->CallCount(), 1u);
    const EngineStats stats = m_engine->Stats();
    EXPECT_EQ(stats.completed, 1u);
    EXPECT_EQ(stats.dropped, 1u);
}

TEST_F(EngineTest, CallbackMayQueueMoreWorkFromTheEngineThread)
{
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    RecordingCallback* self = callback.get();
    callback->SetCallHook(
        [&, self](WQDISPPARAMS*) { return self->CallCount() == 1 ? Execute(self) : WQ_S_OK; });
    ASSERT_EQ(Execute(callback.get()), WQ_S_OK);
    ASSERT_TRUE(callback->WaitForCalls(2, kWait));
    ASSERT_TRUE(m_engine->WaitIdle(kWait));
    EXPECT_EQ(callback->CallCount(), 2u);
    EXPECT_EQ(callback->RecordedAt(1).thread, m_engine->ThreadId());
}

TEST_F(EngineTest, EnginesRunOnTheirOwnThreads)
{
    TestScriptEngine* other = m_services->CreateEngine();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->ThreadId(), m_engine->ThreadId());
    Ptr<RecordingCallback> onDefault(m_services->CreateCallback());
    Ptr<RecordingCallback> onOther(CreateRecordingCallback(other));
    ASSERT_EQ(Execute(onDefault.get()), WQ_S_OK);
    ASSERT_EQ(other->ExecuteScriptCallback(0, onOther.get(), nullptr, 0, nullptr), WQ_S_OK);
    ASSERT_TRUE(m_services->WaitEnginesIdle(kWait));
    ASSERT_EQ(onDefault->CallCount(), 1u);
    ASSERT_EQ(onOther->CallCount(), 1u);
    EXPECT_EQ(onDefault->RecordedAt(0).thread, m_engine->ThreadId());
    EXPECT_EQ(onOther->RecordedAt(0).thread, other->ThreadId());
}

TEST_F(EngineTest, CallbackEngineAnswers)
{
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    struct Case {
        EngineAnswer answer;
        WQRESULT result;
        IScriptEngine* engine;
    } cases[] = {
        {{}, WQ_S_OK, m_engine},
        {{WQ_E_NOTIMPL, false}, WQ_E_NOTIMPL, nullptr},
        {{WQ_S_OK, true}, WQ_S_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        callback->SetEngineAnswer(c.answer);
        Ptr<IScriptEngine> engine;
        EXPECT_EQ(callback->GetScriptEngine(engine.Out()), c.result);
        EXPECT_EQ(engine.get(), c.engine);
    }
    EXPECT_EQ(callback->GetScriptEngine(nullptr), WQ_E_POINTER);

    Ptr<RecordingCallback> detached(CreateRecordingCallback(nullptr));
    Ptr<IScriptEngine> none;
    EXPECT_EQ(detached->GetScriptEngine(none.Out()), WQ_S_OK);
    EXPECT_FALSE(none);
}

TEST_F(EngineTest, RecordsCanBeCleared)
{
    Ptr<RecordingCallback> callback(m_services->CreateCallback());
    WQVARIANT arg = RawStr(L"kept");
    WQDISPPARAMS block{&arg, nullptr, 1};
    ASSERT_EQ(callback->Call(&block, nullptr), WQ_S_OK);
    WqVariantClear(&arg);
    ASSERT_EQ(callback->CallCount(), 1u);
    EXPECT_EQ(callback->RecordedAt(0).thread, std::this_thread::get_id());
    callback->ClearCalls();
    EXPECT_EQ(callback->CallCount(), 0u);
    EXPECT_FALSE(callback->WaitForCalls(1, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace scriptservices_test
