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
        KlavTestGetLiveCounts(&before_);
    }

    void TearDown() override
    {
        KlavTestClearWaitHooks();
        KlavSetThreadTraceSession(0);
        KlavResetMainPlugins();
        KlavLiveCounts after{};
        KlavTestGetLiveCounts(&after);
        EXPECT_EQ(after.events, before_.events) << "live events";
        EXPECT_EQ(after.threadSessions, before_.threadSessions) << "live trace sessions";
        LiveCountTest::TearDown();
    }

    KlavLiveCounts before_{};
};

// An event destroyed at the end of its scope.
class ScopedEvent {
public:
    explicit ScopedEvent(uint32_t flags = 0) : event_(KLAVCreateEvent(nullptr, flags, nullptr)) {}
    ~ScopedEvent()
    {
        if (event_ != nullptr) {
            KLAVDestroyEvent(event_);
        }
    }
    ScopedEvent(const ScopedEvent&) = delete;
    ScopedEvent& operator=(const ScopedEvent&) = delete;

    KLAVEVENT get() const { return event_; }

private:
    KLAVEVENT event_;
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
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override { return --refs_; }  // owned by the test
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
    uint32_t refs() const { return refs_; }

private:
    std::atomic<uint32_t> refs_{0};
};

}  // namespace klav_test
