// Framework strings: reference-counted records and UTF-8 conversions.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "internal.h"

namespace wqcore {

namespace {

// As a length argument this value means "the whole text": WqCreateWQSTRfromUTF8 and
// WqCreateWQSTRfromWCHAR then measure up to the NUL, and WqCreateUTF8fromWQSTR takes the full
// string.
constexpr uint32_t kWhole = 0xFFFFFFFFu;

// Largest length a record can hold (its length field is 32-bit and the
// terminating NUL follows the characters).
constexpr size_t kMaxLength = 0xFFFFFFFEu;

// A WQCHAR can hold any number, so text must pass this test before EncodeOne sees it. A negative
// wide character becomes a huge unsigned value here and is rejected as well.
bool IsScalarValue(uint32_t c) noexcept
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Must agree with the branches of EncodeOne, because WqCreateUTF8fromWQSTR sizes the output with
// this and then writes without further bounds checks.
uint32_t Utf8Bytes(uint32_t c) noexcept
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Decodes one UTF-8 sequence at `p` (with `end` the limit); returns the
// number of bytes it takes, 0 when it is not well-formed (overlong forms,
// surrogates, values above U+10FFFF and truncated sequences included).
size_t DecodeOne(const unsigned char* p, const unsigned char* end, uint32_t* cp) noexcept
{
    // The caller guarantees p < end; the first byte is read before any length check.
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t n;
    // Limits for the second byte alone. Some lead bytes narrow them, which is enough to exclude
    // overlong forms, surrogates and values that are too large; later bytes may use the full
    // 80..BF range.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    uint32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        c = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        c = b0 & 0x0Fu;
        if (b0 == 0xE0) {
            lo = 0xA0;  // overlong below U+0800
        } else if (b0 == 0xED) {
            hi = 0x9F;  // surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        c = b0 & 0x07u;
        if (b0 == 0xF0) {
            lo = 0x90;  // overlong below U+10000
        } else if (b0 == 0xF4) {
            hi = 0x8F;  // above U+10FFFF
        }
    } else {
        return 0;  // continuation byte, C0, C1 or F5..FF as lead
    }
    // This has to come before p[1] is read, since a sequence cut off by the end of the input would
    // otherwise be read past its limit.
    if (static_cast<size_t>(end - p) < n) {
        return 0;
    }
    if (p[1] < lo || p[1] > hi) {
        return 0;
    }
    // Each continuation byte adds six bits. For E2 82 AC, c goes from 0x2 to 0x82 and then to
    // 0x20AC.
    c = (c << 6) | (p[1] & 0x3Fu);
    for (size_t i = 2; i < n; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) {
            return 0;
        }
        c = (c << 6) | (p[i] & 0x3Fu);
    }
    *cp = c;
    return n;
}

// Writes Utf8Bytes(c) bytes without a terminator and returns the position after them, so calls can
// be chained. The caller supplies a scalar value and enough room; U+20AC gives E2 82 AC.
char* EncodeOne(uint32_t c, char* out) noexcept
{
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

// Null text asks for a zero-filled, writable string that the caller fills in later; other text is
// copied and the string is read-only. The result starts with one reference, and nullptr stands for
// an injected failure, an excessive length or lack of memory.
WQSTR NewString(const WQCHAR* text, size_t length, bool checkFault) noexcept
{
    if (checkFault && ShouldFail(WQ_FAIL_STRING_CREATE)) {
        return nullptr;
    }
    if (length > kMaxLength) {
        return nullptr;
    }
    const size_t bytes = sizeof(WqStringRecord) + (length + 1) * sizeof(WQCHAR);
    void* mem = text != nullptr ? std::malloc(bytes) : std::calloc(1, bytes);
    if (mem == nullptr) {
        return nullptr;
    }
    // Constructed inside a malloc or calloc block, so WqDestroyString has to run the destructor by
    // hand and then call free; delete would not match.
    WqStringRecord* s = new (mem) WqStringRecord;
    // Relaxed is enough because no other thread can know the record yet.
    s->refs.store(1, std::memory_order_relaxed);
    s->length = static_cast<uint32_t>(length);
    s->writable = text == nullptr;
    WQCHAR* chars = Chars(s);
    if (text != nullptr && length > 0) {
        std::memcpy(chars, text, length * sizeof(WQCHAR));
    }
    chars[length] = L'\0';
    LiveInc(kLiveStrings);
    return s;
}

size_t WideLen(const WQCHAR* text) noexcept
{
    return text != nullptr ? std::wcslen(text) : 0;
}

// Orders by unsigned character value, without locale or case rules, and gives exactly -1, 0 or 1.
// When one text is a prefix of the other the shorter comes first, so "ab" sorts before "abc".
// Lengths are explicit, so embedded NULs take part.
int32_t CompareChars(const WQCHAR* a, size_t la, const WQCHAR* b, size_t lb) noexcept
{
    const size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t ca = static_cast<uint32_t>(a[i]);
        const uint32_t cb = static_cast<uint32_t>(b[i]);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

}  // namespace wqcore

using namespace wqcore;

extern "C" {

WQCORE_API WQSTR WqCreateString(const WQCHAR* text)
{
    // L"" replaces a null pointer because NewString would take null as a request for a writable
    // string.
    return NewString(text != nullptr ? text : L"", WideLen(text), true);
}

// Passing null text here yields a zeroed string of the given length that can be filled through
// WqStringBuffer.
WQCORE_API WQSTR WqCreateStringLen(const WQCHAR* text, uint32_t length)
{
    return NewString(text, length, true);
}

WQCORE_API WQSTR WqCopyString(WQSTR s)
{
    if (s != nullptr) {
        // The caller already holds a reference, so the record cannot disappear during the
        // increment and no ordering is needed.
        s->refs.fetch_add(1, std::memory_order_relaxed);
    }
    return s;
}

WQCORE_API WQRESULT WqDestroyString(WQSTR s)
{
    if (s == nullptr) {
        return WQ_S_OK;
    }
    // The thread that drops the count from 1 to 0 frees the record. Acquire-release ordering makes
    // the other holders' earlier accesses complete before the memory goes away.
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        s->~WqStringRecord();
        std::free(s);
        LiveDec(kLiveStrings);
    }
    return WQ_S_OK;
}

WQCORE_API uint32_t WqStringRefCount(WQSTR s)
{
    return s != nullptr ? s->refs.load(std::memory_order_acquire) : 0;
}

WQCORE_API uint32_t WqStringLen(WQSTR s)
{
    return s != nullptr ? s->length : 0;
}

WQCORE_API const WQCHAR* WqStringText(WQSTR s)
{
    return Text(s);
}

WQCORE_API WQCHAR* WqStringBuffer(WQSTR s)
{
    // Writing is allowed just while the string was created without text and has a single holder;
    // after WqCopyString the buffer is refused, so sharers do not see the text change.
    if (s == nullptr || !s->writable || s->refs.load(std::memory_order_acquire) != 1) {
        return nullptr;
    }
    return Chars(s);
}

WQCORE_API WQSTR WqAppendStrings(WQSTR a, WQSTR b)
{
    const size_t la = Len(a);
    const size_t lb = Len(b);
    if (la + lb > kMaxLength) {
        return nullptr;
    }
    WQSTR r = NewString(nullptr, la + lb, true);
    if (r == nullptr) {
        return nullptr;
    }
    // NewString marked the record writable because it got no text. The joined text is final, so
    // that permission is withdrawn.
    r->writable = false;
    std::memcpy(Chars(r), Text(a), la * sizeof(WQCHAR));
    std::memcpy(Chars(r) + la, Text(b), lb * sizeof(WQCHAR));
    return r;
}

WQCORE_API WQRESULT WqCompareString(WQSTR a, WQSTR b, int32_t* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    *result = a == b ? 0 : CompareChars(Text(a), Len(a), Text(b), Len(b));
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqCompareStringW(WQSTR a, const WQCHAR* b, int32_t* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    *result = CompareChars(Text(a), Len(a), b != nullptr ? b : L"", WideLen(b));
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqCreateWQSTRfromUTF8(const char* utf8, uint32_t length, WQSTR* out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    if (utf8 == nullptr && length != 0 && length != kWhole) {
        return WQ_E_POINTER;
    }
    // Null with length 0 or kWhole counts as empty input. An explicit length may include NUL
    // bytes, which decode as ordinary characters.
    const size_t bytes = utf8 == nullptr ? 0 : length == kWhole ? std::strlen(utf8) : length;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* end = p + bytes;

    // First pass: validate and count; second pass: decode into the record.
    size_t count = 0;
    uint32_t cp;
    // One WQCHAR is produced per code point, so the bytes C3 A9 E2 82 AC count as 2. Bad input is
    // found here, before anything is allocated.
    for (const unsigned char* q = p; q < end; ++count) {
        const size_t n = DecodeOne(q, end, &cp);
        if (n == 0) {
            return WQ_E_INVALIDARG;
        }
        q += n;
    }
    WQSTR s = NewString(nullptr, count, true);
    if (s == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    s->writable = false;
    WQCHAR* chars = Chars(s);
    for (const unsigned char* q = p; q < end;) {
        // The first pass accepted these same bytes, so DecodeOne cannot return 0 here and the loop
        // is sure to advance.
        q += DecodeOne(q, end, &cp);
        *chars++ = static_cast<WQCHAR>(cp);
    }
    *out = s;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqCreateUTF8fromWQSTR(WQSTR s, uint32_t length, char* buffer, uint32_t* size)
{
    if (size == nullptr) {
        return WQ_E_POINTER;
    }
    // A length beyond the end is cut down to the string's own length.
    const size_t chars = length == kWhole || length > Len(s) ? Len(s) : length;
    const WQCHAR* text = Text(s);

    // Summed in 64 bits so that the total can be checked before it is narrowed to the 32-bit size.
    uint64_t needed = 1;  // the terminating NUL
    for (size_t i = 0; i < chars; ++i) {
        const uint32_t c = static_cast<uint32_t>(text[i]);
        if (!IsScalarValue(c)) {
            return WQ_E_INVALIDARG;
        }
        needed += Utf8Bytes(c);
    }
    if (needed > 0xFFFFFFFFu) {
        return WQ_E_OUTOFMEMORY;
    }
    // Size query: a null buffer reports the bytes needed, terminator included, and ignores the
    // incoming *size.
    if (buffer == nullptr) {
        *size = static_cast<uint32_t>(needed);
        return WQ_S_OK;
    }
    // A buffer that is too small is left untouched and so is *size; the needed size comes from a
    // call with a null buffer.
    if (*size < needed) {
        return WQ_E_INVALIDARG;
    }
    char* o = buffer;
    for (size_t i = 0; i < chars; ++i) {
        o = EncodeOne(static_cast<uint32_t>(text[i]), o);
    }
    *o = '\0';
    *size = static_cast<uint32_t>(needed);
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqCreateWQSTRfromWCHAR(const wchar_t* text, uint32_t length, WQSTR* out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    if (text == nullptr && length != 0 && length != kWhole) {
        return WQ_E_POINTER;
    }
    const size_t n = text == nullptr ? 0 : length == kWhole ? WideLen(text) : length;
    // Characters are copied without a check for scalar values. L"" keeps the result of null input
    // read-only.
    WQSTR s = NewString(text != nullptr ? text : L"", n, true);
    if (s == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    *out = s;
    return WQ_S_OK;
}

}  // extern "C"
