// The core of every alarm subscription: its settings (filter, language,
// system names, the OnAlarm callback), the subscription at the runtime's
// alarm source with a fixed list of attribute ids and parameters, and its
// stop. Normal mode: the subscription stays open and the owner lists it
// until Stop or Dispose. Read-once mode: Start waits (at most 30000 ms) for
// the alarms active now, which the sink hands to the owner, and closes the
// subscription again.
//
// Reference counting and QueryInterface belong to the most-derived class.
// The owner (the plant object, reached only through IAlarmingSubscription)
// is held with one reference; the sink of the latest Start holds this
// object until Stop, Dispose or CloseSubscription releases the sink field
// (or until its read-once completion).
//
// Threads: every operation runs on the script engine's thread; the class
// has no lock. A read-once Start shares only the sink's claim and event with
// the alarm source's thread.
#pragma once

#include <cstdint>

#include "alarms/alarmingsubscription.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqstring.h"
#include "framework/wqvariant.h"
#include "hmigfx/alarmsource.h"
#include "hmishd/scriptobject.h"
#include "hmishd/services.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CAlarmSourceNotification;

// The read-once wait in milliseconds.
inline constexpr uint32_t kReadOnceWaitMilliseconds = 30000;
// The language of a new subscription.
inline constexpr uint32_t kDefaultAlarmLanguage = 1033;

class CAlarmSubscriptionBase : public IScriptDispose {
public:
    // Closes an open subscription, releases the sink field, removes a listed
    // subscription from the owner and drops the callback; 0.
    WQRESULT Dispose() override;
    // Subscribes at the owner's alarm source: WQ_E_POINTER without one,
    // ALARMSUBSCRIPTION_E_STARTED when started, the failure of resolving
    // the system names or of Subscribe; WQ_E_FAIL when Subscribe succeeds
    // without a handle (nothing is listed); WQ_E_OUTOFMEMORY when memory
    // runs out. Normal mode: the owner lists the
    // subscription. Read-once mode: waits for the sink's completion; a
    // time-out that wins the claim closes the subscription and returns
    // WQ_E_TIMEOUT (any other wait result: WQ_E_FAIL), one that loses it
    // waits for the event the sink sets right after settling, and succeeds.
    virtual WQRESULT Start();
    // WQ_E_NOTFOUND when not started, WQ_E_FAIL when closed already;
    // otherwise closes, releases handle and sink, removes a listed
    // subscription from the owner (whatever Close returned) and returns
    // Close's result.
    virtual WQRESULT Stop();
    virtual WQRESULT get_Filter(WQVARIANT* result);
    virtual WQRESULT put_Filter(WQVARIANT value);
    virtual WQRESULT get_Language(WQVARIANT* result);
    virtual WQRESULT put_Language(WQVARIANT value);
    virtual WQRESULT get_SystemNames(WQVARIANT* result);
    virtual WQRESULT put_SystemNames(WQVARIANT value);
    // Takes an object only from type 25 or 53 (following 0x4000), asked for
    // HmiShd::IScriptCallback; anything else, or null, leaves no callback.
    virtual WQRESULT put_OnAlarm(WQVARIANT value);

    // The promise of a read-once subscription; taken at the next Start.
    WQRESULT SetCompletionContext(CWqInterfacePtr<IWqUnknown> context);
    WQRESULT SetReadOnce();
    // WQ_E_NOTFOUND when not started, WQ_E_FAIL when closed already;
    // otherwise closes, releases handle and sink, and returns Close's
    // result.
    WQRESULT CloseSubscription();

    // The ten-element parameter array of Subscribe (ArrayType::kVariant) into
    // `*out` from the nine values of indices 0 to 4 and 6 to 9.
    static void BuildSubscribeParameters(WQVARIANT* out, const WQVARIANT& version,
                                         const WQVARIANT& language, const WQVARIANT& initial,
                                         const WQVARIANT& stateMask, const WQVARIANT& filter,
                                         const WQVARIANT& batchSize, const WQVARIANT& changes,
                                         const WQVARIANT& reserved8, const WQVARIANT& reserved9);

    bool IsStarted() const noexcept { return m_handle.get() != nullptr; }
    const CWqString& Filter() const noexcept { return m_filter; }

protected:
    explicit CAlarmSubscriptionBase(CWqInterfacePtr<IAlarmingSubscription> owner);
    virtual ~CAlarmSubscriptionBase();
    CAlarmSubscriptionBase(const CAlarmSubscriptionBase&) = delete;
    CAlarmSubscriptionBase& operator=(const CAlarmSubscriptionBase&) = delete;

private:
    // Start without its guard against running out of memory.
    WQRESULT StartUnguarded();
    // Read-once: the wait for the sink's completion after a successful
    // Subscribe.
    WQRESULT WaitForReadOnce(const CWqInterfacePtr<CAlarmSourceNotification>& sink);
    // Normal mode: traces (level 2) a subscription being closed whose
    // initial data never completed (dropped by the source).
    void TraceMissingInitialData() const;
    // Removes the subscription from the owner's list when it is listed.
    void Unlist();

    CWqString m_filter;
    uint32_t m_language = kDefaultAlarmLanguage;
    CWqVariant m_systemNames;
    CWqInterfacePtr<IAlarmingSubscription> m_owner;
    CWqInterfacePtr<HmiGfx::IAlarmSourceSubscription> m_handle;
    CWqInterfacePtr<HmiShd::IScriptCallback> m_callback;
    CWqInterfacePtr<CAlarmSourceNotification> m_sink;
    CWqInterfacePtr<IWqUnknown> m_completionContext;
    bool m_readOnce = false;
    bool m_closed = false;
    // The owner holds this subscription in its list.
    bool m_listed = false;
};

}  // namespace CCLumora
