// Test hooks: live counts and fault injection.
#include <mutex>

#include "internal.h"

namespace wqcore {

std::atomic<int64_t> g_live[kLiveKinds] = {};
// Bit n is set while fail point n is armed. The hooks change it while holding the FailState lock,
// so it stays in step with the counts.
std::atomic<uint32_t> g_armedPoints{0};

namespace {

static_assert(WQ_FAIL_COUNT_ <= 32, "one bit per fail point");

constexpr uint32_t kForever = 0xFFFFFFFFu;

// For each point, skip is the number of calls still to let through and count the number of
// failures still to come; a count of 0 means disarmed.
struct FailState {
    std::mutex lock;
    uint32_t skip[WQ_FAIL_COUNT_] = {};
    uint32_t count[WQ_FAIL_COUNT_] = {};
};

// Never destroyed: modules may call the framework from their own exit code.
FailState& Failures()
{
    static FailState& s = *new FailState;
    return s;
}

}  // namespace

// Decides one call at a fail point. With skip 2 and count 1, two calls pass, the third fails and
// the point then disarms itself.
bool ShouldFailSlow(WqFailPoint point) noexcept
{
    FailState& f = Failures();
    std::lock_guard<std::mutex> guard(f.lock);
    if (f.count[point] == 0) {
        return false;  // disarmed by another thread meanwhile
    }
    if (f.skip[point] > 0) {
        --f.skip[point];
        return false;
    }
    // A count of kForever is not used up; it fails until the point is set again or cleared.
    if (f.count[point] != kForever && --f.count[point] == 0) {
        g_armedPoints.fetch_and(~(1u << point), std::memory_order_relaxed);
    }
    return true;
}

}  // namespace wqcore

using namespace wqcore;

extern "C" {

WQCORE_API void WqTestGetLiveCounts(WqLiveCounts* out)
{
    if (out == nullptr) {
        return;
    }
    // The counters are loaded one after another, so the figures form a consistent whole just when
    // no other thread is creating or destroying objects.
    out->strings = g_live[kLiveStrings].load(std::memory_order_relaxed);
    out->arrays = g_live[kLiveArrays].load(std::memory_order_relaxed);
    out->refs = g_live[kLiveRefs].load(std::memory_order_relaxed);
    out->srefs = g_live[kLiveSrefs].load(std::memory_order_relaxed);
    out->configObjects = g_live[kLiveConfig].load(std::memory_order_relaxed);
    out->criticalSections = g_live[kLiveCritSecs].load(std::memory_order_relaxed);
}

// Replaces the previous setting of the point rather than adding to it; a count of 0 disarms it.
WQCORE_API void WqTestFailAt(WqFailPoint point, uint32_t skip, uint32_t count)
{
    if (point >= WQ_FAIL_COUNT_) {
        return;
    }
    FailState& f = Failures();
    std::lock_guard<std::mutex> guard(f.lock);
    f.skip[point] = skip;
    f.count[point] = count;
    if (count != 0) {
        g_armedPoints.fetch_or(1u << point, std::memory_order_relaxed);
    } else {
        g_armedPoints.fetch_and(~(1u << point), std::memory_order_relaxed);
    }
}

WQCORE_API void WqTestClearFailures()
{
    FailState& f = Failures();
    std::lock_guard<std::mutex> guard(f.lock);
    for (uint32_t i = 0; i < WQ_FAIL_COUNT_; ++i) {
        f.skip[i] = 0;
        f.count[i] = 0;
    }
    // Cleared under the same lock as the counts, so a concurrent WqTestFailAt cannot end up half
    // undone.
    g_armedPoints.store(0, std::memory_order_relaxed);
}

}  // extern "C"
