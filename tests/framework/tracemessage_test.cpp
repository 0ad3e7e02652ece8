// Trace messages: parameter kinds, the nine-parameter cap, formatting, the
// trace session and the session rule of writing.

#include <cstring>
#include <functional>
#include <string>

#include "framework/wqref.h"
#include "framework/wqstring.h"
#include "testobjects.h"
#include "tracing_fixture.h"

// Sets up the engine that the LUMORA_TRACE calls below name. It stands outside the test namespaces
// because the using-declaration further down looks for it in CCLumora.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace lumora_test {
namespace {

using CCLumora::CTraceBrowseRef;
using CCLumora::CTraceMessage;
using CCLumora::OrvanelTraceEngine;

using TraceMessageTest = TracingTest;

REF MakeRef(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f)
{
    return REF{{a, b, c, d, e, f}};
}

TEST_F(TraceMessageTest, ParameterKinds)
{
    struct Case {
        const char* label;
        const char* format;
        std::function<void(CTraceMessage&)> add;
        std::string expected;
    };
    // The fifth part is the largest 32-bit value, so a part formatted as signed would show up as
    // -1.
    const REF ref = MakeRef(1, 2, 3, 4, 4294967295u, 6);
    // Tells "all zero" from "no reference". A plain CWqREF prints zeros for both, whereas a
    // CTraceBrowseRef prints zeros for this one and nothing when there is no reference.
    const REF zero = MakeRef(0, 0, 0, 0, 0, 0);
    const GUID guid = {
        0x1A0B0F35, 0x6568, 0x4220, {0x9D, 0xB1, 0xF0, 0x1A, 0x44, 0x4A, 0xEF, 0xC3}};
    // The angle brackets make an empty result visible: "<>" shows that the placeholder was
    // replaced by nothing and not left standing.
    const Case cases[] = {
        {"text", "<%1>", [](CTraceMessage& m) { m.AddParam("abc"); }, "<abc>"},
        {"null text", "<%1>",
         [](CTraceMessage& m) { m.AddParam(static_cast<const char*>(nullptr)); }, "<>"},
        {"std::string", "<%1>", [](CTraceMessage& m) { m.AddParam(std::string("s")); }, "<s>"},
        {"u32", "<%1>", [](CTraceMessage& m) { m.AddParam(4000000000u); }, "<4000000000>"},
        {"u32 hex", "<%1:x>", [](CTraceMessage& m) { m.AddParam(0x8000001Cu); }, "<8000001c>"},
        {"result code", "<%1:x>", [](CTraceMessage& m) { m.AddParam(WQ_E_INVALIDARG); },
         "<80000004>"},
        {"i64", "<%1>", [](CTraceMessage& m) { m.AddParam(int64_t{-1500}); }, "<-1500>"},
        {"wide integer", "<%1>", [](CTraceMessage& m) { m.AddParam(uint64_t{1} << 40); },
         "<1099511627776>"},
        {"WQSTR", "<%1>",
         [](CTraceMessage& m) {
             // The expected text is the UTF-8 form. Its literal is split before the "e" because a
             // hex escape takes in all the hex digits that follow it.
             WQSTR s = WqCreateString(L"Gr\u00fc\u00dfe");
             m.AddParam(s);
             // The string is destroyed before the loop calls Format, so AddParam must have taken
             // over the text and not just the handle.
             WqDestroyString(s);
         },
         "<Gr\xc3\xbc\xc3\x9f"
         "e>"},
        {"null WQSTR", "<%1>", [](CTraceMessage& m) { m.AddParam(static_cast<WQSTR>(nullptr)); },
         "<>"},
        {"CWqString", "<%1>", [](CTraceMessage& m) { m.AddParam(CWqString(L"Tank\u00e9")); },
         "<Tank\xc3\xa9>"},
        {"null CWqString", "<%1>", [](CTraceMessage& m) { m.AddParam(CWqString()); }, "<>"},
        {"CWqREF", "<%1>", [&](CTraceMessage& m) { m.AddParam(CWqREF(&ref)); },
         "<1.2.3.4.4294967295.6>"},
        {"CWqREF without reference", "<%1>", [](CTraceMessage& m) { m.AddParam(CWqREF()); },
         "<0.0.0.0.0.0>"},
        {"browse ref", "<%1>", [&](CTraceMessage& m) { m.AddParam(CTraceBrowseRef{CWqREF(&ref)}); },
         "<1.2.3.4.4294967295.6>"},
        {"browse ref all zero", "<%1>",
         [&](CTraceMessage& m) { m.AddParam(CTraceBrowseRef{CWqREF(&zero)}); }, "<0.0.0.0.0.0>"},
        {"browse ref without reference", "<%1>",
         [](CTraceMessage& m) { m.AddParam(CTraceBrowseRef{CWqREF()}); }, "<>"},
        {"GUID", "<%1>", [&](CTraceMessage& m) { m.AddParam(guid); },
         "<{1A0B0F35-6568-4220-9DB1-F01A444AEFC3}>"},
    };
    for (const Case& c : cases) {
        CTraceMessage message(c.format);
        c.add(message);
        // Null texts and empty references take up a parameter place too, so later parameters keep
        // their numbers.
        EXPECT_EQ(message.Count(), 1) << c.label;
        const char* text = message.Format();
        ASSERT_NE(text, nullptr) << c.label;
        EXPECT_EQ(std::string(text), c.expected) << c.label;
    }
}

TEST_F(TraceMessageTest, NineParametersAtMost)
{
    SetWord("Orvanel", 5);
    // Eleven arguments are passed and the last two are dropped. A placeholder has one digit, so
    // "%10" is read as "%1" followed by a 0 and gives "a0".
    LUMORA_TRACE(OrvanelTraceEngine, 2, "%1 %2 %3 %4 %5 %6 %7 %8 %9 %10", "a", "b", "c", "d", "e",
                 "f", "g", "h", "i", "j", "k");
    const auto lines = Lines("Orvanel");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].paramCount, 9);
    EXPECT_EQ(lines[0].text, "a b c d e f g h i a0");

    CTraceMessage message("%9");
    // Parameters past the limit are ignored and do not push out earlier ones: "%9" still gives 9
    // after 10 and 11 were added.
    for (uint32_t i = 1; i <= 11; ++i) {
        message.AddParam(i);
    }
    EXPECT_EQ(message.Count(), CTraceMessage::kMaxParams);
    EXPECT_STREQ(message.Format(), "9");
}

