// Promise: settled once, from any thread. Resolve and Reject hand back a
// continuation, which the caller passes to the engine; when the engine runs
// it, the promise notes that its continuation ran.

#include <condition_variable>
#include <mutex>
#include <new>

#include "memruntime/scriptservices_testing.h"
#include "scriptservices/common.h"
#include "wqcore/wqapi.h"

namespace MemRuntime::detail {
namespace {

// Keeps a promise's state, value and counts under one mutex and wakes waiters through one
// condition variable. Resolve and Reject both end in Settle, which makes a Continuation, stores a
// copy of the value and marks that continuation as the one that counts. Running it leads from Call
// to ContinuationRan, which satisfies a WaitSettled that also asked for the continuation.
// References go one way, from continuation to promise to engine, so no cycle keeps them alive.
// Options fixed at construction can make settling or GetScriptEngine fail.
class Promise;

// The callback object handed back by a settling call. Only the continuation
// of the call that settled the promise counts as the promise's continuation.
class Continuation final : public RefCounted<HmiShd::IScriptCallback> {
public:
    Continuation(Promise* promise, bool settling);
    ~Continuation() override;

    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        return Answer(iid == IID_IWqUnknown || iid == HmiShd::IID_IScriptCallback,
                      static_cast<HmiShd::IScriptCallback*>(this), out);
    }

    WQRESULT GetScriptEngine(HmiShd::IScriptEngine** engine) override;
    WQRESULT Call(WQDISPPARAMS* args, WQVARIANT* result) override;

    // Set by the settling call before it hands the continuation out.
    void MarkSettling() { m_settling = true; }

private:
    LiveToken m_live{g_liveCounters.continuations};
    Promise* m_promise;  // one reference held
    // Stays false for the continuation of a failed or repeated settling call, so running that one
    // changes nothing in the promise. Call reads it without a lock, so it must not change once
    // Settle has returned.
    bool m_settling;
};

class Promise final : public RefCounted<TestScriptPromise> {
public:
    Promise(HmiShd::IScriptEngine* engine, const PromiseOptions& options)
        : m_engine(engine),
          m_answer(options.engineAnswer),
          m_settleResult(options.settleResult),
          m_withoutContinuation(options.settleWithoutContinuation)
    {
        if (m_engine != nullptr) {
            m_engine->AddRef();
        }
        WqVariantInit(&m_value);
    }

    // Each continuation holds a reference, so this runs only after the last one is gone and needs
    // no lock. It may run on the engine's own thread, when the engine drops the continuation it
    // has just run.
    ~Promise() override
    {
        WqVariantClear(&m_value);
        if (m_engine != nullptr) {
            m_engine->Release();
        }
    }

    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        return Answer(iid == IID_IWqUnknown || iid == HmiShd::IID_IScriptPromise ||
                          iid == IID_ITestScriptPromise,
                      static_cast<TestScriptPromise*>(this), out);
    }

    WQRESULT GetScriptEngine(HmiShd::IScriptEngine** engine) override
    {
        if (engine == nullptr) {
            return WQ_E_POINTER;
        }
        // A failing answer leaves *engine untouched, while withoutEngine succeeds with a null
        // engine. A caller has to look at both the result and the pointer. Continuations pass on
        // the same answer.
        if (WQ_FAILED(m_answer.result)) {
            return m_answer.result;
        }
        *engine = m_answer.withoutEngine ? nullptr : m_engine;
        if (*engine != nullptr) {
            (*engine)->AddRef();
        }
        return WQ_S_OK;
    }

    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }

    WQRESULT Resolve(WQVARIANT value, HmiShd::IScriptCallback** callback) override
    {
        return Settle(PromiseState::Resolved, value, callback);
    }

    WQRESULT Reject(WQVARIANT value, HmiShd::IScriptCallback** callback) override
    {
        return Settle(PromiseState::Rejected, value, callback);
    }

    PromiseSnapshot Snapshot() const override
    {
        // Reading all fields under one lock keeps them in step: a settled state comes with the
        // value type and reject code of that same settlement.
        std::lock_guard<std::mutex> lock(m_mutex);
        return PromiseSnapshot{m_state,       m_value.vt,         m_rejectCode,
                               m_settleCalls, m_continuationRuns, m_continuationThread};
    }

    WQRESULT CopyValue(WQVARIANT* out) const override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return WqVariantCopy(out, &m_value);
    }

    bool WaitSettled(std::chrono::milliseconds timeout, bool continuation) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested before any waiting, so a promise settled earlier returns at
        // once. If the continuation was never run, a settled promise gives true for continuation
        // == false, but false after the full timeout for true.
        return m_changed.wait_for(lock, timeout, [&] {
            return m_state != PromiseState::Pending && (!continuation || m_continuationRuns != 0);
        });
    }

    void ContinuationRan(bool settling)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (settling) {
            // Each run counts, so a continuation executed twice leaves 2 here and the thread of
            // the later run below.
            ++m_continuationRuns;
            m_continuationThread = std::this_thread::get_id();
            m_changed.notify_all();
        }
    }

