// The calling thread's context object and its trace session.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "klav_fixture.h"

namespace klav_test {
namespace {

// Sets a context for the calling thread, reads it back and checks when its references end.
// KlavSetThreadTraceSession installs a context with a session id, KlavSetThreadContext installs an
// arbitrary object, and KLAVGetThreadContext hands back a reference that the caller releases.
// SessionIdBySlot takes the whole path from context to session to id, so most checks go through
// it. Session counts are compared with m_before, the baseline the fixture takes in SetUp.
class KlavThreadContextTest : public FoundationTest {};

// The session id as the module reads it: context, QueryInterface, then the
// seventh operation of the session interface. 0 when any step gives nothing.
uint64_t SessionIdBySlot()
{
    IWqUnknown* context = KLAVGetThreadContext();
    if (context == nullptr) {
        return 0;
    }
    void* session = nullptr;
    const WQRESULT r = context->QueryInterface(IID_IThreadTraceSession, &session);
    // The session pointer carries its own reference from QueryInterface, so the context can go
    // before the session is used, and it goes on the failure path too.
    context->Release();
    if (WQ_FAILED(r) || session == nullptr) {
        return 0;
    }
    using GetSessionIdFn = WQRESULT (*)(void*, uint64_t*);
    // The first word of the object points to its function table, and index 6 is the seventh entry.
    // The read depends on the order of the virtual methods in the interface: moving one would
    // still compile but call another function here.
    void** vtable = *static_cast<void***>(session);
    // The result of the slot call is ignored, so a call that writes nothing shows up as id 0.
    uint64_t id = 0;
    reinterpret_cast<GetSessionIdFn>(vtable[6])(session, &id);
    static_cast<IThreadTraceSession*>(session)->Release();
    return id;
}

TEST_F(KlavThreadContextTest, NoContextUntilOneIsSet)
{
    EXPECT_EQ(KLAVGetThreadContext(), nullptr);
    EXPECT_EQ(SessionIdBySlot(), 0u);
}

TEST_F(KlavThreadContextTest, TraceSessionIsReachedThroughTheContext)
{
    ASSERT_EQ(KlavSetThreadTraceSession(7), WQ_S_OK);
    EXPECT_EQ(SessionIdBySlot(), 7u);

    IWqUnknown* context = KLAVGetThreadContext();
    ASSERT_NE(context, nullptr);
    IThreadTraceSession* session = nullptr;
    ASSERT_EQ(context->QueryInterface(IID_IThreadTraceSession, reinterpret_cast<void**>(&session)),
              WQ_S_OK);
    // 99 differs from the expected 7, so a call that reports success without writing the value is
    // noticed.
    uint64_t value = 99;
    EXPECT_EQ(session->GetSessionId(&value), WQ_S_OK);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(session->GetThreadId(&value), WQ_S_OK);
    // The id is the kernel's thread id from gettid, not the pthread handle.
    EXPECT_EQ(value, static_cast<uint64_t>(::syscall(SYS_gettid)));
    EXPECT_EQ(session->GetStartTime(&value), WQ_S_OK);
    // The bound is in 100-nanosecond steps from 1601: 13,222,310,400 seconds, less the
    // 11,644,473,600 up to 1970, leaves 1,577,836,800, the start of 2020 in UTC.
    EXPECT_GT(value, 132223104000000000ull);  // after 2020-01-01
    // The id is changed through the interface and read back through a fresh context lookup, which
    // shows both reach the same session.
    EXPECT_EQ(session->SetSessionId(123456), WQ_S_OK);
    EXPECT_EQ(SessionIdBySlot(), 123456u);
    EXPECT_EQ(session->GetSessionId(nullptr), WQ_E_POINTER);

    // The output starts non-null so that the refused query can be seen to clear it.
    void* out = &value;
    EXPECT_EQ(context->QueryInterface(IID_IWqDispatch, &out), WQ_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(context->QueryInterface(IID_IWqUnknown, nullptr), WQ_E_POINTER);
    IWqUnknown* again = nullptr;
    ASSERT_EQ(context->QueryInterface(IID_IWqUnknown, reinterpret_cast<void**>(&again)), WQ_S_OK);
    again->Release();
    session->Release();
    context->Release();
}

TEST_F(KlavThreadContextTest, SessionZeroRemovesAndANewIdReplaces)
{
    KlavSetThreadTraceSession(5);
    KlavSetThreadTraceSession(6);
    KlavLiveCounts counts{};
    KlavTestGetLiveCounts(&counts);
    // Two sessions were made but the count rises by one, so setting 6 dropped the thread's
    // reference to session 5.
    EXPECT_EQ(counts.threadSessions, m_before.threadSessions + 1);  // the first one was released
    EXPECT_EQ(SessionIdBySlot(), 6u);
    // A caller's reference keeps the old context alive after it is replaced.
    IWqUnknown* held = KLAVGetThreadContext();
    KlavSetThreadTraceSession(0);
    EXPECT_EQ(KLAVGetThreadContext(), nullptr);
    KlavTestGetLiveCounts(&counts);
    EXPECT_EQ(counts.threadSessions, m_before.threadSessions + 1);
    held->Release();
    KlavTestGetLiveCounts(&counts);
    EXPECT_EQ(counts.threadSessions, m_before.threadSessions);
}

TEST_F(KlavThreadContextTest, EachThreadHasItsOwnContextReleasedWhenItEnds)
{
    constexpr int kThreads = 6;
    // The vector has its full size before a thread starts, so each thread writes its own element
    // without a lock. The filler 999 is no expected value.
    std::vector<uint64_t> seen(kThreads, 999);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&seen, t] {
            if (t > 0) {  // thread 0 keeps no context
                KlavSetThreadTraceSession(static_cast<uint64_t>(t) * 100);
            }
            std::this_thread::yield();
            seen[t] = SessionIdBySlot();
        });
    }
    KlavSetThreadTraceSession(42);
    for (auto& th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        // Thread 3 expects 300. Thread 0 set nothing and expects 0, which is what SessionIdBySlot
        // gives without a context.
        EXPECT_EQ(seen[t], static_cast<uint64_t>(t) * 100);
    }
    EXPECT_EQ(SessionIdBySlot(), 42u);
    KlavSetThreadTraceSession(0);
    KlavLiveCounts counts{};
    KlavTestGetLiveCounts(&counts);
    EXPECT_EQ(counts.threadSessions, m_before.threadSessions);
}

