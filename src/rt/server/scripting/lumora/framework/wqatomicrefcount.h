// The reference count that every reference-counted object of the module
// holds as a member. Owning classes forward AddRef and Release to it:
//
//   uint32_t AddRef() override { return m_refCount.AddRef(); }
//   uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
#pragma once

#include <atomic>
#include <cstdint>

class CWqAtomicRefCount {
public:
    CWqAtomicRefCount() noexcept = default;
    virtual ~CWqAtomicRefCount() = default;

    CWqAtomicRefCount(const CWqAtomicRefCount&) = delete;
    CWqAtomicRefCount& operator=(const CWqAtomicRefCount&) = delete;

    // Both return the new count.
    uint32_t AddRef() noexcept { return m_count.fetch_add(1) + 1; }
    uint32_t Release() noexcept { return m_count.fetch_sub(1) - 1; }

    // Release that deletes `owner` when the count reaches 0.
    template <class Owner>
    uint32_t ReleaseAndDelete(Owner* owner) noexcept
    {
        const uint32_t count = Release();
        if (count == 0) {
            delete owner;
        }
        return count;
    }

    uint32_t Count() const noexcept { return m_count.load(); }

private:
    std::atomic<uint32_t> m_count{0};
};
