// Script services of the in-memory runtime: the context service with its
// shared counter block, promises, script engines with their own threads,
// recording script callbacks and call contexts.
//
// One ScriptServices object stands for the script runtime of one in-memory
// runtime. Register() puts the context service (CLSID_ContextService) and the
// promise (CLSID_ScriptPromise) into the framework's class registry; the
// destructor (or Shutdown()) unregisters them and stops every engine.
//
// Test views of the objects (waiting for a promise, reading recorded calls,
// pausing an engine, failure hooks) are in memruntime/scriptservices_testing.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "hmishd/services.h"
#include "wqcore/wqtypes.h"

namespace MemRuntime {

namespace detail {
struct ServicesState;
}

class TestScriptEngine;
class RecordingCallback;
class TestCallContext;

// A failure hook armed with this count fails every later call.
inline constexpr uint32_t kFailAlways = 0xFFFFFFFFu;

// Live objects of the script services, process-wide. Every count is back at
// its starting value once everything made has been released.
struct ScriptServiceCounts {
    int64_t promises;
    int64_t continuations;  // callbacks handed back by Resolve / Reject
    int64_t engines;
    int64_t callbacks;  // recording callbacks
    int64_t contextServices;
    int64_t holders;  // runtime-info holders
    int64_t callContexts;
    int64_t pendingCallbacks;  // queued on an engine, neither run nor dropped yet
};

void GetScriptServiceCounts(ScriptServiceCounts* out);

// What an object answers to GetScriptEngine: a negative `result` fails the
// call with it; otherwise the engine is handed out, or null when
// `withoutEngine` is set.
struct EngineAnswer {
    WQRESULT result = WQ_S_OK;
    bool withoutEngine = false;
};

// What "ScriptRuntimeInfo<pid>" gives under GUID_ScriptRuntimeInfoContext.
enum class RuntimeInfoMode {
    Holder,               // a new holder object (type 25) over the shared block
    HolderWithoutBlock,   // a holder whose GetRuntimeInfo gives a null block
    ObjectWithoutHolder,  // an object (type 25) that does not answer the holder interface
    NotAnObject,          // a type-8 value
};

// How promises made from now on behave.
struct PromiseOptions {
    // Negative: the promise class's creation fails with this code.
    WQRESULT createResult = WQ_S_OK;
    // The engine the promise hands out; null means the default engine.
    HmiShd::IScriptEngine* engine = nullptr;
    EngineAnswer engineAnswer;
    // Negative: Resolve and Reject fail with this code and settle nothing;
    // they still hand back a continuation.
    WQRESULT settleResult = WQ_S_OK;
    // Set: Resolve and Reject settle nothing, hand back no continuation (the
    // out pointer is set to null) and fail with `settleResult`, or WQ_E_FAIL
    // when that is not negative.
    bool settleWithoutContinuation = false;
};

class ScriptServices {
public:
    // Starts the default engine; nothing is registered yet.
    ScriptServices();
    // Shutdown().
    ~ScriptServices();
    ScriptServices(const ScriptServices&) = delete;
    ScriptServices& operator=(const ScriptServices&) = delete;

    // Registers the context service and the promise class in the framework's
    // class registry (by class id, without class name). The registry is
    // process-wide: the services object registered last answers.
    WQRESULT Register();
    // Removes both classes again while this object is the one registered;
    // otherwise (or twice) it does nothing. A creation on another thread that
    // races with it either completes or fails with WQ_E_CLASSNOTAVAILABLE.
    void Unregister();
    // Unregister(), then stops every engine: the callback that is running
    // finishes, what is still queued is dropped (released on the engine's
    // thread without being called), and each thread is joined. Objects that
    // outlive this keep working, except that stopped engines refuse new work.
    // Must not be called on an engine thread.
    void Shutdown();

    // --- Context values -------------------------------------------------
    // "ConfigurationPath" under the all-zero context; null removes it (the
    // service then answers WQ_E_NOTFOUND).
    void SetConfigurationPath(const WQCHAR* path);
    // Any further named value; a null value removes it. The service hands out
    // deep copies.
    WQRESULT SetContextValue(const GUID& context, const WQCHAR* name, const WQVARIANT* value);
    // "ScriptRuntimeInfo<pid>" of this process.
    const std::wstring& RuntimeInfoName() const;
    void SetRuntimeInfoMode(RuntimeInfoMode mode);

    // --- Counter block shared by every holder ---------------------------
    // Counter `index` (0 to 31; others read 0), read under the block's lock.
    uint64_t Counter(uint32_t index) const;
    void ResetCounters();

    // --- Failure hooks (see kFailAlways for `count`) ---------------------
    // The next `count` creations of the context service fail with `code`.
    void FailContextServiceCreation(WQRESULT code, uint32_t count = kFailAlways);
    // The next `count` GetContextValue calls fail with `code`.
    void FailGetContextValue(WQRESULT code, uint32_t count = kFailAlways);
    void SetPromiseOptions(const PromiseOptions& options);
    // Every hook and mode back to normal (counter block and values stay).
    void ClearFailures();

    // --- Engines and objects --------------------------------------------
    // The default engine (promises use it). Owned by the services: no
    // reference is added; valid until the services are destroyed.
    TestScriptEngine* Engine() const;
    // A further engine with its own thread, owned and stopped like the
    // default one (no reference for the caller).
    TestScriptEngine* CreateEngine();
    // Waits until every engine has nothing queued or running.
    bool WaitEnginesIdle(std::chrono::milliseconds timeout) const;
    // A promise as the promise class makes it (options apply); one reference
    // for the caller.
    WQRESULT CreatePromise(HmiShd::IScriptPromise** out);
    // A recording callback on the default engine; one reference for the caller.
    RecordingCallback* CreateCallback();

private:
    std::shared_ptr<detail::ServicesState> m_state;
};

// A recording callback whose GetScriptEngine gives `engine` (may be null);
// one reference for the caller.
RecordingCallback* CreateRecordingCallback(HmiShd::IScriptEngine* engine);

// A call context: value 6 gives `nameResolver` as a type-25 value (left out
// when null), 64 the system number (type 8), 80 the local flag (type 6);
// other ids give WQ_E_NOTFOUND. One reference for the caller.
TestCallContext* CreateCallContext(IWqUnknown* nameResolver, uint32_t systemNumber,
                                   uint8_t localFlag);

}  // namespace MemRuntime