private:
    // Shared path of Resolve and Reject. A first Resolve returns WQ_S_OK and fixes the state; a
    // Reject after it returns WQ_S_FALSE, raises the call count to 2 and leaves state and value
    // alone.
    WQRESULT Settle(PromiseState target, const WQVARIANT& value, HmiShd::IScriptCallback** callback)
    {
        if (callback == nullptr) {
            return WQ_E_POINTER;
        }
        if (m_withoutContinuation) {
            *callback = nullptr;
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_settleCalls;
            // A call that yields no continuation must not look successful, so a settleResult of
            // WQ_S_OK turns into WQ_E_FAIL here. The call is counted, but the promise stays
            // pending.
            return WQ_FAILED(m_settleResult) ? m_settleResult : WQ_E_FAIL;
        }
        // Made first, so that a settled promise always has its continuation.
        auto* continuation = new (std::nothrow) Continuation(this, false);
        if (continuation == nullptr) {
            return WQ_E_OUTOFMEMORY;
        }
        *callback = continuation;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Repeated and failing calls count as well; those turned away for a null callback or lack
        // of memory do not.
        ++m_settleCalls;
        if (WQ_FAILED(m_settleResult)) {
            return m_settleResult;
        }
        if (m_state != PromiseState::Pending) {
            return WQ_S_FALSE;  // already settled: ignored
        }
        // By-reference values are kept as their values: the caller's storage
        // may go as soon as this returns.
        WQVARIANT kept;
        WqVariantInit(&kept);
        // Copying into a local first means that a failed copy leaves the promise pending and its
        // value empty, so a later call can still settle it.
        const WQRESULT hr = WqVariantCopyInd(&kept, &value);
        if (WQ_FAILED(hr)) {
            return hr;
        }
        // Hands ownership of the contents from the local to the member, so `kept` must not be
        // cleared afterwards. The member is still the empty variant from the constructor, so
        // nothing is lost by overwriting it.
        m_value = kept;
        if (target == PromiseState::Rejected) {
            m_rejectCode = CodeOf(m_value);
        }
        m_state = target;
        continuation->MarkSettling();
        m_changed.notify_all();
        return WQ_S_OK;
    }

    // The rejection value read as a 32-bit code; 0 when it is no number.
    static uint32_t CodeOf(const WQVARIANT& value)
    {
        // Both types hold 32 bits, which are taken as they stand: an I4 of -1 gives 4294967295,
        // without a conversion that could refuse a negative number.
        if (value.vt == WQVT_UI4 || value.vt == WQVT_I4) {
            return value.ulVal;
        }
        WQVARIANT converted;
        WqVariantInit(&converted);
        // Converts into a local, so the stored value keeps its own type for CopyValue and
        // Snapshot.
        if (WQ_FAILED(WqVariantChangeType(&converted, &value, 0, WQVT_UI4))) {
            return 0;
        }
        return converted.ulVal;
    }

    LiveToken m_live{g_liveCounters.promises};
    HmiShd::IScriptEngine* m_engine;  // one reference held, or null
    const EngineAnswer m_answer;
    const WQRESULT m_settleResult;
    const bool m_withoutContinuation;
    // Guards the fields below it. The engine pointer and the constants above are set in the
    // constructor and not changed later, so they are read without it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    PromiseState m_state = PromiseState::Pending;
    WQVARIANT m_value;
    uint32_t m_rejectCode = 0;
    uint32_t m_settleCalls = 0;
    uint32_t m_continuationRuns = 0;
    std::thread::id m_continuationThread;
};

Continuation::Continuation(Promise* promise, bool settling)
    : m_promise(promise), m_settling(settling)
{
    // Keeps the promise alive until the continuation is released, even if the caller lets go of
    // the promise while the engine still has the continuation queued.
    m_promise->AddRef();
}

Continuation::~Continuation()
{
    m_promise->Release();
}

WQRESULT Continuation::GetScriptEngine(HmiShd::IScriptEngine** engine)
{
    return m_promise->GetScriptEngine(engine);
}

WQRESULT Continuation::Call(WQDISPPARAMS* /*args*/, WQVARIANT* /*result*/)
{
    m_promise->ContinuationRan(m_settling);
    return WQ_S_OK;
}

}  // namespace

HmiShd::IScriptPromise* NewPromise(HmiShd::IScriptEngine* engine, const PromiseOptions& options)
{
    return new (std::nothrow) Promise(engine, options);
}

}  // namespace MemRuntime::detail

namespace MemRuntime {

// Gives null both for a null object and for one that does not answer to the test interface.
TestScriptPromise* AsTestPromise(IWqUnknown* object)
{
    void* view = nullptr;
    if (object == nullptr || WQ_FAILED(object->QueryInterface(IID_ITestScriptPromise, &view))) {
        return nullptr;
    }
    auto* promise = static_cast<TestScriptPromise*>(view);
    promise->Release();  // borrowed: the caller holds the object
    return promise;
}

}  // namespace MemRuntime
