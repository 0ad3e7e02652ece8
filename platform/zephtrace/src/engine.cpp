// Trace engines, flag registration, writing lines and the line sink.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "internal.h"

namespace zephtrace {

namespace {

constexpr const char* kConfigVariable = "ZEPHTRACE";
constexpr const char* kFileVariable = "ZEPHTRACE_FILE";

// A single write may take only part of the data, so the loop advances by what was taken: of 100
// bytes with 60 accepted, the next pass offers the last 40. On an error other than EINTR the rest
// is dropped and the caller is not told.
void WriteAll(int fd, const char* data, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // tracing never fails its caller
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

long ThreadId() noexcept
{
    // The system call runs once per thread, on the first line that thread writes; later lines
    // reuse the stored id.
    thread_local const long tid = ::syscall(SYS_gettid);
    return tid;
}

void AppendTimeStamp(TextBuffer& out)
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    ::gmtime_r(&ts.tv_sec, &t);
    char buf[64];
    // Dividing nanoseconds by 1000 gives 0 to 999999, which the zero-padded six digits hold:
    // 12345678 ns prints as 012345. tm_year counts from 1900 and tm_mon from 0, hence the
    // additions.
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ ",
                                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                t.tm_sec, static_cast<long>(ts.tv_nsec / 1000));
    // snprintf returns the length it wanted, which can exceed the buffer, so the count is capped
    // at the characters really stored.
    out.append(buf, n > 0 ? std::min(static_cast<size_t>(n), sizeof buf - 1) : 0);
}

// "5", "5|PERFORMANCE", "2|NFR|0x8": the level, then the flag bits of the
// level argument by name, then any bits without a name in hexadecimal.
void AppendLevel(TextBuffer& out, const Engine& e, uint32_t level)
{
    out.push_back(static_cast<char>('0' + (level & TRACE_LEVEL_MASK)));
    // Bit 3 lies between the level mask and the first flag number, so it can have no name and goes
    // straight to the hexadecimal rest. With NFR as the only flag, 0x1D prints as "5|NFR|0x8".
    uint32_t unnamed = level & 0x8;
    for (unsigned bit = TRACE_FIRST_FLAG; bit <= TRACE_LAST_FLAG; ++bit) {
        if ((level & (1u << bit)) == 0) {
            continue;
        }
        // A flag's number is its position in e.flags plus 4, so that vector may only grow at its
        // end; reordering it would rename bits already handed out.
        const size_t index = bit - TRACE_FIRST_FLAG;
        if (index < e.flags.size()) {
            out.push_back('|');
            out.append(e.flags[index]);
        } else {
            unnamed |= 1u << bit;
        }
    }
    if (unnamed != 0) {
        char buf[16];
        const int n = std::snprintf(buf, sizeof buf, "|0x%x", unnamed);
        out.append(buf, static_cast<size_t>(n));
    }
}

// Bytes from 0x80 up do not count as control characters, so multi-byte UTF-8 text passes through
// unescaped.
bool IsControl(unsigned char c) noexcept
{
    return c < 0x20 || c == 0x7F;
}

// Appends the text with control characters escaped, so that it stays on
// one line.
void AppendEscaped(TextBuffer& out, const char* text, size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    const char* end = text + size;
    while (text < end) {
        const char* run = text;
        // Plain bytes are gathered into a run and appended in one go; only the control byte that
        // ends the run is handled singly.
        while (run < end && !IsControl(static_cast<unsigned char>(*run))) {
            ++run;
        }
        out.append(text, static_cast<size_t>(run - text));
        if (run == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*run);
        switch (c) {
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default: {
                // The two hex digits are the high and low half of the byte, so 0x1B becomes \x1b.
                // The array has no terminator, so its size is passed.
                const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
                out.append(esc, sizeof esc);
                break;
            }
        }
        text = run + 1;
    }
}

// The engine stays owned by the map, so the pointer is good only while the caller holds s.lock.
Engine* FindEngine(State& s, trace_engine_handle handle)
{
    const auto it = s.engines.find(handle);
    return it == s.engines.end() ? nullptr : it->second.get();
}

}  // namespace

// Writes straight to descriptor 2 and not through the sink, so problems appear on standard error
// even when trace lines go to a file, and the sink's lock is not needed.
void ReportProblem(const std::string& text)
{
    const std::string line = "zephtrace: " + text + "\n";
    WriteAll(2, line.data(), line.size());
}

trace_result Sink::SetFile(const char* path)
{
    int fd = 2;
    if (path != nullptr && *path != '\0') {
        // The new file is opened before the current descriptor is touched, so a failure leaves the
        // output unchanged.
        fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            return TRACE_E_IO;
        }
    }
    int old;
    {
        // Write holds this lock for its whole output. Once the swap is done no writer still uses
        // the old descriptor, so it can be closed after the lock is released.
        std::lock_guard<std::mutex> guard(m_lock);
        old = m_fd;
        m_fd = fd;
    }
    // Descriptor 2 belongs to the process and is never closed here.
    if (old != 2) {
        ::close(old);
    }
    return TRACE_OK;
}

