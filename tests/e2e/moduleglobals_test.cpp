// The module's process-wide objects from load to unload, as the runtime
// sees them: the trace stand-in records every engine creation, flag
// registration and engine destruction; the module is loaded, used (or not)
// and unloaded with the in-memory runtime stopped first.

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "moduletest.h"
#include "scriptcall.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_e2e {
namespace {

using MemRuntime::AnswerPlan;
using MemRuntime::Source;

const char* const kComponents[] = {"Tessaly", "Orvanel", "Marrowin"};
const char* const kUnitFlags[] = {"NFR", "PERFORMANCE", "CALLCHECKS", "PROFILING"};

// The events of the module's engines ("Lumora"), without the domain.
std::vector<std::string> LumoraEvents()
{
    std::vector<std::string> events;
    for (const std::string& event : zephtrace::testing::EngineEvents()) {
        const size_t domain = event.find("Lumora/");
        if (domain != std::string::npos) {
            events.push_back(event.substr(0, domain) + event.substr(domain + 7));
        }
    }
    return events;
}

// Checks that `events` are: per component in order, its creation and then
// whole sets of the four flags (`units[i]` sets); then the destructions in
// reverse; nothing else.
void ExpectLoadAndUnloadOrder(const std::vector<std::string>& events, size_t (&units)[3])
{
    size_t at = 0;
    const auto next = [&]() -> std::string { return at < events.size() ? events[at++] : ""; };
    for (size_t c = 0; c < 3; ++c) {
        const std::string component = kComponents[c];
        ASSERT_EQ(next(), "create " + component);
        units[c] = 0;
        while (at < events.size() && events[at] == "flag " + component + " NFR") {
            for (const char* flag : kUnitFlags) {
                ASSERT_EQ(next(), "flag " + component + " " + flag) << "unit " << units[c];
            }
            ++units[c];
        }
    }
    for (size_t c = 3; c-- > 0;) {
        EXPECT_EQ(next(), std::string("destroy ") + kComponents[c]);
    }
    EXPECT_EQ(at, events.size()) << "events after the engines were destroyed";
}

// Threads of this process whose name starts with "mr-" (the in-memory
// runtime's workers).
size_t RuntimeThreads()
{
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char comm[32] = {};
            if (std::fgets(comm, sizeof(comm), f) != nullptr &&
                std::string(comm).rfind("mr-", 0) == 0) {
                ++count;
            }
            std::fclose(f);
        }
    }
    closedir(tasks);
    return count;
}

class ModuleGlobalsTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        zephtrace::testing::ClearEngineEvents();
    }

    // What the runtime does at the end: the module's cached objects go,
    // then the runtime stops, then the library is unloaded.
    void StopAndUnload()
    {
        EXPECT_EQ(module.exit(), WQ_S_OK);
        rt.reset();
        EXPECT_EQ(RuntimeThreads(), 0u);
        module.Unload();
    }
};

struct UseCase {
    const char* label;
    bool scriptCalls;
};

TEST_F(ModuleGlobalsTest, MadeAtLoadAndDestroyedAtUnloadInTheirOrder)
{
    const UseCase cases[] = {{"no script call", false}, {"script calls", true}};
    size_t unitsOfFirstRun[3] = {};
    for (const UseCase& c : cases) {
        SCOPED_TRACE(c.label);
        zephtrace::testing::ClearEngineEvents();
        Start();
        ASSERT_EQ(module.init(), WQ_S_OK);
        if (c.scriptCalls) {
            // Member tables of both classes, the extension configuration
            // (a name no member table knows) and a few requests.
            Ptr<IWqDispatch> model = NewPlantModel();
            Ptr<IWqDispatch> object = GetPlantObject(model.get(), L"Tank1");
            ASSERT_TRUE(object);
            EXPECT_EQ(Script::Text(object.get(), L"Name"), L"Tank1");
            WQSTR name = WqCreateString(L"NoSuchMember");
            int32_t id = 0;
            EXPECT_EQ(object->GetIDsOfNames(&name, 1, &id), WQ_E_NOTFOUND);
            WqDestroyString(name);
            EXPECT_EQ(Script::LastError(model.get()), 0u);
        }
        StopAndUnload();
        size_t units[3] = {};
        ExpectLoadAndUnloadOrder(LumoraEvents(), units);
        // Every unit of the plant object model registers its flags, among
        // them the extension configuration's and the module's.
        EXPECT_GE(units[1], 2u);
        if (!c.scriptCalls) {
            std::copy(std::begin(units), std::end(units), std::begin(unitsOfFirstRun));
        } else {
            EXPECT_TRUE(std::equal(std::begin(units), std::end(units), std::begin(unitsOfFirstRun)))
                << "script calls register no flags of their own";
        }
    }
}

// A reply still held by the runtime when it stops is released there, on the
// runtime's side, while the module is loaded; once the runtime is gone no
// thread of it is left to call into the module.
TEST_F(ModuleGlobalsTest, RuntimeStopsItsWorkersBeforeTheModuleGoes)
{
    Start();
    EXPECT_GT(RuntimeThreads(), 0u);
    Ptr<IWqDispatch> model = NewPlantModel();
    rt->SetAnswer(Source::Cpm, AnswerPlan::Held());
    std::atomic<bool> returned{false};
    WQRESULT code = WQ_S_OK;
    std::thread script([&] {
        TVar result;
        WQVARIANT name;
        name.vt = WQVT_STR;
        name.strVal = WqCreateString(L"Tank1");
        WQVARIANT args[] = {name};
        code = lumora_support::CallMember(model.get(), L"GetPlantObject", WQ_INVOKE_METHOD, args, 1,
                                          &result.v);
        WqVariantClear(&name);
        returned = true;
    });
    ASSERT_TRUE(rt->WaitForHeld(Source::Cpm, 1, std::chrono::seconds(10)));
    EXPECT_FALSE(returned);
    // The runtime's teardown releases the held reply unanswered: the
    // request ends with a failure instead of waiting forever.
    rt->Shutdown();
    script.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(code, kScriptFail);
    EXPECT_EQ(RuntimeThreads(), 0u);
    EXPECT_EQ(MemRuntime::GetLiveCounts().pendingAnswers, 0);
    model.Reset();
    StopAndUnload();
}

}  // namespace
}  // namespace lumora_e2e
