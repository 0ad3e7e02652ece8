#include "orvanel/cpmsourcehandler.h"

#include <new>
#include <utility>

#include "framework/tracing.h"
#include "orvanel/replycolumns.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr uint16_t kAnyType = kAnyColumnType;
constexpr uint16_t kRefArray = WQVT_ARRAY | WQVT_REF;          // 0x2033
constexpr uint16_t kStringArray = WQVT_ARRAY | WQVT_STR;       // 0x2032
constexpr uint16_t kVariantArray = WQVT_ARRAY | WQVT_VARIANT;  // 0x2030
constexpr uint16_t kNumberArray = WQVT_ARRAY | WQVT_UI4;       // 0x2008
constexpr uint16_t kTimeArray = WQVT_ARRAY | WQVT_TIME;        // 0x200D

// Required type of every column, the status (any type) first.
constexpr uint16_t kPropertyReadTypes[CPropertyReadResult::kColumnCount] = {
    kAnyType, kRefArray, kVariantArray, kNumberArray, kTimeArray, kNumberArray};
constexpr uint16_t kPropertyWriteTypes[CPropertyWriteResult::kColumnCount] = {kAnyType, kRefArray,
                                                                              kNumberArray};
constexpr uint16_t kNodeReadTypes[CNodeReadResult::kColumnCount] = {
    kAnyType,  kRefArray,    kStringArray,  kStringArray,
    kRefArray, kStringArray, kVariantArray, kNumberArray};
constexpr uint16_t kNodeTypeReadTypes[CNodeTypeReadResult::kColumnCount] = {kAnyType, kRefArray,
                                                                            kStringArray};
constexpr uint16_t kAttributeTypes[CAttributeReadResult::kColumnCount] = {
    kVariantArray, kVariantArray, kVariantArray, kVariantArray};

constexpr const char* kInvalidArgument = "%1 Invalid Argument %2";
constexpr const char* kCopyFailed = "%1 could not copy the answer %2";

}  // namespace

// Names and texts of one request kind.
struct CCpmSourceHandler::RequestTexts {
    const char* waitName;     // %1 of the wait's messages
    const char* refusedText;  // message when the source refuses
    const char* refusedName;  // its %1
};

CCpmSourceHandler::CCpmSourceHandler() = default;

CCpmSourceHandler::~CCpmSourceHandler() = default;

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

template <class Reply, class Block, class Send>
WQRESULT CCpmSourceHandler::RunRequest(bool haveSource, const RequestTexts& texts,
                                       const Block& answer, Block* result, const Send& send)
{
    std::lock_guard<std::mutex> requestGuard(m_requestLock);
    if (!haveSource) {
        return WQ_E_POINTER;
    }
    Reply* const created = new (std::nothrow) Reply();
    if (created == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    // The request's own reference on the reply.
    CWqInterfacePtr<Reply> reply(created);
    reply->Bind(MakeSharedInterfacePtr(this), m_waiter.Open());

    const WQRESULT status = send(reply.get());
    if (WQ_FAILED(status)) {
        m_waiter.Cancel();
        reply.reset();
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, texts.refusedText, texts.refusedName,
                     static_cast<uint32_t>(status));
        return status;
    }
    // Let go of the reply before waiting: the source holds what it needs,
    // and a reply that it releases unanswered then tells the wait at once.
    reply.reset();
    const WQRESULT waited = m_waiter.Wait(texts.waitName);
    if (WQ_SUCCEEDED(waited) && result != nullptr) {
        // No answer is taken any more, so the block is read without the
        // answer lock.
        *result = answer;
    }
    return waited;
}

WQRESULT CCpmSourceHandler::Read(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                 const WQVARIANT& nodeRefs, CPropertyReadResult* result)
{
    static constexpr RequestTexts kTexts = {"CCLumora::CCpmSourceHandler::Read",
                                            "%1 Received Error from DataSource %2",
                                            "CCLumora::CCpmSourceHandler::Read"};
    using Reply = CPlantObjectPropertyReadReply<CCpmSourceHandler>;
    return RunRequest<Reply>(static_cast<bool>(source), kTexts, m_propertyRead, result,
                             [&](Reply* reply) { return source->Read(nodeRefs, reply); });
}

WQRESULT CCpmSourceHandler::Write(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                  const WQVARIANT& nodeRefs, const WQVARIANT& values,
                                  CPropertyWriteResult* result)
{
    static constexpr RequestTexts kTexts = {"CCLumora::CCpmSourceHandler::Write",
                                            "%1 Received Error from DataSource %2",
                                            "CCLumora::CCpmSourceHandler::Write"};
    using Reply = CPlantObjectPropertyWriteReply<CCpmSourceHandler>;
    return RunRequest<Reply>(static_cast<bool>(source), kTexts, m_propertyWrite, result,
                             [&](Reply* reply) { return source->Write(nodeRefs, values, reply); });
}

