// Engines, flag numbering, flags words, writing and capture.
#include <string>
#include <thread>
#include <vector>

#include "trace_fixture.h"

namespace zephtrace_test {
namespace {

using zephtrace::testing::Captured;
using zephtrace::testing::LiveEngines;
using zephtrace::testing::SetFlagsWord;

// The tests measure engine counts against m_enginesBefore and not against zero, so engines that
// were alive before a test do not disturb it.
class ZephEngineTest : public TraceTest {};

TEST_F(ZephEngineTest, CreateRejectsBadArgumentsAndLeavesOutputsAlone)
{
    struct Case {
        const char* domain;
        const char* component;
        bool nullHandle;
        bool nullWord;
    };
    const Case cases[] = {
        {nullptr, "Orvanel", false, false},   {"Lumora", nullptr, false, false},
        {"", "Orvanel", false, false},        {"Lumora", "", false, false},
        {"Lu mora", "Orvanel", false, false}, {"Lumora", "Orv/anel", false, false},
        {"Lumora", "Orvanel", true, false},   {"Lumora", "Orvanel", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.domain ? c.domain : "(null)") + " / " +
                     (c.component ? c.component : "(null)"));
        // The outputs start with recognisable values: a refused call must leave handle at 77 and
        // word at this address, and not clear them.
        static const trace_flags_word sentinel{0};
        trace_engine_handle handle = 77;
        const trace_flags_word* word = &sentinel;
        EXPECT_EQ(
            trace_engine_create(c.domain, c.component, nullptr, nullptr, true,
                                c.nullHandle ? nullptr : &handle, c.nullWord ? nullptr : &word),
            TRACE_E_INVALIDARG);
        EXPECT_EQ(handle, 77u);
        EXPECT_EQ(word, &sentinel);
    }
    EXPECT_EQ(zephtrace::testing::LiveEngineCount(), m_enginesBefore);
}

TEST_F(ZephEngineTest, FlagsAreNumberedFromFourPerEngineAndReregistrationKeepsTheNumber)
{
    ScopedEngine orvanel("Lumora", "Orvanel");
    ScopedEngine tessaly("Lumora", "Tessaly");
    ASSERT_NE(orvanel.handle(), 0u);
    ASSERT_NE(orvanel.handle(), tessaly.handle());

    // Two compilation units register the same four names.
    for (int unit = 0; unit < 2; ++unit) {
        EXPECT_EQ(orvanel.Register("NFR"), 4);
        EXPECT_EQ(orvanel.Register("PERFORMANCE"), 5);
        EXPECT_EQ(orvanel.Register("CALLCHECKS"), 6);
        EXPECT_EQ(orvanel.Register("PROFILING"), 7);
    }
    EXPECT_EQ(orvanel.Register("EXTRA"), 8);
    // Numbering is per engine, in the order of first registration there.
    EXPECT_EQ(tessaly.Register("PROFILING"), 4);
    // The same names give other numbers here than in orvanel, so a flag number means nothing
    // without its engine: NFR is 5 in this one and 4 in the other.
    EXPECT_EQ(tessaly.Register("NFR"), 5);

    // Nothing configured: level 0, no flags.
    EXPECT_EQ(orvanel.word(), 0u);

    const auto engines = LiveEngines();
    ASSERT_EQ(engines.size(), m_enginesBefore + 2);
    // New engines stand at the end of the list in the order they were made, so orvanel is the last
    // but one, whatever was alive before.
    const auto& info = engines[engines.size() - 2];
    EXPECT_EQ(info.handle, orvanel.handle());
    EXPECT_EQ(info.domain, "Lumora");
    EXPECT_EQ(info.component, "Orvanel");
    EXPECT_TRUE(info.configurable);
    EXPECT_EQ(info.flags,
              (std::vector<std::string>{"NFR", "PERFORMANCE", "CALLCHECKS", "PROFILING", "EXTRA"}));
}

TEST_F(ZephEngineTest, RegisterGivesNoFlagForBadInput)
{
    ScopedEngine engine("Lumora", "Orvanel");
    EXPECT_EQ(trace_engine_register_flag(0, "NFR", 0), 0);
    EXPECT_EQ(trace_engine_register_flag(engine.handle() + 1000, "NFR", 0), 0);
    // The cast gives the list one element type. The refused names are null, empty, or hold a
    // space, comma, equals sign or semicolon, characters that have a meaning of their own in a
    // settings string.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "A B", "A,B", "A=B", "A;B"}) {
        EXPECT_EQ(engine.Register(bad), 0) << (bad ? bad : "(null)");
    }
    // 28 flags fit (4 to 31), the 29th does not.
    for (int i = 0; i < 28; ++i) {
        EXPECT_EQ(engine.Register(("F" + std::to_string(i)).c_str()), 4 + i);
    }
    // F27 took bit 31, the top of the 32-bit word, so this name would need bit 32 and gets 0, the
    // answer for no flag. A name that is already known still gets its number when the numbers are
    // used up.
    EXPECT_EQ(engine.Register("ONE_TOO_MANY"), 0);
    EXPECT_EQ(engine.Register("F27"), 31);
}

