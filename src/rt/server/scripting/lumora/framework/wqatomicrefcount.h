// The reference count that every reference-counted object of the module
// holds as a member. Owning classes forward AddRef and Release to it:
//
//   uint32_t AddRef() override { return m_refCount.AddRef(); }
//   uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
//
// A class whose destructor is not public names CWqAtomicRefCount a friend.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

// The co-class base (framework/wqcoclass.h); complete wherever an owner
// derives from it.
class CWqCoClass;

class CWqAtomicRefCount {
public:
    CWqAtomicRefCount() noexcept = default;
    virtual ~CWqAtomicRefCount() = default;

    CWqAtomicRefCount(const CWqAtomicRefCount&) = delete;
    CWqAtomicRefCount& operator=(const CWqAtomicRefCount&) = delete;

    // Both return the new count.
    uint32_t AddRef() noexcept { return m_count.fetch_add(1) + 1; }
    uint32_t Release() noexcept { return m_count.fetch_sub(1) - 1; }

    // The one Release of the module's objects: deletes `owner` when the
    // count reaches 0, after the co-class part's OnDestroy when `owner` is
    // a co-class.
    template <class Owner>
    uint32_t ReleaseAndDelete(Owner* owner) noexcept
    {
        const uint32_t count = Release();
        if (count == 0) {
            if constexpr (std::is_base_of_v<CWqCoClass, Owner>) {
                owner->OnDestroy();
            }
            delete owner;
        }
        return count;
    }

    uint32_t Count() const noexcept { return m_count.load(); }

private:
    std::atomic<uint32_t> m_count{0};
};
