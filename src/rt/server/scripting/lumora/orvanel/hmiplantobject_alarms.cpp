// The plant object's alarm side: GetActiveAlarms, CreateAlarmSubscription
// and the IAlarmingSubscription part its subscriptions call.
#include <mutex>
#include <new>
#include <utility>

#include "alarms/hmiplantobjectalarmsubscription.h"
#include "common/datasourcefactory.h"
#include "framework/arraytypes.h"
#include "framework/scriptpromise.h"
#include "framework/tracing.h"
#include "framework/wqerrorformatter.h"
#include "framework/zyberrorswap.h"
#include "orvanel/hmiplantobject.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

const CWqString kGetActiveAlarmsName(L"CCLumora::CHmiPlantObject::GetActiveAlarms");
const CWqString kCreateAlarmSubscriptionName(L"CCLumora::CHmiPlantObject::CreateAlarmSubscription");
const CWqString kHandlePromiseName(L"CCLumora::CHmiPlantObject::HandlePromise");

// Makes the source configured under `key` and stores it in `field`, which takes over the
// reference. Success without an object is turned into WQ_E_FAIL, so that WQ_S_OK means a non-null
// field. On failure the field stays as it was, which lets the callers, who test it for null first,
// try again on their next call.
template <class T>
WQRESULT CreateFromKey(const wchar_t* key, CWqInterfacePtr<T>* field)
{
    const CWqString name(key);
    T* made = nullptr;
    const WQRESULT code = CreateSourceFromConfiguration(name.Handle(), &made);
    if (WQ_SUCCEEDED(code) && made != nullptr) {
        field->attach(made);
        return WQ_S_OK;
    }
    return WQ_FAILED(code) ? code : WQ_E_FAIL;
}

}  // namespace

CWqString CHmiPlantObject::AlarmAreaPath()
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    // The index operator inserts an empty path when the current view has no entry, so this read
    // can change the map and needs the lock. An entry added this way is a view like the others
    // from then on.
    return m_viewMap[m_currentView];
}

WQRESULT CHmiPlantObject::CreateAlarmSource()
{
    if (m_alarmSource) {
        return WQ_S_OK;
    }
    return CreateFromKey(L"AlarmSource", &m_alarmSource);
}

WQRESULT CHmiPlantObject::GetActiveAlarms(WQVARIANT* language, WQVARIANT* includeChildren,
                                          WQVARIANT* filter, WQVARIANT* result)
{
    // A promise made before memory ran out is never handed out: nobody
    // waits on it. Start answers for itself.
    try {
        const CDurationTrace duration(kGetActiveAlarmsName);
        // Failures up to the creation of the subscription return before a promise exists: the
        // script gets only the code and `result` is left alone. Later failures reach it both as
        // the code and as a rejected promise.
        WQRESULT code = CreateAlarmSource();
        if (WQ_FAILED(code)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                         "CHmiPlantObject::GetActiveAlarms Create AlarmSource failed");
            WriteDurationLine(duration);
            return ScriptCodePlant(code);
        }
        auto* const made = new (std::nothrow) CHMIPlantObjectAlarmSubscription(
            CWqInterfacePtr<IAlarmingSubscription>(this), AlarmAreaPath());
        if (made == nullptr) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                         "CHmiPlantObject::GetActiveAlarms: Subscription pointer is null");
            WriteDurationLine(duration);
            return ScriptCodePlant(WQ_E_FAIL);
        }
        // Holds the subscription for the whole call, whether or not Start gets far enough to have
        // it listed.
        const CWqInterfacePtr<CHMIPlantObjectAlarmSubscription> subscription(made);
        CScriptPromise promise;
        promise.Create();
        WQRESULT widened = WQ_S_OK;
        if (includeChildren != nullptr) {
            CWqVariant flag;
            // The conversion goes into a temporary, so the script's own value keeps its type. A
            // value that cannot be read as a boolean counts as false and is no error: the read
            // then covers the area without its children.
            if (WQ_SUCCEEDED(WqVariantChangeType(flag.Ptr(), includeChildren, 0, WQVT_BOOL)) &&
                flag.Get().vt == WQVT_BOOL && flag.Get().boolVal) {
                CWqVariant on;
                on.Get().vt = WQVT_UI1;
                on.Get().bVal = 1;
                widened = subscription->put_IncludeChildren(on.Get());
            }
        }
        WQVARIANT none;
        WqVariantInit(&none);
        // A refused filter, or children that could not be added, ends the
        // read as a failed Start does.
        code = ScriptCodeAlarm(WQ_FAILED(widened)
                                   ? widened
                                   : subscription->put_Filter(filter != nullptr ? *filter : none));
        if (WQ_SUCCEEDED(code)) {
            subscription->put_Language(language != nullptr ? *language : none);
            // The promise and the read-once mode have to be in place before Start, because the
            // completion arrives on the alarm source's thread while Start is still waiting, and it
            // settles the promise it finds there.
            subscription->SetCompletionContext(CWqInterfacePtr<IWqUnknown>(promise.get()));
            subscription->SetReadOnce();
            // What Start writes as its own result is dropped; the script's result is the promise
            // handed out below.
            CWqVariant discarded;
            code = subscription->Start(discarded.Ptr());
        }
        if (WQ_FAILED(code)) {
            // Start's completion settles the promise only when the read was carried out, so a
            // failure is settled here. The negative code makes HandlePromise reject without
            // attaching alarms.
            HandlePromise(static_cast<uint32_t>(ScriptCodeAlarm(code)), promise.get());
        }
        promise.HandOut(result);
        WriteDurationLine(duration);
        return ScriptCodePlant(code);
    } catch (const std::bad_alloc&) {
        return ScriptCodePlant(WQ_E_OUTOFMEMORY);
    }
}

