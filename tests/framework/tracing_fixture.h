// Fixture and helpers of the tracing tests: capture of the written lines,
// flags words set per component; the live counts (trace texts, sessions and
// engines among them) are checked by LiveCountTest.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tracing.h"
#include "klav/klavhost.h"
#include "livecounts.h"
#include "traced.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_test {

inline const char* const kComponents[] = {"Tessaly", "Orvanel", "Marrowin"};

class TracingTest : public LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        ResetWords();
        zephtrace::testing::SetCapture(true);
    }

    void TearDown() override
    {
        zephtrace::testing::SetCapture(false);
        KlavSetThreadTraceSession(0);
        CCLumora::test_hooks::SetDurationClock(nullptr);
        ResetWords();
        LiveCountTest::TearDown();
    }

    static void ResetWords()
    {
        for (const char* component : kComponents) {
            zephtrace::testing::SetFlagsWord(component, 0);
        }
    }

    static void SetWord(const char* component, uint32_t word)
    {
        ASSERT_EQ(zephtrace::testing::SetFlagsWord(component, word), 1u) << component;
    }

    // The lines written so far on one component, in order.
    static std::vector<zephtrace::testing::CapturedRecord> Lines(const char* component)
    {
        return TracedRecords(component);
    }
};

}  // namespace lumora_test
