// Loading and unloading the built module: its trace engines and flags are
// made at load and gone after unload. This executable does not link the
// module's objects, so the engines seen here are the loaded library's.

#include <dlfcn.h>

#include <string>
#include <vector>

#include "livecounts.h"
#include "zephtrace/zephtrace.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_test {
namespace {

const std::vector<std::string> kUnitFlags = {"NFR", "PERFORMANCE", "CALLCHECKS", "PROFILING"};

std::vector<zephtrace::testing::EngineInfo> LumoraEngines()
{
    std::vector<zephtrace::testing::EngineInfo> engines;
    for (auto& engine : zephtrace::testing::LiveEngines()) {
        if (engine.domain == "Lumora") {
            engines.push_back(std::move(engine));
        }
    }
    return engines;
}

class ModuleLoadTest : public LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        ASSERT_EQ(trace_config_apply(""), TRACE_OK);
        zephtrace::testing::SetCapture(true);
    }

    void TearDown() override
    {
        if (m_module != nullptr) {
            dlclose(m_module);
        }
        zephtrace::testing::SetCapture(false);
        trace_config_apply("");
        LiveCountTest::TearDown();
    }

    void* m_module = nullptr;
};

TEST_F(ModuleLoadTest, EnginesAndFlagsLiveFromLoadToUnload)
{
    ASSERT_TRUE(LumoraEngines().empty());
    const size_t enginesBefore = zephtrace::testing::LiveEngineCount();

    // Everything switched on: a line written during load or unload would show.
    ASSERT_EQ(trace_config_apply("Lumora/*=7,NFR,PERFORMANCE,CALLCHECKS,PROFILING"), TRACE_OK);
    m_module = dlopen(LUMORA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    EXPECT_NE(dlsym(m_module,
                    "_ZN8Quorvane7Runtime10HmiVondrel6Common13CZybErrorSwap17ChangeErrorCodeRTEjj"),
              nullptr);

    const auto engines = LumoraEngines();
    ASSERT_EQ(engines.size(), 3u);
    const char* const order[] = {"Tessaly", "Orvanel", "Marrowin"};
    for (size_t i = 0; i < engines.size(); ++i) {
        EXPECT_EQ(engines[i].component, order[i]);
        EXPECT_TRUE(engines[i].configurable) << order[i];
        // Every component has tracing units (the alarm side, the plant
        // object model, the common library), and each of them registers the
        // same four flags, in this order.
        EXPECT_EQ(engines[i].flags, kUnitFlags) << order[i];
    }

    ASSERT_EQ(dlclose(m_module), 0);
    m_module = nullptr;
    EXPECT_TRUE(LumoraEngines().empty());
    EXPECT_EQ(zephtrace::testing::LiveEngineCount(), enginesBefore);
    EXPECT_TRUE(zephtrace::testing::Captured().empty()) << "lines written during load or unload";
}

TEST_F(ModuleLoadTest, LoadingAgainMakesFreshEngines)
{
    for (int round = 0; round < 2; ++round) {
        m_module = dlopen(LUMORA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << dlerror();
        EXPECT_EQ(LumoraEngines().size(), 3u) << "round " << round;
        ASSERT_EQ(dlclose(m_module), 0);
        m_module = nullptr;
        EXPECT_TRUE(LumoraEngines().empty()) << "round " << round;
    }
}

}  // namespace
}  // namespace lumora_test
