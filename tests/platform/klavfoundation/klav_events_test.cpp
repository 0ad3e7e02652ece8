// Events: set, reset, waits, bad handles, the wait hooks, several threads.
#include <thread>
#include <vector>

#include "klav_fixture.h"

namespace klav_test {
namespace {

// Drives events through set, reset, wait and destroy, on one thread and across several. Tests that
// need a blocked thread start it, call WaitForWaiters until it is counted as waiting, and then
// act, so the result does not depend on timing. Results written by a thread are read after its
// join. The wait hooks for instant time-outs and forced results are process-wide state, which the
// fixture clears before and after each test.
class KlavEventTest : public FoundationTest {};

TEST_F(KlavEventTest, ManualResetEventStaysSignalledUntilReset)
{
    ScopedEvent event;
    ASSERT_NE(event.get(), nullptr);
    KlavLiveCounts counts{};
    KlavTestGetLiveCounts(&counts);
    EXPECT_EQ(counts.events, m_before.events + 1);

    EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 0), KLAV_WAIT_TIMEOUT);
    EXPECT_EQ(KLAVSetEvent(event.get()), WQ_S_OK);
    // Polling three times shows that a successful wait does not use up the signal.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 0), KLAV_WAIT_SIGNALLED);
    }
    // This returns because the event is still set; an event that reset itself after a wait would
    // hang the test here.
    EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), KLAV_INFINITE), KLAV_WAIT_SIGNALLED);
    EXPECT_EQ(KLAVSetEvent(event.get()), WQ_S_OK);  // setting twice is harmless
    EXPECT_EQ(KLAVResetEvent(event.get()), WQ_S_OK);
    EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 0), KLAV_WAIT_TIMEOUT);
}

TEST_F(KlavEventTest, CreationFlags)
{
    ScopedEvent initiallySet(KLAV_EVENT_INITIALLY_SET);
    EXPECT_EQ(KLAVWaitForSingleEvent(initiallySet.get(), 0), KLAV_WAIT_SIGNALLED);
    EXPECT_EQ(KLAVCreateEvent(nullptr, 0x2, nullptr), nullptr);
    // An unknown bit is refused when combined with others and with a name given, not just when it
    // stands alone.
    EXPECT_EQ(KLAVCreateEvent(nullptr, 0x80000001u, "named"), nullptr);
    ScopedEvent named;
    EXPECT_NE(named.get(), initiallySet.get());
}

TEST_F(KlavEventTest, BadHandlesAreRecognised)
{
    KLAVEVENT destroyed = KLAVCreateEvent(nullptr, 0, nullptr);
    ASSERT_EQ(KLAVDestroyEvent(destroyed), WQ_S_OK);
    ScopedEvent live;  // made after the destroy: the stale handle must stay bad
    const KLAVEVENT bad[] = {nullptr, destroyed,
                             reinterpret_cast<KLAVEVENT>(uintptr_t{0x7fff1234})};
    for (KLAVEVENT event : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(event));
        EXPECT_EQ(KLAVWaitForSingleEvent(event, 0), KLAV_WAIT_FAILED);
        // A bad handle has to be noticed before blocking, or this wait would not return.
        EXPECT_EQ(KLAVWaitForSingleEvent(event, KLAV_INFINITE), KLAV_WAIT_FAILED);
        EXPECT_EQ(KLAVSetEvent(event), WQ_E_INVALIDARG);
        EXPECT_EQ(KLAVResetEvent(event), WQ_E_INVALIDARG);
        EXPECT_EQ(KLAVDestroyEvent(event), WQ_E_INVALIDARG);
    }
    // The live event is still unset, so none of the refused set calls reached it through the stale
    // handle.
    EXPECT_EQ(KLAVWaitForSingleEvent(live.get(), 0), KLAV_WAIT_TIMEOUT);
}

TEST_F(KlavEventTest, InstantTimeoutsEndFiniteWaitsOnly)
{
    ScopedEvent event;
    KlavTestSetInstantTimeouts(true);
    EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 30000), KLAV_WAIT_TIMEOUT);
    // A limit close to the top of the range still counts as finite and is cut short by the hook.
    EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 0xFFFFFFFEu), KLAV_WAIT_TIMEOUT);
    KLAVSetEvent(event.get());
    // The hook shortens waiting but does not hide a signal that is already there.
    EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 30000), KLAV_WAIT_SIGNALLED);
    KLAVResetEvent(event.get());

    // A wait without limit still waits for the set.
    uint32_t result = 0;
    std::thread waiter([&] { result = KLAVWaitForSingleEvent(event.get(), KLAV_INFINITE); });
    // The set must come while the thread is blocked. Set earlier, the event would satisfy the wait
    // at once and the test would not show that the hook leaves it waiting.
    ASSERT_TRUE(WaitForWaiters(event.get(), 1));
    KLAVSetEvent(event.get());
    waiter.join();
    EXPECT_EQ(result, KLAV_WAIT_SIGNALLED);
}

