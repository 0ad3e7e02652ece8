// Parameter slots, placeholder filling and text conversion.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "internal.h"

namespace zephtrace {

// Raised for each text that NewResult or trace_string_wide_to_narrow returns, lowered by
// trace_free. Relaxed order is enough because the counter guards no other data.
std::atomic<int64_t> g_liveResults{0};
// The same for parameter copies: trace_param_init raises it, trace_param_clear lowers it.
std::atomic<int64_t> g_liveParamTexts{0};

namespace {

template <typename T>
void AppendNumber(TextBuffer& out, T value, int base)
{
    // The longest possible text is the smallest int64_t in decimal, 20 characters with its sign;
    // 64 bits in hex take 16. So to_chars cannot run out of room. It writes no NUL, hence the
    // length taken from res.ptr.
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, value, base);
    out.append(digits, static_cast<size_t>(res.ptr - digits));
}

// Appends one parameter; false when the slot holds nothing printable.
bool AppendParam(TextBuffer& out, const trace_param& slot, bool hex)
{
    switch (slot.type) {
        case TRACE_PARAM_TEXT:
            // A text slot with a null pointer still counts as printable: its placeholder vanishes
            // instead of staying in the output. `hex` has no effect on text.
            if (slot.value.text != nullptr) {
                out.append(slot.value.text, slot.length);
            }
            return true;
        case TRACE_PARAM_UINT32:
            AppendNumber(out, slot.value.u32, hex ? 16 : 10);
            return true;
        case TRACE_PARAM_INT64:
            if (hex) {
                // Unsigned, so that a negative value prints its two's complement bits: -1 gives
                // ffffffffffffffff, where to_chars on the signed value would give -1.
                AppendNumber(out, static_cast<uint64_t>(slot.value.i64), 16);
            } else {
                AppendNumber(out, slot.value.i64, 10);
            }
            return true;
        default:
            return false;
    }
}

// Copies `size` bytes plus a NUL into a new result text.
char* NewResult(const char* data, size_t size)
{
    char* p = static_cast<char*>(std::malloc(size + 1));
    if (p == nullptr) {
        return nullptr;
    }
    std::memcpy(p, data, size);
    p[size] = '\0';
    g_liveResults.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// Reads one code point from a wide text, joining a valid surrogate pair and
// replacing anything that is not a Unicode scalar value. Advances `p`.
char32_t NextCodePoint(const wchar_t*& p) noexcept
{
    const auto c = static_cast<uint32_t>(*p++);
    if (c >= 0xD800 && c <= 0xDBFF) {
        // Looking one unit ahead stays inside the text: callers stop at the NUL, so at least the
        // terminator follows a high surrogate. If the pair is broken, `p` has moved by one unit
        // only and the next unit is decoded on its own.
        const auto low = static_cast<uint32_t>(*p);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++p;
            // For example 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        return 0xFFFD;
    }
    if ((c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) {
        return 0xFFFD;
    }
    return c;
}

// Must agree with PutUtf8 range by range: trace_string_wide_to_narrow allocates by the sum of
// these sizes and then writes without checking bounds.
size_t Utf8Size(char32_t c) noexcept
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Returns the position after the last byte written. 0x20AC, for example, becomes the three bytes
// E2 82 AC.
char* PutUtf8(char* out, char32_t c) noexcept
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

TextBuffer::~TextBuffer()
{
    if (m_data != m_inline) {
        std::free(m_data);
    }
}

void TextBuffer::Grow(size_t more)
{
    // Doubles, or takes the exact need when doubling is not enough: with 1000 of 1024 bytes used,
    // 100 more give 2048, but 5000 more give 6000.
    size_t capacity = m_capacity * 2;
    if (capacity - m_size < more) {
        capacity = m_size + more;
    }
    // The inline array cannot be passed to realloc, so the first move allocates and copies by
    // hand. Members change only after success; if realloc fails, m_data still owns the old block
    // and the destructor frees it.
    void* grown = m_data == m_inline ? std::malloc(capacity) : std::realloc(m_data, capacity);
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    if (m_data == m_inline) {
        std::memcpy(grown, m_inline, m_size);
    }
    m_data = static_cast<char*>(grown);
    m_capacity = capacity;
}

void AppendFormatted(TextBuffer& out, const char* format, uint8_t count, const trace_param* slots)
{
    const char* c = format;
    while (*c != '\0') {
        if (*c != '%') {
            const size_t run = std::strcspn(c, "%");
            out.append(c, run);
            c += run;
            continue;
        }
        const char next = c[1];
        if (next == '%') {
            out.push_back('%');
            c += 2;
            continue;
        }
        if (next >= '1' && next <= '9') {
            const unsigned n = static_cast<unsigned>(next - '0');
            // c[3] is read only when c[2] is ':', so a format ending right after the digit is not
            // overrun. With 255 in slot 1, "%1:x" gives ff and "%1:d" gives 255:d.
            const bool hex = c[2] == ':' && c[3] == 'x';
            const size_t length = hex ? 4 : 2;
            if (n > count || !AppendParam(out, slots[n - 1], hex)) {
                out.append(c, length);  // no parameter: as it stands
            }
            c += length;
            continue;
        }
        // A '%' before anything else, including '0' or the end of the text, is literal. Only one
        // character is consumed, so the next one is examined afresh.
        out.push_back('%');
        ++c;
    }
}

}  // namespace zephtrace

using namespace zephtrace;

extern "C" {

ZEPHTRACE_API trace_result trace_param_init(trace_param* slot, uint8_t type, const void* value)
{
    if (slot == nullptr) {
        return TRACE_E_INVALIDARG;
    }
    // Earlier contents are overwritten, not freed, so a slot that holds a text must go through
    // trace_param_clear first. A failed call leaves the slot zeroed, since the type is set last.
    std::memset(slot, 0, sizeof *slot);
    switch (type) {
        case TRACE_PARAM_TEXT: {
            const char* text = value != nullptr ? static_cast<const char*>(value) : "";
            const size_t size = std::strlen(text);
            // slot->length has 32 bits; a longer text is refused rather than cut.
            if (size > std::numeric_limits<uint32_t>::max()) {
                return TRACE_E_INVALIDARG;
            }
            char* copy = static_cast<char*>(std::malloc(size + 1));
            if (copy == nullptr) {
                return TRACE_E_OUTOFMEMORY;
            }
            std::memcpy(copy, text, size + 1);
            g_liveParamTexts.fetch_add(1, std::memory_order_relaxed);
            slot->value.text = copy;
            slot->length = static_cast<uint32_t>(size);
            break;
        }
        case TRACE_PARAM_UINT32:
            if (value == nullptr) {
                return TRACE_E_INVALIDARG;
            }
            // memcpy puts no alignment demand on `value`.
            std::memcpy(&slot->value.u32, value, sizeof(uint32_t));
            break;
        case TRACE_PARAM_INT64:
            if (value == nullptr) {
                return TRACE_E_INVALIDARG;
            }
            std::memcpy(&slot->value.i64, value, sizeof(int64_t));
            break;
        default:
            return TRACE_E_INVALIDARG;
    }
    slot->type = type;
    return TRACE_OK;
}

ZEPHTRACE_API void trace_param_clear(trace_param* slots, uint8_t count)
{
    if (slots == nullptr) {
        return;
    }
    for (uint8_t i = 0; i < count; ++i) {
        trace_param& slot = slots[i];
        if (slot.type == TRACE_PARAM_TEXT && slot.value.text != nullptr) {
            std::free(slot.value.text);
            g_liveParamTexts.fetch_sub(1, std::memory_order_relaxed);
        }
        // Zeroing drops the freed pointer, so clearing the same slot twice neither frees nor
        // counts it again.
        std::memset(&slot, 0, sizeof slot);
    }
}

ZEPHTRACE_API char* trace_param_format(const char* format, uint64_t /*paramWord*/, uint8_t count,
                                       const trace_param* slots)
{
    if (format == nullptr) {
        return nullptr;
    }
    if (count == 0) {
        // Without parameters the format is copied as it stands: "100%%" keeps both signs here, but
        // becomes "100%" when count is above 0.
        return NewResult(format, std::strlen(format));
    }
    if (slots == nullptr) {
        return nullptr;
    }
    try {
        TextBuffer buffer;
        AppendFormatted(buffer, format, count, slots);
        return NewResult(buffer.data(), buffer.size());
    } catch (const std::bad_alloc&) {
        // Keeps the exception from TextBuffer::Grow from crossing the C interface.
        return nullptr;
    }
}

ZEPHTRACE_API char* trace_string_wide_to_narrow(const wchar_t* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    // Two passes over the text: the first adds up the UTF-8 bytes, the second fills a block of
    // exactly that size plus the NUL.
    size_t size = 0;
    for (const wchar_t* p = text; *p != L'\0';) {
        size += Utf8Size(NextCodePoint(p));
    }
    char* result = static_cast<char*>(std::malloc(size + 1));
    if (result == nullptr) {
        return nullptr;
    }
    char* out = result;
    for (const wchar_t* p = text; *p != L'\0';) {
        out = PutUtf8(out, NextCodePoint(p));
    }
    *out = '\0';
    g_liveResults.fetch_add(1, std::memory_order_relaxed);
    return result;
}

ZEPHTRACE_API void trace_free(void* text)
{
    if (text != nullptr) {
        std::free(text);
        g_liveResults.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // extern "C"
