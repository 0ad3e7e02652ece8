// Blocking browses of the runtime's browsing source (HmiGfx::IBrowsingSource)
// for the script thread, and the block of columns a browse gives back.
//
//   CBrowsingSourceHandler* handler = new CBrowsingSourceHandler(model);
//   handler->AddRef();
//   CBrowseResult rows;
//   WQVARIANT path = ...;  // consumed: empty afterwards
//   WQRESULT hr = handler->GetBrowsingSourceObjects(language, kBrowseNameItself, &path, &rows);
//   ... rows.column[0] holds the answer's status, columns 1 to 10 the rows ...
//   handler->Release();
//
// A browse takes two exchanges. The browsing source is asked for an
// enumeration; its reply hands over an enumeration source and the number of
// items. The enumeration source is then asked for all items; its reply
// delivers them as ten columns. Each exchange is one CReplyWaiter::Run: its
// reply is bound to the handler and to its request, the handler waits
// without a time limit, an answer to an earlier request of the same handler
// (one whose wait has already ended) is dropped, and a reply that the
// source releases unanswered ends the wait with WQ_E_FAIL.
//
// The handler keeps its plant model for its whole life and may browse more
// than once; every browse starts without enumeration source, with item
// count 0 and last result WQ_E_FAIL.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/wqatomicrefcount.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqvariant.h"
#include "hmigfx/browsingsource.h"
#include "orvanel/replycolumns.h"
#include "orvanel/replyobjects.h"
#include "orvanel/replywaiter.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CHmiPlantModel;

// What a browse lists: the browse mode and three options, passed to the
// browsing source unchanged (the handler gives them no meaning).
struct CBrowseKind {
    uint32_t mode;
    uint32_t scope;   // the first option
    uint32_t option;  // the second option
    uint32_t extra;   // the third option
};

// The node that a name or path names (GetPlantObject).
inline constexpr CBrowseKind kBrowseNameItself{9, 7, 1, 0};
// The nodes that node references or a path name (the search by expression,
// the path browses of the search by type and of the view-node ids).
inline constexpr CBrowseKind kBrowseNamedNodes{9, 7, 0, 0};
// The nodes of the named types (the search by type without path, the
// search by property names).
inline constexpr CBrowseKind kBrowseByTypeName{8, 8, 0, 0};
// The parent of the node at a view path.
inline constexpr CBrowseKind kBrowseParent{14, 6, 1, 0};
// The children of the node at a view path.
inline constexpr CBrowseKind kBrowseChildren{9, 5, 0, 0};
// The members of the node with a node reference (its properties).
inline constexpr CBrowseKind kBrowseMembers{9, 9, 1, 0};

// The answer of one browse. Column 0 holds the answer's status (or the code
// the answer was rejected with, as a type-8 value); the others hold one
// element per row. `rejected`: 0 when the answer was taken as it came, else
// the code it was rejected with (as in the plant-model source's blocks,
// cpmsourcehandler.h).
struct CBrowseResult {
    enum Column : size_t {
        kStatus,
        kNodeRefs,     // ArrayType::kVariant: its element count is the row count
        kColumn2,      // ArrayType::kVariant
        kRowRefs,      // ArrayType::kVariant: the rows' node references
        kBrowseNames,  // any type, normally an array of strings
        kColumn5,      // ArrayType::kVariant
        kColumn6,      // ArrayType::kVariant
        kColumn7,      // ArrayType::kVariant
        kColumn8,      // ArrayType::kVariant
        kColumn9,      // ArrayType::kVariant
        kColumn10,     // any type
        kColumnCount
    };
    // The columns CPlantModelDataHelper::PrepareReadView reads. Of kNodeRefs
    // it needs only whether it opens and its row count: a browse that does
    // not copy it records these in `countedRows`.
    static constexpr uint32_t kConvertedColumns =
        (1u << kStatus) | (1u << kRowRefs) | (1u << kBrowseNames);
    CWqVariant column[kColumnCount];
    WQRESULT rejected = WQ_S_OK;
    // kNodeRefs of the last accepted answer when it was not copied; not
    // recorded when it was.
    CColumnRows countedRows;
};

class CBrowsingSourceHandler;

namespace test_hooks {
// Status of the most recent answer taken; WQ_E_FAIL before the first of a
// browse.
inline WQRESULT LastResult(const CBrowsingSourceHandler& handler) noexcept;
}  // namespace test_hooks