TEST_F(ZephEngineTest, ConfigurationReachesExistingAndLaterEnginesAndLateFlags)
{
    ScopedEngine orvanel("Lumora", "Orvanel");
    orvanel.Register("NFR");
    // The configuration keeps the name PERFORMANCE although orvanel does not know it yet;
    // registering it later sets bit 5, and the word goes from 5 to 37. CALLCHECKS is not named in
    // the settings, so registering it changes nothing.
    ASSERT_EQ(trace_config_apply("Orvanel=5,PERFORMANCE;Tessaly=3"), TRACE_OK);
    EXPECT_EQ(orvanel.word(), 5u);  // PERFORMANCE not registered yet
    EXPECT_EQ(orvanel.Register("PERFORMANCE"), 5);
    EXPECT_EQ(orvanel.word(), 5u | (1u << 5));
    orvanel.Register("CALLCHECKS");
    EXPECT_EQ(orvanel.word(), 5u | (1u << 5));

    ScopedEngine tessaly("Lumora", "Tessaly");
    EXPECT_EQ(tessaly.word(), 3u);
    // It matches the Orvanel entry by name and has the flag registered, but an engine that is not
    // configurable ignores the settings.
    ScopedEngine fixed("Lumora", "Orvanel", /*configurable=*/false);
    fixed.RegisterStandardFlags();
    EXPECT_EQ(fixed.word(), 0u);

    ASSERT_EQ(trace_config_apply(""), TRACE_OK);
    EXPECT_EQ(orvanel.word(), 0u);
    EXPECT_EQ(tessaly.word(), 0u);
}

TEST_F(ZephEngineTest, SetFlagsWordReachesEveryEngineOfTheComponent)
{
    ScopedEngine a("Lumora", "Orvanel");
    ScopedEngine b("Other", "Orvanel", /*configurable=*/false);
    ScopedEngine c("Lumora", "Tessaly");
    // Matching is by component alone, whatever the domain, and engines that are not configurable
    // are reached too. 0x25 is level 5 plus bit 5; the result is the number of engines changed.
    EXPECT_EQ(SetFlagsWord("Orvanel", 0x25), 2u);
    EXPECT_EQ(SetFlagsWord("Nobody", 7), 0u);
    EXPECT_EQ(SetFlagsWord(nullptr, 7), 0u);
    EXPECT_EQ(a.word(), 0x25u);
    EXPECT_EQ(b.word(), 0x25u);
    EXPECT_EQ(c.word(), 0u);
    // A configuration change replaces it on configurable engines.
    ASSERT_EQ(trace_config_apply("*=1"), TRACE_OK);
    EXPECT_EQ(a.word(), 1u);
    EXPECT_EQ(b.word(), 0x25u);
}

