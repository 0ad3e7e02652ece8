// The context service with its runtime-info holders, the class registrations
// and the ScriptServices object that owns the engines.

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "memruntime/scriptservices_testing.h"
#include "scriptservices/common.h"
#include "wqcore/wqapi.h"
#include "wqcore/wqhost.h"

namespace MemRuntime::detail {

// Serves named context values and runtime-info holders, makes promises and owns the engines.
// ServicesState is the centre: ScriptServices fills and changes it, while context services and
// holders share its ownership. The class factories reach it through a process-wide weak slot that
// Register fills and Unregister empties; CreatePromise goes to the state directly. Values, options
// and the engine list share one mutex, and the counter block has a recursive one of its own.
// Replaced values and engines are let go outside the mutex, because that can run code which needs
// the state again.
LiveCounters g_liveCounters;

namespace {

// Key of a named context value; looked up by view, without allocation.
struct ValueKey {
    GUID context;
    std::wstring name;
};
struct ValueKeyView {
    GUID context;
    std::wstring_view name;
};

// Orders by context first and by name within a context. The is_transparent member lets find take a
// ValueKeyView, so a lookup builds no std::wstring.
struct ValueKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const
    {
        if (a.context != b.context) {
            return a.context < b.context;
        }
        return std::wstring_view(a.name) < std::wstring_view(b.name);
    }
};

std::wstring_view TextOf(WQSTR s)
{
    return std::wstring_view(WqStringText(s), WqStringLen(s));
}

}  // namespace

// Everything the services' objects share. Context services and holders keep
// it alive through a shared pointer, so one that outlives the ScriptServices
// object still works.
struct ServicesState {
    // Set in the ScriptServices constructor, before the state is shared, and not changed later;
    // that is why it is read without a lock.
    std::wstring runtimeInfoName;

    // Counter block and its lock, shared by every holder.
    mutable std::recursive_mutex blockMutex;
    // Holders give out the address of this member, so it has to stay in place as long as the state
    // lives. ResetCounters therefore overwrites it instead of replacing it.
    HmiShd::ScriptRuntimeInfo block{};

    mutable std::mutex mutex;  // guards everything below
    std::map<ValueKey, WQVARIANT, ValueKeyLess> values;
    RuntimeInfoMode runtimeInfoMode = RuntimeInfoMode::Holder;
    PromiseOptions promiseOptions;              // its engine holds one reference when set
    TestScriptEngine* defaultEngine = nullptr;  // one reference held
    // Only grows until the destructor runs, so Shutdown and WaitEnginesIdle can copy the pointers
    // under the lock and use them after it without taking references.
    std::vector<TestScriptEngine*> engines;     // every engine, one reference each

    // The hooks are atomic inside, so they are armed and taken without the mutex.
    FailHook createFail;
    FailHook getValueFail;

    // Runs when the last owner lets go, which may be a context service or holder that outlived the
    // ScriptServices object. Nobody else can reach the state by then, so no lock is taken.
    ~ServicesState()
    {
        for (auto& entry : values) {
            WqVariantClear(&entry.second);
        }
        if (promiseOptions.engine != nullptr) {
            promiseOptions.engine->Release();
        }
        for (TestScriptEngine* engine : engines) {
            // Also stops engines created after ScriptServices::Shutdown; for the others the second
            // call finds nothing left to join. The default engine survives this loop through its
            // second reference, which goes last.
            engine->Shutdown();
            engine->Release();
        }
        if (defaultEngine != nullptr) {
            defaultEngine->Release();
        }
    }
};

namespace {

class RuntimeInfoHolder final : public RefCounted<HmiShd::IScriptRuntimeInfoHolder> {
public:
    RuntimeInfoHolder(std::shared_ptr<ServicesState> state, bool giveBlock, bool answerHolder)
        : m_state(std::move(state)), m_giveBlock(giveBlock), m_answerHolder(answerHolder)
    {
    }

    ~RuntimeInfoHolder() override
    {
        // A holder released while locked must not wedge the block for every
        // other holder (released on the thread that locked it).
        for (uint32_t n = m_locks.exchange(0); n != 0; --n) {
            m_state->blockMutex.unlock();
        }
    }

    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        return Answer(iid == IID_IWqUnknown ||
                          (m_answerHolder && iid == HmiShd::IID_IScriptRuntimeInfoHolder),
                      static_cast<HmiShd::IScriptRuntimeInfoHolder*>(this), out);
    }

