/*
 * Receives alarms in batches of parallel columns, replaces the system references by system names,
 * and collects the result in m_alarmData for a script. Batches that arrive before
 * OnInitialDataComplete are only stored. For a running subscription that call, and every later
 * batch, ends in InvokeCallback. For a read-once subscription it passes the collected alarms to
 * the owner, has the promise settled and sets the event that ends the wait. Failures met while
 * collecting are kept in m_incomplete and m_lastStatus, and decide the final code there.
 */
#include "alarms/alarmsourcenotification.h"

#include <iterator>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/arrayof.h"
#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/queryinterface.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "framework/wqarrayinterfaceimpl.h"
#include "framework/zyberrorswap.h"

LUMORA_TRACE_UNIT(TessalyTraceEngine);

namespace CCLumora {

namespace {

// The expected type of batch columns 2 to 9.
constexpr uint16_t kColumnTypes[] = {ArrayType::kRef,      ArrayType::kRef,     ArrayType::kVariant,
                                     WQVT_ARRAY | WQVT_I4, ArrayType::kTime,    ArrayType::kVariant,
                                     ArrayType::kVariant,  WQVT_ARRAY | WQVT_I4};

// A null pointer counts as zero too, so NameSystems requests a name for neither.
bool IsZero(const REF* ref) noexcept
{
    if (ref == nullptr) {
        return true;
    }
    for (uint32_t n : ref->n) {
        if (n != 0) {
            return false;
        }
    }
    return true;
}

// The text of a name answer as a string value (type 50), up to its first
// "::"; an empty value when there is none. An answer's own string is
// shared, not copied.
CWqVariant NameText(IWqArrayVariant* names, uint32_t index, uint32_t count)
{
    CWqVariant text;
    // The answer may be missing altogether or shorter than the request; both leave the name empty.
    if (names == nullptr || index >= count) {
        return text;
    }
    CWqVariant element;
    if (WQ_FAILED(names->ElementAt(index, element.Ptr()))) {
        return text;
    }
    const CWqString whole = ValueText(element.Get());
    if (whole.IsNull()) {
        return text;
    }
    // Only the system part of "System::..." is the system's name.
    const std::wstring_view view(whole.Text(), whole.Length());
    // For example "Sys1::Pump" has its separator at 4, so the first four characters, "Sys1", are
    // kept.
    const size_t separator = view.find(L"::");
    if (separator == std::wstring_view::npos) {
        return CWqVariant(whole);
    }
    return CWqVariant(CWqString(view.data(), static_cast<int32_t>(separator)));
}

}  // namespace

// `systemSource` is copied into m_systemSource and then moved into m_alarmData. Members are
// initialised in the order the class declares them, so m_systemSource must stay declared before
// m_alarmData, or it would copy an emptied pointer.
CAlarmSourceNotification::CAlarmSourceNotification(
    CWqInterfacePtr<HmiShd::IScriptCallback> callback,
    CWqInterfacePtr<HmiGfx::ISystemSource> systemSource,
    CWqInterfacePtr<IAlarmingSubscription> owner, CWqInterfacePtr<IWqUnknown> completionContext,
    bool readOnce, CWqInterfacePtr<IWqUnknown> subscription)
    : m_subscription(std::move(subscription)),
      m_owner(std::move(owner)),
      m_callback(std::move(callback)),
      m_systemSource(systemSource),
      m_alarmData(std::move(systemSource)),
      m_readOnce(readOnce),
      m_completionContext(std::move(completionContext)),
      m_event(KLAVCreateEvent(nullptr, 0, nullptr))
{
}

CAlarmSourceNotification::~CAlarmSourceNotification()
{
    if (m_event != nullptr) {
        KLAVDestroyEvent(m_event);
    }
}

WQRESULT CAlarmSourceNotification::QueryInterface(const IID& iid, void** out)
{
    using Self = CAlarmSourceNotification;
    static constexpr InterfaceEntry<Self> kInterfaces[] = {
        InterfaceRow<Self, HmiGfx::IAlarmSourceNotification>(IID_IWqUnknown),
        InterfaceRow<Self, HmiGfx::IAlarmSourceNotification>(HmiGfx::IID_IAlarmSourceNotification),
    };
    return QueryInterfaceFromTable(this, kInterfaces, iid, out);
}

// On success `names` becomes a string array with one element per reference, in the same order. On
// every early return it is left untouched, and CollectBatch then stores the batch without names.
void CAlarmSourceNotification::NameSystems(const WQVARIANT& systemRefs, CWqVariant* names)
{
    ColumnView refs;
    if (!m_systemSource || !OpenElementsOf(refs, systemRefs, WQVT_REF)) {
        return;
    }
    // Only references that name something are asked for; `asked` keeps the
    // alarm of each.
    std::vector<WQVARIANT> request;
    std::vector<uint32_t> asked;
    const uint32_t count = refs.Count();
    // Room for the largest case is reserved first, so push_back cannot throw below, between
    // copying a reference and storing the raw variant that holds it.
    request.reserve(count);
    asked.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const REF* ref = refs.At(i).refVal;
        if (IsZero(ref)) {
            continue;
        }
        WQVARIANT element;
        WqVariantInit(&element);
        // If the copy fails, the element is still pushed, as an empty variant, so that `request`
        // and `asked` keep the same length and positions.
        REF* copy = nullptr;
        if (WqCopyREF(ref, &copy) == WQ_S_OK) {
            element.vt = WQVT_REF;
            element.refVal = copy;
        }
        request.push_back(element);
        asked.push_back(i);
    }
    CWqInterfacePtr<IWqArrayVariant> list;
    if (WQ_FAILED(
            WqInternal::CWqArrayInterfaceImplVariant::Create(std::move(request), list.receive()))) {
        return;
    }
    CWqInterfacePtr<IWqArrayVariant> answer;
    if (WQ_FAILED(m_systemSource->GetNames(kNameKindSystem, list.get(), answer.receive()))) {
        return;
    }
    uint32_t answered = 0;
    // A successful call may still bring no answer object; it then counts as zero answers.
    if (answer && WQ_FAILED(answer->Count(&answered))) {
        answered = 0;
    }
    std::vector<CWqVariant> texts(count);
    for (uint32_t j = 0; j < asked.size(); ++j) {
        // Puts each answer back in its alarm's place. For references {A, zero, B}, `asked` is {0,
        // 2}: answer 0 goes to texts[0], answer 1 to texts[2], and texts[1] stays empty.
        texts[asked[j]] = NameText(answer.get(), j, answered);
    }
    CWqSafeArray array;
    if (array.Create(WQVT_STR, 1, count, 0) != WQ_S_OK) {
        return;
    }
    const CWqString empty(L"");
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        const WQVARIANT& text = texts[i].Get();
        WqSafeArrayPutElement(
            array.Get(), &index,
            text.vt == WQVT_STR && text.strVal != nullptr ? text.strVal : empty.Handle());
    }
    // The old value is cleared before the variant is filled by hand. Detach passes the array to
    // the variant; until then `array` owns it.
    names->Clear();
    names->Get().vt = ArrayType::kString;
    names->Get().parray = array.Detach();
}

