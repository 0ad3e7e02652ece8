// HMIPlantModel.GetPlantObject from end to end through IWqDispatch (member id
// by name, then Invoke), over the in-memory runtime with the example plant,
// the sources answering on their worker threads, against its floor: as many
// bare two-thread round trips over foundation events as a look-up makes
// blocking exchanges (three: ReadNodes, GetEnumSource, GetObjects). The
// threads sit on two fixed cores and the figure is the median ratio of
// interleaved rounds (floorratio.h, counter "x_floor"). Also one
// GetIDsOfNames and Invoke of LastError beside a direct virtual call of
// get_LastError (counter "x_direct").
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "corepinning.h"
#include "eventecho.h"
#include "floorratio.h"
#include "klav/klavfoundation.h"
#include "memruntime/memruntime.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/orvanelmodule.h"
#include "plantmodelsetup.h"

namespace {

using lumora_bench::CorePair;
using lumora_bench::EventEcho;
using lumora_bench::PlantModelSetup;

// The blocking exchanges of one GetPlantObject.
constexpr int kExchangesPerLookUp = 3;

// Seconds per direct LastError call, from the last run of its benchmark (or
// a short measurement of its own when that was filtered out).
double g_directSeconds = 0;

void BM_GetPlantObjectAgainstFloor(benchmark::State& state)
{
    const CorePair cores = lumora_bench::PickCores();
    lumora_bench::PinnedThread pin(cores.requester);
    PlantModelSetup setup([](std::string* error) {
        return MemRuntime::Runtime::Start(LUMORA_EXAMPLE_PLANT, {}, error);
    });
    if (setup.model == nullptr) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    // Both workers answer on the answering core, one after the other.
    lumora_bench::PinThreadsNamed("mr-cpm", cores.answerer);
    lumora_bench::PinThreadsNamed("mr-browse", cores.answerer);
    EventEcho echo(cores.answerer);
    WQSTR member = WqCreateString(L"GetPlantObject");
    WQVARIANT name;
    name.vt = WQVT_STR;
    name.strVal = WqCreateString(L"NREC1-TK01");
    const auto lookUp = [&] {
        int32_t id = -1;
        setup.model->GetIDsOfNames(&member, 1, &id);
        WQVARIANT argument = name;  // lent, as a script engine lends it
        WQDISPPARAMS params{&argument, nullptr, 1};
        WQVARIANT result;
        WqVariantInit(&result);
        const bool found = setup.model->Invoke(id, WQ_INVOKE_METHOD, &params, &result) == WQ_S_OK &&
                           result.vt == WQVT_DISPATCH;
        WqVariantClear(&result);
        return found;
    };
    lumora_bench::FloorRatio ratio(200, kExchangesPerLookUp);
    // A round of each before the timed ones.
    for (int i = 0; i < 200; ++i) {
        echo.RoundTrip();
        lookUp();
    }
    for (auto _ : state) {
        ratio.Round([&] { echo.RoundTrip(); }, lookUp);
    }
    WqVariantClear(&name);
    WqDestroyString(member);
    ratio.Report(state, "GetPlantObject (three exchanges)", cores);
}
BENCHMARK(BM_GetPlantObjectAgainstFloor)->Iterations(lumora_bench::kRounds)->UseRealTime();

void DirectLastError(CCLumora::IScriptHmiPlantModel* model, WQVARIANT* result)
{
    model->get_LastError(result);
    benchmark::DoNotOptimize(result->ulVal);
}

void BM_LastErrorDirect(benchmark::State& state)
{
    PlantModelSetup setup([](std::string* error) {
        return MemRuntime::Runtime::Start(LUMORA_EXAMPLE_PLANT, {}, error);
    });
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
    PlantModelSetup setup([](std::string* error) {
        return MemRuntime::Runtime::Start(LUMORA_EXAMPLE_PLANT, {}, error);
    });
    if (setup.model == nullptr) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    auto* model = static_cast<CCLumora::IScriptHmiPlantModel*>(setup.model);
    double direct = g_directSeconds;
    if (direct <= 0) {
        WQVARIANT result;
        WqVariantInit(&result);
        direct =
            lumora_bench::SecondsFor(200000, [&] { DirectLastError(model, &result); }) / 200000;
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
