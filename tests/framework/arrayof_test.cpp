// The check that a value is an array of an element type with enough
// elements: type code, by-reference flag, the array's own element type and
// the count of its first dimension.
#include "framework/arrayof.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/arraytypes.h"
#include "wqcore/wqcore.h"

namespace {

using CCLumora::ArrayOf;
using CCLumora::ArrayReference;
namespace ArrayType = CCLumora::ArrayType;

// One entry in `counts` per dimension, each with lower bound 0: {2, 3} gives two dimensions, the
// first with 2 elements. The caller owns the array and hands it to Keep().
WQSAFEARRAY* NewArray(uint16_t vt, std::vector<uint32_t> counts)
{
    std::vector<WQSAFEARRAYBOUND> bounds;
    for (const uint32_t count : counts) {
        bounds.push_back({count, 0});
    }
    return WqSafeArrayCreate(vt, static_cast<uint32_t>(bounds.size()), bounds.data());
}

// Owns the arrays of a test. The values built over them only borrow the pointer and are never
// cleared, so each array is destroyed once, in TearDown.
class ArrayOfTest : public testing::Test {
protected:
    void TearDown() override
    {
        for (WQSAFEARRAY* array : m_arrays) {
            WqSafeArrayDestroy(array);
        }
    }
    WQSAFEARRAY* Keep(WQSAFEARRAY* array)
    {
        m_arrays.push_back(array);
        return array;
    }
    // A value of type code `code` over `array`; by reference through
    // `slot` when `slot` is given.
    static WQVARIANT Value(uint16_t code, WQSAFEARRAY* array, WQSAFEARRAY** slot = nullptr)
    {
        WQVARIANT value;
        WqVariantInit(&value);
        value.vt = code;
        // The flag alone picks the member that is set: with it `array` is ignored, and leaving out
        // `slot` gives a reference through null.
        if ((code & WQVT_BYREF) != 0) {
            value.byref = slot;
        } else {
            value.parray = array;
        }
        return value;
    }

private:
    std::vector<WQSAFEARRAY*> m_arrays;
};

TEST_F(ArrayOfTest, TypeCodeElementTypeAndCount)
{
    WQSAFEARRAY* const strings = Keep(NewArray(WQVT_STR, {2}));
    // An array without elements is still a non-null pointer, which lets the cases tell an accepted
    // empty array from a refusal.
    WQSAFEARRAY* const none = Keep(NewArray(WQVT_STR, {0}));
    // Six elements in all, but only the 2 of the first dimension count: asking for 2 succeeds and
    // asking for 3 fails.
    WQSAFEARRAY* const grid = Keep(NewArray(WQVT_STR, {2, 3}));
    // The by-reference value holds the address of this local, so it must live as long as the cases
    // do.
    WQSAFEARRAY* slot = strings;
    const auto kDirect = ArrayReference::kDirect;
    const auto kOrByRef = ArrayReference::kOrByReference;
    struct Case {
        const char* label;
        WQVARIANT value;
        uint16_t arrayType;
        uint32_t minCount;
        ArrayReference reference;
        // Compared by address: the result must be the very array put in, also when it is reached
        // through `slot`. Null means refused.
        WQSAFEARRAY* expected;
    };
    const uint16_t kStr = ArrayType::kString;
    const WQVARIANT twoStrings = Value(kStr, strings);
    const WQVARIANT noStrings = Value(kStr, none);
    const WQVARIANT twoByThree = Value(kStr, grid);
    const WQVARIANT byRef = Value(kStr | WQVT_BYREF, nullptr, &slot);
    // Each refusal breaks one condition. ArrayType::kVariant over `strings` matches the code asked
    // for, yet fails on the array's own element type. In the last case both codes are WQVT_STR,
    // and equal codes are not enough without an array.
    const Case cases[] = {
        {"strings", twoStrings, kStr, 0, kDirect, strings},
        {"as many as asked", twoStrings, kStr, 2, kDirect, strings},
        {"fewer than asked", twoStrings, kStr, 3, kDirect, nullptr},
        {"other type code", twoStrings, ArrayType::kRef, 0, kDirect, nullptr},
        {"code and own element type differ", Value(ArrayType::kVariant, strings),
         ArrayType::kVariant, 0, kDirect, nullptr},
        {"null array", Value(kStr, nullptr), kStr, 0, kDirect, nullptr},
        {"no elements, none asked", noStrings, kStr, 0, kDirect, none},
        {"no elements, one asked", noStrings, kStr, 1, kDirect, nullptr},
        {"first dimension counts", twoByThree, kStr, 2, kDirect, grid},
        {"first dimension too short", twoByThree, kStr, 3, kDirect, nullptr},
        {"by reference, not allowed", byRef, kStr, 0, kDirect, nullptr},
        {"by reference, allowed", byRef, kStr, 2, kOrByRef, strings},
        {"by reference through null", Value(kStr | WQVT_BYREF, nullptr), kStr, 0, kOrByRef,
         nullptr},
        {"a string is no array", Value(WQVT_STR, nullptr), WQVT_STR, 0, kOrByRef, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ArrayOf(c.value, c.arrayType, c.minCount, c.reference), c.expected);
    }
}

TEST_F(ArrayOfTest, OpenedViewHoldsElementsOf)
{
    WQSAFEARRAY* const strings = Keep(NewArray(WQVT_STR, {3}));
    WQSAFEARRAY* slot = strings;
    WQVARIANT number;
    WqVariantInit(&number);
    // No array at all: the view presents it as one row of type variant, so it passes for
    // WQVT_VARIANT with a minimum of 1 but not for WQVT_UI4, even with a minimum of 0.
    number.vt = WQVT_UI4;
    struct Case {
        const char* label;
        WQVARIANT value;
        // The bare element type, such as WQVT_STR, where ArrayOf takes the array's type code, such
        // as ArrayType::kString.
        uint16_t elementType;
        uint32_t minCount;
        bool expected;
    };
    // Looser than ArrayOf in two ways: a string array under the code ArrayType::kVariant is
    // accepted as strings, and a value by reference needs no extra argument to be let in.
    const Case cases[] = {
        {"strings", Value(ArrayType::kString, strings), WQVT_STR, 3, true},
        {"fewer than asked", Value(ArrayType::kString, strings), WQVT_STR, 4, false},
        {"other element type", Value(ArrayType::kString, strings), WQVT_REF, 0, false},
        // The view goes by the array's own element type, not the code.
        {"own element type counts", Value(ArrayType::kVariant, strings), WQVT_STR, 1, true},
        {"by reference", Value(ArrayType::kString | WQVT_BYREF, nullptr, &slot), WQVT_STR, 1, true},
        {"a single value is one variant", number, WQVT_VARIANT, 1, true},
        {"a single value is no array of its type", number, WQVT_UI4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new view for each case, gone at the end of the loop body, so that no access to
        // `strings` is still held when TearDown destroys it.
        CCLumora::ColumnView view;
        EXPECT_EQ(CCLumora::OpenElementsOf(view, c.value, c.elementType, c.minCount), c.expected);
    }
}

}  // namespace
