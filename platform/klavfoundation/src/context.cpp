// The calling thread's context object and its trace session.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>

#include "internal.h"
#include "klav/klavfoundation.h"
#include "klav/klavhost.h"

namespace klav {
namespace {

std::atomic<int64_t> g_liveSessions{0};

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochOffset = 116444736000000000ull;

uint64_t Now100ns()
{
    const auto since1970 =
        std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
            std::chrono::system_clock::now().time_since_epoch());
    return kEpochOffset + static_cast<uint64_t>(since1970.count());
}

// A thread context that carries a trace session.
class TraceSession final : public IThreadTraceSession {
public:
    explicit TraceSession(uint64_t id)
        : m_id(id), m_threadId(static_cast<uint64_t>(::syscall(SYS_gettid))), m_start(Now100ns())
    {
        g_liveSessions.fetch_add(1, std::memory_order_relaxed);
    }

    uint32_t AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32_t Release() override
    {
        const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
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
        if (iid == IID_IWqUnknown || iid == IID_IThreadTraceSession) {
            AddRef();
            *out = static_cast<IThreadTraceSession*>(this);
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }

    WQRESULT SetSessionId(uint64_t id) override
    {
        m_id.store(id, std::memory_order_relaxed);
        return WQ_S_OK;
    }

    WQRESULT GetThreadId(uint64_t* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        *out = m_threadId;
        return WQ_S_OK;
    }

    WQRESULT GetStartTime(uint64_t* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        *out = m_start;
        return WQ_S_OK;
    }

    WQRESULT GetSessionId(uint64_t* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        *out = m_id.load(std::memory_order_relaxed);
        return WQ_S_OK;
    }

private:
    ~TraceSession() { g_liveSessions.fetch_sub(1, std::memory_order_relaxed); }

    std::atomic<uint32_t> m_refs{1};
    std::atomic<uint64_t> m_id;
    const uint64_t m_threadId;
    const uint64_t m_start;
};

// The thread's own reference on its context. The pointer is a plain
// thread-local value and a separate thread-local object releases it when
// the thread ends: on the main thread that happens before other libraries'
// exit code runs, which then still finds a valid (empty) slot.
thread_local IWqUnknown* t_context = nullptr;

struct ContextReleaser {
    ~ContextReleaser()
    {
        IWqUnknown* old = t_context;
        t_context = nullptr;
        if (old != nullptr) {
            old->Release();
        }
    }
};
thread_local ContextReleaser t_releaser;

// Takes over one reference of `next`.
void ReplaceContext(IWqUnknown* next)
{
    if (next != nullptr) {
        (void)&t_releaser;  // makes sure the releaser is registered for this thread
    }
    IWqUnknown* old = t_context;
    t_context = next;
    if (old != nullptr) {
        old->Release();
    }
}

}  // namespace

int64_t LiveSessions() noexcept
{
    return g_liveSessions.load(std::memory_order_relaxed);
}

}  // namespace klav

using namespace klav;

extern "C" {

KLAV_API IWqUnknown* KLAVGetThreadContext()
{
    IWqUnknown* context = t_context;
    if (context != nullptr) {
        context->AddRef();
    }
    return context;
}

KLAV_API WQRESULT KlavSetThreadTraceSession(uint64_t sessionId)
{
    if (sessionId == 0) {
        ReplaceContext(nullptr);
        return WQ_S_OK;
    }
    auto* session = new (std::nothrow) TraceSession(sessionId);
    if (session == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    ReplaceContext(session);
    return WQ_S_OK;
}

KLAV_API void KlavSetThreadContext(IWqUnknown* context)
{
    if (context != nullptr) {
        context->AddRef();
    }
    ReplaceContext(context);
}

KLAV_API void KlavTestGetLiveCounts(KlavLiveCounts* out)
{
    if (out == nullptr) {
        return;
    }
    out->events = LiveEvents();
    out->threadSessions = LiveSessions();
}

}  // extern "C"
