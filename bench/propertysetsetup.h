// A property set over a plant made in memory whose one node "Big1" has a
// given number of int32 properties "P0", "P1", ..., for the property-set
// benchmarks and the cost driver.
//
//   lumora_bench::SetSetup setup(1000);
//   setup.PutValues(1000);  // so that a Write sends every member
//   ... Call(setup.set, L"Read", WQ_INVOKE_METHOD, nullptr, 0, &result) ...
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "hmishd/scriptobject.h"
#include "memruntime/memruntime.h"
#include "orvanel/orvanelmodule.h"
#include "scriptcall.h"
#include "wqcore/wqcore.h"

namespace lumora_bench {

// The plant-file text of the node "Big1" with `properties` properties.
inline std::string PlantWith(int64_t properties)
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
inline WQRESULT Call(IWqDispatch* object, const wchar_t* name, uint32_t kind, WQVARIANT* args,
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

}  // namespace lumora_bench
