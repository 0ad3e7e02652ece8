// Reference counting and live counts shared by every object of the
// in-memory runtime.
#pragma once

#include <atomic>
#include <cstdint>

#include "wqcore/wqinterfaces.h"

namespace MemRuntime::internal {

// Keeps one live counter raised for the life of the object.
class Counted {
public:
    explicit Counted(std::atomic<int64_t>& counter) : m_counter(counter) { ++m_counter; }
    ~Counted() { --m_counter; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<int64_t>& m_counter;
};

// AddRef/Release for an object whose primary interface is `Iface`. The
// count starts at 1: the creator holds the first reference; the object
// deletes itself when the count reaches zero.
template <class Iface>
class RefCounted : public Iface {
public:
    uint32_t AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override
    {
        const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

    // Hands out `self` for a queried interface when `matches`, with one
    // reference added.
    WQRESULT Answer(bool matches, void* self, void** out)
    {
        if (!matches) {
            *out = nullptr;
            return WQ_E_NOINTERFACE;
        }
        AddRef();
        *out = self;
        return WQ_S_OK;
    }

private:
    std::atomic<uint32_t> m_refs{1};
};

}  // namespace MemRuntime::internal
