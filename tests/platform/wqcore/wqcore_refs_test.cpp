// Node references: copies, text forms, ordering and structured references.
#include <utility>

#include "wqtest_util.h"

namespace {

using namespace wqtest;

// Exercises node references made of six unsigned 32-bit numbers, and structured references that
// pair such a reference with a name. The tests cover creating, copying and comparing, the dotted
// text form in both directions, ordering, and splitting a name from a trailing number. Objects
// returned by the library belong to the test and are given back through the matching destroy call.
// Outputs are often preset to marker values, so that a check can tell a written result from an
// untouched one.
class WqRefs : public wqtest::Test {};

TEST_F(WqRefs, CreateCopyAndCompare)
{
    REF* zero = nullptr;
    ASSERT_EQ(WqCreateREF(&zero), WQ_S_OK);
    ASSERT_NE(zero, nullptr);
    const REF src = {{1, 2, 3, 4, 5, 6}};
    REF* copy = nullptr;
    ASSERT_EQ(WqCopyREF(&src, &copy), WQ_S_OK);
    EXPECT_NE(copy, &src);
    // Preset to a non-null marker, so the copy from null has to store a real object.
    REF* fromNull = reinterpret_cast<REF*>(0x1);
    ASSERT_EQ(WqCopyREF(nullptr, &fromNull), WQ_S_OK);

    // 7 is neither of the two possible answers, so each comparison is seen to write its result.
    uint8_t equal = 7;
    ASSERT_EQ(WqCompareREF(copy, &src, &equal), WQ_S_OK);
    EXPECT_EQ(equal, 1);
    ASSERT_EQ(WqCompareREF(copy, zero, &equal), WQ_S_OK);
    EXPECT_EQ(equal, 0);
    ASSERT_EQ(WqCompareREF(fromNull, zero, &equal), WQ_S_OK);
    EXPECT_EQ(equal, 1) << "a null source copies as all zero";
    // An absent reference is no reference: never equal, and the result says
    // that one was absent.
    for (const auto& [a, b] :
         {std::pair<const REF*, const REF*>{nullptr, zero}, {zero, nullptr}, {nullptr, nullptr}}) {
        equal = 7;
        EXPECT_EQ(WqCompareREF(a, b, &equal), WQ_S_FALSE);
        EXPECT_EQ(equal, 0);
    }
    EXPECT_EQ(WqCompareREF(copy, zero, nullptr), WQ_E_POINTER);
    EXPECT_EQ(WqCopyREF(&src, nullptr), WQ_E_POINTER);

    EXPECT_EQ(WqDestroyREF(zero), WQ_S_OK);
    EXPECT_EQ(WqDestroyREF(copy), WQ_S_OK);
    EXPECT_EQ(WqDestroyREF(fromNull), WQ_S_OK);
    // Destroying null succeeds, so cleanup code needs no check of its own.
    EXPECT_EQ(WqDestroyREF(nullptr), WQ_S_OK);
}

TEST_F(WqRefs, TextForms)
{
    struct Case {
        const WQCHAR* text;  // null: null handle
        bool ok;
        REF want;
    };
    // Numbers are decimal and end at 4294967295. 4294967296 is one too many, and the twenty-digit
    // number exceeds even 64 bits, so a parser that lets its sum wrap would be caught. Leading
    // zeros are accepted, but signs, spaces, empty parts and any count other than six are not.
    const Case cases[] = {
        {L"1.2.3.4.5.6", true, {{1, 2, 3, 4, 5, 6}}},
        {L"0.0.0.0.0.0", true, {{0, 0, 0, 0, 0, 0}}},
        {L"4294967295.0.0.0.0.4294967295", true, {{0xFFFFFFFFu, 0, 0, 0, 0, 0xFFFFFFFFu}}},
        {L"007.0.0.0.0.1", true, {{7, 0, 0, 0, 0, 1}}},
        {L"4294967296.0.0.0.0.0", false, {}},
        {L"99999999999999999999.0.0.0.0.0", false, {}},
        {L"1.2.3.4.5", false, {}},
        {L"1.2.3.4.5.6.7", false, {}},
        {L"1.2.3.4.5.6.", false, {}},
        {L".1.2.3.4.5.6", false, {}},
        {L"1..3.4.5.6", false, {}},
        {L"1.2.3.4.5.x", false, {}},
        {L"-1.2.3.4.5.6", false, {}},
        {L"+1.2.3.4.5.6", false, {}},
        {L" 1.2.3.4.5.6", false, {}},
        {L"1.2.3.4.5.6 ", false, {}},
        {L"1,2,3,4,5,6", false, {}},
        {L"", false, {}},
        {nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.text ? c.text : L"(null)"));
        // A null text becomes a null handle, which must be refused just like the empty string.
        Str text(c.text != nullptr ? WqCreateString(c.text) : nullptr);
        REF* r = reinterpret_cast<REF*>(0x1);
        const WQRESULT hr = WqStringToREF(text.get(), &r);
        if (!c.ok) {
            EXPECT_EQ(hr, WQ_E_INVALIDARG);
            // A failed parse leaves the output at its marker, so there is nothing to destroy
            // before the next row.
            EXPECT_EQ(r, reinterpret_cast<REF*>(0x1));
            continue;
        }
        ASSERT_EQ(hr, WQ_S_OK);
        EXPECT_EQ(std::memcmp(r, &c.want, sizeof(REF)), 0);
        Str back;
        ASSERT_EQ(WqREFToString(r, back.out()), WQ_S_OK);
        Str canonical;
        // The expected text is formatted from the wanted numbers and not taken from the input,
        // because "007.0.0.0.0.1" comes back as "7.0.0.0.0.1".
        ASSERT_EQ(WqREFToString(&c.want, canonical.out()), WQ_S_OK);
        EXPECT_EQ(back.text(), canonical.text());
        WqDestroyREF(r);
    }
    Str zero;
    ASSERT_EQ(WqREFToString(nullptr, zero.out()), WQ_S_OK);
    EXPECT_EQ(zero.text(), L"0.0.0.0.0.0");
    // Mixes lengths from one digit to the ten-digit maximum, which also stands first and last.
    const REF max = {{0xFFFFFFFFu, 1, 22, 333, 4444, 0xFFFFFFFFu}};
    Str maxText;
    ASSERT_EQ(WqREFToString(&max, maxText.out()), WQ_S_OK);
    EXPECT_EQ(maxText.text(), L"4294967295.1.22.333.4444.4294967295");
}

