// The script runtime's live-object counters: the block kept in the runtime's
// context under "ScriptRuntimeInfo<pid>". Constructors and destructors of the
// counted classes call one line:
//
//   IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantModels);  // constructor
//   DecrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantModels);  // destructor
//
// When the context service cannot give the block, counting is switched off
// for the rest of the process; counting never fails the caller.
#pragma once

#include <cstdint>

#include "hmishd/services.h"

namespace CCLumora {

using ScriptRuntimeInfo = HmiShd::ScriptRuntimeInfo;

// The counters this module keeps, by index in the block.
enum class ScriptRuntimeCounter : uint32_t {
    PlantModels = 21,   // CHmiPlantModel
    PlantObjects = 22,  // CHmiPlantObject
    Properties = 23,    // CHmiPlantObjectProperty
    PropertySets = 24,  // CHmiPlantObjectPropertySet
};

namespace detail {
using ScriptRuntimeInfoUpdate = void (*)(void* context, ScriptRuntimeInfo* info);
void UpdateScriptRuntimeInfo(ScriptRuntimeInfoUpdate update, void* context);
}  // namespace detail

// Runs `update` on the process's block, inside the block's lock; skipped
// when the block cannot be reached. `update` is destroyed before the call
// returns.
template <class Update>
void UpdateScriptRuntimeInfo(Update update)
{
    detail::UpdateScriptRuntimeInfo(
        [](void* context, ScriptRuntimeInfo* info) { (*static_cast<Update*>(context))(info); },
        &update);
}

// One up, or one down: never below 0; a decrement at 0 writes a level-2
// trace line of the Orvanel engine.
void IncrementScriptRuntimeCounter(ScriptRuntimeCounter counter) noexcept;
void DecrementScriptRuntimeCounter(ScriptRuntimeCounter counter) noexcept;

namespace test_hooks {
// Switches counting on again, as at load.
void ResetScriptRuntimeCounting() noexcept;
bool ScriptRuntimeCountingEnabled() noexcept;
}  // namespace test_hooks

}  // namespace CCLumora
