// Checks that a test leaves no framework handle behind.
#pragma once

#include <gtest/gtest.h>

#include "wqcore/wqtesting.h"

namespace lumora_test {

// Snapshot of every live count the platform stand-ins keep.
struct LiveCounts {
    WqLiveCounts wq{};

    static LiveCounts Now();
};

// Adds a failure naming every count that differs between the two.
void ExpectSameCounts(const LiveCounts& before, const LiveCounts& after);

// Fixture: snapshots the counts before the test and checks them after it;
// also removes any injected framework failure.
class LiveCountTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    LiveCounts before_;
};

}  // namespace lumora_test
