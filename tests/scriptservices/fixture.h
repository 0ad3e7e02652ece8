// Fixture and small helpers of the script-services tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "livecounts.h"
#include "memruntime/scriptservices.h"
#include "memruntime/scriptservices_testing.h"
#include "values.h"
#include "wqcore/wqcore.h"

namespace scriptservices_test {

// Bound of every wait; only reached when something is broken.
inline constexpr std::chrono::seconds kWait{10};

using lumora_test::Ptr;
using lumora_test::RawStr;
using lumora_test::RawUI4;
using lumora_test::TVar;

inline std::wstring TextOf(const WQVARIANT& v)
{
    return v.vt == WQVT_STR ? std::wstring(WqStringText(v.strVal))
                            : std::wstring(L"<not a string>");
}

// Framework handles and script-service objects are back at their starting
// counts after each test; every test gets registered services.
class ServicesTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        m_servicesBefore = Counts();
        m_services = std::make_unique<MemRuntime::ScriptServices>();
        ASSERT_EQ(m_services->Register(), WQ_S_OK);
    }

    void TearDown() override
    {
        m_services.reset();
        LiveCountTest::TearDown();
    }

    MemRuntime::ScriptServiceCounts Counts() const
    {
        MemRuntime::ScriptServiceCounts c{};
        MemRuntime::GetScriptServiceCounts(&c);
        return c;
    }

    // The script-service counts at the start, for tests that follow them.
    MemRuntime::ScriptServiceCounts m_servicesBefore{};
    std::unique_ptr<MemRuntime::ScriptServices> m_services;
};

}  // namespace scriptservices_test
