// Class registry and component configuration.
#include "wqcore_host_fixture.h"

namespace {

using namespace wqtest;

// The two ids differ in every field, so a lookup that compared just a part of the id could not
// take one class for the other.
constexpr CLSID kClassA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kClassB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {8, 7, 6, 5, 4, 3, 2, 1}};

class WqRegistry : public HostTest {};

// Both classes are registered with the same FakeClass::Create, so the last argument of
// WqRegisterClass is what tells them apart. The factory gets that pointer back and records its
// calls there, which lets the test read from a.calls and b.calls which registration served a
// request.
TEST_F(WqRegistry, CreateInstanceByIdAndByName)
{
    FakeClass a;
    FakeClass b;
    ASSERT_EQ(WqRegisterClass(&kClassA, L"Vendor.ClassA", &FakeClass::Create, &a), WQ_S_OK);
    ASSERT_EQ(WqRegisterClass(&kClassB, nullptr, &FakeClass::Create, &b), WQ_S_OK);

    FakeObject outer;
    void* out = nullptr;
    // On success out carries a reference that belongs to the caller. It is given back through
    // a.object, because out and a.object are the same object.
    ASSERT_EQ(WqCreateInstance(&kClassA, &outer, &IID_IWqDispatch, nullptr, &out), WQ_S_OK);
    EXPECT_EQ(out, static_cast<IWqDispatch*>(&a.object));
    EXPECT_EQ(a.lastOuter, &outer) << "the outer object is passed on";
    EXPECT_EQ(a.lastIid, IID_IWqDispatch);
    a.object.Release();

    // A null or all-zero class id selects by name; the id wins over the name.
    Str nameA(L"Vendor.ClassA");
    out = nullptr;
    // This is the second successful creation through class A, after the one by id above, hence
    // calls == 2 here and 3 after the null-id call below.
    ASSERT_EQ(WqCreateInstance(&GUID_NULL, nullptr, &IID_IWqUnknown, nameA.get(), &out), WQ_S_OK);
    EXPECT_EQ(a.calls, 2);
    a.object.Release();
    ASSERT_EQ(WqCreateInstance(nullptr, nullptr, &IID_IWqUnknown, nameA.get(), &out), WQ_S_OK);
    EXPECT_EQ(a.calls, 3);
    a.object.Release();
    // The arguments disagree on purpose: the id says B, the name says A. b.calls going from 0 to 1
    // proves that the id was used.
    ASSERT_EQ(WqCreateInstance(&kClassB, nullptr, &IID_IWqUnknown, nameA.get(), &out), WQ_S_OK);
    EXPECT_EQ(b.calls, 1);
    b.object.Release();

    // Starts as GUID_NULL so that the comparison with kClassA can succeed just when the lookup
    // really wrote the id.
    CLSID id = GUID_NULL;
    ASSERT_EQ(WqCLSIDFromClassName(nameA.get(), &id), WQ_S_OK);
    EXPECT_EQ(id, kClassA);
}

