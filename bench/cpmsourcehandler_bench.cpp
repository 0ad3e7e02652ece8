// One blocking ReadNodes round trip through the plant-model source handler,
// with the in-memory source answering on its worker thread, beside the floor
// of any blocking request: a bare two-thread round trip over foundation
// events. The handler benchmark reports its time as a multiple of that floor
// (counter "x_floor").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "eventecho.h"
#include "klav/klavfoundation.h"
#include "memruntime/memruntime.h"
#include "orvanel/cpmsourcehandler.h"

namespace {

using lumora_bench::EventEcho;

constexpr const char kPlant[] = R"(<plant localSystem="Plant1">
  <system name="Plant1" id="1">
    <nodeType name="Tank">
      <property name="Level" type="int32" default="0"/>
    </nodeType>
    <view name="Production"/>
    <node id="10" name="Tank1" type="Tank">
      <path view="Production">Tank1</path>
    </node>
  </system>
</plant>)";

// Seconds per event round trip, from the last floor benchmark run (or a
// short measurement of its own when that one was filtered out).
double g_floorSeconds = 0;

double MeasureFloor()
{
    if (g_floorSeconds > 0) {
        return g_floorSeconds;
    }
    EventEcho echo;
    constexpr int kTrips = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTrips; ++i) {
        echo.RoundTrip();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / kTrips;
}

void BM_EventRoundTrip(benchmark::State& state)
{
    EventEcho echo;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        echo.RoundTrip();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0) {
        g_floorSeconds = elapsed.count() / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

// A one-element array of strings naming the node.
WQVARIANT NodeList()
{
    WQVARIANT v;
    WqVariantInit(&v);
    const WQSAFEARRAYBOUND bound = {1, 0};
    WQSAFEARRAY* array = WqSafeArrayCreate(WQVT_STR, 1, &bound);
    WQSTR name = WqCreateString(L"Tank1");
    const int32_t index = 0;
    WqSafeArrayPutElement(array, &index, name);
    WqDestroyString(name);
    v.vt = WQVT_ARRAY | WQVT_STR;
    v.parray = array;
    return v;
}

void BM_ReadNodesRoundTrip(benchmark::State& state)
{
    const double floor = MeasureFloor();
    std::string error;
    const auto runtime = MemRuntime::Runtime::StartFromText(kPlant, {}, &error);
    if (runtime == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    CWqInterfacePtr<HmiGfx::ICpmSource> source;
    if (WQ_FAILED(runtime->CreateInstance(MemRuntime::Source::Cpm, HmiGfx::IID_ICpmSource,
                                          reinterpret_cast<void**>(source.receive())))) {
        state.SkipWithError("no plant-model source");
        return;
    }
    auto* handler = new CCLumora::CCpmSourceHandler();
    handler->AddRef();
    CCLumora::CNodeReadResult block;
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        WQVARIANT nodes = NodeList();
        if (WQ_FAILED(handler->ReadNodes(source, &nodes, 0, &block))) {
            failed = true;
        }
        benchmark::DoNotOptimize(block.column[0].Get().ulVal);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    handler->Release();
    if (failed) {
        state.SkipWithError("ReadNodes failed");
        return;
    }
    if (state.iterations() > 0 && floor > 0) {
        const double perTrip = elapsed.count() / static_cast<double>(state.iterations());
        state.counters["x_floor"] = perTrip / floor;
    }
}
BENCHMARK(BM_ReadNodesRoundTrip)->UseRealTime();

}  // namespace
