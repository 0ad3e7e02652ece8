// The life of a test's own framework object: a thread-safe reference count
// that starts at one (the creator's reference) and deletes the object when
// it reaches zero, and QueryInterface for IWqUnknown and one interface.
//
// A test that keeps such an object on the stack or as a member holds the
// first reference for the object's whole life and never releases it.
#pragma once

#include <atomic>
#include <cstdint>

#include "wqcore/wqcore.h"

namespace lumora_test {

template <class Iface>
class TestObject : public Iface {
public:
    explicit TestObject(const IID& iid) : m_iid(iid) {}
    TestObject(const TestObject&) = delete;
    TestObject& operator=(const TestObject&) = delete;
    virtual ~TestObject() = default;

    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        const uint32_t left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (iid == IID_IWqUnknown || iid == m_iid) {
            AddRef();
            *out = static_cast<Iface*>(this);
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    // The references held now.
    uint32_t Refs() const { return m_refs.load(); }

private:
    const IID& m_iid;
    std::atomic<uint32_t> m_refs{1};
};

}  // namespace lumora_test
