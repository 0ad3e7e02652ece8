// Blocking requests to the runtime's plant-model source (HmiGfx::ICpmSource)
// for the script thread, and the result blocks they fill.
//
//   CCpmSourceHandler* handler = new CCpmSourceHandler();
//   handler->AddRef();
//   CNodeReadResult nodes;
//   WQRESULT hr = handler->ReadNodes(model->GetCpmSource(), &ids, language, &nodes);
//   ... hr is the request's result, nodes.column[0] the answer's status ...
//   handler->Release();
//
// Each request locks the handler and runs one exchange (CReplyWaiter::Run):
// it passes the source a reply object bound to the handler and to the
// request's id, and waits without a time limit. The reply's completion
// operation runs on the source's thread: it wakes the request, checks the
// answer's column types and copies the answer by value into the handler's
// block of that kind (CReplyWaiter::CompleteColumns); the wait ends once
// the block is stored. The request then copies the block out to the
// caller. An answer to an earlier request of the same
// handler (one whose wait has already ended) is dropped, and a reply that
// the source releases unanswered ends the wait with WQ_E_FAIL.
//
// The handler's blocks keep their columns between requests: an answer that
// fails (negative status, wrong column types) replaces only the status (and
// says whether it was rejected), so the other columns still hold the last
// good answer of that kind. A good answer replaces every column: those its
// request does not copy become empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "framework/wqatomicrefcount.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqvariant.h"
#include "hmigfx/cpmsource.h"
#include "orvanel/replycolumns.h"
#include "orvanel/replyobjects.h"
#include "orvanel/replywaiter.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// The result blocks. Column 0 holds the answer's status, or the code the
// handler rejected the answer with (as a type-8 value), so that a reader of
// the status alone sees a failure either way; the others hold one element
// per row. `rejected` tells the two apart: 0 when the answer was taken as
// it came (its status, negative or not, is the source's), else the code it
// was rejected with: WQ_E_INVALIDARG for a column of another type (or a
// null array, or a single value where an array belongs), or the failure of
// copying it. A rejected answer leaves the other columns as they were.

// Answer to Read and Query: one element per property (per hit for a
// query).
struct CPropertyReadResult {
    enum Column : size_t {
        kStatus,
        kNodeRefs,    // ArrayType::kRef
        kValues,      // ArrayType::kVariant
        kQualities,   // ArrayType::kNumber
        kTimeStamps,  // ArrayType::kTime
        kResults,     // ArrayType::kNumber, per-row result codes
        kColumnCount
    };
    CWqVariant column[kColumnCount];
    WQRESULT rejected = WQ_S_OK;
};

// Answer to Write.
struct CPropertyWriteResult {
    enum Column : size_t {
        kStatus,
        kNodeRefs,  // ArrayType::kRef
        kResults,   // ArrayType::kNumber, per-row result codes
        kColumnCount
    };
    CWqVariant column[kColumnCount];
    WQRESULT rejected = WQ_S_OK;
};

// Answer to ReadNodes.
struct CNodeReadResult {
    enum Column : size_t {
        kStatus,
        kNodeRefs,     // ArrayType::kRef
        kNames,        // ArrayType::kString
        kSecondNames,  // ArrayType::kString
        kTypeRefs,     // ArrayType::kRef, the nodes' plant types
        kTexts,        // ArrayType::kString
        kViewPaths,    // ArrayType::kVariant, per node its plant-view paths
                       // (normally ArrayType::kString)
        kResults,      // ArrayType::kNumber, per-node result codes
        kColumnCount
    };
    // The columns CPlantModelDataHelper::PrepareReadNodes reads, all a node
    // read copies: the second names and the texts are only checked.
    static constexpr uint32_t kConvertedColumns = (1u << kStatus) | (1u << kNodeRefs) |
                                                  (1u << kNames) | (1u << kTypeRefs) |
                                                  (1u << kViewPaths) | (1u << kResults);
    CWqVariant column[kColumnCount];
    WQRESULT rejected = WQ_S_OK;
};

// Answer to FindNodeTypes.
struct CNodeTypeReadResult {
    enum Column : size_t {
        kStatus,
        kTypeRefs,   // ArrayType::kRef
        kTypeNames,  // ArrayType::kString
        kColumnCount
    };
    CWqVariant column[kColumnCount];
    WQRESULT rejected = WQ_S_OK;
};

// Answer to ReadAttributes: the status as a number (the rejection code for
// a rejected answer), then four arrays of variants (ArrayType::kVariant each).
struct CAttributeReadResult {
    enum Column : size_t {
        kNodeRefs,
        kAttributeIds,
        kValues,  // the attribute values
        kResults,
        kColumnCount
    };
    int32_t status = 0;
    CWqVariant column[kColumnCount];
    WQRESULT rejected = WQ_S_OK;
};

class CCpmSourceHandler;

namespace test_hooks {
// Status of the most recent answer taken, of any kind; WQ_E_FAIL before
// the first.
inline WQRESULT LastResult(const CCpmSourceHandler& handler) noexcept;
}  // namespace test_hooks

class CCpmSourceHandler {
protected:
    // Only Release deletes a handler.
    virtual ~CCpmSourceHandler();

public:
    // Count 0: the creator takes the first reference. `handOver`: how each
    // request gives the caller its block (kMove for a handler that makes at
    // most one request of each kind).
    explicit CCpmSourceHandler(CAnswerHandOver handOver = CAnswerHandOver::kCopy);
    CCpmSourceHandler(const CCpmSourceHandler&) = delete;
    CCpmSourceHandler& operator=(const CCpmSourceHandler&) = delete;