TEST_F(KlavThreadContextTest, ArbitraryContextWithoutSession)
{
    CountedObject object;
    KlavSetThreadContext(&object);
    EXPECT_EQ(object.refs(), 1u);
    IWqUnknown* context = KLAVGetThreadContext();
    EXPECT_EQ(context, &object);
    EXPECT_EQ(object.refs(), 2u);
    context->Release();
    EXPECT_EQ(SessionIdBySlot(), 0u);  // no session interface
    // Back at one reference: the lookup inside SessionIdBySlot released the context even though
    // the session query was refused.
    EXPECT_EQ(object.refs(), 1u);
    KlavSetThreadContext(nullptr);
    EXPECT_EQ(object.refs(), 0u);

    // A thread's context is released when the thread ends.
    std::thread other([&] {
        KlavSetThreadContext(&object);
        KlavSetThreadContext(&object);  // same object again: still one reference
    });
    other.join();
    // The join comes first because the thread's reference is dropped as part of its ending.
    EXPECT_EQ(object.refs(), 0u);
}

// Another library may ask for the context and use events from its exit
// code, after this thread's thread-local objects are gone.
void CheckAtExit()
{
    IWqUnknown* context = KLAVGetThreadContext();
    KLAVEVENT event = KLAVCreateEvent(nullptr, 0, nullptr);
    KLAVSetEvent(event);
    const uint32_t waited = KLAVWaitForSingleEvent(event, 0);
    KLAVDestroyEvent(event);
    // Test assertions would not reach the parent from here, so the outcome travels as the exit
    // status. _Exit ends the process at once with that status, replacing the 0 given to std::exit.
    std::_Exit(context == nullptr && waited == KLAV_WAIT_SIGNALLED ? 0 : 2);
}

using KlavThreadContextDeathTest = KlavThreadContextTest;

TEST_F(KlavThreadContextDeathTest, ExitCodeFindsAnEmptyContext)
{
    // The block runs in a child process. std::exit destroys the calling thread's thread-local
    // objects before it runs the atexit handlers, so CheckAtExit meets a thread whose session 9 is
    // already gone.
    EXPECT_EXIT(
        {
            KlavSetThreadTraceSession(9);
            std::atexit(CheckAtExit);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace klav_test
