// Manual-reset events with timed waits, and the wait hooks for tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "klav/klavfoundation.h"
#include "klav/klavhost.h"

namespace klav {
namespace {

// Keeps manual-reset events behind numeric handles and lets threads wait on them with a timeout. A
// handle is looked up in the event table under the table lock, which is dropped before the event's
// own lock is taken, so the two are not held together. The shared pointer from the lookup keeps an
// event alive for calls still using it after a destroy. Sets and destroys change state under the
// event's lock, then wake the waiters, which test that state again. Inside a wait, forced results
// come before the event's state and instant timeouts after it.
struct Event {
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;
    bool destroyed = false;
    // Raised by every set, so that a thread waiting at the moment of a set
    // is released even when the event is reset before it wakes.
    uint64_t generation = 0;
    uint32_t waiting = 0;
};

// Live events by handle value. Handles are numbers that are never reused,
// so a stale handle is recognised instead of reaching freed memory.
struct EventTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Event>> events;
    // Starts at 1 because 0 would come out as a null handle, which means failure.
    uintptr_t next = 1;
};

// Never destroyed: modules may use events from their own exit code.
EventTable& Table()
{
    static EventTable& table = *new EventTable;
    return table;
}

std::atomic<int64_t> g_liveEvents{0};
std::atomic<uint32_t> g_totalWaiting{0};
std::atomic<bool> g_instantTimeouts{false};

// Forced wait results; `g_forcedLeft` lets waits skip the lock when none
// are armed.
std::atomic<uint32_t> g_forcedLeft{0};
// Held for every write to `g_forcedLeft` and for every use of `g_forcedResult`, so that count and
// result stay a pair.
std::mutex g_forcedLock;
uint32_t g_forcedResult = 0;

std::shared_ptr<Event> Find(KLAVEVENT handle)
{
    if (handle == nullptr) {
        return nullptr;
    }
    EventTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.events.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.events.end() ? nullptr : it->second;
}

// Takes one armed result, if there is one. With a count of 2, two waits get the result and the
// third looks at its event.
bool TakeForcedResult(uint32_t* result)
{
    if (g_forcedLeft.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_forcedLock);
    // Read again under the lock, because another wait may have taken the last result since the
    // first check.
    const uint32_t left = g_forcedLeft.load(std::memory_order_relaxed);
    if (left == 0) {
        return false;
    }
    g_forcedLeft.store(left - 1, std::memory_order_relaxed);
    *result = g_forcedResult;
    return true;
}

}  // namespace
}  // namespace klav

using namespace klav;

extern "C" {

KLAV_API KLAVEVENT KLAVCreateEvent(const void* /*attributes*/, uint32_t flags, const char* /*name*/)
{
    // A flag bit other than the initial state is refused with a null handle.
    if ((flags & ~KLAV_EVENT_INITIALLY_SET) != 0) {
        return nullptr;
    }
    auto event = std::make_shared<Event>();
    event->signalled = (flags & KLAV_EVENT_INITIALLY_SET) != 0;
    EventTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    const uintptr_t id = t.next++;
    t.events.emplace(id, std::move(event));
    g_liveEvents.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<KLAVEVENT>(id);
}

KLAV_API WQRESULT KLAVSetEvent(KLAVEVENT handle)
{
    const std::shared_ptr<Event> e = Find(handle);
    if (e == nullptr) {
        return WQ_E_INVALIDARG;
    }
    {
        std::lock_guard<std::mutex> guard(e->lock);
        e->signalled = true;
        // Lets a waiter notice a set that was already reset: it began at generation 3, finds 4,
        // and reports a signal although `signalled` is false again.
        ++e->generation;
    }
    e->changed.notify_all();
    return WQ_S_OK;
}

KLAV_API WQRESULT KLAVResetEvent(KLAVEVENT handle)
{
    const std::shared_ptr<Event> e = Find(handle);
    if (e == nullptr) {
        return WQ_E_INVALIDARG;
    }
    std::lock_guard<std::mutex> guard(e->lock);
    e->signalled = false;
    return WQ_S_OK;
}

KLAV_API WQRESULT KLAVDestroyEvent(KLAVEVENT handle)
{
    if (handle == nullptr) {
        return WQ_E_INVALIDARG;
    }
    std::shared_ptr<Event> e;
    {
        EventTable& t = Table();
        std::lock_guard<std::mutex> guard(t.lock);
        const auto it = t.events.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.events.end()) {
            return WQ_E_INVALIDARG;
        }
        // Moved out before the erase, so that the event survives for the waiters to be told below.
        e = std::move(it->second);
        t.events.erase(it);
    }
    g_liveEvents.fetch_sub(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(e->lock);
        e->destroyed = true;
    }
    e->changed.notify_all();  // waiters still holding the event return FAILED
    return WQ_S_OK;
}

