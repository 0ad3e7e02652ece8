// Fault injection: every fail point makes its call fail once, cleanly.
#include <functional>

#include "wqcore_host_fixture.h"

namespace {

using namespace wqtest;

// Arms each fail point in turn and checks that the call behind it succeeds, fails once with its
// expected error, and then succeeds again. SetUp provides a registered class and a configuration K
// with one class entry and one parameter for the cases to read. Each case builds its own objects
// and cleans up on both outcomes, because it runs three times. The With helpers walk from the
// configuration down to a list, entry or parameter set and return the first error they meet. Fail
// points are process-wide, so they are cleared between cases.
constexpr CLSID kClass = {0x5EED, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Prepares what the cases look up, after the base fixture's own setup. The assertions stop the
// setup at the first step that fails, since a case would otherwise report an error that has
// nothing to do with its fail point.
class WqFailPoints : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        ASSERT_EQ(WqRegisterClass(&kClass, L"Cls", &FakeClass::Create, &m_cls), WQ_S_OK);
        const WqClassEntry e = {true, kClass, L"Cls"};
        ASSERT_EQ(WqConfigSetClassEntries(L"K", &e, 1), WQ_S_OK);
        TVar v = Adopt(S(L"value"));
        ASSERT_EQ(WqConfigSetParameter(L"K", L"P", &v.v), WQ_S_OK);
    }

    // Registered by address in SetUp, so it has to stay in place for as long as instances can be
    // created from the class.
    FakeClass m_cls;
};

// One call at a fail point; returns its result and frees what it made.
using Call = std::function<WQRESULT()>;

// Runs `use` on a fresh object of one of the configuration kinds.
WQRESULT WithEntries(const std::function<WQRESULT(IWqConfigurationEntryList*)>& use)
{
    Config cfg(L"K");
    IWqConfigurationEntryList* list = nullptr;
    // A failure here skips the callback and becomes the result, which is how the class entries
    // case sees its injected error.
    WQRESULT hr = cfg->GetClassEntries(&list);
    if (WQ_SUCCEEDED(hr)) {
        hr = use(list);
        list->Release();
    }
    return hr;
}

// Builds on WithEntries, so the list is released there whatever happens to the entry. A failing
// GetAt skips the callback and comes back through both levels.
WQRESULT WithEntry(const std::function<WQRESULT(IWqConfigurationEntry*)>& use)
{
    return WithEntries([&](IWqConfigurationEntryList* list) {
        IWqConfigurationEntry* e = nullptr;
        // Index 0 is the single entry that SetUp stored under K.
        WQRESULT hr = list->GetAt(0, &e);
        if (WQ_SUCCEEDED(hr)) {
            hr = use(e);
            e->Release();
        }
        return hr;
    });
}

WQRESULT WithParameters(const std::function<WQRESULT(IWqConfigurationParameters*)>& use)
{
    Config cfg(L"K");
    IWqConfigurationParameters* ps = nullptr;
    WQRESULT hr = cfg->GetParameters(&ps);
    if (WQ_SUCCEEDED(hr)) {
        hr = use(ps);
        ps->Release();
    }
    return hr;
}