WQRESULT CAlarmSourceNotification::OnAlarmData(WQVARIANT status, WQVARIANT systemRefs,
                                               WQVARIANT eventIds, WQVARIANT eventData,
                                               WQVARIANT states, WQVARIANT timeStamps,
                                               WQVARIANT attributeIds, WQVARIANT attributeValues,
                                               WQVARIANT errors)
{
    // Holds a reference for the whole call, because the script callback run below may lead to the
    // last outside reference being released.
    const CWqInterfacePtr<CAlarmSourceNotification> self(this);
    try {
        // The order must match kColumnTypes and the fixed indexes that CollectBatch uses.
        const WQVARIANT* const columns[] = {&systemRefs, &eventIds,     &eventData,       &states,
                                            &timeStamps, &attributeIds, &attributeValues, &errors};
        return CollectBatch(status, columns);
    } catch (const std::bad_alloc&) {
        // Remembered so that a read-once subscription later reports lack of memory instead of
        // handing over a partial list as complete.
        m_incomplete = true;
        return WQ_E_OUTOFMEMORY;
    }
}

WQRESULT CAlarmSourceNotification::CollectBatch(const WQVARIANT& status,
                                                const WQVARIANT* const (&columns)[8])
{
    WQRESULT result = WQ_E_FAIL;
    bool report = false;
    for (size_t k = 0; k < std::size(columns); ++k) {
        // One column with the wrong type or without an array turns the whole batch into a mere
        // status report; none of its alarms are stored.
        report = report || columns[k]->vt != kColumnTypes[k] || columns[k]->parray == nullptr;
    }
    const WQVARIANT& systemRefs = *columns[0];
    bool rejected = report;
    if (report) {
        result = static_cast<WQRESULT>(VariantToUInt32(status));
        // Each such report replaces the one before it. OnInitialDataComplete lets the last one, if
        // it is a failure, override its own code.
        m_lastStatus = static_cast<uint32_t>(result);
    } else if (!m_finished && !m_closed) {
        uint32_t dims = 0;
        const WQSAFEARRAYBOUND* bounds = nullptr;
        // The references must form a one-dimensional array, as NameSystems reads them by a single
        // index.
        rejected = WQ_FAILED(WqSafeArrayGetBounds(systemRefs.parray, &dims, &bounds)) ||
                   bounds == nullptr || dims != 1;
        if (!rejected) {
            CWqVariant names;
            NameSystems(systemRefs, &names);
            // Event data, states and time stamps are checked for their type above but not passed
            // on.
            result = m_alarmData.AddAlarmData(status, names.Get(), *columns[1], *columns[5],
                                              *columns[6], *columns[7]);
            m_incomplete = m_incomplete || result == WQ_E_OUTOFMEMORY;
        }
    }
    if (!m_readOnce && !m_initialDataComplete) {
        // The part of the initial data that a script will never see.
        const WQRESULT batchStatus = static_cast<WQRESULT>(VariantToUInt32(status));
        if (WQ_FAILED(batchStatus)) {
            LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError,
                         "CAlarmSourceNotification::OnAlarmData - initial alarm data failed: "
                         "0x%1:x",
                         static_cast<uint32_t>(batchStatus));
        } else if (rejected || result == WQ_E_OUTOFMEMORY) {
            LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError,
                         "CAlarmSourceNotification::OnAlarmData - initial alarm data rejected");
        }
    }
    if (m_initialDataComplete) {
        // The callback's result replaces that of the batch. It also runs after a status report or
        // a rejected batch.
        result = InvokeCallback();
    }
    return result;
}