TEST_F(ZephEngineTest, DestroyedEngineIsGoneAndRejectsUse)
{
    trace_engine_handle handle = 0;
    const trace_flags_word* word = nullptr;
    // Made with the plain call and not as a ScopedEngine, because the test destroys the engine
    // itself and goes on using the dead handle.
    ASSERT_EQ(trace_engine_create("Lumora", "Marrowin", nullptr, nullptr, true, &handle, &word),
              TRACE_OK);
    EXPECT_EQ(zephtrace::testing::LiveEngineCount(), m_enginesBefore + 1);
    EXPECT_EQ(trace_engine_destroy(handle), TRACE_OK);
    EXPECT_EQ(zephtrace::testing::LiveEngineCount(), m_enginesBefore);
    EXPECT_EQ(trace_engine_destroy(handle), TRACE_E_BADHANDLE);
    EXPECT_EQ(trace_engine_destroy(0), TRACE_E_BADHANDLE);
    EXPECT_EQ(trace_engine_write(handle, 0, 0, 2, "late", 0, 0, nullptr), TRACE_E_BADHANDLE);
    EXPECT_EQ(trace_engine_register_flag(handle, "NFR", 0), 0);
    EXPECT_TRUE(Captured().empty());

    // Handles are not reused.
    ScopedEngine next("Lumora", "Marrowin");
    // If the number came back, an old handle still held by a caller would reach the wrong engine.
    EXPECT_NE(next.handle(), handle);
}

TEST_F(ZephEngineTest, WriteRecordsLevelArgumentTextsAndLine)
{
    ScopedEngine engine("Lumora", "Orvanel");
    engine.RegisterStandardFlags();
    const uint32_t perf = 1u << 5;

    struct Case {
        uint32_t level;
        const char* levelText;  // as printed in the line
    };
    // The low three bits print as the level, named flags follow in the order of their bits, and
    // what is left prints as one hexadecimal number. For 0x8 | 1 << 20 | 5 the level is 5 and the
    // rest is 0x100008; for 15 they are 7 and 0x8.
    const Case cases[] = {
        {2, " 2 "},
        {perf | 5, " 5|PERFORMANCE "},
        {(1u << 4) | (1u << 7) | 3, " 3|NFR|PROFILING "},
        {0x8 | (1u << 20) | 5, " 5|0x100008 "},  // bits without a name
        {15, " 7|0x8 "},
    };
    // No settings are applied in this test, yet each write must be recorded: the write call does
    // not hold the level against the flags word.
    for (const Case& c : cases) {
        EXPECT_EQ(trace_engine_write(engine.handle(), 0, 0, c.level, "hello", 0, 0, nullptr),
                  TRACE_OK);
    }
    const auto records = Captured();
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& r = records[i];
        EXPECT_EQ(r.engine, engine.handle());
        EXPECT_EQ(r.domain, "Lumora");
        EXPECT_EQ(r.component, "Orvanel");
        EXPECT_EQ(r.level, cases[i].level);
        EXPECT_EQ(r.rawText, "hello");
        EXPECT_EQ(r.paramCount, 0);
        EXPECT_EQ(r.text, "hello");
        // The start of the line varies from run to run, so its end is compared. The size check
        // keeps the subtraction in the next comparison from wrapping around.
        const std::string tail = std::string(" Lumora/Orvanel") + cases[i].levelText + "hello";
        ASSERT_GE(r.line.size(), tail.size());
        EXPECT_EQ(r.line.substr(r.line.size() - tail.size()), tail) << r.line;
    }
}

TEST_F(ZephEngineTest, WriteEscapesControlCharactersInTheLineOnly)
{
    ScopedEngine engine("Lumora", "Orvanel");
    const char text[] = "a\nb\r\tc\x01\x7f\xc3\xa4";
    ASSERT_EQ(trace_engine_write(engine.handle(), 0, 0, 2, text, 0, 0, nullptr), TRACE_OK);
    const auto records = Captured();
    ASSERT_EQ(records.size(), 1u);
    // The record keeps the bytes as written. In the line, control characters are escaped, 0x7f
    // among them, so one write stays one line; the two bytes of the UTF-8 letter pass unchanged.
    EXPECT_EQ(records[0].text, text);
    const std::string escaped = "a\\nb\\r\\tc\\x01\\x7f\xc3\xa4";
    EXPECT_EQ(records[0].line.substr(records[0].line.size() - escaped.size()), escaped);
    EXPECT_EQ(records[0].line.find('\n'), std::string::npos);
}