WQRESULT CCpmSourceHandler::Query(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                  const WQVARIANT& queryStrings, WQSTR text1, WQSTR text2,
                                  WQSTR text3, CPropertyReadResult* result)
{
    static constexpr RequestTexts kTexts = {"CCLumora::CCpmSourceHandler::Query",
                                            "%1 Query failed Received Error From DataSource %2",
                                            "CCLumora::CCpmSourceHandler::Query"};
    using Reply = CPlantObjectPropertyReadReply<CCpmSourceHandler>;
    return RunRequest<Reply>(
        static_cast<bool>(source), kTexts, m_propertyRead, result,
        [&](Reply* reply) { return source->Query(queryStrings, text1, text2, text3, reply); });
}

WQRESULT CCpmSourceHandler::ReadNodes(CWqInterfacePtr<HmiGfx::ICpmSource> source, WQVARIANT* nodes,
                                      uint32_t language, CNodeReadResult* result)
{
    static constexpr RequestTexts kTexts = {"CCpmSourceHandler::ReadNodes",
                                            "%1  - Failed to ReadNodes %2",
                                            "CCLumora::CCpmSourceHandler::ReadNodes"};
    using Reply = CPlantObjectReadReply<CCpmSourceHandler>;
    return RunRequest<Reply>(
        static_cast<bool>(source), kTexts, m_nodeRead, result, [&](Reply* reply) {
            WQVARIANT none;
            WqVariantInit(&none);
            const WQRESULT status =
                source->ReadNodes(nodes != nullptr ? *nodes : none, language, reply);
            if (nodes != nullptr) {
                WqVariantClear(nodes);
            }
            return status;
        });
}

WQRESULT CCpmSourceHandler::FindNodeTypes(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                          CWqVariant scope, CWqVariant propertyNames,
                                          CWqVariant pattern, CNodeTypeReadResult* result)
{
    static constexpr RequestTexts kTexts = {"CCLumora::CCpmSourceHandler::FindNodeTypes",
                                            "%1 Received Error From DataSource %2",
                                            "CCLumora::CCpmSourceHandler::FindNodeTypes"};
    using Reply = CPlantObjectTypeReadReply<CCpmSourceHandler>;
    // The three values are cleared with the parameters when the call ends.
    return RunRequest<Reply>(
        static_cast<bool>(source), kTexts, m_nodeTypeRead, result, [&](Reply* reply) {
            return source->FindNodeTypes(scope.Get(), propertyNames.Get(), pattern.Get(), reply);
        });
}

WQRESULT CCpmSourceHandler::ReadAttributes(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                           const WQVARIANT& nodeRefs, const WQVARIANT& attributeIds,
                                           CAttributeReadResult* result)
{
    static constexpr RequestTexts kTexts = {"CCLumora::CCpmSourceHandler::ReadAttributes",
                                            "%1 Received Error From DataSource %2",
                                            "CCLumora::CCpmSourceHandler::ReadAttributes"};
    using Reply = CPlantObjectAttributeReadReply<CCpmSourceHandler>;
    return RunRequest<Reply>(
        static_cast<bool>(source), kTexts, m_attributeRead, result,
        [&](Reply* reply) { return source->ReadAttributes(nodeRefs, attributeIds, reply); });
}

// ---------------------------------------------------------------------------
// Completions
// ---------------------------------------------------------------------------

template <size_t N>
WQRESULT CCpmSourceHandler::CompleteVariantBlock(const CReplyRequest& request,
                                                 const char* operation, CWqVariant (&block)[N],
                                                 const uint16_t (&types)[N],
                                                 const WQVARIANT* const (&args)[N])
{
    // Kept in a local: the event may end the requester's wait (and the
    // handler's life) as soon as it is signalled.
    const WQRESULT status = AnswerStatus(*args[0]);
    const bool matches = WQ_SUCCEEDED(status) && ColumnsMatch(args, types);
    // Copied before the lock is taken, so the lock is held only to swap.
    CWqVariant copies[N];
    const WQRESULT copied = matches ? CopyColumns(args, copies) : WQ_S_OK;

    m_waiter.Complete(request, operation, [&] {
        m_lastResult.store(status, std::memory_order_relaxed);
        if (WQ_FAILED(status)) {
            SetStatusCode(block[0], status);
        } else if (!matches) {
            SetStatusCode(block[0], WQ_E_INVALIDARG);
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kInvalidArgument, operation,
                         static_cast<uint32_t>(WQ_E_INVALIDARG));
        } else if (WQ_FAILED(copied)) {
            SetStatusCode(block[0], copied);
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kCopyFailed, operation,
                         static_cast<uint32_t>(copied));
        } else {
            TakeColumns(block, copies);
        }
    });
    return status;
}