WQRESULT CAlarmSourceNotification::OnInitialDataComplete(WQVARIANT)
{
    const CWqInterfacePtr<CAlarmSourceNotification> self(this);
    // Set before the callback runs, so a batch that arrives from now on is announced by
    // CollectBatch itself.
    m_initialDataComplete = true;
    if (!m_readOnce) {
        try {
            return InvokeCallback();
        } catch (const std::bad_alloc&) {
            return WQ_E_OUTOFMEMORY;
        }
    }
    // Given up whatever happens below.
    CWqInterfacePtr<IWqUnknown> subscription = std::move(m_subscription);
    // Moving the references into locals empties the members, so a second completion finds no owner
    // and fails, while the objects stay alive until this call returns.
    CWqInterfacePtr<IWqUnknown> context = std::move(m_completionContext);
    CWqInterfacePtr<IAlarmingSubscription> owner = std::move(m_owner);
    // A closing notice before this completion does not stop it: the waiting
    // Start still needs the attempt settled.
    if (!owner || m_finished) {
        return WQ_E_FAIL;
    }
    // Set before Claim, so later batches are not collected, whichever side wins.
    m_finished = true;
    if (!Claim()) {
        // The waiting Start gave up first: nothing is handed over.
        return WQ_E_TIMEOUT;
    }
    // From here on the attempt is settled and the event set, whatever fails.
    WQRESULT code = WQ_E_FAIL;
    try {
        std::vector<WQVARIANT> alarms = m_alarmData.GetAlarms();
        // No alarms at all counts as a failure. The owner keeps its own copy, so the variants here
        // are cleared afterwards.
        code = alarms.empty() ? WQ_E_FAIL : owner->SetAlarmData(alarms);
        for (WQVARIANT& alarm : alarms) {
            WqVariantClear(&alarm);
        }
    } catch (const std::bad_alloc&) {
        code = WQ_E_OUTOFMEMORY;
    }
    if (m_incomplete) {
        // A batch was lost: the alarms handed over are not all there are.
        code = WQ_E_OUTOFMEMORY;
    }
    // Checked last, so it has the highest rank: a failing status wins over a lost batch, which
    // wins over the result of the hand-over.
    if (WQ_FAILED(static_cast<WQRESULT>(m_lastStatus))) {
        code = static_cast<WQRESULT>(m_lastStatus);
    }
    CWqInterfacePtr<HmiShd::IScriptPromise> promise;
    // Without a context `promise` stays null; the owner is called all the same.
    if (context) {
        context->QueryInterface(HmiShd::IID_IScriptPromise, promise.receive_void());
    }
    owner->HandlePromise(static_cast<uint32_t>(ScriptCodeAlarm(code)), promise.get());
    // Comes after HandlePromise, so that a woken waiter finds the promise already dealt with.
    KLAVSetEvent(m_event);
    return code;
}

