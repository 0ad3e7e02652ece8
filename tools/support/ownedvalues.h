// Owned framework values for programs and tests: a variant, a string and
// one reference on an object, each released when it goes.
#pragma once

#include <string>

#include "wqcore/wqcore.h"

namespace lumora_support {

// An owned variant, cleared when it goes.
class TVar {
public:
    TVar() { WqVariantInit(&v); }
    ~TVar() { WqVariantClear(&v); }
    TVar(TVar&& o) noexcept : v(o.v) { WqVariantInit(&o.v); }
    TVar& operator=(TVar&& o) noexcept
    {
        if (this != &o) {
            WqVariantClear(&v);
            v = o.v;
            WqVariantInit(&o.v);
        }
        return *this;
    }
    TVar(const TVar&) = delete;
    TVar& operator=(const TVar&) = delete;
    // A deep copy of `src`; empty when the copy fails.
    static TVar CopyOf(const WQVARIANT& src)
    {
        TVar t;
        WqVariantCopy(&t.v, &src);
        return t;
    }
    WQVARIANT v;
};

// An owned framework string.
class TStr {
public:
    explicit TStr(const wchar_t* text) : s(text ? WqCreateString(text) : nullptr) {}
    TStr() = default;
    ~TStr() { WqDestroyString(s); }
    TStr(TStr&& o) noexcept : s(o.s) { o.s = nullptr; }
    TStr(const TStr&) = delete;
    TStr& operator=(const TStr&) = delete;
    TStr& operator=(TStr&&) = delete;
    // The string of UTF-8 `text`; null when it cannot be made.
    static TStr FromUtf8(const std::string& text)
    {
        TStr t;
        if (WqCreateWQSTRfromUTF8(text.c_str(), 0xFFFFFFFFu, &t.s) < 0) {
            t.s = nullptr;
        }
        return t;
    }
    WQSTR s = nullptr;
};

// One reference to a framework object, released when it goes.
template <class T>
class Ptr {
public:
    Ptr() = default;
    explicit Ptr(T* p) : m_p(p) {}
    ~Ptr() { Reset(); }
    Ptr(Ptr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Ptr& operator=(Ptr&& o) noexcept
    {
        if (this != &o) {
            Reset();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    void Reset()
    {
        if (m_p) {
            m_p->Release();
        }
        m_p = nullptr;
    }
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T** Out()
    {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

}  // namespace lumora_support
