// Critical sections, error texts and the current time.
#include <atomic>
#include <chrono>
#include <thread>

#include "wqtest_util.h"

namespace {

using namespace wqtest;

// Checks three independent services: a critical section that its owner may enter repeatedly, the
// texts for result codes, and the current time. The section test uses a second thread to show who
// may enter and leave, and follows the section through deletion. The text test walks a table of
// known codes and then tries unknown ones. The time test places the library's clock between two
// readings of the system clock.
class WqMisc : public wqtest::Test {};

TEST_F(WqMisc, CriticalSectionsAreRecursiveAndCounted)
{
    WqLiveCounts before;
    WqTestGetLiveCounts(&before);
    WQCRITICAL_SECTION cs{};
    ASSERT_EQ(WqInitializeCriticalSection(&cs), WQ_S_OK);
    WqLiveCounts live;
    WqTestGetLiveCounts(&live);
    EXPECT_EQ(live.criticalSections, before.criticalSections + 1);

    ASSERT_EQ(WqEnterCriticalSection(&cs), WQ_S_OK);
    // The section is now held twice, so it takes two leaves before another thread can get in.
    ASSERT_EQ(WqEnterCriticalSection(&cs), WQ_S_OK) << "the owner may enter again";

    // Another thread neither enters nor may leave while this one holds it.
    std::atomic<bool> entered{false};
    WQRESULT foreignLeave = WQ_S_OK;
    std::thread other([&] {
        // This thread has not entered, so the leave must be refused without lowering the owner's
        // count. The result is read only after the join, so a plain variable is enough.
        foreignLeave = WqLeaveCriticalSection(&cs);
        WqEnterCriticalSection(&cs);
        entered = true;
        WqLeaveCriticalSection(&cs);
    });
    ASSERT_EQ(WqLeaveCriticalSection(&cs), WQ_S_OK);
    // Gives the other thread time to reach its blocking enter. If it is slower than that, the next
    // check still passes, so a busy machine cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered) << "still held once";
    ASSERT_EQ(WqLeaveCriticalSection(&cs), WQ_S_OK);
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_LT(foreignLeave, 0);

    EXPECT_LT(WqLeaveCriticalSection(&cs), 0) << "leaving an unheld section fails";
    ASSERT_EQ(WqDeleteCriticalSection(&cs), WQ_S_OK);
    // Deleting clears the pointer, and the later calls on the same section answer with an invalid
    // argument.
    EXPECT_EQ(cs.impl, nullptr);
    EXPECT_EQ(WqDeleteCriticalSection(&cs), WQ_E_INVALIDARG);
    EXPECT_EQ(WqEnterCriticalSection(&cs), WQ_E_INVALIDARG);
    EXPECT_EQ(WqInitializeCriticalSection(nullptr), WQ_E_POINTER);
}

TEST_F(WqMisc, ErrorTextsForEveryFrameworkCode)
{
    struct Case {
        WQRESULT code;
        const WQCHAR* name;
    };
    const Case cases[] = {
        {WQ_S_OK, L"WQ_S_OK"},
        {WQ_S_FALSE, L"WQ_S_FALSE"},
        {WQ_E_FAIL, L"WQ_E_FAIL"},
        {WQ_E_NOTIMPL, L"WQ_E_NOTIMPL"},
        {WQ_E_TIMEOUT, L"WQ_E_TIMEOUT"},
        {WQ_E_INVALIDARG, L"WQ_E_INVALIDARG"},
        {WQ_E_POINTER, L"WQ_E_POINTER"},
        {WQ_E_NOTINITIALIZED, L"WQ_E_NOTINITIALIZED"},
        {WQ_E_NOINTERFACE, L"WQ_E_NOINTERFACE"},
        {WQ_E_NOTSUPPORTED, L"WQ_E_NOTSUPPORTED"},
        {WQ_E_NOTFOUND, L"WQ_E_NOTFOUND"},
        {WQ_E_OUTOFMEMORY, L"WQ_E_OUTOFMEMORY"},
        {WQ_E_CLASSNOTAVAILABLE, L"WQ_E_CLASSNOTAVAILABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        Str name;
        ASSERT_EQ(WqErrorInfoGetText(c.code, name.out()), WQ_S_OK);
        EXPECT_EQ(name.text(), c.name);
        Str description;
        ASSERT_EQ(WqErrorInfoGetDescription(c.code, description.out()), WQ_S_OK);
        EXPECT_GT(WqStringLen(description.get()), 0u);
        EXPECT_EQ(description.text().find(L'\n'), std::wstring::npos) << "one line";
    }
    // Two codes with the top bit set and one small positive one, so neither range may fall back to
    // a default text.
    const WQRESULT unknown[] = {static_cast<WQRESULT>(0x80000002u),
                                static_cast<WQRESULT>(0x8000812cu), 2};
    for (WQRESULT code : unknown) {
        // A marker address that is only compared, to show that a failed lookup does not write its
        // output.
        WQSTR out = reinterpret_cast<WQSTR>(0x1);
        EXPECT_EQ(WqErrorInfoGetText(code, &out), WQ_E_NOTFOUND);
        EXPECT_EQ(WqErrorInfoGetDescription(code, &out), WQ_E_NOTFOUND);
        EXPECT_EQ(out, reinterpret_cast<WQSTR>(0x1));
    }
    EXPECT_EQ(WqErrorInfoGetText(WQ_E_FAIL, nullptr), WQ_E_POINTER);
}

TEST_F(WqMisc, CurrentTimeCountsFrom1601)
{
    using namespace std::chrono;
    // 134774 days of 86400 seconds are 11644473600 seconds, times 10000000 ticks per second.
    const uint64_t epochDelta = 116444736000000000ull;  // 1601 to 1970 in 100 ns
    const auto sinceUnix = [] {
        return static_cast<uint64_t>(
                   duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()) /
               100;
    };
    // Reading the system clock before and after gives bounds for the library's value without a
    // guessed tolerance.
    const uint64_t lo = sinceUnix();
    const uint64_t now = WqGetCurrentTime();
    const uint64_t hi = sinceUnix();
    EXPECT_GE(now, epochDelta + lo);
    EXPECT_LE(now, epochDelta + hi);
}

}  // namespace
