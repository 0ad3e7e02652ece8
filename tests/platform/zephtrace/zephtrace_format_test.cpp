// Parameter slots, placeholder filling and wide-to-narrow conversion.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "trace_fixture.h"

namespace zephtrace_test {
namespace {

using zephtrace::testing::GetLiveTexts;

// One argument of a test case. The type tells which of the other fields counts. The helpers below
// fill the fields in order, so an int64 has to pass a null text and a 0 first.
struct Param {
    uint8_t type;
    const char* text = nullptr;
    uint32_t u32 = 0;
    int64_t i64 = 0;
};
Param T(const char* text)
{
    return {TRACE_PARAM_TEXT, text};
}
Param U(uint32_t v)
{
    return {TRACE_PARAM_UINT32, nullptr, v};
}
Param I(int64_t v)
{
    return {TRACE_PARAM_INT64, nullptr, 0, v};
}
Param Empty()
{
    return {TRACE_PARAM_EMPTY};
}

// Slots filled from a parameter list, cleared at the end of their scope.
class Slots {
public:
    // An empty parameter gets no init call, and its slot stays as the vector made it.
    explicit Slots(const std::vector<Param>& params) : m_slots(params.size())
    {
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            // A text is passed as the pointer itself, a number as the address of its field. Some
            // tests hand in a temporary list that dies right after the constructor, so init has to
            // take the values over and not keep these addresses.
            const void* value = p.type == TRACE_PARAM_TEXT     ? static_cast<const void*>(p.text)
                                : p.type == TRACE_PARAM_UINT32 ? static_cast<const void*>(&p.u32)
                                                               : static_cast<const void*>(&p.i64);
            if (p.type != TRACE_PARAM_EMPTY) {
                EXPECT_EQ(trace_param_init(&m_slots[i], p.type, value), TRACE_OK);
            }
        }
    }
    // Clearing releases the text copies, which is why the class cannot be copied: the slots have
    // one owner.
    ~Slots() { trace_param_clear(m_slots.data(), count()); }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;

    uint8_t count() const { return static_cast<uint8_t>(m_slots.size()); }
    const trace_param* data() const { return m_slots.data(); }

private:
    std::vector<trace_param> m_slots;
};

std::string Format(const char* format, const std::vector<Param>& params)
{
    Slots slots(params);
    char* text = trace_param_format(format, 0, slots.count(), slots.data());
    EXPECT_NE(text, nullptr);
    // The expectation above does not stop the test, and a std::string must not be built from null.
    std::string result = text != nullptr ? text : "<null>";
    // The formatter hands over a new text, which the caller gives back with trace_free.
    trace_free(text);
    return result;
}

class ZephFormatTest : public TraceTest {};

TEST_F(ZephFormatTest, PlaceholdersAreFilledFromTheParameters)
{
    struct Case {
        const char* format;
        std::vector<Param> params;
        const char* expected;
    };
    // A placeholder is % and one digit from 1 to 9, with an optional :x. In "%%1 %%%1" with the
    // parameter 3, %% gives % and the 1 stands as it is, then %% gives % and %1 gives 3: the
    // result is "%1 %3". A placeholder without a parameter keeps its whole text, :x included.
    const Case cases[] = {
        {"%1 Failed", {T("CCLumora::CHmiPlantModel::Op")}, "CCLumora::CHmiPlantModel::Op Failed"},
        {"%1: unexpected event result = %2",
         {T("op"), U(258)},
         "op: unexpected event result = 258"},
        {"ObjectModel = %1, duration = %2 microseconds",
         {T("CCLumora::CHmiPlantModel::GetPlantObject"), I(1500)},
         "ObjectModel = CCLumora::CHmiPlantModel::GetPlantObject, duration = 1500 microseconds"},
        {"%1 %2 %3",
         {I(-1500), U(4294967295u), I(INT64_MIN)},
         "-1500 4294967295 -9223372036854775808"},
        // Hexadecimal: lower case, no prefix; a signed number as its 64-bit pattern.
        {"%1 Invalid Argument %2:x", {T("f"), U(0x80000004u)}, "f Invalid Argument 80000004"},
        {"%1:x|%2:x|%3:x", {U(0), I(-1), I(0xABC)}, "0|ffffffffffffffff|abc"},
        {"%1:x", {T("text")}, "text"},  // a text ignores ":x"
        {"%1:X %1: %1:", {U(255)}, "255:X 255: 255:"},
        // Missing parameters, and what is no placeholder, print as they stand.
        {"%1 %3 %2", {T("a"), T("b")}, "a %3 b"},
        {"%3:x and %2", {U(1)}, "%3:x and %2"},
        {"%0 %a % 50% %", {U(1)}, "%0 %a % 50% %"},
        {"%1 and %2", {U(7), Empty()}, "7 and %2"},
        // "%%" is one "%".
        {"100%% of %1", {T("X")}, "100% of X"},
        {"%%1 %%%1", {U(3)}, "%1 %3"},
        // Ten placeholders: "%10" is parameter 1 followed by "0".
        {"%1 %2 %3 %4 %5 %6 %7 %8 %9 %10",
         {T("a"), T("b"), T("c"), T("d"), T("e"), T("f"), T("g"), T("h"), T("i")},
         "a b c d e f g h i a0"},
        {"%1%1%2", {T("x"), T("")}, "xx"},
        {"", {U(1)}, ""},
        {"no placeholders", {U(1)}, "no placeholders"},
        {"%1", {T(nullptr)}, ""},
        {"%1", {T("\xc3\xa4 UTF-8 %2 stays")}, "\xc3\xa4 UTF-8 %2 stays"},  // no re-scan
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Format(c.format, c.params), c.expected);
    }
}

