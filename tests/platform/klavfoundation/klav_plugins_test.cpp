// The main plug-in registry and CreateMainPluginByKey.
#include "klav_fixture.h"

namespace klav_test {
namespace {

// Factory context: the object handed out (or none) and the result to give.
struct FactoryState {
    // Not owned. A null object with a successful result makes Factory hand out null.
    CountedObject* object = nullptr;
    WQRESULT result = WQ_S_OK;
    int calls = 0;
};

// Counts the call, then writes the output just when the configured result is a success, adding a
// reference for the caller. On failure the output is left as it was, which lets the tests see
// whether the registry touches it.
WQRESULT Factory(void* context, IWqUnknown** out)
{
    auto* state = static_cast<FactoryState*>(context);
    ++state->calls;
    if (WQ_SUCCEEDED(state->result)) {
        if (state->object != nullptr) {
            state->object->AddRef();
        }
        *out = state->object;
    }
    return state->result;
}

// A factory that asks for another plug-in while it runs.
WQRESULT NestedFactory(void* context, IWqUnknown** out)
{
    // The reference obtained for the inner plug-in passes straight to the caller, so no AddRef is
    // needed here.
    IWqUnknown* inner = nullptr;
    const WQRESULT r = CreateMainPluginByKey("LocalizationSource", &inner);
    if (WQ_SUCCEEDED(r)) {
        *out = inner;
    }
    // Adding 10 rather than 1 tells this factory's calls apart from those counted by Factory.
    static_cast<FactoryState*>(context)->calls += 10;
    return r;
}

// Holds two distinct objects, each with its own factory state, so the returned pointer shows which
// registration answered.
class KlavPluginTest : public FoundationTest {
protected:
    CountedObject m_resolver;
    CountedObject m_localization;
    // Just the object is given; the result and call count keep their defaults of WQ_S_OK and 0.
    FactoryState m_resolverState{&m_resolver};
    FactoryState m_localizationState{&m_localization};
};

TEST_F(KlavPluginTest, RegisteredKeysCreateTheirPlugins)
{
    ASSERT_EQ(KlavRegisterMainPlugin("NameResolver", Factory, &m_resolverState), WQ_S_OK);
    ASSERT_EQ(KlavRegisterMainPlugin("LocalizationSource", Factory, &m_localizationState), WQ_S_OK);

    IWqUnknown* out = nullptr;
    ASSERT_EQ(CreateMainPluginByKey("NameResolver", &out), WQ_S_OK);
    EXPECT_EQ(out, &m_resolver);
    // The count starts at 0, so 1 means the factory's reference arrived with none added on the
    // way.
    EXPECT_EQ(m_resolver.refs(), 1u);
    out->Release();
    ASSERT_EQ(CreateMainPluginByKey("LocalizationSource", &out), WQ_S_OK);
    EXPECT_EQ(out, &m_localization);
    out->Release();
    EXPECT_EQ(m_resolverState.calls, 1);
    EXPECT_EQ(m_localizationState.calls, 1);
}

TEST_F(KlavPluginTest, FailuresLeaveTheOutputAlone)
{
    CountedObject sentinel;
    ASSERT_EQ(KlavRegisterMainPlugin("NameResolver", Factory, &m_resolverState), WQ_S_OK);
    struct Case {
        const char* key;
        bool nullOut;
        WQRESULT expected;
    };
    const Case cases[] = {
        {"Unknown", false, WQ_E_NOTFOUND},
        {"nameresolver", false, WQ_E_NOTFOUND},  // keys are case-sensitive
        {"", false, WQ_E_NOTFOUND},
        {nullptr, false, WQ_E_POINTER},
        {"NameResolver", true, WQ_E_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null)");
        // The output starts at the sentinel, so a write of null or of a plug-in would be noticed.
        // In the null-output case it is not passed at all.
        IWqUnknown* out = &sentinel;
        EXPECT_EQ(CreateMainPluginByKey(c.key, c.nullOut ? nullptr : &out), c.expected);
        EXPECT_EQ(out, &sentinel);
    }
    // The factory was registered under NameResolver, yet none of the five failing calls reached
    // it.
    EXPECT_EQ(m_resolverState.calls, 0);

    // A failing factory: its result, output untouched.
    m_resolverState.result = WQ_E_OUTOFMEMORY;
    IWqUnknown* out = &sentinel;
    EXPECT_EQ(CreateMainPluginByKey("NameResolver", &out), WQ_E_OUTOFMEMORY);
    EXPECT_EQ(out, &sentinel);
    // A factory that succeeds with nothing: success and a null object.
    m_resolverState.result = WQ_S_FALSE;
    m_resolverState.object = nullptr;
    // WQ_S_FALSE counts as a success, so Factory writes its null object over the sentinel, and the
    // exact code is passed on unchanged.
    EXPECT_EQ(CreateMainPluginByKey("NameResolver", &out), WQ_S_FALSE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(KlavPluginTest, RegistrationCanBeReplacedRemovedAndReset)
{
    EXPECT_EQ(KlavRegisterMainPlugin(nullptr, Factory, nullptr), WQ_E_POINTER);
    EXPECT_EQ(KlavRegisterMainPlugin("NameResolver", nullptr, nullptr), WQ_E_POINTER);
    // An empty key is a bad argument when registering, whereas looking one up gives WQ_E_NOTFOUND.
    EXPECT_EQ(KlavRegisterMainPlugin("", Factory, nullptr), WQ_E_INVALIDARG);

    ASSERT_EQ(KlavRegisterMainPlugin("NameResolver", Factory, &m_resolverState), WQ_S_OK);
    ASSERT_EQ(KlavRegisterMainPlugin("NameResolver", Factory, &m_localizationState), WQ_S_OK);
    IWqUnknown* out = nullptr;
    ASSERT_EQ(CreateMainPluginByKey("NameResolver", &out), WQ_S_OK);
    // Both registrations use the same function and differ in context, so getting m_localization
    // shows that the context was replaced too.
    EXPECT_EQ(out, &m_localization);
    out->Release();

    EXPECT_EQ(KlavUnregisterMainPlugin("NameResolver"), WQ_S_OK);
    // The second removal finds nothing, which shows that the replaced registration did not come
    // back.
    EXPECT_EQ(KlavUnregisterMainPlugin("NameResolver"), WQ_E_NOTFOUND);
    EXPECT_EQ(KlavUnregisterMainPlugin(nullptr), WQ_E_POINTER);
    EXPECT_EQ(CreateMainPluginByKey("NameResolver", &out), WQ_E_NOTFOUND);

    KlavRegisterMainPlugin("NameResolver", Factory, &m_resolverState);
    KlavRegisterMainPlugin("LocalizationSource", Factory, &m_localizationState);
    KlavResetMainPlugins();
    EXPECT_EQ(CreateMainPluginByKey("NameResolver", &out), WQ_E_NOTFOUND);
    EXPECT_EQ(CreateMainPluginByKey("LocalizationSource", &out), WQ_E_NOTFOUND);
}

TEST_F(KlavPluginTest, FactoryMayAskForAnotherPlugin)
{
    // Its object stays null, so whatever comes out must be from the inner request.
    FactoryState nested;
    ASSERT_EQ(KlavRegisterMainPlugin("NameResolver", NestedFactory, &nested), WQ_S_OK);
    ASSERT_EQ(KlavRegisterMainPlugin("LocalizationSource", Factory, &m_localizationState), WQ_S_OK);
    IWqUnknown* out = nullptr;
    // The inner request runs while the outer one is still in progress. A registry holding a
    // non-recursive lock across the factory call would not get through this.
    ASSERT_EQ(CreateMainPluginByKey("NameResolver", &out), WQ_S_OK);
    EXPECT_EQ(out, &m_localization);
    // 10 means that the outer factory ran exactly once.
    EXPECT_EQ(nested.calls, 10);
    out->Release();
}

}  // namespace
}  // namespace klav_test