TEST_F(WqRefs, LessIsLexicographicOverTheSixNumbers)
{
    struct Case {
        REF a;
        REF b;
        bool less;
    };
    // The first differing number decides, so 2.0.0.0.0.0 is not less than 1.9.9.9.9.9. Equal
    // values are not less, as a strict order requires. The last row would come out true if the
    // numbers were compared as signed, since 0xFFFFFFFF would then be -1.
    const Case cases[] = {
        {{{1, 0, 0, 0, 0, 0}}, {{2, 0, 0, 0, 0, 0}}, true},
        {{{2, 0, 0, 0, 0, 0}}, {{1, 9, 9, 9, 9, 9}}, false},
        {{{1, 2, 3, 4, 5, 6}}, {{1, 2, 3, 4, 5, 7}}, true},
        {{{1, 2, 3, 4, 5, 6}}, {{1, 2, 3, 4, 5, 6}}, false},
        {{{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0xFFFFFFFFu}}, true},
        {{{0xFFFFFFFFu, 0, 0, 0, 0, 0}}, {{0x7FFFFFFFu, 0, 0, 0, 0, 0}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WqREFLess(&c.a, &c.b), c.less);
    }
    const REF one = {{0, 0, 0, 0, 0, 1}};
    // A null reference orders like all zeros: below one, and not below another null.
    EXPECT_TRUE(WqREFLess(nullptr, &one));
    EXPECT_FALSE(WqREFLess(&one, nullptr));
    EXPECT_FALSE(WqREFLess(nullptr, nullptr));
}

TEST_F(WqRefs, StructuredReferences)
{
    SREF* empty = nullptr;
    ASSERT_EQ(WqCreateSREF(&empty), WQ_S_OK);
    EXPECT_EQ(empty->ref, nullptr);
    EXPECT_EQ(empty->name, nullptr);

    Str name(L"1.2.3.4.5.6");
    SREF* parsed = nullptr;
    // Text that parses as six numbers fills both parts, the reference and the original name.
    ASSERT_EQ(WqStringToSREF(name.get(), &parsed), WQ_S_OK);
    ASSERT_NE(parsed->ref, nullptr);
    EXPECT_EQ(parsed->ref->n[5], 6u);
    EXPECT_EQ(TextOf(parsed->name), L"1.2.3.4.5.6");

    Str plain(L"Plant::Tank1");
    SREF* named = nullptr;
    // Text that does not parse is still a success; it gives a name and a null reference.
    ASSERT_EQ(WqStringToSREF(plain.get(), &named), WQ_S_OK);
    EXPECT_EQ(named->ref, nullptr);
    EXPECT_EQ(TextOf(named->name), L"Plant::Tank1");

    SREF* copy = nullptr;
    ASSERT_EQ(WqCopySREF(parsed, &copy), WQ_S_OK);
    EXPECT_NE(copy->ref, parsed->ref);
    // The original is destroyed before the copy is read, so a copy that shared its reference or
    // name would be left with freed memory.
    ASSERT_EQ(WqDestroySREF(parsed), WQ_S_OK);
    EXPECT_EQ(copy->ref->n[0], 1u) << "the copy survives the original";
    EXPECT_EQ(TextOf(copy->name), L"1.2.3.4.5.6");

    SREF* fromNull = nullptr;
    ASSERT_EQ(WqCopySREF(nullptr, &fromNull), WQ_S_OK);
    EXPECT_EQ(fromNull->ref, nullptr);

    EXPECT_EQ(WqDestroySREF(copy), WQ_S_OK);
    EXPECT_EQ(WqDestroySREF(named), WQ_S_OK);
    EXPECT_EQ(WqDestroySREF(empty), WQ_S_OK);
    EXPECT_EQ(WqDestroySREF(fromNull), WQ_S_OK);
    EXPECT_EQ(WqDestroySREF(nullptr), WQ_S_OK);
    EXPECT_EQ(WqCopySREF(nullptr, nullptr), WQ_E_POINTER);
}

TEST_F(WqRefs, SplitRefName)
{
    struct Case {
        const WQCHAR* full;
        bool found;
        const WQCHAR* name;
        uint32_t number;
    };
    // The split is at the last pair of number signs, and only digits may follow. "odd###5" thus
    // splits at index 4 into "odd#" and 5, and "a##b##4294967295" keeps its first pair in the
    // name. An empty name is allowed, an empty or too large number is not.
    const Case cases[] = {
        {L"Tank##12", true, L"Tank", 12},
        {L"##0", true, L"", 0},
        {L"a##b##4294967295", true, L"a##b", 0xFFFFFFFFu},
        {L"odd###5", true, L"odd#", 5},
        {L"Tank##4294967296", false, nullptr, 0},
        {L"Tank##", false, nullptr, 0},
        {L"Tank#12", false, nullptr, 0},
        {L"Tank##12x", false, nullptr, 0},
        {L"Tank##-1", false, nullptr, 0},
        {L"Tank", false, nullptr, 0},
        {L"", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.full);
        Str full(c.full);
        Str name;
        // 77 occurs in no row, so an unchanged value proves that a failed split wrote nothing.
        uint32_t number = 77;
        const WQRESULT hr = WqSplitRefName(full.get(), name.out(), &number);
        if (!c.found) {
            EXPECT_EQ(hr, WQ_E_NOTFOUND);
            EXPECT_EQ(name.get(), nullptr);
            EXPECT_EQ(number, 77u);
            continue;
        }
        ASSERT_EQ(hr, WQ_S_OK);
        EXPECT_EQ(name.text(), c.name);
        EXPECT_EQ(number, c.number);
    }
    // Either output may be left out.
    Str full(L"x##3");
    uint32_t number = 0;
    EXPECT_EQ(WqSplitRefName(full.get(), nullptr, &number), WQ_S_OK);
    EXPECT_EQ(number, 3u);
    Str name;
    EXPECT_EQ(WqSplitRefName(full.get(), name.out(), nullptr), WQ_S_OK);
    EXPECT_EQ(name.text(), L"x");
    // With a null text the answer is "not found" and not a pointer error, even though both outputs
    // are null as well.
    EXPECT_EQ(WqSplitRefName(nullptr, nullptr, nullptr), WQ_E_NOTFOUND);
}

}  // namespace
