// The floor of every blocking request: one round trip between two threads
// over the foundation library's events.
#pragma once

#include <atomic>
#include <thread>

#include "corepinning.h"
#include "klav/klavfoundation.h"

namespace lumora_bench {

// A thread that answers every signal of `ping` with a signal of `pong`,
// pinned to core `cpu` when one is given (and the machine allows it).
class EventEcho {
public:
    explicit EventEcho(int cpu = -1)
        : m_ping(KLAVCreateEvent(nullptr, 0, nullptr)),
          m_pong(KLAVCreateEvent(nullptr, 0, nullptr)),
          m_thread([this, cpu] {
              PinThread(0, cpu);
              Run();
          })
    {
    }
    EventEcho(const EventEcho&) = delete;
    EventEcho& operator=(const EventEcho&) = delete;
    ~EventEcho()
    {
        m_stop = true;
        KLAVSetEvent(m_ping);
        m_thread.join();
        KLAVDestroyEvent(m_ping);
        KLAVDestroyEvent(m_pong);
    }

    // One round trip: signal the echo thread and wait for its answer.
    void RoundTrip()
    {
        KLAVSetEvent(m_ping);
        KLAVWaitForSingleEvent(m_pong, KLAV_INFINITE);
        KLAVResetEvent(m_pong);
    }

private:
    void Run()
    {
        for (;;) {
            KLAVWaitForSingleEvent(m_ping, KLAV_INFINITE);
            KLAVResetEvent(m_ping);
            if (m_stop) {
                return;
            }
            KLAVSetEvent(m_pong);
        }
    }

    KLAVEVENT m_ping;
    KLAVEVENT m_pong;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace lumora_bench
