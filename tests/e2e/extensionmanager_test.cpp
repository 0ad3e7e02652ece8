// The extension manager from end to end: numbering, name look-ups and the
// answers of Invoke, each with test extension classes of the in-memory
// runtime configured in a small file.
#include "allocationfailure.h"
#include "extensiontest.h"
#include "hmishd/objecttypeextension.h"
#include "hmishd/scriptobject.h"
#include "testobject.h"
#include "wqcore/wqhost.h"

namespace lumora_e2e {
namespace {

class ExtensionManagerTest : public ExtensionTest {
protected:
    // Configures `entries` (name, class), registers each class with its spec
    // and starts; the plant object Tank1 in `object`.
    void Configure(
        const std::vector<std::tuple<std::string, std::string, TestExtensionSpec>>& entries)
    {
        std::vector<std::pair<std::string, std::string>> file;
        for (const auto& [name, cls, spec] : entries) {
            file.emplace_back(name, cls);
        }
        Write("HMIPlantObjectExtension/ext.xml", ExtensionFile(file));
        StartExtensions();
        for (const auto& [name, cls, spec] : entries) {
            ASSERT_EQ(RegisterTestExtension(std::wstring(cls.begin(), cls.end()), spec), WQ_S_OK);
        }
        object = PlantObject();
        ASSERT_TRUE(object);
    }
    // One GetIDsOfNames for all of `names`; the ids start at 77.
    struct LookUp {
        WQRESULT code;
        std::vector<int32_t> ids;
    };
    LookUp LookupAll(const std::vector<const wchar_t*>& names)
    {
        std::vector<TStr> strings;
        std::vector<WQSTR> handles;
        strings.reserve(names.size());
        for (const wchar_t* name : names) {
            strings.emplace_back(name);
            handles.push_back(strings.back().s);
        }
        LookUp answer{WQ_S_OK, std::vector<int32_t>(handles.size(), 77)};
        answer.code = object->GetIDsOfNames(handles.data(), static_cast<uint32_t>(handles.size()),
                                            answer.ids.data());
        return answer;
    }
    int32_t IdOf(const wchar_t* name)
    {
        int32_t id = -1;
        EXPECT_EQ(Lookup(object.get(), name, &id), WQ_S_OK) << "name";
        return id;
    }
    void TearDown() override
    {
        object.Reset();
        ExtensionTest::TearDown();
    }

