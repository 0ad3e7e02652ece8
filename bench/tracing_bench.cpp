// Cost of tracing and counting on the paths every script call takes: a
// trace check that writes nothing, a duration record with performance
// tracing off, one written line (to /dev/null), and one counter update.

#include <benchmark/benchmark.h>

#include "framework/scriptruntimeinfo.h"
#include "framework/tracing.h"
#include "klav/klavhost.h"
#include "memruntime/scriptservices.h"
#include "zephtrace/zephtrace_testing.h"

// Times trace calls and script-counter updates in isolation. The trace benchmarks depend on state
// outside themselves: the output file, the "Orvanel" flags word and the thread's trace session. A
// TraceSetup local puts all three in place before the timed loop and resets them when the
// benchmark returns, so one run's settings do not reach the next. Names and refs are built ahead
// of the loops, which keeps their construction out of the measured time.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace {

using CCLumora::OrvanelTraceEngine;

// Trace output to /dev/null at the given flags word; back to off after.
class TraceSetup {
public:
    explicit TraceSetup(uint32_t word, uint64_t session = 0)
    {
        trace_output_set_file("/dev/null");
        zephtrace::testing::SetFlagsWord("Orvanel", word);
        KlavSetThreadTraceSession(session);
    }
    // Undoes the constructor in reverse order: the flags word goes to 0 before the output file is
    // taken away, so no flag is set while the output changes.
    ~TraceSetup()
    {
        KlavSetThreadTraceSession(0);
        zephtrace::testing::SetFlagsWord("Orvanel", 0);
        trace_output_set_file(nullptr);
    }
    // A copy's destructor would switch tracing off while the original is still in use.
    TraceSetup(const TraceSetup&) = delete;
    TraceSetup& operator=(const TraceSetup&) = delete;
};

const REF kRef = {{1, 2, 3, 4, 5, 6}};

void BM_TraceCheckNotWritten(benchmark::State& state)
{
    const TraceSetup setup(CCLumora::kTraceLevelError);
    const CWqString name(L"CCLumora::CHmiPlantObject::get_Children");
    const CWqREF ref(&kRef);
    for (auto _ : state) {
        LUMORA_TRACE(OrvanelTraceEngine, CCLumora::kTraceLevelDetail, "%1 node %2 of %3", name, ref,
                     static_cast<uint32_t>(state.iterations()));
    }
}
BENCHMARK(BM_TraceCheckNotWritten);

void BM_DurationRecordFlagOff(benchmark::State& state)
{
    const TraceSetup setup(7);
    const CWqString name(L"CCLumora::CHmiPlantModel::GetPlantObject");
    for (auto _ : state) {
        CCLumora::CDurationTrace duration(name);
        WriteDurationLine(duration);
        // Uses the start value, so the compiler cannot discard it as unused when no line is
        // written.
        benchmark::DoNotOptimize(duration.Start());
    }
}
BENCHMARK(BM_DurationRecordFlagOff);

void BM_TraceLineWritten(benchmark::State& state)
{
    const TraceSetup setup(CCLumora::kTraceLevelDetail, state.range(0));
    for (auto _ : state) {
        LUMORA_TRACE(OrvanelTraceEngine, CCLumora::kTraceLevelError, "%1 Failed: 0x%2:x",
                     "CCLumora::CHmiPlantModel::GetPlantObject",
                     static_cast<uint32_t>(WQ_E_NOTFOUND));
    }
}
// Without and with a trace session (the module formats the line itself).
BENCHMARK(BM_TraceLineWritten)->Arg(0)->Arg(7);

void BM_DurationLineWritten(benchmark::State& state)
{
    // Sets just the performance bit, so the same two calls as in BM_DurationRecordFlagOff now also
    // pay for the written line.
    const TraceSetup setup(CCLumora::TraceFlagBit(lumoraTraceUnitFlags.performance));
    const CWqString name(L"CCLumora::CHmiPlantModel::GetPlantObject");
    for (auto _ : state) {
        CCLumora::CDurationTrace duration(name);
        WriteDurationLine(duration);
    }
}
BENCHMARK(BM_DurationLineWritten);

void BM_UpdateScriptRuntimeInfo(benchmark::State& state)
{
    MemRuntime::ScriptServices services;
    if (services.Register() != WQ_S_OK) {
        state.SkipWithError("script services not registered");
        return;
    }
    CCLumora::test_hooks::ResetScriptRuntimeCounting();
    for (auto _ : state) {
        // Paired with the decrement, so the count does not drift however many iterations run.
        CCLumora::IncrementScriptRuntimeCounter(CCLumora::ScriptRuntimeCounter::PlantObjects);
        CCLumora::DecrementScriptRuntimeCounter(CCLumora::ScriptRuntimeCounter::PlantObjects);
    }
    // Each pass makes two updates: 1,000 iterations count as 2,000 items, while the time per
    // iteration covers both.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_UpdateScriptRuntimeInfo);

}  // namespace
