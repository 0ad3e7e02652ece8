// The CPU cost of one request with the in-memory source answering inside
// the call (AnswerPlan::Inline, no thread hop), split into the module's
// part and the stand-in's part. Each round times, in CPU time of the
// calling thread, a batch of whole requests through the module and a batch
// of the same source calls with a reply that does nothing (the stand-in's
// answer alone); the module's part is the difference within a round, so that
// both batches of it meet the same load. Rounds take the two batches in
// turn, the first changing every round; the figures are medians over the
// rounds, one round per benchmark iteration.
//
//   lumora_bench::CostSplit split(nodes);
//   for (auto _ : state) {
//       split.Round(calls, prepare, [&](int i) { return Whole(i); }, [&](int i) { Alone(i); });
//   }
//   split.Report(state, "ReadNodes");
//
// `prepare(calls)` makes the inputs of a batch outside the timing.
// Counters: "module_ns" and "standin_ns" per request, "module_ns_node" and
// "standin_ns_node" per node. The line written to standard output also
// gives, once the same label has run at 100 nodes and more, the module's
// cost per node against that at 100 nodes.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "floorratio.h"

namespace lumora_bench {

inline double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class CostSplit {
public:
    explicit CostSplit(size_t nodes) : m_nodes(nodes) {}

    template <class Prepare, class Whole, class Alone>
    void Round(int calls, Prepare&& prepare, Whole&& whole, Alone&& alone)
    {
        prepare(calls);
        // CPU seconds per call of `body(i)`, i from 0 to calls - 1.
        const auto perCall = [calls](auto&& body) {
            const double start = ThreadCpuSeconds();
            for (int i = 0; i < calls; ++i) {
                body(i);
            }
            return (ThreadCpuSeconds() - start) / calls;
        };
        const auto timeWhole = [&] {
            return perCall([&](int i) { m_failed = !whole(i) || m_failed; });
        };
        const bool wholeFirst = m_alone.size() % 2 == 0;
        double wholeSeconds = wholeFirst ? timeWhole() : 0;
        const double aloneSeconds = perCall(alone);
        if (!wholeFirst) {
            wholeSeconds = timeWhole();
        }
        m_module.push_back(wholeSeconds - aloneSeconds);
        m_alone.push_back(aloneSeconds);
    }

    void Report(benchmark::State& state, const std::string& label) const
    {
        if (m_failed) {
            state.SkipWithError((label + " failed").c_str());
            return;
        }
        const double standin = Median(m_alone) * 1e9;
        const double module = Median(m_module) * 1e9;
        const double nodes = static_cast<double>(m_nodes);
        state.counters["module_ns"] = module;
        state.counters["standin_ns"] = standin;
        state.counters["module_ns_node"] = module / nodes;
        state.counters["standin_ns_node"] = standin / nodes;
        std::map<size_t, double>& perNode = PerNode()[label];
        perNode[m_nodes] = module / nodes;
        std::string flat;
        const auto hundred = perNode.find(100);
        if (m_nodes > 100 && hundred != perNode.end() && hundred->second > 0) {
            char text[96];
            std::snprintf(text, sizeof(text), "; per node %.2f x that at 100 nodes",
                          (module / nodes) / hundred->second);
            flat = text;
        }
        std::printf(
            "%s, %zu nodes: module %.0f ns (%.1f ns per node), stand-in %.0f ns (%.1f ns "
            "per node) per request, CPU time, answered inside the call%s\n",
            label.c_str(), m_nodes, module, module / nodes, standin, standin / nodes, flat.c_str());
    }

private:
    // The module's cost per node by node count, per label, across runs.
    static std::map<std::string, std::map<size_t, double>>& PerNode()
    {
        static std::map<std::string, std::map<size_t, double>> figures;
        return figures;
    }

    size_t m_nodes;
    bool m_failed = false;
    std::vector<double> m_module;  // seconds per request beyond the stand-in's, per round
    std::vector<double> m_alone;   // seconds per answer of the stand-in alone
};

}  // namespace lumora_bench