class CBrowsingSourceHandler {
protected:
    // Only Release deletes a handler.
    virtual ~CBrowsingSourceHandler();

public:
    // Shares the plant model (may be empty: the handler then cannot
    // browse). Count 0: the creator takes the first reference. `handOver`:
    // how each browse gives the caller its block (kMove for a handler that
    // browses at most once).
    explicit CBrowsingSourceHandler(std::shared_ptr<CHmiPlantModel> model,
                                    CAnswerHandOver handOver = CAnswerHandOver::kCopy);
    CBrowsingSourceHandler(const CBrowsingSourceHandler&) = delete;
    CBrowsingSourceHandler& operator=(const CBrowsingSourceHandler&) = delete;

    virtual uint32_t AddRef() { return m_refCount.AddRef(); }
    virtual uint32_t Release() { return m_refCount.ReleaseAndDelete(this); }

    // Lists the nodes below a path, or the nodes for a set of node
    // references, made full-qualified by the plant model first. `language`
    // and `kind` go to the browsing source unchanged.
    // `*pathOrRefs` is consumed: it is empty when the call returns, on every
    // path. Results:
    //   WQ_E_NOTINITIALIZED  the handler has no plant model
    //   WQ_E_FAIL            the plant model has no browsing source, a wait
    //                        failed, or a reply was released unanswered
    //   WQ_E_TIMEOUT         a wait timed out
    //   WQ_E_OUTOFMEMORY     a reply or the copy of the columns could not
    //                        be made
    //   BROWSING_E_NONODES   the browse found no items
    //   a negative status    a source refused, or an answer failed
    //   0                    the eleven columns are in `*result` (column 0
    //                        and `rejected` hold WQ_E_INVALIDARG when the
    //                        enumeration answer had wrong column types)
    //   a non-negative code  the browse answered without enumeration source;
    //                        `*result` is untouched
    // `*result` is untouched on every failure. Of the rows' answer, every
    // column is checked and those of `columns` (bit i for column i, for
    // example CBrowseResult::kConvertedColumns) copied; the others stay
    // empty.
    WQRESULT GetBrowsingSourceObjects(uint32_t language, const CBrowseKind& kind,
                                      WQVARIANT* pathOrRefs, CBrowseResult* result,
                                      uint32_t columns = kAllColumns);

    // Completion operations, called by the reply objects on the sources'
    // threads. The arguments are lent: what is kept is copied (the
    // enumeration source gets a reference). Each returns the answer's status.
    WQRESULT OnEnumSource(const CReplyRequest& request, const WQVARIANT& context,
                          const WQVARIANT& status, uint32_t itemCount,
                          HmiGfx::IEnumSource* enumSource, bool more);
    WQRESULT OnGetObjects(const CReplyRequest& request, const WQVARIANT& context,
                          const WQVARIANT& status, const WQVARIANT& column1,
                          const WQVARIANT& column2, const WQVARIANT& column3,
                          const WQVARIANT& column4, const WQVARIANT& column5,
                          const WQVARIANT& column6, const WQVARIANT& column7,
                          const WQVARIANT& column8, const WQVARIANT& column9,
                          const WQVARIANT& column10);
    // A reply of `request` was destroyed without having answered.
    void OnReplyReleased(const CReplyRequest& request);

private:
    friend class ::CWqAtomicRefCount;
    friend WQRESULT test_hooks::LastResult(const CBrowsingSourceHandler& handler) noexcept;

    // The second exchange: all items of the enumeration source.
    WQRESULT GetObjects(CBrowseResult* result, uint32_t columns);

    CWqAtomicRefCount m_refCount;
    // Set by the browse reply; dropped at the start of every browse.
    CWqInterfacePtr<HmiGfx::IEnumSource> m_enumSource;
    const std::shared_ptr<CHmiPlantModel> m_model;
    const CAnswerHandOver m_handOver;
    uint32_t m_itemCount = 0;
    std::atomic<WQRESULT> m_lastResult{WQ_E_FAIL};
    // The last enumeration answer; copied to the caller, kept for the next
    // browse (a rejected answer replaces only its status).
    CBrowseResult m_block;
    // Held for the whole of one browse, waits included.
    std::mutex m_requestLock;
    // The awaited answer; the enumeration source, the item count and the
    // block are written under its lock.
    CReplyWaiter m_waiter;
};

inline WQRESULT test_hooks::LastResult(const CBrowsingSourceHandler& handler) noexcept
{
    return handler.m_lastResult.load(std::memory_order_relaxed);
}

}  // namespace CCLumora
