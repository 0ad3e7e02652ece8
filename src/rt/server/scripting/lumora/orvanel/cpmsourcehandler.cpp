#include "orvanel/cpmsourcehandler.h"

#include <utility>

#include "framework/arraytypes.h"
#include "framework/tracing.h"
#include "orvanel/replycolumns.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr uint16_t kAnyType = kAnyColumnType;
constexpr uint16_t kRefArray = ArrayType::kRef;
constexpr uint16_t kStringArray = ArrayType::kString;
constexpr uint16_t kVariantArray = ArrayType::kVariant;
constexpr uint16_t kNumberArray = ArrayType::kNumber;
constexpr uint16_t kTimeArray = ArrayType::kTime;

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
// Unlike the tables above, this one has no status entry: entry 0 belongs to nodeRefs, and the
// status is kept beside the columns.
constexpr uint16_t kAttributeTypes[CAttributeReadResult::kColumnCount] = {
    kVariantArray, kVariantArray, kVariantArray, kVariantArray};

}  // namespace

CCpmSourceHandler::CCpmSourceHandler(CAnswerHandOver handOver) : m_handOver(handOver) {}

CCpmSourceHandler::~CCpmSourceHandler() = default;

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

template <class Reply, class Block, class Send>
WQRESULT CCpmSourceHandler::RunRequest(bool haveSource, const CExchangeNames& names, Block& answer,
                                       Block* result, const Send& send, uint32_t columns)
{
    std::lock_guard<std::mutex> requestGuard(m_requestLock);
    if (!haveSource) {
        return WQ_E_POINTER;
    }
    const WQRESULT waited = m_waiter.Run<Reply>(this, names, send, columns);
    if (WQ_FAILED(waited) || result == nullptr) {
        return waited;
    }
    // No answer is taken any more, so the block is read without the answer
    // lock.
    const WQRESULT copied = HandOverBlock(m_handOver, answer, result);
    if (WQ_FAILED(copied)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 could not copy the answer %2",
                     names.refusalName, static_cast<uint32_t>(copied));
        return copied;
    }
    return waited;
}

// The source is taken by value, so this call holds a reference of its own until the wait is over,
// even if the caller's is dropped meanwhile. nodeRefs is only lent and stays the caller's.
WQRESULT CCpmSourceHandler::Read(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                 const WQVARIANT& nodeRefs, CPropertyReadResult* result)
{
    static constexpr CExchangeNames kNames = {"CCLumora::CCpmSourceHandler::Read",
                                              "%1 Received Error from DataSource %2",
                                              "CCLumora::CCpmSourceHandler::Read"};
    using Reply = CPlantObjectPropertyReadReply<CCpmSourceHandler>;
    return RunRequest<Reply>(static_cast<bool>(source), kNames, m_propertyRead, result,
                             [&](Reply* reply) { return source->Read(nodeRefs, reply); });
}

// Both values are lent and not cleared here, so they must stay unchanged while the call blocks.
// The answer has its own block and does not replace the rows of an earlier read.
WQRESULT CCpmSourceHandler::Write(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                  const WQVARIANT& nodeRefs, const WQVARIANT& values,
                                  CPropertyWriteResult* result)
{
    static constexpr CExchangeNames kNames = {"CCLumora::CCpmSourceHandler::Write",
                                              "%1 Received Error from DataSource %2",
                                              "CCLumora::CCpmSourceHandler::Write"};
    using Reply = CPlantObjectPropertyWriteReply<CCpmSourceHandler>;
    return RunRequest<Reply>(static_cast<bool>(source), kNames, m_propertyWrite, result,
                             [&](Reply* reply) { return source->Write(nodeRefs, values, reply); });
}

WQRESULT CCpmSourceHandler::Query(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                  const WQVARIANT& queryStrings, WQSTR scope, WQSTR plantType,
                                  WQSTR propertyNames, CPropertyReadResult* result)
{
    static constexpr CExchangeNames kNames = {"CCLumora::CCpmSourceHandler::Query",
                                              "%1 Query failed Received Error From DataSource %2",
                                              "CCLumora::CCpmSourceHandler::Query"};
    using Reply = CPlantObjectPropertyReadReply<CCpmSourceHandler>;
    return RunRequest<Reply>(
        static_cast<bool>(source), kNames, m_propertyRead, result, [&](Reply* reply) {
            return source->Query(queryStrings, scope, plantType, propertyNames, reply);
        });
}

WQRESULT CCpmSourceHandler::ReadNodes(CWqInterfacePtr<HmiGfx::ICpmSource> source, WQVARIANT* nodes,
                                      uint32_t language, CNodeReadResult* result)
{
    static constexpr CExchangeNames kNames = {"CCpmSourceHandler::ReadNodes",
                                              "%1  - Failed to ReadNodes %2",
                                              "CCLumora::CCpmSourceHandler::ReadNodes"};
    using Reply = CPlantObjectReadReply<CCpmSourceHandler>;
    return RunRequest<Reply>(
        static_cast<bool>(source), kNames, m_nodeRead, result,
        [&](Reply* reply) {
            WQVARIANT none;
            WqVariantInit(&none);
            const WQRESULT status =
                source->ReadNodes(nodes != nullptr ? *nodes : none, language, reply);
            if (nodes != nullptr) {
                WqVariantClear(nodes);
            }
            return status;
        },
        CNodeReadResult::kConvertedColumns);
}