TEST_F(TraceMessageTest, WithoutSessionTheLibraryFormats)
{
    struct Case {
        const char* label;
        std::function<void()> trace;
        std::string raw;
        uint8_t count;
        std::string text;
    };
    // `raw` and `count` are what is handed to the trace library, `text` is what the library makes
    // of them. With no session the placeholders are still in the raw text, and a wide format
    // arrives there as UTF-8.
    const Case cases[] = {
        // Without parameters the format goes as it is, placeholders and all.
        {"no parameters", [] { LUMORA_TRACE(OrvanelTraceEngine, 3, "100% done %1"); },
         "100% done %1", 0, "100% done %1"},
        {"parameters", [] { LUMORA_TRACE(OrvanelTraceEngine, 3, "%1 Failed %2", "X", 7u); },
         "%1 Failed %2", 2, "X Failed 7"},
        {"wide format", [] { LUMORA_TRACE(OrvanelTraceEngine, 3, L"%1 \u00e9t\u00e9", "X"); },
         "%1 \xc3\xa9t\xc3\xa9", 1, "X \xc3\xa9t\xc3\xa9"},
    };
    SetWord("Orvanel", 5);
    for (const Case& c : cases) {
        zephtrace::testing::ClearCaptured();
        c.trace();
        const auto lines = Lines("Orvanel");
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_EQ(lines[0].level, 3u) << c.label;
        EXPECT_EQ(lines[0].rawText, c.raw) << c.label;
        EXPECT_EQ(lines[0].paramCount, c.count) << c.label;
        EXPECT_EQ(lines[0].text, c.text) << c.label;
    }
}