TEST_F(WqFailPoints, EachPointFailsItsCallOnceAndLeavesNothingBehind)
{
    // One row per call, not per fail point: several calls can lead to the same point, such as
    // creating and copying a REF.
    struct Case {
        const char* label;
        WqFailPoint point;
        WQRESULT failure;
        Call call;
    };
    const Case cases[] = {
        {"clear", WQ_FAIL_VARIANT_CLEAR, WQ_E_FAIL,
         [] {
             WQVARIANT v = S(L"kept");
             const WQRESULT hr = WqVariantClear(&v);
             if (WQ_FAILED(hr)) {
                 EXPECT_EQ(TextOf(v.strVal), L"kept") << "a failed clear frees nothing";
                 // The failed clear left the string in place, so a second clear has to free it.
                 // That one works because the point is armed for a single failure.
                 WqVariantClear(&v);
             }
             return hr;
         }},
        {"copy", WQ_FAIL_VARIANT_COPY, WQ_E_OUTOFMEMORY,
         [] {
             TVar src = Adopt(S(L"a"));
             WQVARIANT dst = I4(1);
             const WQRESULT hr = WqVariantCopy(&dst, &src.v);
             // The target is cleared on both outcomes; it holds either the copied string or
             // whatever the failed copy left.
             WqVariantClear(&dst);
             return hr;
         }},
        {"copy ind", WQ_FAIL_VARIANT_COPY, WQ_E_OUTOFMEMORY,
         [] {
             int32_t x = 1;
             WQVARIANT src = ByRef(WQVT_I4, &x);
             WQVARIANT dst = Empty();
             // The copy through a reference has to honour the same fail point as the plain copy.
             return WqVariantCopyInd(&dst, &src);
         }},
        {"change type", WQ_FAIL_VARIANT_CHANGETYPE, WQ_E_FAIL,
         [] {
             TVar v = Adopt(I4(3));
             // Source and target are the same variant, so the conversion is done in place.
             return WqVariantChangeType(&v.v, &v.v, 0, WQVT_STR);
         }},
        {"create string", WQ_FAIL_STRING_CREATE, WQ_E_OUTOFMEMORY,
         [] {
             WQSTR s = WqCreateString(L"x");
             WqDestroyString(s);
             // The call returns a pointer, so null is turned into the error code that the table
             // expects.
             return s != nullptr ? WQ_S_OK : WQ_E_OUTOFMEMORY;
         }},
        {"string from utf-8", WQ_FAIL_STRING_CREATE, WQ_E_OUTOFMEMORY,
         [] {
             Str s;
             return WqCreateWQSTRfromUTF8("x", 1, s.out());
         }},
        {"string by conversion", WQ_FAIL_STRING_CREATE, WQ_E_OUTOFMEMORY,
         [] {
             TVar v = Adopt(UI4(3));
             // The conversion has to create a string for its result, so it fails at the string
             // point and reports out of memory, unlike the WQ_E_FAIL of the change type point.
             return WqVariantChangeType(&v.v, &v.v, 0, WQVT_STR);
         }},
        {"create array", WQ_FAIL_SAFEARRAY_CREATE, WQ_E_FAIL,
         [] {
             WQSAFEARRAY* a = Array(WQVT_I4, 1);
             WqSafeArrayDestroy(a);
             // Creation gives a pointer without a reason, so the case itself maps null to
             // WQ_E_FAIL.
             return a != nullptr ? WQ_S_OK : WQ_E_FAIL;
         }},
        {"copy array", WQ_FAIL_SAFEARRAY_COPY, WQ_E_OUTOFMEMORY,
         [] {
             WQSAFEARRAY* a = Array(WQVT_STR, 2);
             WQSAFEARRAY* c = nullptr;
             const WQRESULT hr = WqSafeArrayCopy(a, &c);
             // The copy pointer is still null if the copy failed, and the destroy call is made
             // either way.
             WqSafeArrayDestroy(c);
             WqSafeArrayDestroy(a);
             return hr;
         }},
        {"access", WQ_FAIL_SAFEARRAY_ACCESS, WQ_E_FAIL,
         [] {
             WQSAFEARRAY* a = Array(WQVT_I4, 1);
             void* d = nullptr;
             const WQRESULT hr = WqSafeArrayAccessData(a, &d);
             if (WQ_SUCCEEDED(hr)) {
                 // Access is undone just where it was granted, which keeps the lock count balanced
                 // before the destroy below.
                 WqSafeArrayUnaccessData(a);
             }
             EXPECT_EQ(WqSafeArrayDestroy(a), WQ_S_OK) << "a failed access takes no lock";
             return hr;
         }},
        {"get element", WQ_FAIL_SAFEARRAY_GETELEMENT, WQ_E_FAIL,
         [] {
             WQSAFEARRAY* a = Array(WQVT_I4, 1);
             const int32_t at = 0;
             int32_t v = 0;
             const WQRESULT hr = WqSafeArrayGetElement(a, &at, &v);
             WqSafeArrayDestroy(a);
             return hr;
         }},
        {"put element", WQ_FAIL_SAFEARRAY_PUTELEMENT, WQ_E_FAIL,
         [] {
             WQSAFEARRAY* a = Array(WQVT_STR, 1);
             const int32_t at = 0;
             Str s(L"x");
             const WQRESULT hr = WqSafeArrayPutElement(a, &at, s.get());
             WqSafeArrayDestroy(a);
             return hr;
         }},
        {"element count", WQ_FAIL_SAFEARRAY_COUNT, WQ_E_FAIL,
         [] {
             WQSAFEARRAY* a = Array(WQVT_I4, 1);
             uint32_t n = 0;
             const WQRESULT hr = WqSafeArrayGetElementCount(a, 0, &n);
             WqSafeArrayDestroy(a);
             return hr;
         }},
        {"copy ref", WQ_FAIL_REF_COPY, WQ_E_OUTOFMEMORY,
         [] {
             REF* r = nullptr;
             const WQRESULT hr = WqCopyREF(nullptr, &r);
             WqDestroyREF(r);
             return hr;
         }},
        {"create ref", WQ_FAIL_REF_COPY, WQ_E_OUTOFMEMORY,
         [] {
             REF* r = nullptr;
             // Creating a REF goes through the copy fail point, so it shares that point and its
             // error with the case above.
             const WQRESULT hr = WqCreateREF(&r);
             WqDestroyREF(r);
             return hr;
         }},
        {"copy sref", WQ_FAIL_SREF_COPY, WQ_E_OUTOFMEMORY,
         [] {
             SREF* s = nullptr;
             const WQRESULT hr = WqCopySREF(nullptr, &s);
             WqDestroySREF(s);
             return hr;
         }},
        {"create sref", WQ_FAIL_SREF_COPY, WQ_E_OUTOFMEMORY,
         [] {
             SREF* s = nullptr;
             const WQRESULT hr = WqCreateSREF(&s);
             WqDestroySREF(s);
             return hr;
         }},
        {"string to sref", WQ_FAIL_SREF_COPY, WQ_E_OUTOFMEMORY,
         [] {
             Str name(L"n");
             SREF* s = nullptr;
             // The conversion builds an SREF from the name and so fails at the SREF point.
             const WQRESULT hr = WqStringToSREF(name.get(), &s);
             WqDestroySREF(s);
             return hr;
         }},
        {"create instance", WQ_FAIL_CREATE_INSTANCE, WQ_E_FAIL,
         [this] {
             void* out = nullptr;
             const WQRESULT hr = WqCreateInstance(&kClass, nullptr, &IID_IWqUnknown, nullptr, &out);
             if (WQ_SUCCEEDED(hr)) {
                 // A successful creation leaves one reference on the fake's shared object, which
                 // is given back here so that repeated runs stay balanced.
                 m_cls.object.Release();
             }
             return hr;
         }},
        {"query configuration", WQ_FAIL_QUERY_CONFIGURATION, WQ_E_FAIL,
         [] {
             Str key(L"K");
             IWqComponentConfiguration* cfg = nullptr;
             const WQRESULT hr = WqQueryComponentConfiguration(&GUID_NULL, key.get(), &cfg);
             if (WQ_SUCCEEDED(hr)) {
                 cfg->Release();
             }
             return hr;
         }},
        {"class entries", WQ_FAIL_CONFIG_GETCLASSENTRIES, WQ_E_FAIL,
         [] { return WithEntries([](IWqConfigurationEntryList*) { return WQ_S_OK; }); }},
        {"parameters", WQ_FAIL_CONFIG_GETPARAMETERS, WQ_E_FAIL,
         [] { return WithParameters([](IWqConfigurationParameters*) { return WQ_S_OK; }); }},
        {"entry count", WQ_FAIL_ENTRYLIST_GETCOUNT, WQ_E_FAIL,
         [] {
             return WithEntries([](IWqConfigurationEntryList* l) {
                 uint32_t n = 0;
                 return l->GetCount(&n);
             });
         }},
        {"entry at", WQ_FAIL_ENTRYLIST_GETAT, WQ_E_FAIL,
         [] { return WithEntry([](IWqConfigurationEntry*) { return WQ_S_OK; }); }},
        {"entry clsid", WQ_FAIL_ENTRY_GETCLSID, WQ_E_FAIL,
         [] {
             return WithEntry([](IWqConfigurationEntry* e) {
                 CLSID id;
                 return e->GetCLSID(&id);
             });
         }},
        {"entry class name", WQ_FAIL_ENTRY_GETCLASSNAME, WQ_E_FAIL,
         [] {
             return WithEntry([](IWqConfigurationEntry* e) {
                 Str name;
                 return e->GetClassName(name.out());
             });
         }},
        {"get parameter", WQ_FAIL_PARAMETERS_GETPARAMETER, WQ_E_FAIL,
         [] {
             return WithParameters([](IWqConfigurationParameters* ps) {
                 TVar v;
                 return ParamValue(ps, L"P", WQVT_STR, &v.v);
             });
         }},
        {"parameter value", WQ_FAIL_PARAMETER_GETVALUE, WQ_E_FAIL,
         [] {
             return WithParameters([](IWqConfigurationParameters* ps) {
                 TVar v;
                 const WQRESULT hr = ParamValue(ps, L"P", WQVT_STR, &v.v);
                 // After a success the variant holds a string; after the injected failure it must
                 // still be empty, with no half-read value left in it.
                 EXPECT_EQ(v.v.vt, WQ_SUCCEEDED(hr) ? WQVT_STR : WQVT_EMPTY);
                 return hr;
             });
         }},
    };
    bool covered[WQ_FAIL_COUNT_] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        covered[c.point] = true;
        // The unarmed run proves that the case works by itself, so the failure that follows can be
        // put down to the fail point.
        ASSERT_EQ(c.call(), WQ_S_OK) << "succeeds while nothing is armed";
        // Skip no calls and fail one. If the case passed its point twice, the single failure would
        // hit the first pass.
        WqTestFailAt(c.point, 0, 1);
        EXPECT_EQ(c.call(), c.failure);
        EXPECT_EQ(c.call(), WQ_S_OK) << "one failure only";
        // Disarms a failure the case may not have used up, so it cannot strike the next case.
        WqTestClearFailures();
    }
    // A fail point added to the enumeration without a row in the table is reported here by its
    // number.
    for (uint32_t p = 0; p < WQ_FAIL_COUNT_; ++p) {
        EXPECT_TRUE(covered[p]) << "fail point " << p << " has no case";
    }
}

