// The class factory as the module's objects see it: the identity that the
// co-class part of a new object receives, and the creators of one class.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "framework/moduleglobals.h"
#include "framework/scriptruntimeinfo.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/orvanelmodule.h"
#include "runtimetest.h"
#include "testobject.h"
#include "wqcore/wqhost.h"

namespace {

using CCLumora::CLSID_HMIPlantModel;
using CCLumora::CLSID_HMIPlantObject;
using lumora_runtime_test::TStr;

class OrvanelModuleTest : public lumora_runtime_test::RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
        Start();
    }
    void TearDown() override
    {
        RuntimeTest::TearDown();
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
    }
};

// The co-class part of what the factory handed out for IWqDispatch.
const CWqCoClass& CoClassOf(const CLSID& clsid, IWqDispatch* object)
{
    if (clsid == CLSID_HMIPlantModel) {
        return *static_cast<CCLumora::CHmiPlantModel*>(
            static_cast<CCLumora::IScriptHmiPlantModel*>(object));
    }
    return *static_cast<CCLumora::CHmiPlantObject*>(
        static_cast<CCLumora::IScriptHmiPlantObject*>(object));
}

using Creator = WQRESULT (*)(const CLSID*, void*, const IID*, WQSTR, void**);

struct IdentityCase {
    const char* what;
    Creator create;
    const CLSID* clsid;     // given to the creator
    const CLSID* expected;  // the class id the co-class part holds
    bool named;
};

constexpr CLSID kOtherClsid = {0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};

const IdentityCase kIdentityCases[] = {
    {"plant model by the export", &WqCreateInstanceModule, &CLSID_HMIPlantModel,
     &CLSID_HMIPlantModel, true},
    {"plant object by the export", &WqCreateInstanceModule, &CLSID_HMIPlantObject,
     &CLSID_HMIPlantObject, true},
    {"plant model without class name", &WqCreateInstanceModule, &CLSID_HMIPlantModel,
     &CLSID_HMIPlantModel, false},
    // The creators of one class store whatever class id they are given.
    {"plant model creator", &CCLumora::CreateHmiPlantModelInstance, &kOtherClsid, &kOtherClsid,
     true},
    {"plant object creator", &CCLumora::CreateHmiPlantObjectInstance, &kOtherClsid, &kOtherClsid,
     true},
    {"plant object creator without class id", &CCLumora::CreateHmiPlantObjectInstance, nullptr,
     &GUID_NULL, false},
};

TEST_F(OrvanelModuleTest, NewObjectsCarryTheirClassIdentity)
{
    TStr className(L"HMIPlantModel");
    for (const IdentityCase& c : kIdentityCases) {
        SCOPED_TRACE(c.what);
        IWqDispatch* object = nullptr;
        ASSERT_EQ(c.create(c.clsid, nullptr, &IID_IWqDispatch, c.named ? className.s : nullptr,
                           reinterpret_cast<void**>(&object)),
                  WQ_S_OK);
        ASSERT_NE(object, nullptr);
        const CLSID& kind = c.create == &CCLumora::CreateHmiPlantObjectInstance ||
                                    (c.clsid != nullptr && *c.clsid == CLSID_HMIPlantObject)
                                ? CLSID_HMIPlantObject
                                : CLSID_HMIPlantModel;
        const CWqCoClass& coClass = CoClassOf(kind, object);
        EXPECT_TRUE(coClass.GetClassId() == *c.expected);
        if (c.named) {
            // A shared copy of the caller's handle.
            EXPECT_EQ(coClass.GetClassName().Handle(), className.s);
        } else {
            EXPECT_TRUE(coClass.GetClassName().IsNull());
        }
        EXPECT_EQ(object->Release(), 0u);
    }
}

// A module object whose cache the test fills, as the framework's protocol
// could.
class FilledModule final : public CCLumora::OrvanelModule {
public:
    void Cache(const GUID& key, IWqUnknown* object)
    {
        object->AddRef();
        m_cachedObjects[key] = object;
    }
    size_t CacheSize() const { return m_cachedObjects.size(); }
};

