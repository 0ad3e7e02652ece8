// The shared state of one in-memory runtime: the plant (behind one lock),
// the worker threads, the answer plans, held answers, request counts and
// the request log. Every source object holds the core through a shared
// pointer; the core holds no source object, so releasing a source (even
// from inside its own reply callback) never touches a worker.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "memruntime/memruntime.h"
#include "sources/common.h"
#include "sources/worker.h"

namespace MemRuntime::internal {

struct SubscriptionState;

class Core {
public:
    explicit Core(std::unique_ptr<Plant> plant);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // --- Plant: read under a shared lock, changed under an exclusive one ---
    mutable std::shared_mutex mutex;
    Plant& plant() { return *m_plant; }
    const Plant& plant() const { return *m_plant; }
    std::atomic<uint32_t> language;

    // Open alarm subscriptions (guarded by `mutex`).
    std::vector<std::shared_ptr<SubscriptionState>> subscriptions;

    // --- Requests ---------------------------------------------------------
    // Counts the request and hands out its plan. While the core is stopping
    // the plan refuses with WQ_E_NOTINITIALIZED.
    AnswerPlan BeginRequest(Source source, Op op);
    bool Logging() const { return m_logging.load(std::memory_order_relaxed); }
    void Log(Source source, Op op, std::vector<std::string> args);

    // Delivers a built answer as the plan says; the request's result (0, or
    // WQ_E_NOTINITIALIZED when the worker no longer takes answers).
    WQRESULT Dispatch(Source source, const AnswerPlan& plan, std::unique_ptr<PendingAnswer> answer);
    // Posts a notification to the worker of `source`; false when stopping.
    bool Post(Source source, std::unique_ptr<PendingAnswer> answer);

    // --- Steering (Runtime's API) ---------------------------------------
    void SetAnswer(Source source, const AnswerPlan& plan);
    void SetNextAnswer(Source source, const AnswerPlan& plan, uint32_t count);
    void ResetAnswers();
    size_t HeldCount(Source source) const;
    bool WaitForHeld(Source source, size_t count, std::chrono::milliseconds timeout) const;
    size_t ReleaseHeld(Source source, size_t count);
    size_t DropHeld(Source source, size_t count);
    bool WaitIdle(std::chrono::milliseconds timeout) const;
    std::thread::id WorkerThread(Source source) const;
    uint64_t RequestCount(Source source, Op op) const;
    void EnableRequestLog(bool on);
    std::vector<RequestRecord> RequestLog() const;
    void ClearRequestLog();

    // Runtime::FailNextClose, and the status the next Close takes (0 for
    // none).
    void FailNextClose(WQRESULT status, uint32_t count);
    WQRESULT TakeCloseFailure();

    bool Stopping() const { return m_stopping.load(); }
    // See Runtime::Shutdown.
    void Shutdown();

private:
    Worker* WorkerOf(Source source) const;

    std::unique_ptr<Plant> m_plant;
    Counted m_counted;

    struct Plans {
        std::array<std::optional<AnswerPlan>, kOpCount> standing;
        std::deque<AnswerPlan> next;
    };
    mutable std::mutex m_planMutex;
    std::array<Plans, kSourceCount> m_plans;
    // False while no plan was ever set (since the last reset): requests then
    // take no lock to find their plan.
    std::atomic<bool> m_planned{false};
    std::array<std::array<std::atomic<uint64_t>, kOpCount>, kSourceCount> m_requests{};

    mutable std::mutex m_heldMutex;
    mutable std::condition_variable m_heldChanged;
    std::array<std::vector<std::unique_ptr<PendingAnswer>>, kSourceCount> m_held;
    // Takes the oldest `count` held answers of `source` out.
    std::vector<std::unique_ptr<PendingAnswer>> TakeHeld(Source source, size_t count);

    std::deque<WQRESULT> m_closeFailures;  // guarded by m_planMutex

    std::atomic<bool> m_logging{false};
    mutable std::mutex m_logMutex;
    std::vector<RequestRecord> m_log;

    std::atomic<bool> m_stopping{false};
    std::mutex m_shutdownMutex;
    bool m_shutDown = false;
    std::unique_ptr<Worker> m_cpmWorker;
    std::unique_ptr<Worker> m_browseWorker;
    std::unique_ptr<Worker> m_alarmWorker;
};

// Closes a subscription from the runtime's side (teardown); alarmsource.cpp.
void CloseSubscriptionForShutdown(Core& core, const std::shared_ptr<SubscriptionState>& state);

// Spoils one answer column in place.
void MalformColumn(Var& column, Malformation how);

// A reply call with N lent variants: the status at `StatusAt` (after a
// context variant for the enumeration reply), the columns after it.
template <class Reply, size_t N, size_t StatusAt = 0>
class ColumnAnswer : public PendingAnswer {
public:
    explicit ColumnAnswer(Reply* reply) : m_reply(reply) { m_reply->AddRef(); }
    ~ColumnAnswer() override
    {
        for (Var& c : cols) {
            // A spoilt column may have the array flag without an array.
            if ((c.v.vt & WQVT_ARRAY) && !c.v.parray) {
                WqVariantInit(&c.v);
            }
        }
        m_reply->Release();
    }
    void Deliver() override { Call(std::make_index_sequence<N>{}); }
    void Fail(WQRESULT status) override
    {
        for (size_t i = StatusAt; i < N; ++i) {
            cols[i].Reset();
        }
        cols[StatusAt] = MakeUI4(static_cast<uint32_t>(status));
    }
    void FailKeepingColumns(WQRESULT status) override
    {
        cols[StatusAt] = MakeUI4(static_cast<uint32_t>(status));
    }
    void Malform(Malformation how, uint32_t column) override
    {
        if (N < StatusAt + 2) {
            return;
        }
        size_t at = StatusAt + (column < 1 ? 1 : column);
        if (at >= N) {
            at = N - 1;
        }
        MalformColumn(cols[at], how);
    }

    std::array<Var, N> cols;

private:
    template <size_t... I>
    void Call(std::index_sequence<I...>)
    {
        m_reply->OnReply(cols[I].v...);
    }
    Reply* m_reply;
};

}  // namespace MemRuntime::internal