TEST_F(WqFailPoints, SkipCountAndForever)
{
    const auto create = [] {
        REF* r = nullptr;
        const WQRESULT hr = WqCreateREF(&r);
        WqDestroyREF(r);
        return hr;
    };
    // Skip two, then fail two: calls 1 and 2 succeed, 3 and 4 fail, and call 5 succeeds because
    // the count is used up.
    WqTestFailAt(WQ_FAIL_REF_COPY, 2, 2);
    const WQRESULT expected[] = {WQ_S_OK, WQ_S_OK, WQ_E_OUTOFMEMORY, WQ_E_OUTOFMEMORY, WQ_S_OK};
    for (WQRESULT want : expected) {
        EXPECT_EQ(create(), want);
    }

    // The largest count stands for no end, and five failures in a row are taken as the sample.
    WqTestFailAt(WQ_FAIL_REF_COPY, 0, 0xFFFFFFFFu);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(create(), WQ_E_OUTOFMEMORY);
    }
    WqTestFailAt(WQ_FAIL_REF_COPY, 0, 0);  // a count of 0 disarms
    EXPECT_EQ(create(), WQ_S_OK);

    // Points are independent; clearing removes them all.
    WqTestFailAt(WQ_FAIL_REF_COPY, 0, 0xFFFFFFFFu);
    WqTestFailAt(WQ_FAIL_SAFEARRAY_CREATE, 0, 0xFFFFFFFFu);
    // Two other points are armed without end, yet creating a string succeeds, so arming a point
    // does not affect the rest.
    WQSTR s = WqCreateString(L"unaffected");
    EXPECT_NE(s, nullptr);
    WqDestroyString(s);
    WqTestClearFailures();
    // Both armed points are tried after the clear, the REF here and the array below, as one call
    // has to remove them all.
    EXPECT_EQ(create(), WQ_S_OK);
    WQSAFEARRAY* a = Array(WQVT_I4, 1);
    EXPECT_NE(a, nullptr);
    WqSafeArrayDestroy(a);
    // WQ_FAIL_COUNT_ is one past the last valid point, as the loop bound in the test above shows,
    // so it names no point that could be armed.
    WqTestFailAt(WQ_FAIL_COUNT_, 0, 1);  // ignored
}

}  // namespace
