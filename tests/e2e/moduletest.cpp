#include "moduletest.h"

#include <dlfcn.h>

#include "scriptcall.h"

namespace lumora_e2e {

// --- Module -------------------------------------------------------------------

void LoadedModule::Load()
{
    ASSERT_EQ(m_handle, nullptr);
    m_handle = dlopen(LUMORA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_handle, nullptr) << dlerror();
    init = reinterpret_cast<InitFn>(dlsym(m_handle, "WqInitModule"));
    create = reinterpret_cast<CreateFn>(dlsym(m_handle, "WqCreateInstanceModule"));
    exit = reinterpret_cast<ExitFn>(dlsym(m_handle, "WqExitModule"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(create, nullptr);
    ASSERT_NE(exit, nullptr);
}

void LoadedModule::Unload()
{
    if (m_handle != nullptr) {
        EXPECT_EQ(dlclose(m_handle), 0) << dlerror();
    }
    m_handle = nullptr;
    init = nullptr;
    create = nullptr;
    exit = nullptr;
}

// --- Script -------------------------------------------------------------------

WQRESULT Script::Get(IWqDispatch* object, const wchar_t* member, TVar* out)
{
    // The lookup code is kept apart from the result of Invoke, so a misspelt member fails the test
    // while a member that fails is reported to the caller.
    WQRESULT lookup = WQ_S_OK;
    const WQRESULT hr = lumora_support::GetMember(object, member, &out->v, &lookup);
    EXPECT_EQ(lookup, WQ_S_OK) << "member " << member;
    return hr;
}

WQRESULT Script::Call(IWqDispatch* object, const wchar_t* member, std::vector<WQVARIANT> args,
                      TVar* out)
{
    WQRESULT lookup = WQ_S_OK;
    const WQRESULT hr =
        lumora_support::CallMember(object, member, WQ_INVOKE_METHOD, args.data(),
                                   static_cast<uint32_t>(args.size()), &out->v, &lookup);
    EXPECT_EQ(lookup, WQ_S_OK) << "member " << member;
    return hr;
}

Ptr<IWqDispatch> Script::ObjectIn(const TVar& value)
{
    return lumora_support::ObjectIn(value);
}

uint32_t Script::LastError(IWqDispatch* object)
{
    TVar value;
    EXPECT_EQ(Get(object, L"LastError", &value), WQ_S_OK);
    EXPECT_EQ(value.v.vt, WQVT_UI4);
    return value.v.ulVal;
}

std::wstring Script::Text(IWqDispatch* object, const wchar_t* member)
{
    TVar value;
    EXPECT_EQ(Get(object, member, &value), WQ_S_OK) << "member " << member;
    EXPECT_EQ(value.v.vt, WQVT_STR) << "member " << member;
    // EXPECT_EQ above does not stop the function, so the type is tested again before strVal is
    // read.
    return value.v.vt == WQVT_STR ? WqStringText(value.v.strVal) : L"";
}

std::map<std::wstring, std::wstring> Script::ViewPaths(IWqDispatch* object, WQRESULT* code)
{
    std::map<std::wstring, std::wstring> views;
    TVar value;
    *code = Get(object, L"PlantViewPaths", &value);
    if (WQ_FAILED(*code)) {
        return views;
    }
    EXPECT_EQ(value.v.vt, WQVT_UNKNOWN);
    if (value.v.vt != WQVT_UNKNOWN || value.v.punkVal == nullptr) {
        return views;
    }
    Ptr<IWqMapStringToVariant> map;
    EXPECT_EQ(value.v.punkVal->QueryInterface(IID_IWqMapStringToVariant,
                                              reinterpret_cast<void**>(map.Out())),
              WQ_S_OK);
    if (!map) {
        return views;
    }
    uint32_t count = 0;
    EXPECT_EQ(map->Count(&count), WQ_S_OK);
    // The strict comparison below fails on a repeated name as well as on a wrong order. Both would
    // go unnoticed in views, which sorts and merges its keys.
    std::wstring previous;
    for (uint32_t i = 0; i < count; ++i) {
        // The key belongs to this loop and is freed at its end, after name has taken a copy of the
        // text.
        WQSTR key = nullptr;
        TVar path;
        EXPECT_EQ(map->GetKeyAt(i, &key), WQ_S_OK);
        EXPECT_EQ(map->ElementAt(i, &path.v), WQ_S_OK);
        EXPECT_EQ(path.v.vt, WQVT_STR);
        const std::wstring name = WqStringText(key);
        // The map lists its views in name order.
        EXPECT_TRUE(i == 0 || previous < name) << "view order at " << i;
        previous = name;
        views[name] = path.v.vt == WQVT_STR ? WqStringText(path.v.strVal) : L"";
        WqDestroyString(key);
    }
    return views;
}

// --- Fixture ------------------------------------------------------------------

void ModuleTest::SetUp()
{
    LiveCountTest::SetUp();
}

void ModuleTest::TearDown()
{
    if (rt) {
        // Every answer delivered, every reply released (their code is the
        // module's), before the counters are read and the module goes.
        EXPECT_TRUE(rt->WaitIdle());
        // Counter dereferences Scripts(), which may be null, so the counters are read only when it
        // is there. The test body has returned by now and its local references are gone; a count
        // above zero is a leftover.
        if (rt->Scripts() != nullptr) {
            EXPECT_EQ(Counter(kPlantModelCounter), 0u) << "plant models left";
            EXPECT_EQ(Counter(kPlantObjectCounter), 0u) << "plant objects left";
        }
        rt.reset();
    }
    module.Unload();
    LiveCountTest::TearDown();
}

void ModuleTest::Start(const char* plantXml, const MemRuntime::RuntimeOptions& options)
{
    module.Load();
    std::string error;
    rt = MemRuntime::Runtime::StartFromText(plantXml, options, &error);
    ASSERT_TRUE(rt) << error;
    // Counting restarts once the runtime is up, so TearDown and the tests see only objects made
    // after this point.
    if (rt->Scripts() != nullptr) {
        rt->Scripts()->ResetCounters();
    }
}

void ModuleTest::StartWithExamplePlant(const MemRuntime::RuntimeOptions& options)
{
    module.Load();
    std::string error;
    rt = MemRuntime::Runtime::Start(lumora_runtime_test::ExamplePlantPath(), options, &error);
    ASSERT_TRUE(rt) << error;
    if (rt->Scripts() != nullptr) {
        rt->Scripts()->ResetCounters();
    }
}

Ptr<IWqDispatch> ModuleTest::NewPlantModel()
{
    Ptr<IWqDispatch> model;
    EXPECT_EQ(module.create(&kClsidPlantModel, nullptr, &IID_IWqDispatch, nullptr,
                            reinterpret_cast<void**>(model.Out())),
              WQ_S_OK);
    EXPECT_TRUE(model);
    return model;
}

Ptr<IWqDispatch> ModuleTest::GetPlantObject(IWqDispatch* model, const wchar_t* name, WQRESULT* code)
{
    // arg owns the string and must outlive the call, because only its raw variant is passed on.
    TVar arg = lumora_runtime_test::Str(name);
    TVar result;
    const WQRESULT hr = Script::Call(model, L"GetPlantObject", {arg.v}, &result);
    // With code given, a failure is the caller's to judge; without it, anything but WQ_S_OK fails
    // the test.
    if (code != nullptr) {
        *code = hr;
    } else {
        EXPECT_EQ(hr, WQ_S_OK) << "GetPlantObject " << name;
    }
    return Script::ObjectIn(result);
}

}  // namespace lumora_e2e
