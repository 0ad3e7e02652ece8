// Duration lines: written whenever "PERFORMANCE" is on, whatever the level.

#include <atomic>
#include <string>

#include "tracing_fixture.h"

// Checks how a duration record becomes a trace line: its text, its level word and its parameter
// count. The line tests set the Orvanel word, build a record that takes its start from the clock,
// move the time on and call WriteDurationLine. Time is a shared counter that the tests set by
// hand, so the expected durations are exact; only the end of the last test goes back to the real
// clock.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace lumora_test {
namespace {

using CCLumora::CDurationTrace;

std::atomic<int64_t> g_now{0};

// Installed by address, so it cannot capture anything; this is why the time sits in a namespace
// variable.
int64_t FakeClock()
{
    return g_now.load();
}

class DurationTraceTest : public TracingTest {
protected:
    void SetUp() override
    {
        TracingTest::SetUp();
        // The counter outlives each fixture, so it is put back here; RecordSharesTheName relies on
        // a start of exactly 1000.
        g_now = 1000;
        CCLumora::test_hooks::SetDurationClock(&FakeClock);
    }

    uint32_t PerformanceBit() const
    {
        return CCLumora::TraceFlagBit(lumoraTraceUnitFlags.performance);
    }
};

TEST_F(DurationTraceTest, WrittenWithThePerformanceFlagOnly)
{
    // With a bit of 0, the "flag on, level 0" word would equal a word with nothing switched on.
    ASSERT_NE(PerformanceBit(), 0u);
    struct Case {
        const char* label;
        uint32_t word;
        bool written;
    };
    const uint32_t nfrBit = CCLumora::TraceFlagBit(lumoraTraceUnitFlags.nfr);
    const Case cases[] = {
        {"flag off, level 7", 7, false},
        {"other flag on, level 5", nfrBit | 5, false},
        {"flag on, level 0", PerformanceBit(), true},
        {"flag on, level 7", PerformanceBit() | 7, true},
    };
    const CWqString name(L"CCLumora::CHmiPlantModel::GetPlantObject");
    for (const Case& c : cases) {
        SetWord("Orvanel", c.word);
        zephtrace::testing::ClearCaptured();
        CDurationTrace duration(name);
        // The counter runs on from case to case (1000 to 2500, then 2500 to 4000), but each record
        // starts at the current value, so the difference stays 1500.
        g_now += 1500;
        WriteDurationLine(duration);
        const auto lines = Lines("Orvanel");
        ASSERT_EQ(lines.size(), c.written ? 1u : 0u) << c.label;
        if (c.written) {
            // The line carries the flag bit plus 5 whether the word's own level is 0 or 7.
            EXPECT_EQ(lines[0].level, PerformanceBit() | 5) << c.label;
            EXPECT_EQ(lines[0].rawText, "ObjectModel = %1, duration = %2 microseconds");
            EXPECT_EQ(lines[0].paramCount, 2);
            EXPECT_EQ(lines[0].text,
                      "ObjectModel = CCLumora::CHmiPlantModel::GetPlantObject, duration = 1500 "
                      "microseconds");
        }
    }
}

TEST_F(DurationTraceTest, RestartTakesTheNewNameAndStartsAnew)
{
    SetWord("Orvanel", PerformanceBit());
    const CWqString first(L"CCLumora::CHmiPlantObjectPropertySet::ReadAsync");
    const CWqString second(L"CCLumora::CHmiPlantObjectPropertySet::WriteAsync");
    CDurationTrace duration(first);
    g_now = 5000;
    // The start moves from 1000 to 5000, so the line written at 5250 reports 250 and not 4250.
    duration.Restart(second);
    g_now = 5250;
    WriteDurationLine(duration);
    // The name handed in comes from the record that is being restarted and must survive that. The
    // start moves to 5250, which gives 10 at 5260.
    duration.Restart(duration.OperationName());  // its own name
    g_now = 5260;
    WriteDurationLine(duration);
    const auto lines = Lines("Orvanel");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text,
              "ObjectModel = CCLumora::CHmiPlantObjectPropertySet::WriteAsync, duration = 250 "
              "microseconds");
    EXPECT_EQ(lines[1].text,
              "ObjectModel = CCLumora::CHmiPlantObjectPropertySet::WriteAsync, duration = 10 "
              "microseconds");
}

TEST_F(DurationTraceTest, WithSessionThePrefixedLineIsWritten)
{
    SetWord("Orvanel", PerformanceBit());
    ASSERT_EQ(KlavSetThreadTraceSession(7), WQ_S_OK);
    const CWqString name(L"CCLumora::CHmiPlantObject::get_Children");
    CDurationTrace duration(name);
    g_now += 42;
    WriteDurationLine(duration);
    const auto lines = Lines("Orvanel");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, PerformanceBit() | 5);
    // With a session the text arrives already put together: no %1 or %2 is left to fill, and
    // session 7 is padded to 0007.
    EXPECT_EQ(lines[0].paramCount, 0);
    EXPECT_EQ(lines[0].rawText,
              "session: 0007, trace: ObjectModel = CCLumora::CHmiPlantObject::get_Children, "
              "duration = 42 microseconds");
}

TEST_F(DurationTraceTest, RecordSharesTheName)
{
    const CWqString name(L"CCLumora::CHmiPlantModel::FindByType");
    {
        CDurationTrace duration(name);
        // Comparing handles instead of text shows that the record shares the string and makes no
        // copy.
        EXPECT_EQ(duration.OperationName().Handle(), name.Handle());
        EXPECT_EQ(duration.Start(), 1000);
    }
    // The steady clock runs in whole microseconds and never goes back.
    CCLumora::test_hooks::SetDurationClock(nullptr);
    const int64_t a = CCLumora::DurationClockMicroseconds();
    const int64_t b = CCLumora::DurationClockMicroseconds();
    EXPECT_GT(a, 0);
    // Equality is allowed because both reads can fall within the same microsecond.
    EXPECT_GE(b, a);
}

}  // namespace
}  // namespace lumora_test
