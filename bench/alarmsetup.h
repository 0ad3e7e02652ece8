// Alarm delivery set up for the alarm benchmarks and the cost driver: a
// plant whose node "Tank" below "Area" carries a given number of raised
// alarms, the plant object of "Area", and a subscription of the area and
// everything below it that delivers to a callback counting what it gets.
//
//   lumora_bench::AreaSetup setup(1000);
//   lumora_bench::Delivery delivery(setup, 1000);
//   delivery.Initial();  // Start, all 1 000 delivered, Stop
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hmishd/hmishd.h"
#include "memruntime/memruntime.h"
#include "orvanel/orvanelmodule.h"
#include "scriptcall.h"
#include "wqcore/wqcore.h"

namespace lumora_bench {

inline constexpr const char* kAreaPlant = R"PLANT(<?xml version="1.0" encoding="UTF-8"?>
<plant>
  <system name="Plant1" id="1">
    <nodeType name="Area"/>
    <nodeType name="Tank"/>
    <view name="Production"/>
    <node id="1" name="Area" type="Area"><path view="Production">Area</path></node>
    <node id="2" name="Tank" type="Tank"><path view="Production">Area/Tank</path></node>
  </system>
</plant>
)PLANT";

// An engine and callback in one: every callback run is counted at once on
// the calling thread.
class CountingCallback final : public HmiShd::IScriptCallback, public HmiShd::IScriptEngine {
public:
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        const uint32_t left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IID_IWqUnknown || iid == HmiShd::IID_IScriptCallback) {
            *out = static_cast<HmiShd::IScriptCallback*>(this);
            AddRef();
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    WQRESULT GetScriptEngine(HmiShd::IScriptEngine** engine) override
    {
        AddRef();
        *engine = this;
        return WQ_S_OK;
    }
    WQRESULT Call(WQDISPPARAMS*, WQVARIANT*) override { return WQ_S_OK; }
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }
    WQRESULT ExecuteScriptCallback(uint32_t, HmiShd::IScriptCallback*, WQDISPPARAMS* args, uint32_t,
                                   WQVARIANT*) override
    {
        uint32_t count = 0;
        if (args != nullptr && args->cArgs == 3 && args->rgvarg[2].parray != nullptr) {
            WqSafeArrayGetElementCount(args->rgvarg[2].parray, 0, &count);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_alarms += count;
        }
        m_changed.notify_all();
        return WQ_S_OK;
    }

    // Waits until `total` alarms have been delivered since the start.
    void WaitFor(uint64_t total)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_alarms >= total; });
    }
    uint64_t Alarms()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alarms;
    }

private:
    std::atomic<uint32_t> m_refs{1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_alarms = 0;
};

// A runtime with `alarms` raised alarms on the node below "Area", and the
// plant object of "Area" from GetPlantObject.
struct AreaSetup {
    std::unique_ptr<MemRuntime::Runtime> runtime;
    IWqDispatch* model = nullptr;
    lumora_support::Ptr<IWqDispatch> area;
    std::string error;

    explicit AreaSetup(uint32_t alarms)
    {
        runtime = MemRuntime::Runtime::StartFromText(kAreaPlant, {}, &error);
        if (runtime == nullptr) {
            return;
        }
        for (uint32_t id = 1; id <= alarms; ++id) {
            MemRuntime::AlarmSpec spec;
            spec.id = id;
            spec.node = L"Tank";
            spec.text = L"Level high";
            runtime->AddAlarm(spec);
        }
        if (WqCreateInstanceModule(&CCLumora::CLSID_HMIPlantModel, nullptr, &IID_IWqDispatch,
                                   nullptr, reinterpret_cast<void**>(&model)) != WQ_S_OK) {
            error = "no plant model";
            model = nullptr;
            return;
        }
        lumora_support::TStr name(L"Area");
        WQVARIANT arg;
        WqVariantInit(&arg);
        arg.vt = WQVT_STR;
        arg.strVal = name.s;
        lumora_support::TVar result;
        lumora_support::CallMember(model, L"GetPlantObject", WQ_INVOKE_METHOD, &arg, 1, &result.v);
        area = lumora_support::ObjectIn(result);
        if (!area) {
            error = "no plant object";
        }
    }
    ~AreaSetup()
    {
        area.Reset();
        if (model != nullptr) {
            model->Release();
        }
        if (runtime != nullptr) {
            runtime->WaitIdle();
        }
    }
    AreaSetup(const AreaSetup&) = delete;
    AreaSetup& operator=(const AreaSetup&) = delete;

