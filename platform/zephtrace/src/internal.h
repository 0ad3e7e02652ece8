// Shared internals of the trace library: configuration, formatting, the
// line sink and the process-wide state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zephtrace/zephtrace.h"
#include "zephtrace/zephtrace_testing.h"

namespace zephtrace {

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

// A letter or '_', then letters, digits, '_', '-', '.'.
bool IsValidName(std::string_view name) noexcept;

struct ConfigEntry {
    // Ranked from least to most specific.
    enum Kind : uint8_t { kAll = 1, kDomain = 2, kComponent = 3, kExact = 4 };
    Kind kind = kAll;
    std::string domain;     // kDomain, kExact
    std::string component;  // kComponent, kExact
    uint8_t level = 0;
    std::vector<std::string> flags;
};

struct Config {
    std::vector<ConfigEntry> entries;
};

// Parses a whole settings text; on failure `out` is untouched and `error`
// explains the first fault.
trace_result ParseConfig(const char* spec, Config* out, std::string* error);

// The entry that applies to an engine, or null.
const ConfigEntry* SelectEntry(const Config& config, std::string_view domain,
                               std::string_view component) noexcept;

// ---------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------

// A text buffer that keeps short texts on the stack and moves to the heap
// only for long ones. Used instead of per-thread buffers, which would
// already be destroyed when another library traces from its exit code.
class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void append(const char* text, size_t size)
    {
        if (size > m_capacity - m_size) {
            Grow(size);
        }
        std::memcpy(m_data + m_size, text, size);
        m_size += size;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void push_back(char c) { append(&c, 1); }

    const char* data() const noexcept { return m_data; }
    size_t size() const noexcept { return m_size; }
    std::string_view view() const noexcept { return {m_data, m_size}; }

private:
    // Makes room for `more` bytes; throws std::bad_alloc.
    void Grow(size_t more);

    char m_inline[1024];
    char* m_data = m_inline;
    size_t m_size = 0;
    size_t m_capacity = sizeof m_inline;
};

// Appends `format` with its placeholders filled (count > 0 expected).
void AppendFormatted(TextBuffer& out, const char* format, uint8_t count, const trace_param* slots);

// Live texts handed out (results and parameter copies).
extern std::atomic<int64_t> g_liveResults;
extern std::atomic<int64_t> g_liveParamTexts;

// ---------------------------------------------------------------------------
// Sink: one file descriptor, one write call per line
// ---------------------------------------------------------------------------

class Sink {
public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // null or "": standard error.
    trace_result SetFile(const char* path);
    void Write(const char* data, size_t size);

private:
    std::mutex m_lock;
    int m_fd = 2;
};

// ---------------------------------------------------------------------------
// Engines and process state
// ---------------------------------------------------------------------------

struct Engine {
    trace_engine_handle handle = 0;
    std::string domain;
    std::string component;
    bool configurable = false;
    std::vector<std::string> flags;  // flag number = TRACE_FIRST_FLAG + index
    trace_flags_word word{0};
};

struct State {
    // Guards the engines and the configuration. Writes take it shared.
    std::shared_mutex lock;
    std::map<trace_engine_handle, std::unique_ptr<Engine>> engines;
    trace_engine_handle nextHandle = 1;
    Config config;
    bool applied = false;  // trace_config_apply was called: ignore ZEPHTRACE
    bool envRead = false;  // envText holds the value last parsed
    std::string envText;   // value of ZEPHTRACE last parsed

    Sink sink;

    // Every create, flag registration and destroy of an engine, in order
    // (guarded by `lock`, held exclusively).
    std::vector<std::string> engineEvents;

    // Capture.
    std::atomic<bool> capturing{false};
    std::atomic<bool> captureToSink{false};
    std::mutex captureLock;
    std::deque<testing::CapturedRecord> captured;
};

// The process state: made on first use and never destroyed, so that engines
// can be destroyed from other libraries' exit code.
State& GetState();

// Reads ZEPHTRACE into the state's configuration when it changed since it
// was last read (or always, when `force`). Caller holds the lock exclusively.
trace_result RefreshEnvironmentConfig(State& s, bool force);

// The flags word that the configuration gives an engine. Caller holds the
// lock.
uint32_t ConfiguredWord(const State& s, const Engine& e) noexcept;

// Sends the lines to the file named by ZEPHTRACE_FILE, or to standard error
// when it is not set or cannot be opened.
void OpenEnvironmentFile(State& s);

// Writes a diagnostic of the library itself to standard error.
void ReportProblem(const std::string& text);

}  // namespace zephtrace
