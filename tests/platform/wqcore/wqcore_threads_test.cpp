// Concurrent use: strings, variants and configuration objects travel between
// threads. Meant to be run under ThreadSanitizer as well.
#include <thread>
#include <vector>

#include "wqcore_host_fixture.h"

namespace {

using namespace wqtest;

// The string test makes 8 x 2000 = 16,000 rounds in all; the configuration test divides kRounds by
// 10 because each of its rounds does far more.
constexpr int kThreads = 8;
constexpr int kRounds = 2000;

class WqThreads : public HostTest {};

TEST_F(WqThreads, ConcurrentStringCopyAndDestroy)
{
    WQSTR shared = WqCreateString(L"shared between threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Capturing the handle by value takes no reference, so the creator's reference has to stay
        // until the threads are joined.
        threads.emplace_back([shared] {
            for (int i = 0; i < kRounds; ++i) {
                WQSTR a = WqCopyString(shared);
                WQSTR b = WqCopyString(a);
                // Starts nonzero so that a comparison that leaves it untouched fails the check.
                int32_t r = 1;
                WqCompareStringW(b, L"shared between threads", &r);
                EXPECT_EQ(r, 0);
                WqDestroyString(a);
                WqDestroyString(b);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Read only after the joins: each copy has been destroyed, so a lost increment or decrement
    // shows up as a count other than 1.
    EXPECT_EQ(WqStringRefCount(shared), 1u);
    WqDestroyString(shared);
}

// The last reference may be dropped on any thread.
TEST_F(WqThreads, LastReferenceDroppedOnAnotherThread)
{
    for (int i = 0; i < 200; ++i) {
        WQSTR s = WqCreateString(L"hand over");
        WQSTR copies[kThreads];
        for (WQSTR& c : copies) {
            c = WqCopyString(s);
        }
        // Drops the creator's reference before a thread exists. The eight copies are then all that
        // hold the string, and whichever thread finishes last frees it.
        WqDestroyString(s);
        std::vector<std::thread> threads;
        for (WQSTR c : copies) {
            threads.emplace_back([c] { WqDestroyString(c); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
}

TEST_F(WqThreads, ConcurrentVariantsArraysAndConfiguration)
{
    const WqClassEntry e = {false, GUID_NULL, L"Vendor.Source"};
    ASSERT_EQ(WqConfigSetClassEntries(L"Src", &e, 1), WQ_S_OK);
    TVar shared = Adopt(S(L"17"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // shared and e are captured by reference and outlive the joins below; t is captured by
        // value because the loop changes it.
        threads.emplace_back([&shared, &e, t] {
            for (int i = 0; i < kRounds / 10; ++i) {
                TVar copy;
                ASSERT_EQ(WqVariantCopy(&copy.v, &shared.v), WQ_S_OK);
                // Converts in place: the thread's own variant gives up its string reference, while
                // shared must still hold L"17" for the others.
                ASSERT_EQ(WqVariantChangeType(&copy.v, &copy.v, 0, WQVT_UI4), WQ_S_OK);
                EXPECT_EQ(copy.v.ulVal, 17u);

                WQSAFEARRAY* a = Array(WQVT_VARIANT, 2);
                const int32_t at = 1;
                ASSERT_EQ(WqSafeArrayPutElement(a, &at, &shared.v), WQ_S_OK);
                WqSafeArrayDestroy(a);

                Config cfg(L"Src");
                ASSERT_NE(cfg.get(), nullptr);
                IWqConfigurationEntryList* list = nullptr;
                ASSERT_EQ(cfg->GetClassEntries(&list), WQ_S_OK);
                list->Release();
                // The same entry is written each time, so a reader that finds no "Src" has caught
                // a gap in the middle of a replacement.
                if (t == 0) {
                    // One thread keeps replacing the configuration meanwhile.
                    WqConfigSetClassEntries(L"Src", &e, 1);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

}  // namespace
