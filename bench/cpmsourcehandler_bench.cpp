// The plant-model source handler's ReadNodes, the request every look-up
// starts with.
//
// BM_ReadNodesAgainstFloor: one blocking ReadNodes round trip of one node
// as a script operation makes it (a handler of its own, made and released
// with the request), the in-memory source answering on its worker thread, against the floor of
// every blocking request, a bare two-thread round trip over foundation
// events (eventecho.h). The requesting thread and the answering thread (the
// source's worker, the echo thread) sit on two fixed cores; floor and
// request rounds alternate; the figure is the median ratio (floorratio.h).
//
// BM_StandInAgainstFloor: the same without the module, the source
// answering a bare reply; the part of the ratio that the stand-in takes.
//
// BM_ReadNodesInlineCost/N: the CPU cost of one ReadNodes of N nodes with
// the source answering inside the call, split into the module's part and
// the stand-in's (costsplit.h), the request made as above.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "corepinning.h"
#include "costsplit.h"
#include "eventecho.h"
#include "floorratio.h"
#include "hmigfx/cpmsource.h"
#include "klav/klavfoundation.h"
#include "memruntime/memruntime.h"
#include "orvanel/cpmsourcehandler.h"
#include "readonce.h"
#include "tankplant.h"

namespace {

using lumora_bench::CorePair;
using lumora_bench::EventEcho;
using lumora_bench::ListPool;
using lumora_bench::PlantOfTanks;
using lumora_bench::ReadOnce;
using lumora_bench::SourceSetup;

// A node-read reply without the module: it takes the answer, does nothing
// with it and sets `event` when it has one. What the stand-in costs alone.
// Lives on the stack; its count is not used.
class BareNodeReadReply final : public HmiGfx::ICpmNodeReadReply {
public:
    explicit BareNodeReadReply(KLAVEVENT event = nullptr) : m_event(event) {}

    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (iid == IID_IWqUnknown || iid == HmiGfx::IID_ICpmNodeReadReply) {
            *out = static_cast<HmiGfx::ICpmNodeReadReply*>(this);
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    WQRESULT OnReply(WQVARIANT, WQVARIANT, WQVARIANT, WQVARIANT, WQVARIANT, WQVARIANT, WQVARIANT,
                     WQVARIANT) override
    {
        if (m_event != nullptr) {
            KLAVSetEvent(m_event);
        }
        return WQ_S_OK;
    }

private:
    KLAVEVENT m_event;
};

// The requesting thread (this one) on one core, the source's worker and an
// echo thread for the floor on another, over a plant of one tank.
struct PinnedSource {
    CorePair cores = lumora_bench::PickCores();
    lumora_bench::PinnedThread pin{cores.requester};
    SourceSetup setup{PlantOfTanks(1)};
    bool workerPinned = lumora_bench::PinThreadsNamed("mr-cpm", cores.answerer);
    EventEcho echo{cores.answerer};

    // False, with the benchmark skipped, when the source cannot be had.
    bool Ready(benchmark::State& state) const
    {
        if (!setup.source) {
            state.SkipWithError(setup.error.c_str());
        }
        return static_cast<bool>(setup.source);
    }
};

void BM_ReadNodesAgainstFloor(benchmark::State& state)
{
    PinnedSource pinned;
    if (!pinned.Ready(state)) {
        return;
    }
    SourceSetup& setup = pinned.setup;
    ListPool lists(1);
    lumora_bench::FloorRatio ratio(300);
    // A round of each before the timed ones.
    lists.Fill(300);
    for (int i = 0; i < 300; ++i) {
        pinned.echo.RoundTrip();
        ReadOnce(setup.source, lists.Take());
    }
    lists.Reset();
    for (auto _ : state) {
        ratio.Round([&] { pinned.echo.RoundTrip(); },
                    [&] { return ReadOnce(setup.source, lists.Take()); },
                    [&](int trips) {
                        lists.Reset();
                        lists.Fill(trips);
                    });
    }
    ratio.Report(state, "ReadNodes round trip", pinned.cores);
}
BENCHMARK(BM_ReadNodesAgainstFloor)->Iterations(lumora_bench::kRounds)->UseRealTime();

// The same round trip without the module: the source answers a bare reply
// that sets an event the requester waits on. What the stand-in's worker hop
// costs beyond the floor; no cut in the module goes below it.
void BM_StandInAgainstFloor(benchmark::State& state)
{
    PinnedSource pinned;
    if (!pinned.Ready(state)) {
        return;
    }
    SourceSetup& setup = pinned.setup;
    KLAVEVENT answered = KLAVCreateEvent(nullptr, 0, nullptr);
    BareNodeReadReply reply(answered);
    ListPool lists(1);
    lumora_bench::FloorRatio ratio(300);
    for (auto _ : state) {
        ratio.Round([&] { pinned.echo.RoundTrip(); },
                    [&] {
                        const WQRESULT sent = setup.source->ReadNodes(lists.Master(), 0, &reply);
                        KLAVWaitForSingleEvent(answered, KLAV_INFINITE);
                        KLAVResetEvent(answered);
                        return WQ_SUCCEEDED(sent);
                    });
    }
    ratio.Report(state, "Stand-in round trip without the module", pinned.cores);
    KLAVDestroyEvent(answered);
}
BENCHMARK(BM_StandInAgainstFloor)->Iterations(lumora_bench::kRounds)->UseRealTime();

void BM_ReadNodesInlineCost(benchmark::State& state)
{
    const size_t nodes = static_cast<size_t>(state.range(0));
    static const std::string plant = PlantOfTanks(10000);
    SourceSetup setup(plant);
    if (!setup.source) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    setup.runtime->SetAnswer(MemRuntime::Source::Cpm, MemRuntime::AnswerPlan::Inline());
    const int calls = static_cast<int>(std::max<size_t>(5, 2000 / nodes));
    ListPool lists(nodes);
    BareNodeReadReply bareReply;
    lumora_bench::CostSplit split(nodes);
    const auto prepare = [&](int count) {
        lists.Reset();
        lists.Fill(count);
    };
    const auto whole = [&](int) { return ReadOnce(setup.source, lists.Take()); };
    const auto alone = [&](int) { setup.source->ReadNodes(lists.Master(), 0, &bareReply); };
    // One round before the timed ones.
    split.Round(calls, prepare, whole, alone);
    split = lumora_bench::CostSplit(nodes);
    for (auto _ : state) {
        split.Round(calls, prepare, whole, alone);
    }
    split.Report(state, "ReadNodes");
}
BENCHMARK(BM_ReadNodesInlineCost)
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000)
    ->Iterations(lumora_bench::kRounds)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
