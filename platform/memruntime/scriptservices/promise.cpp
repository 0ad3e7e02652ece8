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

// Implements a promise that moves once from pending to resolved or rejected, together with the
// callback it hands out for this. Resolve and Reject both go through Settle, which creates a
// Continuation, stores a copy of the value and wakes waiters. When that continuation is called, it
// reports back through ContinuationRan, which records the run and its thread and wakes waiters
// again. The continuation holds a reference to the promise but the promise keeps no pointer back,
// so the two form no cycle.
class Promise;

// The callback object handed back by a settling call. Only the continuation
// of the call that settled the promise counts as the promise's continuation.
class Continuation final : public RefCounted<HmiShd::IScriptCallback> {
public:
    // Defined after Promise, like the other members that use promise_, because they need its
    // complete type.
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
    void MarkSettling() { settling_ = true; }

private:
    LiveToken live_{g_liveCounters.continuations};
    Promise* promise_;  // one reference held
    // Stays false for the continuation of a failed or ignored settling call, so running that one
    // leaves the run count of the promise unchanged.
    bool settling_;
};

// The engine and the options are fixed at construction and read without a lock; the settled state,
// the value and the counters below mutex_ change only while it is held.
class Promise final : public RefCounted<TestScriptPromise> {
public:
    Promise(HmiShd::IScriptEngine* engine, const PromiseOptions& options)
        : engine_(engine),
          answer_(options.engineAnswer),
          settleResult_(options.settleResult),
          withoutContinuation_(options.settleWithoutContinuation)
    {
        if (engine_ != nullptr) {
            engine_->AddRef();
        }
        WqVariantInit(&value_);
    }

    ~Promise() override
    {
        WqVariantClear(&value_);
        if (engine_ != nullptr) {
            engine_->Release();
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
        // The configured failure is returned before *engine is touched. With withoutEngine set,
        // the call succeeds with a null engine, so a caller has to check the pointer as well as
        // the result.
        if (WQ_FAILED(answer_.result)) {
            return answer_.result;
        }
        *engine = answer_.withoutEngine ? nullptr : engine_;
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
        std::lock_guard<std::mutex> lock(mutex_);
        // All fields are read under one lock, so they belong to the same moment. Only the type of
        // the value is included; CopyValue gives the value itself.
        return PromiseSnapshot{state_,       value_.vt,         rejectCode_,
                               settleCalls_, continuationRuns_, continuationThread_};
    }

    WQRESULT CopyValue(WQVARIANT* out) const override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return WqVariantCopy(out, &value_);
    }

    bool WaitSettled(std::chrono::milliseconds timeout, bool continuation) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // With `continuation` false, settling is enough. With it true, the wait lasts until the
        // settling continuation has also run, so it times out if nobody passes that continuation
        // to an engine. The result is false on timeout.
        return changed_.wait_for(lock, timeout, [&] {
            return state_ != PromiseState::Pending && (!continuation || continuationRuns_ != 0);
        });
    }

    void ContinuationRan(bool settling)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (settling) {
            ++continuationRuns_;
            continuationThread_ = std::this_thread::get_id();
            changed_.notify_all();
        }
    }

