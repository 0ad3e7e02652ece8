/*
 * Builds, shares and joins framework strings, each holder owning one reference plus a flag that
 * tells a null string from an empty one. Assigning and appending obtain the new handle first and
 * pass it to Replace, which releases the old one last. A text is written only while a single local
 * holder has it, so strings sharing a handle do not see each other's changes. Format tries growing
 * wide buffers and ends in the ordinary assignment from characters. The UTF-8 helpers convert a
 * handle and return an independent std::string.
 */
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

std::string HandleToUtf8(WQSTR text)
{
    uint32_t size = 0;
    // The first call has no buffer and only yields the size; the second fills a buffer of that
    // size. A failure of either gives an empty result.
    if (WQ_FAILED(WqCreateUTF8fromWQSTR(text, kWholeText, nullptr, &size)) || size == 0) {
        return {};
    }
    std::string out(size, '\0');
    uint32_t capacity = size;
    if (WQ_FAILED(WqCreateUTF8fromWQSTR(text, kWholeText, out.data(), &capacity))) {
        return {};
    }
    // Cuts at the first NUL, which drops a counted terminator and the unused rest of the buffer.
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

namespace {

// A new framework string: the first min(length, wcslen(source)) characters
// of `source` (a negative length: up to its NUL); null when out of memory.
WQSTR NewText(const wchar_t* source, int32_t length) noexcept
{
    // Reads no further than `length` characters.
    const size_t limit = length < 0 ? kMaxLength : static_cast<size_t>(length);
    // Counted by hand because wcslen would run past a source that has no NUL within `length`.
    // L"abcdef" with length 4 gives 4, L"ab" with length 4 stops at 2, and a null source gives 0.
    size_t n = 0;
    if (source != nullptr) {
        while (n < limit && source[n] != L'\0') {
            ++n;
        }
    }
    return WqCreateStringLen(source, static_cast<uint32_t>(n));
}

// A new framework string: `a` followed by `b`; null when either is null or
// out of memory.
WQSTR JoinedText(const wchar_t* a, const wchar_t* b) noexcept
{
    if (a == nullptr || b == nullptr) {
        return nullptr;
    }
    const size_t la = std::wcslen(a);
    const size_t lb = std::wcslen(b);
    // Guards the narrowing to 32 bits below: with lb 2, a first text of 0xFFFFFFFC characters
    // still fits, one of 0xFFFFFFFD gives null.
    if (la > kMaxLength - lb) {
        return nullptr;
    }
    WQSTR joined = WqCreateStringLen(nullptr, static_cast<uint32_t>(la + lb));
    WQCHAR* chars = WqStringBuffer(joined);
    if (chars == nullptr) {
        WqDestroyString(joined);
        return nullptr;
    }
    std::wmemcpy(chars, a, la);
    std::wmemcpy(chars + la, b, lb);
    chars[la + lb] = L'\0';
    return joined;
}

}  // namespace

// ---------------------------------------------------------------------------
// CWqString
// ---------------------------------------------------------------------------

CWqString::CWqString(const CWqString& other) noexcept
    : m_text(WqCopyString(other.m_text)), m_present(other.m_present)
{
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
    : m_text(NewText(text, length)), m_present(true)
{
}

void CWqString::Drop() noexcept
{
    Replace(nullptr, false);
}

// Takes over the caller's reference, so a borrowed handle has to go through WqCopyString first;
// otherwise it would be released once too often.
void CWqString::Replace(WQSTR text, bool present) noexcept
{
    // The new text is held before the old one is dropped, so a text taken
    // from this string itself is never freed before it was shared.
    WQSTR old = m_text;
    m_text = text;
    m_present = present;
    if (old != nullptr) {
        WqDestroyString(old);
    }
}

void CWqString::MakeEmpty() noexcept
{
    // Setting the flag is enough, because a null string has no handle: wherever m_present becomes
    // false, m_text is null too.
    m_present = true;
}

CWqString& CWqString::operator=(const CWqString& other) noexcept
{
    if (&other != this) {
        Replace(WqCopyString(other.m_text), other.m_present);
    }
    return *this;
}

CWqString& CWqString::operator=(CWqString&& other) noexcept
{
    if (&other != this) {
        const WQSTR text = other.m_text;
        const bool present = other.m_present;
        other.m_text = nullptr;
        other.m_present = false;
        Replace(text, present);
    }
    return *this;
}

CWqString& CWqString::operator=(WQSTR text)
{
    // A handle cannot carry the flag: the null handle of an empty string gives a null string here,
    // whereas assigning the CWqString itself keeps it empty.
    if (text == nullptr) {
        Drop();
    } else {
        Replace(WqCopyString(text), true);
    }
    return *this;
}

CWqString& CWqString::operator=(const wchar_t* text)
{
    // Created before Attach releases the old text, so `text` may point into this string's own
    // characters. A failed creation ends as a null string.
    WQSTR created = text != nullptr ? WqCreateString(text) : nullptr;
    Attach(created);
    return *this;
}

void CWqString::Attach(WQSTR text)
{
    Replace(text, text != nullptr);
}

void CWqString::AssignUtf8(const char* text)
{
    WQSTR converted = nullptr;
    if (text != nullptr) {
        const WQRESULT result = WqCreateWQSTRfromUTF8(text, kWholeText, &converted);
        // Only WQ_S_OK counts. Any other success code may still have produced a string, which is
        // freed here before the result becomes null.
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
    // The joined handle is made before the old one is released, so a string can be appended to
    // itself.
    Replace(WqAppendStrings(Handle(), text), true);
}

void CWqString::Append(const CWqString& other)
{
    MakeEmpty();
    if (other.m_present) {
        AppendHandle(other.m_text);
    }
}

void CWqString::Append(WQSTR text)
{
    MakeEmpty();
    if (text != nullptr) {
        AppendHandle(text);
    }
}

void CWqString::Append(const wchar_t* text)
{
    // Appending nothing keeps the text (a null second text would otherwise
    // make the joined record empty).
    if (text == nullptr) {
        // Unlike with the two overloads above, a null string stays null here.
        return;
    }
    // Both parts are measured up to their first NUL. When the join fails, the old text is dropped
    // and the string is left non-null without a handle.
    Replace(JoinedText(Text(), text), true);
}

WQSTR CWqString::GetWQSTR()
{
    MakeEmpty();
    return Handle();
}

WQSTR CWqString::Detach()
{
    // This string's own reference goes to the caller.
    const WQSTR result = m_present ? m_text : WqCreateString(L"");
    // Cleared directly instead of through Replace, which would release the reference just handed
    // out.
    m_text = nullptr;
    m_present = false;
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
        // The sizes run 2048, 6144, 24576, 122880, 737280 and 5160960.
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
        // Formatting consumes its argument list, so each attempt works on a fresh copy of `args`.
        va_list attemptArgs;
        va_copy(attemptArgs, args);
        const int written = std::vswprintf(buffer.get(), size, format, attemptArgs);
        va_end(attemptArgs);
        if (written >= 0 && static_cast<size_t>(written) < size) {
            buffer[static_cast<size_t>(written)] = L'\0';
            break;
        }
        // Terminates the cut text; after the last attempt the loop ends and this buffer is what
        // gets assigned.
        buffer[size - 1] = L'\0';
    }
    va_end(args);
    if (buffer == nullptr) {
        Reset();
        return;
    }
    // The old text lives until this assignment, so the arguments may point at this string's own
    // characters.
    CWqString::operator=(static_cast<const wchar_t*>(buffer.get()));
}

CWqStringWithBuffer operator+(const CWqString& a, const CWqString& b)
{
    const WQSTR ha = a.Handle();
    const WQSTR hb = b.Handle();
    // Decided by the handles, not the flag: with one handle that text is shared without joining,
    // and with none the result is null.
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
