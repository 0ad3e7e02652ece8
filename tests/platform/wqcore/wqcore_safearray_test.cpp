// Safe arrays: element types, bounds, access, copy and redim.
#include <vector>

#include "wqtest_util.h"

namespace {

using namespace wqtest;

class WqSafeArrays : public wqtest::Test {
protected:
    void TearDown() override
    {
        for (WQSAFEARRAY* a : m_owned) {
            EXPECT_EQ(WqSafeArrayDestroy(a), WQ_S_OK);
        }
        wqtest::Test::TearDown();
    }

    WQSAFEARRAY* Own(WQSAFEARRAY* a)
    {
        m_owned.push_back(a);
        return a;
    }

    std::vector<WQSAFEARRAY*> m_owned;
};

// Scalar element types: stored as their storage type and copied by value.
TEST_F(WqSafeArrays, ScalarElementTypesRoundTrip)
{
    struct Case {
        uint16_t vt;
        uint64_t value;  // low bytes used according to the element size
        size_t size;
    };
    // The value 0xFFFFFFF9 is -7 when read as a signed 32-bit number, so the sign bit must survive
    // the trip.
    const Case cases[] = {
        {WQVT_BOOL, 1, 1},
        {WQVT_I4, 0xFFFFFFF9u, 4},
        {WQVT_UI1, 0xAB, 1},
        {WQVT_UI4, 0xDEADBEEFu, 4},
        {WQVT_UI8, UINT64_MAX - 3, 8},
        {WQVT_TIME, 133000000000000000ull, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        // Three elements from lower bound -1 give the valid indexes -1, 0 and 1.
        WQSAFEARRAY* a = Own(Array(c.vt, 3, -1));
        ASSERT_NE(a, nullptr);
        uint16_t vt = 0;
        ASSERT_EQ(WqSafeArrayGetVartype(a, &vt), WQ_S_OK);
        EXPECT_EQ(vt, c.vt);

        const int32_t at = 1;
        // Scalars are passed by address. The array takes just the first c.size bytes of the eight,
        // which are the low ones on a little-endian machine.
        ASSERT_EQ(WqSafeArrayPutElement(a, &at, &c.value), WQ_S_OK);
        uint64_t got = 0;
        ASSERT_EQ(WqSafeArrayGetElement(a, &at, &got), WQ_S_OK);
        EXPECT_EQ(std::memcmp(&got, &c.value, c.size), 0);
        const int32_t first = -1;
        // Filled with a non-zero pattern so that the zeros checked below must come from the array.
        got = 0x5555555555555555ull;
        ASSERT_EQ(WqSafeArrayGetElement(a, &first, &got), WQ_S_OK);
        // The mask keeps the bytes that belong to the element: for size 4 it is 0xFFFFFFFF. Size 8
        // is handled apart because shifting a 64-bit value by 64 is undefined. Bytes beyond the
        // element are not checked.
        EXPECT_EQ(got & ((c.size == 8) ? UINT64_MAX : ((1ull << (8 * c.size)) - 1)), 0u)
            << "elements start zeroed";

        // Row-major storage: index 1 is the third element (lower bound -1).
        void* data = nullptr;
        ASSERT_EQ(WqSafeArrayAccessData(a, &data), WQ_S_OK);
        EXPECT_EQ(std::memcmp(static_cast<char*>(data) + 2 * c.size, &c.value, c.size), 0);
        // Needed before the array goes to TearDown, since an array under access cannot be
        // destroyed.
        ASSERT_EQ(WqSafeArrayUnaccessData(a), WQ_S_OK);
    }
}

TEST_F(WqSafeArrays, HandleElementsAreCopiedInAndOut)
{
    FakeObject obj;
    Str text(L"elem");
    const REF ref = {{1, 2, 3, 4, 5, 6}};
    SREF sref = {const_cast<REF*>(&ref), text.get()};

    WQSAFEARRAY* strs = Own(Array(WQVT_STR, 1));
    WQSAFEARRAY* refs = Own(Array(WQVT_REF, 1));
    WQSAFEARRAY* srefs = Own(Array(WQVT_SREF, 1));
    WQSAFEARRAY* objs = Own(Array(WQVT_DISPATCH, 1));
    WQSAFEARRAY* unks = Own(Array(WQVT_UNKNOWN, 1));
    const int32_t at = 0;

    ASSERT_EQ(WqSafeArrayPutElement(strs, &at, text.get()), WQ_S_OK);
    EXPECT_EQ(WqStringRefCount(text.get()), 2u) << "stored shared";
    ASSERT_EQ(WqSafeArrayPutElement(refs, &at, &ref), WQ_S_OK);
    ASSERT_EQ(WqSafeArrayPutElement(srefs, &at, &sref), WQ_S_OK);
    EXPECT_EQ(WqStringRefCount(text.get()), 3u) << "the SREF copy shares its name";
    ASSERT_EQ(WqSafeArrayPutElement(objs, &at, static_cast<IWqDispatch*>(&obj)), WQ_S_OK);
    ASSERT_EQ(WqSafeArrayPutElement(unks, &at, static_cast<IWqUnknown*>(&obj)), WQ_S_OK);
    EXPECT_EQ(obj.refs, 3u);

    Str gotStr;
    ASSERT_EQ(WqSafeArrayGetElement(strs, &at, gotStr.out()), WQ_S_OK);
    EXPECT_EQ(gotStr.get(), text.get());
    REF* gotRef = nullptr;
    ASSERT_EQ(WqSafeArrayGetElement(refs, &at, &gotRef), WQ_S_OK);
    ASSERT_NE(gotRef, nullptr);
    EXPECT_NE(gotRef, &ref);
    EXPECT_EQ(gotRef->n[5], 6u);
    WqDestroyREF(gotRef);
    SREF* gotSref = nullptr;
    ASSERT_EQ(WqSafeArrayGetElement(srefs, &at, &gotSref), WQ_S_OK);
    ASSERT_NE(gotSref, nullptr);
    EXPECT_EQ(TextOf(gotSref->name), L"elem");
    EXPECT_EQ(gotSref->ref->n[0], 1u);
    WqDestroySREF(gotSref);
    IWqDispatch* gotObj = nullptr;
    ASSERT_EQ(WqSafeArrayGetElement(objs, &at, &gotObj), WQ_S_OK);
    EXPECT_EQ(gotObj, &obj);
    EXPECT_EQ(obj.refs, 4u);
    gotObj->Release();

    // Replacing an element frees the old one; null handles may be stored.
    ASSERT_EQ(WqSafeArrayPutElement(strs, &at, nullptr), WQ_S_OK);
    EXPECT_EQ(WqStringRefCount(text.get()), 3u);  // text, gotStr, the SREF element
    ASSERT_EQ(WqSafeArrayPutElement(refs, &at, nullptr), WQ_S_OK);
    ASSERT_EQ(WqSafeArrayPutElement(objs, &at, nullptr), WQ_S_OK);
    EXPECT_EQ(obj.refs, 2u);
    for (WQSAFEARRAY*& a : m_owned) {
        EXPECT_EQ(WqSafeArrayDestroy(a), WQ_S_OK);
    }
    m_owned.clear();
    EXPECT_EQ(obj.refs, 1u);
}

TEST_F(WqSafeArrays, VariantElementsAreDeepCopies)
{
    WQSAFEARRAY* a = Own(Array(WQVT_VARIANT, 2));
    TVar src = Adopt(R(1, 1, 1, 1, 1, 1));
    const int32_t at = 1;
    ASSERT_EQ(WqSafeArrayPutElement(a, &at, &src.v), WQ_S_OK);
    // The source is cleared before the element is read, so an element that shared its REF with the
    // source would fail below.
    WqVariantClear(&src.v);

    // Starts with a different type and value, so the read must replace both.
    TVar out = Adopt(I4(5));
    ASSERT_EQ(WqSafeArrayGetElement(a, &at, &out.v), WQ_S_OK);
    ASSERT_EQ(out.v.vt, WQVT_REF);
    EXPECT_EQ(out.v.refVal->n[3], 1u);
    TVar empty;
    const int32_t zero = 0;
    // Index 0 was never stored to; a zeroed variant element reads as WQVT_EMPTY.
    ASSERT_EQ(WqSafeArrayGetElement(a, &zero, &empty.v), WQ_S_OK);
    EXPECT_EQ(empty.v.vt, WQVT_EMPTY);
}

TEST_F(WqSafeArrays, BadIndicesAndArgumentsFailCleanly)
{
    // Two elements from lower bound 5, so just 5 and 6 are valid.
    WQSAFEARRAY* a = Own(Array(WQVT_UI4, 2, 5));
    uint32_t value = 9;
    // 4 and 7 lie directly beside the range. INT32_MIN is the case where subtracting the lower
    // bound in 32 bits would overflow.
    const int32_t bad[] = {4, 7, -1, INT32_MIN, INT32_MAX};
    for (int32_t i : bad) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WqSafeArrayPutElement(a, &i, &value), WQ_E_INVALIDARG);
        EXPECT_EQ(WqSafeArrayGetElement(a, &i, &value), WQ_E_INVALIDARG);
    }
    // A valid index, which leaves the null argument as the cause of each failure below.
    const int32_t good = 6;
    EXPECT_EQ(WqSafeArrayPutElement(a, nullptr, nullptr), WQ_E_INVALIDARG);
    EXPECT_EQ(WqSafeArrayPutElement(a, &good, nullptr), WQ_E_INVALIDARG)
        << "a scalar element needs a value";
    EXPECT_EQ(WqSafeArrayPutElement(nullptr, &good, &value), WQ_E_INVALIDARG);
    EXPECT_EQ(WqSafeArrayGetElement(a, &good, nullptr), WQ_E_INVALIDARG);
    EXPECT_EQ(WqSafeArrayGetElement(nullptr, &good, &value), WQ_E_INVALIDARG);
    // The failed reads above were given this variable and must not have touched it.
    EXPECT_EQ(value, 9u);