TEST_F(OrvanelModuleTest, CachedObjectsAreReleasedOnlyOnce)
{
    lumora_test::TestObject<IWqUnknown> first(IID_IWqUnknown);
    lumora_test::TestObject<IWqUnknown> second(IID_IWqUnknown);
    {
        FilledModule module;
        module.Cache(CLSID_HMIPlantModel, &first);
        module.Cache(CLSID_HMIPlantObject, &second);
        ASSERT_EQ(first.Refs(), 2u);
        ASSERT_EQ(second.Refs(), 2u);
        module.ReleaseCachedObjects();
        EXPECT_EQ(first.Refs(), 1u);
        EXPECT_EQ(second.Refs(), 1u);
        EXPECT_EQ(module.CacheSize(), 0u);
        module.ReleaseCachedObjects();
        EXPECT_EQ(module.Init(), WQ_S_OK);
        EXPECT_EQ(module.Exit(), WQ_S_OK);
    }
    // Neither the second release nor the module's end released them again.
    EXPECT_EQ(first.Refs(), 1u);
    EXPECT_EQ(second.Refs(), 1u);

    // The module object of the library: its cache is empty, and releasing
    // it twice is harmless.
    CCLumora::TheOrvanelModule().ReleaseCachedObjects();
    CCLumora::TheOrvanelModule().ReleaseCachedObjects();
    EXPECT_EQ(CCLumora::TheOrvanelModule().Init(), WQ_S_OK);
    EXPECT_EQ(CCLumora::TheOrvanelModule().Exit(), WQ_S_OK);
}

// --- Teardown at the end of the process -------------------------------------

// Writes each step of the teardown to standard error.
void WriteTeardownStep(const CCLumora::test_hooks::CTeardownStep& step)
{
    using CCLumora::CModuleObject;
    static const struct {
        CModuleObject object;
        const char* name;
    } kObjects[] = {
        {CModuleObject::kExtensionConfigurationCache, "extension cache"},
        {CModuleObject::kExtensionConfigurationMutex, "extension mutex"},
        {CModuleObject::kModuleObject, "module object"},
        {CModuleObject::kExtensionPrefix, "extension prefix"},
        {CModuleObject::kExtensionNameTable, "extension name table"},
    };
    const char* what = "?";
    if (step.kind == CCLumora::test_hooks::CTeardownStep::kEngine) {
        what = step.engine == &CCLumora::TessalyTraceEngine    ? "Tessaly engine"
               : step.engine == &CCLumora::OrvanelTraceEngine  ? "Orvanel engine"
               : step.engine == &CCLumora::MarrowinTraceEngine ? "Marrowin engine"
                                                               : "other engine";
    }
    for (const auto& known : kObjects) {
        if (step.kind == CCLumora::test_hooks::CTeardownStep::kObject &&
            step.object == known.object) {
            what = known.name;
        }
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "teardown: %s\n", what);
    if (length > 0 && write(STDERR_FILENO, line, static_cast<size_t>(length)) < 0) {
        std::abort();
    }
}

// Makes the first-use objects (a look-up of an unknown name makes both
// classes' member tables and, on the plant object, the extension prefix, the
// cached configuration and the name table, in this order), releases the
// objects and ends the process with the teardown watched.
[[noreturn]] void UseTheModuleAndExit()
{
    lumora_runtime_test::TVar prefix = lumora_runtime_test::Str(L"Plant");
    if (WqConfigSetParameter(L"LMR", L"ObjectExtensionPrefix", &prefix.v) != WQ_S_OK) {
        std::abort();
    }
    for (const CLSID* clsid : {&CLSID_HMIPlantModel, &CLSID_HMIPlantObject}) {
        void* made = nullptr;
        if (WqCreateInstanceModule(clsid, nullptr, &IID_IWqDispatch, nullptr, &made) != WQ_S_OK) {
            std::abort();
        }
        auto* const object = static_cast<IWqDispatch*>(made);
        TStr name(L"NoSuchMember");
        int32_t id = 0;
        object->GetIDsOfNames(&name.s, 1, &id);
        object->Release();
    }
    CCLumora::test_hooks::SetTeardownObserver(&WriteTeardownStep);
    std::exit(0);
}

TEST(ModuleTeardownDeathTest, FirstUseObjectsGoFirstThenTheLoadTimeObjectsInReverse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first-use objects in the reverse order of their making, then the
    // load-time objects in the reverse order of theirs.
    EXPECT_EXIT(UseTheModuleAndExit(), testing::ExitedWithCode(0),
                "^teardown: extension name table\n"
                "teardown: extension prefix\n"
                "teardown: Marrowin engine\n"
                "teardown: module object\n"
                "teardown: extension mutex\n"
                "teardown: extension cache\n"
                "teardown: Orvanel engine\n"
                "teardown: Tessaly engine\n$");
}

}  // namespace
