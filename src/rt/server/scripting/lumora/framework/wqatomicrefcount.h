// The reference count that every reference-counted object of the module
// holds as a member. Owning classes forward AddRef and Release to it:
//
//   uint32_t AddRef() override { return m_refCount.AddRef(); }
//   uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
//
// A class whose destructor is not public names CWqAtomicRefCount a friend.
//
// Threads: any thread may AddRef and Release. AddRef is relaxed: a new
// reference is always made from one the caller already holds, so the object
// cannot go away meanwhile and nothing needs ordering. Release is
// acquire-release: every write a thread made to the object happens before its
// decrement, and the thread whose decrement reaches 0 sees all of them before
// it deletes the object. Count is relaxed; tests read an owner's count with
// CCLumora::test_hooks::RefCount (below).
//
// The count is a member, never a base: nothing is deleted through it, so its
// destructor is not virtual.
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
    ~CWqAtomicRefCount() = default;

    CWqAtomicRefCount(const CWqAtomicRefCount&) = delete;
    CWqAtomicRefCount& operator=(const CWqAtomicRefCount&) = delete;

    // Both return the new count.
    uint32_t AddRef() noexcept { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() noexcept { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }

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

    uint32_t Count() const noexcept { return m_count.load(std::memory_order_relaxed); }

    // The count of `owner`'s member m_refCount, for test_hooks::RefCount: an
    // owner whose destructor is not public names this class a friend.
    template <class Owner>
    static uint32_t CountOf(const Owner& owner) noexcept
    {
        return owner.m_refCount.Count();
    }

private:
    std::atomic<uint32_t> m_count{0};
};

namespace CCLumora::test_hooks {
// The current reference count of a module object (relaxed), for checks in
// tests.
template <class Owner>
uint32_t RefCount(const Owner& owner) noexcept
{
    return ::CWqAtomicRefCount::CountOf(owner);
}
}  // namespace CCLumora::test_hooks
