// A promise of the script runtime that an asynchronous script member hands
// to its script, and the settling of a promise: resolved with a value or
// rejected with a code, the continuation it hands back passed to the
// promise's script engine and released.
//
// Memory running out while settling does not leave the script waiting: a
// settling that fails for want of memory rejects the promise with the
// caller's out-of-memory code instead, and a continuation that the engine
// does not take for want of memory is handed to it once more.
//
// Threads: a CScriptPromise is made and handed out on the script engine's
// thread; its settling claim may be taken on any thread (atomic). Settling
// runs on whichever thread completes the request.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/wqinterfaceptr.h"
#include "hmishd/services.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// A promise for one request: made once, handed to the script, settled once.
class CScriptPromise {
public:
    CScriptPromise() noexcept = default;
    CScriptPromise(const CScriptPromise&) = delete;
    CScriptPromise& operator=(const CScriptPromise&) = delete;

    // Asks the script runtime for a new promise (CLSID_ScriptPromise). False
    // when the runtime made none; get() is then null.
    bool Create() noexcept;

    HmiShd::IScriptPromise* get() const noexcept { return m_promise.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(m_promise); }

    // The promise to the script: `*result` is cleared and receives it as a
    // type-25 value with one reference (an empty value without promise);
    // when the clearing fails `*result` keeps what it held. Null `result`:
    // nothing.
    void HandOut(WQVARIANT* result) const noexcept;

    // True for the first caller only: the one that settles the promise.
    bool ClaimSettling() noexcept { return !m_settled.exchange(true); }

private:
    CWqInterfacePtr<HmiShd::IScriptPromise> m_promise;
    std::atomic<bool> m_settled{false};
};

// The script engine of `promise`; null without promise, or when the promise
// gives none.
CWqInterfacePtr<HmiShd::IScriptEngine> ScriptEngineOf(HmiShd::IScriptPromise* promise) noexcept;

// Resolves `promise` with `value` when `code` is not negative, else rejects
// it with `code` (type 8); the settling's own result is not looked at,
// except that WQ_E_OUTOFMEMORY rejects it with `outOfMemoryCode` instead.
// The continuation it hands back goes to `engine` (once more when the
// engine answers WQ_E_OUTOFMEMORY) and is released. The engine's answer;
// 0 when no continuation came back. A promise or engine that throws
// std::bad_alloc counts as answering WQ_E_OUTOFMEMORY.
WQRESULT SettleScriptPromise(HmiShd::IScriptPromise& promise, HmiShd::IScriptEngine& engine,
                             WQRESULT code, const WQVARIANT& value,
                             uint32_t outOfMemoryCode) noexcept;

}  // namespace CCLumora