private:
    WQRESULT Settle(PromiseState target, const WQVARIANT& value, HmiShd::IScriptCallback** callback)
    {
        if (callback == nullptr) {
            return WQ_E_POINTER;
        }
        // This mode never settles the promise and never reports success with a null callback: a
        // settleResult_ of WQ_S_OK is turned into WQ_E_FAIL, while a failing one is returned as it
        // is. The call is still counted.
        if (withoutContinuation_) {
            *callback = nullptr;
            std::lock_guard<std::mutex> lock(mutex_);
            ++settleCalls_;
            return WQ_FAILED(settleResult_) ? settleResult_ : WQ_E_FAIL;
        }
        // Made first, so that a settled promise always has its continuation.
        auto* continuation = new (std::nothrow) Continuation(this, false);
        if (continuation == nullptr) {
            return WQ_E_OUTOFMEMORY;
        }
        *callback = continuation;
        // The callback is already filled in at this point, so the caller has a reference to
        // release even when a failure or WQ_S_FALSE is returned below. Such calls are counted too:
        // two Resolve calls on a fresh promise with default success give settleCalls_ 2, but only
        // the first changes the state.
        std::lock_guard<std::mutex> lock(mutex_);
        ++settleCalls_;
        if (WQ_FAILED(settleResult_)) {
            return settleResult_;
        }
        if (state_ != PromiseState::Pending) {
            return WQ_S_FALSE;  // already settled: ignored
        }
        // By-reference values are kept as their values: the caller's storage
        // may go as soon as this returns.
        WQVARIANT kept;
        WqVariantInit(&kept);
        const WQRESULT hr = WqVariantCopyInd(&kept, &value);
        // A failed copy leaves the promise pending, so a later call can still settle it.
        if (WQ_FAILED(hr)) {
            return hr;
        }
        // `kept` hands its contents over by plain struct copy and must not be cleared here. value_
        // is still the empty variant from the constructor, so nothing is overwritten that needed
        // freeing.
        value_ = kept;
        if (target == PromiseState::Rejected) {
            rejectCode_ = CodeOf(value_);
        }
        // Value and reject code are in place before the state changes, and all of it happens under
        // the mutex, so a woken waiter or a snapshot never sees a settled promise with an old
        // value.
        state_ = target;
        continuation->MarkSettling();
        changed_.notify_all();
        return WQ_S_OK;
    }

    // The rejection value read as a 32-bit code; 0 when it is no number.
    static uint32_t CodeOf(const WQVARIANT& value)
    {
        // A signed value is read through the unsigned member of the same union, which keeps its
        // bits: a WQVT_I4 of -1 gives 4294967295. This way negative result codes skip the
        // conversion below, where a negative number does not fit the unsigned target.
        if (value.vt == WQVT_UI4 || value.vt == WQVT_I4) {
            return value.ulVal;
        }
        WQVARIANT converted;
        WqVariantInit(&converted);
        if (WQ_FAILED(WqVariantChangeType(&converted, &value, 0, WQVT_UI4))) {
            return 0;
        }
        return converted.ulVal;
    }

    LiveToken live_{g_liveCounters.promises};
    HmiShd::IScriptEngine* engine_;  // one reference held, or null
    const EngineAnswer answer_;
    const WQRESULT settleResult_;
    const bool withoutContinuation_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    PromiseState state_ = PromiseState::Pending;
    WQVARIANT value_;
    uint32_t rejectCode_ = 0;
    uint32_t settleCalls_ = 0;
    uint32_t continuationRuns_ = 0;
    std::thread::id continuationThread_;
};

Continuation::Continuation(Promise* promise, bool settling) : promise_(promise), settling_(settling)
{
    // Keeps the promise alive until the continuation is destroyed, even if its creator has
    // released it by then.
    promise_->AddRef();
}

Continuation::~Continuation()
{
    // This can be the last reference, in which case the promise, its value and its engine
    // reference go on the thread that drops the continuation.
    promise_->Release();
}

WQRESULT Continuation::GetScriptEngine(HmiShd::IScriptEngine** engine)
{
    // The continuation has no engine of its own and gives the promise's answer, including a
    // configured failure or null engine.
    return promise_->GetScriptEngine(engine);
}

WQRESULT Continuation::Call(WQDISPPARAMS* /*args*/, WQVARIANT* /*result*/)
{
    // Arguments and result are ignored, and success is returned whether or not this continuation
    // settled the promise.
    promise_->ContinuationRan(settling_);
    return WQ_S_OK;
}

}  // namespace

HmiShd::IScriptPromise* NewPromise(HmiShd::IScriptEngine* engine, const PromiseOptions& options)
{
    return new (std::nothrow) Promise(engine, options);
}

}  // namespace MemRuntime::detail

namespace MemRuntime {

TestScriptPromise* AsTestPromise(IWqUnknown* object)
{
    void* view = nullptr;
    if (object == nullptr || WQ_FAILED(object->QueryInterface(IID_ITestScriptPromise, &view))) {
        return nullptr;
    }
    auto* promise = static_cast<TestScriptPromise*>(view);
    // QueryInterface added a reference, which is given back at once. The returned pointer is valid
    // only while the caller keeps its own reference to `object`.
    promise->Release();  // borrowed: the caller holds the object
    return promise;
}

}  // namespace MemRuntime
