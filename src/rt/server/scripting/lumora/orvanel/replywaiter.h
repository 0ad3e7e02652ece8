// The waiting side of a blocking request handler (plant-model source,
// browsing source): one exchange with a data source, run from start to end,
// and the taking of its answer on the source's thread.
//
// An exchange makes a reply object, binds it to the handler and to a new
// request id, sends the request, lets go of the reply and waits for the
// answer; a request that the source refuses is traced and awaited no more.
// A handler adds an exchange with one call; `send` passes the reply to the
// source and returns the source's status:
//
//   using Reply = CPlantObjectReadReply<CCpmSourceHandler>;
//   static constexpr CExchangeNames kNames = {
//       "CCpmSourceHandler::ReadNodes",             // %1 of the wait's messages
//       "%1  - Failed to ReadNodes %2",             // refusal message
//       "CCLumora::CCpmSourceHandler::ReadNodes"};  // its %1
//   const WQRESULT waited = m_waiter.Run<Reply>(this, kNames, [&](Reply* reply) {
//       return source->ReadNodes(nodes, language, reply);
//   });
//
// The wait has no time limit: every source answers or releases the reply.
// Pass a mask of the answer columns the request's callers read as a last
// argument to copy only those (CReplyRequest::columns).
//
// The reply calls the handler's completion operation on the source's
// thread; for an answer of columns it hands them to CompleteColumns, which
// checks, copies and stores them:
//
//   const WQVARIANT* const columns[] = {&status, &nodeRefs, ...};
//   return m_waiter.CompleteColumns(request, kOperation, status, columns, kTypes,
//                                   m_nodeRead.column, m_lastResult, &m_nodeRead.rejected);
//
// and an answer of another shape goes through Complete:
//
//   m_waiter.Complete(request, kOperation, [&] { /* store the answer */ });
//
// An answer is taken only while its own request is awaited: an answer to an
// earlier request of the same handler (whose wait has already ended) is
// dropped and traced, so a later request never returns it and never finds
// the event already signalled. The store runs under the waiter's lock, so
// taking an answer and the end of a wait exclude each other.
//
// Both wake the requester as soon as they have claimed the answer, and
// CompleteColumns copies the columns while that thread wakes up: the copy
// leaves the request's critical path. The wait ends only once the store is
// done, so the requester never sees a block half written.
//
// The waiter serves one exchange at a time: its handler serialises its
// requests (a request lock held for the whole request).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "framework/wqinterfaceptr.h"
#include "framework/wqvariant.h"
#include "klav/klavfoundation.h"
#include "orvanel/replycolumns.h"
#include "orvanel/replyobjects.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// The names an exchange traces with.
struct CExchangeNames {
    const char* wait;         // %1 of the wait's messages
    const char* refusal;      // level-2 message when the source refuses: %1, status %2
    const char* refusalName;  // %1 of the refusal message
};

class CReplyWaiter {
public:
    CReplyWaiter();
    ~CReplyWaiter();
    CReplyWaiter(const CReplyWaiter&) = delete;
    CReplyWaiter& operator=(const CReplyWaiter&) = delete;

    // One exchange: a new `Reply` bound to `handler` (which it holds until
    // it has answered or is destroyed) and to a new request, passed to
    // `send`, which calls the source and returns its status. The source's
    // status when it refuses (traced at level 2 with `names.refusal`),
    // WQ_E_OUTOFMEMORY when no reply can be made, else the result of Wait.
    template <class Reply, class Send>
    WQRESULT Run(typename Reply::Handler* handler, const CExchangeNames& names, const Send& send,
                 uint32_t columns = kAllColumns)
    {
        Reply* const created = new (std::nothrow) Reply();
        if (created == nullptr) {
            return WQ_E_OUTOFMEMORY;
        }
        // The exchange's own reference on the reply.
        CWqInterfacePtr<Reply> reply(created);
        reply->Bind(CWqInterfacePtr<typename Reply::Handler>(handler), Open(columns));
        const WQRESULT status = send(reply.get());
        if (WQ_FAILED(status)) {
            Cancel();
            reply.reset();
            TraceRefusal(names, status);
            return status;
        }
        // Let go of the reply before waiting: the source holds what it
        // needs, and a reply that it releases unanswered then tells the
        // wait at once.
        reply.reset();
        return Wait(names.wait);
    }

    // Starts awaiting the answer to a new request and returns its id, with
    // the columns its callers read.
    CReplyRequest Open(uint32_t columns = kAllColumns);
    // The source refused the request: nothing is awaited any more.
    void Cancel();
    // Waits for the answer without time limit, then stops awaiting it. 0
    // when it came; WQ_E_TIMEOUT when the foundation answers the wait with a
    // time-out all the same; WQ_E_FAIL when the reply was released
    // unanswered or the wait ended otherwise (each failure traced at level 2
    // with `operation` as %1).
    WQRESULT Wait(const char* operation);

    // Takes one answer: when `request` is the awaited one, claims it (the
    // requester wakes, its wait ends once the store is done) and runs
    // `store` under the waiter's lock; otherwise traces the dropped answer
    // (level 3, `operation` as %1) and returns false.
    template <class StoreFn>
    bool Complete(const CReplyRequest& request, const char* operation, const StoreFn& store)
    {
        if (!Claim(request, operation)) {
            return false;
        }
        Store(store);
        return true;
    }

