// Full-qualified object names: the name helper over the script call context,
// and system names turned into structured references through the runtime's
// name resolver. Main paths run against the in-memory runtime's resolvers;
// the doubles of names_doubles.h give what the runtime cannot.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fullqualifiednamehelper.h"
#include "framework/tracing.h"
#include "livecounts.h"
#include "memruntime/memruntime.h"
#include "memruntime/scriptservices.h"
#include "memruntime/scriptservices_testing.h"
#include "names_doubles.h"
#include "wqcore/wqhost.h"
#include "wqcore/wqtesting.h"
#include "zephtrace/zephtrace_testing.h"

namespace {

using Marrowin::BuildSRefArrayFromNames;
using Marrowin::CFullQualifiedObjectNameHelper;
using Marrowin::ResolveNamesToSRefs;
using names_test::FakeContextResolver;
using names_test::FakeNameResolver;
using names_test::ResolverAnswer;
using names_test::Text;

// The tests read their expected numbers from this plant. Plant1 is the local system with id 7, so
// a bare Tank1 becomes Plant1::Tank1 and the system id is 7; Plant2 has id 2. Tank1 is node 11,
// the second number of its reference. Nowhere is deliberately absent. Changing an id or a name
// here means changing the expectations below.
constexpr const char* kPlant = R"(<?xml version="1.0" encoding="UTF-8"?>
<plant localSystem="Plant1" language="1033">
  <system name="Plant1" id="7" defaultView="Production">
    <nodeType name="Tank"/>
    <view name="Production"/>
    <node id="1" name="North" type="Tank"><path view="Production">North</path></node>
    <node id="11" name="Tank1" type="Tank"><path view="Production">North/Tank1</path></node>
    <node id="12" name="Tank2" type="Tank"><path view="Production">North/Tank2</path></node>
  </system>
  <system name="Plant2" id="2">
    <nodeType name="Tank"/>
    <view name="Production"/>
    <node id="1" name="South" type="Tank"><path view="Production">South</path></node>
  </system>
</plant>
)";

// --- Values -------------------------------------------------------------------

CWqVariant Str(const wchar_t* text)
{
    return CWqVariant(CWqString(text));
}

// The type and value are written straight into the raw variant. That is fine because v has just
// been created and holds no payload that would have to be cleared first.
CWqVariant UI4(uint32_t value)
{
    CWqVariant v;
    v.Get().vt = WQVT_UI4;
    v.Get().ulVal = value;
    return v;
}

// An array of element type `vt` holding the texts (50), numbers (8) or
// variants of the texts (48).
CWqVariant StrArray(std::vector<const wchar_t*> texts, uint16_t vt = WQVT_STR)
{
    CWqVariant v;
    CWqSafeArray array;
    // EXPECT_EQ, not ASSERT_EQ: the ASSERT macros return without a value and so only compile in
    // functions returning void.
    EXPECT_EQ(array.Create(vt, 1, static_cast<uint32_t>(texts.size()), 0), WQ_S_OK);
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        if (vt == WQVT_STR) {
            // A string element is put in by its handle, while the variant element below goes in by
            // its address. Mixing up the two would make the array read the wrong memory.
            const CWqString text(texts[i]);
            WqSafeArrayPutElement(array.Get(), &index, text.Handle());
        } else {
            // A null text stands for an empty variant here, which lets a test place an element
            // without a name between two others, as {A, null, C} does further down.
            CWqVariant element = texts[i] != nullptr ? Str(texts[i]) : CWqVariant();
            WqSafeArrayPutElement(array.Get(), &index, element.Ptr());
        }
    }
    // The array type is the element type with the array flag added. Detach then gives up the
    // wrapper's hold, so that v alone owns the array; without it both would free it.
    v.Get().vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
    v.Get().parray = array.Detach();
    return v;
}

CWqVariant NumberArray(std::vector<uint32_t> numbers)
{
    CWqVariant v;
    CWqSafeArray array;
    EXPECT_EQ(array.Create(WQVT_UI4, 1, static_cast<uint32_t>(numbers.size()), 0), WQ_S_OK);
    for (size_t i = 0; i < numbers.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        // Numbers are passed by address, unlike the string handles in StrArray.
        WqSafeArrayPutElement(array.Get(), &index, &numbers[i]);
    }
    v.Get().vt = WQVT_UI4 | WQVT_ARRAY;
    v.Get().parray = array.Detach();
    return v;
}

// The texts of a string array (element type 50).
std::vector<std::wstring> Texts(const WQVARIANT& value)
{
    std::vector<std::wstring> out;
    WQSAFEARRAY* array = VariantArray(value);
    // The count starts at 0, so if the call fails the list comes out empty and the caller's
    // comparison reports it, instead of the loop running on an undefined number.
    uint32_t count = 0;
    WqSafeArrayGetElementCount(array, 0, &count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto index = static_cast<int32_t>(i);
        WQSTR text = nullptr;
        // The string read here belongs to this loop. It is copied into the result first and
        // destroyed afterwards; leaving out the destroy would upset the live counts checked at the
        // end of the test.
        WqSafeArrayGetElement(array, &index, &text);
        out.push_back(Text(text));
        WqDestroyString(text);
    }
    return out;
}

// The names of the structured references of an array object.
std::vector<std::wstring> NamesOf(IWqArrayVariant* array)
{
    std::vector<std::wstring> out;
    uint32_t count = 0;
    array->Count(&count);
    for (uint32_t i = 0; i < count; ++i) {
        // A fresh variant per pass, so that the reference read in one pass is released before the
        // next one is read.
        CWqVariant element;
        array->ElementAt(i, element.Ptr());
        // The type is checked before srefVal is touched. An element of another type yields the
        // marker text, which shows up in the comparison instead of a wrong union member being
        // read.
        out.push_back(element.Get().vt == WQVT_SREF ? Text(element.Get().srefVal->name)
                                                    : L"<not 52>");
    }
    return out;
}

// The references of an array of element type 52: "<first number>:<name>".
std::vector<std::wstring> ReferencesOf(const WQVARIANT& value)
{
    std::vector<std::wstring> out;
    uint16_t vt = 0;
    WqSafeArrayGetVartype(value.parray, &vt);
    EXPECT_EQ(vt, WQVT_SREF);
    uint32_t count = 0;
    WqSafeArrayGetElementCount(value.parray, 0, &count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto index = static_cast<int32_t>(i);
        SREF* reference = nullptr;
        WqSafeArrayGetElement(value.parray, &index, &reference);
        // A reference 7.0.0.0.0.0 named Plant1:: reads as "7:Plant1::". One that has a name but no
        // reference reads as "-:Plant1::", so the tests can tell the two apart.
        out.push_back((reference->ref != nullptr ? std::to_wstring(reference->ref->n[0]) : L"-") +
                      L":" + Text(reference->name));
        // The read hands over a structured reference that this loop must free, after its number
        // and name have been copied into the text.
        WqDestroySREF(reference);
    }
    return out;
}

