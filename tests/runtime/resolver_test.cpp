// The name resolver (both of its interfaces), the system source and the
// localization source.
#include <gtest/gtest.h>

#include "hmishd/services.h"
#include "runtimetest.h"

namespace {

using namespace lumora_runtime_test;
using namespace MemRuntime;

// Each test gets a running runtime, started with the default arguments of Start, and one
// INameResolver made from it. The tests reach the second interface of the same object through this
// pointer.
class ResolverTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        Start();
        resolver = Make<HmiGfx::INameResolver>(Source::NameResolver, HmiGfx::IID_INameResolver);
        // A fatal failure in SetUp makes googletest skip the test body, so the tests use resolver
        // without checking it for null.
        ASSERT_TRUE(resolver);
    }
    void TearDown() override
    {
        // The base TearDown resets the runtime and then calls LiveCountTest::TearDown, so the
        // fixture gives up its own reference before either happens.
        resolver.Reset();
        RuntimeTest::TearDown();
    }
    Ptr<HmiGfx::INameResolver> resolver;
};

// Builds an SREF variant by letting the library parse the name. With ref given, the parsed
// reference is replaced by a copy of it while the name stays, so SRefVar(L"x", &tank) carries a
// name and a reference that disagree, which shows which of the two a resolver follows.
TVar SRefVar(const wchar_t* name, const REF* ref = nullptr)
{
    TVar t;
    TStr s(name);
    WqStringToSREF(s.s, &t.v.srefVal);
    if (ref) {
        // WqCopyREF stores a new pointer in the field, so what the parse left there is destroyed
        // first; it would leak otherwise.
        WqDestroyREF(t.v.srefVal->ref);
        WqCopyREF(ref, &t.v.srefVal->ref);
    }
    t.v.vt = WQVT_SREF;
    return t;
}

// Kind 0 answers each name with an SREF variant at the same index, whether the input was an SREF,
// a plain string or an empty variant. A name that can't be resolved doesn't fail the call: its
// result has a null ref and the text of an all-zero reference as its name.
TEST_F(ResolverTest, ResolveNamesKind0GivesStructuredReferences)
{
    const REF tank = NodeRef(1, 11);
    struct Case {
        TVar name;
        bool hasRef;
        REF ref;
        const wchar_t* full;
    };
    std::vector<Case> cases;
    cases.push_back({SRefVar(L"Plant1::"), true, SystemRef(1), L"Plant1::"});
    cases.push_back({SRefVar(L"Plant2::"), true, SystemRef(2), L"Plant2::"});
    cases.push_back({Str(L"Plant1::Tank1"), true, tank, L"Plant1::Tank1"});
    // Without a system prefix the name is looked up in Plant1, and the full name gains the prefix:
    // Tank1.Level becomes Plant1::Tank1.Level.
    cases.push_back({Str(L"Tank1.Level"), true, PropertyRef(1, 11, 1), L"Plant1::Tank1.Level"});
    // The reference wins over the name: x is ignored and the answer is the full name of tank.
    cases.push_back({SRefVar(L"x", &tank), true, tank, L"Plant1::Tank1"});
    // A name given under Plant1.Production:: comes back in the plain form, Plant1::North.
    cases.push_back({Str(L"Plant1.Production::North"), true, NodeRef(1, 1), L"Plant1::North"});
    cases.push_back({SRefVar(L"Plant9::"), false, REF{}, L"0.0.0.0.0.0"});
    cases.push_back({TVar(), false, REF{}, L"0.0.0.0.0.0"});
    std::vector<TVar> items;
    for (Case& c : cases) {
        // The list takes its items by move, so it gets copies and the cases keep their names.
        items.push_back(TVar::CopyOf(c.name.v));
    }
    Ptr<IWqArrayVariant> names(NewListOf(std::move(items)));
    Ptr<IWqArrayVariant> results;
    ASSERT_EQ(WQ_S_OK, resolver->ResolveNames(0, names.get(), results.Out()));
    uint32_t n = 0;
    ASSERT_EQ(WQ_S_OK, results->Count(&n));
    // The loop below pairs result i with case i, so a wrong count has to end the test here.
    ASSERT_EQ(cases.size(), n);
    for (uint32_t i = 0; i < n; ++i) {
        TVar r;
        ASSERT_EQ(WQ_S_OK, results->ElementAt(i, &r.v));
        ASSERT_EQ(WQVT_SREF, r.v.vt) << i;
        EXPECT_EQ(cases[i].hasRef, r.v.srefVal->ref != nullptr) << i;
        // A missing reference has been reported by the line above; this check only keeps the
        // comparison from dereferencing null.
        if (cases[i].hasRef && r.v.srefVal->ref) {
            EXPECT_EQ(RefText(cases[i].ref), RefText(*r.v.srefVal->ref)) << i;
        }
        // The wstring makes this a comparison of text; two wchar_t pointers would be compared by
        // address.
        EXPECT_EQ(cases[i].full, std::wstring(WqStringText(r.v.srefVal->name))) << i;
    }
}

