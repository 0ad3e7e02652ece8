/*
 * Implements one script-visible property whose reads and writes each go out as a single blocking
 * request carrying one-element arrays. Both operations snapshot the node reference, send it
 * through a source handler, check the overall answer status, then accept only a first row that
 * names the same reference. Accepted fields are swapped in under the property lock, the lock that
 * the getters and the batch setters also take, so replies from other threads can interleave safely
 * with script calls. Errors are stored raw and pass through ScriptCodePlant only on their way out
 * to the script.
 */
#include "orvanel/hmiplantobjectproperty.h"

#include <new>
#include <utility>

#include "framework/answerstatus.h"
#include "framework/queryinterface.h"
#include "framework/scriptruntimeinfo.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "framework/zyberrorswap.h"
#include "orvanel/cpmsourcehandler.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/propertyreplyrows.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr const char* kReadName = "CCLumora::CHmiPlantObjectProperty::Read";
constexpr const char* kWriteName = "CCLumora::CHmiPlantObjectProperty::Write";

// Built once at namespace scope, so a call to Read or Write does not assemble its duration name
// again.
const CWqString kReadDurationName = MakeDurationName(L"CCLumora::CHmiPlantObjectProperty::Read");
const CWqString kWriteDurationName = MakeDurationName(L"CCLumora::CHmiPlantObjectProperty::Write");

// A script member's type-8 or type-13 result.
void StoreNumber(WQVARIANT* result, uint16_t vt, uint64_t value) noexcept
{
    CWqVariant number;
    number.Get().vt = vt;
    if (vt == WQVT_UI4) {
        // Type 8 keeps only the low 32 bits of `value`; the callers that pass WQVT_UI4 start from
        // 32-bit numbers, so nothing is lost.
        number.Get().ulVal = static_cast<uint32_t>(value);
    } else {
        number.Get().ullVal = value;
    }
    MoveToResult(number, result);
}

// The one-element array of variants (ArrayType::kVariant) holding `value`.
WQRESULT SingleElementList(const WQVARIANT& value, CWqVariant* list)
{
    return VariantFromSingleElementArray(list->Ptr(), WQVT_VARIANT, value);
}

// The one-element list holding a copy of `node` as a reference (type 51),
// or an empty element when there is none.
WQRESULT NodeIdList(const CWqREF& node, CWqVariant* list)
{
    WQVARIANT element;
    WqVariantInit(&element);
    if (node.Get() != nullptr) {
        // Borrowed: the array takes its own copy.
        element.vt = WQVT_REF;
        // `element` is a plain WQVARIANT and must not be cleared here: clearing it would free the
        // reference that `node` still owns.
        element.refVal = const_cast<REF*>(node.Get());
    }
    return SingleElementList(element, list);
}

}  // namespace

// `node` is copied twice on purpose: m_nodeRef is replaced by later reply rows, while m_key keeps
// the original so that containers can go on finding the property.
CHmiPlantObjectProperty::CHmiPlantObjectProperty(const std::shared_ptr<CHmiPlantObject>& owner,
                                                 const WQVARIANT& name, const CWqREF& node)
    : m_nodeRef(node), m_key(node), m_name(ValueText(name)), m_owner(owner)
{
    IncrementScriptRuntimeCounter(ScriptRuntimeCounter::Properties);
}

CHmiPlantObjectProperty::~CHmiPlantObjectProperty()
{
    DecrementScriptRuntimeCounter(ScriptRuntimeCounter::Properties);
}

WQRESULT CHmiPlantObjectProperty::QueryInterface(const IID& iid, void** out)
{
    using Self = CHmiPlantObjectProperty;
    static constexpr InterfaceEntry<Self> kInterfaces[] = {
        InterfaceRow<Self, IScriptHmiPlantObjectProperty>(IID_IWqUnknown),
        InterfaceRow<Self, IScriptHmiPlantObjectProperty>(IID_IScriptHmiPlantObjectProperty),
        InterfaceRow<Self, IScriptHmiPlantObjectProperty>(IID_IWqDispatch),
        InterfaceRow<Self, HmiShd::IScriptTypeInfo>(HmiShd::IID_IScriptTypeInfo),
    };
    return QueryInterfaceFromTable(this, kInterfaces, iid, out);
}

// ---------------------------------------------------------------------------
// Getters and put_Value
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObjectProperty::get_Name(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    // No lock is needed, since m_name is const after construction.
    CWqVariant name(m_name);
    MoveToResult(name, result);
    return WQ_S_OK;
}

WQRESULT CHmiPlantObjectProperty::put_Value(WQVARIANT value)
{
    // Kept beyond the call: by value, nothing pointing into the caller's
    // storage.
    CWqVariant copy;
    // The copy is made before the lock is taken, so a failure leaves m_value untouched and the
    // lock covers only a swap.
    const WQRESULT copied = VariantCopyByValue(value, copy.Ptr());
    if (WQ_FAILED(copied)) {
        return copied;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::swap(m_value.Get(), copy.Get());
    }
    // The old value is freed outside the lock, with `copy`.
    return WQ_S_OK;
}

