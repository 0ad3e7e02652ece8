#include "sources/worker.h"

#include <pthread.h>

namespace MemRuntime::internal {

Worker::Worker(std::string name) : state_(std::make_shared<State>())
{
    thread_ = std::thread(&Worker::Loop, state_);
    id_ = thread_.get_id();
    if (name.size() > 15) {
        name.resize(15);
    }
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

Worker::~Worker()
{
    Stop();
}

bool Worker::Post(std::unique_ptr<PendingAnswer> answer, int times)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopping) {
            return false;
        }
        state_->queue.push_back(Item{std::move(answer), times});
    }
    state_->wake.notify_one();
    return true;
}

bool Worker::WaitIdle(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->idle.wait_until(lock, deadline,
                                   [&] { return state_->queue.empty() && !state_->busy; });
}

void Worker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) {
        return;
    }
    if (std::this_thread::get_id() == id_) {
        // Stopped from one of our own jobs: the loop drains and ends by
        // itself, keeping its state alive through its own reference.
        thread_.detach();
    } else {
        thread_.join();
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
