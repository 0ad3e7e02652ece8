#include "framework/scriptpromise.h"

#include <new>

#include "framework/wqvariant.h"

namespace CCLumora {

bool CScriptPromise::Create() noexcept
{
    if (WQ_FAILED(WqCreateInstance(&HmiShd::CLSID_ScriptPromise, nullptr,
                                   &HmiShd::IID_IScriptPromise, nullptr,
                                   m_promise.receive_void()))) {
        m_promise.reset();
    }
    return static_cast<bool>(m_promise);
}

void CScriptPromise::HandOut(WQVARIANT* result) const noexcept
{
    if (result == nullptr) {
        return;
    }
    CWqVariant value;
    if (m_promise) {
        value.Get().vt = WQVT_UNKNOWN;
        value.Get().punkVal = CWqInterfacePtr<IWqUnknown>(m_promise.get()).detach();
    }
    MoveToResult(value, result);
}

CWqInterfacePtr<HmiShd::IScriptEngine> ScriptEngineOf(HmiShd::IScriptPromise* promise) noexcept
{
    CWqInterfacePtr<HmiShd::IScriptEngine> engine;
    if (promise == nullptr || WQ_FAILED(promise->GetScriptEngine(engine.receive()))) {
        engine.reset();
    }
    return engine;
}

namespace {

// A call into the script runtime; one that throws std::bad_alloc (which no
// interface should let out) answers WQ_E_OUTOFMEMORY.
template <class Call>
WQRESULT Guarded(const Call& call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
}

// Rejects `promise` with `code`; `*callback` receives the continuation (one
// it held is dropped first).
WQRESULT Reject(HmiShd::IScriptPromise& promise, uint32_t code,
                CWqInterfacePtr<HmiShd::IScriptCallback>* callback) noexcept
{
    CWqVariant rejection;
    rejection.Get().vt = WQVT_UI4;
    rejection.Get().ulVal = code;
    return Guarded([&] { return promise.Reject(rejection.Get(), callback->receive()); });
}

}  // namespace

WQRESULT SettleScriptPromise(HmiShd::IScriptPromise& promise, HmiShd::IScriptEngine& engine,
                             WQRESULT code, const WQVARIANT& value,
                             uint32_t outOfMemoryCode) noexcept
{
    CWqInterfacePtr<HmiShd::IScriptCallback> callback;
    const WQRESULT settled =
        WQ_SUCCEEDED(code) ? Guarded([&] { return promise.Resolve(value, callback.receive()); })
                           : Reject(promise, static_cast<uint32_t>(code), &callback);
    if (settled == WQ_E_OUTOFMEMORY) {
        // A promise left pending would leave its script waiting.
        Reject(promise, outOfMemoryCode, &callback);
    }
    if (!callback) {
        return WQ_S_OK;
    }
    const auto execute = [&] {
        return Guarded(
            [&] { return engine.ExecuteScriptCallback(0, callback.get(), nullptr, 0, nullptr); });
    };
    WQRESULT executed = execute();
    if (executed == WQ_E_OUTOFMEMORY) {
        // Not taken: its script would wait for it.
        executed = execute();
    }
    return executed;
}

}  // namespace CCLumora
