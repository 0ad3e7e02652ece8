// One trace message under construction, the calling thread's trace session
// and the session prefix. Tracing code uses the macros of
// framework/tracing.h, which build these only for a message that is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "framework/traceengine.h"
#include "framework/wqref.h"
#include "framework/wqstring.h"
#include "wqcore/wqcore.h"
#include "zephtrace/zephtrace.h"

namespace CCLumora {

// A node reference as the browse-result conversion traces it: a holder
// without reference gives the empty text instead of "0.0.0.0.0.0".
struct CTraceBrowseRef {
    const CWqREF& ref;
};

// A format text with up to nine parameters in the trace library's slots.
// Texts that the library made for it are freed by Reset and the destructor.
class CTraceMessage {
public:
    static constexpr uint8_t kMaxParams = 9;

    // The format with the placeholders %1 to %9 ("%1:x" for hexadecimal);
    // the text must outlive the message.
    explicit CTraceMessage(const char* format) noexcept : m_format(format) {}
    // A wide format is narrowed into a text of the message's own.
    explicit CTraceMessage(const wchar_t* format) noexcept;
    ~CTraceMessage() { Reset(); }

    CTraceMessage(const CTraceMessage&) = delete;
    CTraceMessage& operator=(const CTraceMessage&) = delete;

    // Each fills the next slot; a tenth and any later parameter is dropped.
    void AddParam(const char* text) noexcept;  // null gives ""
    void AddParam(const std::string& text) noexcept { AddParam(text.c_str()); }
    void AddParam(uint32_t value) noexcept;
    void AddParam(int64_t value) noexcept;
    // Other integers: up to 32 bits as unsigned 32-bit, wider as signed 64-bit.
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                            !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>,
                                        int> = 0>
    void AddParam(T value) noexcept
    {
        if constexpr (sizeof(T) <= sizeof(uint32_t)) {
            AddParam(static_cast<uint32_t>(value));
        } else {
            AddParam(static_cast<int64_t>(value));
        }
    }
    // Framework texts in UTF-8; null gives "".
    void AddParam(WQSTR text) noexcept;
    void AddParam(const CWqString& text) noexcept;
    // "%u.%u.%u.%u.%u.%u"; a holder without reference gives "0.0.0.0.0.0".
    void AddParam(const CWqREF& ref) noexcept;
    void AddParam(const CTraceBrowseRef& ref) noexcept;
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
    void AddParam(const GUID& guid) noexcept;

    // The text with its parameters filled in: the format itself when there
    // are none, otherwise made by the library once and kept. Null for a null
    // format with parameters, or when memory runs out.
    const char* Format() noexcept;

    // Frees the library's texts and empties every slot; the message then has
    // no format.
    void Reset() noexcept;

    const char* FormatText() const noexcept { return m_format; }
    uint64_t ParamWord() const noexcept { return m_paramWord; }
    uint8_t Count() const noexcept { return m_count; }
    const trace_param* Params() const noexcept { return m_params; }

private:
    bool Full() const noexcept { return m_count >= kMaxParams; }
    void AddSlot(uint8_t type, const void* value) noexcept;
    void AddRefText(const REF* ref, bool noneIsEmpty) noexcept;

    const char* m_format = nullptr;
    char* m_ownedFormat = nullptr;
    char* m_formattedText = nullptr;
    char* m_reservedText = nullptr;
    trace_param m_params[kMaxParams] = {};
    uint64_t m_paramWord = 0;
    uint8_t m_count = 0;
};

// One finished line with its session prefix; `text` is null when it could
// not be made. `size` is the buffer's size, terminating NUL included.
struct SessionTraceText {
    uint64_t size = 0;
    std::unique_ptr<char[]> text;
};

// The trace session id of the calling thread's context; 0 without context,
// session or id.
uint64_t GetTraceSessionId() noexcept;

// "session: %.4llu, trace: %s" with the id and the message's formatted text.
SessionTraceText FormatSessionTrace(CTraceMessage& message, uint64_t sessionId) noexcept;

// Writes the message on the engine with the session rule: with a session id
// the whole prefixed line as a text without parameters (so nothing in it is
// read as a placeholder); without one the format and its parameters, leaving
// the formatting to the library. The caller has checked the level.
void WriteTraceMessage(const CTraceEngine& engine, uint32_t level, CTraceMessage& message) noexcept;

}  // namespace CCLumora
