// The alarm source of the in-memory runtime (HmiGfx::IAlarmSource) and its
// subscriptions (HmiGfx::IAlarmSourceSubscription). Reserved slots answer
// WQ_E_NOTIMPL.
//
// Subscribe(systemRefs, attributeIds, parameters, sink, out subscription)
//   systemRefs: the systems whose alarms are wanted, as a list of
//     structured references (their reference's first number, else their
//     name "Plant1" or "Plant1::"), references (51) or names (50); empty
//     (type 0) or an empty list: every system. Elements that name no system
//     are left out, so such a list may select none.
//   attributeIds: the ids wanted (0x2004 or 0x2008; repeats allowed). Each
//     alarm carries one value per requested id, in that order; an id the
//     alarm does not carry gives an empty value (plant/alarmattributes.h
//     lists the ids).
//   parameters: an array of variants (0x2030), by index:
//     0  version, must be 1
//     1  language of the event texts (0: the runtime's)
//     2  1: send the alarms active now; 0: none (OnInitialDataComplete only)
//     3  state mask: bit (state - 1) admits state 1 Raised, 2 Cleared,
//        3 Acknowledged, 4 Normal (only changes reach Normal); 15 admits all
//     4  filter (50; empty: none) in the expression language of
//        plant/expression.h over attribute names; "Area" stands for every
//        view path "Sys.View::path" of the alarm's node
//     5  reserved, must be empty
//     6  most alarms per batch (0: no limit)
//     7  1: send a batch for every later change; 0: none
//     8, 9 reserved
//     Missing trailing elements default to 1, 0, 1, 15, "", -, 1000, 1.
//   A null sink or out pointer gives WQ_E_POINTER; a parameter of the wrong
//   type, a filter that does not parse or names an unknown attribute
//   WQ_E_INVALIDARG. On success *subscription is the open subscription
//   (one reference for the caller); the source keeps the sink until the
//   subscription is closed.
//
// Sink calls, on the alarm worker thread, one at a time per subscription:
//   OnAlarmData(status 0 (8), system refs 0x2033, event ids 0x2033 (alarm
//     references, see memruntime.h), event data 0x2030 (the alarm
//     node's reference), states 0x2004, modification times 0x200D,
//     attribute ids 0x2030 (each 0x2004), attribute values 0x2030 (each
//     0x2030), errors 0x2004 (0)): first the active alarms (Raised,
//     Cleared, Acknowledged) that pass the systems, the mask and the
//     filter, in system and file order, in batches;
//   OnInitialDataComplete(status 0);
//   then one batch of one alarm per change (Runtime::RaiseAlarm,
//     ClearAlarm, AcknowledgeAlarm, AddAlarm) that passes, with attribute
//     70 (NotificationReason) 2 raised, 3 acknowledged or cleared, 4 back
//     to normal (1 in the initial batches);
//   OnSubscriptionClosed(status 0) after Close; no batch follows it.
//   OnOtherNotification is never called.
//
// Answer plans of Source::Alarm apply to the initial data of a Subscribe:
// Inline sends it (and OnInitialDataComplete) inside Subscribe; Hold keeps
// it until ReleaseHeld / DropHeld; Drop never sends it (later changes still
// come); Twice sends it twice; Refuse fails Subscribe; FailStatus sends a
// status report instead (one batch with status `status` and empty columns)
// followed by OnInitialDataComplete; Malformed spoils column `column` (1 to
// 8: system refs .. errors) of every initial batch.
//
// FailKeepColumns sends the initial batches, then a status report with
// `status`, then OnInitialDataComplete. The malformations AlarmIdsOtherType,
// AlarmValuesShort and AlarmSystemZero spoil one alarm (`column`: its
// 1-based place) of the first initial batch.
//
// Close(): WQ_S_OK the first time, WQ_S_FALSE after that; a failure planned
// with Runtime::FailNextClose is returned instead and leaves the
// subscription open. Releasing the last reference of an open subscription
// closes it. Teardown closes every open subscription.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "hmigfx/alarmsource.h"
#include "plant/expression.h"
#include "sources/common.h"

namespace MemRuntime {
struct AlarmSpec;
}

namespace MemRuntime::internal {

class Core;

// The settings and the sink of one subscription; shared by the
// subscription object, the core's list of open subscriptions and the
// pending notifications.
struct SubscriptionState {
    ~SubscriptionState();

    // One sink call at a time; recursive because a sink may close its
    // subscription from inside a call.
    std::recursive_mutex callMutex;
    HmiGfx::IAlarmSourceNotification* sink = nullptr;  // held until closed
    std::atomic<bool> closed{false};

    std::vector<bool> systems;  // by system index; empty: all
    std::vector<int32_t> attributeIds;
    uint32_t language = 0;
    uint32_t stateMask = 15;
    uint32_t batchSize = 1000;
    bool sendInitial = true;
    bool sendChanges = true;
    std::unique_ptr<Expression> filter;
    std::vector<uint32_t> filterAttributes;  // attribute id per filter identifier
};

class AlarmSource final : public RefCounted<HmiGfx::IAlarmSource> {
public:
    explicit AlarmSource(std::shared_ptr<Core> core);

    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Subscribe(WQVARIANT systemRefs, WQVARIANT attributeIds, WQVARIANT parameters,
                       HmiGfx::IAlarmSourceNotification* sink,
                       HmiGfx::IAlarmSourceSubscription** subscription) override;

private:
    ~AlarmSource() override = default;
    std::shared_ptr<Core> m_core;
    Counted m_counted;
};

class AlarmSubscription final : public RefCounted<HmiGfx::IAlarmSourceSubscription> {
public:
    AlarmSubscription(std::shared_ptr<Core> core, std::shared_ptr<SubscriptionState> state);

    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT Close() override;

private:
    ~AlarmSubscription() override;
    // Close without the failures of Runtime::FailNextClose.
    WQRESULT CloseNow();
    std::shared_ptr<Core> m_core;
    std::shared_ptr<SubscriptionState> m_state;
    Counted m_counted;
};

// Changes of alarms (Runtime's API), with their notifications.
enum class AlarmChange { Raise, Clear, Acknowledge };
WQRESULT ChangeAlarm(Core& core, std::wstring_view system, uint32_t id, AlarmChange change,
                     std::wstring_view user);
WQRESULT AddAlarm(Core& core, const AlarmSpec& spec);

}  // namespace MemRuntime::internal
