/*
 * Runs a browse as two consecutive exchanges with a source that answers through callbacks: the
 * first obtains an enumerator and its node count, the second reads the nodes as one block of
 * columns. Each exchange goes through m_waiter, which starts the call with a reply object and is
 * given the answer by the matching completion method. m_lastResult carries the source's own status
 * from the completions to the request, separately from the status of the wait. One request lock
 * spans both exchanges, because the enumerator, the count and the block belong to a single browse.
 */
#include "orvanel/browsingsourcehandler.h"

#include <utility>

#include "framework/arraytypes.h"
#include "framework/resultcodes.h"
#include "framework/tracing.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/replycolumns.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr uint16_t kVariantArray = ArrayType::kVariant;

constexpr const char* kGetBrowsingSourceObjects =
    "CCLumora::CBrowsingSourceHandler::GetBrowsingSourceObjects";
constexpr const char* kGetObjects = "CCLumora::CBrowsingSourceHandler::GetObjects";
constexpr const char* kOnGetObjects = "CCLumora::CBrowsingSourceHandler::OnGetObjects";
constexpr const char* kOnEnumSource = "CCLumora::CBrowsingSourceHandler::OnEnumSource";

// Columns 1, 2, 3 and 5 to 9 are arrays of variants; the status and columns
// 4 and 10 may hold anything.
constexpr uint16_t kColumnTypes[CBrowseResult::kColumnCount] = {
    kAnyColumnType, kVariantArray, kVariantArray, kVariantArray, kAnyColumnType, kVariantArray,
    kVariantArray,  kVariantArray, kVariantArray, kVariantArray, kAnyColumnType};

// The filter and the options of every browse, made at load: the source only
// reads them.
const CWqString kFilter(L"*");
const CWqString kOptions(L"");

}  // namespace

// The shared pointer keeps the model alive as long as this handler. A null model is accepted here
// and shows up as WQ_E_NOTINITIALIZED on a request.
CBrowsingSourceHandler::CBrowsingSourceHandler(std::shared_ptr<CHmiPlantModel> model,
                                               CAnswerHandOver handOver)
    : m_model(std::move(model)), m_handOver(handOver)
{
}

CBrowsingSourceHandler::~CBrowsingSourceHandler() = default;

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

WQRESULT CBrowsingSourceHandler::GetBrowsingSourceObjects(uint32_t language,
                                                          const CBrowseKind& kind,
                                                          WQVARIANT* pathOrRefs,
                                                          CBrowseResult* result, uint32_t columns)
{
    // The caller's value is taken over: the source gets it (qualified) and
    // it is freed when the browse ends, so the caller's variant is empty
    // afterwards on every path.
    CWqVariant path;
    if (pathOrRefs != nullptr) {
        // A plain structure copy moves the ownership. The caller's variant is then re-initialised,
        // not cleared, since clearing would free the storage that `path` now owns.
        path.Get() = *pathOrRefs;
        WqVariantInit(pathOrRefs);
    }
    if (!m_model) {
        return WQ_E_NOTINITIALIZED;
    }

    // Held until the second exchange has been copied out, so a concurrent request waits for the
    // whole browse and cannot replace the enumerator between the two steps.
    std::lock_guard<std::mutex> requestGuard(m_requestLock);
    // Nothing of an earlier browse carries into this one. No answer is
    // awaited between browses, so no completion touches these now.
    m_enumSource.reset();
    m_itemCount = 0;
    // Starts as a failure, so GetObjects does not go on unless an answer of this browse has stored
    // a success.
    m_lastResult.store(WQ_E_FAIL, std::memory_order_relaxed);

    const CWqInterfacePtr<HmiGfx::IBrowsingSource> source = m_model->GetBrowsingSource();
    if (!source) {
        return WQ_E_FAIL;
    }
    // A plain number owns no storage, so `start` needs no clearing on the way out.
    WQVARIANT start;
    WqVariantInit(&start);
    start.vt = WQVT_I4;
    start.lVal = 0;
    // Changes the value in place, which is possible because it already belongs to this call; the
    // caller never sees the qualified names.
    m_model->QualifyNames(path.Get());

    static constexpr CExchangeNames kNames = {"CBrowsingSourceHandler::GetEnumSource",
                                              "%1 - Failed to GetBrowsingSourceObjects %2",
                                              kGetBrowsingSourceObjects};
    using Reply = CBrowseSourceReadReply<CBrowsingSourceHandler>;
    const WQRESULT waited = m_waiter.Run<Reply>(this, kNames, [&](Reply* reply) {
        return source->GetEnumSource(start, kind.mode, path.Get(), kFilter.Handle(),
                                     kOptions.Handle(), language, kind.scope, kind.option,
                                     kind.extra, reply);
    });
    if (WQ_FAILED(waited)) {
        return waited;
    }
    // A successful wait does not settle the browse: GetObjects first checks the status that
    // OnEnumSource stored.
    return GetObjects(result, columns);
}

