// Foundation library: the host and test side. The runtime (and tests)
// register the main plug-ins, give threads their context, and steer waits.
#pragma once

#include <cstdint>

#include "klav/klavfoundation.h"

extern "C" {

// ---------------------------------------------------------------------------
// Main plug-in registry
// ---------------------------------------------------------------------------

// Makes one plug-in and stores it with one reference in *out. Returns a
// negative result on failure.
typedef WQRESULT (*KlavPluginFactoryFn)(void* context, IWqUnknown** out);

// Registers (or replaces) the factory for `key`. WQ_E_POINTER for a null key
// or factory, WQ_E_INVALIDARG for an empty key.
// The factory is called without any lock of the library held; a host must
// not unregister a key (or free its context) while CreateMainPluginByKey for
// that key may still be running.
KLAV_API WQRESULT KlavRegisterMainPlugin(const char* key, KlavPluginFactoryFn factory,
                                         void* context);
// Removes a key; WQ_E_NOTFOUND when it is not registered.
KLAV_API WQRESULT KlavUnregisterMainPlugin(const char* key);
// Removes every key.
KLAV_API void KlavResetMainPlugins();

// ---------------------------------------------------------------------------
// Thread context
// ---------------------------------------------------------------------------

// Gives the calling thread a context with a trace session of that id (a new
// context object, replacing any earlier one); 0 removes the thread's
// context.
KLAV_API WQRESULT KlavSetThreadTraceSession(uint64_t sessionId);

// Gives the calling thread `context` as its context object (the library
// takes its own reference and releases the earlier context); null removes
// it. The reference is released when the thread ends.
KLAV_API void KlavSetThreadContext(IWqUnknown* context);

// ---------------------------------------------------------------------------
// Test hooks
// ---------------------------------------------------------------------------

// While on, a wait with a finite limit on an event that is not signalled
// returns KLAV_WAIT_TIMEOUT at once instead of waiting. Waits without limit
// are not affected. Process-wide.
KLAV_API void KlavTestSetInstantTimeouts(bool on);

// The next `count` waits on valid events return `result` at once, whatever
// the event's state (count 0 cancels). Process-wide, all threads.
KLAV_API void KlavTestForceWaitResults(uint32_t count, uint32_t result);

// Turns both hooks above off.
KLAV_API void KlavTestClearWaitHooks();

struct KlavLiveCounts {
    int64_t events;          // created and not yet destroyed
    int64_t threadSessions;  // trace-session contexts alive (any thread)
};
KLAV_API void KlavTestGetLiveCounts(KlavLiveCounts* out);

// Threads blocked in KLAVWaitForSingleEvent on `event` right now; for a
// null event, on any event. Lets a test wait until another thread is really
// waiting before it signals.
KLAV_API uint32_t KlavTestWaitingThreads(KLAVEVENT event);

}  // extern "C"