WQRESULT CHmiPlantObjectProperty::get_Value(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    CWqVariant copy;
    {
        // Held for the whole copy: a batch reply on another thread could otherwise swap the value
        // out and free it while it is being copied.
        std::lock_guard<std::mutex> guard(m_lock);
        WqVariantCopy(copy.Ptr(), m_value.Ptr());
    }
    MoveToResult(copy, result);
    return WQ_S_OK;
}

WQRESULT CHmiPlantObjectProperty::get_QualityCode(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    // Each getter locks on its own, so a script that reads Value, QualityCode and TimeStamp in
    // turn may see fields of different replies if a batch completes in between.
    StoreNumber(result, WQVT_UI4, Locked(m_qualityCode));
    return WQ_S_OK;
}

WQRESULT CHmiPlantObjectProperty::get_TimeStamp(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    StoreNumber(result, WQVT_TIME, Locked(m_timeStamp));
    return WQ_S_OK;
}

WQRESULT CHmiPlantObjectProperty::get_LastError(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    // The stored number is the raw code; it is turned back into a signed WQRESULT for the
    // conversion and then widened as unsigned, so a negative code does not sign-extend.
    const auto error = static_cast<WQRESULT>(Locked(m_lastError));
    StoreNumber(result, WQVT_UI4, static_cast<uint32_t>(ScriptCodePlant(error)));
    return WQ_S_OK;
}

// ---------------------------------------------------------------------------
// Read and Write
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObjectProperty::Read(WQVARIANT* result)
{
    CDurationTrace duration(kReadDurationName);
    // One snapshot serves both the request and the later row check. A batch reply may replace
    // m_nodeRef while this call waits, and comparing against the member would then test a
    // reference that was not sent.
    const CWqREF asked = GetNodeId();
    CWqVariant ids;
    WQRESULT code = NodeIdList(asked, &ids);
    CPropertyReadResult reply;
    if (WQ_SUCCEEDED(code)) {
        // One request: the answer is handed over, not copied.
        CWqInterfacePtr<CCpmSourceHandler> handler(new (std::nothrow)
                                                       CCpmSourceHandler(CAnswerHandOver::kMove));
        code =
            handler ? handler->Read(m_owner->GetCpmSource(), ids.Get(), &reply) : WQ_E_OUTOFMEMORY;
    }
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 failed", kReadName);
    } else {
        // A request that went through can still carry a failed answer, so the status column is
        // checked separately before any row is looked at.
        code = AnswerStatus(reply.column[CPropertyReadResult::kStatus].Get());
        if (WQ_FAILED(code)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Recevied Err: %2 ", kReadName,
                         static_cast<uint32_t>(code));
        }
    }
    if (WQ_SUCCEEDED(code)) {
        const CPropertyReadRows rows(reply);
        CPropertyReadRow row;
        // Without a row nothing is stored, `result` is not written, and the answer's own success
        // code is what gets converted.
        if (rows.Count() > 0) {
            // Stored only when the value could be copied for both the
            // property and the script.
            code = rows.Row(0, &row);
            if (WQ_SUCCEEDED(code) && !NamesReference(row.node, asked)) {
                // Another property's row, or none: nothing of it is ours.
                SetRowMissing(static_cast<uint32_t>(WQ_E_FAIL));
                code = WQ_E_FAIL;
            }
            CWqVariant forScript;
            if (WQ_SUCCEEDED(code)) {
                // The row's value is already held by value: the script gets
                // a copy of its own.
                code = WqVariantCopy(forScript.Ptr(), row.value.Ptr());
            }
            if (WQ_SUCCEEDED(code)) {
                {
                    // After the swaps `row` holds the old reference and value, which are freed
                    // when it leaves scope, after the lock is released. This is also why forScript
                    // had to be copied earlier: row.value no longer holds the new value.
                    std::lock_guard<std::mutex> guard(m_lock);
                    std::swap(m_nodeRef, row.node);
                    std::swap(m_value.Get(), row.value.Get());
                    m_qualityCode = row.quality;
                    m_timeStamp = row.timeStamp;
                    // A row's own error does not fail the call: with a good status and a row
                    // error, Read still ends in WQ_S_OK and the error shows only through
                    // LastError.
                    m_lastError = row.error;
                }
                // Unlike the getters, Read accepts a null `result`; the property is updated all
                // the same.
                if (result != nullptr) {
                    MoveToResult(forScript, result);
                }
                code = WQ_S_OK;
            }
        }
    }
    // Failures are carried in `code` instead of returned early, so each path writes its duration
    // line and is converted exactly once.
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

