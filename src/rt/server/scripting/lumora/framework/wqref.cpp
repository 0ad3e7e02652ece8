/*
 * Implements two holders that each own one framework-allocated reference and destroy it when it is
 * replaced or reset. Copies go through NewRef and NewSref, and assignments end in Attach, which
 * swaps the pointer and destroys the old one. Holding nothing and holding an all-zero reference
 * are separate states: a null raw pointer yields the second, while copying an empty holder yields
 * the first.
 */
#include "framework/wqref.h"

#include <cstring>

namespace {

// A new copy of `source`, or a new all-zero reference for null; null when
// the framework could not make one.
REF* NewRef(const REF* source) noexcept
{
    REF* ref = nullptr;
    const WQRESULT result = source != nullptr ? WqCopyREF(source, &ref) : WqCreateREF(&ref);
    return WQ_SUCCEEDED(result) ? ref : nullptr;
}

SREF* NewSref(const SREF* source) noexcept
{
    SREF* sref = nullptr;
    if (source != nullptr) {
        return WQ_SUCCEEDED(WqCopySREF(source, &sref)) ? sref : nullptr;
    }
    if (WQ_FAILED(WqCreateSREF(&sref)) || sref == nullptr) {
        return nullptr;
    }
    // The inner reference is created only if the new value came without one. If that fails, the
    // pointer is reset to null and the value is still returned, without a reference.
    if (sref->ref == nullptr && WQ_FAILED(WqCreateREF(&sref->ref))) {
        sref->ref = nullptr;
    }
    if (sref->ref != nullptr) {
        std::memset(sref->ref, 0, sizeof(REF));
    }
    return sref;
}

}  // namespace

// ---------------------------------------------------------------------------
// CWqREF
// ---------------------------------------------------------------------------

CWqREF::CWqREF(const REF* source) : m_ref(NewRef(source)) {}

// The null check keeps an empty holder empty; NewRef(nullptr) would make an all-zero reference
// instead.
CWqREF::CWqREF(const CWqREF& other) : m_ref(other.m_ref != nullptr ? NewRef(other.m_ref) : nullptr)
{
}

CWqREF& CWqREF::operator=(const REF* source)
{
    // Copied before the held reference goes: `source` may be that one.
    Attach(NewRef(source));
    // If the copy could not be made, the holder is now empty; the former reference is not kept.
    return *this;
}

CWqREF& CWqREF::operator=(const CWqREF& other)
{
    if (&other != this) {
        Attach(other.m_ref != nullptr ? NewRef(other.m_ref) : nullptr);
    }
    return *this;
}

CWqREF& CWqREF::operator=(CWqREF&& other) noexcept
{
    if (&other != this) {
        // Detach empties `other` first, so the reference never has two owners.
        Attach(other.Detach());
    }
    return *this;
}

bool CWqREF::IsEmpty() const noexcept
{
    if (m_ref == nullptr) {
        return true;
    }
    // One nonzero element is enough: all zeros but a single 5 gives false.
    for (uint32_t n : m_ref->n) {
        if (n != 0) {
            return false;
        }
    }
    return true;
}

void CWqREF::Attach(REF* ref) noexcept
{
    REF* old = m_ref;
    m_ref = ref;
    // Attaching the pointer already held must not destroy it, as the holder goes on using it.
    if (old != nullptr && old != ref) {
        WqDestroyREF(old);
    }
}

void CWqREF::Reset() noexcept
{
    REF* old = m_ref;
    m_ref = nullptr;
    if (old != nullptr) {
        WqDestroyREF(old);
    }
}

// ---------------------------------------------------------------------------
// CWqSREF
// ---------------------------------------------------------------------------

CWqSREF::CWqSREF(const SREF* source) : m_sref(NewSref(source)) {}

CWqSREF::CWqSREF(const CWqSREF& other)
    : m_sref(other.m_sref != nullptr ? NewSref(other.m_sref) : nullptr)
{
}

CWqSREF& CWqSREF::operator=(const SREF* source)
{
    // NewSref finishes its copy before Attach destroys the old value, which `source` may point to.
    Attach(NewSref(source));
    return *this;
}

CWqSREF& CWqSREF::operator=(const CWqSREF& other)
{
    if (&other != this) {
        Attach(other.m_sref != nullptr ? NewSref(other.m_sref) : nullptr);
    }
    return *this;
}

CWqSREF& CWqSREF::operator=(CWqSREF&& other) noexcept
{
    if (&other != this) {
        Attach(other.Detach());
    }
    return *this;
}

void CWqSREF::Attach(SREF* sref) noexcept
{
    SREF* old = m_sref;
    m_sref = sref;
    // The comparison protects a value that is attached to its own holder again.
    if (old != nullptr && old != sref) {
        WqDestroySREF(old);
    }
}

void CWqSREF::Reset() noexcept
{
    SREF* old = m_sref;
    m_sref = nullptr;
    if (old != nullptr) {
        WqDestroySREF(old);
    }
}