    WQRESULT Lock() override
    {
        // The mutex is recursive, so one thread may lock several times, even through different
        // holders, while other threads wait. The count goes up only once the mutex is owned, so it
        // never promises an unlock that is not due.
        m_state->blockMutex.lock();
        m_locks.fetch_add(1, std::memory_order_relaxed);
        return WQ_S_OK;
    }

    WQRESULT Unlock() override
    {
        uint32_t n = m_locks.load(std::memory_order_relaxed);
        // Takes one off the count without ever going below zero, so a surplus Unlock cannot
        // release a lock taken through another holder. The count does not know threads: the call
        // has to come from the thread that locked, as a recursive mutex requires.
        do {
            if (n == 0) {
                return WQ_E_FAIL;  // not locked through this holder
            }
        } while (!m_locks.compare_exchange_weak(n, n - 1, std::memory_order_relaxed));
        m_state->blockMutex.unlock();
        return WQ_S_OK;
    }

    // Does not lock by itself; access to the block is guarded only between Lock and Unlock. The
    // pointer stays good while something keeps the state alive, as this holder does. Without a
    // block the call still succeeds, with null.
    WQRESULT GetRuntimeInfo(HmiShd::ScriptRuntimeInfo** info) override
    {
        if (info == nullptr) {
            return WQ_E_POINTER;
        }
        *info = m_giveBlock ? &m_state->block : nullptr;
        return WQ_S_OK;
    }

private:
    LiveToken m_live{g_liveCounters.holders};
    std::shared_ptr<ServicesState> m_state;
    const bool m_giveBlock;
    const bool m_answerHolder;
    std::atomic<uint32_t> m_locks{0};
};

class ContextService final : public RefCounted<HmiShd::IContextService> {
public:
    explicit ContextService(std::shared_ptr<ServicesState> state) : m_state(std::move(state)) {}

    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        return Answer(iid == IID_IWqUnknown || iid == HmiShd::IID_IContextService,
                      static_cast<HmiShd::IContextService*>(this), out);
    }

    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }

    WQRESULT GetContextValue(GUID context, WQSTR name, WQVARIANT* value) override
    {
        if (value == nullptr) {
            return WQ_E_POINTER;
        }
        WQRESULT code;
        // Tested before the name is looked at, so an armed failure hits the runtime info as well
        // as stored values. Calls with a null value pointer do not use it up.
        if (m_state->getValueFail.Take(&code)) {
            return code;
        }
        const std::wstring_view text = TextOf(name);
        // Answered before the map is searched, so a value stored under this same context and name
        // would not be seen.
        if (context == HmiShd::GUID_ScriptRuntimeInfoContext && text == m_state->runtimeInfoName) {
            return RuntimeInfo(value);
        }
        // Held across the copy too, so that SetContextValue cannot swap out and free the value
        // while it is being read.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const auto found = m_state->values.find(ValueKeyView{context, text});
        if (found == m_state->values.end()) {
            return WQ_E_NOTFOUND;
        }
        return WqVariantCopy(value, &found->second);
    }

private:
    // Makes a new holder for each call, all of them on the same block. NotAnObject succeeds with
    // the plain number 0 instead, so the caller has to check the variant's type and not just the
    // result.
    WQRESULT RuntimeInfo(WQVARIANT* value)
    {
        RuntimeInfoMode mode;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            mode = m_state->runtimeInfoMode;
        }
        WqVariantInit(value);
        if (mode == RuntimeInfoMode::NotAnObject) {
            value->vt = WQVT_UI4;
            value->ulVal = 0;
            return WQ_S_OK;
        }
        // Holder sets both flags. HolderWithoutBlock answers the holder interface but gives a null
        // block; ObjectWithoutHolder has the block but refuses the holder interface.
        auto* holder = new (std::nothrow)
            RuntimeInfoHolder(m_state, mode != RuntimeInfoMode::HolderWithoutBlock,
                              mode != RuntimeInfoMode::ObjectWithoutHolder);
        if (holder == nullptr) {
            return WQ_E_OUTOFMEMORY;
        }
        value->vt = WQVT_UNKNOWN;
        value->punkVal = holder;  // the new object's reference goes to the caller
        return WQ_S_OK;
    }

    LiveToken m_live{g_liveCounters.contextServices};
    std::shared_ptr<ServicesState> m_state;
};

