// Shared, immutable framework text (WQSTR) and its helpers.
//
// Copies of a CWqString share the framework string itself (WqCopyString):
// copying costs one atomic increment and no allocation. A text never changes
// once it can be shared: assigning and appending make a new framework string.
// A null string reads as the empty text everywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "wqcore/wqcore.h"

class CWqString {
public:
    CWqString() noexcept = default;
    CWqString(const CWqString& other) noexcept;
    CWqString(CWqString&& other) noexcept : m_text(other.m_text), m_present(other.m_present)
    {
        other.m_text = nullptr;
        other.m_present = false;
    }
    // A shared copy of the handle (WqCopyString); null gives null.
    explicit CWqString(WQSTR text);
    // A new framework string (WqCreateString); null gives null.
    explicit CWqString(const wchar_t* text);
    // The first min(length, wcslen(text)) characters of `text`; a negative
    // length takes the whole text, a null text gives "".
    CWqString(const wchar_t* text, int32_t length);
    ~CWqString() { Drop(); }

    CWqString& operator=(const CWqString& other) noexcept;
    CWqString& operator=(CWqString&& other) noexcept;
    CWqString& operator=(WQSTR text);
    CWqString& operator=(const wchar_t* text);

    // UTF-8 text up to its NUL; null, or text that does not convert, gives a
    // null string.
    void AssignUtf8(const char* text);
    // Takes over `text` without copying it; null gives null.
    void Attach(WQSTR text);

    void Append(const CWqString& other);
    void Append(WQSTR text);
    void Append(const wchar_t* text);

    // The handle, not copied. A null string becomes an empty one first, so it
    // is non-null afterwards and the result is a null handle.
    WQSTR GetWQSTR();
    // Hands the caller a handle that it owns (shared copy when the text is
    // shared, "" for a null string); the string becomes null.
    WQSTR Detach();
    // Drops the reference; the string becomes null.
    void Reset() noexcept { Drop(); }

    // The handle (null for a null string); no allocation, nothing copied.
    WQSTR Handle() const noexcept { return m_text; }
    // The characters, NUL-terminated; "" for a null string.
    const WQCHAR* Text() const noexcept { return WqStringText(Handle()); }
    uint32_t Length() const noexcept { return WqStringLen(Handle()); }
    bool IsNull() const noexcept { return !m_present; }

private:
    // Holds `text` (one reference taken over, may be null) and drops the
    // old one; `present` false makes the string null.
    void Replace(WQSTR text, bool present) noexcept;
    void Drop() noexcept;
    void MakeEmpty() noexcept;
    void AppendHandle(WQSTR text);

    WQSTR m_text = nullptr;
    // False for a null string. True with a null handle: a string made
    // non-null without text (GetWQSTR, appending) or whose text could not be
    // made.
    bool m_present = false;
};

// Order of CWqString keys: WqCompareString below 0.
struct CWqStringLess {
    bool operator()(const CWqString& a, const CWqString& b) const noexcept
    {
        int32_t result = 1;
        WqCompareString(a.Handle(), b.Handle(), &result);
        return result < 0;
    }
};

// Result type of formatting and of concatenation.
class CWqStringWithBuffer : public CWqString {
public:
    CWqStringWithBuffer() noexcept = default;
    CWqStringWithBuffer(const CWqString& text) noexcept : CWqString(text) {}
    CWqStringWithBuffer(CWqString&& text) noexcept : CWqString(std::move(text)) {}
    using CWqString::operator=;

    // printf-style wide formatting. Buffers of 2048 characters and then 3, 4,
    // 5, 6 and 7 times the previous size are tried; a text that does not fit
    // the last one (5160960 characters) is cut to it. A null format, or a
    // buffer that cannot be allocated, gives a null string.
    void Format(const wchar_t* format, ...);
};

// `a` followed by `b` (null reads as ""); null when both are null.
CWqStringWithBuffer operator+(const CWqString& a, const CWqString& b);

// UTF-8 form of the text; empty on any failure.
std::string ToUtf8(const CWqString& text);
// The same, through a copy of the characters as plain wide text (up to the
// first NUL).
std::string WideToUtf8(const CWqString& text);
