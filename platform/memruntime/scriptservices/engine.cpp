// Script engine: one thread per engine runs the queued callbacks in order.
// ExecuteScriptCallback only copies and queues, so a reply thread never waits
// for a script thread that may itself be waiting for that reply.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "memruntime/scriptservices_testing.h"
#include "scriptservices/common.h"
#include "wqcore/wqapi.h"

namespace MemRuntime::detail {
namespace {

// One unit of queued work: a callback with its own argument copies, or a
// test task.
struct WorkItem {
    HmiShd::IScriptCallback* callback = nullptr;  // one reference held
    std::vector<WQVARIANT> args;
    bool nullArgs = true;
    std::function<void()> task;

    WorkItem() = default;
    WorkItem(WorkItem&& other) noexcept
        : callback(std::exchange(other.callback, nullptr)),
          args(std::move(other.args)),
          nullArgs(other.nullArgs),
          task(std::move(other.task))
    {
    }
    WorkItem& operator=(WorkItem&&) = delete;
    WorkItem(const WorkItem&) = delete;
    ~WorkItem() { Discard(); }

    // Frees the argument copies and drops the callback reference.
    void Discard()
    {
        for (WQVARIANT& v : args) {
            WqVariantClear(&v);
        }
        args.clear();
        if (callback != nullptr) {
            std::exchange(callback, nullptr)->Release();
        }
        task = nullptr;
    }

    void Run()
    {
        if (task) {
            task();
            return;
        }
        WQDISPPARAMS block{args.data(), nullptr, static_cast<uint32_t>(args.size())};
        WQVARIANT result;
        WqVariantInit(&result);
        callback->Call(nullArgs ? nullptr : &block, &result);
        WqVariantClear(&result);
    }
};

// State shared by the engine object and its thread, so that the thread never
// touches the engine object itself.
struct EngineCore {
    std::mutex mutex;
    std::condition_variable work;  // queue or flags changed
    std::condition_variable idle;  // an item finished, or the thread ended
    std::deque<WorkItem> queue;
    bool paused = false;
    bool stopping = false;
    bool running = false;
    bool finished = false;
    std::atomic<uint64_t> executeCalls{0};
    uint64_t queued = 0;
    uint64_t completed = 0;
    uint64_t dropped = 0;

    bool Idle() const { return finished || (queue.empty() && !running); }
};

void RunEngine(const std::shared_ptr<EngineCore>& core)
{
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
        core->work.wait(lock,
                        [&] { return core->stopping || (!core->paused && !core->queue.empty()); });
        if (core->stopping) {
            break;
        }
        WorkItem item(std::move(core->queue.front()));
        core->queue.pop_front();
        core->running = true;
        lock.unlock();
        item.Run();
        item.Discard();  // the callback's reference goes on this thread
        lock.lock();
        core->running = false;
        ++core->completed;
        g_liveCounters.pendingCallbacks.fetch_sub(1, std::memory_order_relaxed);
        if (core->queue.empty()) {
            core->idle.notify_all();
        }
    }
    // Stopping: drop what is still queued, releasing it on this thread too.
    std::deque<WorkItem> rest;
    rest.swap(core->queue);
    lock.unlock();
    const auto count = static_cast<int64_t>(rest.size());
    rest.clear();
    g_liveCounters.pendingCallbacks.fetch_sub(count, std::memory_order_relaxed);
    lock.lock();
    core->dropped += static_cast<uint64_t>(count);
    core->finished = true;
    core->idle.notify_all();
}

class ScriptEngine final : public RefCounted<TestScriptEngine> {
public:
    ScriptEngine() : m_core(std::make_shared<EngineCore>())
    {
        m_thread = std::thread(RunEngine, m_core);
        m_threadId = m_thread.get_id();
    }