// --- Fixture ------------------------------------------------------------------

// The live counts include the runtime's and the script services' (through
// platformcounts.h); the doubles of this test count themselves.
class NamesTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        // Only the difference to this starting value counts at the end, so doubles that were alive
        // before the test do not make it fail.
        m_doublesBefore = names_test::g_liveDoubles.load();
    }

    // The order matters: the runtime goes first, because its own objects are part of the live
    // counts that the base class compares last. Kept any longer, it would be reported as a leak.
    void TearDown() override
    {
        m_runtime.reset();
        EXPECT_EQ(names_test::g_liveDoubles.load(), m_doublesBefore) << "test doubles";
        LiveCountTest::TearDown();
    }

    // Tests call this only when they need a running runtime. The result goes into m_runtime
    // because ASSERT_NE works in void functions only; on failure the parser's message is printed.
    void StartRuntime()
    {
        std::string error;
        m_runtime = MemRuntime::Runtime::StartFromText(kPlant, {}, &error);
        ASSERT_NE(m_runtime, nullptr) << error;
    }

    // A call context of the runtime; the caller owns the reference.
    CWqInterfacePtr<IWqUnknown> RuntimeContext(uint8_t localFlag = 0)
    {
        CWqInterfacePtr<IWqUnknown> context;
        // attach takes over the reference that NewCallContext returned without adding one. Taking
        // an extra reference here would leave the context alive after the test.
        context.attach(m_runtime->NewCallContext(localFlag));
        EXPECT_TRUE(context);
        return context;
    }

    // The runtime's own name resolver.
    CWqInterfacePtr<HmiGfx::INameResolver> RuntimeResolver()
    {
        IWqUnknown* object = nullptr;
        EXPECT_EQ(m_runtime->CreateInstance(MemRuntime::Source::NameResolver, IID_IWqUnknown,
                                            reinterpret_cast<void**>(&object)),
                  WQ_S_OK);
        // The runtime's resolvers have INameResolver as primary base.
        CWqInterfacePtr<HmiGfx::INameResolver> resolver;
        // attach adopts the reference obtained from CreateInstance, so object must not be released
        // separately. The cast adjusts nothing at run time and holds only as long as the base
        // order stated above does.
        resolver.attach(static_cast<HmiGfx::INameResolver*>(object));
        return resolver;
    }

    // A call context of the script services whose value 6 is `resolver`.
    static CWqInterfacePtr<IWqUnknown> ContextWith(IWqUnknown* resolver, uint32_t system = 0,
                                                   uint8_t local = 0)
    {
        CWqInterfacePtr<IWqUnknown> context;
        // Besides the resolver, the context answers value 64 with the system number and value 80
        // with the local flag. Tests overwrite these three values through TestView to provoke
        // failures.
        context.attach(MemRuntime::CreateCallContext(resolver, system, local));
        EXPECT_TRUE(context);
        return context;
    }

    // Opens the test hooks of a context made by ContextWith, such as SetValue and FailGetValue.
    // The pointer carries no reference of its own, so the context must outlive its use.
    static MemRuntime::TestCallContext* TestView(const CWqInterfacePtr<IWqUnknown>& context)
    {
        return MemRuntime::AsTestCallContext(context.get());
    }

    // Null until StartRuntime has run. The test of a system id without any source relies on no
    // runtime being there.
    std::unique_ptr<MemRuntime::Runtime> m_runtime;
    int m_doublesBefore = 0;
};

// --- Name helper: resolution in place --------------------------------------------

TEST_F(NamesTest, StringsAreResolvedThroughTheCallContext)
{
    StartRuntime();
    CFullQualifiedObjectNameHelper helper;
    const auto context = RuntimeContext();
    helper.SetCallContext(context.get());

    struct Case {
        const wchar_t* given;
        const wchar_t* expected;
        bool resolves;
    };
    // Tank1 has no system and gets that of the local one, Plant1. Plant2::South already names its
    // system and comes back unchanged, although it was resolved.
    const Case cases[] = {
        {L"Tank1", L"Plant1::Tank1", true},
        {L"Plant2::South", L"Plant2::South", true},
        {L"Nowhere", L"Nowhere", false},  // stays as given
    };
    for (const Case& c : cases) {
        CWqVariant value = Str(c.given);
        // Kept for an address comparison only. After a successful resolve the old string may have
        // been replaced and freed, so its text must not be read through this handle.
        const WQSTR given = value.Get().strVal;
        helper.ResolveVariant(value.Get());
        ASSERT_EQ(value.Get().vt, WQVT_STR);
        EXPECT_EQ(Text(value.Get().strVal), c.expected);
        if (!c.resolves) {
            EXPECT_EQ(value.Get().strVal, given) << "an unresolved name keeps its handle";
        }
    }
}

// Nowhere stands between two known names to show that a name that fails neither stops the loop nor
// changes its own element.
TEST_F(NamesTest, ArraysAreResolvedInTheCallersArray)
{
    StartRuntime();
    CFullQualifiedObjectNameHelper helper;
    const auto context = RuntimeContext();
    helper.SetCallContext(context.get());

    CWqVariant names = StrArray({L"Tank1", L"Nowhere", L"Tank2"});
    WQSAFEARRAY* const array = names.Get().parray;
    helper.ResolveVariant(names.Get());
    EXPECT_EQ(names.Get().parray, array) << "resolved in place";
    EXPECT_EQ(Texts(names.Get()),
              (std::vector<std::wstring>{L"Plant1::Tank1", L"Nowhere", L"Plant1::Tank2"}));

    // By reference: the array behind the pointer.
    CWqVariant behind = StrArray({L"Tank2"});
    // This variant merely points at the array pointer inside behind. behind is declared first and
    // therefore destroyed last, so the pointer stays valid for as long as byRef exists.
    CWqVariant byRef;
    byRef.Get().vt = WQVT_STR | WQVT_ARRAY | WQVT_BYREF;
    byRef.Get().byref = &behind.Get().parray;
    helper.ResolveVariant(byRef.Get());
    EXPECT_EQ(Texts(behind.Get()), (std::vector<std::wstring>{L"Plant1::Tank2"}));
}

