// Small helpers for the framework stand-in's tests: owning holders, variant
// makers and a fake interface object that counts its references.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "livecounts.h"
#include "values.h"
#include "wqcore/wqapi.h"
#include "wqcore/wqhost.h"
#include "wqcore/wqtesting.h"

namespace wqtest {

// Owns one string reference.
class Str {
public:
    Str() = default;
    explicit Str(WQSTR s) : m_s(s) {}
    explicit Str(const WQCHAR* text) : m_s(WqCreateString(text)) {}
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    ~Str() { WqDestroyString(m_s); }

    WQSTR get() const { return m_s; }
    WQSTR* out() { return &m_s; }
    std::wstring text() const { return std::wstring(WqStringText(m_s), WqStringLen(m_s)); }

private:
    WQSTR m_s = nullptr;
};

using lumora_test::Adopt;
using lumora_test::TVar;

inline WQVARIANT Empty()
{
    WQVARIANT v;
    WqVariantInit(&v);
    return v;
}
inline WQVARIANT Bool(bool b)
{
    WQVARIANT v = Empty();
    v.vt = WQVT_BOOL;
    v.boolVal = b;
    return v;
}
inline WQVARIANT I4(int32_t x)
{
    WQVARIANT v = Empty();
    v.vt = WQVT_I4;
    v.lVal = x;
    return v;
}
inline WQVARIANT UI1(uint8_t x)
{
    WQVARIANT v = Empty();
    v.vt = WQVT_UI1;
    v.bVal = x;
    return v;
}
inline WQVARIANT UI4(uint32_t x)
{
    WQVARIANT v = Empty();
    v.vt = WQVT_UI4;
    v.ulVal = x;
    return v;
}
inline WQVARIANT UI8(uint64_t x, uint16_t vt = WQVT_UI8)
{
    WQVARIANT v = Empty();
    v.vt = vt;
    v.ullVal = x;
    return v;
}
inline WQVARIANT Time(uint64_t x)
{
    return UI8(x, WQVT_TIME);
}
// A new string value (owns a new string).
inline WQVARIANT S(const WQCHAR* text)
{
    WQVARIANT v = Empty();
    v.vt = WQVT_STR;
    v.strVal = WqCreateString(text);
    return v;
}
// A new REF value (owns a new REF).
inline WQVARIANT R(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f)
{
    const REF r = {{a, b, c, d, e, f}};
    WQVARIANT v = Empty();
    v.vt = WQVT_REF;
    WqCopyREF(&r, &v.refVal);
    return v;
}
// A new SREF value named `name`, holding the REF `ref` when given (owns a
// new SREF).
inline WQVARIANT SR(const WQCHAR* name, const REF* ref = nullptr)
{
    WQVARIANT v = Empty();
    v.vt = WQVT_SREF;
    WqCreateSREF(&v.srefVal);
    v.srefVal->name = WqCreateString(name);
    if (ref != nullptr) {
        WqCopyREF(ref, &v.srefVal->ref);
    }
    return v;
}
// A by-reference value pointing at `target` (of base type `vt`).
inline WQVARIANT ByRef(uint16_t vt, void* target)
{
    WQVARIANT v = Empty();
    v.vt = static_cast<uint16_t>(vt | WQVT_BYREF);
    v.byref = target;
    return v;
}

// One-dimensional array of `count` elements, lower bound `lbound`.
inline WQSAFEARRAY* Array(uint16_t vt, uint32_t count, int32_t lbound = 0)
{
    const WQSAFEARRAYBOUND b = {count, lbound};
    return WqSafeArrayCreate(vt, 1, &b);
}

inline std::wstring TextOf(WQSTR s)
{
    return std::wstring(WqStringText(s), WqStringLen(s));
}

// A script object stand-in that only counts its references; never deleted
// through Release, so tests can look at the count afterwards.
class FakeObject final : public IWqDispatch {
public:
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IID_IWqUnknown || iid == IID_IWqDispatch) {
            ++refs;
            *out = this;
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    WQRESULT GetIDsOfNames(WQSTR*, uint32_t, int32_t*) override { return WQ_E_NOTIMPL; }
    WQRESULT Invoke(int32_t, uint32_t, WQDISPPARAMS*, WQVARIANT*) override { return WQ_E_NOTIMPL; }

    uint32_t refs = 1;
};

// Checks type and payload of a value field by field (does not rely on
// WqVariantCompare, which is under test itself).
inline void ExpectValue(const WQVARIANT& got, const WQVARIANT& want)
{
    ASSERT_EQ(got.vt, want.vt);
    switch (want.vt) {
        case WQVT_EMPTY:
            break;
        case WQVT_BOOL:
            EXPECT_EQ(got.boolVal, want.boolVal);
            break;
        case WQVT_I4:
            EXPECT_EQ(got.lVal, want.lVal);
            break;
        case WQVT_UI1:
            EXPECT_EQ(got.bVal, want.bVal);
            break;
        case WQVT_UI4:
            EXPECT_EQ(got.ulVal, want.ulVal);
            break;
        case WQVT_STR:
            EXPECT_EQ(TextOf(got.strVal), TextOf(want.strVal));
            break;
        case WQVT_REF:
            ASSERT_NE(got.refVal, nullptr);
            EXPECT_EQ(0, std::memcmp(got.refVal, want.refVal, sizeof(REF)));
            break;
        case WQVT_SREF:
            ASSERT_NE(got.srefVal, nullptr);
            EXPECT_EQ(TextOf(got.srefVal->name), TextOf(want.srefVal->name));
            ASSERT_EQ(got.srefVal->ref == nullptr, want.srefVal->ref == nullptr);
            if (want.srefVal->ref != nullptr) {
                EXPECT_EQ(0, std::memcmp(got.srefVal->ref, want.srefVal->ref, sizeof(REF)));
            }
            break;
        default:
            EXPECT_EQ(got.ullVal, want.ullVal);
            break;
    }
}

// Fixture base for every test here.
using Test = lumora_test::LiveCountTest;

}  // namespace wqtest