TEST_F(ZephFormatTest, TextWithoutParametersStaysAsItStands)
{
    // With a parameter count of 0 the text is not searched for placeholders at all, so even %%
    // stays double. A caller can thus write ready-made text without doubling its percent signs.
    const char* texts[] = {"%3 at 100%% %1:x", "session: 0007, trace: X Failed", "%", ""};
    ScopedEngine engine("Lumora", "Orvanel");
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        char* copy = trace_param_format(text, 0, 0, nullptr);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, text);
        trace_free(copy);
        EXPECT_EQ(trace_engine_write(engine.handle(), 0, 0, 2, text, 0, 0, nullptr), TRACE_OK);
    }
    const auto records = zephtrace::testing::Captured();
    ASSERT_EQ(records.size(), std::size(texts));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].text, texts[i]);
        const std::string tail = std::string(" 2 ") + texts[i];
        EXPECT_EQ(records[i].line.substr(records[i].line.size() - tail.size()), tail);
    }
}

TEST_F(ZephFormatTest, WriteWithParametersFormatsTheLine)
{
    ScopedEngine engine("Lumora", "Orvanel");
    Slots slots({T("CCLumora::X"), U(0x80000004u)});
    ASSERT_EQ(trace_engine_write(engine.handle(), 0, 0, 2, "%1 Invalid Argument %2:x", 0,
                                 slots.count(), slots.data()),
              TRACE_OK);
    const auto records = zephtrace::testing::Captured();
    ASSERT_EQ(records.size(), 1u);
    // The record holds both forms: the format as passed, and the text with its parameters filled
    // in.
    EXPECT_EQ(records[0].rawText, "%1 Invalid Argument %2:x");
    EXPECT_EQ(records[0].paramCount, 2);
    EXPECT_EQ(records[0].text, "CCLumora::X Invalid Argument 80000004");
}

TEST_F(ZephFormatTest, FormatRejectsMissingFormatOrSlots)
{
    Slots slots({U(1)});
    // A null format is refused with and without parameters; a null slot array is refused here
    // because the count is above 0.
    EXPECT_EQ(trace_param_format(nullptr, 0, 1, slots.data()), nullptr);
    EXPECT_EQ(trace_param_format(nullptr, 0, 0, nullptr), nullptr);
    EXPECT_EQ(trace_param_format("%1", 0, 1, nullptr), nullptr);
    trace_free(nullptr);  // ignored
}

