// Duration tracing: the record a timed script operation starts on entry and
// the duration line it writes on exit. Tracing code writes the line with the
// unit's WriteDurationLine (framework/tracing.h).
#pragma once

#include <cstdint>

#include "framework/traceengine.h"
#include "framework/wqstring.h"

namespace CCLumora {

class CDurationTrace {
public:
    // Takes the start and shares the name.
    explicit CDurationTrace(const CWqString& operationName) noexcept;

    CDurationTrace(const CDurationTrace&) = delete;
    CDurationTrace& operator=(const CDurationTrace&) = delete;

    // Shares the new name (unless it is the record's own) and starts anew.
    void Restart(const CWqString& operationName) noexcept;

    // When the engine has the flag `performanceFlag` on, whatever its level:
    // "ObjectModel = %1, duration = %2 microseconds" with the name and the
    // microseconds since the start, at level (flag bit | 5), with the session
    // rule of WriteTraceMessage.
    void WriteLine(const CTraceEngine& engine, uint8_t performanceFlag) const noexcept;

    int64_t Start() const noexcept { return m_start; }
    const CWqString& OperationName() const noexcept { return m_operationName; }

private:
    int64_t m_start;
    CWqString m_operationName;
};

// The name of a timed operation for a namespace-scope constant, made at load
// so that no call allocates it; without memory it is null and the duration
// line goes without a name.
//
//   const CWqString kDurationName = MakeDurationName(L"CCLumora::CFoo::Bar");
CWqString MakeDurationName(const wchar_t* operationName) noexcept;

// The steady clock in whole microseconds (nanoseconds / 1000, truncated).
int64_t DurationClockMicroseconds() noexcept;

namespace test_hooks {
// Replaces the clock of the duration records; null restores the steady
// clock.
using DurationClock = int64_t (*)();
void SetDurationClock(DurationClock clock) noexcept;
}  // namespace test_hooks

}  // namespace CCLumora
