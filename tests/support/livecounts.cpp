#include "livecounts.h"

namespace lumora_test {

LiveCounts LiveCounts::Now()
{
    LiveCounts c;
    WqTestGetLiveCounts(&c.wq);
    return c;
}

void ExpectSameCounts(const LiveCounts& before, const LiveCounts& after)
{
    EXPECT_EQ(before.wq.strings, after.wq.strings) << "live framework strings";
    EXPECT_EQ(before.wq.arrays, after.wq.arrays) << "live safe arrays";
    EXPECT_EQ(before.wq.refs, after.wq.refs) << "live REFs";
    EXPECT_EQ(before.wq.srefs, after.wq.srefs) << "live SREFs";
    EXPECT_EQ(before.wq.configObjects, after.wq.configObjects) << "live configuration objects";
    EXPECT_EQ(before.wq.criticalSections, after.wq.criticalSections) << "live critical sections";
}

void LiveCountTest::SetUp()
{
    WqTestClearFailures();
    before_ = LiveCounts::Now();
}

void LiveCountTest::TearDown()
{
    WqTestClearFailures();
    ExpectSameCounts(before_, LiveCounts::Now());
}

}  // namespace lumora_test