    virtual uint32_t AddRef() { return m_refCount.AddRef(); }
    virtual uint32_t Release() { return m_refCount.ReleaseAndDelete(this); }

    // Requests. Each returns WQ_E_POINTER for a null source, the source's
    // status when it refuses, WQ_E_TIMEOUT or WQ_E_FAIL when the wait fails
    // (WQ_E_FAIL also when the source releases the reply unanswered), the
    // failure of copying the block out (traced at level 2), else 0 with the
    // block of that kind copied (or moved) to `*result` (its status column
    // tells how the answer went). `*result` is untouched on failure. The source is
    // released when the request ends.

    // Reads the properties with the given node references.
    WQRESULT Read(CWqInterfacePtr<HmiGfx::ICpmSource> source, const WQVARIANT& nodeRefs,
                  CPropertyReadResult* result);
    // Writes `values` to the properties with the given references (same
    // order).
    WQRESULT Write(CWqInterfacePtr<HmiGfx::ICpmSource> source, const WQVARIANT& nodeRefs,
                   const WQVARIANT& values, CPropertyWriteResult* result);
    // Runs a query of `queryStrings` within `scope` (a browse text) for
    // nodes of `plantType` that have `propertyNames`; the texts (each may
    // be null) are passed on as given.
    WQRESULT Query(CWqInterfacePtr<HmiGfx::ICpmSource> source, const WQVARIANT& queryStrings,
                   WQSTR scope, WQSTR plantType, WQSTR propertyNames, CPropertyReadResult* result);
    // Reads nodes in `language`. `*nodes` is cleared right after the source
    // has been called, whatever it returned (not when the source is null).
    // Of the answer only the columns that the conversion reads are copied
    // (CNodeReadResult::kConvertedColumns); the others stay empty.
    WQRESULT ReadNodes(CWqInterfacePtr<HmiGfx::ICpmSource> source, WQVARIANT* nodes,
                       uint32_t language, CNodeReadResult* result);
    // Finds node types. The three values belong to the request and are
    // cleared when it ends.
    WQRESULT FindNodeTypes(CWqInterfacePtr<HmiGfx::ICpmSource> source, CWqVariant scope,
                           CWqVariant propertyNames, CWqVariant pattern,
                           CNodeTypeReadResult* result);
    // Reads attributes of nodes.
    WQRESULT ReadAttributes(CWqInterfacePtr<HmiGfx::ICpmSource> source, const WQVARIANT& nodeRefs,
                            const WQVARIANT& attributeIds, CAttributeReadResult* result);

    // Completion operations, called by the reply objects on the source's
    // thread. The arguments are lent: what is kept is copied. Each returns
    // the answer's status (the attribute read 0).
    WQRESULT OnPropertyReadComplete(const CReplyRequest& request, const WQVARIANT& status,
                                    const WQVARIANT& nodeRefs, const WQVARIANT& values,
                                    const WQVARIANT& qualities, const WQVARIANT& timeStamps,
                                    const WQVARIANT& results);
    WQRESULT OnPropertyWriteComplete(const CReplyRequest& request, const WQVARIANT& status,
                                     const WQVARIANT& nodeRefs, const WQVARIANT& results);
    WQRESULT OnReadComplete(const CReplyRequest& request, const WQVARIANT& status,
                            const WQVARIANT& nodeRefs, const WQVARIANT& names,
                            const WQVARIANT& secondNames, const WQVARIANT& typeRefs,
                            const WQVARIANT& texts, const WQVARIANT& viewPaths,
                            const WQVARIANT& results);
    WQRESULT OnNodeTypeReadComplete(const CReplyRequest& request, const WQVARIANT& status,
                                    const WQVARIANT& typeRefs, const WQVARIANT& typeNames);
    WQRESULT OnAttributeReadComplete(const CReplyRequest& request, const WQVARIANT& status,
                                     const WQVARIANT& nodeRefs, const WQVARIANT& attributeIds,
                                     const WQVARIANT& values, const WQVARIANT& results);
    // A reply of `request` was destroyed without having answered.
    void OnReplyReleased(const CReplyRequest& request);

private:
    friend class ::CWqAtomicRefCount;
    friend WQRESULT test_hooks::LastResult(const CCpmSourceHandler& handler) noexcept;

    // One request: under the request lock, the exchange (CReplyWaiter::Run)
    // and the copy of the block `answer` to `*result`. `send` calls the
    // source with the reply and returns its status.
    template <class Reply, class Block, class Send>
    WQRESULT RunRequest(bool haveSource, const CExchangeNames& names, Block& answer, Block* result,
                        const Send& send, uint32_t columns = kAllColumns);

    CWqAtomicRefCount m_refCount;
    const CAnswerHandOver m_handOver;
    CPropertyReadResult m_propertyRead;
    CPropertyWriteResult m_propertyWrite;
    CNodeReadResult m_nodeRead;
    CNodeTypeReadResult m_nodeTypeRead;
    CAttributeReadResult m_attributeRead;
    // Held for the whole of one request, wait included.
    std::mutex m_requestLock;
    // The awaited answer; the blocks are written under its lock.
    CReplyWaiter m_waiter;
    std::atomic<WQRESULT> m_lastResult{WQ_E_FAIL};
};

inline WQRESULT test_hooks::LastResult(const CCpmSourceHandler& handler) noexcept
{
    return handler.m_lastResult.load(std::memory_order_relaxed);
}

}  // namespace CCLumora