TEST_F(KlavEventTest, ForcedResultsAnswerTheNextWaits)
{
    const uint32_t values[] = {1, KLAV_WAIT_TIMEOUT, KLAV_WAIT_FAILED, 0x80000000u, 0};
    for (const uint32_t value : values) {
        SCOPED_TRACE(value);
        ScopedEvent event;
        KlavTestForceWaitResults(2, value);
        // A bad handle stays bad and uses up no forced result.
        EXPECT_EQ(KLAVWaitForSingleEvent(nullptr, 0), KLAV_WAIT_FAILED);
        // The event is unset and the wait has no limit, so it returns because the forced result
        // comes before any blocking.
        EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), KLAV_INFINITE), value);
        KLAVSetEvent(event.get());
        EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 0), value);
        // Both forced results are used up, so the third wait reports the real state. The forced
        // wait before it did not consume the signal.
        EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 0), KLAV_WAIT_SIGNALLED);
    }
    ScopedEvent event;
    KlavTestForceWaitResults(5, 1);
    KlavTestForceWaitResults(0, 1);  // cancels
    // Had the five pending results survived the call with count 0, this would return 1 instead of
    // a time-out.
    EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 0), KLAV_WAIT_TIMEOUT);
}

TEST_F(KlavEventTest, SetFromAnotherThreadReleasesEveryWaiter)
{
    ScopedEvent event;
    constexpr int kWaiters = 6;
    // 12345 marks a slot whose thread has not stored a result.
    std::vector<uint32_t> results(kWaiters, 12345);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // Half wait without limit, half with a limit they never reach.
        const uint32_t limit = i % 2 ? KLAV_INFINITE : 600000;
        // The index and limit are copied because they change or end with each loop pass, while the
        // results and the event outlive the threads.
        waiters.emplace_back(
            [&, i, limit] { results[i] = KLAVWaitForSingleEvent(event.get(), limit); });
    }
    ASSERT_TRUE(WaitForWaiters(event.get(), kWaiters));
    // A null handle asks for the waiting threads of all events together, here the same six.
    EXPECT_EQ(KlavTestWaitingThreads(nullptr), static_cast<uint32_t>(kWaiters));
    std::thread setter([&] { KLAVSetEvent(event.get()); });
    setter.join();
    for (auto& w : waiters) {
        w.join();
    }
    for (const uint32_t r : results) {
        EXPECT_EQ(r, KLAV_WAIT_SIGNALLED);
    }
    EXPECT_EQ(KlavTestWaitingThreads(event.get()), 0u);
}

TEST_F(KlavEventTest, WaitersAtASetAreReleasedEvenIfResetAtOnce)
{
    ScopedEvent event;
    uint32_t result = 0;
    std::thread waiter([&] { result = KLAVWaitForSingleEvent(event.get(), KLAV_INFINITE); });
    ASSERT_TRUE(WaitForWaiters(event.get(), 1));
    KLAVSetEvent(event.get());
    // The reset may run before the waiter wakes. A waiter that looked just at the current state on
    // waking would find it unset and block again, and the join would hang.
    KLAVResetEvent(event.get());
    waiter.join();
    EXPECT_EQ(result, KLAV_WAIT_SIGNALLED);
    EXPECT_EQ(KLAVWaitForSingleEvent(event.get(), 0), KLAV_WAIT_TIMEOUT);
}

TEST_F(KlavEventTest, DestroyReleasesWaitersWithFailure)
{
    // A raw handle is used because the test itself destroys the event while a thread waits on it.
    KLAVEVENT event = KLAVCreateEvent(nullptr, 0, nullptr);
    uint32_t result = 0;
    std::thread waiter([&] { result = KLAVWaitForSingleEvent(event, KLAV_INFINITE); });
    ASSERT_TRUE(WaitForWaiters(event, 1));
    EXPECT_EQ(KLAVDestroyEvent(event), WQ_S_OK);
    waiter.join();
    EXPECT_EQ(result, KLAV_WAIT_FAILED);
}

TEST_F(KlavEventTest, ConcurrentSetResetAndWaitKeepTheirContract)
{
    // Request/reply rounds as the data-source handlers run them: the
    // replying thread sets, the waiting thread resets after its wait.
    constexpr int kPairs = 4;
    // Four pairs of 300 rounds make 1200 exchanges, run by eight threads on separate event pairs.
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int p = 0; p < kPairs; ++p) {
        threads.emplace_back([&] {
            KLAVEVENT request = KLAVCreateEvent(nullptr, 0, nullptr);
            KLAVEVENT reply = KLAVCreateEvent(nullptr, 0, nullptr);
            std::thread source([&] {
                for (int i = 0; i < kRounds; ++i) {
                    if (KLAVWaitForSingleEvent(request, KLAV_INFINITE) != KLAV_WAIT_SIGNALLED) {
                        ++failures;
                    }
                    // The request is reset before the reply is set. In the other order the partner
                    // could see the reply, set the next request and have it wiped by this reset,
                    // leaving both sides waiting.
                    KLAVResetEvent(request);
                    KLAVSetEvent(reply);
                }
            });
            for (int i = 0; i < kRounds; ++i) {
                KLAVSetEvent(request);
                if (KLAVWaitForSingleEvent(reply, KLAV_INFINITE) != KLAV_WAIT_SIGNALLED) {
                    ++failures;
                }
                // The reply is cleared before the next request goes out, so the next wait cannot
                // be satisfied by the old reply.
                KLAVResetEvent(reply);
            }
            // The source thread uses both events by reference, so it has to end before they are
            // destroyed.
            source.join();
            KLAVDestroyEvent(request);
            KLAVDestroyEvent(reply);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace klav_test
