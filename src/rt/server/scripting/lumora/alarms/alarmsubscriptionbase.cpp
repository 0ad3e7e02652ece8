/*
 * Turns the stored settings into one Subscribe call on the owner's alarm source, with a new sink
 * for each attempt that receives the alarms. Start uses the settings as they are at that moment,
 * so a later change counts for the next Start. In normal mode the handle then stays open and the
 * owner lists the object; in read-once mode Start blocks until the attempt is settled or given up,
 * then closes. The object and its sink refer to each other, so each way out of an attempt has to
 * release m_sink, or both stay alive.
 */
#include "alarms/alarmsubscriptionbase.h"

#include <new>
#include <utility>

#include "alarms/alarmsourcenotification.h"
#include "common/fullqualifiednamehelper.h"
#include "framework/arraytypes.h"
#include "framework/resultcodes.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "framework/wqsafearray.h"
#include "klav/klavfoundation.h"

LUMORA_TRACE_UNIT(TessalyTraceEngine);

namespace CCLumora {

namespace {

// The attribute ids requested from the alarm source, in this order (29
// twice); AlarmAttributeKey names those that come back with a key.
constexpr int32_t kRequestedAttributeIds[] = {
    7,  8,  9,  1,  25, 6,  46, 13, 26, 27, 47, 48, 29, 39, 3,  12, 15, 10, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 33, 36, 29, 28, 35, 2,  4,  5,  14, 31, 32,
    40, 41, 42, 45, 59, 62, 61, 63, 11, 68, 67, 44, 64, 43, 70, 71, 73};

// The fixed values of the parameter array.
constexpr int32_t kParameterVersion = 1;
constexpr int32_t kParameterInitialData = 1;
constexpr int32_t kParameterStateMask = 15;
constexpr int32_t kParameterBatchSize = 1000;
constexpr int32_t kParameterChanges = 1;

CWqVariant Int32Value(int32_t value)
{
    CWqVariant v;
    v.Get().vt = WQVT_I4;
    v.Get().lVal = value;
    return v;
}

CWqVariant UInt32Value(uint32_t value)
{
    CWqVariant v;
    v.Get().vt = WQVT_UI4;
    v.Get().ulVal = value;
    return v;
}

void RequestedAttributeIds(WQVARIANT* out)
{
    CWqSafeArray array;
    void* data = nullptr;
    constexpr uint32_t count = sizeof(kRequestedAttributeIds) / sizeof(kRequestedAttributeIds[0]);
    // On failure `*out` stays as the caller made it, so it has to come in as an empty variant;
    // Subscribe then gets an empty value instead of the id list.
    if (array.Create(WQVT_I4, 1, count, 0) != WQ_S_OK ||
        WQ_FAILED(WqSafeArrayAccessData(array.Get(), &data)) || data == nullptr) {
        return;
    }
    auto* ids = static_cast<int32_t*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        ids[i] = kRequestedAttributeIds[i];
    }
    WqSafeArrayUnaccessData(array.Get());
    out->vt = WQVT_ARRAY | WQVT_I4;
    // Detach hands the array to `*out`, so the local wrapper no longer frees it on return.
    out->parray = array.Detach();
}

// Replaces `*result` by `value` when `*result` can be cleared.
WQRESULT StoreInto(WQVARIANT* result, CWqVariant& value)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    MoveToResult(value, result);
    return WQ_S_OK;
}

}  // namespace

CAlarmSubscriptionBase::CAlarmSubscriptionBase(CWqInterfacePtr<IAlarmingSubscription> owner)
    : m_owner(std::move(owner))
{
}