TEST_F(TraceMessageTest, WithSessionTheWholeLineIsWrittenAsText)
{
    struct Case {
        uint64_t session;
        const char* argument;
        std::string line;
    };
    // The session number is padded to at least four digits but not cut: 7 becomes 0007, and 123456
    // stays whole.
    const Case cases[] = {
        {7, "X", "session: 0007, trace: X Failed"},
        {123456, "X", "session: 123456, trace: X Failed"},
        // A finished line is never read as a format again.
        {7, "50%3 off %%", "session: 0007, trace: 50%3 off %% Failed"},
    };
    SetWord("Orvanel", 5);
    for (const Case& c : cases) {
        // The session belongs to the thread and would stay set for later tests.
        // TracingTest::TearDown puts it back to 0.
        ASSERT_EQ(KlavSetThreadTraceSession(c.session), WQ_S_OK);
        zephtrace::testing::ClearCaptured();
        LUMORA_TRACE(OrvanelTraceEngine, 2, "%1 Failed", c.argument);
        const auto lines = Lines("Orvanel");
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(lines[0].level, 2u);
        // Without parameters the library writes the text as it stands, so a "%3" or "%%" that came
        // in through an argument survives. Raw and final text must therefore be equal.
        EXPECT_EQ(lines[0].paramCount, 0);
        EXPECT_EQ(lines[0].rawText, c.line);
        EXPECT_EQ(lines[0].text, c.line);
    }
}

TEST_F(TraceMessageTest, SessionPrefixOfAMessage)
{
    CTraceMessage message("%1 Failed");
    message.AddParam("X");
    const auto line = CCLumora::FormatSessionTrace(message, 42);
    ASSERT_NE(line.text, nullptr);
    EXPECT_STREQ(line.text.get(), "session: 0042, trace: X Failed");
    // The size includes the terminating null: the line has 30 characters, so 31 is expected.
    EXPECT_EQ(line.size, std::strlen(line.text.get()) + 1);

    // A message without a format still gives a line, made up of the prefix alone.
    CTraceMessage empty(static_cast<const char*>(nullptr));
    EXPECT_STREQ(CCLumora::FormatSessionTrace(empty, 1).text.get(), "session: 0001, trace: ");
}

TEST_F(TraceMessageTest, SessionIdOfTheThread)
{
    EXPECT_EQ(CCLumora::GetTraceSessionId(), 0u);  // no context
    // The id is 40 bits wide, so passing it through a 32-bit variable would lose its upper part.
    ASSERT_EQ(KlavSetThreadTraceSession(0xFFFFFFFFFFull), WQ_S_OK);
    EXPECT_EQ(CCLumora::GetTraceSessionId(), 0xFFFFFFFFFFull);

    // A context without a trace session gives no id and keeps its count.
    bool deleted = false;
    // The test holds one reference and the thread a second one. Asking for the session id must
    // leave the count at 2, whatever it took in between.
    auto* context = new CountingDispatch(&deleted);
    context->AddRef();
    KlavSetThreadContext(context);
    EXPECT_EQ(CCLumora::GetTraceSessionId(), 0u);
    EXPECT_EQ(context->Count(), 2u);
    // Takes back the thread's reference, which leaves the test's own as the last. If the lookup
    // had kept one, the Release below would not delete the object and `deleted` would stay false.
    KlavSetThreadContext(nullptr);
    context->Release();
    EXPECT_TRUE(deleted);
}

TEST_F(TraceMessageTest, FormatIsKeptAndResetFreesEverything)
{
    CTraceMessage plain("no parameters");
    // Compares addresses, not characters, as does the check on `first` below.
    EXPECT_EQ(plain.Format(), plain.FormatText());  // the format itself, not a copy

    CTraceMessage message("%1-%2");
    message.AddParam("a");
    const char* first = message.Format();
    // A placeholder without a parameter stays in the text as it was written.
    EXPECT_STREQ(first, "a-%2");
    EXPECT_EQ(message.Format(), first);  // made once
    // A later parameter makes the kept text stale: it is made again.
    message.AddParam("b");
    EXPECT_STREQ(message.Format(), "a-b");

    message.Reset();
    EXPECT_EQ(message.Count(), 0);
    EXPECT_EQ(message.FormatText(), nullptr);
    EXPECT_EQ(message.ParamWord(), 0u);
    // `message` is still in scope here, so it is Reset and not the destructor that must have freed
    // the parameters and the kept text.
    ExpectSameCounts(m_before, LiveCounts::Now());
}

}  // namespace
}  // namespace lumora_test
