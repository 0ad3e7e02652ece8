// An extension member of a plant object called through IWqDispatch, beside
// the built-in member Name: GetIDsOfNames with Invoke, and Invoke alone,
// for a test extension whose default member returns a constant scalar and
// one that returns an object (wrapped in a handler). Each extension time is
// reported as a multiple of the built-in Name's (counter "x_name").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "memruntime/extensions.h"
#include "memruntime/memruntime.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/orvanelmodule.h"
#include "scriptcall.h"

namespace {

namespace fs = std::filesystem;

// A configuration folder with the two extensions, a runtime over the example
// plant and one plant object, for the whole process.
struct ExtensionSetup {
    fs::path folder;
    std::unique_ptr<MemRuntime::Runtime> runtime;
    // Holds one reference that the destructor releases. It is raw, so every failure path has to
    // leave it null.
    IWqDispatch* model = nullptr;
    lumora_support::Ptr<IWqDispatch> object;
    std::string error;

    ExtensionSetup()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char temp[] = "/tmp/lumora-bench-XXXXXX";
        if (mkdtemp(temp) == nullptr) {
            error = "no temporary folder";
            return;
        }
        folder = temp;
        fs::create_directories(folder / "HMIPlantObjectExtension");
        // The stream is a temporary that closes at the end of the statement, so the XML is flushed
        // to disk before the runtime starts with this folder.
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
        // The registered names have to equal the classRef values written to bench.xml, and both
        // are in place before the first member access.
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
        // The result of the call above is not checked; a failed look-up shows up here as a null
        // object, which BM_Member tests before it measures.
        object = lumora_support::ObjectIn(found);
        if (!object) {
            error = "no plant object";
        }
    }
    // The references go first, then the runtime is left to become idle, and only then is its
    // configuration folder removed. The runtime member itself is destroyed after this body.
    ~ExtensionSetup()
    {
        object.Reset();
        if (model != nullptr) {
            model->Release();
        }
        if (runtime != nullptr) {
            runtime->WaitIdle();
        }
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A copy would release the raw model reference a second time.
    ExtensionSetup(const ExtensionSetup&) = delete;
    ExtensionSetup& operator=(const ExtensionSetup&) = delete;
};

ExtensionSetup& Setup()
{
    // Built on the first call and shared by all benchmarks. It is never deleted, so no teardown
    // runs among the static destructors at exit.
    static ExtensionSetup* setup = new ExtensionSetup();
    return *setup;
}

// One script access of `member`: with the look-up, or Invoke alone with the
// id found once.
double Access(IWqDispatch* object, WQSTR member, bool lookUp, int runs)
{
    int32_t id = -1;
    // This look-up runs before the clock starts, so without lookUp the loop times Invoke and the
    // clearing of its result alone.
    object->GetIDsOfNames(&member, 1, &id);
    WQVARIANT result;
    WqVariantInit(&result);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        if (lookUp) {
            object->GetIDsOfNames(&member, 1, &id);
        }
        object->Invoke(id, WQ_INVOKE_PROPERTYGET, nullptr, &result);
        // Clearing is part of the measured time: for an object result it includes giving back the
        // reference. It also hands the next Invoke an empty variant.
        WqVariantClear(&result);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(result);
    return elapsed.count() / runs;
}

void BM_Member(benchmark::State& state, const wchar_t* name, bool lookUp)
{
    ExtensionSetup& setup = Setup();
    if (!setup.object) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    WQSTR member = WqCreateString(name);
    WQSTR builtIn = WqCreateString(L"Name");
    // The baseline uses the same lookUp mode as the measured member, so the ratio compares like
    // with like. It is taken once, ahead of the benchmark loop.
    const double nameSeconds = Access(setup.object.get(), builtIn, lookUp, 20000);
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Adds an average per access, not a total. Iterations averaging 400, 500 and 600 ns sum to
        // 1500 ns; divided by 3 runs that is 500 ns, and with Name at 250 ns x_name is 2.
        seconds += Access(setup.object.get(), member, lookUp, 100);
        ++runs;
    }
    if (runs > 0 && nameSeconds > 0) {
        state.counters["x_name"] = (seconds / static_cast<double>(runs)) / nameSeconds;
    }
    // The factor has to match the 100 accesses made in each iteration.
    state.SetItemsProcessed(runs * 100);
    WqDestroyString(member);
    WqDestroyString(builtIn);
}

// Name measured against itself: how far x_name strays from 1 here shows the noise in the other
// ratios.
BENCHMARK_CAPTURE(BM_Member, BuiltInName_LookUpAndInvoke, L"Name", true);
BENCHMARK_CAPTURE(BM_Member, BuiltInName_Invoke, L"Name", false);
// Scalar and Object are the E names in bench.xml, through which the members are found.
BENCHMARK_CAPTURE(BM_Member, ScalarExtension_LookUpAndInvoke, L"Scalar", true);
BENCHMARK_CAPTURE(BM_Member, ScalarExtension_Invoke, L"Scalar", false);
BENCHMARK_CAPTURE(BM_Member, ObjectExtension_LookUpAndInvoke, L"Object", true);
BENCHMARK_CAPTURE(BM_Member, ObjectExtension_Invoke, L"Object", false);

}  // namespace
