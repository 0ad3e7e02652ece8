// Shared, immutable framework text (WQSTR) and its helpers.
//
// Copies of a CWqString share one heap record {handle, count}; copying costs
// one atomic increment. A record's text never changes once it can be shared:
// assigning and appending make a new record. A null string reads as the empty
// text everywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "wqcore/wqcore.h"

class CWqString {
public:
    // The record shared by all copies of one string; count 1 on creation.
    struct Data {
        // Takes over `text` (may be null).
        explicit Data(WQSTR text = nullptr) noexcept : text(text) {}
        // The first min(length, wcslen(text)) characters of `text`; a negative
        // length takes the whole text, a null text gives "".
        Data(const wchar_t* text, int32_t length) noexcept;
        // `a` followed by `b`; a null text when either is null.
        Data(const wchar_t* a, const wchar_t* b) noexcept;
        ~Data();

        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;

        WQSTR text;
        std::atomic<uint32_t> refs{1};
    };

    CWqString() noexcept = default;
    CWqString(const CWqString& other) noexcept;
    CWqString(CWqString&& other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
    // A shared copy of the handle (WqCopyString); null gives null.
    explicit CWqString(WQSTR text);
    // A new framework string (WqCreateString); null gives null.
    explicit CWqString(const wchar_t* text);
    // See Data(const wchar_t*, int32_t).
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

    // The handle, not copied. A null string gets an empty record first, so it
    // is non-null afterwards and the result is a null handle.
    WQSTR GetWQSTR();
    // Hands the caller a handle that it owns (shared copy when the text is
    // shared, "" for a null string); the string becomes null.
    WQSTR Detach();
    // Drops the reference; the string becomes null.
    void Reset() noexcept { Drop(); }

    // The handle (null for a null string); no allocation, nothing copied.
    WQSTR Handle() const noexcept { return m_data != nullptr ? m_data->text : nullptr; }
    // The characters, NUL-terminated; "" for a null string.
    const WQCHAR* Text() const noexcept { return WqStringText(Handle()); }
    uint32_t Length() const noexcept { return WqStringLen(Handle()); }
    bool IsNull() const noexcept { return m_data == nullptr; }

private:
    // Replaces the record by `data` (may be null) and drops the old one.
    void Replace(Data* data) noexcept;
    void Drop() noexcept;
    void MakeEmptyRecord() noexcept;
    void AppendHandle(WQSTR text);

    Data* m_data = nullptr;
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
