// Critical sections, error texts and the current time.
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include "internal.h"

using namespace wqcore;

namespace {

// Both pointers refer to string literals, so an entry owns nothing and needs no cleanup.
struct ErrorText {
    WQRESULT code;
    const WQCHAR* name;
    const WQCHAR* description;
};

constexpr ErrorText kErrorTexts[] = {
    {WQ_S_OK, L"WQ_S_OK", L"The operation succeeded."},
    {WQ_S_FALSE, L"WQ_S_FALSE", L"The operation succeeded with a negative answer."},
    {WQ_E_FAIL, L"WQ_E_FAIL", L"The operation failed."},
    {WQ_E_NOTIMPL, L"WQ_E_NOTIMPL", L"The operation is not implemented."},
    {WQ_E_TIMEOUT, L"WQ_E_TIMEOUT", L"The operation timed out."},
    {WQ_E_INVALIDARG, L"WQ_E_INVALIDARG", L"An argument is not valid."},
    {WQ_E_POINTER, L"WQ_E_POINTER", L"A required pointer is null."},
    {WQ_E_NOTINITIALIZED, L"WQ_E_NOTINITIALIZED", L"The object is not initialised."},
    {WQ_E_NOINTERFACE, L"WQ_E_NOINTERFACE", L"The object does not support the interface."},
    {WQ_E_NOTSUPPORTED, L"WQ_E_NOTSUPPORTED", L"The operation is not supported."},
    {WQ_E_NOTFOUND, L"WQ_E_NOTFOUND", L"The item was not found."},
    {WQ_E_OUTOFMEMORY, L"WQ_E_OUTOFMEMORY", L"Not enough memory to complete the operation."},
    {WQ_E_CLASSNOTAVAILABLE, L"WQ_E_CLASSNOTAVAILABLE", L"The class is not registered."},
};

// Linear search for an exact code match. The result points into the static table and must not be
// freed; null means the code isn't listed, which both callers turn into WQ_E_NOTFOUND.
const ErrorText* FindErrorText(WQRESULT code)
{
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == code) {
            return &e;
        }
    }
    return nullptr;
}

// Hands the caller a new string record with count 1. Passing true to NewString lets
// WQ_FAIL_STRING_CREATE reach this path; on failure *out is left untouched.
WQRESULT TextResult(const WQCHAR* text, WQSTR* out)
{
    WQSTR s = NewString(text, WideLen(text), true);
    if (s == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    *out = s;
    return WQ_S_OK;
}

// A recursive lock that knows its owner, so that a leave by a thread that
// does not hold it is refused instead of corrupting the lock.
struct CriticalSection {
    // Held from the outermost enter to its matching leave; nested enters only change depth.
    std::mutex lock;
    // Atomic because threads that don't hold the lock read it too. A default id means that nobody
    // holds it.
    std::atomic<std::thread::id> owner{};
    uint32_t depth = 0;  // only touched by the owner
};

// Gives null for a null argument as well as for a section whose impl is null, as it is after
// deletion.
CriticalSection* SectionOf(WQCRITICAL_SECTION* cs)
{
    return cs != nullptr ? static_cast<CriticalSection*>(cs->impl) : nullptr;
}

// 100 ns intervals between 1601-01-01 and 1970-01-01 (both UTC).
constexpr uint64_t kEpochDelta = 116444736000000000ull;

}  // namespace

extern "C" {

WQCORE_API WQRESULT WqInitializeCriticalSection(WQCRITICAL_SECTION* cs)
{
    if (cs == nullptr) {
        return WQ_E_POINTER;
    }
    CriticalSection* c = new (std::nothrow) CriticalSection;
    if (c == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    // The old impl is never read, so the struct may be uninitialised on entry.
    cs->impl = c;
    LiveInc(kLiveCritSecs);
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqDeleteCriticalSection(WQCRITICAL_SECTION* cs)
{
    CriticalSection* c = SectionOf(cs);
    if (c == nullptr) {
        return WQ_E_INVALIDARG;
    }
    // Refuses while any thread owns the section, the calling thread included.
    if (c->owner.load(std::memory_order_relaxed) != std::thread::id()) {
        return WQ_E_FAIL;  // still held
    }
    delete c;
    // Makes later calls on this struct return WQ_E_INVALIDARG instead of reaching freed memory.
    cs->impl = nullptr;
    LiveDec(kLiveCritSecs);
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqEnterCriticalSection(WQCRITICAL_SECTION* cs)
{
    CriticalSection* c = SectionOf(cs);
    if (c == nullptr) {
        return WQ_E_INVALIDARG;
    }
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread can have stored its own id, so a relaxed load suffices.
    if (c->owner.load(std::memory_order_relaxed) == self) {
        ++c->depth;
        return WQ_S_OK;
    }
    c->lock.lock();
    // Stored only once the mutex is held, so owner and depth have one writer at a time.
    c->owner.store(self, std::memory_order_relaxed);
    c->depth = 1;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqLeaveCriticalSection(WQCRITICAL_SECTION* cs)
{
    CriticalSection* c = SectionOf(cs);
    if (c == nullptr) {
        return WQ_E_INVALIDARG;
    }
    if (c->owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        return WQ_E_FAIL;  // not held by this thread
    }
    // After two enters depth is 2: the first leave lowers it to 1 and keeps the mutex, the second
    // reaches 0 and releases it. Owner is cleared before the unlock, since clearing it afterwards
    // could wipe the id stored by the next holder.
    if (--c->depth == 0) {
        c->owner.store(std::thread::id(), std::memory_order_relaxed);
        c->lock.unlock();
    }
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqErrorInfoGetText(WQRESULT code, WQSTR* out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    const ErrorText* e = FindErrorText(code);
    return e != nullptr ? TextResult(e->name, out) : WQ_E_NOTFOUND;
}

WQCORE_API WQRESULT WqErrorInfoGetDescription(WQRESULT code, WQSTR* out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    const ErrorText* e = FindErrorText(code);
    return e != nullptr ? TextResult(e->description, out) : WQ_E_NOTFOUND;
}

// Reads the wall clock, so successive values can go backwards when the system time is adjusted.
WQCORE_API uint64_t WqGetCurrentTime()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // One second is 10,000,000 units and one unit is 100 ns, with any remainder dropped. For 1.5 s
    // after 1970 this gives 116444736000000000 + 10000000 + 5000000 = 116444736015000000.
    return kEpochDelta + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

}  // extern "C"
