// Shared pieces of the script services: reference counting, live counts and
// failure hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "internal/refcounted.h"
#include "memruntime/scriptservices.h"
#include "wqcore/wqinterfaces.h"

namespace MemRuntime::detail {

// Process-wide live counts; constant-initialised and never destroyed, so
// that objects released during static destruction still count correctly.
struct LiveCounters {
    std::atomic<int64_t> promises{0};
    std::atomic<int64_t> continuations{0};
    std::atomic<int64_t> engines{0};
    std::atomic<int64_t> callbacks{0};
    std::atomic<int64_t> contextServices{0};
    std::atomic<int64_t> holders{0};
    std::atomic<int64_t> callContexts{0};
    std::atomic<int64_t> pendingCallbacks{0};
};

extern LiveCounters g_liveCounters;

using internal::RefCounted;
// Counts one live object for as long as it exists.
using LiveToken = internal::Counted;

// Fails a number of calls with a code: one relaxed load when disarmed.
class FailHook {
public:
    void Arm(WQRESULT code, uint32_t count)
    {
        m_code.store(code, std::memory_order_relaxed);
        m_remaining.store(code < 0 ? count : 0, std::memory_order_release);
    }
    void Disarm() { m_remaining.store(0, std::memory_order_release); }

    // True (with the code) when this call is to fail.
    bool Take(WQRESULT* code)
    {
        uint32_t left = m_remaining.load(std::memory_order_relaxed);
        while (left != 0) {
            const uint32_t next = left == kFailAlways ? left : left - 1;
            if (m_remaining.compare_exchange_weak(left, next, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
                *code = m_code.load(std::memory_order_relaxed);
                return true;
            }
        }
        return false;
    }

private:
    std::atomic<WQRESULT> m_code{WQ_S_OK};
    std::atomic<uint32_t> m_remaining{0};
};

// Object makers of the parts (one reference for the caller; null when out of
// memory).
TestScriptEngine* NewEngine();
HmiShd::IScriptPromise* NewPromise(HmiShd::IScriptEngine* engine, const PromiseOptions& options);

}  // namespace MemRuntime::detail
