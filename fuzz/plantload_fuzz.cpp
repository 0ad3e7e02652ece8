// The sample-plant loader of the in-memory runtime on any document: a plant
// is either loaded whole or refused with "<source>:<line>: <message>".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "memruntime/plant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A fixed load time, so that a run repeats exactly.
    const MemRuntime::PlantLoadResult loaded =
        MemRuntime::LoadPlantText(text, "fuzz.xml", 133000000000000000ull);
    if (loaded.plant == nullptr) {
        // A refusal says where and why.
        if (loaded.error.rfind("fuzz.xml:", 0) != 0 || loaded.line < 0) {
            std::abort();
        }
        return 0;
    }
    if (!loaded.error.empty() || loaded.plant->systems.empty()) {
        std::abort();
    }
    return 0;
}