    // GetActiveAlarms(1033, true) of the area, the promise released at once;
    // true when the call succeeded.
    bool GetActiveAlarms()
    {
        WQVARIANT args[2];
        WqVariantInit(&args[0]);
        WqVariantInit(&args[1]);
        args[0].vt = WQVT_UI4;
        args[0].ulVal = 1033;
        args[1].vt = WQVT_BOOL;
        args[1].boolVal = true;
        lumora_support::TVar promise;
        return lumora_support::CallMember(area.get(), L"GetActiveAlarms", WQ_INVOKE_METHOD, args, 2,
                                          &promise.v) == WQ_S_OK;
    }

    // A subscription of the area and everything below it, delivering to
    // `callback`.
    lumora_support::Ptr<IWqDispatch> Subscribe(CountingCallback* callback)
    {
        lumora_support::TVar made;
        lumora_support::CallMember(area.get(), L"CreateAlarmSubscription", WQ_INVOKE_METHOD,
                                   nullptr, 0, &made.v);
        lumora_support::Ptr<IWqDispatch> subscription = lumora_support::ObjectIn(made);
        WQVARIANT on;
        WqVariantInit(&on);
        on.vt = WQVT_BOOL;
        on.boolVal = true;
        lumora_support::TVar ignored;
        lumora_support::CallMember(subscription.get(), L"IncludeChildren", WQ_INVOKE_PROPERTYPUT,
                                   &on, 1, &ignored.v);
        WQVARIANT function;
        WqVariantInit(&function);
        function.vt = WQVT_UNKNOWN;
        function.punkVal = static_cast<HmiShd::IScriptCallback*>(callback);
        lumora_support::CallMember(subscription.get(), L"OnAlarm", WQ_INVOKE_PROPERTYPUT, &function,
                                   1, &ignored.v);
        return subscription;
    }
};

inline WQRESULT Call(IWqDispatch* object, const wchar_t* member)
{
    lumora_support::TVar result;
    return lumora_support::CallMember(object, member, WQ_INVOKE_METHOD, nullptr, 0, &result.v);
}

// One subscription of the area delivering to a counting callback.
class Delivery {
public:
    explicit Delivery(AreaSetup& setup, uint32_t alarms)
        : m_setup(setup), m_callback(new CountingCallback()), m_alarms(alarms)
    {
        m_subscription = setup.Subscribe(m_callback);
    }
    ~Delivery()
    {
        if (m_started) {
            Call(m_subscription.get(), L"Stop");
        }
        m_subscription.Reset();
        m_setup.runtime->WaitIdle();
        m_callback->Release();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // Start, every active alarm delivered, Stop.
    void Initial()
    {
        Call(m_subscription.get(), L"Start");
        m_expected += m_alarms;
        m_callback->WaitFor(m_expected);
        Call(m_subscription.get(), L"Stop");
    }
    // Started once, with the initial alarms delivered.
    void StartOnce()
    {
        Call(m_subscription.get(), L"Start");
        m_started = true;
        m_expected += m_alarms;
        m_callback->WaitFor(m_expected);
    }
    // One change and its delivery.
    void Change()
    {
        m_setup.runtime->RaiseAlarm(1);
        m_callback->WaitFor(++m_expected);
    }

private:
    AreaSetup& m_setup;
    CountingCallback* m_callback;
    lumora_support::Ptr<IWqDispatch> m_subscription;
    uint32_t m_alarms;
    uint64_t m_expected = 0;
    bool m_started = false;
};

}  // namespace lumora_bench
