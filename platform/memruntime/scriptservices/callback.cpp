// Recording script callback: keeps a deep copy of the arguments of every call.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <utility>

#include "memruntime/scriptservices_testing.h"
#include "scriptservices/common.h"
#include "wqcore/wqapi.h"

namespace MemRuntime::detail {
namespace {

// Acts as a script callback that keeps its calls for later inspection: Call deep-copies the
// arguments, appends a record under the mutex, wakes WaitForCalls and then runs the hook, if one
// is set. CallCount and RecordedAt read the same deque under the same mutex. Variants free nothing
// by themselves, so a record must pass through ClearCall before it is dropped, which ClearCalls
// and the destructor see to.
void ClearCall(RecordedCall& call)
{
    for (WQVARIANT& v : call.args) {
        WqVariantClear(&v);
    }
    call.args.clear();
}

class RecordingCallbackImpl final : public RefCounted<RecordingCallback> {
public:
    explicit RecordingCallbackImpl(HmiShd::IScriptEngine* engine) : m_engine(engine)
    {
        if (m_engine != nullptr) {
            m_engine->AddRef();
        }
    }

    ~RecordingCallbackImpl() override
    {
        for (RecordedCall& call : m_calls) {
            ClearCall(call);
        }
        if (m_engine != nullptr) {
            m_engine->Release();
        }
    }

    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        return Answer(iid == IID_IWqUnknown || iid == HmiShd::IID_IScriptCallback ||
                          iid == IID_IRecordingScriptCallback,
                      static_cast<RecordingCallback*>(this), out);
    }

    WQRESULT GetScriptEngine(HmiShd::IScriptEngine** engine) override
    {
        if (engine == nullptr) {
            return WQ_E_POINTER;
        }
        EngineAnswer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            answer = m_answer;
        }
        if (WQ_FAILED(answer.result)) {
            return answer.result;
        }
        *engine = answer.withoutEngine ? nullptr : m_engine;
        if (*engine != nullptr) {
            (*engine)->AddRef();
        }
        return WQ_S_OK;
    }

    WQRESULT Call(WQDISPPARAMS* args, WQVARIANT* /*result*/) override
    {
        RecordedCall call{{}, args == nullptr, std::this_thread::get_id()};
        if (args != nullptr && args->rgvarg != nullptr) {
            call.args.resize(args->cArgs);
            for (uint32_t i = 0; i < args->cArgs; ++i) {
                // A copy that fails stays an empty variant in the record.
                WqVariantCopyInd(&call.args[i], &args->rgvarg[i]);
            }
        }
        CallHook hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::move(call));
            hook = m_hook;
            m_changed.notify_all();
        }
        return hook ? hook(args) : WQ_S_OK;
    }

    size_t CallCount() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }

    const RecordedCall& RecordedAt(size_t index) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.at(index);
    }

    bool WaitForCalls(size_t count, std::chrono::milliseconds timeout) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
    }

    void ClearCalls() override
    {
        std::deque<RecordedCall> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            old.swap(m_calls);
        }
        for (RecordedCall& call : old) {
            ClearCall(call);
        }
    }

    void SetCallHook(CallHook hook) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }

    void SetEngineAnswer(const EngineAnswer& answer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
    }

private:
    LiveToken m_live{g_liveCounters.callbacks};
    HmiShd::IScriptEngine* m_engine;  // one reference held, or null
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<RecordedCall> m_calls;  // a deque keeps earlier records in place
    CallHook m_hook;
    EngineAnswer m_answer;
};

}  // namespace
}  // namespace MemRuntime::detail

namespace MemRuntime {

RecordingCallback* CreateRecordingCallback(HmiShd::IScriptEngine* engine)
{
    return new (std::nothrow) detail::RecordingCallbackImpl(engine);
}

RecordingCallback* AsRecordingCallback(IWqUnknown* object)
{
    void* view = nullptr;
    if (object == nullptr ||
        WQ_FAILED(object->QueryInterface(IID_IRecordingScriptCallback, &view))) {
        return nullptr;
    }
    auto* callback = static_cast<RecordingCallback*>(view);
    callback->Release();  // borrowed: the caller holds the object
    return callback;
}

}  // namespace MemRuntime