    Ptr<IWqDispatch> object;
};

TestExtensionSpec With(ExtensionValue value)
{
    // Only the kind of value differs from the default spec, so the extension is created and
    // initialized like one registered with {}.
    TestExtensionSpec spec;
    spec.value = value;
    return spec;
}

TEST_F(ExtensionManagerTest, IdsFollowTheCreatedExtensionsAndOthersAreNotFound)
{
    // Of the six entries only Broken gets no id. The others count on without a gap: First +0,
    // Third +1, Null +2, Plain +3, InitFails +4.
    TestExtensionSpec failing;
    failing.creation = ExtensionCreation::Fail;
    TestExtensionSpec null;
    null.creation = ExtensionCreation::Null;
    TestExtensionSpec plain;
    plain.implementsExtension = false;
    TestExtensionSpec initFails;
    initFails.initializeResult = WQ_E_FAIL;
    Configure({{"First", "T.First", {}},
               {"Broken", "T.Broken", failing},
               {"Third", "T.Third", {}},
               {"Null", "T.Null", null},
               {"Plain", "T.Plain", plain},
               {"InitFails", "T.InitFails", initFails}});
    EXPECT_EQ(IdOf(L"First"), kFirstExtensionId);
    EXPECT_EQ(IdOf(L"Third"), kFirstExtensionId + 1);
    EXPECT_EQ(IdOf(L"Null"), kFirstExtensionId + 2);
    EXPECT_EQ(IdOf(L"Plain"), kFirstExtensionId + 3);
    EXPECT_EQ(IdOf(L"InitFails"), kFirstExtensionId + 4);
    // Starts at 0, so the -1 afterwards shows that the failed look-up wrote the id.
    int32_t id = 0;
    EXPECT_EQ(Lookup(object.get(), L"Broken", &id), WQ_E_NOTFOUND);
    EXPECT_EQ(id, -1);
    // Ids that no member has; a member without object.
    TVar result;
    // Five members take the offsets 0 to 4, so kFirstExtensionId + 5 is the first id past the last
    // member.
    for (int32_t unknown : {0x1000000, kFirstExtensionId + 5, 0x7FFFFFFF}) {
        EXPECT_EQ(object->Invoke(unknown, WQ_INVOKE_PROPERTYGET, nullptr, &result.v), WQ_E_NOTFOUND)
            << unknown;
    }
    // Offset 2 is Null: its creation succeeded without giving an object. The id is known, so the
    // answer differs from that for an unknown id.
    EXPECT_EQ(object->Invoke(kFirstExtensionId + 2, WQ_INVOKE_PROPERTYGET, nullptr, &result.v),
              WQ_E_POINTER);
    // Without the extension interface, or with a failing Initialize, the
    // object is a member all the same.
    for (const wchar_t* name : {L"Plain", L"InitFails"}) {
        EXPECT_EQ(Access(object.get(), name, WQ_INVOKE_PROPERTYGET, &result), WQ_S_OK);
        EXPECT_EQ(result.v.vt, WQVT_I4);
        EXPECT_EQ(result.v.lVal, 42);
    }
    // Plain is never initialized, as it lacks the interface for it. InitFails was asked once, and
    // its failure changes nothing but the log.
    EXPECT_TRUE(TestExtensionLogOf(L"T.Plain").initialized.empty());
    EXPECT_EQ(TestExtensionLogOf(L"T.InitFails").initialized.size(), 1u);
    // Only the failed creation is worth a level-3 line; the missing interface and the failed
    // Initialize are written at level 5. The comparison stops before the class id, which the test
    // does not know.
    const std::vector<std::string> notices = OrvanelLines(3);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(
        notices[0].rfind("Create of Plant Object extension failed (name='Broken', clsid='{", 0),
        0u);
    size_t without = 0;
    size_t initFailed = 0;
    for (const std::string& line : OrvanelLines(5)) {
        without += line.find("doesn't implement the IScriptHmiObjectTypeExtension interface") !=
                           std::string::npos
                       ? 1
                       : 0;
        initFailed +=
            line.rfind("Extension object initialization failed (name='InitFails'", 0) == 0;
    }
    EXPECT_EQ(without, 2u);  // Null and Plain
    EXPECT_EQ(initFailed, 1u);
}

TEST_F(ExtensionManagerTest, NamesFoldOnlyAsciiLettersAndMixedLookUpsResolveWhatTheyCan)
{
    Configure({{"Counter", "T.Counter", {}}, {"\xc3\x84rger", "T.Umlaut", {}}});
    for (const wchar_t* name : {L"counter", L"COUNTER", L"Counter", L"cOuNtEr"}) {
        EXPECT_EQ(IdOf(name), kFirstExtensionId) << "name";
    }
    int32_t id = 0;
    EXPECT_EQ(IdOf(L"\u00c4rger"), kFirstExtensionId + 1);
    EXPECT_EQ(Lookup(object.get(), L"\u00e4rger", &id), WQ_E_NOTFOUND);
    EXPECT_EQ(Lookup(object.get(), L"Counte", &id), WQ_E_NOTFOUND);
    EXPECT_EQ(Lookup(object.get(), L"Counters", &id), WQ_E_NOTFOUND);

    const struct {
        std::vector<const wchar_t*> names;
        WQRESULT code;
        std::vector<int32_t> ids;
    } cases[] = {
        {{L"counter", L"Missing"}, WQ_E_NOTFOUND, {kFirstExtensionId, -1}},
        // The manager is asked for all the names again: it does not know
        // the own table's.
        {{L"Name", L"COUNTER"}, WQ_E_NOTFOUND, {1, kFirstExtensionId}},
        {{L"Missing", L"Name", L"Counter"}, WQ_E_NOTFOUND, {-1, 1, kFirstExtensionId}},
    };
    for (const auto& c : cases) {
        const LookUp answer = LookupAll(c.names);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.ids, c.ids);
    }
    EXPECT_EQ(object->GetIDsOfNames(nullptr, 0, nullptr), WQ_S_OK);
}

TEST_F(ExtensionManagerTest, BuiltInNamesNeverReachTheExtensions)
{
    Configure({{"Name", "T.Name", {}}, {"Extra", "T.Extra", {}}});
    // Only built-in members used: no manager, no extension object.
    EXPECT_EQ(Script::Text(object.get(), L"Name"), L"Tank1");
    EXPECT_EQ(Script::LastError(object.get()), 0u);
    EXPECT_EQ(TestExtensionLogOf(L"T.Name").created, 0u);
    EXPECT_EQ(MemRuntime::GetLiveCounts().extensions, 0);
    EXPECT_EQ(IdOf(L"Extra"), kFirstExtensionId + 1);
    EXPECT_EQ(IdOf(L"name"), kFirstExtensionId);  // the own table compares exactly
    EXPECT_EQ(IdOf(L"Name"), 1);
    EXPECT_EQ(TestExtensionLogOf(L"T.Name").created, 1u);
    // Looked up together with extension names, the built-in Name keeps its
    // own id wherever it stands.
    const struct {
        std::vector<const wchar_t*> names;
        std::vector<int32_t> ids;
    } cases[] = {
        {{L"Name", L"Extra"}, {1, kFirstExtensionId + 1}},
        {{L"Extra", L"Name"}, {kFirstExtensionId + 1, 1}},
        {{L"name", L"Name", L"Missing"}, {kFirstExtensionId, 1, -1}},
    };
    for (const auto& c : cases) {
        const LookUp answer = LookupAll(c.names);
        EXPECT_EQ(answer.code, WQ_E_NOTFOUND);
        EXPECT_EQ(answer.ids, c.ids);
    }
}

TEST_F(ExtensionManagerTest, OutOfMemoryWhileTheManagerIsMadeAnswersWithACode)
{
    // The first manager of a freshly loaded module reads the configuration,
    // builds the name table and makes the extensions: each of its allocation
    // points fails in turn. The unload after each round shows that nothing
    // was left behind.
    for (uint64_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        Configure({{"Alpha", "T.Alpha", {}}, {"Beta", "T.Beta", {}}});
        int32_t id = 0;
        WQRESULT code = WQ_S_OK;
        bool failed = false;
        {
            lumora_test::FailingAllocation failing(n);
            code = Lookup(object.get(), L"Beta", &id);
            failed = failing.Failed();
        }
        if (!failed) {
            EXPECT_EQ(code, WQ_S_OK);
            EXPECT_EQ(id, kFirstExtensionId + 1);
            break;
        }
        // Every round answers with a code: out of memory while the manager
        // is made; success when the failure only cost a trace line or one
        // extension (the other then takes the first id); not found when a
        // step of the read absorbed it (the context service, a path that did
        // not convert) and the configuration reads empty, as on any failure
        // of that step.
        if (code == WQ_S_OK) {
            EXPECT_GE(id, kFirstExtensionId);
        } else {
            EXPECT_TRUE(code == WQ_E_OUTOFMEMORY || code == WQ_E_NOTFOUND) << code;
            EXPECT_EQ(id, -1);
        }
        // With memory back: after out of memory the object makes its
        // manager now; a "not found" was the manager's own answer and stays.
        const WQRESULT again = Lookup(object.get(), L"Beta", &id);
        if (code == WQ_E_OUTOFMEMORY) {
            EXPECT_TRUE(again == WQ_S_OK || again == WQ_E_NOTFOUND) << again;
            EXPECT_EQ(id >= kFirstExtensionId, again == WQ_S_OK);
        } else if (code == WQ_E_NOTFOUND) {
            EXPECT_EQ(again, WQ_E_NOTFOUND);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(ExtensionManagerTest, OutOfMemoryInAnExtensionsCallAnswersWithACode)
{
    TestExtensionSpec spec = With(ExtensionValue::Dispatch);
    spec.record = false;
    Configure({{"Ext", "T.Ext", spec}});
    const int32_t id = IdOf(L"Ext");
    for (uint64_t n = 0;; ++n) {
        TVar result = lumora_runtime_test::I4(99);
        WQRESULT code = WQ_S_OK;
        bool failed = false;
        {
            lumora_test::FailingAllocation failing(n);
            code = object->Invoke(id, WQ_INVOKE_PROPERTYGET, nullptr, &result.v);
            failed = failing.Failed();
        }
        if (!failed) {
            EXPECT_EQ(code, WQ_S_OK);
            EXPECT_TRUE(Script::ObjectIn(result));
            break;
        }
        // In the extension object or the handler: the result is not written.
        EXPECT_EQ(code, WQ_E_OUTOFMEMORY) << n;
        EXPECT_EQ(result.v.vt, WQVT_I4) << n;
    }
}

TEST_F(ExtensionManagerTest, TheLastCreatedOfNamesEqualIgnoringCaseAnswers)
{
    TestExtensionSpec failing;
    failing.creation = ExtensionCreation::Fail;
    // The three names fold to the same text. T.One gets +0 and T.Two +1, and T.Three is never
    // created, so it cannot take the name over from T.Two.
    Configure({{"Dup", "T.One", {}}, {"DUP", "T.Two", {}}, {"dup", "T.Three", failing}});
    EXPECT_EQ(IdOf(L"dup"), kFirstExtensionId + 1);
}

TEST_F(ExtensionManagerTest, EachManagerAnswersWithItsOwnMembers)
{
    Configure({{"Alpha", "T.Alpha", {}}, {"Beta", "T.Beta", {}}});
    // These look-ups must come before the new registration below: they create the first object's
    // extensions while T.Alpha still works.
    EXPECT_EQ(IdOf(L"Alpha"), kFirstExtensionId);
    EXPECT_EQ(IdOf(L"Beta"), kFirstExtensionId + 1);
    // For the next object, Alpha cannot be made: Beta takes the first id.
    TestExtensionSpec failing;
    failing.creation = ExtensionCreation::Fail;
    // Registering the class again replaces its spec for later creations.
    ASSERT_EQ(RegisterTestExtension(L"T.Alpha", failing), WQ_S_OK);
    Ptr<IWqDispatch> second = PlantObject(L"Tank2");
    int32_t id = 0;
    EXPECT_EQ(Lookup(second.get(), L"Alpha", &id), WQ_E_NOTFOUND);
    EXPECT_EQ(Lookup(second.get(), L"Beta", &id), WQ_S_OK);
    EXPECT_EQ(id, kFirstExtensionId);
    TVar value;
    // The id that means Alpha for the first object reaches Beta here. The log of T.Beta proves it,
    // as both extensions give the same scalar.
    EXPECT_EQ(second->Invoke(kFirstExtensionId, WQ_INVOKE_PROPERTYGET, nullptr, &value.v), WQ_S_OK);
    EXPECT_EQ(TestExtensionLogOf(L"T.Beta").calls.size(), 1u);
    // This id is Beta's in the first object, but the second manager has one member only.
    EXPECT_EQ(second->Invoke(kFirstExtensionId + 1, WQ_INVOKE_PROPERTYGET, nullptr, &value.v),
              WQ_E_NOTFOUND);
}

// One Invoke on a configured extension: how the extension behaves, the kind of access, and what
// the caller must get back as code and as result.
struct InvokeCase {
    const char* label;
    TestExtensionSpec spec;
    uint32_t kind;
    WQRESULT code;
    // What the result holds afterwards: "untouched" (still the I4 99 put in),
    // "itself" (the extension object), "handler", "scalar", "null object",
    // "plain object".
    std::string result;
};

// Gives a spec that fails for one kind of access and works for the others. The conditional picks
// the field itself, so the assignment goes into it: failGet for a get, failPut for a put, and
// failCall for anything else.
TestExtensionSpec Failing(uint32_t kind, WQRESULT code,
                          ExtensionValue value = ExtensionValue::Scalar)
{
    TestExtensionSpec spec = With(value);
    (kind == WQ_INVOKE_PROPERTYGET   ? spec.failGet
     : kind == WQ_INVOKE_PROPERTYPUT ? spec.failPut
                                     : spec.failCall) = code;
    return spec;
}

// No other expectation uses this code, so getting it back shows that the extension's own code was
// passed on unchanged.
constexpr WQRESULT kOwnFailure = static_cast<WQRESULT>(0x80040123u);

// Objects that offer IWqDispatch come back inside a handler; scalars, null objects and other
// objects come back as they are. A failing get is the exception among the failures: it succeeds
// with the extension object as the result, while a failing put or call reports its code and leaves
// the result alone.
const InvokeCase kInvokeCases[] = {
    {"scalar get", With(ExtensionValue::Scalar), WQ_INVOKE_PROPERTYGET, WQ_S_OK, "scalar"},
    {"scalar call", With(ExtensionValue::Scalar), WQ_INVOKE_METHOD, WQ_S_OK, "scalar"},
    {"scalar put", With(ExtensionValue::Scalar), WQ_INVOKE_PROPERTYPUT, WQ_S_OK, "scalar"},
    {"type-53 object", With(ExtensionValue::Dispatch), WQ_INVOKE_PROPERTYGET, WQ_S_OK, "handler"},
    {"type-25 object", With(ExtensionValue::Unknown), WQ_INVOKE_PROPERTYGET, WQ_S_OK, "handler"},
    {"object from a call", With(ExtensionValue::Dispatch), WQ_INVOKE_METHOD, WQ_S_OK, "handler"},
    {"null object", With(ExtensionValue::NullObject), WQ_INVOKE_PROPERTYGET, WQ_S_OK,
     "null object"},
    {"object without IWqDispatch", With(ExtensionValue::NotDispatch), WQ_INVOKE_PROPERTYGET,
     WQ_S_OK, "plain object"},
    {"failing get", Failing(WQ_INVOKE_PROPERTYGET, kOwnFailure), WQ_INVOKE_PROPERTYGET, WQ_S_OK,
     "itself"},
    {"failing put", Failing(WQ_INVOKE_PROPERTYPUT, kOwnFailure), WQ_INVOKE_PROPERTYPUT, kOwnFailure,
     "untouched"},
    {"failing call", Failing(WQ_INVOKE_METHOD, kOwnFailure), WQ_INVOKE_METHOD, kOwnFailure,
     "untouched"},
    {"failing get of an object",
     Failing(WQ_INVOKE_PROPERTYGET, kOwnFailure, ExtensionValue::Dispatch), WQ_INVOKE_PROPERTYGET,
     WQ_S_OK, "itself"},
};

// Takes Configure, IdOf and the plant object from the manager fixture and runs once for each row
// of the table.
class ExtensionInvokeTest : public ExtensionManagerTest,
                            public testing::WithParamInterface<InvokeCase> {};

TEST_P(ExtensionInvokeTest, AnswersAsTheDefaultMemberGives)
{
    const InvokeCase& c = GetParam();
    Configure({{"Ext", "T.Ext", c.spec}});
    const int32_t id = IdOf(L"Ext");
    TVar arg = lumora_runtime_test::Str(L"argument");
    WQDISPPARAMS params{&arg.v, nullptr, 1};
    // 99 differs from the 42 a test extension gives, so an untouched result can be told from a
    // written one.
    TVar result = lumora_runtime_test::I4(99);
    EXPECT_EQ(object->Invoke(id, c.kind, &params, &result.v), c.code);
    const MemRuntime::TestExtensionLog log = TestExtensionLogOf(L"T.Ext");
    // One call only, also when it failed: a failing get is not tried a second time. The extension
    // sees member 0, its default member, and not the id the script used.
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].memberId, 0);
    EXPECT_EQ(log.calls[0].kind, c.kind);
    EXPECT_EQ(log.calls[0].args, std::vector<std::string>{"50:\"argument\""});
    EXPECT_EQ(arg.v.vt, WQVT_STR);  // the caller's argument stays the caller's
    if (c.result == "untouched") {
        EXPECT_EQ(result.v.vt, WQVT_I4);
        EXPECT_EQ(result.v.lVal, 99);
    } else if (c.result == "scalar") {
        EXPECT_EQ(result.v.vt, WQVT_I4);
        EXPECT_EQ(result.v.lVal, 42);
    } else if (c.result == "null object") {
        // The type stays that of an object with a null pointer in it, so no handler was put around
        // nothing.
        EXPECT_EQ(result.v.vt, WQVT_DISPATCH);
        EXPECT_EQ(result.v.pdispVal, nullptr);
    } else if (c.result == "plain object") {
        // This must stop the test on a mismatch, because punkVal is used right after it.
        ASSERT_EQ(result.v.vt, WQVT_UNKNOWN);
        Ptr<IWqDispatch> dispatch;
        EXPECT_EQ(result.v.punkVal->QueryInterface(IID_IWqDispatch, dispatch.OutVoid()),
                  WQ_E_NOINTERFACE);
    } else if (c.result == "itself") {
        // The extension object itself: the script can go on to its members.
        Ptr<IWqDispatch> itself = Script::ObjectIn(result);
        ASSERT_TRUE(itself);
        TVar again;
        // The code is ignored, since the extension still fails each get. What counts is that its
        // log goes from one call to two, which only the extension object itself can cause.
        itself->Invoke(0, WQ_INVOKE_PROPERTYGET, nullptr, &again.v);
        EXPECT_EQ(TestExtensionLogOf(L"T.Ext").calls.size(), 2u);
    } else {
        // Catches a result word in the table that no branch above knows.
        ASSERT_EQ(c.result, "handler");
        Ptr<IWqDispatch> handler = Script::ObjectIn(result);
        ASSERT_TRUE(handler);
        // Named members of the value work through the handler.
        EXPECT_EQ(Script::Text(handler.get(), L"Text"), L"value text");
        // A named method of the value cannot be called: a call through the
        // handler reaches member 0 whatever the id.
        TVar two = lumora_runtime_test::I4(21);
        TVar doubled;
        EXPECT_EQ(Script::Call(handler.get(), L"Twice", {two.v}, &doubled), WQ_S_OK);
        ASSERT_EQ(doubled.v.vt, WQVT_STR);
        EXPECT_STREQ(WqStringText(doubled.v.strVal), L"value default");
        // Calling the handler itself, with whatever id, reaches member 0.
        TVar called;
        EXPECT_EQ(handler->Invoke(4711, WQ_INVOKE_METHOD, &params, &called.v), WQ_S_OK);
        ASSERT_EQ(called.v.vt, WQVT_STR);
        EXPECT_STREQ(WqStringText(called.v.strVal), L"value default");
        // The last entry is the call made with id 4711, logged as a method call of member 0.
        const auto valueCalls = TestExtensionLogOf(L"T.Ext").valueCalls;
        ASSERT_FALSE(valueCalls.empty());
        EXPECT_EQ(valueCalls.back().memberId, 0);
        EXPECT_EQ(valueCalls.back().kind, static_cast<uint32_t>(WQ_INVOKE_METHOD));
    }
    // Without a result variant nothing is written and no handler made: the
    // value objects are all gone again.
    result = TVar();
    // The result was emptied and the pointers of the branches above are out of scope, so this
    // count holds no value object from the first Invoke.
    const int64_t values = MemRuntime::GetLiveCounts().extensionValues;
    const WQRESULT withoutResult = object->Invoke(id, c.kind, &params, nullptr);
    // A failing get counts as success even when there is no place for the extension object; a put
    // or call keeps its failure code.
    EXPECT_EQ(withoutResult, c.result == "itself" ? WQ_S_OK : c.code);
    EXPECT_EQ(MemRuntime::GetLiveCounts().extensionValues, values);
}

// Test names may hold only letters, digits and underscores. The labels have spaces and hyphens, so
// the index is used: Case0 is "scalar get".
INSTANTIATE_TEST_SUITE_P(Values, ExtensionInvokeTest, testing::ValuesIn(kInvokeCases),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST_F(ExtensionManagerTest, AResultThatCannotBeClearedIsNotWritten)
{
    Configure({{"Ext", "T.Ext", With(ExtensionValue::Dispatch)}});
    const int32_t id = IdOf(L"Ext");
    // An array whose data is accessed cannot be cleared.
    TVar result = lumora_runtime_test::I4List({1, 2});
    void* data = nullptr;
    ASSERT_EQ(WqSafeArrayAccessData(result.v.parray, &data), WQ_S_OK);
    const int64_t values = MemRuntime::GetLiveCounts().extensionValues;
    // The call fails, the array keeps its type, and the object the extension had already produced
    // is released, as the unchanged count shows.
    EXPECT_EQ(object->Invoke(id, WQ_INVOKE_PROPERTYGET, nullptr, &result.v), WQ_E_FAIL);
    EXPECT_EQ(result.v.vt, WQVT_ARRAY | WQVT_I4);
    EXPECT_EQ(MemRuntime::GetLiveCounts().extensionValues, values);
    // Ends the access, so that the array can be cleared when result goes out of scope.
    EXPECT_EQ(WqSafeArrayUnaccessData(result.v.parray), WQ_S_OK);
}

TEST_F(ExtensionManagerTest, AnExtensionAskingBackDuringInitializeMakesNoSecondManager)
{
    // Asker comes first in the file and asks for Other while it is being initialized, when Other
    // does not exist yet. The answer is "not found" instead of a second manager, which would
    // create both extensions twice.
    TestExtensionSpec askBack;
    askBack.callBack = true;
    askBack.callBackName = L"Other";
    Configure({{"Asker", "T.Asker", askBack}, {"Other", "T.Other", {}}});
    // Once the first manager is complete the same name resolves, as the second member.
    EXPECT_EQ(IdOf(L"Other"), kFirstExtensionId + 1);
    const MemRuntime::TestExtensionLog log = TestExtensionLogOf(L"T.Asker");
    EXPECT_EQ(log.created, 1u);
    EXPECT_EQ(log.callBacks, std::vector<WQRESULT>{WQ_E_NOTFOUND});
    EXPECT_EQ(TestExtensionLogOf(L"T.Other").created, 1u);
    // Built-in names answer during Initialize too.
    ASSERT_TRUE(log.initialized.size() == 1 && log.objectGiven[0]);
    // The reference given to Initialize is that of the plant object's own node.
    const REF tank1 = rt->NodeRefOf(L"Tank1");
    EXPECT_TRUE(MemRuntime::SameRef(log.initialized[0], tank1));
}

TEST_F(ExtensionManagerTest, AKeptPlantObjectIsFreedByDispose)
{
    // The extension keeps the plant object, which in turn keeps its extensions. Releasing the
    // outer references alone does not undo such a ring; Dispose does.
    TestExtensionSpec keep;
    keep.keepObject = true;
    Configure({{"Keeper", "T.Keeper", keep}});
    EXPECT_EQ(IdOf(L"Keeper"), kFirstExtensionId);
    EXPECT_EQ(MemRuntime::GetLiveCounts().extensions, 1);
    Dispose(object.get());
    EXPECT_EQ(MemRuntime::GetLiveCounts().extensions, 0);
    // After Dispose a missing name makes a new manager.
    EXPECT_EQ(IdOf(L"Keeper"), kFirstExtensionId);
    // The first object was dropped by Dispose, so this look-up had to create another.
    EXPECT_EQ(TestExtensionLogOf(L"T.Keeper").created, 2u);
    // The new extension keeps the plant object again, so the ring has to be broken once more
    // before the last reference goes.
    Dispose(object.get());
    object.Reset();
    model.Reset();
    ASSERT_TRUE(rt->WaitIdle());
    EXPECT_EQ(Counter(kPlantObjectCounter), 0u);
    EXPECT_EQ(MemRuntime::GetLiveCounts().extensions, 0);
}

TEST_F(ExtensionManagerTest, AHandlerKeepsItsValueAfterDisposeDroppedTheManager)
{
    Configure({{"Ext", "T.Ext", With(ExtensionValue::Dispatch)}});
    const int32_t id = IdOf(L"Ext");
    TVar first;
    ASSERT_EQ(object->Invoke(id, WQ_INVOKE_PROPERTYGET, nullptr, &first.v), WQ_S_OK);
    Dispose(object.get());
    Ptr<IWqDispatch> handler = Script::ObjectIn(first);
    EXPECT_EQ(Script::Text(handler.get(), L"Text"), L"value text");
    EXPECT_EQ(object->Invoke(id, WQ_INVOKE_PROPERTYGET, nullptr, &first.v), WQ_E_NOTFOUND);
}

// An extension class of the test's own: Initialize keeps the plant object,
// and its default member disposes of it before it answers, with itself as
// the value when `answerItself`, else a number. Its destructor notes when it
// runs during the extension's own call.
class DisposingExtension final : public lumora_test::TestObject<IWqDispatch>,
                                 public IScriptHmiObjectTypeExtension {
public:
    struct Log {
        bool answerItself = false;
        int calls = 0;
        WQRESULT disposed = WQ_E_FAIL;
        bool destroyedInCall = false;
        int live = 0;
    };

    explicit DisposingExtension(Log& log) : TestObject(IID_IWqDispatch), m_log(log)
    {
        ++m_log.live;
    }
    ~DisposingExtension() override
    {
        m_log.destroyedInCall = m_log.destroyedInCall || m_inCall;
        --m_log.live;
    }

    static WQRESULT Create(void* context, IWqUnknown*, const IID* iid, void** out)
    {
        auto* const extension = new DisposingExtension(*static_cast<Log*>(context));
        const WQRESULT code = extension->QueryInterface(*iid, out);
        extension->Release();
        return code;
    }

    uint32_t AddRef() override { return TestObject::AddRef(); }
    uint32_t Release() override { return TestObject::Release(); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out != nullptr && iid == IID_IScriptHmiObjectTypeExtension) {
            AddRef();
            *out = static_cast<IScriptHmiObjectTypeExtension*>(this);
            return WQ_S_OK;
        }
        return TestObject::QueryInterface(iid, out);
    }
    WQRESULT Initialize(const REF*, IWqDispatch* object) override
    {
        if (object != nullptr) {
            object->AddRef();
        }
        m_kept = Ptr<IWqDispatch>(object);
        return WQ_S_OK;
    }
    WQRESULT GetIDsOfNames(WQSTR*, uint32_t, int32_t*) override { return WQ_E_NOTFOUND; }
    WQRESULT Invoke(int32_t, uint32_t, WQDISPPARAMS*, WQVARIANT* result) override
    {
        m_inCall = true;
        ++m_log.calls;
        Ptr<IScriptDispose> dispose;
        if (m_kept && WQ_SUCCEEDED(m_kept->QueryInterface(IID_IScriptDispose, dispose.OutVoid()))) {
            m_log.disposed = dispose->Dispose();
        }
        // Still alive here: the plant object's call holds the manager.
        if (result != nullptr) {
            if (m_log.answerItself) {
                AddRef();
                result->vt = WQVT_DISPATCH;
                result->pdispVal = this;
            } else {
                result->vt = WQVT_I4;
                result->lVal = 7;
            }
        }
        m_inCall = false;
        return WQ_S_OK;
    }

private:
    Log& m_log;
    Ptr<IWqDispatch> m_kept;
    bool m_inCall = false;
};

// {5D0C93A1-2B7E-4C44-9E15-7A3B6F0D8C21}
constexpr CLSID kDisposingClsid = {
    0x5D0C93A1, 0x2B7E, 0x4C44, {0x9E, 0x15, 0x7A, 0x3B, 0x6F, 0x0D, 0x8C, 0x21}};

TEST_F(ExtensionManagerTest, ADisposeFromTheExtensionsOwnCallIsSafe)
{
    for (const bool answerItself : {false, true}) {
        SCOPED_TRACE(answerItself ? "answers itself" : "answers a number");
        DisposingExtension::Log log;
        log.answerItself = answerItself;
        Write("HMIPlantObjectExtension/ext.xml", ExtensionFile({{"Disposer", "T.Disposer"}}));
        StartExtensions();
        ASSERT_EQ(
            WqRegisterClass(&kDisposingClsid, L"T.Disposer", &DisposingExtension::Create, &log),
            WQ_S_OK);
        object = PlantObject();
        ASSERT_TRUE(object);
        const int32_t id = IdOf(L"Disposer");
        EXPECT_EQ(log.live, 1);

        // The extension's own call drops the manager, and with it the only
        // reference on the extension: the call ends before it goes.
        TVar value;
        EXPECT_EQ(object->Invoke(id, WQ_INVOKE_PROPERTYGET, nullptr, &value.v), WQ_S_OK);
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.disposed, WQ_S_OK);
        EXPECT_FALSE(log.destroyedInCall);
        if (answerItself) {
            // The handler holds the extension; its call reaches member 0.
            Ptr<IWqDispatch> handler = Script::ObjectIn(value);
            ASSERT_TRUE(handler);
            EXPECT_EQ(log.live, 1);
            TVar again;
            EXPECT_EQ(handler->Invoke(0, WQ_INVOKE_METHOD, nullptr, &again.v), WQ_S_OK);
            EXPECT_EQ(log.calls, 2);
            value = TVar();
            again = TVar();
        } else {
            EXPECT_EQ(value.v.vt, WQVT_I4);
            EXPECT_EQ(value.v.lVal, 7);
        }
        EXPECT_EQ(log.live, 0);
        // The manager is gone: its id is unknown until a name makes a new one.
        EXPECT_EQ(object->Invoke(id, WQ_INVOKE_PROPERTYGET, nullptr, &value.v), WQ_E_NOTFOUND);
        EXPECT_EQ(IdOf(L"Disposer"), kFirstExtensionId);
        EXPECT_EQ(log.live, 1);
        Dispose(object.get());
        EXPECT_EQ(log.live, 0);
        EXPECT_EQ(WqUnregisterClass(&kDisposingClsid), WQ_S_OK);
        object.Reset();
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace lumora_e2e