WQRESULT CHmiPlantObject::CreateAlarmSubscription(WQVARIANT* result)
{
    const CDurationTrace duration(kCreateAlarmSubscriptionName);
    CWqVariant value;
    // A missing alarm source is only traced: the script receives an empty value together with
    // WQ_S_OK and has to test the value. Memory running out while the area path is built does
    // return a failure, with `result` untouched.
    if (WQ_FAILED(CreateAlarmSource())) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "CHmiPlantObject::CreateAlarmSubscription Create AlarmSource failed");
    } else {
        try {
            if (auto* const made = new (std::nothrow) CHMIPlantObjectAlarmSubscription(
                    CWqInterfacePtr<IAlarmingSubscription>(this), AlarmAreaPath())) {
                // Keeps the new object alive until `value` holds a reference of its own. Nothing
                // is started or listed here.
                const CWqInterfacePtr<CHMIPlantObjectAlarmSubscription> subscription(made);
                value.SetObject(static_cast<IScriptHmiPlantObjectAlarmSubscription*>(made));
            }
        } catch (const std::bad_alloc&) {
            WriteDurationLine(duration);
            return ScriptCodePlant(WQ_E_OUTOFMEMORY);
        }
    }
    if (result != nullptr) {
        MoveToResult(value, result);
    }
    WriteDurationLine(duration);
    return WQ_S_OK;
}

// ---------------------------------------------------------------------------
// IAlarmingSubscription
// ---------------------------------------------------------------------------

CWqInterfacePtr<HmiGfx::IAlarmSource> CHmiPlantObject::GetAlarmSource()
{
    return m_alarmSource;
}

CWqInterfacePtr<HmiGfx::ISystemSource> CHmiPlantObject::GetSystemSource()
{
    // The source is made on the first call and reused afterwards. A failed creation is traced and
    // returns null, so callers have to test the pointer; GetNameResolver works the same way.
    if (!m_systemSource && WQ_FAILED(CreateFromKey(L"SystemSource", &m_systemSource))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1: Failed to create system source",
                     "CCLumora::CHmiPlantObject::GetSystemSource");
    }
    return m_systemSource;
}

CWqInterfacePtr<HmiGfx::INameResolver> CHmiPlantObject::GetNameResolver()
{
    if (!m_nameResolver && WQ_FAILED(CreateFromKey(L"NameResolver", &m_nameResolver))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1: Failed to create name resolver",
                     "CCLumora::CHmiPlantObject::GetNameResolver");
    }
    return m_nameResolver;
}

void CHmiPlantObject::AddSubscription(CAlarmSubscriptionBase* subscription)
{
    if (subscription == nullptr) {
        return;
    }
    try {
        // The entry is added before the reference is taken. If push_back throws, no reference
        // exists yet that would have to be given back; in the other order it would leak.
        m_subscriptions.push_back(subscription);
        subscription->AddRef();
    } catch (const std::bad_alloc&) {
        // Not listed: the subscription lives on through its script's
        // reference.
    }
}