// Relies on the enumerator, count and status left by the first exchange and takes no lock itself,
// so it has to run after that exchange with the request lock held.
WQRESULT CBrowsingSourceHandler::GetObjects(CBrowseResult* result, uint32_t columns)
{
    // No answer is taken outside a request, so these are read without the
    // answer lock.
    const WQRESULT browsed = m_lastResult.load(std::memory_order_relaxed);
    if (WQ_FAILED(browsed) || !m_enumSource) {
        return browsed;
    }
    // An enumerator without nodes gets its own error code, and no second exchange is started for
    // it.
    if (m_itemCount == 0) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 No nodes received from browsing data source ", kGetObjects);
        return BROWSING_E_NONODES;
    }
    static constexpr CExchangeNames kNames = {"CBrowsingSourceHandler::GetObjects",
                                              "%1 Received Error from DataSource Err :%2",
                                              kGetObjects};
    using Reply = CEnumSourceReply<CBrowsingSourceHandler>;
    // Everything is requested in one call, starting at index 0 with the count from the first
    // answer; an answer of 25 nodes leads to GetObjects(0, 25, reply).
    const WQRESULT waited = m_waiter.Run<Reply>(
        this, kNames, [&](Reply* reply) { return m_enumSource->GetObjects(0, m_itemCount, reply); },
        columns);
    if (WQ_FAILED(waited)) {
        return waited;
    }
    // Loaded again because OnGetObjects passes m_lastResult to the waiter along with the block's
    // status; the value read above belonged to the first exchange.
    const WQRESULT answered = m_lastResult.load(std::memory_order_relaxed);
    if (WQ_FAILED(answered)) {
        return answered;
    }
    // With a null `result` the read still takes place, but only its status reaches the caller.
    if (result != nullptr) {
        // Copied unless the creator browses only once: a later answer of
        // this handler that is rejected leaves the caller these columns
        // again.
        const WQRESULT copied = HandOverBlock(m_handOver, m_block, result);
        if (WQ_FAILED(copied)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 could not copy the answer %2",
                         kGetObjects, static_cast<uint32_t>(copied));
            return copied;
        }
    }
    // This is the status of the wait; a success code in `answered` is not passed on.
    return waited;
}

// ---------------------------------------------------------------------------
// Completions
// ---------------------------------------------------------------------------

WQRESULT CBrowsingSourceHandler::OnEnumSource(const CReplyRequest& request, const WQVARIANT&,
                                              const WQVARIANT& status, uint32_t itemCount,
                                              HmiGfx::IEnumSource* enumSource, bool)
{
    const WQRESULT answer = AnswerStatus(status);
    // The held source is dropped outside the lock: its release is the
    // source's own business.
    CWqInterfacePtr<HmiGfx::IEnumSource> previous;
    // The members are changed inside the waiter's completion because the requesting thread reads
    // them once its wait ends.
    m_waiter.Complete(request, kOnEnumSource, [&] {
        m_lastResult.store(answer, std::memory_order_relaxed);
        if (WQ_SUCCEEDED(answer) && enumSource != nullptr) {
            if (enumSource != m_enumSource.get()) {
                previous = std::move(m_enumSource);
                m_enumSource = CWqInterfacePtr<HmiGfx::IEnumSource>(enumSource);
            }
            // Stored only together with an enumerator, so count and enumerator belong to the same
            // answer. A failed answer leaves both untouched, which after the reset in
            // GetBrowsingSourceObjects means none and 0.
            m_itemCount = itemCount;
        }
        if (WQ_FAILED(answer)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "Error received from EnumSource %1 ",
                         static_cast<uint32_t>(answer));
        }
    });
    return answer;
}

WQRESULT CBrowsingSourceHandler::OnGetObjects(const CReplyRequest& request, const WQVARIANT&,
                                              const WQVARIANT& status, const WQVARIANT& column1,
                                              const WQVARIANT& column2, const WQVARIANT& column3,
                                              const WQVARIANT& column4, const WQVARIANT& column5,
                                              const WQVARIANT& column6, const WQVARIANT& column7,
                                              const WQVARIANT& column8, const WQVARIANT& column9,
                                              const WQVARIANT& column10)
{
    // The status takes index 0, so each column's number is its index here and in kColumnTypes:
    // column4 sits at index 4, which accepts any type. Both lists must keep this order. The
    // pointers refer to the source's arguments and are good only during this call.
    const WQVARIANT* const columns[CBrowseResult::kColumnCount] = {
        &status,  &column1, &column2, &column3, &column4, &column5,
        &column6, &column7, &column8, &column9, &column10};
    return m_waiter.CompleteColumns(request, kOnGetObjects, status, columns, kColumnTypes,
                                    m_block.column, m_lastResult, &m_block.rejected, nullptr,
                                    {CBrowseResult::kNodeRefs, &m_block.countedRows});
}

void CBrowsingSourceHandler::OnReplyReleased(const CReplyRequest& request)
{
    m_waiter.Released(request);
}

}  // namespace CCLumora