    ~ScriptEngine() override
    {
        Shutdown();
        std::lock_guard<std::mutex> guard(m_joinMutex);
        if (m_thread.joinable()) {
            // Only when the last reference went on the engine's own thread:
            // the thread holds the core and ends after its current item.
            m_thread.detach();
        }
    }

    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        return Answer(iid == IID_IWqUnknown || iid == HmiShd::IID_IScriptEngine ||
                          iid == IID_ITestScriptEngine,
                      static_cast<TestScriptEngine*>(this), out);
    }

    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }

    WQRESULT ExecuteScriptCallback(uint32_t /*flags*/, HmiShd::IScriptCallback* callback,
                                   WQDISPPARAMS* args, uint32_t /*reserved*/,
                                   WQVARIANT* /*result*/) override
    {
        m_core->executeCalls.fetch_add(1, std::memory_order_relaxed);
        if (callback == nullptr) {
            return WQ_E_POINTER;
        }
        WQRESULT code;
        if (m_executeFail.Take(&code)) {
            return code;
        }
        WorkItem item;
        if (args != nullptr) {
            if (args->cArgs != 0 && args->rgvarg == nullptr) {
                return WQ_E_INVALIDARG;
            }
            item.nullArgs = false;
            item.args.resize(args->cArgs);  // value-initialised: empty variants
            for (uint32_t i = 0; i < args->cArgs; ++i) {
                const WQRESULT hr = WqVariantCopyInd(&item.args[i], &args->rgvarg[i]);
                if (WQ_FAILED(hr)) {
                    item.args.resize(i);  // the failed copy left its slot empty
                    return hr;
                }
            }
        }
        callback->AddRef();
        item.callback = callback;
        return Enqueue(std::move(item));
    }

    std::thread::id ThreadId() const override { return m_threadId; }

    bool WaitIdle(std::chrono::milliseconds timeout) override
    {
        std::unique_lock<std::mutex> lock(m_core->mutex);
        return m_core->idle.wait_for(lock, timeout, [&] { return m_core->Idle(); });
    }

    void Pause() override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->paused = true;
    }

    void Resume() override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->paused = false;
        m_core->work.notify_all();
    }

    WQRESULT Post(std::function<void()> task) override
    {
        if (!task) {
            return WQ_E_INVALIDARG;
        }
        WorkItem item;
        item.task = std::move(task);
        return Enqueue(std::move(item));
    }

    void FailExecute(WQRESULT code, uint32_t count) override { m_executeFail.Arm(code, count); }

    EngineStats Stats() const override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        return EngineStats{m_core->executeCalls.load(std::memory_order_relaxed), m_core->queued,
                           m_core->completed, m_core->dropped, m_core->stopping};
    }

    void Shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_core->mutex);
            m_core->stopping = true;
            m_core->work.notify_all();
        }
        if (std::this_thread::get_id() == m_threadId) {
            return;  // cannot join itself; the loop ends after this item
        }
        std::lock_guard<std::mutex> guard(m_joinMutex);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    WQRESULT Enqueue(WorkItem&& item)
    {
        std::unique_lock<std::mutex> lock(m_core->mutex);
        if (m_core->stopping) {
            lock.unlock();
            return WQ_E_FAIL;  // `item` is discarded on this thread
        }
        m_core->queue.push_back(std::move(item));
        ++m_core->queued;
        g_liveCounters.pendingCallbacks.fetch_add(1, std::memory_order_relaxed);
        m_core->work.notify_one();
        return WQ_S_OK;
    }

    LiveToken m_live{g_liveCounters.engines};
    std::shared_ptr<EngineCore> m_core;
    std::thread m_thread;
    std::thread::id m_threadId;
    std::mutex m_joinMutex;
    FailHook m_executeFail;
};

}  // namespace

TestScriptEngine* NewEngine()
{
    return new ScriptEngine();
}

}  // namespace MemRuntime::detail

namespace MemRuntime {

TestScriptEngine* AsTestEngine(IWqUnknown* object)
{
    void* view = nullptr;
    if (object == nullptr || WQ_FAILED(object->QueryInterface(IID_ITestScriptEngine, &view))) {
        return nullptr;
    }
    auto* engine = static_cast<TestScriptEngine*>(view);
    engine->Release();  // borrowed: the caller holds the object
    return engine;
}

}  // namespace MemRuntime
