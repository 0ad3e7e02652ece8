// Alarm delivery through HMIPlantObjectAlarmSubscription from end to end,
// over the in-memory runtime: the cost per alarm of the initial delivery to
// an OnAlarm callback and of one change event, with 10, 1 000 and 100 000
// alarms active in the area (counter "x_10": the cost per alarm, or per
// change, against the 10-alarm case), and HMIPlantObject.GetActiveAlarms
// against a bare two-thread round trip over foundation events, on two pinned
// cores in interleaved rounds, as the median ratio (floorratio.h, "x_floor").
//
// The callback's engine only counts the alarms it is handed, on the alarm
// source's thread, so that the module's own cost is measured.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "alarmsetup.h"
#include "corepinning.h"
#include "eventecho.h"
#include "floorratio.h"
#include "memruntime/memruntime.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/orvanelmodule.h"
#include "scriptcall.h"

namespace {

using lumora_bench::AreaSetup;
using lumora_bench::Delivery;
using lumora_bench::EventEcho;

// Mean wall-clock seconds of one run; `runs` must be positive.
template <class F>
double SecondsPerRun(int runs, F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        f();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The 10-alarm figures, from their own benchmark run or measured here.
double g_initial10 = 0;
// Zero means not measured yet. Both figures are in seconds and last for the whole process, across
// benchmarks.
double g_change10 = 0;

void BM_AlarmsInitialDelivery(benchmark::State& state)
{
    const auto alarms = static_cast<uint32_t>(state.range(0));
    AreaSetup setup(alarms);
    if (!setup.area) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    // The inner scope ends the delivery before any 10-alarm setup is measured below, and its
    // teardown falls outside the clock.
    double perAlarm = 0;
    {
        Delivery delivery(setup, alarms);
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            delivery.Initial();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // With no iterations there is nothing to divide by.
        if (state.iterations() == 0) {
            return;
        }
        // For example, 100 iterations over 1000 alarms in 0.05 s give 0.05 / 100 / 1000 = 5e-7 s,
        // reported as 500 ns per alarm.
        perAlarm = elapsed.count() / static_cast<double>(state.iterations()) / alarms;
    }
    state.counters["ns_per_alarm"] = perAlarm * 1e9;
    // The base case stores its figure and reports no ratio. The library may run it several times
    // with growing iteration counts; the last run's figure stands.
    if (alarms == 10) {
        g_initial10 = perAlarm;
        return;
    }
    // Reached when the 10-alarm case has not run, for instance because a filter left it out. One
    // run delivers 10 alarms, hence the division by 10.
    if (g_initial10 <= 0) {
        AreaSetup small(10);
        Delivery delivery(small, 10);
        g_initial10 = SecondsPerRun(200, [&] { delivery.Initial(); }) / 10;
    }
    // A value near 1 means that the cost grows in proportion to the alarm count; 600 ns against
    // 500 ns gives 1.2.
    state.counters["x_10"] = perAlarm / g_initial10;
}
// Real time, because the delivery happens on another thread, whose work the CPU time of this one
// would leave out.
BENCHMARK(BM_AlarmsInitialDelivery)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_AlarmsChangeEvent(benchmark::State& state)
{
    const auto alarms = static_cast<uint32_t>(state.range(0));
    AreaSetup setup(alarms);
    if (!setup.area) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    double perChange = 0;
    {
        Delivery delivery(setup, alarms);
        // The initial delivery is over before the clock starts, so that the loop times changes
        // alone.
        delivery.StartOnce();
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            delivery.Change();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (state.iterations() == 0) {
            return;
        }
        // Not divided by the alarm count, as each iteration delivers one alarm. A ratio near 1
        // below therefore means that a change costs the same however many alarms are active.
        perChange = elapsed.count() / static_cast<double>(state.iterations());
    }
    if (alarms == 10) {
        g_change10 = perChange;
        return;
    }
    if (g_change10 <= 0) {
        AreaSetup small(10);
        Delivery delivery(small, 10);
        delivery.StartOnce();
        // Already the cost of one change, so there is no division by 10 as for the initial
        // delivery.
        g_change10 = SecondsPerRun(2000, [&] { delivery.Change(); });
    }
    state.counters["x_10"] = perChange / g_change10;
}
BENCHMARK(BM_AlarmsChangeEvent)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_GetActiveAlarmsAgainstFloor(benchmark::State& state)
{
    const lumora_bench::CorePair cores = lumora_bench::PickCores();
    lumora_bench::PinnedThread pin(cores.requester);
    AreaSetup setup(10);
    if (!setup.area) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    lumora_bench::PinThreadsNamed("mr-alarm", cores.answerer);
    EventEcho echo(cores.answerer);
    const auto getActiveAlarms = [&] { return setup.GetActiveAlarms(); };
    lumora_bench::FloorRatio ratio(200);
    for (auto _ : state) {
        ratio.Round([&] { echo.RoundTrip(); }, getActiveAlarms);
    }
    setup.runtime->WaitIdle();
    ratio.Report(state, "GetActiveAlarms", cores);
}
BENCHMARK(BM_GetActiveAlarmsAgainstFloor)->Iterations(lumora_bench::kRounds)->UseRealTime();

}  // namespace