TEST_F(ZephEngineTest, WriteEdgeArguments)
{
    ScopedEngine engine("Lumora", "Orvanel");
    // Parameters announced but missing: rejected, nothing written.
    EXPECT_EQ(trace_engine_write(engine.handle(), 0, 0, 2, "%1", 0, 1, nullptr),
              TRACE_E_INVALIDARG);
    EXPECT_TRUE(Captured().empty());
    // A null text is an empty line.
    EXPECT_EQ(trace_engine_write(engine.handle(), 0, 0, 2, nullptr, 0, 0, nullptr), TRACE_OK);
    const auto records = Captured();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rawText, "");
    EXPECT_EQ(records[0].text, "");
}

TEST_F(ZephEngineTest, CaptureCanBeStoppedAndRestartedEmpty)
{
    ScopedEngine engine("Lumora", "Orvanel");
    trace_engine_write(engine.handle(), 0, 0, 2, "one", 0, 0, nullptr);
    zephtrace::testing::SetCapture(false);
    // While capture is off the line goes to the sink; keep it out of the
    // test output.
    trace_output_set_file("/dev/null");
    trace_engine_write(engine.handle(), 0, 0, 2, "two", 0, 0, nullptr);
    // Stopping keeps what was captured and leaves out two; starting again drops the old records.
    EXPECT_EQ(Captured().size(), 1u);
    zephtrace::testing::SetCapture(true);
    EXPECT_TRUE(Captured().empty());
    trace_engine_write(engine.handle(), 0, 0, 2, "three", 0, 0, nullptr);
    zephtrace::testing::ClearCaptured();
    EXPECT_TRUE(Captured().empty());
}

TEST_F(ZephEngineTest, WritesFromSeveralThreadsAreAllCapturedWhole)
{
    ScopedEngine engine("Lumora", "Orvanel");
    constexpr int kThreads = 8;
    constexpr uint32_t kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number t is copied because the loop goes on changing it; the engine is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&engine, t] {
            const std::string name = "thread" + std::to_string(t);
            for (uint32_t i = 0; i < kLines; ++i) {
                trace_param params[2];
                // Init copies the text, so the slots must be cleared in each round or the copies
                // would pile up.
                trace_param_init(&params[0], TRACE_PARAM_TEXT, name.c_str());
                trace_param_init(&params[1], TRACE_PARAM_UINT32, &i);
                trace_engine_write(engine.handle(), 0, 0, 3, "%1 line %2", 0, 2, params);
                trace_param_clear(params, 2);
            }
        });
    }
    // Configuration changes and flag registration meanwhile.
    for (int i = 0; i < 50; ++i) {
        // Level 2 is below the 3 of the lines, and still 8 * 200 = 1600 records are expected, as
        // the settings do not filter the write call. The ten flag names fit well into the 28
        // numbers an engine has.
        trace_config_apply(i % 2 ? "Orvanel=5" : "Orvanel=2,NFR");
        engine.Register(("F" + std::to_string(i % 10)).c_str());
    }
    for (auto& th : threads) {
        th.join();
    }
    const auto records = Captured();
    ASSERT_EQ(records.size(), kThreads * kLines);
    std::vector<uint32_t> next(kThreads, 0);
    for (const auto& r : records) {
        const size_t space = r.text.find(' ');
        ASSERT_NE(space, std::string::npos) << r.text;
        const int t = std::stoi(r.text.substr(6, space - 6));
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Each thread's lines arrive whole and in its own order.
        EXPECT_EQ(r.text, "thread" + std::to_string(t) + " line " + std::to_string(next[t]));
        ++next[t];
    }
}

}  // namespace
}  // namespace zephtrace_test