CAlarmSubscriptionBase::~CAlarmSubscriptionBase()
{
    // The destructor closes by itself instead of calling CloseSubscription, and does not unlist.
    // The fields are released only after Close, so that sink and callback still exist while the
    // source shuts the subscription down.
    m_completionContext.reset();
    if (m_handle && !m_closed) {
        TraceMissingInitialData();
        m_closed = true;
        m_handle->Close();
    }
    m_sink.reset();
    m_callback.reset();
    m_handle.reset();
    m_owner.reset();
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

WQRESULT CAlarmSubscriptionBase::get_Filter(WQVARIANT* result)
{
    CWqVariant value(m_filter.IsNull() ? CWqString(L"") : m_filter);
    StoreInto(result, value);
    return WQ_S_OK;
}

WQRESULT CAlarmSubscriptionBase::put_Filter(WQVARIANT value)
{
    // The text replaces the whole filter without any check; a derived class that wants to combine
    // or test conditions has to do so before it calls this.
    m_filter = ValueText(value);
    return WQ_S_OK;
}

WQRESULT CAlarmSubscriptionBase::get_Language(WQVARIANT* result)
{
    CWqVariant value = UInt32Value(m_language);
    StoreInto(result, value);
    return WQ_S_OK;
}

WQRESULT CAlarmSubscriptionBase::put_Language(WQVARIANT value)
{
    m_language = VariantToUInt32(value);
    return WQ_S_OK;
}

WQRESULT CAlarmSubscriptionBase::get_SystemNames(WQVARIANT* result)
{
    // The stored names are a by-value copy: this copy shares nothing with
    // the script's storage.
    CWqVariant copy(m_systemNames);
    StoreInto(result, copy);
    return WQ_S_OK;
}

WQRESULT CAlarmSubscriptionBase::put_SystemNames(WQVARIANT value)
{
    if (&value != &m_systemNames.Get()) {
        // Kept beyond the call: by value (a refused value leaves none).
        CWqVariant copy;
        VariantCopyByValue(value, copy.Ptr());
        m_systemNames = std::move(copy);
    }
    return WQ_S_OK;
}

WQRESULT CAlarmSubscriptionBase::put_OnAlarm(WQVARIANT value)
{
    IWqUnknown* object = nullptr;
    // With the by-reference bit masked out, one comparison covers an object passed directly and
    // one passed through a pointer. A null pointer, or a pointer to null, ends up as "no object"
    // and clears the callback.
    const uint16_t type = value.vt & static_cast<uint16_t>(~WQVT_BYREF);
    if (type == WQVT_UNKNOWN || type == WQVT_DISPATCH) {
        if ((value.vt & WQVT_BYREF) != 0) {
            object =
                value.byref != nullptr ? *static_cast<IWqUnknown* const*>(value.byref) : nullptr;
        } else {
            object = value.punkVal;
        }
    }
    if (object != nullptr && static_cast<IWqUnknown*>(m_callback.get()) == object) {
        return WQ_S_OK;
    }
    // The old callback goes first, so an object that does not offer IScriptCallback leaves none
    // instead of the previous one. A sink that already exists keeps the callback it was
    // constructed with; the new one is used from the next Start on.
    m_callback.reset();
    if (object != nullptr) {
        object->QueryInterface(HmiShd::IID_IScriptCallback, m_callback.receive_void());
    }
    return WQ_S_OK;
}

WQRESULT CAlarmSubscriptionBase::SetCompletionContext(CWqInterfacePtr<IWqUnknown> context)
{
    if (context.get() != m_completionContext.get()) {
        m_completionContext = std::move(context);
    }
    return WQ_S_OK;
}

WQRESULT CAlarmSubscriptionBase::SetReadOnce()
{
    // Nothing in this class sets the flag back, so each later Start of this object is read-once
    // too.
    m_readOnce = true;
    return WQ_S_OK;
}

void CAlarmSubscriptionBase::BuildSubscribeParameters(
    WQVARIANT* out, const WQVARIANT& version, const WQVARIANT& language, const WQVARIANT& initial,
    const WQVARIANT& stateMask, const WQVARIANT& filter, const WQVARIANT& batchSize,
    const WQVARIANT& changes, const WQVARIANT& reserved8, const WQVARIANT& reserved9)
{
    CWqSafeArray array;
    // When the array cannot be made, `*out` is left untouched and the caller gets no error code.
    if (out == nullptr || array.Create(WQVT_VARIANT, 1, 10, 0) != WQ_S_OK) {
        return;
    }
    // Index 5 stays empty.
    const struct {
        int32_t index;
        const WQVARIANT* value;
    } elements[] = {{0, &version},   {1, &language}, {2, &initial},   {3, &stateMask}, {4, &filter},
                    {6, &batchSize}, {7, &changes},  {8, &reserved8}, {9, &reserved9}};
    for (const auto& e : elements) {
        WqSafeArrayPutElement(array.Get(), &e.index, e.value);
    }
    uint16_t vt = WQVT_VARIANT;
    WqSafeArrayGetVartype(array.Get(), &vt);
    // The array changes hands only when the old content of `*out` could be cleared; otherwise it
    // stays with the local wrapper.
    if (WQ_SUCCEEDED(WqVariantClear(out))) {
        out->vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
        out->parray = array.Detach();
    }
}

// ---------------------------------------------------------------------------
// Start, Stop, Dispose
// ---------------------------------------------------------------------------

WQRESULT CAlarmSubscriptionBase::Start()
{
    try {
        return StartUnguarded();
    } catch (const std::bad_alloc&) {
        // Whatever was subscribed is closed again; nothing is listed.
        if (m_handle && !m_closed) {
            m_closed = true;
            m_handle->Close();
        }
        // Both fields must be empty again: a handle left here would make the next Start fail with
        // ALARMSUBSCRIPTION_E_STARTED, and a sink left here would keep this object alive.
        m_handle.reset();
        m_sink.reset();
        return WQ_E_OUTOFMEMORY;
    }
}

WQRESULT CAlarmSubscriptionBase::StartUnguarded()
{
    const CWqInterfacePtr<HmiGfx::IAlarmSource> alarmSource =
        m_owner ? m_owner->GetAlarmSource() : nullptr;
    const CWqInterfacePtr<HmiGfx::ISystemSource> systemSource =
        m_owner ? m_owner->GetSystemSource() : nullptr;
    // A null owner also ends here, since it yields a null source; that is why m_owner is used
    // without a check further down. The completion context has not been taken yet and stays for
    // the next Start.
    if (!alarmSource) {
        LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError, "Alarm Data Source not initialized");
        return WQ_E_POINTER;
    }
    // The promise of this attempt; the sink holds its own reference.
    const CWqInterfacePtr<IWqUnknown> context = std::move(m_completionContext);
    // The context was moved out just above, so a Start refused here has used it up.
    if (m_handle) {
        return ALARMSUBSCRIPTION_E_STARTED;
    }
    auto* const made = new (std::nothrow)
        CAlarmSourceNotification(m_callback, systemSource, m_owner, context, m_readOnce,
                                 CWqInterfacePtr<IWqUnknown>(static_cast<IScriptDispose*>(this)));
    if (made == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    // The sink's count starts at 0 and this is its first reference. It must exist before the
    // pointer goes elsewhere, because a matching AddRef and Release by someone else would delete
    // the sink. It also keeps the sink and its event valid here after m_sink is reset.
    const CWqInterfacePtr<CAlarmSourceNotification> sink(made);
    m_sink = sink;

    CWqVariant ids;
    RequestedAttributeIds(ids.Ptr());
    CWqVariant parameters;
    const CWqVariant empty;
    BuildSubscribeParameters(parameters.Ptr(), Int32Value(kParameterVersion).Get(),
                             UInt32Value(m_language).Get(), Int32Value(kParameterInitialData).Get(),
                             Int32Value(kParameterStateMask).Get(),
                             CWqVariant(m_filter.IsNull() ? CWqString(L"") : m_filter).Get(),
                             Int32Value(kParameterBatchSize).Get(),
                             Int32Value(kParameterChanges).Get(), empty.Get(), empty.Get());
    CWqVariant systems;
    // The stored names are a by-value copy: so is this copy of them.
    const WQRESULT resolved = Marrowin::ResolveNamesToSRefs(
        m_owner->GetNameResolver(), CWqVariant(m_systemNames), systems.Ptr());
    // Names are resolved before anything is open at the source, so this failure only has to break
    // the reference cycle with the sink.
    if (WQ_FAILED(resolved)) {
        m_sink.reset();
        return resolved;
    }
    const WQRESULT subscribed = alarmSource->Subscribe(systems.Get(), ids.Get(), parameters.Get(),
                                                       sink.get(), m_handle.receive());
    // A success without a handle is a failure too, except when a read-once sink has already won
    // the claim: the source may call the sink before Subscribe returns. Then the promise is being
    // settled, and reporting an error as well would give the attempt two outcomes.
    if (WQ_FAILED(subscribed) || !m_handle) {
        m_handle.reset();
        // A read-once sink may be settling already: then its event follows.
        if (WQ_FAILED(subscribed) || !m_readOnce || sink->Claim()) {
            m_sink.reset();
            return WQ_FAILED(subscribed) ? subscribed : WQ_E_FAIL;
        }
        KLAVWaitForSingleEvent(sink->Event(), KLAV_INFINITE);
        m_sink.reset();
        return WQ_S_OK;
    }
    // An earlier close leaves this flag true. Without the reset, CloseSubscription would refuse to
    // close the new handle and the destructor would skip it.
    m_closed = false;
    if (!m_readOnce) {
        // The flag follows the call, so if adding runs out of memory, Start closes the handle and
        // a later Unlist does not remove an entry that was never made.
        m_owner->AddSubscription(this);
        m_listed = true;
        return subscribed;
    }
    return WaitForReadOnce(sink);
}

WQRESULT CAlarmSubscriptionBase::WaitForReadOnce(
    const CWqInterfacePtr<CAlarmSourceNotification>& sink)
{
    // On completion the sink drops its reference on this object, so the caller of Start must hold
    // one for the whole wait. If 30000 ms pass and Claim returns true here, the result is
    // WQ_E_TIMEOUT and a later completion finds the claim taken. If the sink claimed just before,
    // Claim returns false and the attempt still succeeds.
    const uint32_t waited = KLAVWaitForSingleEvent(sink->Event(), kReadOnceWaitMilliseconds);
    if (waited != KLAV_WAIT_SIGNALLED) {
        if (sink->Claim()) {
            // Given up: whatever arrives later hands nothing over.
            CloseSubscription();
            m_sink.reset();
            return waited == KLAV_WAIT_TIMEOUT ? WQ_E_TIMEOUT : WQ_E_FAIL;
        }
        // The sink is settling the attempt: its event follows at once.
        KLAVWaitForSingleEvent(sink->Event(), KLAV_INFINITE);
    }
    KLAVResetEvent(sink->Event());
    // The result of closing is ignored, because the promise is already settled and the read has
    // succeeded.
    CloseSubscription();
    return WQ_S_OK;
}

WQRESULT CAlarmSubscriptionBase::CloseSubscription()
{
    if (!m_handle) {
        return WQ_E_NOTFOUND;
    }
    if (m_closed) {
        return WQ_E_FAIL;
    }
    // Must come before the sink is released, since the check asks the sink whether its initial
    // data is complete.
    TraceMissingInitialData();
    m_closed = true;
    // Flag and handle are changed before Close runs, so a nested call during Close finds no handle
    // and returns WQ_E_NOTFOUND instead of closing twice.
    const CWqInterfacePtr<HmiGfx::IAlarmSourceSubscription> handle = std::move(m_handle);
    const WQRESULT closed = handle->Close();
    // This may drop the last reference on the sink, and with it the sink's reference on this
    // object. No member is used afterwards, and Stop and Dispose hold a reference of their own.
    m_sink.reset();
    return closed;
}

WQRESULT CAlarmSubscriptionBase::Stop()
{
    if (!m_handle) {
        return WQ_E_NOTFOUND;
    }
    // Unlisting may release the owner's reference on this object.
    const CWqInterfacePtr<IScriptDispose> self(this);
    const WQRESULT closed = CloseSubscription();
    Unlist();
    return closed;
}

WQRESULT CAlarmSubscriptionBase::Dispose()
{
    // Works in any state, also before Start or a second time, because each step checks or
    // tolerates an empty field. Owner, filter, language and system names are kept.
    const CWqInterfacePtr<IScriptDispose> self(this);
    if (m_handle && !m_closed) {
        CloseSubscription();
    }
    m_sink.reset();
    Unlist();
    m_callback.reset();
    return WQ_S_OK;
}

void CAlarmSubscriptionBase::TraceMissingInitialData() const
{
    if (!m_readOnce && m_sink && !m_sink->InitialDataComplete()) {
        LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError,
                     "CAlarmSubscriptionBase - subscription closed without its initial alarm data");
    }
}

void CAlarmSubscriptionBase::Unlist()
{
    // The flag is cleared before the owner is called, so a nested Unlist does nothing. Read-once
    // subscriptions are never listed and pass through here without effect.
    if (m_listed && m_owner) {
        m_listed = false;
        m_owner->RemoveSubscription(this);
    }
}

}  // namespace CCLumora
