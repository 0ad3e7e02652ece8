// Shared pieces of the end-to-end tests of HMIPlantObject.GetProperties and
// HMIPlantObjectPropertySet: a fixture whose plant object is Tank1 of the
// small test plant, the script calls on sets and properties, and what a
// script reads of them.
#pragma once

#include <string>
#include <vector>

#include "memruntime/memruntime.h"
#include "moduletest.h"

namespace lumora_e2e {

// Script-runtime counters of properties and property sets.
inline constexpr uint32_t kPropertyCounter = 23;
inline constexpr uint32_t kPropertySetCounter = 24;

// What a script reads of one property.
struct SeenProperty {
    std::wstring name;
    std::wstring value;  // the value as text ("" for an empty one)
    uint32_t quality = 0;
    uint64_t timeStamp = 0;
    uint32_t lastError = 0;
};

class PropertySetTest : public ModuleTest {
protected:
    void TearDown() override;

    // Starts over the small plant (or `plantXml`) and looks `node` up.
    void StartWith(const wchar_t* node = L"Tank1",
                   const char* plantXml = lumora_runtime_test::kSmallPlant,
                   const MemRuntime::RuntimeOptions& options = {});

    // HMIPlantObject.GetProperties(filter) (no argument for a null filter)
    // on the plant object; the code in *code. Null for an empty result.
    Ptr<IWqDispatch> GetProperties(const TVar* filter, WQRESULT* code = nullptr);
    Ptr<IWqDispatch> GetProperties(const TVar& filter, WQRESULT* code = nullptr)
    {
        return GetProperties(&filter, code);
    }
    // All properties of the set: by Item position 1, 2, ... until Item fails.
    static std::vector<Ptr<IWqDispatch>> ItemOrder(IWqDispatch* set);
    // Their names.
    static std::vector<std::wstring> ItemNames(IWqDispatch* set);
    // The names in the order of the set's IWqArrayVariant view.
    static std::vector<std::wstring> ViewNames(IWqDispatch* set);
    static uint64_t SetCount(IWqDispatch* set);
    static SeenProperty Seen(IWqDispatch* property);
    // Item(key): the property's name, "" for an empty result; the code in
    // *code.
    static std::wstring ItemName(IWqDispatch* set, const TVar& key, WQRESULT* code);
    // Calls member `name` (a method) of `set` with the arguments; the code.
    static WQRESULT CallSet(IWqDispatch* set, const wchar_t* name, std::vector<WQVARIANT> args,
                            TVar* result = nullptr);
    // IScriptDispose::Dispose of a plant object: it lets go of the
    // properties of its last query (which hold it).
    static void Dispose(IWqDispatch* object);

    Ptr<IWqDispatch> m_model;
    Ptr<IWqDispatch> m_object;
};

// The names of a result that is an array of properties.
std::vector<std::wstring> NamesIn(const TVar& array);

}  // namespace lumora_e2e
