// Test views of the script services' objects. Each view is the object itself:
// the hmishd interface plus operations for tests. Reach a view from any
// interface pointer with the As...() functions (or QueryInterface with the
// view's id). Waits are bounded and use condition variables.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "memruntime/scriptservices.h"

namespace MemRuntime {

// {9E86FB0B-89B3-4987-BF9A-EE5C2B547741}
inline constexpr IID IID_ITestScriptEngine = {
    0x9E86FB0B, 0x89B3, 0x4987, {0xBF, 0x9A, 0xEE, 0x5C, 0x2B, 0x54, 0x77, 0x41}};
// {43BFAFF0-3F1E-4F33-B6D9-5A1AC11CCF09}
inline constexpr IID IID_ITestScriptPromise = {
    0x43BFAFF0, 0x3F1E, 0x4F33, {0xB6, 0xD9, 0x5A, 0x1A, 0xC1, 0x1C, 0xCF, 0x09}};
// {854ED792-17DA-4AB2-BB1B-174C5DB15456}
inline constexpr IID IID_IRecordingScriptCallback = {
    0x854ED792, 0x17DA, 0x4AB2, {0xBB, 0x1B, 0x17, 0x4C, 0x5D, 0xB1, 0x54, 0x56}};
// {2C2EFB87-38EB-4654-A326-CB650F9112CF}
inline constexpr IID IID_ITestCallContext = {
    0x2C2EFB87, 0x38EB, 0x4654, {0xA3, 0x26, 0xCB, 0x65, 0x0F, 0x91, 0x12, 0xCF}};

// ---------------------------------------------------------------------------
// Script engine
// ---------------------------------------------------------------------------

struct EngineStats {
    uint64_t executeCalls;  // ExecuteScriptCallback calls, refused ones included
    uint64_t queued;        // callbacks and tasks accepted
    uint64_t completed;     // run to their end
    uint64_t dropped;       // released unrun because the engine stopped
    bool stopping;          // Shutdown has been asked for
};

// ExecuteScriptCallback copies the argument block (by-reference values as
// their values), queues the callback and returns; the engine's thread calls
// it, then clears the copies and releases the callback there. A stopped
// engine refuses with WQ_E_FAIL.
class TestScriptEngine : public HmiShd::IScriptEngine {
public:
    virtual std::thread::id ThreadId() const = 0;
    // True once nothing is queued or running (or the engine has stopped).
    virtual bool WaitIdle(std::chrono::milliseconds timeout) = 0;
    // While paused, queued work stays queued.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Queues a task to run on the engine's thread, in order with callbacks.
    virtual WQRESULT Post(std::function<void()> task) = 0;
    // The next `count` ExecuteScriptCallback calls fail with `code` and queue
    // nothing; code 0 disarms.
    virtual void FailExecute(WQRESULT code, uint32_t count = kFailAlways) = 0;
    virtual EngineStats Stats() const = 0;
    // Stops the engine: the running callback finishes, queued work is dropped,
    // the thread is joined (not when called on the engine's own thread: then
    // the thread only ends after the current item).
    virtual void Shutdown() = 0;

protected:
    ~TestScriptEngine() = default;
};

// ---------------------------------------------------------------------------
// Promise
// ---------------------------------------------------------------------------

enum class PromiseState { Pending, Resolved, Rejected };

struct PromiseSnapshot {
    PromiseState state;
    uint16_t valueType;                  // type code of the kept value
    uint32_t rejectCode;                 // the rejection's value as a 32-bit number
    uint32_t settleCalls;                // Resolve and Reject calls, ignored ones included
    uint32_t continuationRuns;           // runs of the settling call's continuation
    std::thread::id continuationThread;  // thread of its latest run
};

// Resolve and Reject keep a deep copy of the value; the first settling holds,
// a later one returns WQ_S_FALSE and hands back a continuation that does
// nothing. Value arguments stay the caller's.
class TestScriptPromise : public HmiShd::IScriptPromise {
public:
    virtual PromiseSnapshot Snapshot() const = 0;
    // A deep copy of the kept value into *out (overwritten).
    virtual WQRESULT CopyValue(WQVARIANT* out) const = 0;
    // True once settled and, with `continuation`, once the settling call's
    // continuation has run.
    virtual bool WaitSettled(std::chrono::milliseconds timeout, bool continuation = true) = 0;

protected:
    ~TestScriptPromise() = default;
};

// ---------------------------------------------------------------------------
// Recording callback
// ---------------------------------------------------------------------------

struct RecordedCall {
    std::vector<WQVARIANT> args;  // deep copies, first script argument first
    bool nullArgs;                // called without an argument block
    std::thread::id thread;
};

// Records every Call with copies of its arguments, then runs the hook (when
// set) and returns its result (0 without a hook).
class RecordingCallback : public HmiShd::IScriptCallback {
public:
    using CallHook = std::function<WQRESULT(WQDISPPARAMS* args)>;

    virtual size_t CallCount() const = 0;
    // Valid while the callback lives and ClearCalls is not called.
    virtual const RecordedCall& RecordedAt(size_t index) const = 0;
    virtual bool WaitForCalls(size_t count, std::chrono::milliseconds timeout) = 0;
    virtual void ClearCalls() = 0;
    virtual void SetCallHook(CallHook hook) = 0;
    virtual void SetEngineAnswer(const EngineAnswer& answer) = 0;

protected:
    ~RecordingCallback() = default;
};

// ---------------------------------------------------------------------------
// Call context
// ---------------------------------------------------------------------------

class TestCallContext : public HmiShd::ICallContext {
public:
    // Replaces value `id` with a copy of `value`; null removes it.
    virtual WQRESULT SetValue(uint32_t id, const WQVARIANT* value) = 0;
    // The next `count` GetValue calls fail with `code`; code 0 disarms.
    virtual void FailGetValue(WQRESULT code, uint32_t count = kFailAlways) = 0;
    virtual uint32_t GetValueCalls() const = 0;

protected:
    ~TestCallContext() = default;
};

// The view of an object made by these services, or null for any other object.
// No reference is added: the view is valid while the caller holds the object.
TestScriptEngine* AsTestEngine(IWqUnknown* object);
TestScriptPromise* AsTestPromise(IWqUnknown* object);
RecordingCallback* AsRecordingCallback(IWqUnknown* object);
TestCallContext* AsTestCallContext(IWqUnknown* object);

}  // namespace MemRuntime
