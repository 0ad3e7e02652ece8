// The interface through which an alarm subscription and its notification
// sink reach the plant object that owns them: the runtime sources the owner
// keeps, the owner's list of running subscriptions, the hand-over of the
// alarms of a read-once subscription and the settling of its promise.
//
// The plant object implements it; the subscription side only calls it. Its
// AddRef, Release and QueryInterface are those of the owning object, which
// shares one reference count among all its parts.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/wqinterfaceptr.h"
#include "hmigfx/alarmsource.h"
#include "hmigfx/services.h"
#include "hmishd/services.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CAlarmSubscriptionBase;

// {904BE7E9-6B56-4AD0-B4EA-6E4DC7149389}
inline constexpr IID IID_IAlarmingSubscription = {
    0x904BE7E9, 0x6B56, 0x4AD0, {0xB4, 0xEA, 0x6E, 0x4D, 0xC7, 0x14, 0x93, 0x89}};

class IAlarmingSubscription : public IWqUnknown {
public:
    // The owner's alarm source with one added reference, or null when the
    // owner has none; never makes one.
    virtual CWqInterfacePtr<HmiGfx::IAlarmSource> GetAlarmSource() = 0;
    // The owner's system source, made on first use; null when it cannot be
    // made.
    virtual CWqInterfacePtr<HmiGfx::ISystemSource> GetSystemSource() = 0;
    // The owner lists the subscription and keeps one reference on it.
    virtual void AddSubscription(CAlarmSubscriptionBase* subscription) = 0;
    // The owner drops the first list entry holding that very pointer, and
    // its reference.
    virtual void RemoveSubscription(CAlarmSubscriptionBase* subscription) = 0;
    // The owner keeps a copy of the alarms of a read-once subscription.
    virtual WQRESULT SetAlarmData(const std::vector<WQVARIANT>& alarms) = 0;
    // Resolves `promise` with the kept alarms when `code` (already converted
    // for scripts) is not negative, rejects it with the code otherwise, and
    // hands the promise's callback to the script engine.
    virtual void HandlePromise(uint32_t code, HmiShd::IScriptPromise* promise) = 0;
    // The owner's own name resolver, made on first use; null when it cannot
    // be made.
    virtual CWqInterfacePtr<HmiGfx::INameResolver> GetNameResolver() = 0;

protected:
    ~IAlarmingSubscription() = default;
};

}  // namespace CCLumora
