// The module's process-wide objects: made at load, destroyed at unload, in
// one fixed order.
//
// Load, before any other initialisation of the library:
//   1. "Tessaly": its engine is created, then each of its units registers
//      its four flags;
//   2. "Orvanel": likewise, unit after unit; the unit of the extension
//      configuration makes its cache and then the cache's mutex right after
//      its flags, and the module's unit (after it) the module object;
//   3. "Marrowin": likewise.
// Each object's destruction is registered right after it is made, so that
// unload (dlclose, after WqExitModule) destroys in reverse: the objects made
// on first use while the module ran (member-name tables, the extension
// prefix and name table; function-local statics) first, then the Marrowin
// engine, the module object, the mutex, the cache, the Orvanel engine and
// the Tessaly engine. Once an engine is gone its flags word reads 0, so
// nothing is traced during the rest of the unload.
//
// A unit takes part through LUMORA_TRACE_UNIT (framework/tracing.h), or,
// when it owns load-time objects, through LUMORA_MODULE_UNIT with its rank
// and a function that makes them (each with CModuleGlobal::Make):
//
//   CModuleGlobal<OrvanelModule> g_module;
//   void MakeModuleObject() noexcept { g_module.Make(CModuleObject::kModuleObject); }
//   LUMORA_MODULE_UNIT(OrvanelTraceEngine, CUnitRank::kModule, &MakeModuleObject);
//
// The set-up is recorded (test_hooks::LoadSteps), and the teardown can be
// watched step by step (test_hooks::SetTeardownObserver): the engines, the
// load-time objects, and the first-use objects that note their end with
// NoteModuleObjectDestroyed.
//
// The records of all units lie in one section of the library (constant
// data, read by the load routine), so the order does not depend on the
// order in which the units' static initialisers run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "framework/traceengine.h"

namespace CCLumora {

// Where a unit's set-up comes among the units of its component.
enum class CUnitRank : uint8_t {
    kPlain,                   // units that register flags only
    kExtensionConfiguration,  // then the extension configuration's cache and mutex
    kModule,                  // then the module object
};

// One unit that traces: its engine, its flag numbers and what it makes
// right after its flags (null: nothing).
struct CModuleUnit {
    CTraceEngine* engine;
    CTraceUnitFlags* flags;
    void (*makeGlobals)() noexcept;
    CUnitRank rank;
};

// Runs `destroy(object)` at unload, before everything registered earlier.
void AtModuleUnload(void (*destroy)(void*), void* object) noexcept;

// The process-wide objects by name, for the records of set-up and teardown.
enum class CModuleObject : uint8_t {
    // Made at load.
    kExtensionConfigurationCache,
    kExtensionConfigurationMutex,
    kModuleObject,
    // Made on first use.
    kExtensionPrefix,
    kExtensionNameTable,
};

// Notes that `object` was made (CModuleGlobal::Make does it).
void NoteModuleObjectMade(CModuleObject object) noexcept;
// Notes that `object` was destroyed at unload (CModuleGlobal does it for
// the load-time objects; a first-use object calls it from its destructor).
void NoteModuleObjectDestroyed(CModuleObject object) noexcept;

// Storage for one load-time object; Make constructs it, notes it and
// registers its destruction. Get is valid from Make until unload.
template <class T>
class CModuleGlobal {
public:
    constexpr CModuleGlobal() noexcept = default;
    CModuleGlobal(const CModuleGlobal&) = delete;
    CModuleGlobal& operator=(const CModuleGlobal&) = delete;

    template <class... Args>
    T& Make(CModuleObject id, Args&&... args)
    {
        T* object = new (m_storage) T(std::forward<Args>(args)...);
        m_id = id;
        NoteModuleObjectMade(id);
        AtModuleUnload(
            [](void* p) {
                auto* const global = static_cast<CModuleGlobal*>(p);
                global->Get().~T();
                NoteModuleObjectDestroyed(global->m_id);
            },
            this);
        return *object;
    }
    T& Get() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)] = {};
    CModuleObject m_id{};
};

namespace test_hooks {

// One step of the set-up at load, in order.
struct CLoadStep {
    enum Kind : uint8_t { kEngine, kUnitFlags, kObject } kind;
    const CTraceEngine* engine;  // kEngine, kUnitFlags
    CUnitRank rank;              // kUnitFlags
    CModuleObject object;        // kObject
};
// The set-up as it ran when the library was loaded.
std::vector<CLoadStep> LoadSteps();

// One step of the teardown at unload: an engine or an object destroyed.
struct CTeardownStep {
    enum Kind : uint8_t { kEngine, kObject } kind;
    const CTraceEngine* engine;  // kEngine
    CModuleObject object;        // kObject
};
// `observer` is called right after each step of the teardown (null: no
// one). For a test that ends its process with the module linked in.
void SetTeardownObserver(void (*observer)(const CTeardownStep&)) noexcept;

}  // namespace test_hooks

}  // namespace CCLumora

// The section that holds the units' records.
#define LUMORA_MODULE_UNITS_SECTION "lumora_units"