// A named variant passed here is copied, and a copy that fails arrives as an empty value without
// an error; moving the variants in avoids this. Unlike the value of ReadNodes, they live until the
// wait is over.
WQRESULT CCpmSourceHandler::FindNodeTypes(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                          CWqVariant scope, CWqVariant propertyNames,
                                          CWqVariant pattern, CNodeTypeReadResult* result)
{
    static constexpr CExchangeNames kNames = {"CCLumora::CCpmSourceHandler::FindNodeTypes",
                                              "%1 Received Error From DataSource %2",
                                              "CCLumora::CCpmSourceHandler::FindNodeTypes"};
    using Reply = CPlantObjectTypeReadReply<CCpmSourceHandler>;
    // The three values are cleared with the parameters when the call ends.
    return RunRequest<Reply>(
        static_cast<bool>(source), kNames, m_nodeTypeRead, result, [&](Reply* reply) {
            return source->FindNodeTypes(scope.Get(), propertyNames.Get(), pattern.Get(), reply);
        });
}

WQRESULT CCpmSourceHandler::ReadAttributes(CWqInterfacePtr<HmiGfx::ICpmSource> source,
                                           const WQVARIANT& nodeRefs, const WQVARIANT& attributeIds,
                                           CAttributeReadResult* result)
{
    static constexpr CExchangeNames kNames = {"CCLumora::CCpmSourceHandler::ReadAttributes",
                                              "%1 Received Error From DataSource %2",
                                              "CCLumora::CCpmSourceHandler::ReadAttributes"};
    using Reply = CPlantObjectAttributeReadReply<CCpmSourceHandler>;
    return RunRequest<Reply>(
        static_cast<bool>(source), kNames, m_attributeRead, result,
        [&](Reply* reply) { return source->ReadAttributes(nodeRefs, attributeIds, reply); });
}

// ---------------------------------------------------------------------------
// Completions
// ---------------------------------------------------------------------------

WQRESULT CCpmSourceHandler::OnPropertyReadComplete(
    const CReplyRequest& request, const WQVARIANT& status, const WQVARIANT& nodeRefs,
    const WQVARIANT& values, const WQVARIANT& qualities, const WQVARIANT& timeStamps,
    const WQVARIANT& results)
{
    const WQVARIANT* const args[] = {&status,    &nodeRefs,   &values,
                                     &qualities, &timeStamps, &results};
    return m_waiter.CompleteColumns(request, "CCLumora::CCpmSourceHandler::OnPropertyReadComplete",
                                    status, args, kPropertyReadTypes, m_propertyRead.column,
                                    m_lastResult, &m_propertyRead.rejected);
}

WQRESULT CCpmSourceHandler::OnPropertyWriteComplete(const CReplyRequest& request,
                                                    const WQVARIANT& status,
                                                    const WQVARIANT& nodeRefs,
                                                    const WQVARIANT& results)
{
    const WQVARIANT* const args[] = {&status, &nodeRefs, &results};
    return m_waiter.CompleteColumns(request, "CCLumora::CCpmSourceHandler::OnPropertyWriteComplete",
                                    status, args, kPropertyWriteTypes, m_propertyWrite.column,
                                    m_lastResult, &m_propertyWrite.rejected);
}

WQRESULT CCpmSourceHandler::OnReadComplete(const CReplyRequest& request, const WQVARIANT& status,
                                           const WQVARIANT& nodeRefs, const WQVARIANT& names,
                                           const WQVARIANT& secondNames, const WQVARIANT& typeRefs,
                                           const WQVARIANT& texts, const WQVARIANT& viewPaths,
                                           const WQVARIANT& results)
{
    const WQVARIANT* const args[] = {&status,   &nodeRefs, &names,     &secondNames,
                                     &typeRefs, &texts,    &viewPaths, &results};
    return m_waiter.CompleteColumns(request, "CCLumora::CCpmSourceHandler::OnReadComplete", status,
                                    args, kNodeReadTypes, m_nodeRead.column, m_lastResult,
                                    &m_nodeRead.rejected);
}

WQRESULT CCpmSourceHandler::OnNodeTypeReadComplete(const CReplyRequest& request,
                                                   const WQVARIANT& status,
                                                   const WQVARIANT& typeRefs,
                                                   const WQVARIANT& typeNames)
{
    const WQVARIANT* const args[] = {&status, &typeRefs, &typeNames};
    return m_waiter.CompleteColumns(request, "CCLumora::CCpmSourceHandler::OnNodeTypeReadComplete",
                                    status, args, kNodeTypeReadTypes, m_nodeTypeRead.column,
                                    m_lastResult, &m_nodeTypeRead.rejected);
}

WQRESULT CCpmSourceHandler::OnAttributeReadComplete(
    const CReplyRequest& request, const WQVARIANT& status, const WQVARIANT& nodeRefs,
    const WQVARIANT& attributeIds, const WQVARIANT& values, const WQVARIANT& results)
{
    const WQVARIANT* const args[] = {&nodeRefs, &attributeIds, &values, &results};
    m_waiter.CompleteColumns(request, "CCLumora::CCpmSourceHandler::OnAttributeReadComplete",
                             status, args, kAttributeTypes, m_attributeRead.column, m_lastResult,
                             &m_attributeRead.rejected, &m_attributeRead.status);
    // The source hears 0 whatever became of the answer.
    return WQ_S_OK;
}

void CCpmSourceHandler::OnReplyReleased(const CReplyRequest& request)
{
    // Serves every kind of request, since all of them wait on the same waiter; a reply destroyed
    // unanswered ends the wait with a failure.
    m_waiter.Released(request);
}

}  // namespace CCLumora
