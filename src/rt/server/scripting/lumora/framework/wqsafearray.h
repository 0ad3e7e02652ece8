// Owning holder of a framework safe array.
#pragma once

#include <cstdint>

#include "wqcore/wqcore.h"

class CWqSafeArray {
public:
    CWqSafeArray() noexcept = default;
    // Takes over `array` (may be null).
    explicit CWqSafeArray(WQSAFEARRAY* array) noexcept : m_array(array) {}
    CWqSafeArray(CWqSafeArray&& other) noexcept : m_array(other.m_array)
    {
        other.m_array = nullptr;
    }
    CWqSafeArray& operator=(CWqSafeArray&& other) noexcept;
    ~CWqSafeArray() { Destroy(); }

    CWqSafeArray(const CWqSafeArray&) = delete;
    CWqSafeArray& operator=(const CWqSafeArray&) = delete;

    // Replaces the held array by a new one of `dims` dimensions, each with
    // `count` elements from `lowerBound`. 0, or WQ_E_FAIL when no array was
    // made (the holder is then empty).
    WQRESULT Create(uint16_t vt, uint32_t dims, uint32_t count, int32_t lowerBound);
    // Destroys the held array (none is fine); the holder is empty afterwards.
    WQRESULT Destroy() noexcept;

    WQSAFEARRAY* Get() const noexcept { return m_array; }
    explicit operator bool() const noexcept { return m_array != nullptr; }
    void Attach(WQSAFEARRAY* array) noexcept;
    WQSAFEARRAY* Detach() noexcept
    {
        WQSAFEARRAY* array = m_array;
        m_array = nullptr;
        return array;
    }

private:
    WQSAFEARRAY* m_array = nullptr;
};

// The number of elements of `array` over all its dimensions; 0 for a null
// array or one whose bounds cannot be read.
uint64_t SafeArrayTotalCount(const WQSAFEARRAY* array) noexcept;
