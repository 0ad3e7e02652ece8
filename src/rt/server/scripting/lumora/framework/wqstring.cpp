#include "framework/wqstring.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

constexpr uint32_t kWholeText = 0xFFFFFFFFu;
// Longest text a framework string can hold.
constexpr size_t kMaxLength = 0xFFFFFFFEu;

// A record that takes over `text`; when none can be allocated the text is
// destroyed and the result is null.
CWqString::Data* NewRecord(WQSTR text) noexcept
{
    auto* data = new (std::nothrow) CWqString::Data(text);
    if (data == nullptr && text != nullptr) {
        WqDestroyString(text);
    }
    return data;
}

std::string HandleToUtf8(WQSTR text)
{
    uint32_t size = 0;
    if (WQ_FAILED(WqCreateUTF8fromWQSTR(text, kWholeText, nullptr, &size)) || size == 0) {
        return {};
    }
    std::string out(size, '\0');
    uint32_t capacity = size;
    if (WQ_FAILED(WqCreateUTF8fromWQSTR(text, kWholeText, out.data(), &capacity))) {
        return {};
    }
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record
// ---------------------------------------------------------------------------

CWqString::Data::Data(const wchar_t* source, int32_t length) noexcept : text(nullptr)
{
    // Reads no further than `length` characters.
    const size_t limit = length < 0 ? kMaxLength : static_cast<size_t>(length);
    size_t n = 0;
    if (source != nullptr) {
        while (n < limit && source[n] != L'\0') {
            ++n;
        }
    }
    text = WqCreateStringLen(source, static_cast<uint32_t>(n));
}

CWqString::Data::Data(const wchar_t* a, const wchar_t* b) noexcept : text(nullptr)
{
    if (a == nullptr || b == nullptr) {
        return;
    }
    const size_t la = std::wcslen(a);
    const size_t lb = std::wcslen(b);
    if (la > kMaxLength - lb) {
        return;
    }
    WQSTR joined = WqCreateStringLen(nullptr, static_cast<uint32_t>(la + lb));
    WQCHAR* chars = WqStringBuffer(joined);
    if (chars == nullptr) {
        WqDestroyString(joined);
        return;
    }
    std::wmemcpy(chars, a, la);
    std::wmemcpy(chars + la, b, lb);
    chars[la + lb] = L'\0';
    text = joined;
}

CWqString::Data::~Data()
{
    if (text != nullptr) {
        WqDestroyString(text);
    }
}

// ---------------------------------------------------------------------------
// CWqString
// ---------------------------------------------------------------------------

CWqString::CWqString(const CWqString& other) noexcept : m_data(other.m_data)
{
    if (m_data != nullptr) {
        m_data->refs.fetch_add(1);
    }
}

CWqString::CWqString(WQSTR text)
{
    *this = text;
}

CWqString::CWqString(const wchar_t* text)
{
    *this = text;
}

CWqString::CWqString(const wchar_t* text, int32_t length)
    : m_data(new (std::nothrow) Data(text, length))
{
}

void CWqString::Drop() noexcept
{
    Replace(nullptr);
}

void CWqString::Replace(Data* data) noexcept
{
    // The new record exists before the old one is dropped, so a text taken
    // from this string itself is never freed before it was copied.
    Data* old = m_data;
    m_data = data;
    if (old != nullptr && old->refs.fetch_sub(1) == 1) {
        delete old;
    }
}

void CWqString::MakeEmptyRecord() noexcept
{
    if (m_data == nullptr) {
        m_data = new (std::nothrow) Data();
    }
}

CWqString& CWqString::operator=(const CWqString& other) noexcept
{
    if (other.m_data != m_data) {
        if (other.m_data != nullptr) {
            other.m_data->refs.fetch_add(1);
        }
        Replace(other.m_data);
    }
    return *this;
}

CWqString& CWqString::operator=(CWqString&& other) noexcept
{
    if (&other != this) {
        Data* data = other.m_data;
        other.m_data = nullptr;
        Replace(data);
    }
    return *this;
}

CWqString& CWqString::operator=(WQSTR text)
{
    if (text == nullptr) {
        Drop();
    } else {
        Replace(NewRecord(WqCopyString(text)));
    }
    return *this;
}

CWqString& CWqString::operator=(const wchar_t* text)
{
    WQSTR created = text != nullptr ? WqCreateString(text) : nullptr;
    Attach(created);
    return *this;
}

void CWqString::Attach(WQSTR text)
{
    Replace(text != nullptr ? NewRecord(text) : nullptr);
}

void CWqString::AssignUtf8(const char* text)
{
    WQSTR converted = nullptr;
    if (text != nullptr) {
        const WQRESULT result = WqCreateWQSTRfromUTF8(text, kWholeText, &converted);
        if (result != WQ_S_OK) {
            if (WQ_SUCCEEDED(result)) {
                WqDestroyString(converted);
            }
            converted = nullptr;
        }
    }
    Attach(converted);
}

void CWqString::AppendHandle(WQSTR text)
{
    Replace(NewRecord(WqAppendStrings(Handle(), text)));
}

void CWqString::Append(const CWqString& other)
{
    MakeEmptyRecord();
    if (other.m_data != nullptr) {
        AppendHandle(other.m_data->text);
    }
}

void CWqString::Append(WQSTR text)
{
    MakeEmptyRecord();
    if (text != nullptr) {
        AppendHandle(text);
    }
}

void CWqString::Append(const wchar_t* text)
{
    // Appending nothing keeps the text (a null second text would otherwise
    // make the joined record empty).
    if (text == nullptr) {
        return;
    }
    Replace(new (std::nothrow) Data(Text(), text));
}

WQSTR CWqString::GetWQSTR()
{
    MakeEmptyRecord();
    return Handle();
}

WQSTR CWqString::Detach()
{
    WQSTR result;
    if (m_data == nullptr) {
        result = WqCreateString(L"");
    } else if (m_data->refs.load() >= 2 || WqStringRefCount(m_data->text) > 1) {
        result = WqCopyString(m_data->text);
    } else {
        result = m_data->text;
        m_data->text = nullptr;
    }
    Drop();
    return result;
}

// ---------------------------------------------------------------------------
// Formatting and concatenation
// ---------------------------------------------------------------------------

void CWqStringWithBuffer::Format(const wchar_t* format, ...)
{
    if (format == nullptr) {
        Reset();
        return;
    }
    constexpr int kAttempts = 6;
    size_t size = 2048;
    std::unique_ptr<wchar_t[]> buffer;
    va_list args;
    va_start(args, format);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            size *= static_cast<size_t>(attempt + 2);
        }
        buffer.reset();
        // The last buffer starts zeroed: its text may be kept even when the
        // formatting stopped early.
        const bool last = attempt == kAttempts - 1;
        buffer.reset(last ? new (std::nothrow) wchar_t[size]() : new (std::nothrow) wchar_t[size]);
        if (buffer == nullptr) {
            break;
        }
        va_list attemptArgs;
        va_copy(attemptArgs, args);
        const int written = std::vswprintf(buffer.get(), size, format, attemptArgs);
        va_end(attemptArgs);
        if (written >= 0 && static_cast<size_t>(written) < size) {
            buffer[static_cast<size_t>(written)] = L'\0';
            break;
        }
        buffer[size - 1] = L'\0';
    }
    va_end(args);
    if (buffer == nullptr) {
        Reset();
        return;
    }
    CWqString::operator=(static_cast<const wchar_t*>(buffer.get()));
}

CWqStringWithBuffer operator+(const CWqString& a, const CWqString& b)
{
    const WQSTR ha = a.Handle();
    const WQSTR hb = b.Handle();
    if (hb == nullptr) {
        return CWqStringWithBuffer(ha != nullptr ? a : CWqString());
    }
    if (ha == nullptr) {
        return CWqStringWithBuffer(b);
    }
    CWqStringWithBuffer joined;
    joined.Attach(WqAppendStrings(ha, hb));
    return joined;
}

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------

std::string ToUtf8(const CWqString& text)
{
    return HandleToUtf8(text.Handle());
}

std::string WideToUtf8(const CWqString& text)
{
    WQSTR copy = nullptr;
    if (WQ_FAILED(WqCreateWQSTRfromWCHAR(text.Text(), kWholeText, &copy))) {
        return {};
    }
    std::string out = HandleToUtf8(copy);
    WqDestroyString(copy);
    return out;
}