void Sink::Write(const char* data, size_t size)
{
    // Held across all partial writes, so lines from different threads cannot mix within the sink.
    std::lock_guard<std::mutex> guard(m_lock);
    WriteAll(m_fd, data, size);
}

void OpenEnvironmentFile(State& s)
{
    const char* file = std::getenv(kFileVariable);
    // SetFile fails only for a non-empty path, so `file` is not null when the message is built.
    if (s.sink.SetFile(file) != TRACE_OK) {
        ReportProblem(std::string("cannot open ") + kFileVariable + " \"" + file +
                      "\"; writing to standard error");
        // The failed call kept the previous output, which may be another file, so standard error
        // is selected explicitly.
        s.sink.SetFile(nullptr);
    }
}

State& GetState()
{
    // The state is made on first use, with initialization guarded by the language, and is never
    // deleted, so calls made during program exit still find it.
    static State& s = []() -> State& {
        State* state = new State;
        OpenEnvironmentFile(*state);
        return *state;
    }();
    return s;
}

trace_result RefreshEnvironmentConfig(State& s, bool force)
{
    const char* env = std::getenv(kConfigVariable);
    const std::string_view value = env != nullptr ? env : "";
    if (!force && s.envRead && value == s.envText) {
        return TRACE_OK;
    }
    s.envRead = true;
    // The text is remembered before parsing, so a bad value is reported once and not again for
    // each new engine.
    s.envText.assign(value);
    Config parsed;
    std::string error;
    const trace_result r = ParseConfig(s.envText.c_str(), &parsed, &error);
    s.config = std::move(parsed);  // empty on failure: nothing is traced
    if (r != TRACE_OK) {
        ReportProblem(std::string(kConfigVariable) + " ignored: " + error);
    }
    for (auto& [handle, engine] : s.engines) {
        if (engine->configurable) {
            // The store replaces the whole word, including a value that was set directly.
            engine->word.store(ConfiguredWord(s, *engine), std::memory_order_relaxed);
        }
    }
    return r;
}

// Combines the entry's level with one bit per registered flag that the entry names. For
// "Orvanel=5,PERFORMANCE" on an engine whose flags are NFR and PERFORMANCE, the result is 5 | (1
// << 5) = 0x25. Names not yet registered add nothing.
uint32_t ConfiguredWord(const State& s, const Engine& e) noexcept
{
    const ConfigEntry* entry = SelectEntry(s.config, e.domain, e.component);
    if (entry == nullptr) {
        return 0;
    }
    uint32_t word = entry->level;
    for (size_t i = 0; i < e.flags.size(); ++i) {
        if (std::find(entry->flags.begin(), entry->flags.end(), e.flags[i]) != entry->flags.end()) {
            word |= 1u << (TRACE_FIRST_FLAG + i);
        }
    }
    return word;
}

}  // namespace zephtrace

using namespace zephtrace;