TEST_F(WqRegistry, UnknownClassesAndFailingFactories)
{
    FakeClass a;
    ASSERT_EQ(WqRegisterClass(&kClassA, L"A", &FakeClass::Create, &a), WQ_S_OK);
    Str unknown(L"Nope");
    Str lower(L"a");
    // A marker that is compared but never dereferenced. It is neither null nor a real object, so a
    // failing call that stored anything in out, even null, would show in the check further down.
    void* out = reinterpret_cast<void*>(0x1);
    // Four ways to find nothing, all with the same result: an unregistered id without a name, an
    // unknown name, a known name in the wrong case, and neither id nor name.
    EXPECT_EQ(WqCreateInstance(&kClassB, nullptr, &IID_IWqUnknown, nullptr, &out),
              WQ_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(WqCreateInstance(nullptr, nullptr, &IID_IWqUnknown, unknown.get(), &out),
              WQ_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(WqCreateInstance(nullptr, nullptr, &IID_IWqUnknown, lower.get(), &out),
              WQ_E_CLASSNOTAVAILABLE)
        << "class names are case-sensitive";
    EXPECT_EQ(WqCreateInstance(nullptr, nullptr, &IID_IWqUnknown, nullptr, &out),
              WQ_E_CLASSNOTAVAILABLE);
    // Preset to a real id so that a failed name lookup that cleared or overwrote its output would
    // be noticed.
    CLSID id = kClassB;
    EXPECT_EQ(WqCLSIDFromClassName(unknown.get(), &id), WQ_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(id, kClassB);

    // The class's own result comes back and *out stays as it was.
    const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The class is registered, so the lookup succeeds and the factory runs. Its WQ_E_NOINTERFACE
    // must reach the caller as it is and not be turned into WQ_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(WqCreateInstance(&kClassA, nullptr, &other, nullptr, &out), WQ_E_NOINTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(WqCreateInstance(&kClassA, nullptr, &IID_IWqUnknown, nullptr, nullptr), WQ_E_POINTER);
}

// The same id is registered twice under different names and with different FakeClass objects. The
// second call must succeed and replace the name as well as the factory context, and one
// unregistration must then remove the class under both its id and its name.
TEST_F(WqRegistry, ReplaceAndUnregister)
{
    FakeClass first;
    FakeClass second;
    ASSERT_EQ(WqRegisterClass(&kClassA, L"Old", &FakeClass::Create, &first), WQ_S_OK);
    ASSERT_EQ(WqRegisterClass(&kClassA, L"New", &FakeClass::Create, &second), WQ_S_OK);
    Str oldName(L"Old");
    Str newName(L"New");
    // Left uninitialised because it is read by no check; just the results of the lookups matter
    // here.
    CLSID id;
    EXPECT_EQ(WqCLSIDFromClassName(oldName.get(), &id), WQ_E_CLASSNOTAVAILABLE)
        << "re-registering drops the old name";
    ASSERT_EQ(WqCLSIDFromClassName(newName.get(), &id), WQ_S_OK);
    void* out = nullptr;
    ASSERT_EQ(WqCreateInstance(&kClassA, nullptr, &IID_IWqUnknown, nullptr, &out), WQ_S_OK);
    // The two counters show which context the factory was given: the second registration's once,
    // the first one's not at all.
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.calls, 0);
    second.object.Release();

    ASSERT_EQ(WqUnregisterClass(&kClassA), WQ_S_OK);
    // One unregistration is enough even after two registrations, since the second replaced the
    // first instead of stacking on it.
    EXPECT_EQ(WqUnregisterClass(&kClassA), WQ_E_NOTFOUND);
    EXPECT_EQ(WqCLSIDFromClassName(newName.get(), &id), WQ_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(WqCreateInstance(&kClassA, nullptr, &IID_IWqUnknown, nullptr, &out),
              WQ_E_CLASSNOTAVAILABLE);
    // A null factory is refused at registration, although the id is free again and the name is
    // usable, so the error does not wait for the first creation.
    EXPECT_EQ(WqRegisterClass(&kClassA, L"X", nullptr, nullptr), WQ_E_POINTER);
}

// A factory that creates further instances while it runs.
TEST_F(WqRegistry, FactoriesMayCreateInstancesThemselves)
{
    FakeClass inner;
    // The inner class has to be registered before the outer creation runs, because the nested
    // factory looks it up by id during that call.
    ASSERT_EQ(WqRegisterClass(&kClassB, nullptr, &FakeClass::Create, &inner), WQ_S_OK);
    // The lambda captures nothing, so it converts to the plain function pointer that registration
    // takes. It calls back into the registry while the outer WqCreateInstance is still running; a
    // non-recursive lock held around the factory call would deadlock here.
    auto nested = [](void*, IWqUnknown*, const IID* iid, void** out) -> WQRESULT {
        return WqCreateInstance(&kClassB, nullptr, iid, nullptr, out);
    };
    ASSERT_EQ(WqRegisterClass(&kClassA, nullptr, nested, nullptr), WQ_S_OK);
    void* out = nullptr;
    ASSERT_EQ(WqCreateInstance(&kClassA, nullptr, &IID_IWqUnknown, nullptr, &out), WQ_S_OK);
    EXPECT_EQ(inner.calls, 1);
    // One Release is enough: the reference made by the inner creation passes through both calls
    // unchanged.
    inner.object.Release();
}

class WqConfiguration : public HostTest {};

// Walks one key through its whole life: not configured, configured, asked for in ways that must
// not match, removed. The query before the first set and the one after the removal must give the
// same result.
TEST_F(WqConfiguration, UnconfiguredKeysAndContexts)
{
    Str key(L"CpmSource");
    // A marker, not an object. It must survive the failed query unchanged, so callers may not rely
    // on a failure setting their pointer to null.
    IWqComponentConfiguration* cfg = reinterpret_cast<IWqComponentConfiguration*>(0x1);
    EXPECT_EQ(WqQueryComponentConfiguration(&GUID_NULL, key.get(), &cfg), WQ_E_NOTFOUND);
    EXPECT_EQ(cfg, reinterpret_cast<IWqComponentConfiguration*>(0x1));

    const WqClassEntry e = {true, kClassA, nullptr};
    ASSERT_EQ(WqConfigSetClassEntries(L"CpmSource", &e, 1), WQ_S_OK);
    // Differs from GUID_NULL in its first field alone. The key exists by now, so WQ_E_NOTFOUND can
    // come just from the context.
    const GUID other = {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(WqQueryComponentConfiguration(&other, key.get(), &cfg), WQ_E_NOTFOUND);
    Str lower(L"cpmsource");
    EXPECT_EQ(WqQueryComponentConfiguration(&GUID_NULL, lower.get(), &cfg), WQ_E_NOTFOUND);
    // Key and context would match here, so the null argument is the sole reason for the failure.
    EXPECT_EQ(WqQueryComponentConfiguration(&GUID_NULL, key.get(), nullptr), WQ_E_POINTER);
    EXPECT_EQ(WqQueryComponentConfiguration(nullptr, key.get(), &cfg), WQ_E_POINTER);

    ASSERT_EQ(WqConfigRemoveKey(L"CpmSource"), WQ_S_OK);
    EXPECT_EQ(WqConfigRemoveKey(L"CpmSource"), WQ_E_NOTFOUND);
    EXPECT_EQ(WqQueryComponentConfiguration(&GUID_NULL, key.get(), &cfg), WQ_E_NOTFOUND);
}

// Each round stores a list under the same key, reads it back through a newly queried configuration
// and compares it entry by entry. Since a round replaces the list of the round before, the count
// check also shows that no old entries stay behind.
TEST_F(WqConfiguration, ClassEntryLists)
{
    struct Case {
        const char* label;
        std::vector<WqClassEntry> entries;
    };
    // The second entry of "two" carries kClassB but has hasClsid set to false. Reading its id must
    // fail and leave GUID_NULL in place, so the flag decides and not the content of clsid. The
    // first entry has both an id and a name, and both must be readable.
    const std::vector<Case> cases = {
        {"none", {}},
        {"by id", {{true, kClassA, nullptr}}},
        {"by name", {{false, GUID_NULL, L"Vendor.Source"}}},
        {"two", {{true, kClassA, L"Vendor.A"}, {false, kClassB, L"Vendor.B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(WqConfigSetClassEntries(L"Source", c.entries.data(),
                                          static_cast<uint32_t>(c.entries.size())),
                  WQ_S_OK);
        Config cfg(L"Source");
        ASSERT_NE(cfg.get(), nullptr);
        IWqConfigurationEntryList* list = nullptr;
        ASSERT_EQ(cfg->GetClassEntries(&list), WQ_S_OK);
        // Preset to a value that no case expects, so a call that wrote nothing cannot pass for the
        // empty list.
        uint32_t count = 99;
        ASSERT_EQ(list->GetCount(&count), WQ_S_OK);
        // An assertion that stops the test, because the loop below uses count to index c.entries.
        ASSERT_EQ(count, c.entries.size());
        for (uint32_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            IWqConfigurationEntry* entry = nullptr;
            ASSERT_EQ(list->GetAt(i, &entry), WQ_S_OK);
            const WqClassEntry& want = c.entries[i];
            CLSID id = GUID_NULL;
            // Success or failure has to match the flag; the exact failure code is left open.
            const WQRESULT hrId = entry->GetCLSID(&id);
            EXPECT_EQ(WQ_SUCCEEDED(hrId), want.hasClsid);
            if (want.hasClsid) {
                EXPECT_EQ(id, want.clsid);
            } else {
                EXPECT_EQ(id, GUID_NULL) << "untouched on failure";
            }
            Str name;
            const WQRESULT hrName = entry->GetClassName(name.out());
            EXPECT_EQ(WQ_SUCCEEDED(hrName), want.className != nullptr);
            if (want.className != nullptr) {
                EXPECT_EQ(name.text(), want.className);
            }
            entry->Release();
        }
        IWqConfigurationEntry* none = nullptr;
        // Valid indexes run from 0 to count - 1, so count is the first one outside. For the empty
        // list that is already index 0.
        EXPECT_EQ(list->GetAt(count, &none), WQ_E_INVALIDARG);
        EXPECT_EQ(list->GetCount(nullptr), WQ_E_POINTER);
        list->Release();
    }
}

TEST_F(WqConfiguration, Parameters)
{
    TVar prefix = Adopt(S(L"Plant"));
    TVar number = Adopt(UI4(12));
    ASSERT_EQ(WqConfigSetParameter(L"LMR", L"ObjectExtensionPrefix", &prefix.v), WQ_S_OK);
    ASSERT_EQ(WqConfigSetParameter(L"LMR", L"Count", &number.v), WQ_S_OK);
    // A null value still creates the parameter: it is counted and listed, but has no value of its
    // own, so GetValue answers with the caller's default.
    ASSERT_EQ(WqConfigSetParameter(L"LMR", L"Unset", nullptr), WQ_S_OK);

    Config cfg(L"LMR");
    ASSERT_NE(cfg.get(), nullptr);
    Str key;
    ASSERT_EQ(cfg->GetKey(key.out()), WQ_S_OK);
    EXPECT_EQ(key.text(), L"LMR");
    // Preset to a different id so that the GUID_NULL expected next must have been written by the
    // call.
    GUID context = kClassA;
    ASSERT_EQ(cfg->GetContext(&context), WQ_S_OK);
    EXPECT_EQ(context, GUID_NULL);

    IWqConfigurationParameters* params = nullptr;
    ASSERT_EQ(cfg->GetParameters(&params), WQ_S_OK);
    uint32_t count = 0;
    ASSERT_EQ(params->GetCount(&count), WQ_S_OK);
    ASSERT_EQ(count, 3u);
    // This order is not alphabetical, as "Count" would then come first. A store that sorted its
    // names would fail here.
    const WQCHAR* const order[] = {L"ObjectExtensionPrefix", L"Count", L"Unset"};
    for (uint32_t i = 0; i < count; ++i) {
        IWqConfigurationParameter* p = nullptr;
        ASSERT_EQ(params->GetAt(i, &p), WQ_S_OK);
        Str name;
        ASSERT_EQ(p->GetName(name.out()), WQ_S_OK);
        EXPECT_EQ(name.text(), order[i]) << "parameters keep the order they were set in";
        p->Release();
    }

    struct Case {
        const WQCHAR* name;
        uint16_t vt;
        WQRESULT hr;
        WQVARIANT want;  // when hr succeeds
    };
    // Count holds the number 12, which reads as the text "12", as the wider 12 and, being
    // non-zero, as true. "Plant" has a type that can be converted to a number but a text that is
    // none, giving WQ_E_INVALIDARG, while a number has no conversion to WQVT_REF at all, giving
    // WQ_E_NOTSUPPORTED.
    std::vector<Case> cases = {
        {L"ObjectExtensionPrefix", WQVT_STR, WQ_S_OK, S(L"Plant")},
        {L"Count", WQVT_STR, WQ_S_OK, S(L"12")},
        {L"Count", WQVT_UI8, WQ_S_OK, UI8(12)},
        {L"Count", WQVT_BOOL, WQ_S_OK, Bool(true)},
        {L"Unset", WQVT_STR, WQ_S_OK, S(L"")},  // the default, as given
        {L"Unset", WQVT_UI4, WQ_S_OK, S(L"")},  // not converted
        {L"ObjectExtensionPrefix", WQVT_UI4, WQ_E_INVALIDARG, Empty()},
        {L"Count", WQVT_REF, WQ_E_NOTSUPPORTED, Empty()},
    };
    // Passed in every row, but it may show up just for Unset. The rows for Count still yield 12,
    // and a failed conversion reports its error instead of falling back to this default.
    WQVARIANT defaultValue = S(L"");
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " as " << c.vt);
        Str name(c.name);
        IWqConfigurationParameter* p = nullptr;
        ASSERT_EQ(params->GetParameter(name.get(), &p), WQ_S_OK);
        WQVARIANT out = Empty();
        EXPECT_EQ(p->GetValue(defaultValue, c.vt, &out), c.hr);
        if (WQ_SUCCEEDED(c.hr)) {
            ExpectValue(out, c.want);
        } else {
            EXPECT_EQ(out.vt, WQVT_EMPTY);
        }
        // Each row frees the value it received and the one it expected, which is why the table and
        // the loop variable are not const.
        WqVariantClear(&out);
        WqVariantClear(&c.want);
        p->Release();
    }
    WqVariantClear(&defaultValue);

    // The same name in lower case must not match, and the marker in p must stay.
    Str missing(L"objectextensionprefix");
    IWqConfigurationParameter* p = reinterpret_cast<IWqConfigurationParameter*>(0x1);
    EXPECT_EQ(params->GetParameter(missing.get(), &p), WQ_E_NOTFOUND);
    EXPECT_EQ(p, reinterpret_cast<IWqConfigurationParameter*>(0x1));
    // Three parameters give the indexes 0 to 2, so 3 is just past the end.
    EXPECT_EQ(params->GetAt(3, &p), WQ_E_INVALIDARG);
    params->Release();

    // Setting a parameter again replaces its value in place.
    TVar other = Adopt(S(L"Other"));
    ASSERT_EQ(WqConfigSetParameter(L"LMR", L"ObjectExtensionPrefix", &other.v), WQ_S_OK);
    // Queried anew because a configuration obtained earlier does not see later changes.
    Config again(L"LMR");
    ASSERT_EQ(again->GetParameters(&params), WQ_S_OK);
    ASSERT_EQ(params->GetCount(&count), WQ_S_OK);
    // Still three: the second set overwrote the first parameter and did not add a fourth with the
    // same name.
    EXPECT_EQ(count, 3u);
    TVar value;
    ASSERT_EQ(ParamValue(params, L"ObjectExtensionPrefix", WQVT_STR, &value.v), WQ_S_OK);
    EXPECT_EQ(TextOf(value.v.strVal), L"Other");
    params->Release();
}

// A key comes into being with whichever part is set first. The other part must then read as an
// empty collection and not as an error, and setting one part later must leave the other alone.
TEST_F(WqConfiguration, KeysWithOnlyParametersOrOnlyEntries)
{
    TVar v = Adopt(S(L"x"));
    ASSERT_EQ(WqConfigSetParameter(L"OnlyParams", L"P", &v.v), WQ_S_OK);
    ASSERT_EQ(WqConfigSetClassEntries(L"OnlyEntries", nullptr, 0), WQ_S_OK);

    Config params(L"OnlyParams");
    ASSERT_NE(params.get(), nullptr);
    IWqConfigurationEntryList* list = nullptr;
    ASSERT_EQ(params->GetClassEntries(&list), WQ_S_OK);
    uint32_t count = 99;
    ASSERT_EQ(list->GetCount(&count), WQ_S_OK);
    EXPECT_EQ(count, 0u);
    list->Release();

    Config entries(L"OnlyEntries");
    ASSERT_NE(entries.get(), nullptr) << "an empty entry list still configures the key";
    IWqConfigurationParameters* ps = nullptr;
    ASSERT_EQ(entries->GetParameters(&ps), WQ_S_OK);
    ASSERT_EQ(ps->GetCount(&count), WQ_S_OK);
    EXPECT_EQ(count, 0u);
    ps->Release();

    // Setting entries keeps the parameters of the key, and the other way round.
    const WqClassEntry e = {true, kClassA, nullptr};
    ASSERT_EQ(WqConfigSetClassEntries(L"OnlyParams", &e, 1), WQ_S_OK);
    Config both(L"OnlyParams");
    TVar value;
    ASSERT_EQ(both->GetParameters(&ps), WQ_S_OK);
    EXPECT_EQ(ParamValue(ps, L"P", WQVT_STR, &value.v), WQ_S_OK);
    ps->Release();
    ASSERT_EQ(WqConfigSetParameter(L"OnlyParams", L"Q", &v.v), WQ_S_OK);
    // Another fresh query, since the object in both was taken before Q was set.
    Config later(L"OnlyParams");
    ASSERT_EQ(later->GetClassEntries(&list), WQ_S_OK);
    ASSERT_EQ(list->GetCount(&count), WQ_S_OK);
    EXPECT_EQ(count, 1u);
    list->Release();
}

// Checks two separate promises: objects already handed out do not follow later changes, and a
// single entry stays readable after everything it was reached through has gone.
TEST_F(WqConfiguration, ObjectsAreSnapshotsAndOutliveTheStore)
{
    const WqClassEntry one = {true, kClassA, nullptr};
    ASSERT_EQ(WqConfigSetClassEntries(L"Key", &one, 1), WQ_S_OK);
    Config snapshot(L"Key");
    IWqConfigurationEntryList* list = nullptr;
    // Taken before the key changes. Its count must remain 1 while a new query sees 2.
    ASSERT_EQ(snapshot->GetClassEntries(&list), WQ_S_OK);

    const WqClassEntry two[] = {{true, kClassA, nullptr}, {true, kClassB, nullptr}};
    ASSERT_EQ(WqConfigSetClassEntries(L"Key", two, 2), WQ_S_OK);
    uint32_t count = 0;
    ASSERT_EQ(list->GetCount(&count), WQ_S_OK);
    EXPECT_EQ(count, 1u) << "a handed-out configuration does not change";
    Config fresh(L"Key");
    IWqConfigurationEntryList* freshList = nullptr;
    ASSERT_EQ(fresh->GetClassEntries(&freshList), WQ_S_OK);
    ASSERT_EQ(freshList->GetCount(&count), WQ_S_OK);
    EXPECT_EQ(count, 2u);
    freshList->Release();

    IWqConfigurationEntry* entry = nullptr;
    ASSERT_EQ(list->GetAt(0, &entry), WQ_S_OK);
    // The list, the configuration and the host's state go one after the other, leaving entry as
    // the last holder. An entry that merely pointed into one of them would read freed memory in
    // the next call.
    list->Release();
    snapshot.reset();
    WqHostReset();
    CLSID id = GUID_NULL;
    EXPECT_EQ(entry->GetCLSID(&id), WQ_S_OK) << "an entry keeps its data alive";
    EXPECT_EQ(id, kClassA);
    entry->Release();
}

TEST_F(WqConfiguration, ObjectsAreCountedAndAnswerTheirInterfaces)
{
    const WqClassEntry e = {true, kClassA, L"A"};
    ASSERT_EQ(WqConfigSetClassEntries(L"K", &e, 1), WQ_S_OK);
    TVar v = Adopt(UI4(1));
    ASSERT_EQ(WqConfigSetParameter(L"K", L"P", &v.v), WQ_S_OK);

    // Taken after the key is set up, so that the difference below comes from the handed-out
    // objects alone.
    WqLiveCounts start;
    WqTestGetLiveCounts(&start);
    Config cfg(L"K");
    IWqConfigurationEntryList* list = nullptr;
    IWqConfigurationEntry* entry = nullptr;
    IWqConfigurationParameters* params = nullptr;
    IWqConfigurationParameter* param = nullptr;
    ASSERT_EQ(cfg->GetClassEntries(&list), WQ_S_OK);
    ASSERT_EQ(list->GetAt(0, &entry), WQ_S_OK);
    ASSERT_EQ(cfg->GetParameters(&params), WQ_S_OK);
    ASSERT_EQ(params->GetAt(0, &param), WQ_S_OK);
    WqLiveCounts all;
    WqTestGetLiveCounts(&all);
    // The five are the configuration, the entry list, one entry, the parameter collection and one
    // parameter.
    EXPECT_EQ(all.configObjects, start.configObjects + 5);

    struct Case {
        IWqUnknown* object;
        const IID& own;
    };
    const Case cases[] = {
        {cfg.get(), IID_IWqComponentConfiguration}, {list, IID_IWqConfigurationEntryList},
        {entry, IID_IWqConfigurationEntry},         {params, IID_IWqConfigurationParameters},
        {param, IID_IWqConfigurationParameter},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        ASSERT_EQ(c.object->QueryInterface(c.own, &out), WQ_S_OK);
        // The interface pointer and the object's IWqUnknown pointer must be the same address. The
        // casts from void* back to IWqUnknown* depend on this.
        EXPECT_EQ(out, c.object);
        static_cast<IWqUnknown*>(out)->Release();
        ASSERT_EQ(c.object->QueryInterface(IID_IWqUnknown, &out), WQ_S_OK);
        static_cast<IWqUnknown*>(out)->Release();
        // On an unknown interface QueryInterface sets the output to null, unlike
        // WqQueryComponentConfiguration, which leaves it alone.
        out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(c.object->QueryInterface(IID_IWqDispatch, &out), WQ_E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(c.object->QueryInterface(c.own, nullptr), WQ_E_POINTER);
        // Going from 1 to 2 and back shows that the references from the queries above were
        // returned. It also holds for cfg while its list and parameters are alive, so these take
        // no counted reference on it.
        EXPECT_EQ(c.object->AddRef(), 2u);
        EXPECT_EQ(c.object->Release(), 1u);
    }
    param->Release();
    params->Release();
    entry->Release();
    list->Release();
    cfg.reset();
    WqLiveCounts end;
    WqTestGetLiveCounts(&end);
    // Back at the starting number, so no object outlived its last Release.
    EXPECT_EQ(end.configObjects, start.configObjects);
}

}  // namespace
