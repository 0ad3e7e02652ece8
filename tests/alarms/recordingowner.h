// The one owner of the alarm-side unit tests: an IAlarmingSubscription that
// hands out the sources it was given and records every list change, alarm
// hand-over and promise it was asked to settle.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "alarms/alarmingsubscription.h"
#include "testobject.h"

namespace lumora_test {

class RecordingOwner final : public TestObject<CCLumora::IAlarmingSubscription> {
public:
    RecordingOwner() : TestObject(CCLumora::IID_IAlarmingSubscription) {}

    CWqInterfacePtr<HmiGfx::IAlarmSource> GetAlarmSource() override { return alarmSource; }
    CWqInterfacePtr<HmiGfx::ISystemSource> GetSystemSource() override { return systemSource; }
    CWqInterfacePtr<HmiGfx::INameResolver> GetNameResolver() override { return nameResolver; }
    void AddSubscription(CCLumora::CAlarmSubscriptionBase* s) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(s);
        added.push_back(s);
    }
    void RemoveSubscription(CCLumora::CAlarmSubscriptionBase* s) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        removed.push_back(s);
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == s) {
                list.erase(it);
                break;
            }
        }
    }
    WQRESULT SetAlarmData(const std::vector<WQVARIANT>& alarms) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        handedOver.push_back(alarms.size());
        return WQ_S_OK;
    }
    void HandlePromise(uint32_t code, HmiShd::IScriptPromise* promise) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        settled.push_back({code, promise});
    }

    struct Settled {
        uint32_t code;
        HmiShd::IScriptPromise* promise;
    };

    CWqInterfacePtr<HmiGfx::IAlarmSource> alarmSource;
    CWqInterfacePtr<HmiGfx::ISystemSource> systemSource;
    CWqInterfacePtr<HmiGfx::INameResolver> nameResolver;
    std::mutex mutex;
    // Guarded by mutex. The owner keeps no reference on listed subscriptions:
    // the tests hold them.
    std::vector<CCLumora::CAlarmSubscriptionBase*> list, added, removed;
    std::vector<size_t> handedOver;
    std::vector<Settled> settled;
};

}  // namespace lumora_test