KLAV_API uint32_t KLAVWaitForSingleEvent(KLAVEVENT handle, uint32_t milliseconds)
{
    const std::shared_ptr<Event> e = Find(handle);
    if (e == nullptr) {
        return KLAV_WAIT_FAILED;
    }
    uint32_t forced;
    // Comes after the lookup, so a stale handle fails without using up a forced result.
    if (TakeForcedResult(&forced)) {
        return forced;
    }
    std::unique_lock<std::mutex> guard(e->lock);
    // A destroy may have run between the lookup and this lock.
    if (e->destroyed) {
        return KLAV_WAIT_FAILED;
    }
    if (e->signalled) {
        return KLAV_WAIT_SIGNALLED;
    }
    // Reached only when the event is not set, so a zero timeout works as a poll. Infinite waits
    // ignore the instant-timeout hook.
    if (milliseconds == 0 ||
        (milliseconds != KLAV_INFINITE && g_instantTimeouts.load(std::memory_order_relaxed))) {
        return KLAV_WAIT_TIMEOUT;
    }
    const uint64_t start = e->generation;
    const auto done = [&] { return e->signalled || e->generation != start || e->destroyed; };
    ++e->waiting;
    g_totalWaiting.fetch_add(1, std::memory_order_relaxed);
    bool woken = true;
    if (milliseconds == KLAV_INFINITE) {
        e->changed.wait(guard, done);
    } else {
        // False only if the time ran out and `done` still does not hold, so a set that arrives
        // right at the deadline counts.
        woken = e->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), done);
    }
    --e->waiting;
    g_totalWaiting.fetch_sub(1, std::memory_order_relaxed);
    if (!woken) {
        return KLAV_WAIT_TIMEOUT;
    }
    // A set wins over a destroy that came after it.
    if (e->signalled || e->generation != start) {
        return KLAV_WAIT_SIGNALLED;
    }
    return KLAV_WAIT_FAILED;
}

KLAV_API void KlavTestSetInstantTimeouts(bool on)
{
    g_instantTimeouts.store(on, std::memory_order_relaxed);
}

// Replaces what was armed before instead of adding to it.
KLAV_API void KlavTestForceWaitResults(uint32_t count, uint32_t result)
{
    std::lock_guard<std::mutex> guard(g_forcedLock);
    g_forcedResult = result;
    g_forcedLeft.store(count, std::memory_order_release);
}

KLAV_API void KlavTestClearWaitHooks()
{
    KlavTestSetInstantTimeouts(false);
    KlavTestForceWaitResults(0, 0);
}

// A null handle asks for the total over all events; a stale one gives 0.
KLAV_API uint32_t KlavTestWaitingThreads(KLAVEVENT handle)
{
    if (handle == nullptr) {
        return g_totalWaiting.load(std::memory_order_relaxed);
    }
    const std::shared_ptr<Event> e = Find(handle);
    if (e == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(e->lock);
    return e->waiting;
}

}  // extern "C"

namespace klav {

int64_t LiveEvents() noexcept
{
    return g_liveEvents.load(std::memory_order_relaxed);
}

}  // namespace klav
