// Fixture and helpers of the tracing tests: capture of the written lines,
// flags words set per component, and no text, session or engine left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tracing.h"
#include "klav/klavhost.h"
#include "livecounts.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_test {

inline const char* const kComponents[] = {"Tessaly", "Orvanel", "Marrowin"};

class TracingTest : public LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        ResetWords();
        enginesBefore_ = zephtrace::testing::LiveEngineCount();
        textsBefore_ = zephtrace::testing::GetLiveTexts();
        KlavTestGetLiveCounts(&klavBefore_);
        zephtrace::testing::SetCapture(true);
    }

    void TearDown() override
    {
        zephtrace::testing::SetCapture(false);
        KlavSetThreadTraceSession(0);
        CCLumora::test_hooks::SetDurationClock(nullptr);
        ResetWords();
        EXPECT_EQ(zephtrace::testing::LiveEngineCount(), enginesBefore_) << "live trace engines";
        const auto texts = zephtrace::testing::GetLiveTexts();
        EXPECT_EQ(texts.results, textsBefore_.results) << "unfreed trace texts";
        EXPECT_EQ(texts.paramTexts, textsBefore_.paramTexts) << "uncleared parameter texts";
        KlavLiveCounts klav{};
        KlavTestGetLiveCounts(&klav);
        EXPECT_EQ(klav.threadSessions, klavBefore_.threadSessions) << "live trace sessions";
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
        std::vector<zephtrace::testing::CapturedRecord> lines;
        for (auto& record : zephtrace::testing::Captured()) {
            if (record.domain == "Lumora" && record.component == component) {
                lines.push_back(std::move(record));
            }
        }
        return lines;
    }

    size_t enginesBefore_ = 0;
    zephtrace::testing::LiveTexts textsBefore_;
    KlavLiveCounts klavBefore_{};
};

}  // namespace lumora_test
