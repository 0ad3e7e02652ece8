// HMIPlantObjectPropertySet.Read and Write through IWqDispatch over a plant
// made in memory whose one node has 10, 1 000 or 100 000 properties, the
// sources answering on their worker threads. Each run reports the time per
// member ("us_per_member"); the 100 000 run also the ratio of its time per
// member to that of the 1 000 run ("x_1000", near 1 when the request, the
// answer and the distribution of its rows are linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "hmishd/scriptobject.h"
#include "memruntime/memruntime.h"
#include "orvanel/orvanelmodule.h"
#include "propertysetsetup.h"
#include "scriptcall.h"

namespace {

using lumora_bench::Call;
using lumora_bench::SetSetup;

// Time per member of each size, by operation ("Read", "Write").
std::map<std::string, std::map<int64_t, double>> g_perMember;

void RunRequests(benchmark::State& state, const char* operation, const wchar_t* member)
{
    const int64_t members = state.range(0);
    SetSetup setup(members);
    if (setup.set == nullptr) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    setup.PutValues(members);
    WQVARIANT result;
    WqVariantInit(&result);
    // One request before the timed ones.
    Call(setup.set, member, WQ_INVOKE_METHOD, nullptr, 0, &result);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (Call(setup.set, member, WQ_INVOKE_METHOD, nullptr, 0, &result) != WQ_S_OK) {
            state.SkipWithError("the request failed");
            return;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() == 0) {
        return;
    }
    const double perMember =
        elapsed.count() / static_cast<double>(state.iterations()) / static_cast<double>(members);
    state.counters["us_per_member"] = perMember * 1e6;
    state.SetItemsProcessed(state.iterations() * members);
    auto& sizes = g_perMember[operation];
    sizes[members] = perMember;
    if (members == 100000 && sizes.count(1000) != 0 && sizes[1000] > 0) {
        state.counters["x_1000"] = perMember / sizes[1000];
    }
}

void BM_PropertySetRead(benchmark::State& state)
{
    RunRequests(state, "Read", L"Read");
}
BENCHMARK(BM_PropertySetRead)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PropertySetWrite(benchmark::State& state)
{
    RunRequests(state, "Write", L"Write");
}
BENCHMARK(BM_PropertySetWrite)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
