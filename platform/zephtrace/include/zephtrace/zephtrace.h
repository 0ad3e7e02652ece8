// Trace library: trace engines with a level and named flags, message
// parameters with placeholder filling, and a line sink (standard error or a
// file).
//
// Engines
//   An engine is made for one (domain, component) pair. Its flags word holds
//   the level (0 to 7) in bits 0 to 2 and one bit per registered flag:
//   flags are numbered from 4 upwards in the order of their first
//   registration on that engine, and flag n is on when the word has bit
//   (1 << n). The word is an atomic that callers read without a lock; the
//   library updates it in place, and its address stays valid until the
//   engine is destroyed.
//
// Configuration
//   Levels and flags come from a settings text, the same syntax for the
//   environment variable ZEPHTRACE and for trace_config_apply:
//
//     spec     := entry { ";" entry }          (empty entries are skipped)
//     entry    := selector "=" item { "," item }
//     selector := component | domain "/" component | domain "/*" | "*"
//     item     := level | flag-name            (at most one level per entry)
//     level    := one digit 0 to 7
//
//   for example "Orvanel=5,PERFORMANCE;Tessaly=3" or "Lumora/*=2;*=0".
//   Names are case-sensitive: a letter or '_', then letters, digits, '_',
//   '-' and '.'; blanks around names and items are ignored. An entry
//   without a level gives level 0. For one engine the most specific
//   selector wins (domain/component, then component, then domain/*, then
//   *); of two entries with the same selector the later one wins. Until
//   trace_config_apply is called, ZEPHTRACE is read whenever an engine is
//   made (a changed value reaches the live engines too); a value that does
//   not parse is ignored with a message on standard error. Flags that the
//   engine has not registered yet are switched on when it registers them.
//   An engine that no entry selects has level 0 and no flags, so nothing is
//   traced.
//
// Sink
//   Every line handed to trace_engine_write is written (filtering is the
//   caller's job), as one line:
//     2025-01-31T12:34:56.789012Z 4711 Lumora/Orvanel 5|PERFORMANCE text
//   (UTC time stamp with microseconds, thread id, domain/component, the
//   level argument & 7 followed by the names of the flag bits it carries,
//   and the text). Control characters in the text are written escaped
//   (\n, \r, \t, \xHH) so that one call always gives exactly one line.
//   Lines go to standard error, or appended to the file named by the
//   environment variable ZEPHTRACE_FILE (read when the library starts), or
//   to the file set with trace_output_set_file.
//
// Placeholders (trace_param_format, and trace_engine_write with parameters)
//   %1 to %9 are replaced by parameter 1 to 9: text as it is, unsigned
//   32-bit numbers in decimal, signed 64-bit numbers in decimal.
//   %n:x prints parameter n in lower-case hexadecimal without prefix (a
//   signed number as its 64-bit two's-complement pattern; a text parameter
//   prints as text and the ":x" is dropped).
//   "%%" prints one "%". A placeholder whose parameter is missing (number
//   above the count, or an empty slot), "%0", and a "%" followed by anything
//   else print as they stand. "%10" is parameter 1 followed by "0".
//   A text handed over WITHOUT parameters (count 0) is used exactly as it
//   stands: it is never scanned, so "%1" and "%%" stay as they are.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#define ZEPHTRACE_API __attribute__((visibility("default")))

