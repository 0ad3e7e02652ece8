// The waiting side of a blocking request handler (plant-model source,
// browsing source): the event that an answer signals, the id of the one
// request whose answer is awaited, and the notice of a reply that was
// released unanswered.
//
//   const CReplyRequest request = m_waiter.Open();   // bound into the reply
//   if (WQ_FAILED(source->Request(..., reply))) { m_waiter.Cancel(); ... }
//   const WQRESULT waited = m_waiter.Wait("CCLumora::CHandler::Request");
//
// and on the source's thread, in the handler's completion operation:
//
//   m_waiter.Complete(request, kOperation, [&] { /* store the answer */ });
//
// An answer is taken only while its own request is awaited: an answer to an
// earlier request of the same handler (whose wait has already ended) is
// dropped and traced, so a later request never returns it and never finds
// the event already signalled. The store runs under the waiter's lock, so
// taking an answer and the end of a wait exclude each other.
#pragma once

#include <cstdint>
#include <mutex>

#include "klav/klavfoundation.h"
#include "orvanel/replyobjects.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CReplyWaiter {
public:
    CReplyWaiter();
    ~CReplyWaiter();
    CReplyWaiter(const CReplyWaiter&) = delete;
    CReplyWaiter& operator=(const CReplyWaiter&) = delete;

    // Starts awaiting the answer to a new request and returns its id.
    CReplyRequest Open();
    // The source refused the request: nothing is awaited any more.
    void Cancel();
    // Waits for the answer without a time limit, then stops awaiting it.
    // 0 when it came; WQ_E_FAIL when the reply was released unanswered or
    // the wait ended otherwise, WQ_E_TIMEOUT when it timed out (each traced
    // at level 2 with `operation` as %1).
    WQRESULT Wait(const char* operation);

    // Takes one answer: when `request` is the awaited one, runs `store`
    // under the waiter's lock and signals; otherwise traces the dropped
    // answer (level 3, `operation` as %1) and returns false.
    template <class Store>
    bool Complete(const CReplyRequest& request, const char* operation, const Store& store)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!Awaits(request)) {
            TraceDroppedAnswer(operation);
            return false;
        }
        store();
        SignalLocked();
        return true;
    }

    // A reply of `request` was destroyed without having answered.
    void Released(const CReplyRequest& request);

private:
    bool Awaits(const CReplyRequest& request) const noexcept
    {
        return request.id != 0 && request.id == m_awaited;
    }
    void SignalLocked();
    // Stops awaiting and resets the event; true when the reply was released
    // unanswered.
    bool Close();
    static void TraceDroppedAnswer(const char* operation);

    // Guards the ids and the released flag, and orders signalling against
    // the end of a wait.
    std::mutex m_lock;
    KLAVEVENT m_event;
    uint64_t m_lastRequest = 0;  // id of the last request opened
    uint64_t m_awaited = 0;      // id whose answer is taken; 0 none
    bool m_replyReleased = false;
};

}  // namespace CCLumora