// The registered services. The registry calls a factory outside its lock,
// so a call may still run after the class was unregistered: the factories
// therefore reach the state through this slot (never destroyed), and hold it
// while they work.
struct RegisteredSlot {
    std::mutex mutex;
    // Weak, so that being registered does not keep the state, and with it the engines, alive.
    std::weak_ptr<ServicesState> state;
};

RegisteredSlot& Slot()
{
    static RegisteredSlot& slot = *new RegisteredSlot;
    return slot;
}

std::shared_ptr<ServicesState> RegisteredState()
{
    RegisteredSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // The strong pointer carries the factory through its work even if Unregister runs or the
    // ScriptServices object goes meanwhile. Null means that nothing is registered or the state is
    // gone.
    return slot.state.lock();
}

WQRESULT CreateContextService(void* /*context*/, IWqUnknown* outer, const IID* iid, void** out)
{
    if (iid == nullptr || out == nullptr) {
        return WQ_E_POINTER;
    }
    if (outer != nullptr) {
        return WQ_E_NOTSUPPORTED;  // no aggregation
    }
    std::shared_ptr<ServicesState> state = RegisteredState();
    if (!state) {
        return WQ_E_CLASSNOTAVAILABLE;
    }
    WQRESULT code;
    if (state->createFail.Take(&code)) {
        return code;
    }
    auto* service = new (std::nothrow) ContextService(std::move(state));
    if (service == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    const WQRESULT hr = service->QueryInterface(*iid, out);
    // Drops the creation reference. If the query succeeded, the caller's reference remains; if it
    // failed, this destroys the service.
    service->Release();
    return hr;
}

// Used by both the class factory and ScriptServices::CreatePromise, so the promise options act the
// same either way.
WQRESULT MakePromise(ServicesState& state, HmiShd::IScriptPromise** out)
{
    PromiseOptions options;
    HmiShd::IScriptEngine* engine;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        options = state.promiseOptions;
        // An engine set in the options wins over the default one. The reference is taken under the
        // lock, because SetPromiseOptions may release the engine as soon as the lock is free.
        engine = options.engine != nullptr ? options.engine : state.defaultEngine;
        if (engine != nullptr) {
            engine->AddRef();  // kept while the promise is made
        }
    }
    WQRESULT hr = options.createResult;
    // A failing createResult ends here with *out untouched. Any success code goes on and is
    // replaced, so WQ_S_FALSE still comes back as WQ_S_OK.
    if (WQ_SUCCEEDED(hr)) {
        *out = NewPromise(engine, options);
        hr = *out != nullptr ? WQ_S_OK : WQ_E_OUTOFMEMORY;
    }
    if (engine != nullptr) {
        engine->Release();
    }
    return hr;
}

WQRESULT CreatePromiseInstance(void* /*context*/, IWqUnknown* outer, const IID* iid, void** out)
{
    if (iid == nullptr || out == nullptr) {
        return WQ_E_POINTER;
    }
    if (outer != nullptr) {
        return WQ_E_NOTSUPPORTED;
    }
    const std::shared_ptr<ServicesState> state = RegisteredState();
    if (!state) {
        return WQ_E_CLASSNOTAVAILABLE;
    }
    HmiShd::IScriptPromise* promise = nullptr;
    const WQRESULT hr = MakePromise(*state, &promise);
    if (WQ_FAILED(hr)) {
        return hr;
    }
    const WQRESULT answer = promise->QueryInterface(*iid, out);
    // The caller keeps only the reference from the query, so an interface the promise does not
    // answer to ends its life here.
    promise->Release();
    return answer;
}

}  // namespace
}  // namespace MemRuntime::detail

