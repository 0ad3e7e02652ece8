// A runtime and a plant model made by the class factory over it, for the
// benchmarks that call the plant model's members.
//
//   PlantModelSetup setup([](std::string* error) {
//       return MemRuntime::Runtime::Start(path, {}, error);
//   });
//   if (setup.model == nullptr) { state.SkipWithError(setup.error.c_str()); return; }
#pragma once

#include <memory>
#include <string>

#include "memruntime/memruntime.h"
#include "orvanel/orvanelmodule.h"
#include "wqcore/wqcore.h"

namespace lumora_bench {

struct PlantModelSetup {
    std::unique_ptr<MemRuntime::Runtime> runtime;
    // One reference, released with the setup; null when something failed.
    IWqDispatch* model = nullptr;
    std::string error;

    // `start(&error)` starts the runtime (null on failure, with the reason).
    template <class Start>
    explicit PlantModelSetup(const Start& start)
    {
        runtime = start(&error);
        if (runtime == nullptr) {
            return;
        }
        if (WqCreateInstanceModule(&CCLumora::CLSID_HMIPlantModel, nullptr, &IID_IWqDispatch,
                                   nullptr, reinterpret_cast<void**>(&model)) != WQ_S_OK) {
            error = "no plant model";
            model = nullptr;
        }
    }
    ~PlantModelSetup()
    {
        if (model != nullptr) {
            model->Release();
        }
        if (runtime != nullptr) {
            runtime->WaitIdle();
        }
    }
    PlantModelSetup(const PlantModelSetup&) = delete;
    PlantModelSetup& operator=(const PlantModelSetup&) = delete;
};

}  // namespace lumora_bench