extern "C" {

ZEPHTRACE_API trace_result trace_engine_create(const char* domain, const char* component,
                                               const void* /*reserved1*/, const void* /*reserved2*/,
                                               bool configurable, trace_engine_handle* handle,
                                               const trace_flags_word** flags)
{
    if (domain == nullptr || component == nullptr || handle == nullptr || flags == nullptr ||
        !IsValidName(domain) || !IsValidName(component)) {
        return TRACE_E_INVALIDARG;
    }
    try {
        auto engine = std::make_unique<Engine>();
        engine->domain = domain;
        engine->component = component;
        engine->configurable = configurable;

        State& s = GetState();
        std::unique_lock<std::shared_mutex> guard(s.lock);
        if (!s.applied) {
            // Must come before the word is computed below: the new engine is not in the map yet,
            // so the refresh does not reach it.
            RefreshEnvironmentConfig(s, false);
        }
        if (configurable) {
            engine->word.store(ConfiguredWord(s, *engine), std::memory_order_relaxed);
        }
        // Handles count upwards and are not reused, so the handle of a destroyed engine fails the
        // lookup instead of finding a newer engine.
        engine->handle = s.nextHandle++;
        *handle = engine->handle;
        *flags = &engine->word;
        s.engineEvents.push_back("create " + engine->domain + "/" + engine->component);
        // Moving the unique_ptr leaves the Engine where it is, so the flags address handed out
        // stays valid as the map changes.
        s.engines.emplace(engine->handle, std::move(engine));
        return TRACE_OK;
    } catch (const std::bad_alloc&) {
        return TRACE_E_OUTOFMEMORY;
    }
}

ZEPHTRACE_API uint8_t trace_engine_register_flag(trace_engine_handle handle, const char* name,
                                                 uint32_t /*reserved*/)
{
    if (name == nullptr || !IsValidName(name)) {
        return 0;
    }
    try {
        State& s = GetState();
        std::unique_lock<std::shared_mutex> guard(s.lock);
        Engine* e = FindEngine(s, handle);
        if (e == nullptr) {
            return 0;
        }
        // Recorded before the lookup, so repeated names and names refused for lack of a number are
        // listed too.
        s.engineEvents.push_back("flag " + e->domain + "/" + e->component + " " + name);
        const auto it = std::find(e->flags.begin(), e->flags.end(), name);
        if (it != e->flags.end()) {
            return static_cast<uint8_t>(TRACE_FIRST_FLAG + (it - e->flags.begin()));
        }
        // 31 - 4 is 27, so a size of 28 means that numbers 4 to 31 are all taken.
        if (e->flags.size() > TRACE_LAST_FLAG - TRACE_FIRST_FLAG) {
            return 0;
        }
        e->flags.emplace_back(name);
        const auto number = static_cast<uint8_t>(TRACE_FIRST_FLAG + e->flags.size() - 1);
        // Only the new flag's bit is merged in, so the level and the other bits keep their current
        // values.
        if (e->configurable) {
            // A flag that the configuration named before it was registered.
            e->word.fetch_or(ConfiguredWord(s, *e) & (1u << number), std::memory_order_relaxed);
        }
        return number;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

ZEPHTRACE_API trace_result trace_engine_write(trace_engine_handle handle, uint32_t /*reserved1*/,
                                              uint32_t /*reserved2*/, uint32_t level,
                                              const char* text, uint64_t /*paramWord*/,
                                              uint8_t count, const trace_param* params)
{
    if (count > 0 && params == nullptr) {
        return TRACE_E_INVALIDARG;
    }
    try {
        TextBuffer message;
        TextBuffer line;
        State& s = GetState();
        // Read once, so that the same answer decides both whether a record is built and whether
        // the sink is used.
        const bool capturing = s.capturing.load(std::memory_order_relaxed);
        const char* raw = text != nullptr ? text : "";

        // A shared lock lets threads write in parallel, while the engine and its flag names cannot
        // change or go away until the line is built.
        std::shared_lock<std::shared_mutex> guard(s.lock);
        const Engine* e = FindEngine(s, handle);
        if (e == nullptr) {
            return TRACE_E_BADHANDLE;
        }
        // Without parameters the text is used exactly as it stands.
        std::string_view body(raw);
        if (count > 0) {
            AppendFormatted(message, raw, count, params);
            body = message.view();
        }
        AppendTimeStamp(line);
        char tid[24];
        // to_chars adds no terminator; one byte is held back for the space, which the appended
        // length includes.
        const auto tidEnd = std::to_chars(tid, tid + sizeof tid - 1, ThreadId()).ptr;
        *tidEnd = ' ';
        line.append(tid, static_cast<size_t>(tidEnd - tid + 1));
        line.append(e->domain);
        line.push_back('/');
        line.append(e->component);
        line.push_back(' ');
        AppendLevel(line, *e, level);
        line.push_back(' ');
        // Escaping comes after the placeholders are filled, so control characters from parameters
        // are escaped as well.
        AppendEscaped(line, body.data(), body.size());

        if (capturing) {
            testing::CapturedRecord record;
            record.engine = handle;
            record.domain = e->domain;
            record.component = e->component;
            record.level = level;
            record.rawText = raw;
            record.paramCount = count;
            record.text.assign(body);
            record.line.assign(line.view());
            std::lock_guard<std::mutex> captureGuard(s.captureLock);
            // Capture may have been switched off since the first read, so it is checked again
            // under the capture lock before the record is added.
            if (s.capturing.load(std::memory_order_relaxed)) {
                s.captured.push_back(std::move(record));
            }
        }
        // The line now holds copies of all it needs, so a slow output does not hold up engine
        // creation or destruction.
        guard.unlock();

        if (!capturing || s.captureToSink.load(std::memory_order_relaxed)) {
            line.push_back('\n');
            s.sink.Write(line.data(), line.size());
        }
        return TRACE_OK;
    } catch (const std::bad_alloc&) {
        return TRACE_E_OUTOFMEMORY;
    }
}

ZEPHTRACE_API trace_result trace_engine_destroy(trace_engine_handle handle)
{
    State& s = GetState();
    // The exclusive lock waits until writers holding the shared lock are done with the engine.
    std::unique_lock<std::shared_mutex> guard(s.lock);
    const auto it = s.engines.find(handle);
    if (it == s.engines.end()) {
        return TRACE_E_BADHANDLE;
    }
    try {
        s.engineEvents.push_back("destroy " + it->second->domain + "/" + it->second->component);
    } catch (const std::bad_alloc&) {
        // The record is for tests; the engine goes anyway.
    }
    // This frees the flags word too, so callers must stop reading its address before destroying
    // the engine.
    s.engines.erase(it);
    return TRACE_OK;
}

ZEPHTRACE_API trace_result trace_output_set_file(const char* path)
{
    // The sink has its own lock, so s.lock is not taken.
    return GetState().sink.SetFile(path);
}

}  // extern "C"