// Kind 53 looks up types and answers with REF variants instead of SREFs. An unknown type such as
// Valve gives an all-zero REF, not an empty variant and not an error. A reference passed in comes
// back unchanged, and T* is not expanded as a pattern.
TEST_F(ResolverTest, ResolveNamesKind53GivesTypeReferences)
{
    Ptr<IWqArrayVariant> names(NewList(Str(L"Tank"), Str(L"Plant2::Tank"), Str(L"Valve"),
                                       RefVar(TypeRef(1, 4)), Str(L"T*")));
    Ptr<IWqArrayVariant> results;
    ASSERT_EQ(WQ_S_OK, resolver->ResolveNames(53, names.get(), results.Out()));
    // The expected references come from the runtime's own lookup, so the test does not depend on
    // how types are numbered, except for TypeRef(1, 4), which is only passed through.
    const REF expected[] = {rt->TypeRefOf(L"Tank"), rt->TypeRefOf(L"Tank", L"Plant2"), REF{},
                            TypeRef(1, 4), REF{}};
    for (uint32_t i = 0; i < 5; ++i) {
        TVar r;
        ASSERT_EQ(WQ_S_OK, results->ElementAt(i, &r.v));
        ASSERT_EQ(WQVT_REF, r.v.vt);
        EXPECT_EQ(RefText(expected[i]), RefText(*r.v.refVal)) << i;
    }
    // An unsupported kind is an argument error even with a good list, while a missing list is a
    // pointer error.
    EXPECT_EQ(WQ_E_INVALIDARG, resolver->ResolveNames(7, names.get(), results.Out()));
    EXPECT_EQ(WQ_E_POINTER, resolver->ResolveNames(0, nullptr, results.Out()));
}

// Kind 30 maps a screen name to its path, result by result. An unknown name leaves an empty
// variant in its place, so the results after it keep their index: Nope at 1 is empty and TankTrend
// is still at 2.
TEST_F(ResolverTest, ResolveValuesGivesScreenPaths)
{
    Ptr<IWqArrayVariant> values(NewList(Str(L"TankFaceplate"), Str(L"Nope"), Str(L"TankTrend")));
    Ptr<IWqArrayVariant> results;
    ASSERT_EQ(WQ_S_OK, resolver->ResolveValues(30, values.get(), results.Out()));
    uint32_t n = 0;
    results->Count(&n);
    ASSERT_EQ(3u, n);
    TVar a, b, c;
    results->ElementAt(0, &a.v);
    results->ElementAt(1, &b.v);
    results->ElementAt(2, &c.v);
    EXPECT_EQ(L"Screens/Faceplates/Tank", Text(a.v));
    EXPECT_EQ(WQVT_EMPTY, b.v.vt);
    EXPECT_EQ(L"Screens/Trends/Tank", Text(c.v));
    EXPECT_EQ(WQ_E_INVALIDARG, resolver->ResolveValues(31, values.get(), results.Out()));
}

// QualifyName works on text alone and adds the system a name lacks. Without a scope that is
// Plant1, and with scope Plant2 the name X becomes Plant2::X. A name that is itself a system only
// gains the separator: Plant2 becomes Plant2::, not Plant1::Plant2. An unknown scope, nonzero
// flags, a prefix and an empty name each have their own error code.
TEST_F(ResolverTest, QualifyName)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* scope;
        uint32_t flags;
        const wchar_t* prefix;
        WQRESULT result;
        const wchar_t* qualified;
    } cases[] = {
        {L"Plant2", nullptr, 0, nullptr, WQ_S_OK, L"Plant2::"},
        {L"Tank1", nullptr, 0, nullptr, WQ_S_OK, L"Plant1::Tank1"},
        {L"Plant2::X", nullptr, 0, nullptr, WQ_S_OK, L"Plant2::X"},
        {L"X", L"Plant2", 0, nullptr, WQ_S_OK, L"Plant2::X"},
        {L"X", L"Plant9", 0, nullptr, WQ_E_NOTFOUND, nullptr},
        {L"X", nullptr, 1, nullptr, WQ_E_INVALIDARG, nullptr},
        {L"X", nullptr, 0, L"pre", WQ_E_NOTSUPPORTED, nullptr},
        {L"", nullptr, 0, nullptr, WQ_E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        TStr name(c.name), scope(c.scope), prefix(c.prefix);
        // Starting from null in each round lets the check below show that a failed call hands out
        // no string.
        WQSTR out = nullptr;
        EXPECT_EQ(c.result,
                  resolver->QualifyName(name.s, scope.s, c.flags, prefix.s, nullptr, &out));
        if (c.qualified) {
            EXPECT_EQ(std::wstring(c.qualified), WqStringText(out));
        } else {
            EXPECT_EQ(nullptr, out);
        }
        WqDestroyString(out);
    }
}

