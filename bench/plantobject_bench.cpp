// The plant object's script members through IWqDispatch (member id by name,
// then Invoke), over the in-memory runtime answering on its worker threads:
//   - HMIPlantObjectProperty.Read, one blocking exchange, against its floor
//     (one bare two-thread round trip over foundation events), on two pinned
//     cores in interleaved rounds, as the median ratio (floorratio.h,
//     counter "x_floor");
//   - HMIPlantObject.Children of a node with 10, 1 000 and 10 000 children
//     (a plant made in memory), reported per child (counter "ns_per_child");
//     the 10 000 run also reports its time per child as a multiple of the
//     1 000 run's (counter "x_per_child_vs_1000": 1 when the cost grows
//     linearly).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "corepinning.h"
#include "eventecho.h"
#include "familyplant.h"
#include "floorratio.h"
#include "framework/wqinterfaceptr.h"
#include "memruntime/memruntime.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/orvanelmodule.h"
#include "scriptcall.h"

namespace {

using lumora_bench::EventEcho;
using lumora_bench::FamilyPlant;
using lumora_support::TVar;

constexpr const char kPropertyPlant[] = R"(<plant localSystem="Plant1">
  <system name="Plant1" id="1">
    <nodeType name="Tank">
      <property name="Level" type="int32" default="7"/>
    </nodeType>
    <view name="Production"/>
    <node id="10" name="Tank1" type="Tank">
      <path view="Production">Tank1</path>
    </node>
  </system>
</plant>)";

// A plant model made by the class factory over a runtime of `plantXml`.
struct Setup {
    std::unique_ptr<MemRuntime::Runtime> runtime;
    CWqInterfacePtr<IWqDispatch> model;

    ~Setup()
    {
        model.reset();
        if (runtime) {
            runtime->WaitIdle();
        }
    }

    bool Start(const std::string& plantXml, std::string* error)
    {
        runtime = MemRuntime::Runtime::StartFromText(plantXml, {}, error);
        if (!runtime) {
            return false;
        }
        const WQRESULT created =
            WqCreateInstanceModule(&CCLumora::CLSID_HMIPlantModel, nullptr, &IID_IWqDispatch,
                                   nullptr, model.receive_void());
        if (WQ_FAILED(created) || !model) {
            *error = "no plant model";
            return false;
        }
        return true;
    }

    // HMIPlantModel.GetPlantObject(name).
    CWqInterfacePtr<IWqDispatch> Find(const wchar_t* name)
    {
        TVar arg;
        arg.v.vt = WQVT_STR;
        arg.v.strVal = WqCreateString(name);
        TVar result;
        lumora_support::CallMember(model.get(), L"GetPlantObject", WQ_INVOKE_METHOD, &arg.v, 1,
                                   &result.v);
        CWqInterfacePtr<IWqDispatch> object;
        if (result.v.vt == WQVT_DISPATCH && result.v.pdispVal != nullptr) {
            result.v.pdispVal->AddRef();
            object = CWqInterfacePtr<IWqDispatch>(result.v.pdispVal);
            result.v.pdispVal->Release();
        }
        return object;
    }
};

void BM_PropertyReadAgainstFloor(benchmark::State& state)
{
    const lumora_bench::CorePair cores = lumora_bench::PickCores();
    lumora_bench::PinnedThread pin(cores.requester);
    Setup setup;
    std::string error;
    if (!setup.Start(kPropertyPlant, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CWqInterfacePtr<IWqDispatch> tank = setup.Find(L"Tank1");
    if (!tank) {
        state.SkipWithError("Tank1 not found");
        return;
    }
    // Made as the property query makes it.
    auto* plantObject = static_cast<CCLumora::CHmiPlantObject*>(
        static_cast<CCLumora::IScriptHmiPlantObject*>(tank.get()));
    const REF ref = setup.runtime->PropertyRefOf(L"Tank1", L"Level");
    TVar name;
    name.v.vt = WQVT_STR;
    name.v.strVal = WqCreateString(L"Level");
    auto* property = new CCLumora::CHmiPlantObjectProperty(MakeSharedInterfacePtr(plantObject),
                                                           name.v, CWqREF(&ref));
    CWqInterfacePtr<IWqDispatch> script(
        static_cast<CCLumora::IScriptHmiPlantObjectProperty*>(property));
    int32_t readId = 0;
    lumora_support::MemberId(script.get(), L"Read", &readId);
    lumora_bench::PinThreadsNamed("mr-cpm", cores.answerer);
    EventEcho echo(cores.answerer);
    const auto read = [&] {
        WQDISPPARAMS none{nullptr, nullptr, 0};
        TVar value;
        const bool ok = WQ_SUCCEEDED(script->Invoke(readId, WQ_INVOKE_METHOD, &none, &value.v));
        benchmark::DoNotOptimize(value.v.lVal);
        return ok;
    };
    lumora_bench::FloorRatio ratio(300);
    // A round of each before the timed ones.
    for (int i = 0; i < 300; ++i) {
        echo.RoundTrip();
        read();
    }
    for (auto _ : state) {
        ratio.Round([&] { echo.RoundTrip(); }, read);
    }
    ratio.Report(state, "HMIPlantObjectProperty.Read", cores);
}
BENCHMARK(BM_PropertyReadAgainstFloor)->Iterations(lumora_bench::kRounds)->UseRealTime();

// Seconds per child of the last Children run, by child count.
std::map<int64_t, double> g_perChild;

void BM_Children(benchmark::State& state)
{
    const int children = static_cast<int>(state.range(0));
    Setup setup;
    std::string error;
    if (!setup.Start(FamilyPlant(children), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CWqInterfacePtr<IWqDispatch> parent = setup.Find(L"Parent");
    if (!parent) {
        state.SkipWithError("Parent not found");
        return;
    }
    int32_t childrenId = 0;
    lumora_support::MemberId(parent.get(), L"Children", &childrenId);
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        TVar result;
        if (WQ_FAILED(parent->Invoke(childrenId, WQ_INVOKE_PROPERTYGET, nullptr, &result.v))) {
            failed = true;
        }
        benchmark::DoNotOptimize(result.v.parray);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (failed) {
        state.SkipWithError("Children failed");
        return;
    }
    if (state.iterations() == 0) {
        return;
    }
    const double perChild =
        elapsed.count() / static_cast<double>(state.iterations()) / static_cast<double>(children);
    g_perChild[children] = perChild;
    state.counters["ns_per_child"] = perChild * 1e9;
    const auto thousand = g_perChild.find(1000);
    if (children == 10000 && thousand != g_perChild.end() && thousand->second > 0) {
        state.counters["x_per_child_vs_1000"] = perChild / thousand->second;
    }
}
BENCHMARK(BM_Children)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