namespace MemRuntime {

using detail::ServicesState;

// Each counter is loaded on its own, so the numbers need not belong to one moment while other
// threads are working.
void GetScriptServiceCounts(ScriptServiceCounts* out)
{
    if (out == nullptr) {
        return;
    }
    const detail::LiveCounters& c = detail::g_liveCounters;
    constexpr auto relaxed = std::memory_order_relaxed;
    *out = ScriptServiceCounts{c.promises.load(relaxed),        c.continuations.load(relaxed),
                               c.engines.load(relaxed),         c.callbacks.load(relaxed),
                               c.contextServices.load(relaxed), c.holders.load(relaxed),
                               c.callContexts.load(relaxed),    c.pendingCallbacks.load(relaxed)};
}

ScriptServices::ScriptServices() : m_state(std::make_shared<ServicesState>())
{
    // The process id makes the name differ between processes running at once: process 1234 gets
    // ScriptRuntimeInfo1234.
    m_state->runtimeInfoName = L"ScriptRuntimeInfo" + std::to_wstring(::getpid());
    m_state->defaultEngine = detail::NewEngine();
    m_state->defaultEngine->AddRef();  // one for the default, one for the list
    m_state->engines.push_back(m_state->defaultEngine);
}

ScriptServices::~ScriptServices()
{
    Shutdown();
}

WQRESULT ScriptServices::Register()
{
    // The classes are process-wide: the services registered last answer.
    detail::RegisteredSlot& slot = detail::Slot();
    // Held until the slot is filled, so a factory called right after the first registration waits
    // in RegisteredState and does not see the old slot.
    std::lock_guard<std::mutex> lock(slot.mutex);
    WQRESULT hr = WqRegisterClass(&HmiShd::CLSID_ContextService, nullptr,
                                  detail::CreateContextService, nullptr);
    if (WQ_SUCCEEDED(hr)) {
        hr = WqRegisterClass(&HmiShd::CLSID_ScriptPromise, nullptr, detail::CreatePromiseInstance,
                             nullptr);
        if (WQ_FAILED(hr)) {
            WqUnregisterClass(&HmiShd::CLSID_ContextService);
        }
    }
    if (WQ_SUCCEEDED(hr)) {
        slot.state = m_state;
    }
    return hr;
}

void ScriptServices::Unregister()
{
    detail::RegisteredSlot& slot = detail::Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Another ScriptServices object may have registered since; its classes and slot are then left
    // alone. This also makes a second call harmless.
    if (slot.state.lock() == m_state) {
        WqUnregisterClass(&HmiShd::CLSID_ContextService);
        WqUnregisterClass(&HmiShd::CLSID_ScriptPromise);
        slot.state.reset();
    }
}

// May be called more than once, and the destructor calls it again. Afterwards the stopped engines
// refuse new work with WQ_E_FAIL, while context values can still be set and read.
void ScriptServices::Shutdown()
{
    Unregister();
    std::vector<TestScriptEngine*> engines;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        engines = m_state->engines;
    }
    // Outside the lock: dropped work may release objects that reach the state.
    for (TestScriptEngine* engine : engines) {
        engine->Shutdown();
    }
}

// A null path removes the stored value. SetContextValue keeps a copy of its own, so the string
// made here is freed at the end.
void ScriptServices::SetConfigurationPath(const WQCHAR* path)
{
    WQVARIANT v;
    WqVariantInit(&v);
    if (path != nullptr) {
        v.vt = WQVT_STR;
        v.strVal = WqCreateString(path);
    }
    SetContextValue(GUID_NULL, L"ConfigurationPath", path != nullptr ? &v : nullptr);
    WqVariantClear(&v);
}

WQRESULT ScriptServices::SetContextValue(const GUID& context, const WQCHAR* name,
                                         const WQVARIANT* value)
{
    if (name == nullptr) {
        return WQ_E_INVALIDARG;
    }
    WQVARIANT copy;
    WqVariantInit(&copy);
    if (value != nullptr) {
        // Copied before the lock is taken, so a failure leaves the stored value as it was and the
        // copying holds up no other thread.
        const WQRESULT hr = WqVariantCopyInd(&copy, value);
        if (WQ_FAILED(hr)) {
            return hr;
        }
    }
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const auto found = m_state->values.find(detail::ValueKeyView{context, name});
    if (found != m_state->values.end()) {
        // A null value swaps an empty variant in before the entry is erased, so the old contents
        // end up in `copy` both when replacing and when removing.
        std::swap(copy, found->second);  // `copy` now holds the old value
        if (value == nullptr) {
            m_state->values.erase(found);
        }
    } else if (value != nullptr) {
        // The map entry takes over the contents bit by bit, so this path returns without clearing
        // `copy`; clearing it would free what the map now holds.
        m_state->values.emplace(detail::ValueKey{context, name}, copy);
        return WQ_S_OK;
    }
    // Clearing may release the last reference to an object whose destructor calls back into these
    // services, which would deadlock on the held mutex.
    lock.unlock();
    WqVariantClear(&copy);
    return WQ_S_OK;
}

