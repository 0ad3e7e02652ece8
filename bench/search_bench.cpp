// The plant model's three searches from end to end through IWqDispatch, over
// generated plants (bench/searchplant.h) whose searches find n = 10, 1 000
// and 100 000 nodes. Each run reports the time per found object (counter
// "us_per_result"), which stays about flat as n grows when nothing in a
// search is quadratic.
//   by type              "Tank" below the area: two browses, one node read
//   by property names    {"Level"} in the view of the area: a node-type
//                        search, the view's two browses, a browse by type,
//                        one node read, the view filter
//   by expression        {"Level > 10"} of type "Tank" at the area and below
//                        it: two queries, one browse, one node read
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "memruntime/memruntime.h"
#include "plantmodelsetup.h"
#include "searchplant.h"

namespace {

using lumora_bench::kSearchArea;
using lumora_bench::PlantModelSetup;

// Runs `search` as a script does and reports the time per found object.
void RunSearch(benchmark::State& state, lumora_bench::Search search)
{
    const wchar_t* member = lumora_bench::SearchMember(search);
    std::vector<WQVARIANT> args = lumora_bench::SearchArguments(search);
    const auto matching = static_cast<uint32_t>(state.range(0));
    PlantModelSetup setup([matching](std::string* error) {
        return MemRuntime::Runtime::StartFromText(lumora_bench::SearchPlant(matching), {}, error);
    });
    if (setup.model == nullptr) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    WQSTR name = WqCreateString(member);
    uint32_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int32_t id = -1;
        setup.model->GetIDsOfNames(&name, 1, &id);
        std::vector<WQVARIANT> lent = args;  // as a script engine lends them
        WQDISPPARAMS params{lent.data(), nullptr, static_cast<uint32_t>(lent.size())};
        WQVARIANT result;
        WqVariantInit(&result);
        found = 0;
        if (setup.model->Invoke(id, WQ_INVOKE_METHOD, &params, &result) == WQ_S_OK &&
            result.vt == (WQVT_ARRAY | WQVT_VARIANT)) {
            WqSafeArrayGetElementCount(result.parray, 0, &found);
        }
        WqVariantClear(&result);
    }
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    WqDestroyString(name);
    for (WQVARIANT& arg : args) {
        WqVariantClear(&arg);
    }
    if (found != matching) {
        state.SkipWithError(
            ("found " + std::to_string(found) + " nodes, not " + std::to_string(matching)).c_str());
        return;
    }
    if (state.iterations() > 0) {
        state.counters["us_per_result"] =
            elapsed.count() / static_cast<double>(state.iterations()) / matching;
    }
}

void BM_SearchByType(benchmark::State& state)
{
    RunSearch(state, lumora_bench::Search::ByType);
}

void BM_SearchByPropertyNames(benchmark::State& state)
{
    RunSearch(state, lumora_bench::Search::ByPropertyNames);
}

void BM_SearchByExpression(benchmark::State& state)
{
    RunSearch(state, lumora_bench::Search::ByExpression);
}

BENCHMARK(BM_SearchByType)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchByPropertyNames)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchByExpression)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