// Every element of every dimension is resolved, and an array without
// elements in some dimension has none to read.
TEST_F(NamesTest, ArraysOfSeveralDimensionsAreResolvedWhole)
{
    StartRuntime();
    CFullQualifiedObjectNameHelper helper;
    const auto context = RuntimeContext();
    helper.SetCallContext(context.get());

    // The first number of a bound is its element count, so {1, 0}, {2, 0} is 1 x 2 with two
    // elements. In 2 x 0 the first dimension alone would promise two elements, but the product is
    // 0 and there is no storage behind it; a loop over one dimension's count would read past the
    // end.
    const struct {
        const char* label;
        std::vector<WQSAFEARRAYBOUND> bounds;
        std::vector<std::wstring> names;     // row-major, as stored
        std::vector<std::wstring> resolved;  // afterwards
    } cases[] = {
        {"1 x 2", {{1, 0}, {2, 0}}, {L"Tank1", L"Tank2"}, {L"Plant1::Tank1", L"Plant1::Tank2"}},
        {"2 x 1", {{2, 0}, {1, 0}}, {L"Tank2", L"Nowhere"}, {L"Plant1::Tank2", L"Nowhere"}},
        {"2 x 0", {{2, 0}, {0, 0}}, {}, {}},
        {"0 x 3", {{0, 0}, {3, 0}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CWqVariant names;
        names.Get().vt = WQVT_STR | WQVT_ARRAY;
        names.Get().parray =
            WqSafeArrayCreate(WQVT_STR, static_cast<uint32_t>(c.bounds.size()), c.bounds.data());
        ASSERT_NE(names.Get().parray, nullptr);
        void* data = nullptr;
        // The strings are written directly into the storage, so one loop serves any number of
        // dimensions. Access is ended before the helper runs and taken again afterwards to read
        // the result.
        ASSERT_EQ(WqSafeArrayAccessData(names.Get().parray, &data), WQ_S_OK);
        for (size_t i = 0; i < c.names.size(); ++i) {
            // The array becomes the owner of each string put into its storage, which is why no
            // destroy follows here.
            static_cast<WQSTR*>(data)[i] = WqCreateString(c.names[i].c_str());
        }
        ASSERT_EQ(WqSafeArrayUnaccessData(names.Get().parray), WQ_S_OK);

        helper.ResolveVariant(names.Get());

        ASSERT_EQ(WqSafeArrayAccessData(names.Get().parray, &data), WQ_S_OK);
        std::vector<std::wstring> after;
        // For the cases without elements this loop does not run, so data is never read there.
        for (size_t i = 0; i < c.resolved.size(); ++i) {
            after.push_back(Text(static_cast<WQSTR*>(data)[i]));
        }
        ASSERT_EQ(WqSafeArrayUnaccessData(names.Get().parray), WQ_S_OK);
        EXPECT_EQ(after, c.resolved);
    }
}

// Covers the types that ResolveVariant must pass over. Note the difference between a string by
// reference, which is left alone, and a string array by reference, which the test above shows
// being resolved.
TEST_F(NamesTest, OtherValuesAreLeftUntouched)
{
    StartRuntime();
    CFullQualifiedObjectNameHelper helper;
    const auto context = RuntimeContext();
    helper.SetCallContext(context.get());

    CWqVariant number = UI4(11);
    CWqVariant reference;
    REF tank = m_runtime->NodeRefOf(L"Tank1");
    // The variant gets its own copy of the reference. The type is set only afterwards, so that the
    // variant is at no time marked as holding a reference it does not have yet.
    WqCopyREF(&tank, &reference.Get().refVal);
    reference.Get().vt = WQVT_REF;
    CWqVariant numbers = NumberArray({1, 2});
    CWqVariant variants = StrArray({L"Tank1"}, WQVT_VARIANT);
    CWqVariant text = Str(L"Tank1");
    CWqVariant textByRef;
    textByRef.Get().vt = WQVT_STR | WQVT_BYREF;
    // Points at the handle inside text, which stays the owner of the string.
    textByRef.Get().byref = &text.Get().strVal;

    for (CWqVariant* value : {&number, &reference, &numbers, &variants, &textByRef}) {
        // A plain copy of the bits that owns nothing. Comparing the 64-bit payload afterwards
        // covers numbers by value and strings, references and arrays by address.
        const WQVARIANT before = value->Get();
        helper.ResolveVariant(value->Get());
        EXPECT_EQ(value->Get().vt, before.vt);
        EXPECT_EQ(value->Get().ullVal, before.ullVal);
    }
    // The loop has only shown that the pointers are unchanged. The string behind textByRef and the
    // element inside the variant array could still have been rewritten, so both are read again
    // here.
    EXPECT_EQ(Text(text.Get().strVal), L"Tank1");
    CWqVariant element;
    const int32_t first = 0;
    WqSafeArrayGetElement(variants.Get().parray, &first, element.Ptr());
    EXPECT_EQ(Text(element.Get().strVal), L"Tank1") << "only string arrays are resolved";
}

// ResolveName and BuildFullName report the missing context through their result, while
// ResolveVariant and Resolve return nothing and keep the given names.
TEST_F(NamesTest, WithoutCallContextNothingResolves)
{
    CFullQualifiedObjectNameHelper helper;
    WQSTR out = nullptr;
    const CWqString name(L"Tank1");
    EXPECT_EQ(helper.ResolveName(name.Handle(), &out), WQ_E_NOTINITIALIZED);
    EXPECT_EQ(helper.BuildFullName(name.Handle(), &out), WQ_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);

    CWqVariant names = StrArray({L"Tank1", L"Tank2"});
    helper.ResolveVariant(names.Get());
    EXPECT_EQ(Texts(names.Get()), (std::vector<std::wstring>{L"Tank1", L"Tank2"}));

    CWqString missing;  // a null name gets an empty record
    helper.Resolve(missing);
    EXPECT_FALSE(missing.IsNull());
    EXPECT_EQ(std::wstring(missing.Text()), L"");
}

// Walks through every stage at which ResolveName can fail: reading value 6, its type, a null
// object, an object without the resolver interface, the resolver's own failure, and a success that
// delivers no string, which is turned into WQ_E_FAIL.
TEST_F(NamesTest, ResolveNameResults)
{
    auto* resolver = new FakeContextResolver();
    // The double starts without references. This one belongs to the test and keeps the object
    // alive across all contexts of the loop; it is the 1 that Count must show at the end.
    resolver->AddRef();
    resolver->names[L"Tank1"] = L"Sys::Tank1";
    auto* plain = new names_test::PlainObject();
    plain->AddRef();

    struct Case {
        const char* label;
        int value6;  // 0 the resolver, 1 none, 2 a number, 3 a null object, 4 a plain object
        WQRESULT getValueFailure;
        bool nullResult;
        const wchar_t* name;
        WQRESULT expected;
        const wchar_t* resolved;
    };
    const Case cases[] = {
        {"resolved", 0, 0, false, L"Tank1", WQ_S_OK, L"Sys::Tank1"},
        {"resolver failure", 0, 0, false, L"Tank9", WQ_E_NOTFOUND, nullptr},
        {"success without result", 0, 0, true, L"Tank1", WQ_E_FAIL, nullptr},
        {"no value 6", 1, 0, false, L"Tank1", WQ_E_NOTFOUND, nullptr},
        {"value 6 not an object", 2, 0, false, L"Tank1", WQ_E_NOTIMPL, nullptr},
        {"value 6 a null object", 3, 0, false, L"Tank1", WQ_E_INVALIDARG, nullptr},
        {"value 6 no resolver", 4, 0, false, L"Tank1", WQ_E_NOINTERFACE, nullptr},
        {"context fails", 0, WQ_E_TIMEOUT, false, L"Tank1", WQ_E_TIMEOUT, nullptr},
    };
    for (const Case& c : cases) {
        // Only case 1 builds the context without a resolver. Cases 2 to 4 start with it and have
        // value 6 overwritten below, so the resolver is present in the test but must not be
        // reached.
        const auto context = ContextWith(c.value6 == 1 ? nullptr : resolver);
        CWqVariant value;
        if (c.value6 == 2) {
            value = UI4(3);
        } else if (c.value6 == 3) {
            // Only the type is set; the object pointer of the fresh variant remains null, which is
            // the point of this case.
            value.Get().vt = WQVT_UNKNOWN;
        } else if (c.value6 == 4) {
            value.Get().vt = WQVT_UNKNOWN;
            value.Get().punkVal = plain;
            // value releases the object when it is cleared, so it needs a reference in addition to
            // the test's own.
            plain->AddRef();
        }
        if (c.value6 >= 2) {
            TestView(context)->SetValue(6, value.Ptr());
        }
        if (c.getValueFailure != 0) {
            TestView(context)->FailGetValue(c.getValueFailure, 2);
        }
        resolver->nullResult = c.nullResult;

        // A new helper for each case, so that nothing kept from an earlier context can hide a
        // failure.
        CFullQualifiedObjectNameHelper helper;
        helper.SetCallContext(context.get());
        const CWqString name(c.name);
        WQSTR out = nullptr;
        EXPECT_EQ(helper.ResolveName(name.Handle(), &out), c.expected) << c.label;
        // The null out pointer wins over every other failure: even where the context itself fails,
        // the answer is WQ_E_INVALIDARG.
        EXPECT_EQ(helper.ResolveName(name.Handle(), nullptr), WQ_E_INVALIDARG) << c.label;
        if (c.resolved != nullptr) {
            EXPECT_EQ(Text(out), c.resolved) << c.label;
        } else {
            EXPECT_EQ(out, nullptr) << c.label;
        }
        WqDestroyString(out);

        // Through Resolve: the name is replaced only on success.
        CWqString again(c.name);
        helper.Resolve(again);
        EXPECT_EQ(std::wstring(again.Text()), c.resolved != nullptr ? c.resolved : c.name)
            << c.label;
    }
    // The contexts, variants and helpers of the loop are gone by now, so any count above 1 would
    // be a reference that ResolveName or Resolve failed to give back.
    EXPECT_EQ(resolver->Count(), 1u) << "every queried resolver was released";
    resolver->Release();
    plain->Release();
}

// AddRef returns the new count, which makes it a way to read the number of holders. Each such call
// is undone by a Release straight after, or the following numbers would be off by one.
TEST_F(NamesTest, CallContextIsHeldOnce)
{
    const auto first = ContextWith(nullptr);
    const auto second = ContextWith(nullptr);
    {
        CFullQualifiedObjectNameHelper helper;
        helper.SetCallContext(first.get());
        // Setting the same context again must not add a reference: the count stays at two holders,
        // and the probing AddRef makes it 3.
        helper.SetCallContext(first.get());
        EXPECT_EQ(first->AddRef(), 3u) << "ours, the helper's, this one";
        first->Release();
        helper.SetCallContext(second.get());
        EXPECT_EQ(first->AddRef(), 2u) << "the old context was released";
        first->Release();
        helper.SetCallContext(nullptr);
        EXPECT_EQ(second->AddRef(), 2u);
        second->Release();
        // Set once more so that the helper still holds a context when the block ends, which tests
        // the release by its destructor.
        helper.SetCallContext(second.get());
    }
    EXPECT_EQ(second->AddRef(), 2u) << "released with the helper";
    second->Release();
}

// --- Name helper: full names and the system id -------------------------------------

TEST_F(NamesTest, FullNamesFromTheContextValues)
{
    auto* resolver = new FakeContextResolver();
    resolver->AddRef();
    // The entry is filed under the built name. BuildAndResolveName can therefore only succeed if
    // it passes on Tank1##3 and not the Tank1 it was given.
    resolver->names[L"Tank1##3"] = L"Sys::Tank1";

    struct Case {
        const wchar_t* name;
        uint32_t system;
        uint8_t local;
        const wchar_t* full;
    };
    // System 0 adds no suffix, and any other number is added as ##number unless the name already
    // has one: Tank1##5 stays as it is in system 3. The local flag puts @local:: in front, but not
    // twice. With both, Tank1 in system 42 becomes @local::Tank1##42.
    const Case cases[] = {
        {L"Tank1", 0, 0, L"Tank1"},
        {L"Tank1", 3, 0, L"Tank1##3"},
        {L"Tank1##5", 3, 0, L"Tank1##5"},
        {L"Tank1", 0, 1, L"@local::Tank1"},
        {L"@local::Tank1", 0, 1, L"@local::Tank1"},
        {L"Tank1", 42, 1, L"@local::Tank1##42"},
        {L"", 0, 0, L""},
    };
    for (const Case& c : cases) {
        const auto context = ContextWith(resolver, c.system, c.local);
        CFullQualifiedObjectNameHelper helper;
        helper.SetCallContext(context.get());
        const CWqString name(c.name);
        WQSTR out = nullptr;
        EXPECT_EQ(helper.BuildFullName(name.Handle(), &out), WQ_S_OK) << std::wstring(c.name);
        EXPECT_EQ(Text(out), c.full);
        WqDestroyString(out);
    }

    // Build, then resolve: each step replaces the name only when it succeeds.
    const auto context = ContextWith(resolver, 3, 0);
    CFullQualifiedObjectNameHelper helper;
    helper.SetCallContext(context.get());
    CWqString resolved(L"Tank1");
    helper.BuildAndResolveName(resolved);
    EXPECT_EQ(std::wstring(resolved.Text()), L"Sys::Tank1");
    CWqString unresolved(L"Tank2");
    // The resolver has no entry for Tank2##3, so the second step fails. The result of the first
    // step is kept, not the original Tank2.
    helper.BuildAndResolveName(unresolved);
    EXPECT_EQ(std::wstring(unresolved.Text()), L"Tank2##3");

    resolver->Release();
}

// BuildFullName needs no resolver, so the context has none. A missing system number is an error,
// whereas a missing local flag just counts as not local.
TEST_F(NamesTest, FullNameValueFailures)
{
    const auto context = ContextWith(nullptr, 3, 1);
    CFullQualifiedObjectNameHelper helper;
    helper.SetCallContext(context.get());
    const CWqString name(L"Tank1");
    WQSTR out = nullptr;

    // The system number as text is converted; text that is no number fails.
    CWqVariant number = Str(L"12");
    // Replaces the 3 given to the context, so the suffix becomes ##12. The local flag is still 1
    // and adds the prefix.
    TestView(context)->SetValue(64, number.Ptr());
    EXPECT_EQ(helper.BuildFullName(name.Handle(), &out), WQ_S_OK);
    EXPECT_EQ(Text(out), L"@local::Tank1##12");
    WqDestroyString(out);
    // Reset so that the later check for null proves that the two failing calls wrote nothing to
    // out.
    out = nullptr;

    CWqVariant notANumber = Str(L"twelve");
    TestView(context)->SetValue(64, notANumber.Ptr());
    EXPECT_EQ(helper.BuildFullName(name.Handle(), &out), WQ_E_INVALIDARG);
    // A null pointer removes the value, which is reported as not found, while text that cannot be
    // converted gives WQ_E_INVALIDARG.
    TestView(context)->SetValue(64, nullptr);
    EXPECT_EQ(helper.BuildFullName(name.Handle(), &out), WQ_E_NOTFOUND);
    EXPECT_EQ(out, nullptr);

    // Without the local flag the name is not prefixed.
    TestView(context)->SetValue(64, UI4(0).Ptr());
    TestView(context)->SetValue(80, nullptr);
    EXPECT_EQ(helper.BuildFullName(name.Handle(), &out), WQ_S_OK);
    EXPECT_EQ(Text(out), L"Tank1");
    WqDestroyString(out);
    EXPECT_EQ(helper.BuildFullName(name.Handle(), nullptr), WQ_E_INVALIDARG);

    // A failing step leaves the name as it was.
    TestView(context)->FailGetValue(WQ_E_FAIL);
    CWqString kept(L"Tank1");
    helper.BuildAndResolveName(kept);
    EXPECT_EQ(std::wstring(kept.Text()), L"Tank1");
    // Takes the forced failure back before the context is released.
    TestView(context)->FailGetValue(0, 0);
}

// The id comes from the first number of the reference the resolver returns, here 9, and is kept by
// the helper for later calls.
TEST_F(NamesTest, SystemIdFromTheContextIsCached)
{
    auto* resolver = new FakeContextResolver();
    resolver->AddRef();
    const REF system{{9, 0, 0, 0, 0, 0}};
    // The double stores only the address, so system has to stay in scope while the resolver is
    // asked.
    resolver->systemResultRef = &system;
    const auto context = ContextWith(resolver);
    {
        CFullQualifiedObjectNameHelper helper;
        helper.SetCallContext(context.get());
        EXPECT_EQ(helper.GetSystemId(), 9u);
        EXPECT_EQ(helper.GetSystemId(), 9u);
        EXPECT_EQ(resolver->calls, 1) << "the id is cached";
    }
    {
        // Without reference: the number after "##" of the result's name.
        resolver->systemResultRef = nullptr;
        resolver->systemResultName = L"Plant1##12";
        // A second helper is needed, since the first one would go on answering with its cached 9.
        // Here Plant1##12 gives 12.
        CFullQualifiedObjectNameHelper helper;
        helper.SetCallContext(context.get());
        EXPECT_EQ(helper.GetSystemId(), 12u);
    }
    resolver->Release();
}

// When the resolver's answer has neither a reference nor a ## number, the id is taken from the
// running runtime. The expected 7 is the id of Plant1, the local system of kPlant.
TEST_F(NamesTest, SystemIdFromTheSystemSource)
{
    StartRuntime();
    auto* resolver = new FakeContextResolver();
    resolver->AddRef();
    resolver->systemResultName = L"Plant1";  // no reference, no number
    const auto context = ContextWith(resolver);
    {
        CFullQualifiedObjectNameHelper helper;
        helper.SetCallContext(context.get());
        EXPECT_EQ(helper.GetSystemId(), 7u);
    }
    {
        CFullQualifiedObjectNameHelper helper;  // no context at all
        EXPECT_EQ(helper.GetSystemId(), 7u);
    }
    resolver->Release();
}

// There is neither a context nor a runtime, so every source fails. The 0 is cached like a real id:
// the second call tries nothing again and so writes no second trace line.
TEST_F(NamesTest, SystemIdWithoutAnySourceIsZeroAndTraced)
{
    zephtrace::testing::SetFlagsWord("Marrowin", CCLumora::kTraceLevelNotice);
    zephtrace::testing::SetCapture(true);
    CFullQualifiedObjectNameHelper helper;
    EXPECT_EQ(helper.GetSystemId(), 0u);
    EXPECT_EQ(helper.GetSystemId(), 0u);
    const auto lines = zephtrace::testing::Captured();
    // Capture and flags are global and are put back before the first ASSERT, which could otherwise
    // leave the test early and keep tracing switched on for the tests that follow.
    zephtrace::testing::SetCapture(false);
    zephtrace::testing::SetFlagsWord("Marrowin", 0);

    // Must stop the test on failure, because the lines below index the first entry.
    ASSERT_EQ(lines.size(), 1u) << "traced once, then cached";
    EXPECT_EQ(lines[0].component, "Marrowin");
    EXPECT_EQ(lines[0].level, CCLumora::kTraceLevelNotice);
    EXPECT_EQ(lines[0].text,
              "CFullQualifiedNameHelper -> failed to create system source, err: 0x8000001c");
}

// --- Names to structured references ---------------------------------------------------

TEST_F(NamesTest, BuildSRefArrayFromNamesReadsEachElementByItsType)
{
    struct Case {
        const char* label;
        // A function instead of a ready variant: every case builds its names anew, and the variant
        // it returns can be moved into the call, which an element of the const table could not.
        CWqVariant (*names)();
        std::vector<std::wstring> expected;
        std::vector<std::wstring> qualified;  // names handed to QualifyName
    };
    // A name that ends with :: is taken as complete and not passed to QualifyName. With :: only
    // inside, as in A::B, it is still qualified. Empty strings and empty variants are skipped
    // without a call, numbers are turned into text first, and Bad is asked about but dropped when
    // qualifying fails.
    const Case cases[] = {
        {"one string", [] { return Str(L"Plant2"); }, {L"Sys::Plant2"}, {L"Plant2"}},
        {"ends with ::", [] { return Str(L"Plant2::"); }, {L"Plant2::"}, {}},
        {"holds :: inside", [] { return Str(L"A::B"); }, {L"Sys::A::B"}, {L"A::B"}},
        {"empty string", [] { return Str(L""); }, {}, {}},
        {"a number", [] { return UI4(5); }, {L"Sys::5"}, {L"5"}},
        {"string array",
         [] {
             return StrArray({L"A", L"", L"B::"});
         },
         {L"Sys::A", L"B::"},
         {L"A"}},
        {"variant array",
         [] {
             return StrArray({L"A", nullptr, L"C"}, WQVT_VARIANT);
         },
         {L"Sys::A", L"Sys::C"},
         {L"A", L"C"}},
        {"number array",
         [] {
             return NumberArray({7, 8});
         },
         {L"Sys::7", L"Sys::8"},
         {L"7", L"8"}},
        {"not qualifiable",
         [] {
             return StrArray({L"Bad", L"Good"});
         },
         {L"Sys::Good"},
         {L"Bad", L"Good"}},
    };
    for (const Case& c : cases) {
        auto* resolver = new FakeNameResolver();
        resolver->unqualifiable = {L"Bad"};
        // held keeps the double alive for the whole pass, so the raw pointer can still be used to
        // look at the recorded calls.
        CWqInterfacePtr<HmiGfx::INameResolver> held(resolver);
        CWqVariant names = c.names();
        CWqInterfacePtr<IWqArrayVariant> array;
        EXPECT_EQ(BuildSRefArrayFromNames(held, std::move(names), array.receive()), WQ_S_OK)
            << c.label;
        // Reading the moved-from variant is intended: it has to be empty, as the callee has taken
        // over the payload and frees it.
        EXPECT_EQ(names.Get().vt, WQVT_EMPTY) << "the payload was taken over";
        ASSERT_TRUE(array) << c.label;
        EXPECT_EQ(NamesOf(array.get()), c.expected) << c.label;
        EXPECT_EQ(resolver->qualifyCalls, c.qualified) << c.label;
    }
}

// Separates what merely skips an element, with WQ_S_OK and a possibly empty array, from what makes
// the whole call fail.
TEST_F(NamesTest, BuildSRefArrayFromNamesSkipsWhatCannotBeRead)
{
    auto* resolver = new FakeNameResolver();
    CWqInterfacePtr<HmiGfx::INameResolver> held(resolver);
    CWqInterfacePtr<IWqArrayVariant> array;

    // A qualified name that comes back null is skipped.
    resolver->qualifiesToNull = true;
    EXPECT_EQ(BuildSRefArrayFromNames(held, Str(L"A"), array.receive()), WQ_S_OK);
    EXPECT_TRUE(NamesOf(array.get()).empty());
    resolver->qualifiesToNull = false;

    // Elements that do not convert to text (references) are skipped.
    CWqVariant references;
    {
        CWqSafeArray refs;
        refs.Create(WQVT_REF, 1, 2, 0);
        const REF ref{{1, 2, 3, 4, 5, 6}};
        // The loop variable has the index type of the array functions, so its address can be
        // passed directly.
        for (int32_t i = 0; i < 2; ++i) {
            WqSafeArrayPutElement(refs.Get(), &i, &ref);
        }
        references.Get().vt = WQVT_REF | WQVT_ARRAY;
        references.Get().parray = refs.Detach();
    }
    EXPECT_EQ(BuildSRefArrayFromNames(held, std::move(references), array.receive()), WQ_S_OK);
    EXPECT_TRUE(NamesOf(array.get()).empty());

    // Arrays of more than one dimension are refused.
    CWqVariant square;
    {
        CWqSafeArray strings;
        strings.Create(WQVT_STR, 2, 2, 0);
        square.Get().vt = WQVT_STR | WQVT_ARRAY;
        square.Get().parray = strings.Detach();
    }
    EXPECT_EQ(BuildSRefArrayFromNames(held, std::move(square), array.receive()), WQ_E_INVALIDARG);

    // The failure of the element count is handed on as it is.
    WqTestFailAt(WQ_FAIL_SAFEARRAY_COUNT, 0, 1);
    EXPECT_EQ(BuildSRefArrayFromNames(held, StrArray({L"A"}), array.receive()), WQ_E_FAIL);
    WqTestClearFailures();

    // A failing element read skips that element.
    WqTestFailAt(WQ_FAIL_SAFEARRAY_GETELEMENT, 0, 1);
    EXPECT_EQ(BuildSRefArrayFromNames(held, StrArray({L"A", L"B"}), array.receive()), WQ_S_OK);
    WqTestClearFailures();
    EXPECT_EQ(NamesOf(array.get()), (std::vector<std::wstring>{L"Sys::B"}));

    // Without resolver or out pointer; the names are freed all the same.
    EXPECT_EQ(BuildSRefArrayFromNames(nullptr, StrArray({L"A"}), array.receive()), WQ_E_INVALIDARG);
    EXPECT_EQ(BuildSRefArrayFromNames(held, StrArray({L"A"}), nullptr), WQ_E_INVALIDARG);
}

// The result code tells how much was kept: WQ_S_OK if every name asked for was resolved,
// WQ_S_FALSE if some were dropped, WQ_E_INVALIDARG if none was left. Input without a single usable
// name is a success that does not touch out.
TEST_F(NamesTest, SystemNamesAgainstTheRuntimeResolver)
{
    StartRuntime();
    const auto resolver = RuntimeResolver();
    ASSERT_TRUE(resolver);

    struct Case {
        const char* label;
        CWqVariant (*names)();
        WQRESULT expected;
        std::vector<std::wstring> references;  // empty: `out` untouched
    };
    // The references carry the system's id and its completed name, in the order of the input:
    // Plant2 gives 2:Plant2:: and Plant1, with or without its ::, gives 7:Plant1::.
    const Case cases[] = {
        {"one system", [] { return Str(L"Plant2"); }, WQ_S_OK, {L"2:Plant2::"}},
        {"systems in order",
         [] {
             return StrArray({L"Plant2", L"Plant1::"});
         },
         WQ_S_OK,
         {L"2:Plant2::", L"7:Plant1::"}},
        {"one dropped",
         [] {
             return StrArray({L"Nowhere", L"Plant1"});
         },
         WQ_S_FALSE,
         {L"7:Plant1::"}},
        {"nothing kept", [] { return Str(L"Nowhere"); }, WQ_E_INVALIDARG, {}},
        {"no names", [] { return CWqVariant(); }, WQ_S_OK, {}},
        {"every name skipped",
         [] {
             return StrArray({L"", L""});
         },
         WQ_S_OK,
         {}},
    };
    for (const Case& c : cases) {
        // A value set beforehand makes it visible whether out was left alone. In the successful
        // cases it also has to be released when the array replaces it, which the live counts
        // check.
        CWqVariant out = Str(L"earlier");
        EXPECT_EQ(ResolveNamesToSRefs(resolver, c.names(), out.Ptr()), c.expected) << c.label;
        if (c.references.empty()) {
            // Stops before strVal is read from a variant that may hold something else.
            ASSERT_EQ(out.Get().vt, WQVT_STR) << c.label;
            EXPECT_EQ(Text(out.Get().strVal), L"earlier") << c.label;
        } else {
            ASSERT_EQ(out.Get().vt, WQVT_SREF | WQVT_ARRAY) << c.label;
            EXPECT_EQ(ReferencesOf(out.Get()), c.references) << c.label;
        }
    }
}

// The double answers with prepared results whatever it is asked, which makes it possible to test
// answers the runtime does not give. Two names go in each time, yet a single good answer is still
// WQ_S_OK: only dropped answers count, not missing ones.
TEST_F(NamesTest, ResolverResultsThatAreKeptOrDropped)
{
    const REF seven{{7, 0, 0, 0, 0, 0}};
    const REF zero{{0, 0, 0, 0, 0, 0}};
    struct Case {
        const char* label;
        std::vector<ResolverAnswer> answers;
        WQRESULT resolveResult;
        bool nullResults;
        WQRESULT expected;
        std::vector<std::wstring> references;
    };
    // An answer is dropped if its reference is all zero, if it has no reference and its name is
    // empty or 0.0.0.0.0.0, or if it cannot be converted. Text such as 1.2.3.4.5.6 becomes a
    // reference and keeps the text as its name. A success code like 5 is passed on when nothing
    // was dropped, while the resolver's failure, WQ_E_NOTFOUND, comes out as WQ_E_INVALIDARG.
    const Case cases[] = {
        {"reference",
         {{WQVT_SREF, true, seven, L"Plant1::"}},
         WQ_S_OK,
         false,
         WQ_S_OK,
         {L"7:Plant1::"}},
        {"name only",
         {{WQVT_SREF, false, {}, L"Plant1::"}},
         WQ_S_OK,
         false,
         WQ_S_OK,
         {L"-:Plant1::"}},
        {"no-such-name dropped",
         {{WQVT_SREF, false, {}, L"0.0.0.0.0.0"}, {WQVT_SREF, true, seven, L"Plant1::"}},
         WQ_S_OK,
         false,
         WQ_S_FALSE,
         {L"7:Plant1::"}},
        {"all-zero reference dropped",
         {{WQVT_SREF, true, zero, L"Plant1::"}, {WQVT_SREF, false, {}, L"Plant2::"}},
         WQ_S_OK,
         false,
         WQ_S_FALSE,
         {L"-:Plant2::"}},
        {"text converted",
         {{WQVT_STR, false, {}, L"1.2.3.4.5.6"}},
         WQ_S_OK,
         false,
         WQ_S_OK,
         {L"1:1.2.3.4.5.6"}},
        {"number not convertible",
         {{WQVT_UI4, false, {}, nullptr}, {WQVT_SREF, true, seven, L"Plant1::"}},
         WQ_S_OK,
         false,
         WQ_S_FALSE,
         {L"7:Plant1::"}},
        {"the resolver's success code",
         {{WQVT_SREF, true, seven, L"Plant1::"}},
         5,
         false,
         5,
         {L"7:Plant1::"}},
        {"nothing kept", {{WQVT_SREF, false, {}, L""}}, WQ_S_OK, false, WQ_E_INVALIDARG, {}},
        {"no results", {}, WQ_S_OK, false, WQ_E_INVALIDARG, {}},
        {"resolver failure", {}, WQ_E_NOTFOUND, false, WQ_E_INVALIDARG, {}},
        {"success without results", {}, WQ_S_OK, true, WQ_E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        auto* resolver = new FakeNameResolver();
        resolver->answers = c.answers;
        resolver->resolveResult = c.resolveResult;
        resolver->nullResults = c.nullResults;
        CWqInterfacePtr<HmiGfx::INameResolver> held(resolver);
        CWqVariant out;
        EXPECT_EQ(ResolveNamesToSRefs(held, StrArray({L"A", L"B::"}), out.Ptr()), c.expected)
            << c.label;
        // A is qualified first and B:: goes through as it is. Both are then handed over in one
        // call, as the single recorded kind 0 confirms.
        EXPECT_EQ(resolver->resolved, (std::vector<std::wstring>{L"Sys::A", L"B::"})) << c.label;
        EXPECT_EQ(resolver->kinds, std::vector<uint32_t>{0}) << c.label;
        if (c.references.empty()) {
            EXPECT_EQ(out.Get().vt, WQVT_EMPTY) << c.label;
        } else {
            EXPECT_EQ(ReferencesOf(out.Get()), c.references) << c.label;
        }
    }
}

// Empty names are checked before the resolver: with a null resolver Plant1 is refused, but an
// empty variant still gives WQ_S_OK.
TEST_F(NamesTest, ResolveNamesToSRefsPreconditions)
{
    auto* resolver = new FakeNameResolver();
    CWqInterfacePtr<HmiGfx::INameResolver> held(resolver);
    CWqVariant out;
    // The names are freed on every path (the live counts show it).
    EXPECT_EQ(ResolveNamesToSRefs(nullptr, Str(L"Plant1"), out.Ptr()), WQ_E_INVALIDARG);
    EXPECT_EQ(ResolveNamesToSRefs(nullptr, CWqVariant(), out.Ptr()), WQ_S_OK);
    // A null out pointer is WQ_E_POINTER here, unlike in BuildSRefArrayFromNames, which answers
    // WQ_E_INVALIDARG.
    EXPECT_EQ(ResolveNamesToSRefs(held, Str(L"Plant1"), nullptr), WQ_E_POINTER);
    WqTestFailAt(WQ_FAIL_SAFEARRAY_COUNT, 0, 1);
    EXPECT_EQ(ResolveNamesToSRefs(held, StrArray({L"A"}), out.Ptr()), WQ_E_FAIL);
    WqTestClearFailures();
    // Neither the null out pointer nor the failed count got as far as asking the resolver.
    EXPECT_TRUE(resolver->resolved.empty()) << "the resolver was not asked";
    EXPECT_EQ(out.Get().vt, WQVT_EMPTY);
}

// --- Resolver look-up and node references ---------------------------------------------

TEST_F(NamesTest, QueryNameResolverChecks)
{
    auto* resolver = new FakeContextResolver();
    resolver->AddRef();
    auto* plain = new names_test::PlainObject();
    plain->AddRef();
    void* out = nullptr;

    EXPECT_EQ(Marrowin::QueryNameResolver(nullptr, &out), WQ_E_INVALIDARG);
    EXPECT_EQ(Marrowin::QueryNameResolver(resolver, nullptr), WQ_E_POINTER);
    EXPECT_EQ(Marrowin::QueryNameResolver(plain, &out), WQ_E_NOINTERFACE);
    EXPECT_EQ(Marrowin::QueryNameResolver(resolver, &out), WQ_S_OK);
    // Compares addresses after a cast to the interface: the caller gets an untyped pointer and
    // must be able to use it as IContextNameResolver without any adjustment.
    EXPECT_EQ(out, static_cast<HmiShd::IContextNameResolver*>(resolver));
    static_cast<IWqUnknown*>(out)->Release();

    CWqVariant value;
    value.Get().vt = WQVT_UNKNOWN;
    value.Get().punkVal = resolver;
    // This reference belongs to value and is given back by the Clear below.
    resolver->AddRef();
    EXPECT_EQ(Marrowin::QueryNameResolverFromVariant(value.Get(), &out), WQ_S_OK);
    static_cast<IWqUnknown*>(out)->Release();
    EXPECT_EQ(Marrowin::QueryNameResolverFromVariant(value.Get(), nullptr), WQ_E_POINTER);
    EXPECT_EQ(Marrowin::QueryNameResolverFromVariant(UI4(1).Get(), &out), WQ_E_NOTIMPL);
    CWqVariant nullObject;
    // A dispatch object is accepted as an object type too. The null pointer is therefore the
    // reason for the failure, not the type, which would give WQ_E_NOTIMPL as the number above
    // does.
    nullObject.Get().vt = WQVT_DISPATCH;
    EXPECT_EQ(Marrowin::QueryNameResolverFromVariant(nullObject.Get(), &out), WQ_E_INVALIDARG);

    // Cleared first, as value still holds a reference; otherwise the count would be 2.
    value.Clear();
    EXPECT_EQ(resolver->Count(), 1u);
    resolver->Release();
    plain->Release();
}

// Makes a structured reference with a name but no node reference, so that SRefToRef has to ask the
// resolver. Attach hands the parsed object to the wrapper, which frees it.
CWqSREF NamedReference(const wchar_t* text)
{
    CWqSREF reference;
    SREF* made = nullptr;
    const CWqString name(text);
    EXPECT_EQ(WqStringToSREF(name.Handle(), &made), WQ_S_OK);
    reference.Attach(made);
    return reference;
}

// SRefToRef accepts exactly one result and takes the node reference from it directly, from a
// structured reference, or by converting text. No result or two are WQ_E_FAIL. Unlike
// ResolveNamesToSRefs, it returns the resolver's own failure and its success codes as they are,
// such as the 3 in the text case.
TEST_F(NamesTest, SRefToRefTakesTheOneResult)
{
    const REF node{{7, 11, 1, 0, 0, 0}};
    struct Case {
        const char* label;
        std::vector<ResolverAnswer> answers;
        WQRESULT resolveResult;
        bool nullResults;
        WQRESULT expected;
        const wchar_t* ref;  // text of `out`; null: untouched
    };
    const Case cases[] = {
        {"a node reference",
         {{WQVT_REF, true, node, nullptr}},
         WQ_S_OK,
         false,
         WQ_S_OK,
         L"7.11.1.0.0.0"},
        {"text converted", {{WQVT_STR, false, {}, L"1.2.3.4.5.6"}}, 3, false, 3, L"1.2.3.4.5.6"},
        {"a structured reference of the node",
         {{WQVT_SREF, true, node, L"Plant1::Tank1"}},
         WQ_S_OK,
         false,
         WQ_S_OK,
         L"7.11.1.0.0.0"},
        // A success that writes no reference is a failure.
        {"a structured reference without reference",
         {{WQVT_SREF, false, {}, L"Plant1::Tank1"}},
         WQ_S_OK,
         false,
         WQ_E_FAIL,
         nullptr},
        {"not a reference", {{WQVT_UI4, false, {}, nullptr}}, WQ_S_OK, false, WQ_E_FAIL, nullptr},
        {"two results",
         {{WQVT_REF, true, node, nullptr}, {WQVT_REF, true, node, nullptr}},
         WQ_S_OK,
         false,
         WQ_E_FAIL,
         nullptr},
        {"no result", {}, WQ_S_OK, false, WQ_E_FAIL, nullptr},
        {"resolver failure", {}, WQ_E_NOTFOUND, false, WQ_E_NOTFOUND, nullptr},
        {"success without results", {}, WQ_S_OK, true, WQ_E_FAIL, nullptr},
    };
    for (const Case& c : cases) {
        auto* resolver = new FakeNameResolver();
        resolver->answers = c.answers;
        resolver->resolveResult = c.resolveResult;
        resolver->nullResults = c.nullResults;
        CWqInterfacePtr<HmiGfx::INameResolver> held(resolver);
        CWqREF out;
        EXPECT_EQ(Marrowin::SRefToRef(resolver, NamedReference(L"Tank1"), 53, &out), c.expected)
            << c.label;
        // One call, with the kind handed on unchanged, in the failing cases as well.
        EXPECT_EQ(resolver->kinds, std::vector<uint32_t>{53}) << c.label;
        EXPECT_EQ(resolver->resolved, std::vector<std::wstring>{L"Tank1"}) << c.label;
        // out starts empty and must still be so after a failure, so a caller never finds half a
        // result.
        if (c.ref == nullptr) {
            EXPECT_EQ(out.Get(), nullptr) << c.label;
        } else {
            ASSERT_NE(out.Get(), nullptr) << c.label;
            WQSTR text = nullptr;
            WqREFToString(out.Get(), &text);
            EXPECT_EQ(Text(text), c.ref) << c.label;
            WqDestroyString(text);
        }
    }
}

TEST_F(NamesTest, SRefToRefWithAReferenceAsksNoResolver)
{
    StartRuntime();
    const auto resolver = RuntimeResolver();
    ASSERT_TRUE(resolver);
    CWqSREF byRef;
    {
        SREF* made = nullptr;
        WqCreateSREF(&made);
        const REF tank = m_runtime->NodeRefOf(L"Tank1");
        // The reference is filled in while the name stays unset, the reverse of what
        // NamedReference makes. The wrapper then takes over the object together with the copied
        // reference.
        WqCopyREF(&tank, &made->ref);
        byRef.Attach(made);
    }
    CWqREF direct;
    const uint64_t asked = m_runtime->RequestCount(MemRuntime::Source::NameResolver);
    // Kind 99 is one the runtime's resolver refuses, as the call by name below shows. Success here
    // means that the reference already present was copied, which the unchanged request count
    // confirms.
    EXPECT_EQ(Marrowin::SRefToRef(resolver.get(), byRef, 99, &direct), WQ_S_OK);
    EXPECT_EQ(m_runtime->RequestCount(MemRuntime::Source::NameResolver), asked);
    ASSERT_NE(direct.Get(), nullptr);
    // The second number is the node id, 11 for Tank1 in kPlant.
    EXPECT_EQ(direct.Get()->n[1], 11u);

    // The resolver's failure (an unknown kind) is returned; `out` stays.
    CWqREF untouched;
    const CWqSREF byName = NamedReference(L"Plant1::Tank1");
    EXPECT_EQ(Marrowin::SRefToRef(resolver.get(), byName, 99, &untouched), WQ_E_INVALIDARG);
    EXPECT_EQ(untouched.Get(), nullptr);
    // byName has no reference to fall back on, so without a resolver there is nothing to answer
    // with. An empty structured reference and a null out pointer are refused with the same code.
    EXPECT_EQ(Marrowin::SRefToRef(nullptr, byName, 0, &untouched), WQ_E_INVALIDARG);
    EXPECT_EQ(Marrowin::SRefToRef(resolver.get(), CWqSREF(), 0, &untouched), WQ_E_INVALIDARG);
    EXPECT_EQ(Marrowin::SRefToRef(resolver.get(), byName, 0, nullptr), WQ_E_INVALIDARG);
}

}  // namespace
