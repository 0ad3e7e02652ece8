// Level-and-flags settings: parsing, selection, environment.
#include <cstdlib>
#include <string>

#include "trace_fixture.h"

namespace zephtrace_test {
namespace {

// Flag number n is bit n of the flags word, above the level in the low bits: level 5 with
// PERFORMANCE is 5 | 32 = 37. Both constants hold because the fixture registers NFR first and
// PERFORMANCE second; numbers are given in that order, starting at 4.
constexpr uint32_t kNfr = 1u << 4;
constexpr uint32_t kPerf = 1u << 5;

// Three engines with "NFR" (4) and "PERFORMANCE" (5) registered.
class ZephConfigTest : public TraceTest {
protected:
    ZephConfigTest()
    {
        for (ScopedEngine* e : {&m_orvanel, &m_tessaly, &m_otherOrvanel}) {
            e->Register("NFR");
            e->Register("PERFORMANCE");
        }
    }

    ScopedEngine m_orvanel{"Lumora", "Orvanel"};
    ScopedEngine m_tessaly{"Lumora", "Tessaly"};
    // Shares its component with m_orvanel but not its domain, so the selector Orvanel must reach
    // both and Lumora/Orvanel just one.
    ScopedEngine m_otherOrvanel{"Other", "Orvanel"};
};

TEST_F(ZephConfigTest, GoodSettingsGiveTheseWords)
{
    struct Case {
        const char* spec;
        uint32_t orvanel, tessaly, otherOrvanel;
    };
    // Each spec is applied on top of the one before, so a row also shows that nothing is left
    // over: the third row gives m_otherOrvanel 37, and the fourth, Lumora/Orvanel=2, takes it back
    // to 0. A flag name that no engine here has registered is accepted and sets no bit.
    const Case cases[] = {
        {"", 0, 0, 0},
        {"Orvanel=5,PERFORMANCE;Tessaly=3", 5 | kPerf, 3, 5 | kPerf},
        {" Orvanel = 5 , PERFORMANCE ; ", 5 | kPerf, 0, 5 | kPerf},
        {"Lumora/Orvanel=2", 2, 0, 0},
        {"Lumora/*=3,NFR", 3 | kNfr, 3 | kNfr, 0},
        // The most specific selector wins, whatever the order.
        {"Lumora/Tessaly=6;*=1;Tessaly=4;Lumora/*=2", 2, 6, 1},
        {"Orvanel=2;Orvanel=7", 7, 0, 7},  // same selector: the later one
        {"Orvanel=PERFORMANCE", kPerf, 0, kPerf},
        {"Orvanel=NFR,3,NFR,NOT_REGISTERED", 3 | kNfr, 0, 3 | kNfr},
        {";;Tessaly=0;", 0, 0, 0},
        {"Orvanel=5,performance", 5, 0, 5},  // names are case-sensitive
        {"*=7,NFR,PERFORMANCE", 7 | kNfr | kPerf, 7 | kNfr | kPerf, 7 | kNfr | kPerf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // Filled beforehand, so that the empty string below shows that the check itself cleared
        // it.
        char message[8] = "x";
        EXPECT_EQ(trace_config_check(c.spec, message, sizeof message), TRACE_OK);
        EXPECT_STREQ(message, "");
        ASSERT_EQ(trace_config_apply(c.spec), TRACE_OK);
        EXPECT_EQ(m_orvanel.word(), c.orvanel);
        EXPECT_EQ(m_tessaly.word(), c.tessaly);
        EXPECT_EQ(m_otherOrvanel.word(), c.otherOrvanel);
    }
}

TEST_F(ZephConfigTest, BadSettingsAreRejectedWholeWithAReason)
{
    struct Case {
        const char* spec;
        const char* reason;  // part of the message
    };
    // An item made of digits is judged as a level, so 10 draws the level message; -1 and 5=3 are
    // judged as flag names.
    const Case cases[] = {
        {"Orvanel", "entry 1 \"Orvanel\": expected selector=level,flags"},
        {"=5", "selector"},
        {"Orvanel=", "empty item"},
        {"Orvanel=8", "level must be one digit 0 to 7"},
        {"Orvanel=10", "level must be one digit 0 to 7"},
        {"Orvanel=-1", "flag name"},
        {"Orvanel=5,3", "more than one level"},
        {"Orvanel=5,", "empty item"},
        {"Orvanel=5,,NFR", "empty item"},
        {"Orvanel=5=3", "flag name"},
        {"Or vanel=5", "selector"},
        {"Lumora/=5", "selector"},
        {"/Orvanel=5", "selector"},
        {"*/Orvanel=5", "selector"},
        {"Lumora/Orvanel/X=1", "selector"},
        {"Orvanel=5,PERF ORMANCE", "flag name"},
        // A later bad entry rejects the good entries before it too.
        {"Tessaly=3;Orvanel=9", "entry 2 \"Orvanel=9\""},
    };
    // A known state to compare with: after each rejected spec the words must still be 4 and 0.
    // Applying entries one by one while parsing would leave Tessaly at 3 in the last row.
    ASSERT_EQ(trace_config_apply("Orvanel=4"), TRACE_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        char message[256] = "";
        EXPECT_EQ(trace_config_check(c.spec, message, sizeof message), TRACE_E_SYNTAX);
        EXPECT_NE(std::string(message).find(c.reason), std::string::npos) << message;
        EXPECT_EQ(trace_config_apply(c.spec), TRACE_E_SYNTAX);
        EXPECT_EQ(m_orvanel.word(), 4u);
        EXPECT_EQ(m_tessaly.word(), 0u);
    }
    EXPECT_EQ(trace_config_apply(nullptr), TRACE_E_INVALIDARG);
    EXPECT_EQ(m_orvanel.word(), 4u);
}

TEST_F(ZephConfigTest, CheckCutsTheMessageToTheBuffer)
{
    // Room for five characters and the terminator, so a longer message must come back as entry,
    // still terminated.
    char message[6] = "-----";
    EXPECT_EQ(trace_config_check("Orvanel=9", message, sizeof message), TRACE_E_SYNTAX);
    EXPECT_STREQ(message, "entry");
    EXPECT_EQ(trace_config_check("Orvanel=9", nullptr, 0), TRACE_E_SYNTAX);
}

// Sets ZEPHTRACE for one test and restores the environment afterwards.
class ZephEnvironmentTest : public TraceTest {
protected:
    // The variable is removed before the reload, so that the reload finds nothing to read; the
    // base class tears down last.
    void TearDown() override
    {
        unsetenv("ZEPHTRACE");
        zephtrace::testing::ReloadEnvironment();
        TraceTest::TearDown();
    }
};

TEST_F(ZephEnvironmentTest, EnvironmentIsReadWhenAnEngineIsMade)
{
    setenv("ZEPHTRACE", "Marrowin=5,PERFORMANCE", 1);
    ASSERT_EQ(zephtrace::testing::ReloadEnvironment(), TRACE_OK);
    ScopedEngine marrowin("Lumora", "Marrowin");
    EXPECT_EQ(marrowin.word(), 5u);
    marrowin.RegisterStandardFlags();
    EXPECT_EQ(marrowin.word(), 5u | kPerf);

    // A changed variable is seen by the next engine, and by the live ones.
    setenv("ZEPHTRACE", "Marrowin=2;Tessaly=3", 1);
    // Making this engine is what picks up the changed variable; no reload is called here. The live
    // engine falls from 37 to 2, as the new value names no flag for it.
    ScopedEngine tessaly("Lumora", "Tessaly");
    EXPECT_EQ(tessaly.word(), 3u);
    EXPECT_EQ(marrowin.word(), 2u);

    // Once a configuration is applied, the variable no longer counts.
    ASSERT_EQ(trace_config_apply("Tessaly=1"), TRACE_OK);
    setenv("ZEPHTRACE", "Tessaly=6", 1);
    ScopedEngine later("Lumora", "Tessaly");
    EXPECT_EQ(later.word(), 1u);
    EXPECT_EQ(tessaly.word(), 1u);
    // No entry of the applied configuration matches Marrowin, so its earlier level 2 goes too.
    EXPECT_EQ(marrowin.word(), 0u);
}

TEST_F(ZephEnvironmentTest, BadEnvironmentValueIsIgnored)
{
    // The space in x y makes the second entry bad, and the good first entry falls with it: Tessaly
    // stays at 0 instead of 3.
    setenv("ZEPHTRACE", "Tessaly=3;Orvanel=x y", 1);
    EXPECT_EQ(zephtrace::testing::ReloadEnvironment(), TRACE_E_SYNTAX);
    ScopedEngine tessaly("Lumora", "Tessaly");
    EXPECT_EQ(tessaly.word(), 0u);
}

}  // namespace
}  // namespace zephtrace_test
