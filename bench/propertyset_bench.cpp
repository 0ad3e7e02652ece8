// HMIPlantObjectPropertySet.Read and Write through IWqDispatch over a plant
// made in memory whose one node has 10, 1 000 or 100 000 properties, the
// sources answering on their worker threads. Each run reports the time per
// member ("us_per_member"); the 100 000 run also the ratio of its time per
// member to that of the 1 000 run ("x_1000", near 1 when the request, the
// answer and the distribution of its rows are linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "hmishd/scriptobject.h"
#include "memruntime/memruntime.h"
#include "orvanel/orvanelmodule.h"
#include "scriptcall.h"

namespace {

// Time per member of each size, by operation ("Read", "Write").
std::map<std::string, std::map<int64_t, double>> g_perMember;

std::string PlantWith(int64_t properties)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plant><system name=\"Plant1\" id=\"1\"><nodeType name=\"Big\">";
    for (int64_t i = 0; i < properties; ++i) {
        xml << "<property name=\"P" << i << "\" type=\"int32\"/>";
    }
    xml << "</nodeType><view name=\"V\"/><node id=\"5\" name=\"Big1\" type=\"Big\">"
           "<path view=\"V\">Big1</path></node></system></plant>";
    return xml.str();
}

// Calls member `name` of `object` (kind, arguments lent); the code.
WQRESULT Call(IWqDispatch* object, const wchar_t* name, uint32_t kind, WQVARIANT* args,
              uint32_t count, WQVARIANT* result)
{
    return lumora_support::CallMember(object, name, kind, args, count, result);
}

// The runtime, the plant model, Big1 and the set of all its properties.
struct SetSetup {
    std::unique_ptr<MemRuntime::Runtime> runtime;
    IWqDispatch* model = nullptr;
    IWqDispatch* object = nullptr;
    IWqDispatch* set = nullptr;
    std::string error;

    explicit SetSetup(int64_t properties)
    {
        runtime = MemRuntime::Runtime::StartFromText(PlantWith(properties), {}, &error);
        if (runtime == nullptr) {
            return;
        }
        if (WqCreateInstanceModule(&CCLumora::CLSID_HMIPlantModel, nullptr, &IID_IWqDispatch,
                                   nullptr, reinterpret_cast<void**>(&model)) != WQ_S_OK) {
            error = "no plant model";
            return;
        }
        WQVARIANT name;
        name.vt = WQVT_STR;
        name.strVal = WqCreateString(L"Big1");
        WQVARIANT result;
        WqVariantInit(&result);
        Call(model, L"GetPlantObject", WQ_INVOKE_METHOD, &name, 1, &result);
        WqVariantClear(&name);
        if (result.vt != WQVT_DISPATCH) {
            error = "no plant object";
            WqVariantClear(&result);
            return;
        }
        object = result.pdispVal;
        WqVariantInit(&result);
        Call(object, L"GetProperties", WQ_INVOKE_METHOD, nullptr, 0, &result);
        if (result.vt != WQVT_DISPATCH) {
            error = "no property set";
            WqVariantClear(&result);
            return;
        }
        set = result.pdispVal;
    }
    ~SetSetup()
    {
        if (set != nullptr) {
            set->Release();
        }
        if (object != nullptr) {
            IScriptDispose* dispose = nullptr;
            if (object->QueryInterface(IID_IScriptDispose, reinterpret_cast<void**>(&dispose)) ==
                WQ_S_OK) {
                dispose->Dispose();
                dispose->Release();
            }
            object->Release();
        }
        if (model != nullptr) {
            model->Release();
        }
        if (runtime != nullptr) {
            runtime->WaitIdle();
        }
    }
    SetSetup(const SetSetup&) = delete;
    SetSetup& operator=(const SetSetup&) = delete;

    // Puts a value on every property, so that a write sends them all.
    void PutValues(int64_t properties)
    {
        for (int64_t position = 1; position <= properties; ++position) {
            WQVARIANT key;
            key.vt = WQVT_I4;
            key.lVal = static_cast<int32_t>(position);
            WQVARIANT property;
            WqVariantInit(&property);
            Call(set, L"Item", WQ_INVOKE_METHOD, &key, 1, &property);
            if (property.vt == WQVT_DISPATCH) {
                WQVARIANT value;
                value.vt = WQVT_I4;
                value.lVal = static_cast<int32_t>(position);
                WQVARIANT ignored;
                WqVariantInit(&ignored);
                Call(property.pdispVal, L"Value", WQ_INVOKE_PROPERTYPUT, &value, 1, &ignored);
            }
            WqVariantClear(&property);
        }
    }
};

void RunRequests(benchmark::State& state, const char* operation, const wchar_t* member)
{
    const int64_t members = state.range(0);
    SetSetup setup(members);
    if (setup.set == nullptr) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    setup.PutValues(members);
    WQVARIANT result;
    WqVariantInit(&result);
    // One request before the timed ones.
    Call(setup.set, member, WQ_INVOKE_METHOD, nullptr, 0, &result);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (Call(setup.set, member, WQ_INVOKE_METHOD, nullptr, 0, &result) != WQ_S_OK) {
            state.SkipWithError("the request failed");
            return;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() == 0) {
        return;
    }
    const double perMember =
        elapsed.count() / static_cast<double>(state.iterations()) / static_cast<double>(members);
    state.counters["us_per_member"] = perMember * 1e6;
    state.SetItemsProcessed(state.iterations() * members);
    auto& sizes = g_perMember[operation];
    sizes[members] = perMember;
    if (members == 100000 && sizes.count(1000) != 0 && sizes[1000] > 0) {
        state.counters["x_1000"] = perMember / sizes[1000];
    }
}

void BM_PropertySetRead(benchmark::State& state)
{
    RunRequests(state, "Read", L"Read");
}
BENCHMARK(BM_PropertySetRead)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PropertySetWrite(benchmark::State& state)
{
    RunRequests(state, "Write", L"Write");
}
BENCHMARK(BM_PropertySetWrite)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
