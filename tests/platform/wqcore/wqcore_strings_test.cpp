// Framework strings: sharing, writable buffers, comparison, UTF-8.
#include <string>
#include <vector>

#include "wqtest_util.h"

namespace {

using wqtest::Str;
using wqtest::TextOf;

class WqStrings : public wqtest::Test {};

TEST_F(WqStrings, CopySharesTheRecordAndCountsReferences)
{
    // Counts are compared with this starting point, so strings alive before the test do not
    // matter.
    WqLiveCounts before;
    WqTestGetLiveCounts(&before);

    // Plain handles are used because the test drops each reference by hand.
    WQSTR s = WqCreateString(L"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WqStringRefCount(s), 1u);
    WQSTR c = WqCopyString(s);
    EXPECT_EQ(c, s);
    EXPECT_EQ(WqStringRefCount(s), 2u);

    WqLiveCounts mid;
    WqTestGetLiveCounts(&mid);
    EXPECT_EQ(mid.strings, before.strings + 1) << "a shared copy is no new record";

    // Destroying gives up one reference, here from 2 to 1. The record is freed with the last one,
    // so c stays valid although it is the same pointer as s.
    EXPECT_EQ(WqDestroyString(s), WQ_S_OK);
    EXPECT_EQ(TextOf(c), L"abc") << "the copy survives the original";
    EXPECT_EQ(WqStringRefCount(c), 1u);
    EXPECT_EQ(WqDestroyString(c), WQ_S_OK);
}

TEST_F(WqStrings, NullHandleReadsAsEmptyText)
{
    EXPECT_EQ(WqCopyString(nullptr), nullptr);
    EXPECT_EQ(WqDestroyString(nullptr), WQ_S_OK);
    EXPECT_EQ(WqStringRefCount(nullptr), 0u);
    EXPECT_EQ(WqStringLen(nullptr), 0u);
    // Reading the text of a null handle yields an empty text, never a null pointer, so it can be
    // used without a check. The writable buffer, in contrast, is null.
    EXPECT_STREQ(WqStringText(nullptr), L"");
    EXPECT_EQ(WqStringBuffer(nullptr), nullptr);

    Str fromNull(WqCreateString(nullptr));
    // Null source text makes a real, empty string that has to be destroyed, not a null handle.
    ASSERT_NE(fromNull.get(), nullptr);
    EXPECT_EQ(WqStringLen(fromNull.get()), 0u);
}

TEST_F(WqStrings, CreateStringLenCopiesExactlyTheGivenCharacters)
{
    Str s(WqCreateStringLen(L"abcdef", 3));
    EXPECT_EQ(s.text(), L"abc");
    // A terminator is added after the three copied characters, at the position where the source
    // has a 'd'.
    EXPECT_EQ(WqStringText(s.get())[3], L'\0');

    // Embedded NULs are part of the text.
    Str z(WqCreateStringLen(L"a\0b", 3));
    EXPECT_EQ(WqStringLen(z.get()), 3u);
    EXPECT_EQ(WqStringText(z.get())[2], L'b');
}

// A null source with a length reserves text to be filled in later. Writing is allowed while there
// is a single reference, because a change would otherwise show up in each copy.
TEST_F(WqStrings, NullSourceGivesWritableZeroFilledTextUntilShared)
{
    Str s(WqCreateStringLen(nullptr, 4));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(WqStringLen(s.get()), 4u);
    WQCHAR* buf = WqStringBuffer(s.get());
    ASSERT_NE(buf, nullptr);
    // Runs to 4 inclusive: four characters and the terminator behind them.
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(buf[i], L'\0');
    }
    buf[0] = L'w';
    buf[3] = L'z';
    EXPECT_EQ(WqStringText(s.get())[0], L'w');

    WQSTR shared = WqCopyString(s.get());
    EXPECT_EQ(WqStringBuffer(s.get()), nullptr) << "a shared text is not writable";
    WqDestroyString(shared);
    // Once the copy is gone the same buffer is handed out again, so neither the sharing nor its
    // end moved the text.
    EXPECT_EQ(WqStringBuffer(s.get()), buf);

    Str fixed(L"abc");
    EXPECT_EQ(WqStringBuffer(fixed.get()), nullptr) << "only null-source texts are writable";
}

TEST_F(WqStrings, AppendMakesANewString)
{
    Str a(L"ab");
    Str b(L"cd");
    Str ab(WqAppendStrings(a.get(), b.get()));
    EXPECT_EQ(ab.text(), L"abcd");
    // The sources are not kept by the result, so their counts stay at 1.
    EXPECT_EQ(WqStringRefCount(a.get()), 1u);
    EXPECT_EQ(WqStringBuffer(ab.get()), nullptr);

    Str left(WqAppendStrings(nullptr, b.get()));
    EXPECT_EQ(left.text(), L"cd");
    // Two null handles still give a real empty string.
    Str none(WqAppendStrings(nullptr, nullptr));
    ASSERT_NE(none.get(), nullptr);
    EXPECT_EQ(WqStringLen(none.get()), 0u);
}

TEST_F(WqStrings, CompareIsOrdinalAndCaseSensitive)
{
    struct Case {
        const WQCHAR* a;  // null: null handle
        const WQCHAR* b;
        int sign;
    };
    // "a" after "B" rules out an order that ignores case. The last row places U+1F600 after
    // U+FFFF; comparing UTF-16 units would reverse them, as the first unit would be 0xD83D.
    const Case cases[] = {
        {L"abc", L"abc", 0}, {L"abc", L"abd", -1}, {L"abd", L"abc", 1},
        {L"ab", L"abc", -1}, {L"abc", L"ab", 1},   {L"A", L"a", -1},
        {L"a", L"B", 1},     {nullptr, L"", 0},    {nullptr, nullptr, 0},
        {nullptr, L"a", -1}, {L"\u00e9", L"z", 1}, {L"\U0001F600", L"\uffff", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.a ? c.a : L"(null)") << " vs " << (c.b ? c.b : L"(null)"));
        Str a(c.a != nullptr ? WqCreateString(c.a) : nullptr);
        Str b(c.b != nullptr ? WqCreateString(c.b) : nullptr);
        // The value 99 has sign 1, so a call that wrote nothing fails the rows that expect 0 or
        // -1.
        int32_t r = 99;
        ASSERT_EQ(WqCompareString(a.get(), b.get(), &r), WQ_S_OK);
        // Reduces the result to -1, 0 or 1, because just its sign is part of the contract.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        r = 99;
        // The same pair with the right side as plain text. A null pointer counts as empty text
        // here too.
        ASSERT_EQ(WqCompareStringW(a.get(), c.b, &r), WQ_S_OK);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    Str x(L"x");
    EXPECT_EQ(WqCompareString(x.get(), x.get(), nullptr), WQ_E_POINTER);
    EXPECT_EQ(WqCompareStringW(x.get(), L"x", nullptr), WQ_E_POINTER);
}

TEST_F(WqStrings, Utf8RoundTrips)
{
    struct Case {
        const char* utf8;
        std::wstring wide;
    };
    // Most rows sit on a limit: the last and first character of each encoded length, such as
    // U+07FF in two bytes and U+0800 in three, and the neighbours of the surrogate range, U+D7FF
    // and U+E000. Each character takes one wide unit, even above U+FFFF.
    const Case cases[] = {
        {"", L""},
        {"plain ascii", L"plain ascii"},
        {"\x7f", L"\x7f"},
        {"\xc2\x80", L"\u0080"},
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"\xdf\xbf", L"\u07ff"},
        {"\xe0\xa0\x80", L"\u0800"},
        {"\xe2\x82\xac", L"\u20ac"},
        {"\xed\x9f\xbf", L"\ud7ff"},
        {"\xee\x80\x80", L"\ue000"},
        {"\xef\xbf\xbf", L"\uffff"},
        {"\xf0\x90\x80\x80", L"\U00010000"},
        {"\xf0\x9f\x98\x80", L"\U0001F600"},
        {"\xf4\x8f\xbf\xbf", L"\U0010FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        Str s;
        // A length of 0xFFFFFFFF means up to the terminator.
        ASSERT_EQ(WqCreateWQSTRfromUTF8(c.utf8, 0xFFFFFFFFu, s.out()), WQ_S_OK);
        EXPECT_EQ(s.text(), c.wide);

        uint32_t size = 0;
        // With a null buffer the call just reports the bytes needed, terminator included. The text
        // "caf\xc3\xa9" has five bytes and gives 6.
        ASSERT_EQ(WqCreateUTF8fromWQSTR(s.get(), 0xFFFFFFFFu, nullptr, &size), WQ_S_OK);
        EXPECT_EQ(size, std::strlen(c.utf8) + 1);
        // Filled with 'x' so that a missing terminator would show in the comparison.
        std::vector<char> buf(size, 'x');
        // Holds the buffer's capacity on entry and the number of bytes written, with the
        // terminator, on return.
        uint32_t cap = size;
        ASSERT_EQ(WqCreateUTF8fromWQSTR(s.get(), 0xFFFFFFFFu, buf.data(), &cap), WQ_S_OK);
        EXPECT_EQ(cap, size);
        EXPECT_STREQ(buf.data(), c.utf8);
    }
}

TEST_F(WqStrings, InvalidUtf8IsRejectedAndLeavesTheOutputAlone)
{
    // An overlong form spends more bytes than its value needs: "\xe0\x9f\xbf" would decode to
    // U+07FF, which fits in two. The next sequence up, "\xe0\xa0\x80", is U+0800 and valid.
    const char* const cases[] = {
        "\x80",              // lone continuation byte
        "a\xbf",             // continuation after ASCII
        "\xc0\x80",          // overlong NUL
        "\xc1\xbf",          // overlong 2-byte
        "\xe0\x80\xaf",      // overlong 3-byte
        "\xe0\x9f\xbf",      // overlong 3-byte, top
        "\xf0\x8f\xbf\xbf",  // overlong 4-byte
        "\xed\xa0\x80",      // high surrogate
        "\xed\xbf\xbf",      // low surrogate
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf5\x80\x80\x80",  // lead byte beyond range
        "\xff",              // never valid
        "\xc3",              // truncated 2-byte
        "\xe2\x82",          // truncated 3-byte
        "\xf0\x9f\x98",      // truncated 4-byte
        "\xe2\x28\xa1",      // bad second byte
        "\xf0\x9f\x28\x80",  // bad third byte
        "ok\xc3(",           // bad continuation in the middle
    };
    for (const char* c : cases) {
        // Prints the bytes in escaped form, as they are not valid text for the output.
        SCOPED_TRACE(testing::PrintToString(c));
        WQSTR out = reinterpret_cast<WQSTR>(0x1);
        EXPECT_EQ(WqCreateWQSTRfromUTF8(c, 0xFFFFFFFFu, &out), WQ_E_INVALIDARG);
        EXPECT_EQ(out, reinterpret_cast<WQSTR>(0x1));
    }
}

TEST_F(WqStrings, Utf8WithExplicitLength)
{
    // A length cuts the input; bytes beyond it are not looked at.
    Str cut;
    ASSERT_EQ(WqCreateWQSTRfromUTF8("abc\xff", 3, cut.out()), WQ_S_OK);
    EXPECT_EQ(cut.text(), L"abc");
    // A length that splits a sequence leaves it truncated.
    WQSTR bad = nullptr;
    EXPECT_EQ(WqCreateWQSTRfromUTF8("\xe2\x82\xac", 2, &bad), WQ_E_INVALIDARG);
    // With an explicit length an embedded NUL is a character.
    Str nul;
    ASSERT_EQ(WqCreateWQSTRfromUTF8("a\0b", 3, nul.out()), WQ_S_OK);
    EXPECT_EQ(WqStringLen(nul.get()), 3u);

    Str empty;
    // A null source is accepted with length 0 and gives a real empty string. With any characters
    // claimed, as in the next call, it is an error.
    EXPECT_EQ(WqCreateWQSTRfromUTF8(nullptr, 0, empty.out()), WQ_S_OK);
    EXPECT_EQ(WqStringLen(empty.get()), 0u);
    EXPECT_EQ(WqCreateWQSTRfromUTF8(nullptr, 4, &bad), WQ_E_POINTER);
    EXPECT_EQ(WqCreateWQSTRfromUTF8("a", 1, nullptr), WQ_E_POINTER);
}

TEST_F(WqStrings, ToUtf8BufferRulesAndPartialLength)
{
    Str s(L"h\u00e9llo");
    uint32_t size = 0;
    // The length counts characters and not bytes: two characters need 1 + 2 bytes, and the
    // terminator makes 4.
    ASSERT_EQ(WqCreateUTF8fromWQSTR(s.get(), 2, nullptr, &size), WQ_S_OK);
    EXPECT_EQ(size, 4u) << "h, two bytes for e-acute, NUL";

    // Room for the three text bytes but not for the terminator. The call fails instead of cutting
    // the text short.
    char small[3];
    uint32_t cap = sizeof small;
    EXPECT_EQ(WqCreateUTF8fromWQSTR(s.get(), 2, small, &cap), WQ_E_INVALIDARG);
    char exact[4];
    cap = sizeof exact;
    ASSERT_EQ(WqCreateUTF8fromWQSTR(s.get(), 2, exact, &cap), WQ_S_OK);
    EXPECT_STREQ(exact, "h\xc3\xa9");
    EXPECT_EQ(cap, 4u);

    // A length beyond the string counts as the whole string.
    ASSERT_EQ(WqCreateUTF8fromWQSTR(s.get(), 100, nullptr, &size), WQ_S_OK);
    // One byte for h, two for e-acute, three for "llo" and one for the terminator.
    EXPECT_EQ(size, 7u);

    ASSERT_EQ(WqCreateUTF8fromWQSTR(nullptr, 0xFFFFFFFFu, nullptr, &size), WQ_S_OK);
    EXPECT_EQ(size, 1u) << "a null string is the empty text";
    EXPECT_EQ(WqCreateUTF8fromWQSTR(s.get(), 0xFFFFFFFFu, nullptr, nullptr), WQ_E_POINTER);
}

TEST_F(WqStrings, ToUtf8RejectsCharactersThatAreNoScalarValues)
{
    // Both ends of the surrogate range, the first value above U+10FFFF, and a value with all bits
    // set.
    const WQCHAR bad[] = {static_cast<WQCHAR>(0xD800), static_cast<WQCHAR>(0xDFFF),
                          static_cast<WQCHAR>(0x110000), static_cast<WQCHAR>(-1)};
    for (WQCHAR c : bad) {
        SCOPED_TRACE(static_cast<uint32_t>(c));
        const WQCHAR text[] = {L'a', c, L'\0'};
        // Creating the string succeeds, because characters are checked just on conversion.
        Str s(WqCreateStringLen(text, 2));
        uint32_t size = 0;
        // The size query alone already finds the bad character, before any buffer is involved.
        EXPECT_EQ(WqCreateUTF8fromWQSTR(s.get(), 0xFFFFFFFFu, nullptr, &size), WQ_E_INVALIDARG);
        // The first character alone converts.
        EXPECT_EQ(WqCreateUTF8fromWQSTR(s.get(), 1, nullptr, &size), WQ_S_OK);
    }
}

TEST_F(WqStrings, FromWideText)
{
    Str whole;
    ASSERT_EQ(WqCreateWQSTRfromWCHAR(L"wide", 0xFFFFFFFFu, whole.out()), WQ_S_OK);
    EXPECT_EQ(whole.text(), L"wide");
    Str part;
    ASSERT_EQ(WqCreateWQSTRfromWCHAR(L"wide", 2, part.out()), WQ_S_OK);
    EXPECT_EQ(part.text(), L"wi");
    Str none;
    // Null wide text is read as empty even with the unlimited length.
    ASSERT_EQ(WqCreateWQSTRfromWCHAR(nullptr, 0xFFFFFFFFu, none.out()), WQ_S_OK);
    EXPECT_EQ(WqStringLen(none.get()), 0u);
    EXPECT_EQ(WqCreateWQSTRfromWCHAR(L"x", 1, nullptr), WQ_E_POINTER);
}

}  // namespace