TEST_F(ZephFormatTest, ParamInitCopiesTextAndRejectsBadInput)
{
    char source[] = "original";
    trace_param slot;
    ASSERT_EQ(trace_param_init(&slot, TRACE_PARAM_TEXT, source), TRACE_OK);
    // The counts are compared with a baseline: one more parameter text after init, one more result
    // until trace_free, and back to the baseline after the clear.
    EXPECT_EQ(GetLiveTexts().paramTexts, m_textsBefore.paramTexts + 1);
    // Both words have eight characters, so the new one fits the array. The slot must still give
    // the old word, since init copied it.
    std::strcpy(source, "changed!");
    char* text = trace_param_format("%1", 0, 1, &slot);
    EXPECT_STREQ(text, "original");
    EXPECT_EQ(GetLiveTexts().results, m_textsBefore.results + 1);
    trace_free(text);
    EXPECT_EQ(slot.length, 8u);
    trace_param_clear(&slot, 1);
    EXPECT_EQ(slot.type, TRACE_PARAM_EMPTY);
    EXPECT_EQ(GetLiveTexts().paramTexts, m_textsBefore.paramTexts);
    trace_param_clear(&slot, 1);  // clearing an empty slot is harmless
    trace_param_clear(nullptr, 3);

    const uint32_t number = 5;
    for (const uint8_t type : {0, 1, 3, 4, 7, 255}) {
        trace_param bad;
        // Set to a valid type first, so that the reset to empty by a refused init can be seen.
        bad.type = TRACE_PARAM_UINT32;
        EXPECT_EQ(trace_param_init(&bad, type, &number), TRACE_E_INVALIDARG) << int{type};
        EXPECT_EQ(bad.type, TRACE_PARAM_EMPTY);
    }
    // Numbers need a value to read. A null text is different: it is accepted and prints as
    // nothing.
    for (const uint8_t type : {TRACE_PARAM_UINT32, TRACE_PARAM_INT64}) {
        trace_param bad;
        EXPECT_EQ(trace_param_init(&bad, type, nullptr), TRACE_E_INVALIDARG) << int{type};
        EXPECT_EQ(bad.type, TRACE_PARAM_EMPTY);
    }
    EXPECT_EQ(trace_param_init(nullptr, TRACE_PARAM_UINT32, &number), TRACE_E_INVALIDARG);
}

TEST_F(ZephFormatTest, WideTextBecomesUtf8)
{
    // wchar_t holds 32 bits here, yet a surrogate pair is still joined: 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, the same character that another row gives as a single unit.
    const wchar_t pair[] = {0xD83D, 0xDE00, 0};
    const wchar_t loneHigh[] = {0xD800, L'a', 0};
    const wchar_t highAtEnd[] = {L'a', 0xDBFF, 0};
    const wchar_t loneLow[] = {0xDC00, 0};
    const wchar_t tooLarge[] = {0x110000, L'b', 0};
    const wchar_t negative[] = {-1, 0};
    struct Case {
        const wchar_t* wide;
        const char* utf8;
    };
    // A unit that is no character becomes U+FFFD, in UTF-8 the bytes ef bf bd, and an ordinary
    // letter after it is kept. Two literals are split because a hexadecimal escape would swallow
    // the a or b that follows it.
    const Case cases[] = {
        {L"", ""},
        {L"GetPlantObject %1", "GetPlantObject %1"},
        {L"\u00e4\u00df", "\xc3\xa4\xc3\x9f"},
        {L"\u20ac", "\xe2\x82\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
        {pair, "\xf0\x9f\x98\x80"},
        {loneHigh,
         "\xef\xbf\xbd"
         "a"},
        {highAtEnd, "a\xef\xbf\xbd"},
        {loneLow, "\xef\xbf\xbd"},
        {negative, "\xef\xbf\xbd"},
        {tooLarge,
         "\xef\xbf\xbd"
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        char* text = trace_string_wide_to_narrow(c.wide);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.utf8);
        trace_free(text);
    }
    // Null stays null, unlike an empty text, which gives an empty result that has to be freed.
    EXPECT_EQ(trace_string_wide_to_narrow(nullptr), nullptr);
}

}  // namespace
}  // namespace zephtrace_test
