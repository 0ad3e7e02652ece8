/*
 * Backs the global allocation operators with malloc and lets a test make one of them fail on
 * purpose. A FailingAllocation arms a per-thread countdown in its constructor and clears it in its
 * destructor. Each form of operator new goes through Allocate or AllocateAligned, which ask
 * ShouldFail before they touch the heap. A null result becomes std::bad_alloc in the throwing
 * forms and is handed back as it is by the nothrow forms.
 */
#include "allocationfailure.h"

#include <cstdlib>
#include <new>

namespace {

// Per thread: whether a failure is armed, how many allocations pass before
// it, whether it repeats, and whether it has happened.
struct FailureState {
    bool armed = false;
    bool sticky = false;
    bool failed = false;
    uint64_t remaining = 0;
};

// One state per thread needs no lock, but it also means FailingAllocation objects must not overlap
// on a thread: a second one overwrites the first, and whichever is destroyed first disarms both.
thread_local FailureState t_state;

// Counts down to the failing allocation. With a skip of 2, two calls take `remaining` from 2 to 0
// and pass, and the third sets `failed`. Later calls then fail if sticky and pass otherwise;
// `armed` stays set either way.
bool ShouldFail() noexcept
{
    FailureState& state = t_state;
    if (!state.armed) {
        return false;
    }
    if (state.failed && state.sticky) {
        return true;
    }
    if (state.failed) {
        return false;
    }
    if (state.remaining > 0) {
        --state.remaining;
        return false;
    }
    state.failed = true;
    return true;
}

void* Allocate(std::size_t size) noexcept
{
    if (ShouldFail()) {
        return nullptr;
    }
    // malloc(0) may return null, which the callers would take for exhausted memory, so an empty
    // request asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    if (ShouldFail()) {
        return nullptr;
    }
    const std::size_t align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: size 20 with alignment
    // 16 gives 35 / 16 * 16 = 32, and size 0 gives 16.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

}  // namespace

namespace lumora_test {

FailingAllocation::FailingAllocation(uint64_t skip, bool sticky)
{
    t_state = FailureState{true, sticky, false, skip};
}

FailingAllocation::~FailingAllocation()
{
    t_state = FailureState{};
}

// Reads the calling thread's state, so ask on the thread that made the object and before its
// destruction resets the flag.
bool FailingAllocation::Failed() const
{
    return t_state.failed;
}

}  // namespace lumora_test

void* operator new(std::size_t size)
{
    void* const p = Allocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new[](std::size_t size)
{
    // Forwards to the scalar form, so an array allocation uses up one step of the countdown, not
    // two.
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    void* const p = AllocateAligned(size, alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}

// The deletes don't consult the failure state, so cleanup works while a failure is armed. A plain
// free fits the aligned forms too, since it also releases aligned_alloc memory.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