WQRESULT CAlarmSourceNotification::OnOtherNotification(WQVARIANT, WQVARIANT)
{
    return WQ_E_NOTSUPPORTED;
}

WQRESULT CAlarmSourceNotification::OnSubscriptionClosed(WQVARIANT)
{
    const CWqInterfacePtr<CAlarmSourceNotification> self(this);
    // CollectBatch stores nothing from now on. m_finished stays as it is, so a read-once
    // completion can still settle.
    m_closed = true;
    // m_callback is already empty when the local releases the callback, so a call coming back in
    // during that release finds none.
    CWqInterfacePtr<HmiShd::IScriptCallback> callback = std::move(m_callback);
    return WQ_S_OK;
}

WQRESULT CAlarmSourceNotification::InvokeCallback()
{
    if (!m_callback) {
        LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError,
                     "Invoke Callback called even after Subscription closed!");
        return WQ_E_FAIL;
    }
    // Its own reference: if the script closes the subscription while it runs, OnSubscriptionClosed
    // empties m_callback, but the callback must outlast the call.
    const CWqInterfacePtr<HmiShd::IScriptCallback> callback = m_callback;
    CWqInterfacePtr<HmiShd::IScriptEngine> engine;
    if (WQ_FAILED(callback->GetScriptEngine(engine.receive())) || !engine) {
        return WQ_E_FAIL;
    }
    // Cleared on every way out.
    struct Arguments {
        // All three are initialised at once, so the destructor can clear them even when fewer are
        // filled or GetCallbackArguments throws.
        Arguments() noexcept
        {
            for (WQVARIANT& a : values) {
                WqVariantInit(&a);
            }
        }
        ~Arguments()
        {
            for (WQVARIANT& a : values) {
                WqVariantClear(&a);
            }
        }
        WQVARIANT values[3];
    } arguments;
    uint32_t count = 0;
    m_alarmData.GetCallbackArguments(&count, arguments.values);
    if (count == 0) {
        LUMORA_TRACE(TessalyTraceEngine, kTraceLevelDetail,
                     "Notification received from AlarmSource but no alarms available to send to "
                     "consumer!");
        return WQ_E_FAIL;
    }
    // `params` only points into `arguments`, which must therefore live until ExecuteScriptCallback
    // returns.
    WQDISPPARAMS params{arguments.values, nullptr, count};
    return engine->ExecuteScriptCallback(0, callback.get(), &params, 0, nullptr);
}

}  // namespace CCLumora