WQRESULT CCpmSourceHandler::OnPropertyReadComplete(
    const CReplyRequest& request, const WQVARIANT& status, const WQVARIANT& nodeRefs,
    const WQVARIANT& values, const WQVARIANT& qualities, const WQVARIANT& timeStamps,
    const WQVARIANT& results)
{
    const WQVARIANT* const args[] = {&status,    &nodeRefs,   &values,
                                     &qualities, &timeStamps, &results};
    return CompleteVariantBlock(request, "CCLumora::CCpmSourceHandler::OnPropertyReadComplete",
                                m_propertyRead.column, kPropertyReadTypes, args);
}

WQRESULT CCpmSourceHandler::OnPropertyWriteComplete(const CReplyRequest& request,
                                                    const WQVARIANT& status,
                                                    const WQVARIANT& nodeRefs,
                                                    const WQVARIANT& results)
{
    const WQVARIANT* const args[] = {&status, &nodeRefs, &results};
    return CompleteVariantBlock(request, "CCLumora::CCpmSourceHandler::OnPropertyWriteComplete",
                                m_propertyWrite.column, kPropertyWriteTypes, args);
}

WQRESULT CCpmSourceHandler::OnReadComplete(const CReplyRequest& request, const WQVARIANT& status,
                                           const WQVARIANT& nodeRefs, const WQVARIANT& names,
                                           const WQVARIANT& secondNames, const WQVARIANT& typeRefs,
                                           const WQVARIANT& texts, const WQVARIANT& viewPaths,
                                           const WQVARIANT& results)
{
    const WQVARIANT* const args[] = {&status,   &nodeRefs, &names,     &secondNames,
                                     &typeRefs, &texts,    &viewPaths, &results};
    return CompleteVariantBlock(request, "CCLumora::CCpmSourceHandler::OnReadComplete",
                                m_nodeRead.column, kNodeReadTypes, args);
}

WQRESULT CCpmSourceHandler::OnNodeTypeReadComplete(const CReplyRequest& request,
                                                   const WQVARIANT& status,
                                                   const WQVARIANT& typeRefs,
                                                   const WQVARIANT& typeNames)
{
    const WQVARIANT* const args[] = {&status, &typeRefs, &typeNames};
    return CompleteVariantBlock(request, "CCLumora::CCpmSourceHandler::OnNodeTypeReadComplete",
                                m_nodeTypeRead.column, kNodeTypeReadTypes, args);
}

WQRESULT CCpmSourceHandler::OnAttributeReadComplete(
    const CReplyRequest& request, const WQVARIANT& status, const WQVARIANT& nodeRefs,
    const WQVARIANT& attributeIds, const WQVARIANT& values, const WQVARIANT& results)
{
    static constexpr const char* kOperation =
        "CCLumora::CCpmSourceHandler::OnAttributeReadComplete";
    const WQVARIANT* const args[] = {&nodeRefs, &attributeIds, &values, &results};
    const WQRESULT answerStatus = AnswerStatus(status);
    const bool matches = WQ_SUCCEEDED(answerStatus) && ColumnsMatch(args, kAttributeTypes);
    CWqVariant copies[CAttributeReadResult::kColumnCount];
    const WQRESULT copied = matches ? CopyColumns(args, copies) : WQ_S_OK;

    m_waiter.Complete(request, kOperation, [&] {
        m_lastResult.store(answerStatus, std::memory_order_relaxed);
        if (WQ_FAILED(answerStatus)) {
            m_attributeRead.status = answerStatus;
        } else if (!matches) {
            m_attributeRead.status = WQ_E_INVALIDARG;
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kInvalidArgument, kOperation,
                         static_cast<uint32_t>(WQ_E_INVALIDARG));
        } else if (WQ_FAILED(copied)) {
            m_attributeRead.status = copied;
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kCopyFailed, kOperation,
                         static_cast<uint32_t>(copied));
        } else {
            m_attributeRead.status = answerStatus;
            TakeColumns(m_attributeRead.column, copies);
        }
    });
    return WQ_S_OK;
}

void CCpmSourceHandler::OnReplyReleased(const CReplyRequest& request)
{
    m_waiter.Released(request);
}

}  // namespace CCLumora
