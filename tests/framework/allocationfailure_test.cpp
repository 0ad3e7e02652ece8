// The tests' allocation-failure hook fails what it is asked to, on the
// calling thread only.
#include "allocationfailure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>

namespace {

TEST(AllocationFailureTest, FailsTheChosenAllocationOnceOrFromThenOn)
{
    struct Case {
        // How many allocations on this thread succeed before the first failure. With `skip` 2 and
        // `sticky` false, allocations 0 and 1 succeed, 2 fails and 3 succeeds again; with `skip` 1
        // and `sticky` true, everything from allocation 1 on fails.
        uint64_t skip;
        bool sticky;
        bool expected[4];  // whether each of four allocations succeeds
    };
    const Case cases[] = {
        {0, false, {false, true, true, true}},
        {2, false, {true, true, false, true}},
        {1, true, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        lumora_test::FailingAllocation failing(c.skip, c.sticky);
        for (int i = 0; i < 4; ++i) {
            // The nothrow form reports a failure as null, so the loop can go on to the next
            // allocation.
            std::unique_ptr<int> p(new (std::nothrow) int(i));
            EXPECT_EQ(p != nullptr, c.expected[i]) << "skip " << c.skip << " allocation " << i;
        }
        EXPECT_TRUE(failing.Failed());
    }
}

TEST(AllocationFailureTest, ThrowsForThrowingNewAndLeavesOtherThreadsAlone)
{
    std::atomic<bool> armed{false};
    bool otherThreadAllocated = false;
    // Started before the hook is armed: starting a thread allocates.
    std::thread other([&] {
        while (!armed.load()) {
            std::this_thread::yield();
        }
        otherThreadAllocated = std::make_unique<int>(1) != nullptr;
    });
    {
        // Armed before the flag is set, so the other thread can allocate only once the hook is in
        // force.
        lumora_test::FailingAllocation failing(0, true);
        armed.store(true);
        EXPECT_THROW((void)new int(1), std::bad_alloc);
        // Joined inside the scope: after it the hook is gone, and an allocation made then would
        // prove nothing about other threads.
        other.join();
    }
    EXPECT_TRUE(otherThreadAllocated);
}

TEST(AllocationFailureTest, NothingFailsOnceTheHookIsGone)
{
    {
        lumora_test::FailingAllocation failing(0, true);
        EXPECT_FALSE(failing.Failed());
    }
    std::unique_ptr<int> p(new (std::nothrow) int(1));
    EXPECT_NE(p, nullptr);
}

}  // namespace
