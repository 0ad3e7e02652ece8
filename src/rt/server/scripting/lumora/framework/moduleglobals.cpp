#include "framework/moduleglobals.h"

extern "C" {
// The C++ runtime's registration of exit functions for this library
// (destructors of statics use it too): they run at dlclose, in reverse
// order of registration.
int __cxa_atexit(void (*destroy)(void*), void* object, void* dso);
extern void* __dso_handle;
// The bounds of the units' section, set by the linker.
extern const CCLumora::CModuleUnit __start_lumora_units[] __attribute__((visibility("hidden")));
extern const CCLumora::CModuleUnit __stop_lumora_units[] __attribute__((visibility("hidden")));
}

namespace CCLumora {

namespace {

// The record of the set-up: a fixed array, so that load allocates nothing
// for it.
constexpr size_t kMaxLoadSteps = 512;
test_hooks::CLoadStep g_loadSteps[kMaxLoadSteps];
size_t g_loadStepCount = 0;

void Note(const test_hooks::CLoadStep& step) noexcept
{
    if (g_loadStepCount < kMaxLoadSteps) {
        g_loadSteps[g_loadStepCount++] = step;
    }
}

// Set by tests only, before the unload; read during it.
void (*g_teardownObserver)(const test_hooks::CTeardownStep&) = nullptr;

void NoteDestroyed(const test_hooks::CTeardownStep& step) noexcept
{
    if (g_teardownObserver != nullptr) {
        g_teardownObserver(step);
    }
}

void DestroyEngine(void* engine)
{
    static_cast<CTraceEngine*>(engine)->Destroy();
    NoteDestroyed({test_hooks::CTeardownStep::kEngine, static_cast<CTraceEngine*>(engine), {}});
}

constexpr CUnitRank kRanks[] = {CUnitRank::kPlain, CUnitRank::kExtensionConfiguration,
                                CUnitRank::kModule};

// The whole set-up, before any other initialisation of the library: the
// units' records are constant data, the engines are constant-initialised,
// and everything a unit makes lives in zeroed storage until then.
[[gnu::constructor(101)]] void SetUpModuleGlobals() noexcept
{
    CTraceEngine* const engines[] = {&TessalyTraceEngine, &OrvanelTraceEngine,
                                     &MarrowinTraceEngine};
    for (CTraceEngine* engine : engines) {
        engine->Create();
        AtModuleUnload(&DestroyEngine, engine);
        Note({test_hooks::CLoadStep::kEngine, engine, CUnitRank::kPlain, {}});
        for (const CUnitRank rank : kRanks) {
            for (const CModuleUnit* unit = __start_lumora_units; unit != __stop_lumora_units;
                 ++unit) {
                if (unit->engine != engine || unit->rank != rank) {
                    continue;
                }
                CTraceUnitFlags& flags = *unit->flags;
                flags.nfr = engine->RegisterFlag("NFR");
                flags.performance = engine->RegisterFlag("PERFORMANCE");
                flags.callChecks = engine->RegisterFlag("CALLCHECKS");
                flags.profiling = engine->RegisterFlag("PROFILING");
                Note({test_hooks::CLoadStep::kUnitFlags, engine, rank, {}});
                if (unit->makeGlobals != nullptr) {
                    unit->makeGlobals();
                }
            }
        }
    }
}

}  // namespace

void AtModuleUnload(void (*destroy)(void*), void* object) noexcept
{
    __cxa_atexit(destroy, object, &__dso_handle);
}

void NoteModuleObjectMade(CModuleObject object) noexcept
{
    Note({test_hooks::CLoadStep::kObject, nullptr, CUnitRank::kPlain, object});
}

void NoteModuleObjectDestroyed(CModuleObject object) noexcept
{
    NoteDestroyed({test_hooks::CTeardownStep::kObject, nullptr, object});
}

namespace test_hooks {

std::vector<CLoadStep> LoadSteps()
{
    return std::vector<CLoadStep>(g_loadSteps, g_loadSteps + g_loadStepCount);
}

void SetTeardownObserver(void (*observer)(const CTeardownStep&)) noexcept
{
    g_teardownObserver = observer;
}

}  // namespace test_hooks

}  // namespace CCLumora
