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
        EXPECT_EQ(trace_engine_create(domain, component, nullptr, nullptr, configurable, &m_handle,
                                      &m_word),
                  TRACE_OK);
    }
    ~ScopedEngine()
    {
        if (m_handle != 0) {
            trace_engine_destroy(m_handle);
        }
    }
    ScopedEngine(const ScopedEngine&) = delete;
    ScopedEngine& operator=(const ScopedEngine&) = delete;

    trace_engine_handle handle() const { return m_handle; }
    uint32_t word() const { return m_word != nullptr ? m_word->load() : 0; }
    uint8_t Register(const char* name) { return trace_engine_register_flag(m_handle, name, 0); }
    // The four flags every traced compilation unit registers, in order.
    void RegisterStandardFlags()
    {
        for (const char* name : {"NFR", "PERFORMANCE", "CALLCHECKS", "PROFILING"}) {
            Register(name);
        }
    }

private:
    trace_engine_handle m_handle = 0;
    const trace_flags_word* m_word = nullptr;
};

// Resets configuration, output and capture around every test, and checks
// that no engine and no text of the library is left behind.
class TraceTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        m_enginesBefore = zephtrace::testing::LiveEngineCount();
        m_textsBefore = zephtrace::testing::GetLiveTexts();
        ASSERT_EQ(trace_config_apply(""), TRACE_OK);
        zephtrace::testing::SetCapture(true);
    }

    void TearDown() override
    {
        zephtrace::testing::SetCapture(false);
        trace_config_apply("");
        trace_output_set_file(nullptr);
        EXPECT_EQ(zephtrace::testing::LiveEngineCount(), m_enginesBefore) << "live trace engines";
        const auto texts = zephtrace::testing::GetLiveTexts();
        EXPECT_EQ(texts.results, m_textsBefore.results) << "unfreed trace texts";
        EXPECT_EQ(texts.paramTexts, m_textsBefore.paramTexts) << "uncleared parameter texts";
        LiveCountTest::TearDown();
    }

    size_t m_enginesBefore = 0;
    zephtrace::testing::LiveTexts m_textsBefore;
};

}  // namespace zephtrace_test
