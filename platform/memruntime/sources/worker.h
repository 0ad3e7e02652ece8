// Pending answers and the worker threads that deliver them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "memruntime/memruntime.h"
#include "sources/common.h"

namespace MemRuntime::internal {

// One answer (or notification) that a source owes a caller: it owns the
// reply or sink reference and the answer's values. Destroying it unanswered
// releases the reply unanswered.
class PendingAnswer {
public:
    PendingAnswer() : m_counted(LiveCounters().pendingAnswers) {}
    virtual ~PendingAnswer() = default;
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    // Calls the reply once with the answer.
    virtual void Deliver() = 0;
    // Replaces the answer by a failure with `status` (empty columns).
    virtual void Fail(WQRESULT status) = 0;
    // Sets the status to `status` and keeps the columns; answers without
    // columns fail as Fail does.
    virtual void FailKeepingColumns(WQRESULT status) { Fail(status); }
    // Spoils column `column` (1-based) of the answer.
    virtual void Malform(Malformation how, uint32_t column) = 0;

private:
    Counted m_counted;
};

// A thread that delivers pending answers in the order they were posted. The
// thread's state is shared with the thread itself, so a worker may be
// stopped from one of its own jobs: it then finishes the queue and ends on
// its own instead of joining itself.
class Worker {
public:
    explicit Worker(std::string name);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // False once the worker is stopping (the answer is then dropped by the
    // caller).
    bool Post(std::unique_ptr<PendingAnswer> answer, int times = 1);
    // True once nothing is queued or running.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);
    // Runs what is queued, refuses later posts and ends the thread.
    void Stop();
    std::thread::id Id() const { return m_id; }

private:
    struct Item {
        std::unique_ptr<PendingAnswer> answer;
        int times;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<Item> queue;
        bool stopping = false;
        bool busy = false;
    };
    static void Loop(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::thread::id m_id;
};

}  // namespace MemRuntime::internal
