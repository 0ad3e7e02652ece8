// End-to-end tests: the built module loaded with dlopen, as the runtime loads
// it, over the in-memory runtime. This executable does not link the module's
// objects, so everything seen here is the loaded library's.
//
// Each test loads the module, starts a runtime, works only through the
// exported functions and IWqDispatch, and at its end releases everything,
// checks the script-runtime counters of plant models and plant objects,
// stops the runtime, unloads the module and compares every live count
// (framework handles, the runtime's sources, script services, events) with
// the start.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memruntime/memruntime.h"
#include "memruntime/scriptservices.h"
#include "runtimetest.h"
#include "wqcore/wqcore.h"

namespace lumora_e2e {

using lumora_runtime_test::Ptr;
using lumora_runtime_test::TStr;
using lumora_runtime_test::TVar;

// {F46E6C75-9E76-4942-992B-E88A8FDEEE72}
inline constexpr CLSID kClsidPlantModel = {
    0xF46E6C75, 0x9E76, 0x4942, {0x99, 0x2B, 0xE8, 0x8A, 0x8F, 0xDE, 0xEE, 0x72}};
// {77395BFB-E7BE-45EE-BE5F-165ABB5617FA}
inline constexpr CLSID kClsidPlantObject = {
    0x77395BFB, 0xE7BE, 0x45EE, {0xBE, 0x5F, 0x16, 0x5A, 0xBB, 0x56, 0x17, 0xFA}};

// Script-runtime counters of the module.
inline constexpr uint32_t kPlantModelCounter = 21;
inline constexpr uint32_t kPlantObjectCounter = 22;

// The converted codes scripts see.
inline constexpr uint32_t kScriptFail = 0x804033E8u;              // WQ_E_FAIL and others
inline constexpr uint32_t kScriptInvalidArg = 0x804033E9u;        // WQ_E_INVALIDARG
inline constexpr uint32_t kScriptPlantModelFailed = 0x8040340Bu;  // PLANTMODEL_E_FAILED_RT

// The loaded module and its three functions.
class LoadedModule {
public:
    using InitFn = WQRESULT (*)();
    using CreateFn = WQRESULT (*)(const CLSID*, void*, const IID*, WQSTR, void**);
    using ExitFn = WQRESULT (*)();

    ~LoadedModule() { Unload(); }
    // Fails the test when the library or a function is missing.
    void Load();
    void Unload();
    bool Loaded() const { return m_handle != nullptr; }

    InitFn init = nullptr;
    CreateFn create = nullptr;
    ExitFn exit = nullptr;

private:
    void* m_handle = nullptr;
};

// A script's view of an object: member names through GetIDsOfNames, then
// Invoke (lumora_support::CallMember); the test fails when a name is unknown.
class Script {
public:
    // Reads a property; the code of Invoke.
    static WQRESULT Get(IWqDispatch* object, const wchar_t* member, TVar* out);
    // Calls a method with the given arguments (lent).
    static WQRESULT Call(IWqDispatch* object, const wchar_t* member, std::vector<WQVARIANT> args,
                         TVar* out);
    // The object that a type-53 result holds, with a reference of its own;
    // null for any other value.
    static Ptr<IWqDispatch> ObjectIn(const TVar& value);
    // LastError as a script reads it.
    static uint32_t LastError(IWqDispatch* object);
    // Name and CurrentPlantView ("" on failure; the test fails).
    static std::wstring Text(IWqDispatch* object, const wchar_t* member);
    // PlantViewPaths as a map view name -> path; the code in *code.
    static std::map<std::wstring, std::wstring> ViewPaths(IWqDispatch* object, WQRESULT* code);
};

class ModuleTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the module and starts a runtime over the small test plant, or
    // over `plantXml`, with `options`.
    void Start(const char* plantXml = lumora_runtime_test::kSmallPlant,
               const MemRuntime::RuntimeOptions& options = {});
    // The same over examples/plant.xml.
    void StartWithExamplePlant(const MemRuntime::RuntimeOptions& options = {});

    // A plant model made through WqCreateInstanceModule for IWqDispatch;
    // the test fails when that fails.
    Ptr<IWqDispatch> NewPlantModel();
    // HMIPlantModel.GetPlantObject(name); the code in *code when given.
    Ptr<IWqDispatch> GetPlantObject(IWqDispatch* model, const wchar_t* name,
                                    WQRESULT* code = nullptr);

    uint64_t Counter(uint32_t index) const { return rt->Scripts()->Counter(index); }

    LoadedModule module;
    std::unique_ptr<MemRuntime::Runtime> rt;
};

}  // namespace lumora_e2e
