// The module's trace engines (one per component of the domain "Lumora") and
// the flags that every tracing compilation unit registers on them.
//
// Set-up and teardown
//   The engines are constant-initialised: before their creation they hold no
//   handle and a flags word that reads 0, so a check made at any time is
//   safe. They are created at load and destroyed at unload in the order of
//   framework/moduleglobals.h.
//
// Use the macros of framework/tracing.h; nothing else of this header is
// needed by tracing code.
#pragma once

#include <atomic>
#include <cstdint>

#include "zephtrace/zephtrace.h"

// Constant initialisation, checked by the compiler.
#if defined(__clang__)
#define LUMORA_CONSTINIT [[clang::require_constant_initialization]]
#else
#define LUMORA_CONSTINIT __constinit
#endif

namespace CCLumora {

class CTraceMessage;

// Message levels: a message of level L is written when (flags word & 7) >= L.
inline constexpr uint32_t kTraceLevelError = 2;
inline constexpr uint32_t kTraceLevelNotice = 3;
inline constexpr uint32_t kTraceLevelDetail = 5;

// The bit of a flag number in the flags word; numbers below 4 (0 is "not
// registered") and above 31 give no bit.
constexpr uint32_t TraceFlagBit(uint8_t flagNumber) noexcept
{
    return flagNumber < 32 ? (1u << flagNumber) & ~0xFu : 0u;
}

// The word every engine reads while it does not exist: level 0, no flags.
extern const trace_flags_word kNoTraceFlags;

class CTraceEngine {
public:
    // An engine of the domain "Lumora"; nothing is created yet.
    constexpr explicit CTraceEngine(const char* component) noexcept
        : m_component(component), m_flags(&kNoTraceFlags), m_handle(0)
    {
    }

    CTraceEngine(const CTraceEngine&) = delete;
    CTraceEngine& operator=(const CTraceEngine&) = delete;

    // The current flags word; 0 when the engine does not exist.
    uint32_t Word() const noexcept
    {
        return m_flags.load(std::memory_order_acquire)->load(std::memory_order_relaxed);
    }
    // True when a message of `level` is to be written.
    bool IsOn(uint32_t level) const noexcept { return (Word() & TRACE_LEVEL_MASK) >= level; }
    // True when the flag with this number (as registration returned it) is on.
    bool HasFlag(uint8_t flagNumber) const noexcept
    {
        return (Word() & TraceFlagBit(flagNumber)) != 0;
    }

    trace_engine_handle Handle() const noexcept { return m_handle.load(std::memory_order_acquire); }
    const char* Component() const noexcept { return m_component; }

    // Hands the message to the trace library as it is: its format, parameter
    // word, count and parameters. Nothing is written without an engine.
    void Write(uint32_t reserved1, uint32_t reserved2, uint32_t level,
               const CTraceMessage& message) const noexcept;

    // The number the library gives `name` on this engine; 0 without engine.
    uint8_t RegisterFlag(const char* name) const noexcept;

    // Creates the engine unless it exists; a failure leaves it without one.
    // Load-time only (no tracing may run on other threads).
    void Create() noexcept;
    // Points the flags word back at kNoTraceFlags, forgets the handle and
    // destroys the engine. Unload-time only.
    void Destroy() noexcept;

private:
    const char* m_component;
    std::atomic<const trace_flags_word*> m_flags;
    std::atomic<trace_engine_handle> m_handle;
};

// Alarm data conversion, alarm source notification sink, alarm subscription
// base.
extern CTraceEngine TessalyTraceEngine;
// The plant object model and the plant object alarm subscription.
extern CTraceEngine OrvanelTraceEngine;
// Full-qualified names and the configuration-file finder.
extern CTraceEngine MarrowinTraceEngine;

// The four flag numbers of one compilation unit, in registration order;
// zero-initialised, filled at load.
struct CTraceUnitFlags {
    uint8_t nfr;
    uint8_t performance;
    uint8_t callChecks;
    uint8_t profiling;
};

}  // namespace CCLumora
