// Two object-type extensions of plant objects over the example plant, for
// the extension benchmarks and the cost driver: "Scalar", whose default
// member returns a constant scalar, and "Object", whose default member
// returns an object; with a runtime and the plant object "NREC1-TK01".
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "memruntime/extensions.h"
#include "memruntime/memruntime.h"
#include "orvanel/orvanelmodule.h"
#include "scriptcall.h"
#include "wqcore/wqcore.h"

namespace lumora_bench {

namespace fs = std::filesystem;

// A configuration folder with the two extensions, a runtime over the example
// plant and one plant object, for the whole process.
struct ExtensionSetup {
    fs::path folder;
    std::unique_ptr<MemRuntime::Runtime> runtime;
    IWqDispatch* model = nullptr;
    lumora_support::Ptr<IWqDispatch> object;
    std::string error;

    ExtensionSetup()
    {
        char temp[] = "/tmp/lumora-bench-XXXXXX";
        if (mkdtemp(temp) == nullptr) {
            error = "no temporary folder";
            return;
        }
        folder = temp;
        fs::create_directories(folder / "HMIPlantObjectExtension");
        std::ofstream(folder / "HMIPlantObjectExtension" / "bench.xml")
            << "<HMIPlantObjectExtensions>"
               "<E name=\"Scalar\" classRef=\"Bench.Scalar\"/>"
               "<E name=\"Object\" classRef=\"Bench.Object\"/>"
               "</HMIPlantObjectExtensions>";
        MemRuntime::RuntimeOptions options;
        options.configurationPath = folder.wstring();
        runtime = MemRuntime::Runtime::Start(LUMORA_EXAMPLE_PLANT, options, &error);
        if (runtime == nullptr) {
            return;
        }
        MemRuntime::TestExtensionSpec scalar;
        scalar.record = false;
        MemRuntime::TestExtensionSpec withObject = scalar;
        withObject.value = MemRuntime::ExtensionValue::Dispatch;
        MemRuntime::RegisterTestExtension(L"Bench.Scalar", scalar);
        MemRuntime::RegisterTestExtension(L"Bench.Object", withObject);
        if (WqCreateInstanceModule(&CCLumora::CLSID_HMIPlantModel, nullptr, &IID_IWqDispatch,
                                   nullptr, reinterpret_cast<void**>(&model)) != WQ_S_OK) {
            error = "no plant model";
            model = nullptr;
            return;
        }
        lumora_support::TVar name;
        name.v.vt = WQVT_STR;
        name.v.strVal = WqCreateString(L"NREC1-TK01");
        lumora_support::TVar found;
        lumora_support::CallMember(model, L"GetPlantObject", WQ_INVOKE_METHOD, &name.v, 1,
                                   &found.v);
        object = lumora_support::ObjectIn(found);
        if (!object) {
            error = "no plant object";
        }
    }
    ~ExtensionSetup()
    {
        object.Reset();
        if (model != nullptr) {
            model->Release();
        }
        if (runtime != nullptr) {
            runtime->WaitIdle();
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    ExtensionSetup(const ExtensionSetup&) = delete;
    ExtensionSetup& operator=(const ExtensionSetup&) = delete;
};

}  // namespace lumora_bench
