// Fixture and helpers of the trace library tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "livecounts.h"
#include "zephtrace/zephtrace.h"
#include "zephtrace/zephtrace_testing.h"

namespace zephtrace_test {

// An engine destroyed at the end of its scope.
class ScopedEngine {
public:
    ScopedEngine(const char* domain, const char* component, bool configurable = true)
    {
        EXPECT_EQ(trace_engine_create(domain, component, nullptr, nullptr, configurable, &handle_,
                                      &word_),
                  TRACE_OK);
    }
    ~ScopedEngine()
    {
        if (handle_ != 0) {
            trace_engine_destroy(handle_);
        }
    }
    ScopedEngine(const ScopedEngine&) = delete;
    ScopedEngine& operator=(const ScopedEngine&) = delete;

    trace_engine_handle handle() const { return handle_; }
    uint32_t word() const { return word_ != nullptr ? word_->load() : 0; }
    uint8_t Register(const char* name) { return trace_engine_register_flag(handle_, name, 0); }
    // The four flags every traced compilation unit registers, in order.
    void RegisterStandardFlags()
    {
        for (const char* name : {"NFR", "PERFORMANCE", "CALLCHECKS", "PROFILING"}) {
            Register(name);
        }
    }

private:
    trace_engine_handle handle_ = 0;
    const trace_flags_word* word_ = nullptr;
};

// Resets configuration, output and capture around every test, and checks
// that no engine and no text of the library is left behind.
class TraceTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        enginesBefore_ = zephtrace::testing::LiveEngineCount();
        textsBefore_ = zephtrace::testing::GetLiveTexts();
        ASSERT_EQ(trace_config_apply(""), TRACE_OK);
        zephtrace::testing::SetCapture(true);
    }

    void TearDown() override
    {
        zephtrace::testing::SetCapture(false);
        trace_config_apply("");
        trace_output_set_file(nullptr);
        EXPECT_EQ(zephtrace::testing::LiveEngineCount(), enginesBefore_) << "live trace engines";
        const auto texts = zephtrace::testing::GetLiveTexts();
        EXPECT_EQ(texts.results, textsBefore_.results) << "unfreed trace texts";
        EXPECT_EQ(texts.paramTexts, textsBefore_.paramTexts) << "uncleared parameter texts";
        LiveCountTest::TearDown();
    }

    size_t enginesBefore_ = 0;
    zephtrace::testing::LiveTexts textsBefore_;
};

}  // namespace zephtrace_test