    WQSAFEARRAY* zero = Own(Array(WQVT_STR, 0));
    ASSERT_NE(zero, nullptr) << "zero elements are allowed";
    const int32_t first = 0;
    WQSTR s = nullptr;
    // With no elements even the lower bound itself is out of range.
    EXPECT_EQ(WqSafeArrayGetElement(zero, &first, &s), WQ_E_INVALIDARG);
}

TEST_F(WqSafeArrays, CreateRejectsUnsupportedShapes)
{
    const WQSAFEARRAYBOUND b = {1, 0};
    // The last entry combines a supported element type with the array flag, which is refused as an
    // element type.
    const uint16_t badTypes[] = {WQVT_EMPTY, 2, 5, 7, 14, 49, 54, WQVT_ARRAY | WQVT_I4};
    for (uint16_t vt : badTypes) {
        SCOPED_TRACE(vt);
        EXPECT_EQ(WqSafeArrayCreate(vt, 1, &b), nullptr);
    }
    EXPECT_EQ(WqSafeArrayCreate(WQVT_I4, 0, &b), nullptr);
    EXPECT_EQ(WqSafeArrayCreate(WQVT_I4, 1, nullptr), nullptr);
    EXPECT_EQ(WqSafeArrayDestroy(nullptr), WQ_S_OK);
}

