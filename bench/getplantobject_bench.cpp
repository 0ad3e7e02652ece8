// HMIPlantModel.GetPlantObject from end to end through IWqDispatch (member id
// by name, then Invoke), over the in-memory runtime with the example plant,
// beside its floor: the same number of bare two-thread round trips over
// foundation events (a look-up makes three blocking exchanges: ReadNodes,
// GetEnumSource, GetObjects). Its time is reported as a multiple of that
// floor (counter "x_floor"). Also one GetIDsOfNames and Invoke of LastError
// beside a direct virtual call of get_LastError (counter "x_direct").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "eventecho.h"
#include "klav/klavfoundation.h"
#include "memruntime/memruntime.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/orvanelmodule.h"

namespace {

using lumora_bench::EventEcho;

// The blocking exchanges of one GetPlantObject.
constexpr int kExchangesPerLookUp = 3;

template <class F>
double SecondsPerRun(int runs, F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        f();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / runs;
}

// Seconds per look-up's worth of round trips, and per direct LastError call,
// from the last run of their benchmarks (or a short measurement of their own
// when those were filtered out).
double g_floorSeconds = 0;
double g_directSeconds = 0;

// A runtime over the example plant and a plant model made by the class
// factory, for the benchmarks that need them.
struct PlantModelSetup {
    std::unique_ptr<MemRuntime::Runtime> runtime;
    IWqDispatch* model = nullptr;
    std::string error;

    PlantModelSetup()
    {
        runtime = MemRuntime::Runtime::Start(LUMORA_EXAMPLE_PLANT, {}, &error);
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

void BM_GetPlantObjectFloor(benchmark::State& state)
{
    EventEcho echo;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kExchangesPerLookUp; ++i) {
            echo.RoundTrip();
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0) {
        g_floorSeconds = elapsed.count() / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BM_GetPlantObjectFloor)->UseRealTime();

void BM_GetPlantObject(benchmark::State& state)
{
    double floor = g_floorSeconds;
    if (floor <= 0) {
        EventEcho echo;
        floor = SecondsPerRun(2000, [&] {
            for (int i = 0; i < kExchangesPerLookUp; ++i) {
                echo.RoundTrip();
            }
        });
    }
    PlantModelSetup setup;
    if (setup.model == nullptr) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    WQSTR member = WqCreateString(L"GetPlantObject");
    WQVARIANT name;
    name.vt = WQVT_STR;
    name.strVal = WqCreateString(L"NREC1-TK01");
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int32_t id = -1;
        setup.model->GetIDsOfNames(&member, 1, &id);
        WQVARIANT argument = name;  // lent, as a script engine lends it
        WQDISPPARAMS params{&argument, nullptr, 1};
        WQVARIANT result;
        WqVariantInit(&result);
        if (setup.model->Invoke(id, WQ_INVOKE_METHOD, &params, &result) != WQ_S_OK ||
            result.vt != WQVT_DISPATCH) {
            failed = true;
        }
        WqVariantClear(&result);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    WqVariantClear(&name);
    WqDestroyString(member);
    if (failed) {
        state.SkipWithError("GetPlantObject found nothing");
        return;
    }
    if (state.iterations() > 0 && floor > 0) {
        const double perLookUp = elapsed.count() / static_cast<double>(state.iterations());
        state.counters["x_floor"] = perLookUp / floor;
    }
}
BENCHMARK(BM_GetPlantObject)->UseRealTime();

void DirectLastError(CCLumora::IScriptHmiPlantModel* model, WQVARIANT* result)
{
    model->get_LastError(result);
    benchmark::DoNotOptimize(result->ulVal);
}

void BM_LastErrorDirect(benchmark::State& state)
{
    PlantModelSetup setup;
    if (setup.model == nullptr) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    auto* model = static_cast<CCLumora::IScriptHmiPlantModel*>(setup.model);
    WQVARIANT result;
    WqVariantInit(&result);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DirectLastError(model, &result);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0) {
        g_directSeconds = elapsed.count() / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BM_LastErrorDirect);

void BM_LastErrorDispatch(benchmark::State& state)
{
    PlantModelSetup setup;
    if (setup.model == nullptr) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    auto* model = static_cast<CCLumora::IScriptHmiPlantModel*>(setup.model);
    double direct = g_directSeconds;
    if (direct <= 0) {
        WQVARIANT result;
        WqVariantInit(&result);
        direct = SecondsPerRun(200000, [&] { DirectLastError(model, &result); });
    }
    WQSTR member = WqCreateString(L"LastError");
    WQVARIANT result;
    WqVariantInit(&result);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int32_t id = -1;
        setup.model->GetIDsOfNames(&member, 1, &id);
        setup.model->Invoke(id, WQ_INVOKE_PROPERTYGET, nullptr, &result);
        benchmark::DoNotOptimize(result.ulVal);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    WqDestroyString(member);
    if (state.iterations() > 0 && direct > 0) {
        const double perCall = elapsed.count() / static_cast<double>(state.iterations());
        state.counters["x_direct"] = perCall / direct;
    }
}
BENCHMARK(BM_LastErrorDispatch);

}  // namespace