extern "C" {

// Result of the library's calls: 0 success, negative failure.
typedef int32_t trace_result;

inline constexpr trace_result TRACE_OK = 0;
inline constexpr trace_result TRACE_E_INVALIDARG = -1;   // null or unknown argument
inline constexpr trace_result TRACE_E_BADHANDLE = -2;    // no live engine with that handle
inline constexpr trace_result TRACE_E_SYNTAX = -3;       // configuration text does not parse
inline constexpr trace_result TRACE_E_OUTOFMEMORY = -4;  // allocation failed
inline constexpr trace_result TRACE_E_IO = -5;           // output file cannot be opened

// Engine handle; 0 is no engine.
typedef uint64_t trace_engine_handle;

// The engine's flags word (see above). Read it with load(); never store.
typedef std::atomic<uint32_t> trace_flags_word;

inline constexpr uint32_t TRACE_LEVEL_MASK = 0x7;
inline constexpr uint8_t TRACE_FIRST_FLAG = 4;  // number of the first flag of an engine
inline constexpr uint8_t TRACE_LAST_FLAG = 31;  // at most 28 flags per engine

// Parameter type numbers.
inline constexpr uint8_t TRACE_PARAM_EMPTY = 0;
inline constexpr uint8_t TRACE_PARAM_TEXT = 2;    // narrow (UTF-8) text, copied
inline constexpr uint8_t TRACE_PARAM_UINT32 = 5;  // uint32_t
inline constexpr uint8_t TRACE_PARAM_INT64 = 6;   // int64_t

// One parameter slot. Fill with trace_param_init, empty with
// trace_param_clear (which frees a copied text). A slot of type
// TRACE_PARAM_EMPTY holds nothing.
struct trace_param {
    uint8_t type;
    uint8_t reserved[3];
    uint32_t length;  // TRACE_PARAM_TEXT: bytes before the terminating NUL
    union {
        char* text;  // TRACE_PARAM_TEXT: the library's own copy
        uint32_t u32;
        int64_t i64;
    } value;
};
static_assert(sizeof(trace_param) == 16, "trace_param is 16 bytes");

// ---------------------------------------------------------------------------
// Engines
// ---------------------------------------------------------------------------

// Makes an engine for `domain` and `component` (both names as described
// above). `reserved1` and `reserved2` are not used (pass null). When `configurable` is true the
// engine's level and flags follow the configuration (ZEPHTRACE or
// trace_config_apply); when false they stay 0 unless a test sets them.
// On success *handle receives the engine and *flags the address of its
// flags word; on failure both are left as they were.
ZEPHTRACE_API trace_result trace_engine_create(const char* domain, const char* component,
                                               const void* reserved1, const void* reserved2,
                                               bool configurable, trace_engine_handle* handle,
                                               const trace_flags_word** flags);

// Registers a flag name on an engine and returns its number (4 to 31). The
// same name registered again returns the same number. Returns 0 (no flag)
// for an unknown handle, a bad name or when the engine has no number left.
// `reserved` is not used (pass 0).
ZEPHTRACE_API uint8_t trace_engine_register_flag(trace_engine_handle handle, const char* name,
                                                 uint32_t reserved);

// Writes one line. `level` is the message level, possibly combined with flag
// bits. With count 0 the text is written as it stands; otherwise its
// placeholders are filled from `params[0..count-1]`. `reserved1`,
// `reserved2` and `paramWord` are not used (pass 0). A null text writes an
// empty line. A count above 0 with null `params` is rejected
// (TRACE_E_INVALIDARG) and nothing is written.
ZEPHTRACE_API trace_result trace_engine_write(trace_engine_handle handle, uint32_t reserved1,
                                              uint32_t reserved2, uint32_t level, const char* text,
                                              uint64_t paramWord, uint8_t count,
                                              const trace_param* params);

// Destroys an engine; its flags word is freed.
ZEPHTRACE_API trace_result trace_engine_destroy(trace_engine_handle handle);

// ---------------------------------------------------------------------------
// Parameters and texts
// ---------------------------------------------------------------------------

// Fills `slot` (overwritten without being freed). `value` points at the
// value: at a uint32_t for TRACE_PARAM_UINT32, at an int64_t for
// TRACE_PARAM_INT64, and at the text itself (NUL-terminated; null gives the
// empty text) for TRACE_PARAM_TEXT. On failure the slot is left empty.
ZEPHTRACE_API trace_result trace_param_init(trace_param* slot, uint8_t type, const void* value);

// Frees the copied texts of `count` slots and leaves them empty.
ZEPHTRACE_API void trace_param_clear(trace_param* slots, uint8_t count);

// Returns a new text: `format` with its placeholders filled from the slots
// (count 0: a copy of `format` as it stands). Null when `format` is null,
// when `slots` is null with a count above 0, or when memory runs out. Free
// with trace_free.
ZEPHTRACE_API char* trace_param_format(const char* format, uint64_t paramWord, uint8_t count,
                                       const trace_param* slots);

// Returns a new UTF-8 text converted from a wide text (code points; a valid
// surrogate pair is joined, anything that is not a Unicode scalar value
// becomes U+FFFD). Null for a null text. Free with trace_free.
ZEPHTRACE_API char* trace_string_wide_to_narrow(const wchar_t* text);

// Frees a text made by the library; null is ignored.
ZEPHTRACE_API void trace_free(void* text);

// ---------------------------------------------------------------------------
// Configuration and output (hosts and tests)
// ---------------------------------------------------------------------------

// Replaces the configuration with `spec` and applies it to every live
// configurable engine and to every later one; "" switches everything off.
// A spec that does not parse is rejected whole (TRACE_E_SYNTAX) and nothing
// changes. After this call the ZEPHTRACE variable is no longer consulted.
ZEPHTRACE_API trace_result trace_config_apply(const char* spec);

// Checks `spec` without applying it; on a syntax error `message` (when not
// null) receives a NUL-terminated explanation, cut to `messageSize` bytes.
ZEPHTRACE_API trace_result trace_config_check(const char* spec, char* message, size_t messageSize);

// Sends the lines to `path` (appended; created when missing), or to
// standard error for null or "". When the file cannot be opened the output
// stays as it was and TRACE_E_IO is returned.
ZEPHTRACE_API trace_result trace_output_set_file(const char* path);

}  // extern "C"
