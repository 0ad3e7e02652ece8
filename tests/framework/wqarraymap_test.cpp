// Array objects over variants and the name-to-value map with its snapshot
// object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/wqarrayinterfaceimpl.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqmapstringtovariant.h"
#include "livecounts.h"
#include "testobjects.h"

namespace {

using lumora_test::ClearOwned;
using lumora_test::RawStr;
using lumora_test::RawUI4;
using lumora_test::TextOf;
using WqInternal::CWqArrayInterfaceImplVariant;

// The tests pass raw variants, strings and interface pointers around, so ownership is settled by
// hand. Keys are freed with WqDestroyString, owned values with ClearOwned, and a pointer got
// through GetPtrAt or Find is only borrowed and is not freed.
class WqArrayMapTest : public lumora_test::LiveCountTest {};

// An array object over the numbers given.
CWqInterfacePtr<IWqArrayVariant> ArrayOfNumbers(std::initializer_list<uint32_t> numbers)
{
    std::vector<WQVARIANT> items;
    for (uint32_t n : numbers) {
        items.push_back(RawUI4(n));
    }
    CWqInterfacePtr<IWqArrayVariant> array;
    // A non-void function cannot use the ASSERT macros, because they return without a value. A
    // failed creation is therefore recorded here and the caller still gets a pointer back.
    EXPECT_EQ(CWqArrayInterfaceImplVariant::Create(std::move(items), array.receive()), WQ_S_OK);
    return array;
}

// Also takes a map snapshot, since that interface converts to the array one. `count` starts at 0,
// so a call that fails without writing yields 0.
uint32_t CountOf(IWqArrayVariant* array)
{
    uint32_t count = 0;
    EXPECT_EQ(array->Count(&count), WQ_S_OK);
    return count;
}

// A new one-dimensional safe array of `vt` with the given bounds.
WQSAFEARRAY* NewArray(uint16_t vt, uint32_t count, int32_t lowerBound = 0)
{
    // The bound is the element count followed by the first index: 3 elements from lower bound 1
    // have the indices 1, 2 and 3.
    const WQSAFEARRAYBOUND bound = {count, lowerBound};
    return WqSafeArrayCreate(vt, 1, &bound);
}

// ---------------------------------------------------------------------------
// Array object
// ---------------------------------------------------------------------------

// One QueryInterface case: the interface asked for and the answer expected.
struct InterfaceCase {
    const char* name;
    // Held by reference, so a row may only name an identifier that outlives the table.
    const IID& iid;
    WQRESULT expected;
};

// Asks `object` for each interface: a hit hands out the object itself with a
// reference, a miss clears the output pointer.
template <size_t N>
void ExpectInterfaces(IWqUnknown* object, const InterfaceCase (&cases)[N])
{
    for (const InterfaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from null would let a miss that never writes the pointer pass the check below.
        void* out = &object;  // anything but null
        EXPECT_EQ(object->QueryInterface(c.iid, &out), c.expected);
        if (c.expected == WQ_S_OK) {
            // The addresses must be equal for each interface that is granted, and the cast on the
            // next line relies on it to get back from void*.
            EXPECT_EQ(out, static_cast<void*>(object));
            // Gives back the reference that the successful query added. Without it the object
            // would outlive its smart pointer.
            static_cast<IWqUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
}

TEST_F(WqArrayMapTest, ArrayCreateTakesTheItemsOver)
{
    std::vector<WQVARIANT> items = {RawStr(L"a"), RawUI4(2)};
    // The handle is noted before the move, because `items` has to be empty afterwards.
    const WQSTR text = items[0].strVal;
    CWqInterfacePtr<IWqArrayVariant> array;
    ASSERT_EQ(CWqArrayInterfaceImplVariant::Create(std::move(items), array.receive()), WQ_S_OK);
    // The standard leaves a moved-from vector in an unspecified state, so being empty is something
    // Create itself has to bring about.
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(CountOf(array.get()), 2u);

    // GetPtrAt lends a pointer into the array, which is why the string is compared by handle and
    // not freed here.
    WQVARIANT* stored = nullptr;
    ASSERT_EQ(array->GetPtrAt(0, &stored), WQ_S_OK);
    EXPECT_EQ(stored->strVal, text) << "the item itself, not a copy";

    WQVARIANT element{};
    ASSERT_EQ(array->ElementAt(1, &element), WQ_S_OK);
    EXPECT_EQ(element.vt, WQVT_UI4);
    EXPECT_EQ(element.ulVal, 2u);
}

TEST_F(WqArrayMapTest, ArrayCreateWithoutOutputClearsTheItems)
{
    std::vector<WQVARIANT> items = {RawStr(L"dropped")};
    // The items are consumed even though the call fails. The test does not free the string
    // afterwards, so a caller must not touch moved items again, whatever the result.
    EXPECT_EQ(CWqArrayInterfaceImplVariant::Create(std::move(items), nullptr), WQ_E_POINTER);
    EXPECT_TRUE(items.empty());
}

TEST_F(WqArrayMapTest, ArrayCreateFromCopies)
{
    std::vector<WQVARIANT> items = {RawStr(L"kept")};
    CWqInterfacePtr<IWqArrayVariant> array;
    // Without std::move the items are copied. The caller keeps its own and still has to clear
    // them, as the last line of the test does.
    ASSERT_EQ(CWqArrayInterfaceImplVariant::Create(items, array.receive()), WQ_S_OK);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(TextOf(items[0].strVal), L"kept");
    EXPECT_EQ(CountOf(array.get()), 1u);

    // There is one item, so the first copy is the one that fails. Create then returns the error
    // and the output stays null.
    WqTestFailAt(WQ_FAIL_VARIANT_COPY, 0, 1);
    IWqArrayVariant* untouched = nullptr;
    EXPECT_EQ(CWqArrayInterfaceImplVariant::Create(items, &untouched), WQ_E_OUTOFMEMORY);
    EXPECT_EQ(untouched, nullptr);
    WqTestClearFailures();
    ClearOwned(items[0]);
}

TEST_F(WqArrayMapTest, ArrayBadArguments)
{
    // Two items make 0 and 1 the valid indices, so 2 is the first one out of range. The array
    // answers WQ_E_INVALIDARG for a bad index or a null output, where the map snapshot answers
    // WQ_E_FAIL.
    CWqInterfacePtr<IWqArrayVariant> array = ArrayOfNumbers({1, 2});
    WQVARIANT element{};
    WQVARIANT* stored = nullptr;
    EXPECT_EQ(array->Count(nullptr), WQ_E_INVALIDARG);
    EXPECT_EQ(array->ElementAt(2, &element), WQ_E_INVALIDARG);
    EXPECT_EQ(array->ElementAt(0, nullptr), WQ_E_INVALIDARG);
    EXPECT_EQ(array->GetPtrAt(2, &stored), WQ_E_INVALIDARG);
    EXPECT_EQ(array->GetPtrAt(0, nullptr), WQ_E_INVALIDARG);
    // The refused calls must not have written to either output.
    EXPECT_EQ(element.vt, WQVT_EMPTY);
    EXPECT_EQ(stored, nullptr);
}

TEST_F(WqArrayMapTest, ArrayInterfaces)
{
    CWqInterfacePtr<IWqArrayVariant> array = ArrayOfNumbers({1});
    const InterfaceCase cases[] = {
        {"unknown", IID_IWqUnknown, WQ_S_OK},
        {"array", IID_IWqArrayVariant, WQ_S_OK},
        {"map", IID_IWqMapStringToVariant, WQ_E_NOINTERFACE},
        {"dispatch", IID_IWqDispatch, WQ_E_NOINTERFACE},
    };
    ExpectInterfaces(array.get(), cases);
    EXPECT_EQ(array->QueryInterface(IID_IWqUnknown, nullptr), WQ_E_POINTER);
    // `array` holds one reference, so a new one makes two. The number would be higher if one of
    // the queries above had left a reference behind.
    EXPECT_EQ(array->AddRef(), 2u);
    EXPECT_EQ(array->Release(), 1u);
}

TEST_F(WqArrayMapTest, CreateFromVariant)
{
    // The rows below hold plain copies of the variants, not copies of what they point to. The
    // string and both safe arrays stay owned by this function and are freed once at the end, after
    // the last row has been read.
    WQVARIANT single = RawStr(L"single");

    // An array of three variants, from lower bound 1.
    WQSAFEARRAY* variants = NewArray(WQVT_VARIANT, 3, 1);
    for (int32_t i = 0; i < 3; ++i) {
        // The lower bound is 1, so the loop fills the indices 1, 2 and 3 with 10, 11 and 12.
        const int32_t index = i + 1;
        const WQVARIANT n = RawUI4(10 + static_cast<uint32_t>(i));
        ASSERT_EQ(WqSafeArrayPutElement(variants, &index, &n), WQ_S_OK);
    }
    // An array of strings: its elements become string variants.
    WQSAFEARRAY* strings = NewArray(WQVT_STR, 2);
    for (int32_t i = 0; i < 2; ++i) {
        WQSTR s = WqCreateString(i == 0 ? L"first" : L"second");
        ASSERT_EQ(WqSafeArrayPutElement(strings, &i, s), WQ_S_OK);
        // The local handle is given back at once, yet "second" is read from the array later, so
        // the safe array must keep its own hold on the text.
        WqDestroyString(s);
    }
    uint32_t referencedNumber = 5;

    struct Case {
        const char* name;
        WQVARIANT value;
        uint32_t count;
        // Type expected for element 0; not looked at when `count` is 0.
        uint16_t firstVt;
    };
    std::vector<Case> cases;
    cases.push_back({"single string", single, 1, WQVT_STR});
    // One variant is refilled for each row. The type and the payload member must change together,
    // because the type decides how the payload is read.
    WQVARIANT v{};
    v.vt = WQVT_VARIANT | WQVT_ARRAY;
    v.parray = variants;
    cases.push_back({"array of variants", v, 3, WQVT_UI4});
    v.vt = WQVT_VARIANT | WQVT_ARRAY | WQVT_BYREF;
    // By reference means the address of the array pointer, one step further away than the array
    // itself.
    v.byref = &variants;
    cases.push_back({"array by reference", v, 3, WQVT_UI4});
    v.vt = WQVT_STR | WQVT_ARRAY;
    v.parray = strings;
    cases.push_back({"array of strings", v, 2, WQVT_STR});
    v.vt = WQVT_VARIANT | WQVT_ARRAY;
    // A null array pointer is not an error: it gives an array object with no elements.
    v.parray = nullptr;
    cases.push_back({"null array", v, 0, WQVT_EMPTY});
    v.vt = WQVT_UI4 | WQVT_BYREF;
    // The element must come out as plain WQVT_UI4 without the by-reference flag, so it no longer
    // depends on this local variable.
    v.byref = &referencedNumber;
    cases.push_back({"number by reference is stored as its value", v, 1, WQVT_UI4});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWqInterfacePtr<IWqArrayVariant> array;
        ASSERT_EQ(CWqArrayInterfaceImplVariant::CreateFromVariant(c.value, array.receive()),
                  WQ_S_OK);
        ASSERT_EQ(CountOf(array.get()), c.count);
        // An empty array has no element 0 to look at.
        if (c.count == 0) {
            continue;
        }
        WQVARIANT* first = nullptr;
        ASSERT_EQ(array->GetPtrAt(0, &first), WQ_S_OK);
        EXPECT_EQ(first->vt, c.firstVt);
    }

    CWqInterfacePtr<IWqArrayVariant> array;
    v.vt = WQVT_VARIANT | WQVT_ARRAY;
    v.parray = variants;
    ASSERT_EQ(CWqArrayInterfaceImplVariant::CreateFromVariant(v, array.receive()), WQ_S_OK);
    WQVARIANT element{};
    // The array object counts from 0 whatever the lower bound was. Its index 2 is index 3 of the
    // safe array, where 12 was stored.
    ASSERT_EQ(array->ElementAt(2, &element), WQ_S_OK);
    EXPECT_EQ(element.ulVal, 12u);
    v.vt = WQVT_STR | WQVT_ARRAY;
    v.parray = strings;
    ASSERT_EQ(CWqArrayInterfaceImplVariant::CreateFromVariant(v, array.receive()), WQ_S_OK);
    ASSERT_EQ(array->ElementAt(1, &element), WQ_S_OK);
    EXPECT_EQ(TextOf(element.strVal), L"second");
    // ElementAt filled the caller's variant with a string, which the caller has to clear.
    ClearOwned(element);

    ClearOwned(single);
    WqSafeArrayDestroy(variants);
    WqSafeArrayDestroy(strings);
}

// The object outlives the caller's value: elements that refer to the
// caller's storage are kept as the values they refer to, and an array whose
// tag disagrees with its elements is refused.
TEST_F(WqArrayMapTest, CreateFromVariantKeepsNothingThatPointsIntoTheCallersStorage)
{
    uint32_t referenced = 7;
    WQSAFEARRAY* variants = NewArray(WQVT_VARIANT, 1);
    WQVARIANT byReference{};
    byReference.vt = WQVT_UI4 | WQVT_BYREF;
    byReference.byref = &referenced;
    const int32_t index = 0;
    ASSERT_EQ(WqSafeArrayPutElement(variants, &index, &byReference), WQ_S_OK);
    WQVARIANT v{};
    v.vt = WQVT_VARIANT | WQVT_ARRAY;
    v.parray = variants;
    CWqInterfacePtr<IWqArrayVariant> array;
    ASSERT_EQ(CWqArrayInterfaceImplVariant::CreateFromVariant(v, array.receive()), WQ_S_OK);
    referenced = 8;
    WQVARIANT* first = nullptr;
    ASSERT_EQ(array->GetPtrAt(0, &first), WQ_S_OK);
    EXPECT_EQ(first->vt, WQVT_UI4);
    EXPECT_EQ(first->ulVal, 7u);

    // Made from a list of values: an item by reference is kept as its value.
    referenced = 7;
    const std::vector<WQVARIANT> items{byReference};
    CWqInterfacePtr<IWqArrayVariant> fromItems;
    ASSERT_EQ(CWqArrayInterfaceImplVariant::Create(items, fromItems.receive()), WQ_S_OK);
    referenced = 9;
    ASSERT_EQ(fromItems->GetPtrAt(0, &first), WQ_S_OK);
    EXPECT_EQ(first->vt, WQVT_UI4);
    EXPECT_EQ(first->ulVal, 7u);

    // Tagged as an array of strings, holding variants.
    v.vt = WQVT_STR | WQVT_ARRAY;
    CWqInterfacePtr<IWqArrayVariant> mismatched;
    EXPECT_EQ(CWqArrayInterfaceImplVariant::CreateFromVariant(v, mismatched.receive()),
              WQ_E_INVALIDARG);
    EXPECT_EQ(mismatched.get(), nullptr);
    WqSafeArrayDestroy(variants);
}

TEST_F(WqArrayMapTest, CreateFromVariantReplacesTheOldObjectOnlyOnSuccess)
{
    CWqInterfacePtr<IWqArrayVariant> previous = ArrayOfNumbers({1, 2});
    IWqArrayVariant* out = previous.get();
    // Both `previous` and `out` now own a reference, so the count is 2. That lets the test see
    // whether a later call gives back the one in `out`.
    out->AddRef();  // the reference `out` holds

    WQSAFEARRAY* variants = NewArray(WQVT_VARIANT, 2);
    WQVARIANT v{};
    v.vt = WQVT_VARIANT | WQVT_ARRAY;
    v.parray = variants;
    struct Failure {
        const char* name;
        WqFailPoint point;
    };
    // Each row makes a different step of reading the safe array fail. In both cases `out` must
    // still point to the old object.
    const Failure failures[] = {
        {"element read", WQ_FAIL_SAFEARRAY_GETELEMENT},
        {"element count", WQ_FAIL_SAFEARRAY_COUNT},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        WqTestFailAt(f.point, 0, 1);
        EXPECT_EQ(CWqArrayInterfaceImplVariant::CreateFromVariant(v, &out), WQ_E_FAIL);
        WqTestClearFailures();
        EXPECT_EQ(out, previous.get());
    }

    // Two dimensions are not read as one.
    const WQSAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    WQSAFEARRAY* square = WqSafeArrayCreate(WQVT_VARIANT, 2, bounds);
    WQVARIANT squareValue{};
    squareValue.vt = WQVT_VARIANT | WQVT_ARRAY;
    squareValue.parray = square;
    EXPECT_EQ(CWqArrayInterfaceImplVariant::CreateFromVariant(squareValue, &out), WQ_E_INVALIDARG);
    EXPECT_EQ(out, previous.get());
    WqSafeArrayDestroy(square);

    // The same variant as in the failing calls, now with no failure set, so the new object
    // replaces the old one.
    ASSERT_EQ(CWqArrayInterfaceImplVariant::CreateFromVariant(v, &out), WQ_S_OK);
    EXPECT_NE(out, previous.get());
    // AddRef returns the new count: one for `previous` and one for this call. A result of 3 would
    // mean that `out` had not let go of the old object.
    EXPECT_EQ(previous->AddRef(), 2u) << "the old reference in `out` was released";
    previous->Release();
    // `out` is a raw pointer, so the new object has to be released by hand.
    out->Release();
    WqSafeArrayDestroy(variants);
}

// ---------------------------------------------------------------------------
// Map and snapshot
// ---------------------------------------------------------------------------

// A snapshot of a map holding "b" -> 2, "a" -> 1, "c" -> 3.
CWqInterfacePtr<IWqMapStringToVariant> SnapshotOfBAC()
{
    // The map is gone when this function returns, so the snapshot can only work with copies of its
    // own.
    CWqMapStringToVariant map;
    // The names go in unsorted, so key order can be told apart from insertion order.
    const wchar_t* names[] = {L"b", L"a", L"c"};
    const uint32_t values[] = {2, 1, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(map.SetValue(CWqString(names[i]), RawUI4(values[i])), WQ_S_OK);
    }
    CWqInterfacePtr<IWqMapStringToVariant> snapshot;
    EXPECT_EQ(CWqMapStringToVariant::CWqStringToVariantEnum::Create(map, snapshot.receive()),
              WQ_S_OK);
    return snapshot;
}

TEST_F(WqArrayMapTest, SnapshotListsKeysInOrder)
{
    CWqInterfacePtr<IWqMapStringToVariant> map = SnapshotOfBAC();
    ASSERT_EQ(CountOf(map.get()), 3u);
    const wchar_t* expected[] = {L"a", L"b", L"c"};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        WQSTR key = nullptr;
        ASSERT_EQ(map->GetKeyAt(i, &key), WQ_S_OK);
        EXPECT_EQ(TextOf(key), expected[i]);
        WqDestroyString(key);
        // The output starts with a string it owns. ElementAt has to clear it before writing the
        // number, as nothing else here frees it.
        WQVARIANT value = RawStr(L"overwritten");
        ASSERT_EQ(map->ElementAt(i, &value), WQ_S_OK);
        EXPECT_EQ(value.vt, WQVT_UI4);
        // The values were chosen to follow key order: "a" at index 0 holds 1, "b" holds 2 and "c"
        // holds 3.
        EXPECT_EQ(value.ulVal, i + 1);
    }
}

TEST_F(WqArrayMapTest, SnapshotLookupByName)
{
    CWqInterfacePtr<IWqMapStringToVariant> map = SnapshotOfBAC();
    struct Case {
        const wchar_t* name;
        bool present;
        uint32_t value;
    };
    // "B" is missing although "b" is present, so the lookup respects case.
    const Case cases[] = {
        {L"a", true, 1}, {L"c", true, 3}, {L"B", false, 0}, {L"", false, 0}, {L"d", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        WQSTR name = WqCreateString(c.name);
        // Starts as the opposite of the expected answer, so a HasKey that does not write is
        // noticed.
        bool has = !c.present;
        EXPECT_EQ(map->HasKey(name, &has), WQ_S_OK);
        EXPECT_EQ(has, c.present);
        WQVARIANT value = RawUI4(777);
        // A missing name is an error for GetValue, while HasKey succeeds and answers false.
        EXPECT_EQ(map->GetValue(name, &value), c.present ? WQ_S_OK : WQ_E_FAIL);
        EXPECT_EQ(value.ulVal, c.present ? c.value : 777u) << "a missing name leaves the output";
        WqDestroyString(name);
    }
}

TEST_F(WqArrayMapTest, SnapshotBadArguments)
{
    // Three entries make 3 the first index out of range. The name "a" exists, so the calls that
    // use it fail only because of the null output.
    CWqInterfacePtr<IWqMapStringToVariant> map = SnapshotOfBAC();
    WQSTR name = WqCreateString(L"a");
    WQVARIANT value{};
    WQVARIANT* stored = nullptr;
    WQSTR key = nullptr;
    bool has = false;
    EXPECT_EQ(map->Count(nullptr), WQ_E_FAIL);
    EXPECT_EQ(map->ElementAt(3, &value), WQ_E_FAIL);
    EXPECT_EQ(map->ElementAt(0, nullptr), WQ_E_FAIL);
    EXPECT_EQ(map->GetPtrAt(3, &stored), WQ_E_FAIL);
    EXPECT_EQ(map->GetPtrAt(0, nullptr), WQ_E_FAIL);
    EXPECT_EQ(map->GetKeyAt(3, &key), WQ_E_FAIL);
    EXPECT_EQ(map->GetKeyAt(0, nullptr), WQ_E_FAIL);
    EXPECT_EQ(map->HasKey(nullptr, &has), WQ_E_FAIL);
    EXPECT_EQ(map->HasKey(name, nullptr), WQ_E_FAIL);
    EXPECT_EQ(map->GetValue(nullptr, &value), WQ_E_FAIL);
    EXPECT_EQ(map->GetValue(name, nullptr), WQ_E_FAIL);
    EXPECT_EQ(value.vt, WQVT_EMPTY);
    EXPECT_EQ(stored, nullptr);
    EXPECT_EQ(key, nullptr);
    WqDestroyString(name);
}

// When the output cannot be cleared, the call fails and the output keeps
// its value.
TEST_F(WqArrayMapTest, SnapshotReportsAnOutputThatCannotBeCleared)
{
    CWqInterfacePtr<IWqMapStringToVariant> map = SnapshotOfBAC();
    WQSTR name = WqCreateString(L"b");
    struct Case {
        const char* name;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        WQRESULT (*call)(IWqMapStringToVariant* map, WQSTR name, WQVARIANT* out);
    };
    const Case cases[] = {
        {"ElementAt",
         [](IWqMapStringToVariant* m, WQSTR, WQVARIANT* out) { return m->ElementAt(0, out); }},
        {"GetValue",
         [](IWqMapStringToVariant* m, WQSTR n, WQVARIANT* out) { return m->GetValue(n, out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WQVARIANT out = RawStr(L"kept");
        // Kept so that the final check compares handles: the output must hold the very same
        // string, not an equal one.
        const WQSTR kept = out.strVal;
        WqTestFailAt(WQ_FAIL_VARIANT_CLEAR, 0, 1);
        EXPECT_EQ(c.call(map.get(), name, &out), WQ_E_FAIL);
        // The failure is switched off before ClearOwned has to free the string.
        WqTestClearFailures();
        EXPECT_EQ(out.vt, WQVT_STR);
        EXPECT_EQ(out.strVal, kept);
        ClearOwned(out);
    }
    WqDestroyString(name);
}

TEST_F(WqArrayMapTest, SnapshotInterfaces)
{
    CWqInterfacePtr<IWqMapStringToVariant> map = SnapshotOfBAC();
    // Unlike the plain array object, the snapshot answers for both interfaces, so code that only
    // knows arrays can read it.
    const InterfaceCase cases[] = {
        {"unknown", IID_IWqUnknown, WQ_S_OK},
        {"array", IID_IWqArrayVariant, WQ_S_OK},
        {"map", IID_IWqMapStringToVariant, WQ_S_OK},
        {"dispatch", IID_IWqDispatch, WQ_E_NOINTERFACE},
    };
    ExpectInterfaces(map.get(), cases);
    EXPECT_EQ(map->QueryInterface(IID_IWqUnknown, nullptr), WQ_E_POINTER);
}

TEST_F(WqArrayMapTest, MapSetValueReplacesAndSnapshotKeepsItsCopies)
{
    CWqMapStringToVariant map;
    const CWqString key(L"key");
    WQVARIANT first = RawStr(L"first");
    WQVARIANT second = RawStr(L"second");
    ASSERT_EQ(map.SetValue(key, first), WQ_S_OK);
    // The second call under the same key replaces the value, so the size stays 1. The map stores
    // copies, which is why the test still clears both variants at the end.
    ASSERT_EQ(map.SetValue(key, second), WQ_S_OK);
    ASSERT_EQ(map.Size(), 1u);
    const WQVARIANT* stored = map.Find(key);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(TextOf(stored->strVal), L"second");
    // The source is the very value being replaced. Clearing the old value before copying the new
    // one would destroy the text that is to be stored.
    EXPECT_EQ(map.SetValue(key, *stored), WQ_S_OK) << "storing a value onto itself";
    EXPECT_EQ(TextOf(map.Find(key)->strVal), L"second");

    CWqMapStringToVariant::CWqStringToVariantEnum* snapshot =
        new CWqMapStringToVariant::CWqStringToVariantEnum();
    // This is the reference that the Release further down gives back.
    snapshot->AddRef();
    ASSERT_EQ(snapshot->CopyFromMap(map), WQ_S_OK);
    // The map is emptied before the snapshot is read, so the text can only come from the
    // snapshot's own copy.
    map.Clear();
    WQVARIANT value{};
    ASSERT_EQ(snapshot->ElementAt(0, &value), WQ_S_OK);
    EXPECT_EQ(TextOf(value.strVal), L"second");
    ClearOwned(value);
    snapshot->Release();

    // A null key reads as "".
    map.SetValue(CWqString(), first);
    CWqInterfacePtr<IWqMapStringToVariant> withNullKey;
    ASSERT_EQ(CWqMapStringToVariant::CWqStringToVariantEnum::Create(map, withNullKey.receive()),
              WQ_S_OK);
    WQSTR nullKey = nullptr;
    ASSERT_EQ(withNullKey->GetKeyAt(0, &nullKey), WQ_S_OK);
    ASSERT_NE(nullKey, nullptr);
    EXPECT_EQ(TextOf(nullKey), L"");
    WqDestroyString(nullKey);

    ClearOwned(first);
    ClearOwned(second);
}

TEST_F(WqArrayMapTest, SnapshotCopyFailures)
{
    CWqMapStringToVariant map;
    map.SetValue(CWqString(L"a"), RawUI4(1));
    map.SetValue(CWqString(L"b"), RawUI4(2));

    // CopyFromMap reports the failed copy and leaves that value empty.
    auto* snapshot = new CWqMapStringToVariant::CWqStringToVariantEnum();
    snapshot->AddRef();
    // Lets the first copy, for "a", succeed and fails the second, for "b".
    WqTestFailAt(WQ_FAIL_VARIANT_COPY, 1, 1);
    EXPECT_EQ(snapshot->CopyFromMap(map), WQ_E_OUTOFMEMORY);
    WqTestClearFailures();
    WQVARIANT* stored = nullptr;
    // The entry at index 1 exists in spite of the failed copy; only its value is empty. After an
    // error the snapshot is therefore partly filled.
    ASSERT_EQ(snapshot->GetPtrAt(1, &stored), WQ_S_OK);
    EXPECT_EQ(stored->vt, WQVT_EMPTY);
    snapshot->Release();

    // Create hands out nothing when a copy fails.
    IWqMapStringToVariant* out = nullptr;
    WqTestFailAt(WQ_FAIL_VARIANT_COPY, 0, 1);
    EXPECT_EQ(CWqMapStringToVariant::CWqStringToVariantEnum::Create(map, &out), WQ_E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

TEST_F(WqArrayMapTest, SnapshotAddEntryKeepsKeyOrder)
{
    auto* snapshot = new CWqMapStringToVariant::CWqStringToVariantEnum();
    snapshot->AddRef();
    const wchar_t* names[] = {L"m", L"z", L"a", L"m", L"q"};
    for (uint32_t i = 0; i < 5; ++i) {
        // The value is the position in `names`. "m" is added at 0 and again at 3, and the later
        // value wins, which leaves four entries: "a" is 2, "m" is 3, "q" is 4 and "z" is 1.
        EXPECT_EQ(snapshot->AddEntry(CWqString(names[i]), RawUI4(i)), WQ_S_OK);
    }
    uint32_t count = 0;
    ASSERT_EQ(snapshot->Count(&count), WQ_S_OK);
    // Stops the test here if the count is off, because the loop below reads four entries.
    ASSERT_EQ(count, 4u);
    const wchar_t* expected[] = {L"a", L"m", L"q", L"z"};
    const uint32_t values[] = {2, 3, 4, 1};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        WQSTR key = nullptr;
        ASSERT_EQ(snapshot->GetKeyAt(i, &key), WQ_S_OK);
        EXPECT_EQ(TextOf(key), expected[i]);
        WqDestroyString(key);
        WQVARIANT* stored = nullptr;
        ASSERT_EQ(snapshot->GetPtrAt(i, &stored), WQ_S_OK);
        EXPECT_EQ(stored->ulVal, values[i]);
    }
    snapshot->Release();
}

}  // namespace
