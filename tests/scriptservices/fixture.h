// Fixture and small helpers of the script-services tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "livecounts.h"
#include "memruntime/scriptservices.h"
#include "memruntime/scriptservices_testing.h"
#include "wqcore/wqcore.h"

namespace scriptservices_test {

// Bound of every wait; only reached when something is broken.
inline constexpr std::chrono::seconds kWait{10};

// Holds one reference of an interface and releases it.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void Reset()
    {
        if (p_ != nullptr) {
            p_->Release();
            p_ = nullptr;
        }
    }
    T** out()
    {
        Reset();
        return &p_;
    }
    void** vout() { return reinterpret_cast<void**>(out()); }

private:
    T* p_ = nullptr;
};

// A variant cleared when it goes.
struct Var {
    WQVARIANT v;
    Var() { WqVariantInit(&v); }
    ~Var() { WqVariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    WQVARIANT* p() { return &v; }
};

inline WQVARIANT StringValue(const wchar_t* text)
{
    WQVARIANT v;
    WqVariantInit(&v);
    v.vt = WQVT_STR;
    v.strVal = WqCreateString(text);
    return v;
}

inline WQVARIANT U4Value(uint32_t n)
{
    WQVARIANT v;
    WqVariantInit(&v);
    v.vt = WQVT_UI4;
    v.ulVal = n;
    return v;
}

inline std::wstring TextOf(const WQVARIANT& v)
{
    return v.vt == WQVT_STR ? std::wstring(WqStringText(v.strVal))
                            : std::wstring(L"<not a string>");
}

// Framework handles and script-service objects are back at their starting
// counts after each test; every test gets registered services.
class ServicesTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        MemRuntime::GetScriptServiceCounts(&before_);
        services_ = std::make_unique<MemRuntime::ScriptServices>();
        ASSERT_EQ(services_->Register(), WQ_S_OK);
    }

    void TearDown() override
    {
        services_.reset();
        MemRuntime::ScriptServiceCounts after{};
        MemRuntime::GetScriptServiceCounts(&after);
        EXPECT_EQ(before_.promises, after.promises) << "live promises";
        EXPECT_EQ(before_.continuations, after.continuations) << "live continuations";
        EXPECT_EQ(before_.engines, after.engines) << "live engines";
        EXPECT_EQ(before_.callbacks, after.callbacks) << "live callbacks";
        EXPECT_EQ(before_.contextServices, after.contextServices) << "live context services";
        EXPECT_EQ(before_.holders, after.holders) << "live holders";
        EXPECT_EQ(before_.callContexts, after.callContexts) << "live call contexts";
        EXPECT_EQ(before_.pendingCallbacks, after.pendingCallbacks) << "pending callbacks";
        LiveCountTest::TearDown();
    }

    MemRuntime::ScriptServiceCounts Counts() const
    {
        MemRuntime::ScriptServiceCounts c{};
        MemRuntime::GetScriptServiceCounts(&c);
        return c;
    }

    MemRuntime::ScriptServiceCounts before_{};
    std::unique_ptr<MemRuntime::ScriptServices> services_;
};

}  // namespace scriptservices_test
