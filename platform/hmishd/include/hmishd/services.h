// Script runtime services: promises, the script engine, script callbacks,
// the context service with its shared counters, and the call context of a
// script call.
#pragma once

#include "wqcore/wqinterfaces.h"

namespace HmiShd {

// {5138D923-15F9-4452-866B-1D763A8588E2}
inline constexpr CLSID CLSID_ScriptPromise = {
    0x5138D923, 0x15F9, 0x4452, {0x86, 0x6B, 0x1D, 0x76, 0x3A, 0x85, 0x88, 0xE2}};
// {D372CCEC-A56C-4027-845B-9E6DD072D4EB}
inline constexpr IID IID_IScriptPromise = {
    0xD372CCEC, 0xA56C, 0x4027, {0x84, 0x5B, 0x9E, 0x6D, 0xD0, 0x72, 0xD4, 0xEB}};
// {C983AD53-E24C-4449-8E5C-450504C340EF}
inline constexpr IID IID_IScriptEngine = {
    0xC983AD53, 0xE24C, 0x4449, {0x8E, 0x5C, 0x45, 0x05, 0x04, 0xC3, 0x40, 0xEF}};
// {BCB502A9-5117-4AAC-99E4-A3B081FE7EA1}
inline constexpr IID IID_IScriptCallback = {
    0xBCB502A9, 0x5117, 0x4AAC, {0x99, 0xE4, 0xA3, 0xB0, 0x81, 0xFE, 0x7E, 0xA1}};
// {7366A28C-A57B-4F15-BBA9-901B9FF18101}
inline constexpr CLSID CLSID_ContextService = {
    0x7366A28C, 0xA57B, 0x4F15, {0xBB, 0xA9, 0x90, 0x1B, 0x9F, 0xF1, 0x81, 0x01}};
// {A3418513-E949-4ACC-8BB8-16D127A0878F}
inline constexpr IID IID_IContextService = {
    0xA3418513, 0xE949, 0x4ACC, {0x8B, 0xB8, 0x16, 0xD1, 0x27, 0xA0, 0x87, 0x8F}};
// {E6B92CFD-B450-46C3-8A83-E66D401C6ED4}
inline constexpr GUID GUID_ScriptRuntimeInfoContext = {
    0xE6B92CFD, 0xB450, 0x46C3, {0x8A, 0x83, 0xE6, 0x6D, 0x40, 0x1C, 0x6E, 0xD4}};
// {B94A0944-634B-4C4B-9CEA-25FF439CBB62}
inline constexpr IID IID_IScriptRuntimeInfoHolder = {
    0xB94A0944, 0x634B, 0x4C4B, {0x9C, 0xEA, 0x25, 0xFF, 0x43, 0x9C, 0xBB, 0x62}};
// {DAF46519-5381-41E7-8FC7-46C6E3F80588}
inline constexpr IID IID_ICallContext = {
    0xDAF46519, 0x5381, 0x41E7, {0x8F, 0xC7, 0x46, 0xC6, 0xE3, 0xF8, 0x05, 0x88}};
// {C072EAD4-C2BB-48E1-A098-BAC457F1BF0C}
inline constexpr IID IID_IContextNameResolver = {
    0xC072EAD4, 0xC2BB, 0x48E1, {0xA0, 0x98, 0xBA, 0xC4, 0x57, 0xF1, 0xBF, 0x0C}};

class IScriptEngine;

// A script function (for example one assigned to an event property), or the
// continuation of a settled promise.
// Slots: 4 GetScriptEngine, 5 Call.
class IScriptCallback : public IWqUnknown {
public:
    // The engine that runs this callback.
    virtual WQRESULT GetScriptEngine(IScriptEngine** engine) = 0;
    // Runs the function with the given arguments; called by the engine on
    // its own thread.
    virtual WQRESULT Call(WQDISPPARAMS* args, WQVARIANT* result) = 0;

protected:
    ~IScriptCallback() = default;
};

// Slots: 4 Reserved4, 5 Reserved5, 6 Reserved6, 7 Reserved7, 8 Reserved8, 9 ExecuteScriptCallback.
class IScriptEngine : public IWqUnknown {
public:
    virtual WQRESULT Reserved4() = 0;
    virtual WQRESULT Reserved5() = 0;
    virtual WQRESULT Reserved6() = 0;
    virtual WQRESULT Reserved7() = 0;
    virtual WQRESULT Reserved8() = 0;
    // Queues `callback` to run on the engine's own thread with a copy of
    // `args` (may be null) and returns at once; it never waits for the
    // script thread. `flags` and `reserved` are 0, `result` null.
    virtual WQRESULT ExecuteScriptCallback(uint32_t flags, IScriptCallback* callback,
                                           WQDISPPARAMS* args, uint32_t reserved,
                                           WQVARIANT* result) = 0;

protected:
    ~IScriptEngine() = default;
};

// A promise handed to a script; settled once from any thread.
// Slots: 4 GetScriptEngine, 5 Reserved5, 6 Reserved6, 7 Resolve, 8 Reject.
class IScriptPromise : public IWqUnknown {
public:
    virtual WQRESULT GetScriptEngine(IScriptEngine** engine) = 0;
    virtual WQRESULT Reserved5() = 0;
    virtual WQRESULT Reserved6() = 0;
    // Settle the promise; *callback receives the continuation to hand to the
    // engine with ExecuteScriptCallback (the caller releases it). A promise
    // that is already settled ignores further settling.
    virtual WQRESULT Resolve(WQVARIANT value, IScriptCallback** callback) = 0;
    virtual WQRESULT Reject(WQVARIANT value, IScriptCallback** callback) = 0;

protected:
    ~IScriptPromise() = default;
};

// The runtime's block of live-object counters, indexed from 0.
struct ScriptRuntimeInfo {
    uint64_t counters[32];
};

// Slots: 4 Lock, 5 Unlock, 6 GetRuntimeInfo.
class IScriptRuntimeInfoHolder : public IWqUnknown {
public:
    virtual WQRESULT Lock() = 0;
    virtual WQRESULT Unlock() = 0;
    virtual WQRESULT GetRuntimeInfo(ScriptRuntimeInfo** info) = 0;

protected:
    ~IScriptRuntimeInfoHolder() = default;
};

// Named values of the runtime, per context GUID. Known values:
// "ConfigurationPath" under the all-zero GUID (a string), and
// "ScriptRuntimeInfo<pid>" under GUID_ScriptRuntimeInfoContext (an object
// answering IScriptRuntimeInfoHolder).
// Slots: 4 Reserved4, 5 GetContextValue.
class IContextService : public IWqUnknown {
public:
    virtual WQRESULT Reserved4() = 0;
    // *value is overwritten (callers pass an empty variant).
    virtual WQRESULT GetContextValue(GUID context, WQSTR name, WQVARIANT* value) = 0;

protected:
    ~IContextService() = default;
};

// Resolves a script's short object name in the context of its call.
// Slots: 4 ResolveSRef.
class IContextNameResolver : public IWqUnknown {
public:
    // *result receives a new SREF whose name is the full-qualified name.
    virtual WQRESULT ResolveSRef(SREF* name, uint32_t flags, SREF** result) = 0;

protected:
    ~IContextNameResolver() = default;
};

// Values of the current script call. Value ids: 6 the name-resolution object
// (an object answering IContextNameResolver), 64 the system number (type 8),
// 80 the local flag (type 6).
// Slots: 4 GetValue.
class ICallContext : public IWqUnknown {
public:
    // *value is overwritten (callers pass an empty variant).
    virtual WQRESULT GetValue(uint32_t id, WQVARIANT* value) = 0;

protected:
    ~ICallContext() = default;
};

}  // namespace HmiShd
