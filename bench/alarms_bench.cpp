// Alarm delivery through HMIPlantObjectAlarmSubscription from end to end,
// over the in-memory runtime: the cost per alarm of the initial delivery to
// an OnAlarm callback and of one change event, with 10, 1 000 and 100 000
// alarms active in the area (counter "x_10": the cost per alarm, or per
// change, against the 10-alarm case), and HMIPlantObject.GetActiveAlarms
// against a bare two-thread round trip over foundation events, on two pinned
// cores in interleaved rounds, as the median ratio (floorratio.h, "x_floor").
//
// The callback's engine only counts the alarms it is handed, on the alarm
// source's thread, so that the module's own cost is measured.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "corepinning.h"
#include "eventecho.h"
#include "floorratio.h"
#include "memruntime/memruntime.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/orvanelmodule.h"
#include "scriptcall.h"

namespace {

using lumora_bench::EventEcho;

// Tank lies below Area in the one view. The alarms are raised on Tank while the plant object is
// Area, so a subscription of Area needs its children included to deliver them.
constexpr const char* kAreaPlant = R"PLANT(<?xml version="1.0" encoding="UTF-8"?>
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
    // The count left is kept in a local because no member may be read once the object has deleted
    // itself.
    uint32_t Release() override
    {
        const uint32_t left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // Answers for the callback side alone; the engine side is reached through GetScriptEngine. The
    // cast picks one of the two interface bases, so both accepted ids yield the same pointer.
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
    // Hands out this same object with a reference added for the caller, so one count keeps both
    // roles alive.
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
    // Expects exactly three arguments with the alarm array in slot 2 and adds its element count to
    // the running total. Any other shape adds 0 and still succeeds.
    WQRESULT ExecuteScriptCallback(uint32_t, HmiShd::IScriptCallback*, WQDISPPARAMS* args, uint32_t,
                                   WQVARIANT*) override
    {
        uint32_t count = 0;
        if (args != nullptr && args->cArgs == 3 && args->rgvarg[2].parray != nullptr) {
            WqSafeArrayGetElementCount(args->rgvarg[2].parray, 0, &count);
        }
        {
            // The total changes under the mutex that WaitFor holds while testing it, so an
            // increase cannot slip in between that test and the sleep. The notification follows
            // the unlock, so the woken thread need not wait for this one to let go.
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
    // Starts at 1, the reference of whoever created the object. Atomic, because references may be
    // taken and dropped on the alarm source's thread as well as the benchmark's.
    std::atomic<uint32_t> m_refs{1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex.
    uint64_t m_alarms = 0;
};

// A runtime with `alarms` raised alarms on the node below "Area", and the
// plant object of "Area" from GetPlantObject.
struct AreaSetup {
    std::unique_ptr<MemRuntime::Runtime> runtime;
    // An owned reference, released by hand in the destructor; null when creation failed.
    IWqDispatch* model = nullptr;
    lumora_support::Ptr<IWqDispatch> area;
    std::string error;

    // A failure at any step leaves `area` empty and the reason in `error`, so callers test `area`
    // before they use the rest.
    explicit AreaSetup(uint32_t alarms)
    {
        runtime = MemRuntime::Runtime::StartFromText(kAreaPlant, {}, &error);
        if (runtime == nullptr) {
            return;
        }
        // Ids run from 1 to `alarms`, so alarm 1, the one Delivery::Change raises again, exists
        // whenever `alarms` is at least 1.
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
            // Null keeps the destructor from releasing a model that was never made.
            model = nullptr;
            return;
        }
        lumora_support::TStr name(L"Area");
        WQVARIANT arg;
        WqVariantInit(&arg);
        // The argument borrows the string held by `name`, which has to outlive the call.
        arg.vt = WQVT_STR;
        arg.strVal = name.s;
        lumora_support::TVar result;
        lumora_support::CallMember(model, L"GetPlantObject", WQ_INVOKE_METHOD, &arg, 1, &result.v);
        area = lumora_support::ObjectIn(result);
        if (!area) {
            error = "no plant object";
        }
    }
    // The plant object goes before the model, and both before the wait. The runtime itself is
    // destroyed after this body, as a member, by which time the work the releases caused has
    // ended.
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

    // A subscription of the area and everything below it, delivering to
    // `callback`.
    lumora_support::Ptr<IWqDispatch> Subscribe(CountingCallback* callback)
    {
        lumora_support::TVar made;
        lumora_support::CallMember(area.get(), L"CreateAlarmSubscription", WQ_INVOKE_METHOD,
                                   nullptr, 0, &made.v);
        // The subscription is handed back configured but not started; Delivery decides when to
        // start it.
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
        // CountingCallback has two interface bases, so the cast names the one that is passed on.
        function.punkVal = static_cast<HmiShd::IScriptCallback*>(callback);
        lumora_support::CallMember(subscription.get(), L"OnAlarm", WQ_INVOKE_PROPERTYPUT, &function,
                                   1, &ignored.v);
        return subscription;
    }
};

WQRESULT Call(IWqDispatch* object, const wchar_t* member)
{
    lumora_support::TVar result;
    return lumora_support::CallMember(object, member, WQ_INVOKE_METHOD, nullptr, 0, &result.v);
}

// One subscription of the area delivering to a counting callback.
class Delivery {
public:
    // The new callback's first reference belongs to this object until the destructor. The setup is
    // held by reference and must outlive it.
    explicit Delivery(AreaSetup& setup, uint32_t alarms)
        : m_setup(setup), m_callback(new CountingCallback()), m_alarms(alarms)
    {
        m_subscription = setup.Subscribe(m_callback);
    }
    // Stops only what StartOnce left running, since Initial stops its own start. The subscription
    // is then dropped and the runtime drained before the callback's own reference goes, so that a
    // delivery still under way finds the callback alive.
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

// Mean wall-clock seconds of one run; `runs` must be positive.
template <class F>
double SecondsPerRun(int runs, F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        f();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The 10-alarm figures, from their own benchmark run or measured here.
double g_initial10 = 0;
// Zero means not measured yet. Both figures are in seconds and last for the whole process, across
// benchmarks.
double g_change10 = 0;

void BM_AlarmsInitialDelivery(benchmark::State& state)
{
    const auto alarms = static_cast<uint32_t>(state.range(0));
    AreaSetup setup(alarms);
    if (!setup.area) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    // The inner scope ends the delivery before any 10-alarm setup is measured below, and its
    // teardown falls outside the clock.
    double perAlarm = 0;
    {
        Delivery delivery(setup, alarms);
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            delivery.Initial();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // With no iterations there is nothing to divide by.
        if (state.iterations() == 0) {
            return;
        }
        // For example, 100 iterations over 1000 alarms in 0.05 s give 0.05 / 100 / 1000 = 5e-7 s,
        // reported as 500 ns per alarm.
        perAlarm = elapsed.count() / static_cast<double>(state.iterations()) / alarms;
    }
    state.counters["ns_per_alarm"] = perAlarm * 1e9;
    // The base case stores its figure and reports no ratio. The library may run it several times
    // with growing iteration counts; the last run's figure stands.
    if (alarms == 10) {
        g_initial10 = perAlarm;
        return;
    }
    // Reached when the 10-alarm case has not run, for instance because a filter left it out. One
    // run delivers 10 alarms, hence the division by 10.
    if (g_initial10 <= 0) {
        AreaSetup small(10);
        Delivery delivery(small, 10);
        g_initial10 = SecondsPerRun(200, [&] { delivery.Initial(); }) / 10;
    }
    // A value near 1 means that the cost grows in proportion to the alarm count; 600 ns against
    // 500 ns gives 1.2.
    state.counters["x_10"] = perAlarm / g_initial10;
}
// Real time, because the delivery happens on another thread, whose work the CPU time of this one
// would leave out.
BENCHMARK(BM_AlarmsInitialDelivery)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_AlarmsChangeEvent(benchmark::State& state)
{
    const auto alarms = static_cast<uint32_t>(state.range(0));
    AreaSetup setup(alarms);
    if (!setup.area) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    double perChange = 0;
    {
        Delivery delivery(setup, alarms);
        // The initial delivery is over before the clock starts, so that the loop times changes
        // alone.
        delivery.StartOnce();
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            delivery.Change();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (state.iterations() == 0) {
            return;
        }
        // Not divided by the alarm count, as each iteration delivers one alarm. A ratio near 1
        // below therefore means that a change costs the same however many alarms are active.
        perChange = elapsed.count() / static_cast<double>(state.iterations());
    }
    if (alarms == 10) {
        g_change10 = perChange;
        return;
    }
    if (g_change10 <= 0) {
        AreaSetup small(10);
        Delivery delivery(small, 10);
        delivery.StartOnce();
        // Already the cost of one change, so there is no division by 10 as for the initial
        // delivery.
        g_change10 = SecondsPerRun(2000, [&] { delivery.Change(); });
    }
    state.counters["x_10"] = perChange / g_change10;
}
BENCHMARK(BM_AlarmsChangeEvent)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_GetActiveAlarmsAgainstFloor(benchmark::State& state)
{
    const lumora_bench::CorePair cores = lumora_bench::PickCores();
    // Declared before the setup and the echo thread, so this thread gets its former cores back
    // only after both are gone.
    lumora_bench::PinnedThread pin(cores.requester);
    AreaSetup setup(10);
    if (!setup.area) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    // Finds only threads that already exist under that name, so it has to follow the setup. When
    // no core pair was picked, the core is -1 and nothing is pinned.
    lumora_bench::PinThreadsNamed("mr-alarm", cores.answerer);
    EventEcho echo(cores.answerer);
    // Both arguments are plain values that own no memory, so the same array serves each call and
    // needs no clearing.
    WQVARIANT args[2];
    WqVariantInit(&args[0]);
    WqVariantInit(&args[1]);
    args[0].vt = WQVT_UI4;
    args[0].ulVal = 1033;
    args[1].vt = WQVT_BOOL;
    args[1].boolVal = true;
    // Times the call up to the return of its promise, without waiting for the promise to settle.
    // The returned flag tells whether the call succeeded.
    const auto getActiveAlarms = [&] {
        lumora_support::TVar promise;
        return lumora_support::CallMember(setup.area.get(), L"GetActiveAlarms", WQ_INVOKE_METHOD,
                                          args, 2, &promise.v) == WQ_S_OK;
    };
    lumora_bench::FloorRatio ratio(200);
    for (auto _ : state) {
        ratio.Round([&] { echo.RoundTrip(); }, getActiveAlarms);
    }
    // Lets work still pending in the runtime finish outside the timed loop.
    setup.runtime->WaitIdle();
    ratio.Report(state, "GetActiveAlarms", cores);
}
// The iteration count is fixed because one iteration is one round of the ratio.
BENCHMARK(BM_GetActiveAlarmsAgainstFloor)->Iterations(lumora_bench::kRounds)->UseRealTime();

}  // namespace
