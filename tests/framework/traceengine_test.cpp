// Trace engines, unit flags, the level check and tracing on several threads.

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "framework/moduleglobals.h"
#include "tracing_fixture.h"

// Checks the trace engines through the tracing library's test interface: what exists after load,
// how an engine's flags word decides whether a message is written, and what remains once an engine
// is destroyed. The fixture tests mostly set a component's word with SetWord, trace through
// LUMORA_TRACE and read the captured records back with Lines. The macro here gives this source
// file its own lumoraTraceUnitFlags, whose numbers two of the tests read. The last test needs no
// fixture: it turns the recorded load steps into short texts and compares their order.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace lumora_test {
namespace {

using CCLumora::CTraceEngine;
using CCLumora::OrvanelTraceEngine;

// The order counts, since whole vectors are compared and the flag numbers 4 to 7 follow it.
const std::vector<std::string> kUnitFlags = {"NFR", "PERFORMANCE", "CALLCHECKS", "PROFILING"};

// The result points into the caller's vector, so it must not be used after that vector is gone. A
// temporary vector will do only where the result is merely compared with null.
const zephtrace::testing::EngineInfo* FindEngine(
    const std::vector<zephtrace::testing::EngineInfo>& engines, const char* component)
{
    for (const auto& engine : engines) {
        if (engine.domain == "Lumora" && engine.component == component) {
            return &engine;
        }
    }
    return nullptr;
}

using TraceEngineTest = TracingTest;

TEST_F(TraceEngineTest, EnginesAreMadeAtLoadInOrderWithTheUnitFlags)
{
    const auto engines = zephtrace::testing::LiveEngines();
    std::vector<std::string> order;
    for (const auto& engine : engines) {
        if (engine.domain == "Lumora") {
            order.push_back(engine.component);
            EXPECT_TRUE(engine.configurable) << engine.component;
            // A component's units all register the same four names.
            if (!engine.flags.empty()) {
                // An engine without flags is let through above, but one that has some must have
                // exactly these four, with no repeats from its several units.
                EXPECT_EQ(engine.flags, kUnitFlags) << engine.component;
            }
        }
    }
    // The full list is compared, so an engine of this domain left alive by another test would fail
    // here too.
    EXPECT_EQ(order, (std::vector<std::string>{"Tessaly", "Orvanel", "Marrowin"}));

    const auto* orvanel = FindEngine(engines, "Orvanel");
    ASSERT_NE(orvanel, nullptr);
    EXPECT_EQ(orvanel->handle, OrvanelTraceEngine.Handle());
    ASSERT_EQ(orvanel->flags, kUnitFlags);
    // This unit keeps the numbers the engine handed out.
    EXPECT_EQ(lumoraTraceUnitFlags.nfr, 4);
    // Numbers start at 4 because the low bits of the word hold the level: number 5 stands for bit
    // 0x20, as FlagBits shows.
    EXPECT_EQ(lumoraTraceUnitFlags.performance, 5);
    EXPECT_EQ(lumoraTraceUnitFlags.callChecks, 6);
    EXPECT_EQ(lumoraTraceUnitFlags.profiling, 7);
}

// A message is written when its level is not above the level part of the word. The word 0xF4 has
// level 4 under the flags 0xF0, so level 3 is written and level 5 is not; 0xF0 alone has level 0
// and stops level 2.
TEST_F(TraceEngineTest, LevelFilter)
{
    struct Case {
        uint32_t word;
        uint32_t level;
        bool written;
    };
    const uint32_t allFlags = 0xF0;  // flags do not change the level
    const Case cases[] = {
        {2, 2, true},
        {2, 3, false},
        {2, 5, false},
        {3, 3, true},
        {3, 5, false},
        {5, 2, true},
        {5, 5, true},
        {7, 5, true},
        {0, 2, false},
        {allFlags, 2, false},
        {allFlags | 4, 3, true},
        {allFlags | 4, 5, false},
    };
    for (const Case& c : cases) {
        SetWord("Orvanel", c.word);
        // Without this the lines of earlier cases would be counted again.
        zephtrace::testing::ClearCaptured();
        LUMORA_TRACE(OrvanelTraceEngine, c.level, "%1 level check", "CCLumora::Probe");
        const auto lines = Lines("Orvanel");
        // Must be an assertion that stops the test, because lines[0] is read next.
        ASSERT_EQ(lines.size(), c.written ? 1u : 0u) << "word " << c.word << " level " << c.level;
        if (c.written) {
            EXPECT_EQ(lines[0].level, c.level);
            EXPECT_EQ(lines[0].text, "CCLumora::Probe level check");
        }
    }
}

// LUMORA_TRACE has to check the level before it touches its arguments, so that a suppressed
// message costs no more than the check. The counting lambda makes an early evaluation visible.
TEST_F(TraceEngineTest, SuppressedMessageEvaluatesNoArgument)
{
    int evaluated = 0;
    const auto argument = [&evaluated] {
        ++evaluated;
        return 1u;
    };
    SetWord("Orvanel", 3);
    LUMORA_TRACE(OrvanelTraceEngine, CCLumora::kTraceLevelDetail, "%1", argument());
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(Lines("Orvanel").empty());
    LUMORA_TRACE(OrvanelTraceEngine, CCLumora::kTraceLevelNotice, "%1", argument());
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(Lines("Orvanel").size(), 1u);
}

// Numbers 4 to 31 give the bit 1 << number, and others give 0. Numbers below 4 would fall on the
// level bits, and 32 or more would not fit the word.
TEST_F(TraceEngineTest, FlagBits)
{
    struct Case {
        uint8_t number;
        uint32_t bit;
    };
    const Case cases[] = {{0, 0},  {1, 0},  {3, 0}, {4, 0x10}, {5, 0x20}, {31, 0x80000000u},
                          {32, 0}, {255, 0}};
    for (const Case& c : cases) {
        // The conversion to int makes a failure print a number instead of a character.
        EXPECT_EQ(CCLumora::TraceFlagBit(c.number), c.bit) << int{c.number};
    }
    // The word 0x27 has the bit of flag 5 and level 7, but not the bit 0x10 of flag 4.
    SetWord("Orvanel", 0x20 | 7);
    EXPECT_TRUE(OrvanelTraceEngine.HasFlag(lumoraTraceUnitFlags.performance));
    EXPECT_FALSE(OrvanelTraceEngine.HasFlag(lumoraTraceUnitFlags.nfr));
    // RegisterFlag gives 0 when there is no engine, so a flag that was never registered reads as
    // off.
    EXPECT_FALSE(OrvanelTraceEngine.HasFlag(0));
}

// Takes one local engine through its life: constructed, created, destroyed. Before Create and
// after Destroy its word and handle read 0.
TEST_F(TraceEngineTest, DestroyedEngineReadsZeroAndWritesNothing)
{
    CTraceEngine probe{"Probe"};
    EXPECT_EQ(probe.Word(), 0u);
    EXPECT_EQ(probe.Handle(), 0u);
    EXPECT_EQ(probe.RegisterFlag("NFR"), 0);  // no engine yet

    probe.Create();
    ASSERT_NE(probe.Handle(), 0u);
    EXPECT_EQ(probe.RegisterFlag("NFR"), 4);
    // Has to follow Create, because SetWord expects exactly one engine to take the word.
    SetWord("Probe", 7);
    LUMORA_TRACE(probe, 5, "before");
    EXPECT_EQ(Lines("Probe").size(), 1u);

    probe.Destroy();
    EXPECT_EQ(probe.Handle(), 0u);
    EXPECT_EQ(probe.Word(), 0u);
    EXPECT_FALSE(probe.IsOn(2));
    // The line "before" is still captured and would spoil the check for emptiness below.
    zephtrace::testing::ClearCaptured();
    // Level 0 passes the check, yet without engine nothing reaches the library.
    LUMORA_TRACE(probe, 0, "after");
    LUMORA_TRACE(probe, 2, "after");
    EXPECT_TRUE(zephtrace::testing::Captured().empty());
    EXPECT_EQ(FindEngine(zephtrace::testing::LiveEngines(), "Probe"), nullptr);
    probe.Destroy();  // twice is harmless
}

// Six threads write 200 lines each to one engine, so 1200 lines must arrive, each with the session
// of its own thread.
TEST_F(TraceEngineTest, TracingFromSeveralThreads)
{
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    SetWord("Orvanel", 5);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs.
        threads.emplace_back([t] {
            // Every other thread has a trace session of its own.
            const uint64_t session = t % 2 == 0 ? 0 : 100 + t;
            KlavSetThreadTraceSession(session);
            for (int i = 0; i < kLines; ++i) {
                LUMORA_TRACE(OrvanelTraceEngine, 3, "%1 thread %2 line %3", "CCLumora::Probe",
                             static_cast<uint32_t>(t), static_cast<uint32_t>(i));
            }
            // The session belongs to the thread, so TearDown, which runs on the test's thread,
            // cannot reset it.
            KlavSetThreadTraceSession(0);
        });
    }
    for (auto& thread : threads) {
        // All threads must have finished before the captured lines are read.
        thread.join();
    }
    const auto lines = Lines("Orvanel");
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) {
        const std::string tail = "CCLumora::Probe thread " + std::to_string(t) + " line 7";
        // Sessions are padded to four digits: thread 3 has session 103 and writes "session: 0103".
        // Building it as "010" plus t works only while t has one digit.
        const std::string expected =
            t % 2 == 0 ? tail : "session: 010" + std::to_string(t) + ", trace: " + tail;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const auto& line) { return line.text == expected; }),
                  1)
            << expected;
    }
}

