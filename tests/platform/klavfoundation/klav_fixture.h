// Fixture and helpers of the foundation library tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "klav/klavfoundation.h"
#include "klav/klavhost.h"
#include "livecounts.h"

namespace klav_test {

// Clears the wait hooks, the calling thread's context and the plug-in
// registry around every test, and checks that no event or session is left.
class FoundationTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        KlavTestClearWaitHooks();
        KlavTestGetLiveCounts(&m_before);
    }

    void TearDown() override
    {
        KlavTestClearWaitHooks();
        KlavSetThreadTraceSession(0);
        KlavResetMainPlugins();
        KlavLiveCounts after{};
        KlavTestGetLiveCounts(&after);
        EXPECT_EQ(after.events, m_before.events) << "live events";
        EXPECT_EQ(after.threadSessions, m_before.threadSessions) << "live trace sessions";
        LiveCountTest::TearDown();
    }

    KlavLiveCounts m_before{};
};

// An event destroyed at the end of its scope.
class ScopedEvent {
public:
    explicit ScopedEvent(uint32_t flags = 0) : m_event(KLAVCreateEvent(nullptr, flags, nullptr)) {}
    ~ScopedEvent()
    {
        if (m_event != nullptr) {
            KLAVDestroyEvent(m_event);
        }
    }
    ScopedEvent(const ScopedEvent&) = delete;
    ScopedEvent& operator=(const ScopedEvent&) = delete;

    KLAVEVENT get() const { return m_event; }

private:
    KLAVEVENT m_event;
};

// Waits (bounded) until `count` threads are blocked on `event`.
inline bool WaitForWaiters(KLAVEVENT event, uint32_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (KlavTestWaitingThreads(event) < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A plain reference-counted object that is not a trace session.
class CountedObject final : public IWqUnknown {
public:
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override { return --m_refs; }  // owned by the test
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (iid == IID_IWqUnknown) {
            AddRef();
            *out = this;
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    uint32_t refs() const { return m_refs; }

private:
    std::atomic<uint32_t> m_refs{0};
};

}  // namespace klav_test