void CHmiPlantObject::RemoveSubscription(CAlarmSubscriptionBase* subscription)
{
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end(); ++it) {
        if (*it == subscription) {
            // The entry is erased before the release, because the release can delete the
            // subscription and, with it, the last reference to this object. Hence also the
            // immediate return. Only one entry goes per call, matching the single reference that
            // AddSubscription took for it.
            m_subscriptions.erase(it);
            subscription->Release();
            return;
        }
    }
}

WQRESULT CHmiPlantObject::SetAlarmData(const std::vector<WQVARIANT>& alarms)
{
    if (&alarms == &m_alarmResults) {
        return WQ_S_OK;
    }
    std::vector<WQVARIANT> copies;
    try {
        // Reserving up front makes this the only step that can throw. The push_back calls below
        // stay within the capacity, so no exception can drop variants already copied, whose
        // references the vector would not release.
        copies.reserve(alarms.size());
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
    for (const WQVARIANT& alarm : alarms) {
        WQVARIANT copy;
        WqVariantInit(&copy);
        // The sink's alarms are map objects the module made (type 25): the
        // copy is one more reference on each.
        WqVariantCopy(&copy, &alarm);
        copies.push_back(copy);
    }
    // After the swap `copies` holds the former alarms. With two kept and three new ones, the
    // member has three and the loop clears two. Since the new references were taken first, an
    // alarm present in both lists is never released down to zero.
    copies.swap(m_alarmResults);
    for (WQVARIANT& old : copies) {
        WqVariantClear(&old);
    }
    return WQ_S_OK;
}

void CHmiPlantObject::HandlePromise(uint32_t code, HmiShd::IScriptPromise* promise)
{
    // Called by the sink on a source thread, which sets its event after
    // this returns: nothing may leave it.
    try {
        const CDurationTrace duration(kHandlePromiseName);
        const CWqInterfacePtr<HmiShd::IScriptEngine> engine = ScriptEngineOf(promise);
        // Without an engine there is nothing to run the callback on, so the promise is left
        // unsettled.
        if (!engine) {
            WriteDurationLine(duration);
            return;
        }
        // The code arrives unsigned, but success is judged by its sign: 0x80004005 becomes
        // negative here and rejects the promise, while 0 resolves it with the alarms.
        const auto settling = static_cast<WQRESULT>(code);
        CWqVariant alarms;
        if (WQ_SUCCEEDED(settling)) {
            // The kept alarms are map objects the module made: each element
            // is one more reference on one.
            VariantFromVariantVector(m_alarmResults, alarms.Ptr());
            if (alarms.Get().vt == WQVT_EMPTY) {
                // No alarm kept: an array without elements.
                CWqSafeArray none;
                // Should even the empty array fail, `alarms` stays an empty variant and the
                // promise is settled all the same, so that the script is not left waiting.
                if (none.Create(WQVT_VARIANT, 1, 0, 0) == WQ_S_OK) {
                    alarms.Get().vt = ArrayType::kVariant;
                    alarms.Get().parray = none.Detach();
                }
            }
        }
        const WQRESULT executed =
            SettleScriptPromise(*promise, *engine.get(), settling, alarms.Get(),
                                static_cast<uint32_t>(ScriptCodeAlarm(WQ_E_OUTOFMEMORY)));
        // The method returns nothing, so a failure to settle can only be traced.
        if (WQ_FAILED(executed)) {
            const CWqErrorFormatter error(static_cast<uint32_t>(executed), "hmiplantobject",
                                          "CCLumora::CHmiPlantObject::HandlePromise");
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice, "ExecuteScriptCallback failed: %1",
                         error.Text());
        }
        WriteDurationLine(duration);
    } catch (const std::bad_alloc&) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1: out of memory",
                     "CCLumora::CHmiPlantObject::HandlePromise");
    }
}

void CHmiPlantObject::ReleaseAlarmSide() noexcept
{
    std::list<CAlarmSubscriptionBase*> listed;
    // The list is taken out first because a release may lead back into RemoveSubscription. That
    // call then finds an empty list, so it neither releases an entry twice nor erases the one this
    // loop stands on.
    listed.swap(m_subscriptions);
    for (CAlarmSubscriptionBase* subscription : listed) {
        subscription->Release();
    }
    // The elements are plain variants without a destructor of their own, so clearing the vector
    // alone would leak the reference each one holds.
    for (WQVARIANT& alarm : m_alarmResults) {
        WqVariantClear(&alarm);
    }
    m_alarmResults.clear();
}

}  // namespace CCLumora
