// Setting up and taking down a runtime: the framework's configuration and
// class registry, the foundation library's main plug-ins, the script
// services, options that leave sources out, and the call context.
#include <gtest/gtest.h>

#include "klav/klavfoundation.h"
#include "memruntime/scriptservices.h"
#include "runtimetest.h"

namespace {

using namespace lumora_runtime_test;
using namespace MemRuntime;

// Unlike the resolver tests, nothing is started in advance: the options, and whether there is a
// runtime at all, differ from test to test.
class WiringTest : public RuntimeTest {};

// Creates the source configured for `key` the way the module does: the one
// class entry, by class id or else by class name.
WQRESULT CreateConfigured(const wchar_t* key, const IID& iid, void** out, bool* byId = nullptr)
{
    TStr k(key);
    Ptr<IWqComponentConfiguration> config;
    // For a key that isn't registered the lookup already fails here, and the tests see that as
    // WQ_E_NOTFOUND.
    WQRESULT r = WqQueryComponentConfiguration(&GUID_NULL, k.s, config.Out());
    if (r < 0) {
        return r;
    }
    Ptr<IWqConfigurationEntryList> list;
    if ((r = config->GetClassEntries(list.Out())) < 0) {
        return r;
    }
    uint32_t count = 0;
    if ((r = list->GetCount(&count)) < 0) {
        return r;
    }
    // No entry and several entries are both refused, since the caller could not tell which class
    // was meant.
    if (count != 1) {
        return WQ_E_FAIL;
    }
    Ptr<IWqConfigurationEntry> entry;
    if ((r = list->GetAt(0, entry.Out())) < 0) {
        return r;
    }
    CLSID clsid = GUID_NULL;
    WQSTR name = nullptr;
    // An entry without a class id is not an error yet: clsid stays GUID_NULL and the class name is
    // fetched instead.
    const bool hasId = entry->GetCLSID(&clsid) >= 0;
    if (byId) {
        *byId = hasId;
    }
    if (!hasId && (r = entry->GetClassName(&name)) < 0) {
        return r;
    }
    // Exactly one of the two identifies the class: either clsid with a null name, or GUID_NULL
    // with a name.
    r = WqCreateInstance(&clsid, nullptr, &iid, name, out);
    WqDestroyString(name);
    return r;
}

// One configuration key, the interface to ask for, and whether its entry is expected to give a
// class id (true) or a class name (false).
struct KeyCase {
    const wchar_t* key;
    const IID* iid;
    bool byId;
};

// The tests below walk this whole table, both for what must exist and for what must be gone.
// Browsing and system sources are registered by name, the other three by id, so both paths of
// CreateConfigured are used.
const KeyCase kKeys[] = {
    {L"CpmSource", &HmiGfx::IID_ICpmSource, true},
    {L"BrowsingSource", &HmiGfx::IID_IBrowsingSource, false},
    {L"AlarmSource", &HmiGfx::IID_IAlarmSource, true},
    {L"SystemSource", &HmiGfx::IID_ISystemSource, false},
    {L"NameResolver", &IID_IWqUnknown, true},
};

// Goes through every way in which a started runtime can be found: the configuration keys, the main
// plug-ins and the script promise's class. At each one an object is created, and the resolvers and
// the localization source are also called, so an entry that leads to the wrong class shows up.
TEST_F(WiringTest, RegistersEveryKeyAndPlugin)
{
    Start();
    for (const KeyCase& k : kKeys) {
        void* obj = nullptr;
        bool byId = false;
        ASSERT_EQ(WQ_S_OK, CreateConfigured(k.key, *k.iid, &obj, &byId)) << Utf8FromWide(k.key);
        EXPECT_EQ(k.byId, byId) << Utf8FromWide(k.key);
        // The interfaces in the table derive from IWqUnknown, so the raw pointer can be released
        // without knowing its exact type.
        static_cast<IWqUnknown*>(obj)->Release();
    }
    // The "NameResolver" instance is asked for IWqUnknown and used as a name
    // resolver without a query.
    void* obj = nullptr;
    ASSERT_EQ(WQ_S_OK, CreateConfigured(L"NameResolver", IID_IWqUnknown, &obj));
    Ptr<HmiGfx::INameResolver> resolver(
        static_cast<HmiGfx::INameResolver*>(static_cast<IWqUnknown*>(obj)));
    Ptr<IWqArrayVariant> names(NewList(Str(L"Plant1::")));
    Ptr<IWqArrayVariant> results;
    EXPECT_EQ(WQ_S_OK, resolver->ResolveNames(0, names.get(), results.Out()));

    // The main plug-ins.
    Ptr<IWqUnknown> plugin;
    ASSERT_EQ(WQ_S_OK, CreateMainPluginByKey("NameResolver", plugin.Out()));
    Ptr<IWqArrayVariant> more;
    // As with the configured instance, the IWqUnknown pointer is used as the interface directly,
    // which relies on it being the object's primary base.
    EXPECT_EQ(WQ_S_OK, static_cast<HmiGfx::INameResolver*>(plugin.get())
                           ->ResolveNames(0, names.get(), more.Out()));
    Ptr<IWqUnknown> localization;
    ASSERT_EQ(WQ_S_OK, CreateMainPluginByKey("LocalizationSource", localization.Out()));
    uint32_t language = 0;
    EXPECT_EQ(WQ_S_OK, static_cast<HmiGfx::ILocalizationSource*>(localization.get())
                           ->GetLanguage(nullptr, nullptr, &language));
    EXPECT_EQ(1033u, language);

    // The script services.
    Ptr<HmiShd::IScriptPromise> promise;
    EXPECT_EQ(WQ_S_OK,
              WqCreateInstance(&HmiShd::CLSID_ScriptPromise, nullptr, &HmiShd::IID_IScriptPromise,
                               nullptr, reinterpret_cast<void**>(promise.Out())));
    EXPECT_TRUE(rt->Scripts());
}

TEST_F(WiringTest, SnapshotsIncludeTheRuntimeCounts)
{
    auto value = [](const lumora_test::LiveCounts& c, const std::string& name) -> int64_t {
        for (const auto& m : c.more) {
            if (m.name == name) {
                return m.value;
            }
        }
        ADD_FAILURE() << "no count " << name;
        return -1;
    };
    Start();
    auto source = Make<HmiGfx::ICpmSource>(Source::Cpm, HmiGfx::IID_ICpmSource);
    const lumora_test::LiveCounts now = lumora_test::LiveCounts::Now();
    EXPECT_EQ(value(m_before, "runtime cores") + 1, value(now, "runtime cores"));
    EXPECT_EQ(value(m_before, "runtime sources") + 1, value(now, "runtime sources"));
    EXPECT_LT(value(m_before, "script engines"), value(now, "script engines"));
}

// After the runtime is gone, keys and plug-ins are unknown (WQ_E_NOTFOUND), while class ids that
// were valid before give WQ_E_CLASSNOTAVAILABLE. Whatever stays registered would point to a
// runtime that no longer exists.
TEST_F(WiringTest, TeardownUnregistersEverything)
{
    Start();
    rt.reset();
    for (const KeyCase& k : kKeys) {
        void* obj = nullptr;
        EXPECT_EQ(WQ_E_NOTFOUND, CreateConfigured(k.key, *k.iid, &obj)) << Utf8FromWide(k.key);
    }
    void* obj = nullptr;
    EXPECT_EQ(WQ_E_CLASSNOTAVAILABLE, WqCreateInstance(&CLSID_MemCpmSource, nullptr,
                                                       &HmiGfx::IID_ICpmSource, nullptr, &obj));
    Ptr<IWqUnknown> plugin;
    EXPECT_EQ(WQ_E_NOTFOUND, CreateMainPluginByKey("NameResolver", plugin.Out()));
    EXPECT_EQ(WQ_E_NOTFOUND, CreateMainPluginByKey("LocalizationSource", plugin.Out()));
    EXPECT_EQ(WQ_E_CLASSNOTAVAILABLE, WqCreateInstance(&HmiShd::CLSID_ScriptPromise, nullptr,
                                                       &HmiShd::IID_IScriptPromise, nullptr, &obj));
}

// One option to switch off and what must disappear with it. The pointer to member lets a single
// test body clear any of the bool options.
struct LeaveOutCase {
    const char* name;
    bool RuntimeOptions::*option;
    const wchar_t* key;  // configuration key that goes, or null
    const char* plugin;  // main plug-in that goes, or null
};

// WiringTest supplies the runtime and googletest's parameter interface supplies the case, so the
// test runs once for each row of kLeaveOut.
class LeaveOutTest : public WiringTest, public ::testing::WithParamInterface<LeaveOutCase> {};

// Starts with one option off and then tries everything. For NoCpmSource the key CpmSource gives
// WQ_E_NOTFOUND, while the other four keys, both plug-ins and the script promise still work.
TEST_P(LeaveOutTest, OnlyThatOneIsMissing)
{
    const LeaveOutCase& k = GetParam();
    RuntimeOptions options;
    options.*k.option = false;
    Start(kSmallPlant, options);
    for (const KeyCase& key : kKeys) {
        void* obj = nullptr;
        const WQRESULT r = CreateConfigured(key.key, *key.iid, &obj);
        // Both sides are wide C strings, so one is made a wstring to compare the text instead of
        // the pointers.
        if (k.key && std::wstring(k.key) == key.key) {
            EXPECT_EQ(WQ_E_NOTFOUND, r) << Utf8FromWide(key.key);
        } else {
            EXPECT_EQ(WQ_S_OK, r) << Utf8FromWide(key.key);
            if (obj) {
                static_cast<IWqUnknown*>(obj)->Release();
            }
        }
    }
    for (const char* plugin : {"NameResolver", "LocalizationSource"}) {
        Ptr<IWqUnknown> p;
        const bool gone = k.plugin && std::string(k.plugin) == plugin;
        EXPECT_EQ(gone ? WQ_E_NOTFOUND : WQ_S_OK, CreateMainPluginByKey(plugin, p.Out())) << plugin;
    }
    void* promise = nullptr;
    const WQRESULT r = WqCreateInstance(&HmiShd::CLSID_ScriptPromise, nullptr,
                                        &HmiShd::IID_IScriptPromise, nullptr, &promise);
    // The script services have neither a key nor a plug-in in the table, so their case is
    // recognised by the option itself.
    EXPECT_EQ(k.option == &RuntimeOptions::scriptServices ? WQ_E_CLASSNOTAVAILABLE : WQ_S_OK, r);
    if (promise) {
        static_cast<IWqUnknown*>(promise)->Release();
    }
}

// The name resolver is registered in two places with an option for each: nameResolver takes away
// the configuration key and leaves the plug-in, mainNameResolver does the reverse. A new option
// needs a row here to be covered.
const LeaveOutCase kLeaveOut[] = {
    {"NoCpmSource", &RuntimeOptions::cpmSource, L"CpmSource", nullptr},
    {"NoBrowsingSource", &RuntimeOptions::browsingSource, L"BrowsingSource", nullptr},
    {"NoAlarmSource", &RuntimeOptions::alarmSource, L"AlarmSource", nullptr},
    {"NoSystemSource", &RuntimeOptions::systemSource, L"SystemSource", nullptr},
    {"NoNameResolverKey", &RuntimeOptions::nameResolver, L"NameResolver", nullptr},
    {"NoMainNameResolver", &RuntimeOptions::mainNameResolver, nullptr, "NameResolver"},
    {"NoLocalizationSource", &RuntimeOptions::localizationSource, nullptr, "LocalizationSource"},
    {"NoScriptServices", &RuntimeOptions::scriptServices, nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Options, LeaveOutTest, ::testing::ValuesIn(kLeaveOut),
                         [](const ::testing::TestParamInfo<LeaveOutCase>& i) {
                             // The result becomes part of the test's name, so it must be unique
                             // and consist of letters and digits.
                             return std::string(i.param.name);
                         });

TEST_F(WiringTest, OneRegisteredRuntimeAtATime)
{
    Start();
    std::string error;
    // A second runtime with default options is refused, and the error text says why; the one
    // already running is left alone.
    EXPECT_FALSE(Runtime::StartFromText(kSmallPlant, {}, &error));
    EXPECT_NE(std::string::npos, error.find("registered already")) << error;
    // Unregistered runtimes may live side by side; the first keeps its keys.
    RuntimeOptions quiet;
    quiet.registerComponents = false;
    auto other = Runtime::StartFromText(kSmallPlant, quiet, &error);
    ASSERT_TRUE(other) << error;
    Ptr<HmiGfx::ICpmSource> own;
    // This runtime has registered nothing, so its source can't be found by key and is made by the
    // runtime directly.
    EXPECT_EQ(WQ_S_OK, other->CreateInstance(Source::Cpm, HmiGfx::IID_ICpmSource,
                                             reinterpret_cast<void**>(own.Out())));
    // The source is released before the runtime that made it; the case of an object that lives
    // longer has its own test below.
    own.Reset();
    other.reset();
    void* obj = nullptr;
    // Runs after the second runtime has ended: its teardown must not remove the registration of
    // the first.
    ASSERT_EQ(WQ_S_OK, CreateConfigured(L"CpmSource", HmiGfx::IID_ICpmSource, &obj));
    static_cast<IWqUnknown*>(obj)->Release();
}

// Uses the static Start with a file path and leaves the fixture's rt empty.
TEST_F(WiringTest, StartsFromFilesAndReportsBadOnes)
{
    std::string error;
    auto example = Runtime::Start(ExamplePlantPath(), {}, &error);
    ASSERT_TRUE(example) << error;
    // A lookup that finds nothing gives a zero first number, so this shows that the node from the
    // file was loaded.
    EXPECT_FALSE(example->NodeRefOf(L"NREC1-TK01").n[0] == 0);
    // Only one registered runtime may exist at a time, so this one goes first; the failure below
    // is then about the file and not about a second registration.
    example.reset();
    EXPECT_FALSE(Runtime::Start(std::string(LUMORA_RUNTIME_FIXTURES) + "/broken.xml", {}, &error));
    // The message has to name the file, the line, the node and the bad type, so that a plant file
    // can be corrected from it alone.
    EXPECT_NE(std::string::npos,
              error.find("broken.xml:9: node 'Tank1' has the unknown type 'Tnak'"))
        << error;
}

// Sources may be held longer than the runtime. Their methods must then answer WQ_E_NOTINITIALIZED
// instead of reaching for the runtime's data.
TEST_F(WiringTest, ObjectsOutlivingTheRuntimeRefuse)
{
    Start();
    auto cpm = Make<HmiGfx::ICpmSource>(Source::Cpm, HmiGfx::IID_ICpmSource);
    auto resolver = Make<HmiGfx::INameResolver>(Source::NameResolver, HmiGfx::IID_INameResolver);
    rt.reset();
    Ptr<NodeReadReply> reply(new NodeReadReply());
    TVar nodes = Str(L"Tank1");
    EXPECT_EQ(WQ_E_NOTINITIALIZED, cpm->ReadNodes(nodes.v, 0, reply.get()));
    Ptr<IWqArrayVariant> names(NewList(Str(L"Plant1::")));
    Ptr<IWqArrayVariant> results;
    EXPECT_EQ(WQ_E_NOTINITIALIZED, resolver->ResolveNames(0, names.get(), results.Out()));
    // Only the test's own reference is left, so the refused read has not kept the reply for a
    // later answer.
    EXPECT_EQ(1u, reply->Refs());
}

// Follows the chain that a script call uses: the call context gives an object as value 6, that
// object gives the context resolver through a query, and the resolver turns Tank1 into
// Plant1::Tank1.
TEST_F(WiringTest, CallContextHandsOutTheContextResolver)
{
    RuntimeOptions options;
    options.configurationPath = L"/etc/lumora";
    Start(kSmallPlant, options);
    Ptr<IWqUnknown> unknown(rt->NewCallContext(1));
    ASSERT_TRUE(unknown);
    Ptr<HmiShd::ICallContext> context;
    ASSERT_EQ(WQ_S_OK, unknown->QueryInterface(HmiShd::IID_ICallContext,
                                               reinterpret_cast<void**>(context.Out())));
    TVar six, system, local;
    ASSERT_EQ(WQ_S_OK, context->GetValue(6, &six.v));
    ASSERT_EQ(WQVT_UNKNOWN, six.v.vt);
    Ptr<HmiShd::IContextNameResolver> names;
    // The variant holds the object as plain IWqUnknown, and the context resolver is not its
    // primary interface, so a query is needed here.
    ASSERT_EQ(WQ_S_OK, six.v.punkVal->QueryInterface(HmiShd::IID_IContextNameResolver,
                                                     reinterpret_cast<void**>(names.Out())));
    TStr tank(L"Tank1");
    SREF* in = nullptr;
    WqStringToSREF(tank.s, &in);
    SREF* out = nullptr;
    ASSERT_EQ(WQ_S_OK, names->ResolveSRef(in, 0, &out));
    EXPECT_EQ(std::wstring(L"Plant1::Tank1"), WqStringText(out->name));
    // The input and the answer are separate SREFs, and the test owns both.
    WqDestroySREF(in);
    WqDestroySREF(out);
    ASSERT_EQ(WQ_S_OK, context->GetValue(64, &system.v));
    EXPECT_EQ(1u, system.v.ulVal);
    // Value 80 is a single byte, so it is read from bVal, unlike value 64 above, which is read
    // from ulVal.
    ASSERT_EQ(WQ_S_OK, context->GetValue(80, &local.v));
    EXPECT_EQ(1, local.v.bVal);

    // The context service knows the configuration path.
    Ptr<HmiShd::IContextService> service;
    ASSERT_EQ(WQ_S_OK,
              WqCreateInstance(&HmiShd::CLSID_ContextService, nullptr, &HmiShd::IID_IContextService,
                               nullptr, reinterpret_cast<void**>(service.Out())));
    TStr name(L"ConfigurationPath");
    TVar path;
    // The path is set through the runtime's options and read back under the null context, which
    // ties the two ends together.
    ASSERT_EQ(WQ_S_OK, service->GetContextValue(GUID_NULL, name.s, &path.v));
    EXPECT_EQ(L"/etc/lumora", Text(path.v));
}

}  // namespace