// The set-up at load of this executable's copy of the module: per component
// its engine and then its units' flags; the extension configuration's
// cache and mutex right after that unit's flags, the module object right
// after the module unit's, both among the plant object model's units.
TEST(ModuleGlobalsTest, LoadStepsInTheirOrder)
{
    using CCLumora::CModuleObject;
    using CCLumora::CUnitRank;
    using Step = CCLumora::test_hooks::CLoadStep;
    std::vector<std::string> seen;
    for (const Step& step : CCLumora::test_hooks::LoadSteps()) {
        std::string text;
        switch (step.kind) {
            case Step::kEngine:
                text = std::string("engine ") + step.engine->Component();
                break;
            case Step::kUnitFlags:
                // Only the configuration and module units get a suffix; the others share one text
                // and can be folded together.
                text = std::string("flags ") + step.engine->Component() +
                       (step.rank == CUnitRank::kExtensionConfiguration ? " configuration"
                        : step.rank == CUnitRank::kModule               ? " module"
                                                                        : "");
                break;
            case Step::kObject:
                text = step.object == CModuleObject::kExtensionConfigurationCache   ? "cache"
                       : step.object == CModuleObject::kExtensionConfigurationMutex ? "mutex"
                                                                                    : "module";
                break;
        }
        // Runs of plain units' flags count once.
        if (seen.empty() || seen.back() != text || text.find("flags") != 0 ||
            text.find(' ', 6) != std::string::npos) {
            // The search for a space starts at 6, just after "flags ", so it finds one only where
            // a suffix follows the component. Such steps, engines and objects are kept even when
            // repeated, so a doubled step shows up in the comparison.
            seen.push_back(text);
        }
    }
    const std::vector<std::string> expected = {"engine Tessaly",
                                               "flags Tessaly",
                                               "engine Orvanel",
                                               "flags Orvanel",
                                               "flags Orvanel configuration",
                                               "cache",
                                               "mutex",
                                               "flags Orvanel module",
                                               "module",
                                               "engine Marrowin",
                                               "flags Marrowin"};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace lumora_test
