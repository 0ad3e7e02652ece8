/*
 * Passes one request at a time between a requesting thread and the thread that delivers its reply.
 * Open sets the awaited id; Claim or Released, whichever first presents that id, clears it and
 * sets the event. Wait then goes through Close, which holds the requester until a claimed store
 * has finished. The event wait itself runs without m_lock, so the delivering thread can get in.
 */
#include "orvanel/replywaiter.h"

#include "framework/tracing.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

CReplyWaiter::CReplyWaiter() : m_event(KLAVCreateEvent(nullptr, 0, nullptr)) {}

CReplyWaiter::~CReplyWaiter()
{
    if (m_event != nullptr) {
        KLAVDestroyEvent(m_event);
    }
}

CReplyRequest CReplyWaiter::Open(uint32_t columns)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Incremented before use, so the first id is 1 and 0 stays free to mean none. If request 2 is
    // open, a late answer carrying id 1 fails Awaits.
    m_awaited = ++m_lastRequest;
    m_replyReleased = false;
    return CReplyRequest{m_awaited, columns};
}

void CReplyWaiter::Cancel()
{
    Close();
}

bool CReplyWaiter::Close()
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Cleared before the wait below gives up the lock, so no further Claim can start a store
    // meanwhile.
    m_awaited = 0;
    // An answer claimed before the wait ended is still being copied: the
    // block is the caller's only once it is stored.
    if (m_storing) {
        ++m_storeWaiters;
        m_stored.wait(guard, [this] { return !m_storing; });
        --m_storeWaiters;
    }
    const bool released = m_replyReleased;
    m_replyReleased = false;
    // Under the lock: no answer can signal between here and the next
    // request, so that one starts with the event reset.
    KLAVResetEvent(m_event);
    return released;
}

WQRESULT CReplyWaiter::Wait(const char* operation)
{
    const uint32_t wait = KLAVWaitForSingleEvent(m_event, KLAV_INFINITE);
    // Runs whatever the wait returned: after a time-out too, the request is closed and no store is
    // still writing.
    const bool released = Close();
    if (wait == KLAV_WAIT_SIGNALLED) {
        if (released) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                         "%1: the reply was released without an answer", operation);
            return WQ_E_FAIL;
        }
        return WQ_S_OK;
    }
    if (wait == KLAV_WAIT_TIMEOUT) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 has timeout!", operation);
        return WQ_E_TIMEOUT;
    }
    // Not signalled: the answer has not come, so the request cannot go on.
    LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1: unexpected event result = %2",
                 operation, wait);
    return WQ_E_FAIL;
}

void CReplyWaiter::Released(const CReplyRequest& request)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A reply released after its answer was claimed stops here, because SignalLocked has already
    // zeroed m_awaited.
    if (!Awaits(request)) {
        return;
    }
    m_replyReleased = true;
    SignalLocked();
}

bool CReplyWaiter::Claim(const CReplyRequest& request, const char* operation)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Awaits(request)) {
        TraceDroppedAnswer(operation);
        return false;
    }
    // Set under the same lock as the signal, so a requester that wakes at once finds it in Close
    // and waits for Store.
    m_storing = true;
    SignalLocked();
    return true;
}

void CReplyWaiter::SignalLocked()
{
    m_awaited = 0;
    KLAVSetEvent(m_event);
}

void CReplyWaiter::TraceRefusal(const CExchangeNames& names, WQRESULT status)
{
    LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, names.refusal, names.refusalName,
                 static_cast<uint32_t>(status));
}

void CReplyWaiter::TraceRejected(const char* operation)
{
    LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Invalid Argument %2", operation,
                 static_cast<uint32_t>(WQ_E_INVALIDARG));
}

void CReplyWaiter::TraceCopyFailed(const char* operation, WQRESULT code)
{
    LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 could not copy the answer %2", operation,
                 static_cast<uint32_t>(code));
}

void CReplyWaiter::TraceDroppedAnswer(const char* operation)
{
    LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice,
                 "%1 dropped an answer to an earlier request", operation);
}

}  // namespace CCLumora
