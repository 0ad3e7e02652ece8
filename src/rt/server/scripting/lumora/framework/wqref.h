// Owning holders of a node reference (REF) and a structured reference (SREF).
#pragma once

#include "wqcore/wqcore.h"

class CWqREF {
public:
    // A holder without reference.
    CWqREF() noexcept = default;
    // A copy of `source`; null gives an all-zero reference.
    explicit CWqREF(const REF* source);
    // A copy of the other's reference; none when it holds none.
    CWqREF(const CWqREF& other);
    CWqREF(CWqREF&& other) noexcept : m_ref(other.m_ref) { other.m_ref = nullptr; }
    ~CWqREF() { Reset(); }

    // As construction; `source` may point at the held reference itself.
    CWqREF& operator=(const REF* source);
    CWqREF& operator=(const CWqREF& other);
    CWqREF& operator=(CWqREF&& other) noexcept;

    // True without reference or for an all-zero one.
    bool IsEmpty() const noexcept;

    const REF* Get() const noexcept { return m_ref; }
    REF* Get() noexcept { return m_ref; }
    // Takes over `ref` (may be null).
    void Attach(REF* ref) noexcept;
    REF* Detach() noexcept
    {
        REF* ref = m_ref;
        m_ref = nullptr;
        return ref;
    }
    void Reset() noexcept;

private:
    REF* m_ref = nullptr;
};

// Order of node references (null reads as all zero).
struct WQREFLess {
    bool operator()(const CWqREF& a, const CWqREF& b) const noexcept
    {
        return WqREFLess(a.Get(), b.Get());
    }
    bool operator()(const REF* a, const REF* b) const noexcept { return WqREFLess(a, b); }
};

class CWqSREF {
public:
    CWqSREF() noexcept = default;
    // As operator=(const SREF*).
    explicit CWqSREF(const SREF* source);
    // A copy of the other's value; none when it holds none.
    CWqSREF(const CWqSREF& other);
    CWqSREF(CWqSREF&& other) noexcept : m_sref(other.m_sref) { other.m_sref = nullptr; }
    ~CWqSREF() { Reset(); }

    // A copy of `source` (which may be the held value itself); null gives a
    // new value with an all-zero reference and no name.
    CWqSREF& operator=(const SREF* source);
    CWqSREF& operator=(const CWqSREF& other);
    CWqSREF& operator=(CWqSREF&& other) noexcept;

    const SREF* Get() const noexcept { return m_sref; }
    SREF* Get() noexcept { return m_sref; }
    void Attach(SREF* sref) noexcept;
    SREF* Detach() noexcept
    {
        SREF* sref = m_sref;
        m_sref = nullptr;
        return sref;
    }
    void Reset() noexcept;

private:
    SREF* m_sref = nullptr;
};
