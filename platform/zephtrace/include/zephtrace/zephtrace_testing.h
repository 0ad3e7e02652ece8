// Trace library: test hooks. Capture of written lines, the live engines, and
// direct control of an engine's flags word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zephtrace/zephtrace.h"

namespace zephtrace::testing {

// One line handed to trace_engine_write while capture was on.
struct CapturedRecord {
    trace_engine_handle engine = 0;
    std::string domain;
    std::string component;
    uint32_t level = 0;      // the level argument as passed (flag bits included)
    std::string rawText;     // the text as handed in ("" for null)
    uint8_t paramCount = 0;  // the count as passed
    std::string text;        // the message with its placeholders filled
    std::string line;        // the whole line as written to the sink, without newline
};

// Starts (clearing earlier records) or stops capturing. While capture is on
// lines go to the sink too only when `alsoToSink` is true. Thread-safe.
ZEPHTRACE_API void SetCapture(bool on, bool alsoToSink = false);
// A copy of the records captured so far, in the order they were written.
ZEPHTRACE_API std::vector<CapturedRecord> Captured();
// Forgets the captured records (capture stays on or off).
ZEPHTRACE_API void ClearCaptured();

struct EngineInfo {
    trace_engine_handle handle = 0;
    std::string domain;
    std::string component;
    bool configurable = false;
    std::vector<std::string> flags;  // registered names; flag number = 4 + index
    uint32_t word = 0;               // current flags word
};

// The live engines, in the order they were made.
ZEPHTRACE_API std::vector<EngineInfo> LiveEngines();
ZEPHTRACE_API size_t LiveEngineCount();

// Every engine creation, flag registration and engine destruction since the
// start (or the last ClearEngineEvents), in order: "create DOMAIN/COMPONENT",
// "flag DOMAIN/COMPONENT NAME" (also a name registered again),
// "destroy DOMAIN/COMPONENT".
ZEPHTRACE_API std::vector<std::string> EngineEvents();
ZEPHTRACE_API void ClearEngineEvents();

// Stores `word` into the flags word of every live engine of that component
// (until the next configuration change reaches it). Returns how many
// engines were set.
ZEPHTRACE_API size_t SetFlagsWord(const char* component, uint32_t word);

// Texts made by the library and not yet freed: results of
// trace_param_format / trace_string_wide_to_narrow not yet passed to
// trace_free, and parameter texts not yet cleared.
struct LiveTexts {
    int64_t results = 0;
    int64_t paramTexts = 0;
};
ZEPHTRACE_API LiveTexts GetLiveTexts();

// Forgets any applied configuration and reads ZEPHTRACE and ZEPHTRACE_FILE
// again, as at start; live configurable engines get the new setting.
// Returns the result of parsing ZEPHTRACE (a bad value is ignored, as at
// start, and reported on standard error).
ZEPHTRACE_API trace_result ReloadEnvironment();

}  // namespace zephtrace::testing
