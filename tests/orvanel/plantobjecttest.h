// Shared pieces of the tests of the browsing source handler, the plant model
// data helper, the plant object and its property set: a fixture with an
// in-memory runtime, a plant model over it and trace capture, one with Tank1
// as a plant object, and small readers of results.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/scriptruntimeinfo.h"
#include "framework/traceengine.h"
#include "framework/wqinterfaceptr.h"
#include "klav/klavhost.h"
#include "memruntime/scriptservices.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectpropertyset.h"
#include "runtimetest.h"
#include "traced.h"
#include "zephtrace/zephtrace_testing.h"

namespace plantobject_test {

using lumora_runtime_test::TVar;

// Starts a runtime over the small plant (unless a test starts its own), and
// makes a plant model over it on demand. Orvanel's messages of level 2 (or
// the level a test sets) are captured. At the end the model is released, the
// runtime torn down and every live count compared.
class PlantObjectTest : public lumora_runtime_test::RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
        zephtrace::testing::SetFlagsWord("Orvanel", CCLumora::kTraceLevelError);
        zephtrace::testing::SetCapture(true);
    }

    void TearDown() override
    {
        zephtrace::testing::SetCapture(false);
        zephtrace::testing::SetFlagsWord("Orvanel", 0);
        KlavTestClearWaitHooks();
        if (rt) {
            rt->DropHeld(MemRuntime::Source::Browsing);
            rt->DropHeld(MemRuntime::Source::Enum);
            rt->DropHeld(MemRuntime::Source::Cpm);
            EXPECT_TRUE(rt->WaitIdle());
        }
        m_model.reset();
        RuntimeTest::TearDown();
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
    }

    // A plant model over the running runtime, shared as the plant objects
    // and handlers hold it; its construction messages are not kept.
    const std::shared_ptr<CCLumora::CHmiPlantModel>& Model()
    {
        if (!m_model) {
            auto* model = new CCLumora::CHmiPlantModel();
            m_model = MakeSharedInterfacePtr(model);
            zephtrace::testing::ClearCaptured();
        }
        return m_model;
    }

    // Texts written on the Orvanel engine so far (a member, so that derived
    // fixtures that add an overload still reach it as PlantObjectTest::Traced).
    static std::vector<std::string> Traced() { return lumora_test::Traced(); }

    // The script-runtime counter of plant objects.
    uint64_t PlantObjectCount() const
    {
        return rt->Scripts()->Counter(
            static_cast<uint32_t>(CCLumora::ScriptRuntimeCounter::PlantObjects));
    }

    // The script-runtime counter of properties.
    uint64_t PropertyCount() const
    {
        return rt->Scripts()->Counter(
            static_cast<uint32_t>(CCLumora::ScriptRuntimeCounter::Properties));
    }

    std::shared_ptr<CCLumora::CHmiPlantModel> m_model;
};

// Tank1 (node 11) of the small plant, as a browse makes it.
class Tank1Test : public PlantObjectTest {
protected:
    void SetUp() override
    {
        PlantObjectTest::SetUp();
        Start();
        const REF node = MemRuntime::NodeRef(1, 11);
        m_object = new CCLumora::CHmiPlantObject(Model(), CWqREF(&node), CWqString(L"Tank1"));
        m_object->AddRef();
    }
    void TearDown() override
    {
        m_object->Dispose();
        m_object->Release();
        EXPECT_EQ(PropertyCount(), 0u);
        PlantObjectTest::TearDown();
    }

    CCLumora::CHmiPlantObject* m_object = nullptr;
};

// A framework string as text.
inline std::wstring TextOf(WQSTR s)
{
    return std::wstring(WqStringText(s), WqStringLen(s));
}

// The property set a GetProperties result holds, or null when it holds no
// object.
inline CCLumora::CHmiPlantObjectPropertySet* PropertySetIn(const TVar& result)
{
    return result.v.vt == WQVT_DISPATCH
               ? static_cast<CCLumora::CHmiPlantObjectPropertySet*>(
                     static_cast<CCLumora::IScriptHmiPlantObjectPropertySet*>(result.v.pdispVal))
               : nullptr;
}

// A type-8 value holding `code`.
inline TVar Code(uint32_t code)
{
    return lumora_runtime_test::UI4(code);
}

}  // namespace plantobject_test
