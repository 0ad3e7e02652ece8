// The notification sink that the runtime's alarm source calls back for one
// subscription attempt: it collects the batches of alarms as COnAlarmData
// and, in normal mode, delivers them to the script's OnAlarm function once
// the initial data is complete (every later batch at once); in read-once
// mode it hands the alarms to the owning plant object, which settles the
// promise, and wakes the thread that waits in the subscription's Start.
//
// Ownership: the sink holds one reference on each of the callback, the
// system source, the owner, the completion context and the subscription
// that made it; read-once completion gives up the owner, the context and the
// subscription. Each notification holds a reference on the sink for its
// whole run and moves members into locals before releasing them, since the
// last release of the subscription or of the plant object may run inside
// it.
//
// Threads: the alarm source calls the notifications one at a time on its
// own threads; the sink has no lock. Only the read-once claim (atomic) and
// the event are shared with the thread waiting in Start.
#pragma once

#include <atomic>
#include <cstdint>

#include "alarms/alarmingsubscription.h"
#include "alarms/onalarmdata.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqinterfaceptr.h"
#include "hmigfx/alarmsource.h"
#include "hmishd/services.h"
#include "klav/klavfoundation.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CAlarmSourceNotification final : public HmiGfx::IAlarmSourceNotification {
public:
    // Every pointer may be null. The count starts at 0.
    CAlarmSourceNotification(CWqInterfacePtr<HmiShd::IScriptCallback> callback,
                             CWqInterfacePtr<HmiGfx::ISystemSource> systemSource,
                             CWqInterfacePtr<IAlarmingSubscription> owner,
                             CWqInterfacePtr<IWqUnknown> completionContext, bool readOnce,
                             CWqInterfacePtr<IWqUnknown> subscription);
    CAlarmSourceNotification(const CAlarmSourceNotification&) = delete;
    CAlarmSourceNotification& operator=(const CAlarmSourceNotification&) = delete;

    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    // IWqUnknown and HmiGfx::IAlarmSourceNotification.
    WQRESULT QueryInterface(const IID& iid, void** out) override;

    // A batch: a status report when a column has another type (or a null
    // array); else converted and collected, and once the initial data is
    // complete delivered at once. Not collected after a read-once completion
    // or OnSubscriptionClosed. In normal mode an initial batch that fails
    // (negative status) or is rejected is traced at level 2.
    // WQ_E_OUTOFMEMORY when memory runs out.
    WQRESULT OnAlarmData(WQVARIANT status, WQVARIANT systemRefs, WQVARIANT eventIds,
                         WQVARIANT eventData, WQVARIANT states, WQVARIANT timeStamps,
                         WQVARIANT attributeIds, WQVARIANT attributeValues,
                         WQVARIANT errors) override;
    // Normal mode: delivers what was collected. Read-once mode: when this
    // sink wins the claim, hands the alarms to the owner, lets it settle the
    // promise and sets the event (also after OnSubscriptionClosed, and
    // also when memory runs out: the promise is then rejected); then lets go
    // of owner, context and subscription. Returns the unconverted code.
    WQRESULT OnInitialDataComplete(WQVARIANT status) override;
    // WQ_E_NOTSUPPORTED.
    WQRESULT OnOtherNotification(WQVARIANT kind, WQVARIANT data) override;
    // Drops the callback; 0.
    WQRESULT OnSubscriptionClosed(WQVARIANT status) override;

    // The read-once claim: true for the one caller (this sink's completion
    // or the waiting Start) that settles the attempt.
    bool Claim() noexcept { return !m_claimed.exchange(true); }
    // Set right after the read-once completion has settled the promise.
    KLAVEVENT Event() const noexcept { return m_event; }
    // OnInitialDataComplete has been called (read on any thread).
    bool InitialDataComplete() const noexcept { return m_initialDataComplete; }

private:
    friend class ::CWqAtomicRefCount;
    ~CAlarmSourceNotification();

    // OnAlarmData with columns 2 to 9 in order; may throw std::bad_alloc.
    WQRESULT CollectBatch(const WQVARIANT& status, const WQVARIANT* const (&columns)[8]);
    // The collected alarms to the callback; its result. May throw
    // std::bad_alloc.
    WQRESULT InvokeCallback();
    // The system names of a batch, one per element of `systemRefs`, into
    // `*names` (an array of strings), left empty without system source or
    // when the query fails. May throw std::bad_alloc.
    void NameSystems(const WQVARIANT& systemRefs, CWqVariant* names);

    CWqAtomicRefCount m_refCount;
    CWqInterfacePtr<IWqUnknown> m_subscription;
    CWqInterfacePtr<IAlarmingSubscription> m_owner;
    CWqInterfacePtr<HmiShd::IScriptCallback> m_callback;
    CWqInterfacePtr<HmiGfx::ISystemSource> m_systemSource;
    COnAlarmData m_alarmData;
    std::atomic<bool> m_initialDataComplete{false};
    // A read-once completion: no more collecting, no second completion.
    bool m_finished = false;
    // OnSubscriptionClosed: no more collecting.
    bool m_closed = false;
    // A batch was lost for want of memory: a read-once completion fails.
    bool m_incomplete = false;
    const bool m_readOnce;
    CWqInterfacePtr<IWqUnknown> m_completionContext;
    uint32_t m_lastStatus = 0;
    std::atomic<bool> m_claimed{false};
    KLAVEVENT m_event;
};

}  // namespace CCLumora
