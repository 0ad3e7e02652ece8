// The fuzzer's input read as a stream of choices: numbers, flags, picks
// from a list and texts. Past the end every read gives 0 (an empty text),
// so any input, also a short one, is a complete sequence of choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora_fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_at >= m_size; }

    uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Low part first. The reads are separate statements: the operands of
    // one expression are read in no fixed order, which would make an input
    // mean other values under another compiler.
    uint16_t U16()
    {
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | (U8() << 8));
    }
    uint32_t U32()
    {
        const uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }
    uint64_t U64()
    {
        const uint64_t low = U32();
        return low | (static_cast<uint64_t>(U32()) << 32);
    }
    bool Flag() { return (U8() & 1) != 0; }
    // A number below `count` (0 for count 0).
    uint32_t Below(uint32_t count) { return count == 0 ? 0 : U8() % count; }
    template <class T, size_t N>
    const T& Pick(const T (&choices)[N])
    {
        return choices[Below(static_cast<uint32_t>(N))];
    }
    // Up to `max` characters: a length byte, then one byte each (values
    // above 0x7F become characters of the Latin-1 block, 0 a NUL inside the
    // text).
    std::wstring Text(size_t max = 24)
    {
        const size_t length = Below(static_cast<uint32_t>(max + 1));
        std::wstring text;
        for (size_t i = 0; i < length && !Empty(); ++i) {
            text.push_back(static_cast<wchar_t>(U8()));
        }
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace lumora_fuzz
