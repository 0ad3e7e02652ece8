// Variant, safe array, node reference and interface pointer wrappers, the
// variant helpers and the reference count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/wqatomicrefcount.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqref.h"
#include "framework/wqsafearray.h"
#include "framework/wqvariant.h"
#include "livecounts.h"
#include "testobjects.h"

namespace {

using lumora_test::ClearOwned;
using lumora_test::CountingDispatch;
using lumora_test::RawStr;
using lumora_test::RawUI4;
using lumora_test::TextOf;

// The fixture adds nothing of its own; whatever runs around each test comes from LiveCountTest.
class WqVariantTest : public lumora_test::LiveCountTest {};

// A new one-dimensional array of variants holding the given values (copies).
WQSAFEARRAY* VariantArrayOf(const std::vector<WQVARIANT>& values, int32_t lowerBound = 0)
{
    // The bound is the element count first, then the lower bound. Value i lands at index
    // lowerBound + i, so three values with a lower bound of 4 occupy indexes 4, 5 and 6.
    const WQSAFEARRAYBOUND bound = {static_cast<uint32_t>(values.size()), lowerBound};
    WQSAFEARRAY* array = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    for (size_t i = 0; i < values.size(); ++i) {
        const int32_t index = lowerBound + static_cast<int32_t>(i);
        // Non-fatal on purpose of the language: an ASSERT macro needs a void function, and this
        // one returns the array. A failed put is reported and the loop goes on.
        EXPECT_EQ(WqSafeArrayPutElement(array, &index, &values[i]), WQ_S_OK);
    }
    return array;
}

// Counts along dimension 0 only. When the call fails, the test is marked as failed and the caller
// goes on with whatever count holds, which starts at 0.
uint32_t ElementCount(const WQSAFEARRAY* array)
{
    uint32_t count = 0;
    EXPECT_EQ(WqSafeArrayGetElementCount(array, 0, &count), WQ_S_OK);
    return count;
}

// Element `index` of an array of variants, copied out; the caller clears it.
WQVARIANT ElementOf(WQSAFEARRAY* array, int32_t index)
{
    WQVARIANT v;
    // Initialised first so that the variant has a defined type when the element is read into it,
    // and an empty one to return should the read write nothing.
    WqVariantInit(&v);
    EXPECT_EQ(WqSafeArrayGetElement(array, &index, &v), WQ_S_OK);
    return v;
}

// ---------------------------------------------------------------------------
// CWqVariant
// ---------------------------------------------------------------------------

TEST_F(WqVariantTest, StringConstruction)
{
    // The braces matter: with round brackets this line would declare a function taking a function,
    // not a variable. A default CWqString still has to yield a string variant with a non-null
    // pointer, not an empty variant.
    const CWqVariant fromNull{CWqString()};
    EXPECT_EQ(fromNull.Get().vt, WQVT_STR);
    ASSERT_NE(fromNull.Get().strVal, nullptr);
    EXPECT_EQ(TextOf(fromNull.Get().strVal), L"");

    const CWqString text(L"abc");
    const CWqVariant fromText(text);
    EXPECT_EQ(fromText.Get().vt, WQVT_STR);
    // Compares the pointers, not the characters, so a constructor that duplicated the text would
    // fail here even with equal content.
    EXPECT_EQ(fromText.Get().strVal, text.Handle()) << "the text is shared";
}

TEST_F(WqVariantTest, CopyAndMove)
{
    CWqVariant a(CWqString(L"value"));
    CWqVariant b;
    b = a;
    EXPECT_EQ(TextOf(b.Get().strVal), L"value");
    // Self-assignment: an operator that released the target before copying the source would lose
    // the text at this point.
    b = *&b;
    EXPECT_EQ(TextOf(b.Get().strVal), L"value");

    CWqVariant c;
    c = std::move(a);
    // Reading a after the move is intended. The moved-from wrapper must have the empty type and a
    // zeroed payload, so that its destructor does not release the string that c now owns.
    EXPECT_EQ(a.Get().vt, WQVT_EMPTY);
    EXPECT_EQ(a.Get().ullVal, 0u);
    EXPECT_EQ(TextOf(c.Get().strVal), L"value");

    const CWqVariant d(std::move(c));
    EXPECT_EQ(c.Get().vt, WQVT_EMPTY);
    EXPECT_EQ(TextOf(d.Get().strVal), L"value");

    CWqVariant e(d);
    // Detach hands the string to the raw variant and empties the wrapper. From here the test owns
    // it and has to clear it once itself, because e's destructor no longer will.
    WQVARIANT taken = e.Detach();
    EXPECT_EQ(e.Get().vt, WQVT_EMPTY);
    EXPECT_EQ(TextOf(taken.strVal), L"value");
    ClearOwned(taken);
}

// Assign reports a copy that fails and keeps the value it held.
TEST_F(WqVariantTest, AssignReportsAFailedCopy)
{
    CWqVariant held(CWqString(L"old"));
    CWqVariant other(CWqString(L"new"));
    EXPECT_EQ(held.Assign(other.Get()), WQ_S_OK);
    EXPECT_EQ(TextOf(held.Get().strVal), L"new");
    // The source is the wrapper's own raw value, so Assign has to finish the copy before it
    // releases what it holds.
    EXPECT_EQ(held.Assign(held.Get()), WQ_S_OK) << "onto itself";
    EXPECT_EQ(TextOf(held.Get().strVal), L"new");

    // A skip of 0 makes the first variant copy fail. The failure is armed before fresh is built,
    // so the test also depends on building from a string not passing through that copy point;
    // otherwise Assign would succeed.
    WqTestFailAt(WQ_FAIL_VARIANT_COPY, 0, 1);
    CWqVariant fresh(CWqString(L"fresh"));
    EXPECT_EQ(held.Assign(fresh.Get()), WQ_E_OUTOFMEMORY);
    WqTestClearFailures();
    EXPECT_EQ(TextOf(held.Get().strVal), L"new") << "the held value stays";
}

TEST_F(WqVariantTest, SetObjectHoldsOneReference)
{
    bool deleted = false;
    auto* object = new CountingDispatch(&deleted);
    // The test's own reference. A new CountingDispatch starts at a count of zero, so without this
    // one the release by SetObject(nullptr) would delete the object before Count() is read.
    object->AddRef();
    {
        CWqVariant v(CWqString(L"old"));
        // Replaces a string with an object, so the old text has to be freed. The count of 2 is the
        // test's reference plus the one held by v.
        v.SetObject(object);
        EXPECT_EQ(v.Get().vt, WQVT_DISPATCH);
        EXPECT_EQ(v.Get().pdispVal, object);
        EXPECT_EQ(object->Count(), 2u);
        v.SetObject(nullptr);
        EXPECT_EQ(v.Get().vt, WQVT_EMPTY);
        EXPECT_EQ(object->Count(), 1u);
        // Set once more so that the wrapper's destructor, rather than SetObject, gives up the
        // reference; the count is back to 1 after the scope.
        v.SetObject(object);
    }
    EXPECT_EQ(object->Count(), 1u);
    object->Release();
    EXPECT_TRUE(deleted);
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

TEST_F(WqVariantTest, VariantToUInt32)
{
    uint32_t referenced = 99;
    WQSAFEARRAY* array = VariantArrayOf({RawUI4(5)});
    WQVARIANT numberText = RawStr(L"17");
    WQVARIANT badText = RawStr(L"x17");
    struct Case {
        const char* name;
        WQVARIANT value;
        bool failConversion;
        uint32_t expected;
    };
    // The cases hold plain struct copies of the variants, so they borrow the strings and the
    // array. numberText is used by two cases, which is why the owned values are cleared once after
    // the loop and not per case.
    std::vector<Case> cases;
    WQVARIANT v{};
    cases.push_back({"empty", v, false, 0});
    v.vt = WQVT_UI4;
    v.ulVal = 0xFFFFFFF0u;
    // The conversion is set to fail here, yet the value is expected unchanged: this type is read
    // directly. The number is above the signed 32-bit range, so a detour through a signed integer
    // would show.
    cases.push_back({"type 8", v, true, 0xFFFFFFF0u});
    v.vt = WQVT_UI4 | WQVT_BYREF;
    v.byref = &referenced;
    cases.push_back({"type 8 by reference", v, false, 99});
    v.vt = WQVT_I4;
    v.lVal = 12;
    cases.push_back({"32-bit integer", v, false, 12});
    v.vt = WQVT_BOOL;
    // Wipes the whole payload first, because the 12 written through lVal shares its storage with
    // boolVal and could leave bytes behind.
    v.ullVal = 0;
    v.boolVal = true;
    cases.push_back({"boolean", v, false, 1});
    cases.push_back({"decimal text", numberText, false, 17});
    // The same text that gives 17 in the case before gives 0 once the conversion fails, so a
    // caller cannot tell a failure from a real zero.
    cases.push_back({"decimal text, conversion fails", numberText, true, 0});
    cases.push_back({"text that does not convert", badText, false, 0});
    v.vt = WQVT_VARIANT | WQVT_ARRAY;
    v.parray = array;
    cases.push_back({"array", v, false, 0});
    // The payload still points at the array from the previous case. The array flag has to win over
    // the element type: neither the pointer bits nor the stored 5 may come back, only 0.
    v.vt = WQVT_UI4 | WQVT_ARRAY;
    cases.push_back({"array of type 8", v, false, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failConversion) {
            WqTestFailAt(WQ_FAIL_VARIANT_CHANGETYPE, 0, 1);
        }
        EXPECT_EQ(VariantToUInt32(c.value), c.expected);
        // Needed after each case, since the "type 8" case never uses up its armed failure and it
        // would hit a later conversion.
        WqTestClearFailures();
    }
    ClearOwned(numberText);
    ClearOwned(badText);
    WqSafeArrayDestroy(array);
}

TEST_F(WqVariantTest, VariantToREF)
{
    REF ref = {{1, 2, 3, 4, 5, 6}};
    WQVARIANT refText = RawStr(L"6.5.4.3.2.1");
    WQVARIANT badText = RawStr(L"not a reference");
    struct Case {
        const char* name;
        WQVARIANT value;
        bool hasRef;
        uint32_t first;  // first of the six numbers
    };
    std::vector<Case> cases;
    WQVARIANT v{};
    cases.push_back({"empty", v, false, 0});
    v.vt = WQVT_REF;
    v.refVal = &ref;
    cases.push_back({"reference", v, true, 1});
    v.refVal = nullptr;
    // A reference type with a null pointer still yields a reference, one whose numbers are zero.
    // Only values that are no reference at all give a null result.
    cases.push_back({"null reference", v, true, 0});
    v.vt = WQVT_REF | WQVT_BYREF;
    // A by-reference value points at the REF pointer, not at the REF itself, so one more level of
    // indirection is needed here.
    REF* referenced = &ref;
    v.byref = &referenced;
    cases.push_back({"reference by reference", v, true, 1});
    // The text is parsed from left to right: "6.5.4.3.2.1" gives 6 as the first number.
    cases.push_back({"text form", refText, true, 6});
    cases.push_back({"other text", badText, false, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CWqREF result = VariantToREF(c.value);
        if (!c.hasRef) {
            EXPECT_EQ(result.Get(), nullptr);
            continue;
        }
        ASSERT_NE(result.Get(), nullptr);
        // The result must own its own REF; returning the caller's pointer would have the wrapper
        // free a local variable.
        EXPECT_NE(result.Get(), &ref) << "a copy is made";
        EXPECT_EQ(result.Get()->n[0], c.first);
    }
    ClearOwned(refText);
    ClearOwned(badText);
}

// What by-value copies are tested with: a string, an array of strings and
// a variant that by-reference values point at. The storage goes before the
// copies are looked at.
struct ReferredStorage {
    WQSTR text = WqCreateString(L"behind");
    WQSAFEARRAY* strings = nullptr;
    WQVARIANT variant = RawStr(L"inside");
    ReferredStorage()
    {
        const WQSAFEARRAYBOUND bound = {1, 0};
        strings = WqSafeArrayCreate(WQVT_STR, 1, &bound);
        const int32_t index = 0;
        // The array stores its own copy of the string, which is why the destructor destroys both
        // text and the array.
        WqSafeArrayPutElement(strings, &index, text);
    }
    ~ReferredStorage()
    {
        WqDestroyString(text);
        WqSafeArrayDestroy(strings);
        ClearOwned(variant);
    }
    // The members are raw owning handles, so a copied object would free each of them a second
    // time.
    ReferredStorage(const ReferredStorage&) = delete;
    ReferredStorage& operator=(const ReferredStorage&) = delete;
};

// True when no value in `v`, at any depth of arrays of variants, is by
// reference.
bool HoldsOnlyValues(const WQVARIANT& v)
{
    if ((v.vt & WQVT_BYREF) != 0) {
        return false;
    }
    // Only arrays of variants can nest further values with their own flags. Other types, and a
    // null array, have nothing left to look into once the outer flag is clear.
    if (v.vt != (WQVT_ARRAY | WQVT_VARIANT) || v.parray == nullptr) {
        return true;
    }
    for (uint32_t i = 0; i < ElementCount(v.parray); ++i) {
        // Uses i as the index, which holds for arrays with a lower bound of 0, as those built in
        // these tests. The element is a copy, cleared before either way out of the loop body.
        WQVARIANT element = ElementOf(v.parray, static_cast<int32_t>(i));
        const bool values = HoldsOnlyValues(element);
        ClearOwned(element);
        if (!values) {
            return false;
        }
    }
    return true;
}

// The first string in `v`, wherever it sits in arrays; "<none>" when there
// is none.
std::wstring FirstText(const WQVARIANT& v)
{
    if (v.vt == WQVT_STR) {
        return TextOf(v.strVal);
    }
    if (v.parray == nullptr || ElementCount(v.parray) == 0) {
        return L"<none>";
    }
    // The search follows element 0 at each level and does not go on to index 1, so a test value
    // must have its expected text in the first place.
    const int32_t first = 0;
    if (v.vt == (WQVT_ARRAY | WQVT_STR)) {
        WQSTR text = nullptr;
        EXPECT_EQ(WqSafeArrayGetElement(v.parray, &first, &text), WQ_S_OK);
        const std::wstring result = TextOf(text);
        // Reading a string element hands out a string of its own, so it is destroyed after its
        // characters have been taken.
        WqDestroyString(text);
        return result;
    }
    if (v.vt == (WQVT_ARRAY | WQVT_VARIANT)) {
        WQVARIANT element = ElementOf(v.parray, first);
        const std::wstring result = FirstText(element);
        ClearOwned(element);
        return result;
    }
    return L"<none>";
}

// A value tagged as an array of `tag` holding one zeroed element of
// `element`; the caller clears it.
WQVARIANT Mislabelled(uint16_t tag, uint16_t element)
{
    const WQSAFEARRAYBOUND bound = {1, 0};
    WQVARIANT v;
    WqVariantInit(&v);
    // The variant's type and the array's real element type are set independently.
    // Mislabelled(WQVT_STR, WQVT_UI4) claims strings while the array holds a number, so code that
    // trusts the tag would take a number for a string pointer.
    v.vt = static_cast<uint16_t>(WQVT_ARRAY | tag);
    v.parray = WqSafeArrayCreate(element, 1, &bound);
    return v;
}

TEST_F(WqVariantTest, CopyByValueKeepsNoPointerIntoTheSource)
{
    const struct {
        const char* label;
        // A function instead of a ready value, because each case needs to point into a fresh
        // ReferredStorage that is created and destroyed inside the loop.
        WQVARIANT (*make)(ReferredStorage&);
        WQRESULT result;
        std::wstring text;  // the first string the copy holds, when it copies
    } cases[] = {
        {"a string by reference",
         [](ReferredStorage& s) { return lumora_test::RawByRef(WQVT_STR, &s.text); }, WQ_S_OK,
         L"behind"},
        {"a variant by reference",
         [](ReferredStorage& s) { return lumora_test::RawByRef(WQVT_VARIANT, &s.variant); },
         WQ_S_OK, L"inside"},
        {"strings by reference",
         [](ReferredStorage& s) {
             return lumora_test::RawByRef(WQVT_ARRAY | WQVT_STR, &s.strings);
         },
         WQ_S_OK, L"behind"},
        {"by-reference elements of an array of variants",
         [](ReferredStorage& s) {
             WQVARIANT inner{};
             inner.vt = WQVT_ARRAY | WQVT_VARIANT;
             // Builds a two-level value: the outer array holds a reference to "behind" and an
             // inner array, which holds a reference to "inside". FirstText checks just the first
             // one; HoldsOnlyValues goes down to the second.
             inner.parray = VariantArrayOf({lumora_test::RawByRef(WQVT_VARIANT, &s.variant)});
             WQVARIANT outer{};
             outer.vt = WQVT_ARRAY | WQVT_VARIANT;
             outer.parray = VariantArrayOf({lumora_test::RawByRef(WQVT_STR, &s.text), inner});
             // The outer array took its own copy of inner when the element was stored, so this one
             // is cleared here and the outer one later by the loop.
             ClearOwned(inner);
             return outer;
         },
         WQ_S_OK, L"behind"},
        {"a null reference",
         [](ReferredStorage&) { return lumora_test::RawByRef(WQVT_STR, nullptr); }, WQ_E_INVALIDARG,
         L""},
        {"strings holding numbers",
         [](ReferredStorage&) { return Mislabelled(WQVT_STR, WQVT_UI4); }, WQ_E_INVALIDARG, L""},
        {"an element of references holding strings",
         [](ReferredStorage&) {
             WQVARIANT element = Mislabelled(WQVT_REF, WQVT_STR);
             WQVARIANT outer{};
             outer.vt = WQVT_ARRAY | WQVT_VARIANT;
             outer.parray = VariantArrayOf({element});
             ClearOwned(element);
             return outer;
         },
         WQ_E_INVALIDARG, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WQVARIANT copy;
        WqVariantInit(&copy);
        WQVARIANT value;
        {
            // The inner scope ends the storage right after the copy is made. A pointer kept into
            // it would be dangling when HoldsOnlyValues and FirstText walk the copy.
            ReferredStorage storage;
            value = c.make(storage);
            EXPECT_EQ(VariantCopyByValue(value, &copy), c.result);
        }
        if (c.result == WQ_S_OK) {
            EXPECT_TRUE(HoldsOnlyValues(copy));
            EXPECT_EQ(FirstText(copy), c.text);
        } else {
            EXPECT_EQ(copy.vt, WQVT_EMPTY) << "nothing is written on failure";
        }
        ClearOwned(copy);
        // A value that is itself by reference owns nothing, and its target is already gone. The
        // array cases do own their arrays and are cleared; their by-reference elements do not own
        // what they point at.
        if ((value.vt & WQVT_BYREF) == 0) {
            ClearOwned(value);
        }
    }

    // A failing copy inside the walk is reported, and nothing leaks.
    WQVARIANT list{};
    list.vt = WQVT_ARRAY | WQVT_VARIANT;
    ReferredStorage storage;
    list.parray = VariantArrayOf({lumora_test::RawByRef(WQVT_VARIANT, &storage.variant)});
    // Armed only after the list is built, because storing elements may copy variants too. With a
    // skip of 1 the first copy inside VariantCopyByValue succeeds and the second fails, so a
    // partly built result has to be undone.
    WqTestFailAt(WQ_FAIL_VARIANT_COPY, 1, 1);
    WQVARIANT copy;
    WqVariantInit(&copy);
    EXPECT_EQ(VariantCopyByValue(list, &copy), WQ_E_OUTOFMEMORY);
    WqTestClearFailures();
    EXPECT_EQ(copy.vt, WQVT_EMPTY);
    ClearOwned(list);
}

TEST_F(WqVariantTest, VariantToSafeArray)
{
    WQSAFEARRAY* array = VariantArrayOf({RawUI4(1), RawUI4(2), RawUI4(3)});
    WQVARIANT arrayValue{};
    arrayValue.vt = WQVT_VARIANT | WQVT_ARRAY;
    arrayValue.parray = array;

    const CWqSafeArray copy = VariantToSafeArray(arrayValue);
    ASSERT_TRUE(copy);
    // The wrapper destroys its array and the test destroys the original at the end, so sharing one
    // pointer would free it twice.
    EXPECT_NE(copy.Get(), array);
    EXPECT_EQ(ElementCount(copy.Get()), 3u);

    WQVARIANT byReference{};
    byReference.vt = WQVT_VARIANT | WQVT_ARRAY | WQVT_BYREF;
    // For an array by reference, byref holds the address of the array pointer, not the array
    // pointer itself.
    byReference.byref = &array;
    const CWqSafeArray referenced = VariantToSafeArray(byReference);
    ASSERT_TRUE(referenced);
    EXPECT_EQ(ElementCount(referenced.Get()), 3u);

    byReference.byref = nullptr;
    EXPECT_FALSE(VariantToSafeArray(byReference));

    // A by-reference value, alone or inside the array, is stored as the
    // value it refers to.
    {
        // Declared outside the inner scope so that both results outlive the storage they were made
        // from.
        CWqSafeArray fromValue;
        CWqSafeArray fromArray;
        {
            ReferredStorage storage;
            fromValue = VariantToSafeArray(lumora_test::RawByRef(WQVT_STR, &storage.text));
            WQVARIANT list{};
            list.vt = WQVT_ARRAY | WQVT_VARIANT;
            list.parray = VariantArrayOf({lumora_test::RawByRef(WQVT_VARIANT, &storage.variant)});
            fromArray = VariantToSafeArray(list);
            ClearOwned(list);
        }
        // Goes through pointers so that the wrappers themselves are examined and not copied.
        // Comparing with the exact type WQVT_STR also proves that the by-reference flag is gone.
        for (const CWqSafeArray* made : {&fromValue, &fromArray}) {
            ASSERT_TRUE(*made);
            WQVARIANT element = ElementOf(made->Get(), 0);
            EXPECT_EQ(element.vt, WQVT_STR);
            ClearOwned(element);
        }
        WQVARIANT element = ElementOf(fromValue.Get(), 0);
        EXPECT_EQ(TextOf(element.strVal), L"behind");
        ClearOwned(element);
    }

    WQVARIANT text = RawStr(L"single");
    // A value that is no array is wrapped: the result is an array of variants whose single element
    // at index 0 is a copy of the value.
    const CWqSafeArray single = VariantToSafeArray(text);
    ASSERT_TRUE(single);
    uint16_t vt = 0;
    WqSafeArrayGetVartype(single.Get(), &vt);
    EXPECT_EQ(vt, WQVT_VARIANT);
    ASSERT_EQ(ElementCount(single.Get()), 1u);
    WQVARIANT element = ElementOf(single.Get(), 0);
    EXPECT_EQ(element.vt, WQVT_STR);
    EXPECT_EQ(TextOf(element.strVal), L"single");
    ClearOwned(element);

    // Both steps of the wrapping can fail, and either must give an empty wrapper. When storing the
    // element fails, the array has already been created and must be freed as well.
    for (WqFailPoint point : {WQ_FAIL_SAFEARRAY_CREATE, WQ_FAIL_SAFEARRAY_PUTELEMENT}) {
        SCOPED_TRACE(point);
        WqTestFailAt(point, 0, 1);
        EXPECT_FALSE(VariantToSafeArray(text));
        WqTestClearFailures();
    }
    // An array input takes the copy path instead, so it has a failure point of its own.
    WqTestFailAt(WQ_FAIL_SAFEARRAY_COPY, 0, 1);
    EXPECT_FALSE(VariantToSafeArray(arrayValue));
    WqTestClearFailures();

    ClearOwned(text);
    WqSafeArrayDestroy(array);
}

TEST_F(WqVariantTest, VariantFromREFVectorLeavesOutputAloneWhenEmpty)
{
    WQVARIANT out = RawUI4(7);
    VariantFromREFVector({}, &out);
    EXPECT_EQ(out.vt, WQVT_UI4);
    EXPECT_EQ(out.ulVal, 7u);
}

TEST_F(WqVariantTest, VariantFromREFVector)
{
    REF first = {{1, 1, 1, 1, 1, 1}};
    REF second = {{2, 2, 2, 2, 2, 2}};
    // The third wrapper holds no REF at all. The vector conversion still turns it into a reference
    // element, with zeros for its numbers, so positions in the array match those in the vector.
    const std::vector<CWqREF> refs = {CWqREF(&first), CWqREF(&second), CWqREF()};

    WQVARIANT out = RawStr(L"replaced");
    VariantFromREFVector(refs, &out);
    ASSERT_EQ(out.vt, WQVT_VARIANT | WQVT_ARRAY);
    ASSERT_EQ(ElementCount(out.parray), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        WQVARIANT element = ElementOf(out.parray, i);
        ASSERT_EQ(element.vt, WQVT_REF);
        // Elements 0 and 1 start with 1 and 2, matching first and second; element 2 comes from the
        // wrapper without a REF and starts with 0.
        EXPECT_EQ(element.refVal->n[0], i == 2 ? 0u : static_cast<uint32_t>(i + 1));
        ClearOwned(element);
    }
    ClearOwned(out);

    // The second copy fails: that element stays empty.
    WqTestFailAt(WQ_FAIL_REF_COPY, 1, 1);
    VariantFromREFVector(refs, &out);
    WqTestClearFailures();
    ASSERT_EQ(out.vt, WQVT_VARIANT | WQVT_ARRAY);
    // Read after the failures are cleared. An empty element owns nothing, so it needs no clearing,
    // unlike the ones read in the loop above.
    WQVARIANT failed = ElementOf(out.parray, 1);
    EXPECT_EQ(failed.vt, WQVT_EMPTY);
    ClearOwned(out);

    // The output cannot be cleared: it keeps its value and nothing leaks.
    out = RawUI4(3);
    // The first clear fails, which is the one meant for the output. The array built for it can no
    // longer be handed over and has to be destroyed by the function.
    WqTestFailAt(WQ_FAIL_VARIANT_CLEAR, 0, 1);
    VariantFromREFVector(refs, &out);
    WqTestClearFailures();
    EXPECT_EQ(out.vt, WQVT_UI4);
    EXPECT_EQ(out.ulVal, 3u);
}

TEST_F(WqVariantTest, VariantFromVariantAndObjectVectors)
{
    std::vector<WQVARIANT> values = {RawStr(L"a"), RawUI4(2)};
    WQVARIANT out{};
    VariantFromVariantVector(values, &out);
    ASSERT_EQ(out.vt, WQVT_VARIANT | WQVT_ARRAY);
    WQVARIANT element = ElementOf(out.parray, 0);
    EXPECT_EQ(TextOf(element.strVal), L"a");
    ClearOwned(element);
    element = ElementOf(out.parray, 1);
    EXPECT_EQ(element.ulVal, 2u);
    ClearOwned(out);
    // The output holds copies, so the source values still belong to the test; "a" exists once in
    // each.
    for (WQVARIANT& v : values) {
        ClearOwned(v);
    }

    bool deleted = false;
    auto* object = new CountingDispatch(&deleted);
    object->AddRef();
    VariantFromObjectVector({object, nullptr}, &out);
    // One reference for the test and one for the array element. The null pointer beside it becomes
    // an empty element, not an object variant with a null pointer.
    EXPECT_EQ(object->Count(), 2u);
    ASSERT_EQ(out.vt, WQVT_VARIANT | WQVT_ARRAY);
    auto* elements = static_cast<WQVARIANT*>(nullptr);
    // Looks at the elements in place, without copying them and adding references. The pointer is
    // used only until the matching WqSafeArrayUnaccessData call.
    ASSERT_EQ(WqSafeArrayAccessData(out.parray, reinterpret_cast<void**>(&elements)), WQ_S_OK);
    EXPECT_EQ(elements[0].vt, WQVT_DISPATCH);
    EXPECT_EQ(elements[0].pdispVal, object);
    EXPECT_EQ(elements[1].vt, WQVT_EMPTY);
    WqSafeArrayUnaccessData(out.parray);
    ClearOwned(out);
    EXPECT_EQ(object->Count(), 1u);
    object->Release();
    EXPECT_TRUE(deleted);
}

TEST_F(WqVariantTest, VariantFromSingleElementArray)
{
    WQVARIANT out{};
    ASSERT_EQ(VariantFromSingleElementArray(&out, WQVT_UI4, 5u), WQ_S_OK);
    ASSERT_EQ(out.vt, WQVT_UI4 | WQVT_ARRAY);
    uint32_t number = 0;
    const int32_t index = 0;
    EXPECT_EQ(WqSafeArrayGetElement(out.parray, &index, &number), WQ_S_OK);
    EXPECT_EQ(number, 5u);

    // Replaces what the output held.
    WQVARIANT text = RawStr(L"element");
    // The output still holds the number array from above, which must be released, while text stays
    // with the test and is cleared at the end.
    ASSERT_EQ(VariantFromSingleElementArray(&out, WQVT_VARIANT, text), WQ_S_OK);
    ASSERT_EQ(out.vt, WQVT_VARIANT | WQVT_ARRAY);
    WQVARIANT element = ElementOf(out.parray, 0);
    EXPECT_EQ(TextOf(element.strVal), L"element");
    ClearOwned(element);

    // A number stored in an array of strings is converted first.
    ASSERT_EQ(VariantFromSingleElementArray(&out, WQVT_STR, 42u), WQ_S_OK);
    ASSERT_EQ(out.vt, WQVT_STR | WQVT_ARRAY);
    WQSTR stored = nullptr;
    EXPECT_EQ(WqSafeArrayGetElement(out.parray, &index, &stored), WQ_S_OK);
    EXPECT_EQ(TextOf(stored), L"42");
    WqDestroyString(stored);
    ClearOwned(out);

    struct Failure {
        const char* name;
        WqFailPoint point;
        uint32_t skip;  // calls at the point that still succeed
        uint16_t vt;
        WQRESULT expected;
    };
    // In the rows with WQVT_UI4 even a number going into an array of numbers passes through the
    // conversion. The WQVT_VARIANT row has no converted value to clear, so there a skip of 0
    // already hits the clearing of the output.
    const Failure failures[] = {
        {"array not created", WQ_FAIL_SAFEARRAY_CREATE, 0, WQVT_UI4, WQ_E_FAIL},
        {"element not stored", WQ_FAIL_SAFEARRAY_PUTELEMENT, 0, WQVT_UI4, WQ_E_FAIL},
        {"number not converted", WQ_FAIL_VARIANT_CHANGETYPE, 0, WQVT_UI4, WQ_E_FAIL},
        {"output not cleared", WQ_FAIL_VARIANT_CLEAR, 0, WQVT_VARIANT, WQ_E_FAIL},
        // The converted number is cleared before the output.
        {"output not cleared after conversion", WQ_FAIL_VARIANT_CLEAR, 1, WQVT_UI4, WQ_E_FAIL},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // Overwriting without a clear loses nothing, as out is empty or holds a plain number by
        // now. The 9 has to survive every failure, which shows that the output is replaced only as
        // the last step.
        out = RawUI4(9);
        WqTestFailAt(f.point, f.skip, 1);
        EXPECT_EQ(VariantFromSingleElementArray(&out, f.vt, 1u), f.expected);
        WqTestClearFailures();
        EXPECT_EQ(out.vt, WQVT_UI4);
        EXPECT_EQ(out.ulVal, 9u);
    }
    EXPECT_EQ(VariantFromSingleElementArray(&out, WQVT_DISPATCH, 1u), WQ_E_NOTSUPPORTED)
        << "a number is no script object";
    EXPECT_EQ(VariantFromSingleElementArray(nullptr, WQVT_UI4, 1u), WQ_E_POINTER);
    ClearOwned(text);
}

TEST_F(WqVariantTest, ArrayRanges)
{
    // The array's own indexes run from 4 to 6, but the range is expected to start at 0 with a
    // count of 3: it counts positions and leaves out the lower bound.
    WQSAFEARRAY* array = VariantArrayOf({RawUI4(1), RawUI4(2), RawUI4(3)}, 4);
    const SafeArrayIndexRange range = SafeArrayRange(*array);
    EXPECT_EQ(range.first, 0u);
    EXPECT_EQ(range.count, 3u);

    WQVARIANT v{};
    v.vt = WQVT_VARIANT | WQVT_ARRAY;
    v.parray = array;
    EXPECT_EQ(VariantSafeArrayRange(v).count, 3u);
    v.vt = WQVT_VARIANT | WQVT_ARRAY | WQVT_BYREF;
    v.byref = &array;
    EXPECT_EQ(VariantSafeArrayRange(v).count, 3u);
    v.vt = WQVT_VARIANT | WQVT_ARRAY;
    // The type still says array while the pointer is null; the range must be empty without
    // following the pointer.
    v.parray = nullptr;
    EXPECT_EQ(VariantSafeArrayRange(v).count, 0u);
    // A value that is not an array is never read as one.
    WQVARIANT text = RawStr(L"not an array");
    EXPECT_EQ(VariantSafeArrayRange(text).count, 0u);
    ClearOwned(text);
    WqSafeArrayDestroy(array);
}

// ---------------------------------------------------------------------------
// CWqSafeArray
// ---------------------------------------------------------------------------

TEST_F(WqVariantTest, SafeArrayCreateReplacesAndReportsFailure)
{
    CWqSafeArray array;
    ASSERT_EQ(array.Create(WQVT_STR, 1, 4, 0), WQ_S_OK);
    EXPECT_EQ(ElementCount(array.Get()), 4u);
    // The arguments are type, number of dimensions, element count and lower bound. The count and
    // bound apply to the second dimension as well, as bounds[1] shows, and the string array held
    // before is released.
    ASSERT_EQ(array.Create(WQVT_UI4, 2, 3, 1), WQ_S_OK);
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    ASSERT_EQ(WqSafeArrayGetBounds(array.Get(), &dims, &bounds), WQ_S_OK);
    ASSERT_EQ(dims, 2u);
    EXPECT_EQ(bounds[1].cElements, 3u);
    EXPECT_EQ(bounds[1].lLbound, 1);

    WqTestFailAt(WQ_FAIL_SAFEARRAY_CREATE, 0, 1);
    EXPECT_EQ(array.Create(WQVT_UI4, 1, 1, 0), WQ_E_FAIL);
    // A failed Create leaves the wrapper empty. The earlier array is not kept, unlike the value in
    // CWqVariant::Assign.
    EXPECT_FALSE(array);
    EXPECT_EQ(array.Create(WQVT_UI4, 0, 1, 0), WQ_E_FAIL);

    ASSERT_EQ(array.Create(WQVT_UI4, 1, 1, 0), WQ_S_OK);
    CWqSafeArray moved(std::move(array));
    EXPECT_FALSE(array);
    EXPECT_EQ(moved.Destroy(), WQ_S_OK);
    EXPECT_FALSE(moved);
}

// ---------------------------------------------------------------------------
// CWqREF and CWqSREF
// ---------------------------------------------------------------------------

TEST_F(WqVariantTest, RefFromNullIsAllZeroAndEmpty)
{
    // The cast selects construction from a REF pointer. A null pointer gives an allocated REF full
    // of zeros, whereas a default CWqREF holds no REF at all; IsEmpty is true for both.
    const CWqREF ref(static_cast<const REF*>(nullptr));
    ASSERT_NE(ref.Get(), nullptr);
    for (uint32_t n : ref.Get()->n) {
        EXPECT_EQ(n, 0u);
    }
    EXPECT_TRUE(ref.IsEmpty());
}

TEST_F(WqVariantTest, RefIsEmpty)
{
    struct Case {
        REF value;
        bool empty;
    };
    // The second row differs from zero only in the last number and the third only in the first, so
    // a check that stops short of all six would fail.
    const Case cases[] = {
        {{{0, 0, 0, 0, 0, 0}}, true},
        {{{0, 0, 0, 0, 0, 1}}, false},
        {{{7, 0, 0, 0, 0, 0}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CWqREF(&c.value).IsEmpty(), c.empty);
    }
    EXPECT_TRUE(CWqREF().IsEmpty());
}

TEST_F(WqVariantTest, RefCopiesAndSelfAssignment)
{
    REF source = {{1, 2, 3, 4, 5, 6}};
    CWqREF ref(&source);
    EXPECT_NE(ref.Get(), &source);
    // Assigns the wrapper's own pointer to itself. Freeing the old REF before copying would read
    // released memory, so the copy must come first.
    ref = ref.Get();
    ASSERT_NE(ref.Get(), nullptr);
    EXPECT_EQ(ref.Get()->n[5], 6u);

    CWqREF copy(ref);
    EXPECT_NE(copy.Get(), ref.Get());
    EXPECT_EQ(copy.Get()->n[0], 1u);
    copy = CWqREF();
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_EQ(CWqREF(copy).Get(), nullptr) << "no reference stays no reference";

    WqTestFailAt(WQ_FAIL_REF_COPY, 0, 1);
    ref = &source;
    // A failed copy drops the old reference and leaves none, so callers have to test Get() for
    // null after assigning.
    EXPECT_EQ(ref.Get(), nullptr);
}

TEST_F(WqVariantTest, RefOrder)
{
    REF a = {{1, 2, 3, 4, 5, 6}};
    // Differs from a only in the sixth number, 7 against 6, so the comparison has to run through
    // to the end.
    REF b = {{1, 2, 3, 4, 5, 7}};
    const WQREFLess less;
    EXPECT_TRUE(less(CWqREF(&a), CWqREF(&b)));
    EXPECT_FALSE(less(CWqREF(&b), CWqREF(&a)));
    // A strict order must say false for equal values, or sorted containers using WQREFLess would
    // misbehave. A wrapper without a REF sorts before one that has it.
    EXPECT_FALSE(less(CWqREF(&a), CWqREF(&a)));
    EXPECT_TRUE(less(CWqREF(), CWqREF(&a)));
}

TEST_F(WqVariantTest, SrefAssignment)
{
    CWqSREF sref;
    sref = static_cast<const SREF*>(nullptr);
    ASSERT_NE(sref.Get(), nullptr);
    ASSERT_NE(sref.Get()->ref, nullptr);
    for (uint32_t n : sref.Get()->ref->n) {
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(sref.Get()->name, nullptr);

    WQSTR name = WqCreateString(L"Area1");
    SREF* named = nullptr;
    ASSERT_EQ(WqStringToSREF(name, &named), WQ_S_OK);
    WqDestroyString(name);
    sref = named;
    // The assignment copied named, so the original is destroyed here and sref must still be able
    // to give the name afterwards.
    WqDestroySREF(named);
    EXPECT_EQ(TextOf(sref.Get()->name), L"Area1");

    sref = sref.Get();
    EXPECT_EQ(TextOf(sref.Get()->name), L"Area1");
    const CWqSREF copy(sref);
    EXPECT_NE(copy.Get(), sref.Get());
    EXPECT_EQ(TextOf(copy.Get()->name), L"Area1");

    WqTestFailAt(WQ_FAIL_SREF_COPY, 0, 1);
    // As with CWqREF, a failed copy leaves the wrapper empty instead of keeping "Area1".
    sref = copy.Get();
    EXPECT_EQ(sref.Get(), nullptr);
}

// ---------------------------------------------------------------------------
// Interface pointers and the reference count
// ---------------------------------------------------------------------------

TEST_F(WqVariantTest, InterfacePointerCounting)
{
    bool deleted = false;
    auto* object = new CountingDispatch(&deleted);
    {
        CWqInterfacePtr<IWqDispatch> held;
        // attach takes the pointer without adding a reference. The object starts at zero, so the
        // AddRef on the next line supplies the one that held will later release.
        held.attach(object);
        object->AddRef();
        EXPECT_EQ(object->Count(), 1u);
        CWqInterfacePtr<IWqDispatch> copy(held);
        EXPECT_EQ(object->Count(), 2u);
        CWqInterfacePtr<IWqDispatch> shared(object);
        EXPECT_EQ(object->Count(), 3u);
        // Releases one reference and adds another to the same object, so the count stays at 3. The
        // self-assignment after it must not let the count drop to a point where the object is
        // deleted.
        shared = copy;
        EXPECT_EQ(object->Count(), 3u);
        shared = shared;
        EXPECT_EQ(object->Count(), 3u);
        copy.reset();
        EXPECT_FALSE(copy);
        EXPECT_EQ(object->Count(), 2u);

        // detach gives the reference away without releasing it: the count stays at 2, and the
        // Release on raw brings it to 1, leaving held alone.
        IWqDispatch* raw = shared.detach();
        EXPECT_EQ(raw, object);
        EXPECT_EQ(object->Count(), 2u);
        raw->Release();

        // receive() drops the held reference before the new one arrives.
        CWqInterfacePtr<IWqDispatch> out(held);
        // The copy from held makes the count 2, receive_void() brings it to 1 and QueryInterface
        // back to 2. Had the old reference been kept, it would be 3.
        EXPECT_EQ(object->QueryInterface(IID_IWqDispatch, out.receive_void()), WQ_S_OK);
        EXPECT_EQ(out.get(), object);
        EXPECT_EQ(object->Count(), 2u);
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

TEST_F(WqVariantTest, SharedInterfacePointerReleasesOnce)
{
    EXPECT_EQ(MakeSharedInterfacePtr<IWqDispatch>(nullptr), nullptr);

    bool deleted = false;
    auto* object = new CountingDispatch(&deleted);
    object->AddRef();
    {
        // Adds a single interface reference for the whole group of shared pointers. Copying first
        // into second raises only the shared_ptr's own count, so the object stays at 2 and is
        // released once when the last of them goes.
        std::shared_ptr<IWqDispatch> first = MakeSharedInterfacePtr<IWqDispatch>(object);
        EXPECT_EQ(object->Count(), 2u);
        std::shared_ptr<IWqDispatch> second = first;
        EXPECT_EQ(object->Count(), 2u);
    }
    EXPECT_EQ(object->Count(), 1u);
    object->Release();
    EXPECT_TRUE(deleted);
}

TEST_F(WqVariantTest, AtomicRefCountReturnsNewCounts)
{
    CWqAtomicRefCount count;
    EXPECT_EQ(count.Count(), 0u);
    EXPECT_EQ(count.AddRef(), 1u);
    EXPECT_EQ(count.AddRef(), 2u);
    EXPECT_EQ(count.Release(), 1u);
    EXPECT_EQ(count.Release(), 0u);

    bool deleted = false;
    auto* object = new CountingDispatch(&deleted);
    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_FALSE(deleted);
    // The object deletes itself when its count reaches zero, so after this line only the flag
    // outside it may be read.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_TRUE(deleted);
}

}  // namespace