// The context resolver is the same object seen through its second interface, and it is more
// lenient than kind 0: a path such as North/Nowhere succeeds with a full name and no reference.
// Only a bare name that matches nothing, such as Nothing, ends in WQ_E_NOTFOUND.
TEST_F(ResolverTest, ContextResolverQualifiesNames)
{
    Ptr<HmiShd::IContextNameResolver> context;
    ASSERT_EQ(WQ_S_OK, resolver->QueryInterface(HmiShd::IID_IContextNameResolver,
                                                reinterpret_cast<void**>(context.Out())));
    const REF tank = NodeRef(1, 11);
    const REF zero{};
    struct Case {
        const wchar_t* name;
        // Null keeps the reference that parsing the name gave; a pointer replaces it. With &zero
        // and an empty name the answer is the default system, Plant1::, and with &tank the name
        // "anything" is ignored.
        const REF* ref;
        WQRESULT result;
        const wchar_t* full;
        bool hasRef;
        REF expected;
    } cases[] = {
        {L"Tank1", nullptr, WQ_S_OK, L"Plant1::Tank1", true, tank},
        {L"Tank1.Level", nullptr, WQ_S_OK, L"Plant1::Tank1.Level", true, PropertyRef(1, 11, 1)},
        {L"North/Area1", nullptr, WQ_S_OK, L"Plant1.Production::North/Area1", true, NodeRef(1, 2)},
        {L"North/Nowhere", nullptr, WQ_S_OK, L"Plant1.Production::North/Nowhere", false, REF{}},
        {L"Plant1.Production::North/Area1/*", nullptr, WQ_S_OK, L"Plant1.Production::North/Area1/*",
         false, REF{}},
        {L"Plant2::South", nullptr, WQ_S_OK, L"Plant2::South", true, NodeRef(2, 1)},
        {L"", &zero, WQ_S_OK, L"Plant1::", true, SystemRef(1)},
        {L"anything", &tank, WQ_S_OK, L"Plant1::Tank1", true, tank},
        {L"Nothing", nullptr, WQ_E_NOTFOUND, nullptr, false, REF{}},
    };
    for (const Case& c : cases) {
        TVar in = SRefVar(c.name, c.ref);
        SREF* out = nullptr;
        EXPECT_EQ(c.result, context->ResolveSRef(in.v.srefVal, 0, &out))
            << MemRuntime::Utf8FromWide(c.name);
        // A case without a full name expects failure, and a failed call must leave out null, so
        // there is nothing to compare or destroy.
        if (!c.full) {
            EXPECT_EQ(nullptr, out);
            continue;
        }
        ASSERT_TRUE(out);
        EXPECT_EQ(std::wstring(c.full), WqStringText(out->name));
        EXPECT_EQ(c.hasRef, out->ref != nullptr) << MemRuntime::Utf8FromWide(c.name);
        if (c.hasRef && out->ref) {
            EXPECT_EQ(RefText(c.expected), RefText(*out->ref));
        }
        // The SREF handed out belongs to the caller, separately from the one passed in.
        WqDestroySREF(out);
    }
    TVar in = SRefVar(L"Tank1");
    SREF* out = nullptr;
    EXPECT_EQ(WQ_E_INVALIDARG, context->ResolveSRef(in.v.srefVal, 1, &out));
    EXPECT_EQ(WQ_E_POINTER, context->ResolveSRef(nullptr, 0, &out));
}