TEST_F(WqSafeArrays, BoundsAndCounts)
{
    // The first index runs from 1 to 2, the second from -1 to 1, six elements in all.
    const WQSAFEARRAYBOUND b[2] = {{2, 1}, {3, -1}};
    WQSAFEARRAY* a = Own(WqSafeArrayCreate(WQVT_I4, 2, b));
    ASSERT_NE(a, nullptr);
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* got = nullptr;
    ASSERT_EQ(WqSafeArrayGetBounds(a, &dims, &got), WQ_S_OK);
    ASSERT_EQ(dims, 2u);
    EXPECT_EQ(got[0].cElements, 2u);
    EXPECT_EQ(got[0].lLbound, 1);
    EXPECT_EQ(got[1].cElements, 3u);
    EXPECT_EQ(got[1].lLbound, -1);
    uint32_t count = 0;
    // Dimensions are numbered from 0, so 1 names the second one and 2 is already outside.
    ASSERT_EQ(WqSafeArrayGetElementCount(a, 1, &count), WQ_S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(WqSafeArrayGetElementCount(a, 2, &count), WQ_E_INVALIDARG);

    // The first index is the most significant in the data block.
    const int32_t at[2] = {2, 0};
    const int32_t value = 42;
    ASSERT_EQ(WqSafeArrayPutElement(a, at, &value), WQ_S_OK);
    void* data = nullptr;
    ASSERT_EQ(WqSafeArrayAccessData(a, &data), WQ_S_OK);
    // Index {2, 0} lies one row in, as 2 - 1 = 1, and one column in, as 0 - (-1) = 1. With three
    // elements to a row this is position 1 * 3 + 1 = 4.
    EXPECT_EQ(static_cast<int32_t*>(data)[1 * 3 + 1], 42);
    ASSERT_EQ(WqSafeArrayUnaccessData(a), WQ_S_OK);
    // The first index fits; the second exceeds its upper bound of 1.
    const int32_t outside[2] = {2, 2};
    EXPECT_EQ(WqSafeArrayPutElement(a, outside, &value), WQ_E_INVALIDARG);

    const WQSAFEARRAYBOUND one = {4, 0};
    EXPECT_EQ(WqSafeArrayRedim(a, &one), WQ_E_NOTSUPPORTED) << "redim is one-dimensional";
}

TEST_F(WqSafeArrays, AccessIsCountedAndBlocksDestroyAndRedim)
{
    // Not passed to Own, as the test destroys the array itself once both accesses have ended.
    WQSAFEARRAY* a = Array(WQVT_I4, 2);
    void* d1 = nullptr;
    void* d2 = nullptr;
    ASSERT_EQ(WqSafeArrayAccessData(a, &d1), WQ_S_OK);
    ASSERT_EQ(WqSafeArrayAccessData(a, &d2), WQ_S_OK);
    EXPECT_EQ(d1, d2);
    const WQSAFEARRAYBOUND b = {5, 0};
    // Just failure is required, not a certain code. The refused calls must leave the array intact,
    // because it is used further on.
    EXPECT_LT(WqSafeArrayDestroy(a), 0);
    EXPECT_LT(WqSafeArrayRedim(a, &b), 0);
    ASSERT_EQ(WqSafeArrayUnaccessData(a), WQ_S_OK);
    EXPECT_LT(WqSafeArrayDestroy(a), 0) << "still accessed once";
    ASSERT_EQ(WqSafeArrayUnaccessData(a), WQ_S_OK);
    // The extra call must fail without driving the count below zero; the redim and destroy that
    // follow succeed just when it is exactly zero.
    EXPECT_LT(WqSafeArrayUnaccessData(a), 0) << "unbalanced unaccess";
    EXPECT_EQ(WqSafeArrayRedim(a, &b), WQ_S_OK);
    EXPECT_EQ(WqSafeArrayDestroy(a), WQ_S_OK);

    WQSAFEARRAY* empty = Own(Array(WQVT_I4, 0));
    void* d = nullptr;
    ASSERT_EQ(WqSafeArrayAccessData(empty, &d), WQ_S_OK);
    // Callers may rely on a non-null pointer even when there is nothing to read behind it.
    EXPECT_NE(d, nullptr);
    ASSERT_EQ(WqSafeArrayUnaccessData(empty), WQ_S_OK);
}

TEST_F(WqSafeArrays, RedimGrowsAndShrinks)
{
    WQSAFEARRAY* a = Own(Array(WQVT_STR, 3));
    for (int32_t i = 0; i < 3; ++i) {
        // Each Str gives up its reference at the end of the round, which leaves the array as sole
        // owner. Otherwise the shrink below would not lower the number of live strings.
        Str s(i == 0 ? L"zero" : i == 1 ? L"one" : L"two");
        ASSERT_EQ(WqSafeArrayPutElement(a, &i, s.get()), WQ_S_OK);
    }
    WqLiveCounts before;
    WqTestGetLiveCounts(&before);

    const WQSAFEARRAYBOUND shrink = {1, 0};
    ASSERT_EQ(WqSafeArrayRedim(a, &shrink), WQ_S_OK);
    WqLiveCounts after;
    WqTestGetLiveCounts(&after);
    EXPECT_EQ(after.strings, before.strings - 2) << "dropped elements are freed";

    // The lower bound moves from 0 to 10 as well. Elements keep their position and not their
    // index, so the string once at 0 is now at 10, and 11 to 13 are new.
    const WQSAFEARRAYBOUND grow = {4, 10};
    ASSERT_EQ(WqSafeArrayRedim(a, &grow), WQ_S_OK);
    uint32_t count = 0;
    ASSERT_EQ(WqSafeArrayGetElementCount(a, 0, &count), WQ_S_OK);
    EXPECT_EQ(count, 4u);
    struct Expect {
        int32_t index;
        const WQCHAR* text;  // null: a new, zeroed element
    };
    const Expect expect[] = {{10, L"zero"}, {11, nullptr}, {13, nullptr}};
    for (const Expect& e : expect) {
        SCOPED_TRACE(e.index);
        Str s;
        ASSERT_EQ(WqSafeArrayGetElement(a, &e.index, s.out()), WQ_S_OK);
        if (e.text != nullptr) {
            EXPECT_EQ(s.text(), e.text);
        } else {
            EXPECT_EQ(s.get(), nullptr);
        }
    }
    const WQSAFEARRAYBOUND none = {0, 0};
    ASSERT_EQ(WqSafeArrayRedim(a, &none), WQ_S_OK);
    ASSERT_EQ(WqSafeArrayGetElementCount(a, 0, &count), WQ_S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(WqSafeArrays, CopyIsDeep)
{
    // Not owned by the fixture, since the original is destroyed halfway through.
    WQSAFEARRAY* a = Array(WQVT_VARIANT, 2);
    const int32_t i0 = 0;
    const int32_t i1 = 1;
    TVar s = Adopt(S(L"deep"));
    TVar r = Adopt(R(3, 3, 3, 3, 3, 3));
    ASSERT_EQ(WqSafeArrayPutElement(a, &i0, &s.v), WQ_S_OK);
    ASSERT_EQ(WqSafeArrayPutElement(a, &i1, &r.v), WQ_S_OK);

    WQSAFEARRAY* copy = nullptr;
    ASSERT_EQ(WqSafeArrayCopy(a, &copy), WQ_S_OK);
    Own(copy);
    ASSERT_NE(copy, a);
    // With the original gone, the reads below work just when the copy has its own storage and its
    // own hold on the element contents.
    ASSERT_EQ(WqSafeArrayDestroy(a), WQ_S_OK);

    TVar e0;
    TVar e1;
    ASSERT_EQ(WqSafeArrayGetElement(copy, &i0, &e0.v), WQ_S_OK);
    ASSERT_EQ(WqSafeArrayGetElement(copy, &i1, &e1.v), WQ_S_OK);
    EXPECT_EQ(TextOf(e0.v.strVal), L"deep");
    EXPECT_EQ(e1.v.refVal->n[2], 3u);

    // Copying a null array succeeds and has to replace this marker with null.
    WQSAFEARRAY* none = reinterpret_cast<WQSAFEARRAY*>(0x1);
    ASSERT_EQ(WqSafeArrayCopy(nullptr, &none), WQ_S_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(WqSafeArrayCopy(copy, nullptr), WQ_E_POINTER);
}

}  // namespace
