/*
 * Builds one trace message and hands it to the trace library, prefixed with the calling thread's
 * session id when there is one. The AddParam overloads turn their values into text or integers and
 * end in AddSlot, which fills the next free slot. With a session id, WriteTraceMessage has the
 * placeholders filled in here and joins the result to the prefix; otherwise the raw format and the
 * slots go to the engine. It finishes with Reset, which drops the format too, so a message serves
 * for one write.
 */
#include "framework/tracemessage.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/guidtext.h"
#include "framework/wqinterfaceptr.h"
#include "klav/klavfoundation.h"

namespace CCLumora {

CTraceMessage::CTraceMessage(const wchar_t* format) noexcept
    : m_ownedFormat(trace_string_wide_to_narrow(format))
{
    // Reading goes through m_format and freeing through m_ownedFormat; a failed narrowing that
    // gives null leaves both null.
    m_format = m_ownedFormat;
}

void CTraceMessage::AddSlot(uint8_t type, const void* value) noexcept
{
    if (Full()) {
        return;
    }
    // A text made before this parameter no longer matches the message.
    if (m_formattedText != nullptr) {
        trace_free(m_formattedText);
        m_formattedText = nullptr;
    }
    // A slot that the library cannot fill stays empty, and its placeholder
    // prints as it stands; the later parameters keep their numbers.
    trace_param_init(&m_params[m_count], type, value);
    ++m_count;
}

void CTraceMessage::AddParam(const char* text) noexcept
{
    AddSlot(TRACE_PARAM_TEXT, text);
}

void CTraceMessage::AddParam(uint32_t value) noexcept
{
    AddSlot(TRACE_PARAM_UINT32, &value);
}

void CTraceMessage::AddParam(int64_t value) noexcept
{
    AddSlot(TRACE_PARAM_INT64, &value);
}

void CTraceMessage::AddParam(WQSTR text) noexcept
{
    // Tested before the conversion, so a parameter that would be dropped costs no string work.
    if (Full()) {
        return;
    }
    // The conversion can throw, and an exception leaving a noexcept function ends the process. The
    // empty text still takes the slot, so a following %3 does not slide to %2.
    try {
        AddParam(WideToUtf8(CWqString(text)));
    } catch (...) {
        AddParam("");
    }
}

void CTraceMessage::AddParam(const CWqString& text) noexcept
{
    if (Full()) {
        return;
    }
    try {
        AddParam(WideToUtf8(text));
    } catch (...) {
        AddParam("");
    }
}

void CTraceMessage::AddRefText(const REF* ref, bool noneIsEmpty) noexcept
{
    if (Full()) {
        return;
    }
    if (ref == nullptr && noneIsEmpty) {
        AddParam("");
        return;
    }
    static constexpr REF kNone = {};
    const REF& r = ref != nullptr ? *ref : kNone;
    // Six 32-bit numbers of up to 10 digits, five dots and the terminator take 60 + 5 + 1 = 66
    // characters, exactly 6 * 11.
    char text[6 * 11];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u.%u.%u", r.n[0], r.n[1], r.n[2], r.n[3], r.n[4],
                  r.n[5]);
    AddParam(static_cast<const char*>(text));
}

void CTraceMessage::AddParam(const CWqREF& ref) noexcept
{
    AddRefText(ref.Get(), false);
}

void CTraceMessage::AddParam(const CTraceBrowseRef& ref) noexcept
{
    AddRefText(ref.ref.Get(), true);
}

void CTraceMessage::AddParam(const GUID& guid) noexcept
{
    if (Full()) {
        return;
    }
    const GuidText text = FormatGuid(guid);
    AddParam(static_cast<const char*>(text.text));
}

const char* CTraceMessage::Format() noexcept
{
    if (m_formattedText != nullptr) {
        return m_formattedText;
    }
    // Without parameters no library call is made, and a %1 in the format stays as written.
    if (m_format != nullptr && m_count == 0) {
        return m_format;
    }
    m_formattedText = trace_param_format(m_format, m_paramWord, m_count, m_params);
    return m_formattedText;
}

void CTraceMessage::Reset() noexcept
{
    // m_format is not in this list: it points either to the caller's text or to m_ownedFormat,
    // which would then be freed twice.
    for (char** text : {&m_reservedText, &m_formattedText, &m_ownedFormat}) {
        if (*text != nullptr) {
            trace_free(*text);
            *text = nullptr;
        }
    }
    if (m_count > 0) {
        trace_param_clear(m_params, m_count);
    }
    m_count = 0;
    m_paramWord = 0;
    m_format = nullptr;
}

uint64_t GetTraceSessionId() noexcept
{
    CWqInterfacePtr<IWqUnknown> context;
    context.attach(KLAVGetThreadContext());
    if (!context) {
        return 0;
    }
    CWqInterfacePtr<IThreadTraceSession> session;
    if (WQ_FAILED(context->QueryInterface(IID_IThreadTraceSession, session.receive_void()))) {
        return 0;
    }
    context.reset();
    // The result of GetSessionId is not looked at; if it stores nothing, the 0 stands for no
    // session.
    uint64_t id = 0;
    if (session) {
        session->GetSessionId(&id);
    }
    return id;
}

SessionTraceText FormatSessionTrace(CTraceMessage& message, uint64_t sessionId) noexcept
{
    const char* text = message.Format();
    if (text == nullptr) {
        text = "";
    }
    char prefix[64];
    // The 4 is a minimum: id 7 gives "session: 0007, trace: ", 22 characters, while 12345 prints
    // in full. The longest 64-bit id has 20 digits and makes 38 characters, so the buffer is large
    // enough.
    const int prefixLength =
        std::snprintf(prefix, sizeof prefix,
                      "session: %.4llu, trace: ", static_cast<unsigned long long>(sessionId));
    SessionTraceText line;
    if (prefixLength < 0 || static_cast<size_t>(prefixLength) >= sizeof prefix) {
        return line;
    }
    const size_t textLength = std::strlen(text);
    // For the text "abc" and id 7 this is 22 + 3 + 1 = 26; the last one is the terminator, which
    // the second memcpy copies along with the text.
    const size_t size = static_cast<size_t>(prefixLength) + textLength + 1;
    // The non-throwing form gives null when memory runs out; the empty line then makes
    // WriteTraceMessage fall back to the format and its parameters.
    line.text.reset(new (std::nothrow) char[size]);
    if (line.text == nullptr) {
        return line;
    }
    std::memcpy(line.text.get(), prefix, static_cast<size_t>(prefixLength));
    std::memcpy(line.text.get() + prefixLength, text, textLength + 1);
    line.size = size;
    return line;
}

void WriteTraceMessage(const CTraceEngine& engine, uint32_t level, CTraceMessage& message) noexcept
{
    const trace_engine_handle handle = engine.Handle();
    if (handle != 0) {
        const uint64_t sessionId = GetTraceSessionId();
        SessionTraceText line;
        if (sessionId != 0) {
            line = FormatSessionTrace(message, sessionId);
        }
        if (line.text != nullptr) {
            // The finished line is never read as a format: count 0.
            trace_engine_write(handle, 0, 0, level, line.text.get(), 0, 0, nullptr);
        } else {
            // No session (or no memory for the prefix): the library formats.
            engine.Write(0, 0, level, message);
        }
    }
    message.Reset();
}

}  // namespace CCLumora
