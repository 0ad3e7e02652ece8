// Checks that a test leaves no framework handle behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wqcore/wqtesting.h"

namespace lumora_test {

// One further live count, reported by a registered provider.
struct NamedCount {
    std::string name;
    int64_t value;
};

// Appends the provider's counts, always the same names in the same order.
using CountProvider = void (*)(std::vector<NamedCount>& out);

// Registers a provider of further live counts; every later snapshot
// includes its counts. The platform stand-ins' counts are always included
// (platformcounts.h). Registering the same provider twice has no
// effect. Returns true, so that it can initialise a static.
bool AddCountProvider(CountProvider provider);

// Snapshot of every live count the platform stand-ins keep.
struct LiveCounts {
    WqLiveCounts wq{};
    std::vector<NamedCount> more;  // from the registered providers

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

    LiveCounts m_before;
};

}  // namespace lumora_test