    // Takes one answer of columns into `block`: when `request` is awaited,
    // the requester is signalled first (Claim), then the columns are checked
    // against `types` (ColumnsMatch) and those of `request.columns` copied by
    // value (CopyColumns; the block's other columns become empty) outside the
    // lock, then stored under it (Store), which ends the wait;
    // an answer not awaited is dropped and traced as in Complete.
    // `lastResult` becomes the answer's status (the payload of
    // `statusValue`). Without `separateStatus`, column 0 of `columns` is the
    // status: an accepted answer replaces every column; a failed one (its
    // status negative) replaces only column 0, by a type-8 value with that
    // status, and a rejected one (wrong column types, level-2 "%1 Invalid
    // Argument %2") or one that could not be copied (level-2 "%1 could not
    // copy the answer %2") by a type-8 value with the code. With
    // `separateStatus`, that number takes the status or the code instead and
    // column 0 is an answer column like the others. `*rejected` becomes the
    // code of a rejected or uncopied answer, and 0 for an answer taken as it
    // came (whatever its status), so that a caller tells the module's
    // rejection from a status the source gave. `counted`: a column that an
    // accepted answer records (CountColumn) instead of copying it when
    // `request.columns` leaves it out; otherwise its record says it was not
    // recorded. Returns the answer's status.
    template <size_t N>
    WQRESULT CompleteColumns(const CReplyRequest& request, const char* operation,
                             const WQVARIANT& statusValue, const WQVARIANT* const (&columns)[N],
                             const uint16_t (&types)[N], CWqVariant (&block)[N],
                             std::atomic<WQRESULT>& lastResult, WQRESULT* rejected,
                             int32_t* separateStatus = nullptr, CCountedColumn counted = {})
    {
        const WQRESULT status = AnswerStatus(statusValue);
        if (!Claim(request, operation)) {
            return status;
        }
        bool matches = WQ_SUCCEEDED(status) && ColumnsMatch(columns, types);
        // Copied while the requester wakes up; the lock is held only to swap.
        CWqVariant copies[N];
        const WQRESULT copied = matches ? CopyColumns(columns, request.columns, copies) : WQ_S_OK;
        if (copied == WQ_E_INVALIDARG) {
            // A value inside a column does not hold what its type says.
            matches = false;
        }
        // Counted, like the copy, outside the lock.
        CColumnRows rows;
        if (matches && WQ_SUCCEEDED(copied) && counted.rows != nullptr &&
            (request.columns & (1u << counted.column)) == 0) {
            rows = CountColumn(*columns[counted.column]);
        }
        Store([&] {
            lastResult.store(status, std::memory_order_relaxed);
            WQRESULT code = status;
            WQRESULT refusal = WQ_S_OK;
            if (WQ_SUCCEEDED(status) && !matches) {
                refusal = WQ_E_INVALIDARG;
                TraceRejected(operation);
            } else if (WQ_SUCCEEDED(status) && WQ_FAILED(copied)) {
                refusal = copied;
                TraceCopyFailed(operation, copied);
            } else if (WQ_SUCCEEDED(status)) {
                TakeColumns(block, copies);
                if (counted.rows != nullptr) {
                    *counted.rows = rows;
                }
            }
            if (WQ_FAILED(refusal)) {
                code = refusal;
            }
            if (rejected != nullptr) {
                *rejected = refusal;
            }
            if (separateStatus != nullptr) {
                *separateStatus = code;
            } else if (WQ_FAILED(code)) {
                SetStatusCode(block[0], code);
            }
        });
        return status;
    }

    // A reply of `request` was destroyed without having answered.
    void Released(const CReplyRequest& request);

private:
    bool Awaits(const CReplyRequest& request) const noexcept
    {
        return request.id != 0 && request.id == m_awaited;
    }
    void SignalLocked();
    // Takes the answer to `request` for a store that follows (Store): when
    // it is awaited, stops awaiting it, marks a store as running and
    // signals; otherwise traces the dropped answer and returns false. The
    // handler stays alive until Store, since the reply delivering the
    // answer holds it.
    bool Claim(const CReplyRequest& request, const char* operation);
    // Ends the store that Claim began: runs `store` under the lock and lets
    // the wait that the store holds up end.
    template <class StoreFn>
    void Store(const StoreFn& store)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Ends the store however `store` leaves, so that no wait hangs on it.
        struct Done {
            CReplyWaiter& waiter;
            ~Done()
            {
                waiter.m_storing = false;
                if (waiter.m_storeWaiters > 0) {
                    waiter.m_stored.notify_all();
                }
            }
        } done{*this};
        store();
    }
    // Stops awaiting and resets the event; true when the reply was released
    // unanswered.
    bool Close();
    static void TraceRefusal(const CExchangeNames& names, WQRESULT status);
    static void TraceDroppedAnswer(const char* operation);
    static void TraceRejected(const char* operation);
    static void TraceCopyFailed(const char* operation, WQRESULT code);

    // Guards the ids, the released and storing flags, and orders signalling
    // against the end of a wait.
    std::mutex m_lock;
    KLAVEVENT m_event;
    uint64_t m_lastRequest = 0;  // id of the last request opened
    uint64_t m_awaited = 0;      // id whose answer is taken; 0 none
    bool m_replyReleased = false;
    // A claimed answer is being copied (Claim to Store); the end of a wait
    // waits on `m_stored` until it is stored.
    bool m_storing = false;
    uint32_t m_storeWaiters = 0;
    std::condition_variable m_stored;
};

}  // namespace CCLumora