// Callers that hold the object as IWqUnknown use that pointer as an INameResolver without a query.
// Changing the order of the object's bases would break them even if QueryInterface still answered
// correctly.
TEST_F(ResolverTest, OnePointerForBothForms)
{
    // The object as IWqUnknown is the INameResolver: its primary base.
    Ptr<IWqUnknown> unknown = Make<IWqUnknown>(Source::NameResolver, IID_IWqUnknown);
    void* asResolver = nullptr;
    ASSERT_EQ(WQ_S_OK, unknown->QueryInterface(HmiGfx::IID_INameResolver, &asResolver));
    EXPECT_EQ(static_cast<void*>(unknown.get()), asResolver);
    // The query added a reference, and asResolver is a raw pointer, so it is released by hand.
    static_cast<HmiGfx::INameResolver*>(asResolver)->Release();
    Ptr<IWqArrayVariant> names(NewList(Str(L"Tank1")));
    Ptr<IWqArrayVariant> results;
    // The cast adjusts no address on purpose: the call only lands in ResolveNames if both
    // interfaces share one pointer.
    EXPECT_EQ(WQ_S_OK, reinterpret_cast<HmiGfx::INameResolver*>(unknown.get())
                           ->ResolveNames(0, names.get(), results.Out()));
    EXPECT_EQ(WQ_E_NOTIMPL, resolver->Reserved8());
}

// The kind decides which references get a name. Kind 0 names nodes and properties but not
// connections, kind 20 names connections, and kind 22 names the system a reference belongs to, so
// an event of system 1 gives Plant1::. A reference without a name gives an empty variant and the
// call still succeeds.
TEST_F(ResolverTest, SystemSourceNames)
{
    auto system = Make<HmiGfx::ISystemSource>(Source::System, HmiGfx::IID_ISystemSource);
    ASSERT_TRUE(system);
    struct Case {
        uint32_t kind;
        REF ref;
        const wchar_t* name;  // null: empty
    } cases[] = {
        {0, PropertyRef(1, 11, 1), L"Plant1::Tank1.Level"},
        {0, NodeRef(2, 1), L"Plant2::South"},
        {0, ConnectionRef(1, 1), nullptr},
        {20, ConnectionRef(1, 1), L"Plant1::PLC_North"},
        {20, ConnectionRef(1, 2), nullptr},
        {22, SystemRef(2), L"Plant2::"},
        {22, EventRef(1, 1, 1), L"Plant1::"},
        {22, SystemRef(7), nullptr},
    };
    for (const Case& c : cases) {
        // Each list holds one reference, so the answer is at index 0.
        Ptr<IWqArrayVariant> refs(NewList(RefVar(c.ref)));
        Ptr<IWqArrayVariant> names;
        ASSERT_EQ(WQ_S_OK, system->GetNames(c.kind, refs.get(), names.Out()));
        TVar name;
        ASSERT_EQ(WQ_S_OK, names->ElementAt(0, &name.v));
        if (c.name) {
            EXPECT_EQ(c.name, Text(name.v))
                << c.kind << " " << MemRuntime::Utf8FromWide(RefText(c.ref));
        } else {
            EXPECT_EQ(WQVT_EMPTY, name.v.vt)
                << c.kind << " " << MemRuntime::Utf8FromWide(RefText(c.ref));
        }
    }
    Ptr<IWqArrayVariant> refs(NewList(RefVar(SystemRef(1))));
    Ptr<IWqArrayVariant> names;
    EXPECT_EQ(WQ_E_INVALIDARG, system->GetNames(21, refs.get(), names.Out()));
    uint32_t id = 0;
    EXPECT_EQ(WQ_S_OK, system->GetSystemId(&id));
    EXPECT_EQ(1u, id);
    EXPECT_EQ(WQ_E_POINTER, system->GetSystemId(nullptr));
    EXPECT_EQ(WQ_E_NOTIMPL, system->Reserved14());
}

TEST_F(ResolverTest, LocalizationSourceLanguage)
{
    auto localization =
        Make<HmiGfx::ILocalizationSource>(Source::Localization, HmiGfx::IID_ILocalizationSource);
    ASSERT_TRUE(localization);
    // The context is an SREF with a freshly created reference and no name; the test owns it until
    // WqDestroySREF.
    SREF* context = nullptr;
    WqCreateSREF(&context);
    WqCreateREF(&context->ref);
    IWqUnknown* object = nullptr;
    uint32_t language = 0;
    EXPECT_EQ(WQ_S_OK, localization->GetLanguage(context, &object, &language));
    EXPECT_EQ(1033u, language);
    ASSERT_TRUE(object);
    // GetLanguage hands the object out with a reference that the caller must release.
    object->Release();
    // The source made earlier reports the new language, so it asks the runtime at each call
    // instead of keeping the value. Context and object may both be null; only the language pointer
    // is required.
    rt->SetLanguage(1031);
    EXPECT_EQ(WQ_S_OK, localization->GetLanguage(nullptr, nullptr, &language));
    EXPECT_EQ(1031u, language);
    EXPECT_EQ(WQ_E_POINTER, localization->GetLanguage(context, nullptr, nullptr));
    WqDestroySREF(context);
}

}  // namespace
