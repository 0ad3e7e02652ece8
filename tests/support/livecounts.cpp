/*
 * Takes snapshots of live object counts and compares them, so that a leak shows up as a failed
 * test. A snapshot joins the framework's own counts with those appended by registered providers,
 * which sit in one mutex-guarded list. The fixture takes one snapshot in SetUp and compares it
 * with a fresh one in TearDown.
 */
#include "livecounts.h"

#include <algorithm>
#include <mutex>

#include "platformcounts.h"

namespace lumora_test {

namespace {

struct Providers {
    std::mutex mutex;
    std::vector<CountProvider> list;
};

// Created on first use and never deleted, so static initialisers can register providers in any
// order and the list outlives static destruction.
Providers& TheProviders()
{
    static Providers* p = new Providers();
    return *p;
}

// The platform's providers come first, registered with the first snapshot.
void EnsurePlatformProviders()
{
    static const bool added = (AddPlatformCountProviders(), true);
    (void)added;
}

}  // namespace

bool AddCountProvider(CountProvider provider)
{
    Providers& p = TheProviders();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (provider && std::find(p.list.begin(), p.list.end(), provider) == p.list.end()) {
        p.list.push_back(provider);
    }
    return true;
}

LiveCounts LiveCounts::Now()
{
    // Must come before the lock below: AddCountProvider takes the same non-recursive mutex.
    EnsurePlatformProviders();
    LiveCounts c;
    WqTestGetLiveCounts(&c.wq);
    Providers& p = TheProviders();
    std::lock_guard<std::mutex> lock(p.mutex);
    for (CountProvider provider : p.list) {
        // Runs with the mutex held, so a provider must not call AddCountProvider or
        // LiveCounts::Now.
        provider(c.more);
    }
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
    EXPECT_EQ(before.more.size(), after.more.size()) << "number of further live counts";
    // Pairs the counts by position and stops at the shorter list; a difference in length has
    // already been reported above.
    for (size_t i = 0; i < before.more.size() && i < after.more.size(); ++i) {
        EXPECT_EQ(before.more[i].name, after.more[i].name);
        EXPECT_EQ(before.more[i].value, after.more[i].value) << "live " << before.more[i].name;
    }
}

void LiveCountTest::SetUp()
{
    WqTestClearFailures();
    m_before = LiveCounts::Now();
}

void LiveCountTest::TearDown()
{
    WqTestClearFailures();
    ExpectSameCounts(m_before, LiveCounts::Now());
}

}  // namespace lumora_test