WQRESULT CHmiPlantObjectProperty::Write(WQVARIANT value)
{
    CDurationTrace duration(kWriteDurationName);
    CWqVariant toWrite;
    // Lent to the source for this call only (the wait ends before it
    // returns), so the top indirection is all that needs removing.
    WQRESULT code = WqVariantCopyInd(toWrite.Ptr(), &value);
    // Tested after the indirection is removed, so a reference to an empty variant also selects the
    // stored value. With 5 stored, an empty argument sends 5, while an argument of 7 sends 7 and
    // leaves 5 stored.
    if (WQ_SUCCEEDED(code) && toWrite.Get().vt == WQVT_EMPTY) {
        std::lock_guard<std::mutex> guard(m_lock);
        code = WqVariantCopy(toWrite.Ptr(), m_value.Ptr());
    }
    // GetNodeId takes m_lock, which is not recursive, so the guard above must already have gone
    // out of scope.
    const CWqREF asked = GetNodeId();
    CWqVariant ids;
    CWqVariant values;
    if (WQ_SUCCEEDED(code)) {
        code = NodeIdList(asked, &ids);
    }
    if (WQ_SUCCEEDED(code)) {
        // The two arrays run in parallel: the single value belongs to the single reference in
        // `ids`.
        code = SingleElementList(toWrite.Get(), &values);
    }
    CPropertyWriteResult reply;
    if (WQ_SUCCEEDED(code)) {
        // One request: the answer is handed over, not copied.
        CWqInterfacePtr<CCpmSourceHandler> handler(new (std::nothrow)
                                                       CCpmSourceHandler(CAnswerHandOver::kMove));
        code = handler ? handler->Write(CpmSource(), ids.Get(), values.Get(), &reply)
                       : WQ_E_OUTOFMEMORY;
    }
    if (WQ_SUCCEEDED(code)) {
        code = AnswerStatus(reply.column[CPropertyWriteResult::kStatus].Get());
        if (WQ_FAILED(code)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Received Err:%2", kWriteName,
                         static_cast<uint32_t>(code));
        }
    }
    if (WQ_SUCCEEDED(code)) {
        const CPropertyWriteRows rows(reply);
        if (rows.Count() > 0) {
            CWqREF node;
            uint32_t error = 0;
            rows.Row(0, &node, &error);
            if (NamesReference(node, asked)) {
                // Locked in this branch only, because SetRowMissing in the other branch takes the
                // same mutex itself.
                std::lock_guard<std::mutex> guard(m_lock);
                std::swap(m_nodeRef, node);
                m_lastError = error;
                code = WQ_S_OK;
            } else {
                SetRowMissing(static_cast<uint32_t>(WQ_E_FAIL));
                code = WQ_E_FAIL;
            }
        } else {
            // An accepted write without rows counts as success and leaves LastError as it was.
            code = WQ_S_OK;
        }
    }
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

// ---------------------------------------------------------------------------
// For the property set
// ---------------------------------------------------------------------------

void CHmiPlantObjectProperty::SetReadResult(const uint32_t& status, const CWqREF& node,
                                            const WQVARIANT& value, const int16_t& quality,
                                            const uint64_t& timeStamp, const uint32_t& error)
{
    CWqVariant valueCopy;
    const WQRESULT copied = VariantCopyByValue(value, valueCopy.Ptr());
    if (WQ_FAILED(copied)) {
        // The rest of the row is dropped too, so the old value stays paired with its own quality
        // and time stamp.
        SetRowMissing(static_cast<uint32_t>(copied));
        return;
    }
    // The move selects the overload that takes the value over, which avoids a second copy.
    SetReadResult(status, node, std::move(valueCopy), quality, timeStamp, error);
}

void CHmiPlantObjectProperty::SetReadResult(const uint32_t& status, const CWqREF& node,
                                            CWqVariant&& value, const int16_t& quality,
                                            const uint64_t& timeStamp, const uint32_t& error)
{
    // Copied before the lock is taken; the old values are freed after it.
    CWqREF nodeCopy(node);
    CWqVariant valueCopy(std::move(value));
    // Declared after the two copies, so it is destroyed first: the lock is released before the
    // swapped-out values are freed.
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the two batch setters record a reply status; the single Read and Write report theirs
    // through the return code.
    m_lastReplyStatus = status;
    std::swap(m_nodeRef, nodeCopy);
    std::swap(m_value.Get(), valueCopy.Get());
    // Widening through int32_t repeats the sign bit: a quality of -2 is stored as 0xFFFFFFFE,
    // while 192 stays 192.
    m_qualityCode = static_cast<uint32_t>(static_cast<int32_t>(quality));
    m_timeStamp = timeStamp;
    m_lastError = error;
}

void CHmiPlantObjectProperty::SetWriteResult(const uint32_t& status, const CWqREF& node,
                                             const uint32_t& error)
{
    CWqREF nodeCopy(node);
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastReplyStatus = status;
    std::swap(m_nodeRef, nodeCopy);
    m_lastError = error;
}

void CHmiPlantObjectProperty::SetRowMissing(const uint32_t& error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastError = error;
}

CWqInterfacePtr<HmiGfx::ICpmSource> CHmiPlantObjectProperty::CpmSource() const
{
    return m_owner ? m_owner->GetCpmSource() : nullptr;
}

CWqREF CHmiPlantObjectProperty::GetNodeId() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The returned copy is constructed before the guard is destroyed, so callers get a consistent
    // reference they can use without the lock.
    return m_nodeRef;
}

}  // namespace CCLumora
