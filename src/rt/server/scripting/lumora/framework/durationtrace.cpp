/*
 * Measures how long an operation took and writes it as one trace line. A record reads the clock
 * when made or restarted, and WriteLine reads it again and subtracts. Both readings come from
 * DurationClockMicroseconds, which a test can redirect through an atomic function pointer.
 */
#include "framework/durationtrace.h"

#include <atomic>
#include <chrono>

#include "framework/tracemessage.h"

namespace CCLumora {

namespace {

std::atomic<test_hooks::DurationClock> g_clock{nullptr};

constexpr const char* kDurationFormat = "ObjectModel = %1, duration = %2 microseconds";
constexpr uint32_t kDurationLevel = 5;

}  // namespace

int64_t DurationClockMicroseconds() noexcept
{
    // Loaded once, so the pointer tested is the one called even if another thread resets it in
    // between.
    const test_hooks::DurationClock clock = g_clock.load(std::memory_order_relaxed);
    if (clock != nullptr) {
        return clock();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Whole microseconds only: 1999 ns gives 1.
    return static_cast<int64_t>(ns.count()) / 1000;
}

CDurationTrace::CDurationTrace(const CWqString& operationName) noexcept
    : m_start(DurationClockMicroseconds()), m_operationName(operationName)
{
}

void CDurationTrace::Restart(const CWqString& operationName) noexcept
{
    if (&operationName != &m_operationName) {
        m_operationName = operationName;
    }
    // Read after the name is assigned, so that work is not counted in the duration.
    m_start = DurationClockMicroseconds();
}

void CDurationTrace::WriteLine(const CTraceEngine& engine, uint8_t performanceFlag) const noexcept
{
    const uint32_t flagBit = TraceFlagBit(performanceFlag);
    // With the flag off, neither the clock is read nor any text built.
    if ((engine.Word() & flagBit) == 0) {
        return;
    }
    // Taken before the name is converted and the message built, which keeps the cost of tracing
    // out of the figure.
    const int64_t elapsed = DurationClockMicroseconds() - m_start;
    try {
        const std::string name = ToUtf8(m_operationName);
        CTraceMessage message(kDurationFormat);
        message.AddParam(name);
        message.AddParam(elapsed);
        WriteTraceMessage(engine, flagBit | kDurationLevel, message);
    } catch (...) {
        // Tracing never fails the operation.
    }
}

namespace test_hooks {

void SetDurationClock(DurationClock clock) noexcept
{
    g_clock.store(clock, std::memory_order_relaxed);
}

}  // namespace test_hooks

CWqString MakeDurationName(const wchar_t* operationName) noexcept
{
    try {
        return CWqString(operationName);
    } catch (...) {
        // An exception must not leave this noexcept function, as that would end the process.
        return CWqString();
    }
}

}  // namespace CCLumora
