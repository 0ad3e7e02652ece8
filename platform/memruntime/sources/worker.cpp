#include "sources/worker.h"

#include <pthread.h>

namespace MemRuntime::internal {

Worker::Worker(std::string name) : m_state(std::make_shared<State>())
{
    m_thread = std::thread(&Worker::Loop, m_state);
    m_id = m_thread.get_id();
    if (name.size() > 15) {
        name.resize(15);
    }
    pthread_setname_np(m_thread.native_handle(), name.c_str());
}

Worker::~Worker()
{
    Stop();
}

bool Worker::Post(std::unique_ptr<PendingAnswer> answer, int times)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopping) {
            return false;
        }
        m_state->queue.push_back(Item{std::move(answer), times});
    }
    m_state->wake.notify_one();
    return true;
}

bool Worker::WaitIdle(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->idle.wait_until(lock, deadline,
                                    [&] { return m_state->queue.empty() && !m_state->busy; });
}

void Worker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (!m_thread.joinable()) {
        return;
    }
    if (std::this_thread::get_id() == m_id) {
        // Stopped from one of our own jobs: the loop drains and ends by
        // itself, keeping its state alive through its own reference.
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

void Worker::Loop(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return !state->queue.empty() || state->stopping; });
        if (state->queue.empty()) {
            break;  // stopping and drained
        }
        Item item = std::move(state->queue.front());
        state->queue.pop_front();
        state->busy = true;
        lock.unlock();
        for (int i = 0; i < item.times; ++i) {
            item.answer->Deliver();
        }
        // Released here, outside the lock: the reply's Release may run the
        // caller's code, which may post again.
        item.answer.reset();
        lock.lock();
        state->busy = false;
        if (state->queue.empty()) {
            state->idle.notify_all();
        }
    }
    state->idle.notify_all();
}

}  // namespace MemRuntime::internal
