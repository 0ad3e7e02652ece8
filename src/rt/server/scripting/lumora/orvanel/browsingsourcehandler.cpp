#include "orvanel/browsingsourcehandler.h"

#include <new>
#include <utility>

#include "framework/resultcodes.h"
#include "framework/tracing.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/replycolumns.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr uint16_t kVariantArray = WQVT_ARRAY | WQVT_VARIANT;  // 0x2030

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

}  // namespace

CBrowsingSourceHandler::CBrowsingSourceHandler(std::shared_ptr<CHmiPlantModel> model)
    : m_model(std::move(model))
{
}

CBrowsingSourceHandler::~CBrowsingSourceHandler() = default;

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

WQRESULT CBrowsingSourceHandler::GetBrowsingSourceObjects(uint32_t language, uint32_t mode,
                                                          WQVARIANT* pathOrRefs, uint32_t a,
                                                          uint32_t b, uint32_t c,
                                                          CBrowseResult* result)
{
    // The caller's value is taken over: the source gets it (qualified) and
    // it is freed when the browse ends, so the caller's variant is empty
    // afterwards on every path.
    CWqVariant path;
    if (pathOrRefs != nullptr) {
        path.Get() = *pathOrRefs;
        WqVariantInit(pathOrRefs);
    }
    if (!m_model) {
        return WQ_E_NOTINITIALIZED;
    }

    std::lock_guard<std::mutex> requestGuard(m_requestLock);
    // Nothing of an earlier browse carries into this one. No answer is
    // awaited between browses, so no completion touches these now.
    m_enumSource.reset();
    m_itemCount = 0;
    m_lastResult.store(WQ_E_FAIL, std::memory_order_relaxed);

    const CWqInterfacePtr<HmiGfx::IBrowsingSource> source = m_model->GetBrowsingSource();
    if (!source) {
        return WQ_E_FAIL;
    }
    using Reply = CBrowseSourceReadReply<CBrowsingSourceHandler>;
    Reply* const created = new (std::nothrow) Reply();
    if (created == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    // The request's own reference on the reply.
    CWqInterfacePtr<Reply> reply(created);
    reply->Bind(MakeSharedInterfacePtr(this), m_waiter.Open());

    WQVARIANT start;
    WqVariantInit(&start);
    start.vt = WQVT_I4;
    start.lVal = 0;
    const CWqString filter(L"*");
    const CWqString options(L"");
    m_model->QualifyNames(path.Get());

    const WQRESULT status = source->GetEnumSource(start, mode, path.Get(), filter.Handle(),
                                                  options.Handle(), language, a, b, c, reply.get());
    if (WQ_FAILED(status)) {
        m_waiter.Cancel();
        reply.reset();
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 - Failed to GetBrowsingSourceObjects %2", kGetBrowsingSourceObjects,
                     static_cast<uint32_t>(status));
        return status;
    }
    // Let go of the reply before waiting: the source holds what it needs,
    // and a reply that it releases unanswered then tells the wait at once.
    reply.reset();
    const WQRESULT waited = m_waiter.Wait("CBrowsingSourceHandler::GetEnumSource");
    if (WQ_FAILED(waited)) {
        return waited;
    }
    return GetObjects(result);
}

WQRESULT CBrowsingSourceHandler::GetObjects(CBrowseResult* result)
{
    // No answer is taken outside a request, so these are read without the
    // answer lock.
    const WQRESULT browsed = m_lastResult.load(std::memory_order_relaxed);
    if (WQ_FAILED(browsed) || !m_enumSource) {
        return browsed;
    }
    if (m_itemCount == 0) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 No nodes received from browsing data source ", kGetObjects);
        return BROWSING_E_NONODES;
    }
    using Reply = CEnumSourceReply<CBrowsingSourceHandler>;
    Reply* const created = new (std::nothrow) Reply();
    if (created == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    CWqInterfacePtr<Reply> reply(created);
    reply->Bind(MakeSharedInterfacePtr(this), m_waiter.Open());

    const WQRESULT status = m_enumSource->GetObjects(0, m_itemCount, reply.get());
    if (WQ_FAILED(status)) {
        m_waiter.Cancel();
        reply.reset();
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 Received Error from DataSource Err :%2", kGetObjects,
                     static_cast<uint32_t>(status));
        return status;
    }
    reply.reset();
    const WQRESULT waited = m_waiter.Wait("CBrowsingSourceHandler::GetObjects");
    if (WQ_FAILED(waited)) {
        return waited;
    }
    const WQRESULT answered = m_lastResult.load(std::memory_order_relaxed);
    if (WQ_FAILED(answered)) {
        return answered;
    }
    if (result != nullptr) {
        // Handed over, not copied: the columns may be long, and nothing of
        // them is needed here once the caller has them.
        for (size_t i = 0; i < CBrowseResult::kColumnCount; ++i) {
            result->column[i] = std::move(m_block.column[i]);
        }
    }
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
    m_waiter.Complete(request, kOnEnumSource, [&] {
        m_lastResult.store(answer, std::memory_order_relaxed);
        if (WQ_SUCCEEDED(answer) && enumSource != nullptr) {
            if (enumSource != m_enumSource.get()) {
                previous = std::move(m_enumSource);
                m_enumSource = CWqInterfacePtr<HmiGfx::IEnumSource>(enumSource);
            }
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
    const WQVARIANT* const columns[CBrowseResult::kColumnCount] = {
        &status,  &column1, &column2, &column3, &column4, &column5,
        &column6, &column7, &column8, &column9, &column10};
    // Kept in a local: the event may end the requester's wait (and the
    // handler's life) as soon as it is signalled.
    const WQRESULT answer = AnswerStatus(status);
    const bool matches = WQ_SUCCEEDED(answer) && ColumnsMatch(columns, kColumnTypes);
    // Copied before the lock is taken, so the lock is held only to swap.
    CWqVariant copies[CBrowseResult::kColumnCount];
    const WQRESULT copied = matches ? CopyColumns(columns, copies) : WQ_S_OK;

    m_waiter.Complete(request, kOnGetObjects, [&] {
        m_lastResult.store(answer, std::memory_order_relaxed);
        CWqVariant& statusColumn = m_block.column[CBrowseResult::kStatus];
        if (WQ_FAILED(answer)) {
            SetStatusCode(statusColumn, answer);
        } else if (!matches) {
            SetStatusCode(statusColumn, WQ_E_INVALIDARG);
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Invalid Argument %2",
                         kOnGetObjects, static_cast<uint32_t>(WQ_E_INVALIDARG));
        } else if (WQ_FAILED(copied)) {
            SetStatusCode(statusColumn, copied);
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 could not copy the answer %2",
                         kOnGetObjects, static_cast<uint32_t>(copied));
        } else {
            TakeColumns(m_block.column, copies);
        }
    });
    return answer;
}

void CBrowsingSourceHandler::OnReplyReleased(const CReplyRequest& request)
{
    m_waiter.Released(request);
}

}  // namespace CCLumora
