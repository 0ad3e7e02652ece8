// A blocking request measured against its floor, the bare two-thread round
// trip of eventecho.h, in one benchmark: rounds of `trips` floor trips and
// `trips` requests taken in turn, each timed alone, one round per benchmark
// iteration. A round's ratio is that of its median request to its median
// floor; the figure is the median of the rounds' ratios, so that neither a
// trip nor a round that the shared machine interrupted moves it.
//
//   void BM_Request(benchmark::State& state) {
//       const lumora_bench::CorePair cores = lumora_bench::PickCores();
//       lumora_bench::PinnedThread pin(cores.requester);
//       lumora_bench::EventEcho echo(cores.answerer);
//       ... set up, pin the source's worker to cores.answerer ...
//       lumora_bench::FloorRatio ratio(300);
//       for (auto _ : state) {
//           ratio.Round([&] { echo.RoundTrip(); }, [&] { return Request(); });
//       }
//       ratio.Report(state, "Request", cores);
//   }
//   BENCHMARK(BM_Request)->Iterations(lumora_bench::kRounds)->UseRealTime();
//
// Counters: "x_floor" the median ratio, "floor_us" the median floor of one
// request (its trips), "request_us" the median per request, "rounds", and
// "sleeps_floor" and "sleeps_request", how often the requesting thread went
// to sleep per request and per its floor (the floor sleeps once per trip;
// more sleeps in a request are waits for a lock or a second wake-up). One line with the same
// figures goes to standard output.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "corepinning.h"

namespace lumora_bench {

// Rounds per ratio benchmark (odd, so that the median is one round's).
inline constexpr int kRounds = 21;

inline double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                     values.end());
    return values[middle];
}

// Times in which the calling thread has gone to sleep so far.
inline double ThreadSleeps()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

template <class F>
double SecondsFor(int calls, F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        f();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

class FloorRatio {
public:
    // `trips` calls of each side per round; `floorTrips` floor trips stand
    // for one request (a request that makes three exchanges has 3).
    explicit FloorRatio(int trips, int floorTrips = 1) : m_trips(trips), m_floorTrips(floorTrips) {}

    // One round. `request` returns false when the request failed.
    template <class Floor, class Request>
    void Round(Floor&& floor, Request&& request)
    {
        Round(floor, request, [](int) {});
    }
    // The same, with `prepare(trips)` run before the timing, to make what
    // the requests of the round consume.
    template <class Floor, class Request, class Prepare>
    void Round(Floor&& floor, Request&& request, Prepare&& prepare)
    {
        prepare(m_trips);
        std::vector<double> floorTimes;
        std::vector<double> requestTimes;
        floorTimes.reserve(static_cast<size_t>(m_trips));
        requestTimes.reserve(static_cast<size_t>(m_trips));
        double floorSleeps = 0;
        double requestSleeps = 0;
        const auto timeFloor = [&] {
            const double sleptBefore = ThreadSleeps();
            floorTimes.push_back(SecondsFor(m_floorTrips, floor));
            floorSleeps += ThreadSleeps() - sleptBefore;
        };
        const auto timeRequest = [&] {
            const double sleptBefore = ThreadSleeps();
            requestTimes.push_back(SecondsFor(1, [&] { m_failed = !request() || m_failed; }));
            requestSleeps += ThreadSleeps() - sleptBefore;
        };
        // One of each in turn, the first changing every time, so that both
        // meet the same load; the medians leave out the trips that the
        // machine interrupted.
        for (int i = 0; i < m_trips; ++i) {
            if (i % 2 == 0) {
                timeFloor();
                timeRequest();
            } else {
                timeRequest();
                timeFloor();
            }
        }
        const double floorSeconds = Median(floorTimes);
        const double requestSeconds = Median(requestTimes);
        m_floor.push_back(floorSeconds);
        m_request.push_back(requestSeconds);
        m_ratio.push_back(floorSeconds > 0 ? requestSeconds / floorSeconds : 0);
        m_floorSleeps.push_back(floorSleeps / m_trips);
        m_requestSleeps.push_back(requestSleeps / m_trips);
    }

    bool Failed() const { return m_failed; }

    void Report(benchmark::State& state, const std::string& label, const CorePair& cores) const
    {
        if (m_failed) {
            state.SkipWithError((label + " failed").c_str());
            return;
        }
        const double ratio = Median(m_ratio);
        const double floorUs = Median(m_floor) * 1e6;
        const double requestUs = Median(m_request) * 1e6;
        state.counters["x_floor"] = ratio;
        state.counters["floor_us"] = floorUs;
        state.counters["request_us"] = requestUs;
        state.counters["rounds"] = static_cast<double>(m_ratio.size());
        state.counters["sleeps_floor"] = Median(m_floorSleeps);
        state.counters["sleeps_request"] = Median(m_requestSleeps);
        std::string where = "threads not pinned";
        if (cores.Pinned()) {
            where = "cpus " + std::to_string(cores.requester) + " and " +
                    std::to_string(cores.answerer);
        }
        std::printf("%s: %.2f x floor (median of %zu rounds; floor %.1f us, request %.1f us; %s)\n",
                    label.c_str(), ratio, m_ratio.size(), floorUs, requestUs, where.c_str());
    }

private:
    int m_trips;
    int m_floorTrips;
    bool m_failed = false;
    std::vector<double> m_floor;    // seconds per request's worth of floor trips
    std::vector<double> m_request;  // seconds per request
    std::vector<double> m_ratio;
    std::vector<double> m_floorSleeps;    // sleeps of the requesting thread per floor
    std::vector<double> m_requestSleeps;  // and per request
};

}  // namespace lumora_bench
