// Tracing of the module: the one header tracing code includes.
//
// At the top of each .cpp that traces, after the includes, name its
// component's engine (TessalyTraceEngine, OrvanelTraceEngine or
// MarrowinTraceEngine) once; this registers the unit's flags "NFR",
// "PERFORMANCE", "CALLCHECKS" and "PROFILING" at load
// (framework/moduleglobals.h). Then trace with
// LUMORA_TRACE and time script operations with CDurationTrace:
//
//   LUMORA_TRACE_UNIT(OrvanelTraceEngine);
//   LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Failed: 0x%2:x", kName, hr);
//
//   CDurationTrace duration(kOperationName);  // const CWqString&
//   ...
//   WriteDurationLine(duration);  // just before returning, before the code is converted
//
// LUMORA_TRACE(engine, level, format, args...) reads the engine's flags word
// and returns when (word & 7) < level: the arguments are not even evaluated,
// nothing is converted or allocated. Only a message that is written is built
// (a CTraceMessage with at most nine parameters; the rest are dropped) and
// written with the session rule: with a trace session on the calling thread
// the whole line "session: 0007, trace: <text>" is handed over as plain
// text, otherwise the format and its parameters, which the library fills.
// `format` is a narrow or wide text with the placeholders %1 to %9 ("%1:x"
// prints in hexadecimal). Arguments: const char*, std::string, integers
// (up to 32 bits as unsigned, wider as signed 64-bit), WQSTR, CWqString,
// CWqREF, CTraceBrowseRef{ref} (a holder without reference prints ""), GUID.
// Tracing never throws and never fails the caller.
//
// WriteDurationLine(duration) writes "ObjectModel = %1, duration = %2
// microseconds" whenever the unit's "PERFORMANCE" flag is on, whatever the
// level, at level (flag bit | 5); with the flag off it costs one read.
//
// Code in a header (templates, inline functions) cannot use the unit's own
// flags: it may call LUMORA_TRACE but not WriteDurationLine.
#pragma once

#include <cstdint>
#include <utility>

#include "framework/durationtrace.h"
#include "framework/moduleglobals.h"
#include "framework/traceengine.h"
#include "framework/tracemessage.h"

namespace CCLumora {

// Builds and writes one message whose level the caller has checked.
template <class Format, class... Args>
[[gnu::cold, gnu::noinline]] void TraceLine(const CTraceEngine& engine, uint32_t level,
                                            Format format, Args&&... args) noexcept
{
    try {
        CTraceMessage message(format);
        (message.AddParam(std::forward<Args>(args)), ...);
        WriteTraceMessage(engine, level, message);
    } catch (...) {
        // Tracing never fails the operation.
    }
}

}  // namespace CCLumora

// `engine` is the bare name of the unit's engine, e.g. OrvanelTraceEngine.
// Usable at file scope and inside namespace CCLumora. The unit's flags are
// registered at load, in the order of framework/moduleglobals.h.
#define LUMORA_TRACE_UNIT(engine) LUMORA_MODULE_UNIT(engine, ::CCLumora::CUnitRank::kPlain, nullptr)

// The same for a unit that makes load-time objects: `make` (a function
// `void() noexcept`, or nullptr) runs right after the unit's flags are
// registered, in the place `rank` gives it (framework/moduleglobals.h).
#define LUMORA_MODULE_UNIT(engine, rank, make)                                                    \
    namespace {                                                                                   \
    ::CCLumora::CTraceUnitFlags lumoraTraceUnitFlags{};                                           \
    [[gnu::used,                                                                                  \
      gnu::section(LUMORA_MODULE_UNITS_SECTION)]] const ::CCLumora::CModuleUnit lumoraModuleUnit{ \
        &::CCLumora::engine, &lumoraTraceUnitFlags, make, rank};                                  \
    [[maybe_unused]] void WriteDurationLine(const ::CCLumora::CDurationTrace& duration)           \
    {                                                                                             \
        duration.WriteLine(::CCLumora::engine, lumoraTraceUnitFlags.performance);                 \
    }                                                                                             \
    }                                                                                             \
    static_assert(true, "")

// `engine` is any expression naming a CTraceEngine.
#define LUMORA_TRACE(engine, level, ...)                                               \
    do {                                                                               \
        const ::CCLumora::CTraceEngine& lumoraTraceEngine_ = (engine);                 \
        const uint32_t lumoraTraceLevel_ = (level);                                    \
        if (lumoraTraceEngine_.IsOn(lumoraTraceLevel_)) {                              \
            ::CCLumora::TraceLine(lumoraTraceEngine_, lumoraTraceLevel_, __VA_ARGS__); \
        }                                                                              \
    } while (false)
