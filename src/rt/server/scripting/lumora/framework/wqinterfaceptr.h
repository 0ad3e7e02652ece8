// Owning pointer to a framework or runtime interface (one reference held),
// and shared pointers over objects that have their own reference count.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

template <class T>
class CWqInterfacePtr {
public:
    CWqInterfacePtr() noexcept = default;
    CWqInterfacePtr(std::nullptr_t) noexcept {}
    // Shares `p`: takes a reference of its own.
    explicit CWqInterfacePtr(T* p) noexcept : m_p(p)
    {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    CWqInterfacePtr(const CWqInterfacePtr& other) noexcept : CWqInterfacePtr(other.m_p) {}
    CWqInterfacePtr(CWqInterfacePtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~CWqInterfacePtr() { reset(); }

    CWqInterfacePtr& operator=(const CWqInterfacePtr& other) noexcept
    {
        CWqInterfacePtr(other).swap(*this);
        return *this;
    }
    CWqInterfacePtr& operator=(CWqInterfacePtr&& other) noexcept
    {
        CWqInterfacePtr(std::move(other)).swap(*this);
        return *this;
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Releases the held reference.
    void reset() noexcept
    {
        T* old = m_p;
        m_p = nullptr;
        if (old != nullptr) {
            old->Release();
        }
    }
    // Takes over a reference that the caller owns.
    void attach(T* p) noexcept
    {
        T* old = m_p;
        m_p = p;
        if (old != nullptr) {
            old->Release();
        }
    }
    // Hands the held reference to the caller.
    T* detach() noexcept
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    // Out pointer for calls that hand out a new reference; what was held is
    // released first.
    T** receive() noexcept
    {
        reset();
        return &m_p;
    }
    void** receive_void() noexcept { return reinterpret_cast<void**>(receive()); }

    void swap(CWqInterfacePtr& other) noexcept { std::swap(m_p, other.m_p); }

private:
    T* m_p = nullptr;
};

// Deleter of shared pointers over reference-counted objects: drops one
// reference instead of destroying the object.
struct ReleaseInterfaceDeleter {
    template <class T>
    void operator()(T* p) const noexcept
    {
        if (p != nullptr) {
            p->Release();
        }
    }
};

// A shared owner of `object` that holds one reference on it; null gives an
// empty pointer.
template <class T>
std::shared_ptr<T> MakeSharedInterfacePtr(T* object)
{
    if (object == nullptr) {
        return {};
    }
    object->AddRef();
    // Should the control block not be allocated, the deleter still runs.
    return std::shared_ptr<T>(object, ReleaseInterfaceDeleter{});
}
