/*
 * Turns text into typed values and back, and compares or matches names for the runtime. Strings
 * pass between UTF-8 and wide form one code point at a time, with U+FFFD standing in for what
 * cannot be converted. ParseValue picks a parser by value type; the integer types and plain-number
 * times end in ParseUnsigned, which holds the overflow check, while dated times are computed from
 * their fields. ValueText goes the other way, and its output for a time is read back by ParseTime
 * as a plain number. Nothing here keeps changing state, and parse failures are reported as an
 * empty optional.
 */
#include "plant/text.h"

#include <cwchar>

namespace MemRuntime {

std::wstring WideFromUtf8(std::string_view s)
{
    // The input comes from libxml2 (already checked) or from our own code;
    // a malformed byte still gives U+FFFD instead of reading past the end.
    std::wstring out;
    // Each pass below consumes at least one byte and appends one character, so the byte count is
    // an upper bound.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // These defaults stand for a byte that cannot start a sequence, such as a stray
        // continuation byte 0x80: one U+FFFD, one byte consumed.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > s.size()) {
                cp = 0xFFFD;
                // A sequence cut off by the end of the text takes all remaining bytes with it and
                // yields a single U+FFFD.
                len = s.size() - i;
            } else {
                // Keeps only the payload bits of the lead byte: the mask is 0x1F for two bytes,
                // 0x0F for three and 0x07 for four.
                cp = b & (0x7F >> len);
                for (size_t k = 1; k < len; ++k) {
                    const auto c = static_cast<unsigned char>(s[i + k]);
                    if ((c & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // Consumes only the bytes before the offending one, which is then read as
                        // a new start. E2 82 41 gives U+FFFD followed by 'A', so the letter is not
                        // lost.
                        len = k;
                        break;
                    }
                    cp = (cp << 6) | (c & 0x3F);
                }
            }
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

// Takes each wchar_t as a whole code point and does not join surrogate pairs. For example 0x20AC
// is written as E2 82 AC.
std::string Utf8FromWide(std::wstring_view w)
{
    std::string out;
    out.reserve(w.size());
    for (wchar_t wc : w) {
        auto cp = static_cast<uint32_t>(wc);
        // Surrogates and values beyond Unicode have no UTF-8 form. A negative wchar_t, where the
        // type is signed, becomes a huge unsigned number and is caught here too.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace MemRuntime

namespace MemRuntime::internal {

wchar_t FoldChar(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i])) {
            return false;
        }
    }
    return true;
}

// Orders by folded character code, then by length, so a prefix comes first: "Pump" against "pump1"
// gives -1. The result is 0 exactly when EqualsNoCase is true, which lets both be used on the same
// sorted names.
int CompareNoCase(std::wstring_view a, std::wstring_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const wchar_t x = FoldChar(a[i]);
        const wchar_t y = FoldChar(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

bool HasWildcards(std::wstring_view text)
{
    return text.find_first_of(L"*?") != std::wstring_view::npos;
}

// A '*' first matches nothing and grows by one character at each mismatch. With "a*bc" and "abbc"
// the star first leaves "bbc" to match, fails at the second 'b', then takes one 'b' and succeeds.
// Only the latest star is retried, because a longer run for an earlier one cannot find anything
// more.
bool Glob(std::wstring_view p, std::wstring_view t, bool noCase)
{
    // Iterative matcher with one back-tracking point: linear in practice,
    // never exponential.
    size_t pi = 0, ti = 0, star = std::wstring_view::npos, mark = 0;
    auto same = [noCase](wchar_t a, wchar_t b) {
        return noCase ? FoldChar(a) == FoldChar(b) : a == b;
    };
    while (ti < t.size()) {
        // The star test comes before the literal comparison, otherwise a '*' in the text would use
        // up the pattern's star as an ordinary character.
        if (pi < p.size() && (p[pi] == L'?' || (p[pi] != L'*' && same(p[pi], t[ti])))) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == L'*') {
            star = pi++;
            mark = ti;
        } else if (star != std::wstring_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern can match only if it is all stars. An
    // empty pattern therefore matches only an empty text.
    while (pi < p.size() && p[pi] == L'*') {
        ++pi;
    }
    return pi == p.size();
}

// Needs max to be no smaller than the largest digit (9, or 15 for hexadecimal), since max - d is
// computed unsigned.
std::optional<uint64_t> ParseUnsigned(std::wstring_view s, uint64_t max)
{
    if (s.empty()) {
        return std::nullopt;
    }
    unsigned base = 10;
    // A bare "0x" is too short for the prefix, stays decimal and fails at the 'x'.
    if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t v = 0;
    for (wchar_t c : s) {
        unsigned d;
        if (c >= L'0' && c <= L'9') {
            d = static_cast<unsigned>(c - L'0');
        } else if (base == 16 && c >= L'a' && c <= L'f') {
            d = static_cast<unsigned>(c - L'a' + 10);
        } else if (base == 16 && c >= L'A' && c <= L'F') {
            d = static_cast<unsigned>(c - L'A' + 10);
        } else {
            return std::nullopt;
        }
        // Tests before multiplying, so v cannot wrap. With max 255 and v 25, the digit 5 passes
        // (250 / 10 is 25) but 6 fails (249 / 10 is 24).
        if (v > (max - d) / base) {
            return std::nullopt;
        }
        v = v * base + d;
    }
    return v;
}

std::optional<int64_t> ParseSigned(std::wstring_view s, int64_t min, int64_t max)
{
    bool negative = false;
    if (!s.empty() && (s[0] == L'-' || s[0] == L'+')) {
        negative = s[0] == L'-';
        s.remove_prefix(1);
    }
    // Hexadecimal is read as the 32- or 64-bit pattern (0x80000000 is a
    // result code), decimal by value.
    if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
        // A bit pattern already carries its sign, so "-0x1" is refused while "+0x1" is accepted.
        if (negative) {
            return std::nullopt;
        }
        // Widens the limit to the full pattern, 0xFFFFFFFF for INT32_MAX. This assumes min is -max
        // - 1, as min itself is not consulted for hexadecimal.
        const uint64_t limit = static_cast<uint64_t>(max) * 2 + 1;
        auto u = ParseUnsigned(s, limit);
        if (!u) {
            return std::nullopt;
        }
        if (*u > static_cast<uint64_t>(max)) {
            // Maps the upper half to negative numbers: 0x80000000 gives 2147483648 - 4294967295 -
            // 1, which is -2147483648.
            return static_cast<int64_t>(*u - limit - 1);
        }
        return static_cast<int64_t>(*u);
    }
    // Adds one before negating, because -INT64_MIN does not fit in int64_t.
    const uint64_t limit =
        negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
    auto u = ParseUnsigned(s, limit);
    if (!u) {
        return std::nullopt;
    }
    if (negative) {
        // Goes through u - 1 for the same reason: a magnitude of 2^63 reaches INT64_MIN without
        // overflow.
        return *u == 0 ? 0 : -static_cast<int64_t>(*u - 1) - 1;
    }
    return static_cast<int64_t>(*u);
}

namespace {

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFrom1601(int64_t y, unsigned m, unsigned d)
{
    // Counts years from March, which puts the leap day at the end of the year. For 1601-01-01 the
    // year becomes 1600, the day of the era 306, and the final sum 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t daysFrom1970 = era * 146097 + static_cast<int64_t>(doe) - 719468;
    return daysFrom1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

// Reads exactly n digits and writes *out only on success.
bool Digits(std::wstring_view s, size_t at, size_t n, unsigned* out)
{
    if (at + n > s.size()) {
        return false;
    }
    unsigned v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < L'0' || s[i] > L'9') {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(s[i] - L'0');
    }
    *out = v;
    return true;
}

}  // namespace

std::optional<uint64_t> ParseTime(std::wstring_view s)
{
    if (!s.empty() && s.find(L'-') == std::wstring_view::npos) {
        return ParseUnsigned(s, UINT64_MAX);
    }
    unsigned y, mo, d, h, mi, se;
    // The length test must stay first, as the fixed positions after it are read unchecked. Twenty
    // characters are the 19 of date and time plus the 'Z'.
    if (s.size() < 20 || !Digits(s, 0, 4, &y) || s[4] != L'-' || !Digits(s, 5, 2, &mo) ||
        s[7] != L'-' || !Digits(s, 8, 2, &d) || s[10] != L'T' || !Digits(s, 11, 2, &h) ||
        s[13] != L':' || !Digits(s, 14, 2, &mi) || s[16] != L':' || !Digits(s, 17, 2, &se)) {
        return std::nullopt;
    }
    static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February is allowed 29 days here and checked against the leap rule below. The month is
    // tested before it indexes kDays.
    if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 ||
        se > 59) {
        return std::nullopt;
    }
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) {
        return std::nullopt;
    }
    size_t i = 19;
    uint64_t fraction = 0;
    if (s[i] == L'.') {
        ++i;
        unsigned digits = 0;
        // One to seven digits: the 100 ns units are the finest a time holds.
        while (i < s.size() && s[i] >= L'0' && s[i] <= L'9') {
            if (digits == 7) {
                return std::nullopt;
            }
            fraction = fraction * 10 + static_cast<uint64_t>(s[i] - L'0');
            ++digits;
            ++i;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        // Pads the fraction to seven digits: ".5" becomes 5000000 units, half a second.
        while (digits++ < 7) {
            fraction *= 10;
        }
    }
    // Exactly one character, the 'Z', may remain; the length comparison also guards the read of
    // s[i].
    if (i + 1 != s.size() || s[i] != L'Z') {
        return std::nullopt;
    }
    const int64_t days = DaysFrom1601(y, mo, d);
    const uint64_t seconds = static_cast<uint64_t>(days) * 86400u + h * 3600u + mi * 60u + se;
    return seconds * 10000000u + fraction;
}

std::wstring FormatTime(uint64_t time)
{
    return std::to_wstring(time);
}

// Names are case-sensitive, and "empty" is not accepted although ValueTypeName can return it.
std::optional<ValueType> ParseValueType(std::wstring_view n)
{
    static const std::pair<const wchar_t*, ValueType> kTypes[] = {
        {L"bool", ValueType::Bool},     {L"int32", ValueType::Int32},
        {L"uint8", ValueType::UInt8},   {L"uint32", ValueType::UInt32},
        {L"uint64", ValueType::UInt64}, {L"time", ValueType::Time},
        {L"string", ValueType::String},
    };
    for (const auto& t : kTypes) {
        if (n == t.first) {
            return t.second;
        }
    }
    return std::nullopt;
}

const wchar_t* ValueTypeName(ValueType type)
{
    switch (type) {
        case ValueType::Empty:
            return L"empty";
        case ValueType::Bool:
            return L"bool";
        case ValueType::Int32:
            return L"int32";
        case ValueType::UInt8:
            return L"uint8";
        case ValueType::UInt32:
            return L"uint32";
        case ValueType::UInt64:
            return L"uint64";
        case ValueType::Time:
            return L"time";
        case ValueType::String:
            return L"string";
    }
    return L"?";
}

// The range passed to each parser is what makes the narrowing casts lossless. Int32 also takes bit
// patterns, so "0xFFFFFFFF" gives -1.
std::optional<Value> ParseValue(ValueType type, std::wstring_view s)
{
    switch (type) {
        case ValueType::Empty:
            if (s.empty()) {
                return Value{};
            }
            return std::nullopt;
        case ValueType::Bool:
            if (s == L"true" || s == L"1") {
                return Value::Bool(true);
            }
            if (s == L"false" || s == L"0") {
                return Value::Bool(false);
            }
            return std::nullopt;
        case ValueType::Int32:
            if (auto v = ParseSigned(s, INT32_MIN, INT32_MAX)) {
                return Value::Int32(static_cast<int32_t>(*v));
            }
            return std::nullopt;
        case ValueType::UInt8:
            if (auto v = ParseUnsigned(s, 0xFF)) {
                return Value::UInt8(static_cast<uint8_t>(*v));
            }
            return std::nullopt;
        case ValueType::UInt32:
            if (auto v = ParseUnsigned(s, 0xFFFFFFFFu)) {
                return Value::UInt32(static_cast<uint32_t>(*v));
            }
            return std::nullopt;
        case ValueType::UInt64:
            if (auto v = ParseUnsigned(s, UINT64_MAX)) {
                return Value::UInt64(*v);
            }
            return std::nullopt;
        case ValueType::Time:
            if (auto v = ParseTime(s)) {
                return Value::Time(*v);
            }
            return std::nullopt;
        case ValueType::String:
            return Value::String(std::wstring(s));
    }
    return std::nullopt;
}

std::wstring ValueText(const Value& v)
{
    switch (v.type) {
        case ValueType::Empty:
            return {};
        case ValueType::Bool:
            return v.bits ? L"true" : L"false";
        case ValueType::Int32:
            // Reads the bits as a signed 64-bit number, so a negative Int32 has to be held
            // sign-extended to print with its minus sign.
            return std::to_wstring(static_cast<int64_t>(v.bits));
        case ValueType::UInt8:
        case ValueType::UInt32:
        case ValueType::UInt64:
        case ValueType::Time:
            return std::to_wstring(v.bits);
        case ValueType::String:
            return v.text;
    }
    return {};
}

}  // namespace MemRuntime::internal
