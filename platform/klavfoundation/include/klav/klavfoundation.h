// Foundation library: events with timed waits, the calling thread's context
// (trace session), and the runtime's main plug-ins by key.
#pragma once

#include <cstdint>

#include "wqcore/wqinterfaces.h"
#include "wqcore/wqtypes.h"

#define KLAV_API __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Thread trace session
// ---------------------------------------------------------------------------

// {1A0B0F35-6568-4220-9DB1-F01A444AEFC3}
inline constexpr IID IID_IThreadTraceSession = {
    0x1A0B0F35, 0x6568, 0x4220, {0x9D, 0xB1, 0xF0, 0x1A, 0x44, 0x4A, 0xEF, 0xC3}};

// The trace session of a thread, reached through the thread's context
// object (KLAVGetThreadContext, then QueryInterface).
class IThreadTraceSession : public IWqUnknown {
public:
    // Changes the session id; 0 means no session.
    virtual WQRESULT SetSessionId(uint64_t id) = 0;
    // The kernel id of the thread the session was made for.
    virtual WQRESULT GetThreadId(uint64_t* out) = 0;
    // When the session was made: 100 ns units since 1601-01-01 UTC.
    virtual WQRESULT GetStartTime(uint64_t* out) = 0;
    // The session id (0: none). Leaves *out alone on failure.
    virtual WQRESULT GetSessionId(uint64_t* out) = 0;

protected:
    ~IThreadTraceSession() = default;
};

extern "C" {

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

// Event handle; null is no event. A handle stays invalid once its event is
// destroyed (handles are never reused).
struct KlavEventHandle;
typedef KlavEventHandle* KLAVEVENT;

// Creation flags.
inline constexpr uint32_t KLAV_EVENT_INITIALLY_SET = 0x1;

// Wait results and the unlimited time-out.
inline constexpr uint32_t KLAV_WAIT_SIGNALLED = 0;
inline constexpr uint32_t KLAV_WAIT_TIMEOUT = 258;
inline constexpr uint32_t KLAV_WAIT_FAILED = 0xFFFFFFFF;  // bad handle
inline constexpr uint32_t KLAV_INFINITE = 0xFFFFFFFF;

// Makes a manual-reset event: once set it stays signalled, releasing every
// waiter, until it is reset. Not signalled unless `flags` holds
// KLAV_EVENT_INITIALLY_SET. `attributes` is not used (pass null); `name` is
// a label only (events are not shared by name). Null for unknown flags.
KLAV_API KLAVEVENT KLAVCreateEvent(const void* attributes, uint32_t flags, const char* name);

// Signals the event. WQ_E_INVALIDARG for a bad handle.
KLAV_API WQRESULT KLAVSetEvent(KLAVEVENT event);
// Makes the event not signalled. WQ_E_INVALIDARG for a bad handle.
KLAV_API WQRESULT KLAVResetEvent(KLAVEVENT event);
// Destroys the event; threads still waiting on it return KLAV_WAIT_FAILED.
// WQ_E_INVALIDARG for a bad handle.
KLAV_API WQRESULT KLAVDestroyEvent(KLAVEVENT event);

// Waits until the event is signalled (KLAV_WAIT_SIGNALLED) or `milliseconds`
// have passed (KLAV_WAIT_TIMEOUT); KLAV_INFINITE waits without limit, 0 only
// looks. KLAV_WAIT_FAILED for a bad handle. Any number of threads may wait.
KLAV_API uint32_t KLAVWaitForSingleEvent(KLAVEVENT event, uint32_t milliseconds);

// ---------------------------------------------------------------------------
// Thread context
// ---------------------------------------------------------------------------

// The calling thread's context object with one reference for the caller, or
// null when the thread has none. A context set with a trace session answers
// QueryInterface for IID_IThreadTraceSession.
KLAV_API IWqUnknown* KLAVGetThreadContext();

// ---------------------------------------------------------------------------
// Main plug-ins
// ---------------------------------------------------------------------------

// Creates the main plug-in registered under `key` (for example
// "NameResolver", "LocalizationSource") and stores it with one reference in
// *out. A plug-in's primary base is its own interface, so callers may use
// the pointer as that interface. WQ_E_NOTFOUND for an unknown key,
// WQ_E_POINTER for a null key or out; the factory's result when it fails.
// *out is written only on success (and may then be null when the factory
// made nothing).
KLAV_API WQRESULT CreateMainPluginByKey(const char* key, IWqUnknown** out);

}  // extern "C"