const std::wstring& ScriptServices::RuntimeInfoName() const
{
    return m_state->runtimeInfoName;
}

void ScriptServices::SetRuntimeInfoMode(RuntimeInfoMode mode)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->runtimeInfoMode = mode;
}

uint64_t ScriptServices::Counter(uint32_t index) const
{
    // Waits while another thread has the block locked through a holder. An index past the end of
    // the array gives 0.
    std::lock_guard<std::recursive_mutex> lock(m_state->blockMutex);
    constexpr uint32_t size = sizeof(m_state->block.counters) / sizeof(m_state->block.counters[0]);
    return index < size ? m_state->block.counters[index] : 0;
}

void ScriptServices::ResetCounters()
{
    std::lock_guard<std::recursive_mutex> lock(m_state->blockMutex);
    m_state->block = HmiShd::ScriptRuntimeInfo{};
}

// Only a failure code arms the hook; a success code disarms it. With a count of 2 the next two
// creations fail and the third goes through, whereas kFailAlways does not run down.
void ScriptServices::FailContextServiceCreation(WQRESULT code, uint32_t count)
{
    m_state->createFail.Arm(code, count);
}

void ScriptServices::FailGetContextValue(WQRESULT code, uint32_t count)
{
    m_state->getValueFail.Arm(code, count);
}

void ScriptServices::SetPromiseOptions(const PromiseOptions& options)
{
    if (options.engine != nullptr) {
        // The new engine gets its reference before the old one loses its own, so setting the same
        // engine again cannot destroy it in between.
        options.engine->AddRef();
    }
    HmiShd::IScriptEngine* old;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        old = m_state->promiseOptions.engine;
        m_state->promiseOptions = options;
    }
    // Done outside the lock: a last release would stop the engine and wait for its thread, whose
    // current item may need the mutex.
    if (old != nullptr) {
        old->Release();
    }
}

void ScriptServices::ClearFailures()
{
    m_state->createFail.Disarm();
    m_state->getValueFail.Disarm();
    // Empty options also drop the reference to an engine set earlier, so new promises use the
    // default engine again. Stored context values and counters are not touched.
    SetPromiseOptions(PromiseOptions{});
    SetRuntimeInfoMode(RuntimeInfoMode::Holder);
}

// Borrowed: no reference is added, and the pointer is good only while the state lives. The default
// engine is set in the constructor and not changed, so no lock is needed.
TestScriptEngine* ScriptServices::Engine() const
{
    return m_state->defaultEngine;
}

// The list owns the only reference, so the caller borrows the pointer and must not release it
// without an AddRef of its own.
TestScriptEngine* ScriptServices::CreateEngine()
{
    TestScriptEngine* engine = detail::NewEngine();
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->engines.push_back(engine);  // the new object's reference
    return engine;
}

bool ScriptServices::WaitEnginesIdle(std::chrono::milliseconds timeout) const
{
    std::vector<TestScriptEngine*> engines;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        engines = m_state->engines;
    }
    // One deadline covers all engines: with 500 ms, a first engine that takes 200 ms leaves about
    // 300 ms for the next. Engines are checked one after another, so an earlier one may have new
    // work by the time this returns true.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (TestScriptEngine* engine : engines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once time is up the wait is clamped to zero, which still tests the engine, so one that
        // is already idle does not fail the call. A paused engine with queued items is not idle.
        if (!engine->WaitIdle(std::max(left, std::chrono::milliseconds(0)))) {
            return false;
        }
    }
    return true;
}

WQRESULT ScriptServices::CreatePromise(HmiShd::IScriptPromise** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    // Does not go through the class registry, so it works without Register.
    return detail::MakePromise(*m_state, out);
}

RecordingCallback* ScriptServices::CreateCallback()
{
    return CreateRecordingCallback(m_state->defaultEngine);
}

}  // namespace MemRuntime
