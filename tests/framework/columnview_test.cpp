// The in-place column reader: rows and element types of the values a
// source answers with, and the array's access released on every path.
#include "framework/columnview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/arraytypes.h"
#include "internal.h"  // the stand-in's safe-array layout, for a crafted array
#include "wqcore/wqtesting.h"

namespace {

using CCLumora::ColumnView;

// An array of `vt` with the given bounds, elements zero.
WQSAFEARRAY* NewArray(uint16_t vt, std::vector<uint32_t> counts)
{
    std::vector<WQSAFEARRAYBOUND> bounds;
    for (const uint32_t count : counts) {
        bounds.push_back({count, 0});
    }
    return WqSafeArrayCreate(vt, static_cast<uint32_t>(bounds.size()), bounds.data());
}

WQVARIANT ArrayValue(uint16_t vt, WQSAFEARRAY* array)
{
    WQVARIANT value;
    WqVariantInit(&value);
    value.vt = static_cast<uint16_t>(WQVT_ARRAY | vt);
    value.parray = array;
    return value;
}

// True when nothing holds the array's data any more.
bool Unlocked(WQSAFEARRAY* array)
{
    return WqSafeArrayUnaccessData(array) == WQ_E_FAIL;
}

TEST(ColumnViewTest, RowsAndElementTypes)
{
    struct Case {
        const char* label;
        uint16_t vt;
        std::vector<uint32_t> counts;
        uint32_t rows;
    };
    const Case cases[] = {
        {"strings", WQVT_STR, {3}, 3},
        {"numbers", WQVT_UI4, {4}, 4},
        {"variants", WQVT_VARIANT, {2}, 2},
        {"two dimensions: the first counts", WQVT_STR, {2, 3}, 2},
        {"an empty second dimension holds nothing", WQVT_STR, {2, 0}, 0},
        {"no elements", WQVT_REF, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WQSAFEARRAY* const array = NewArray(c.vt, c.counts);
        ASSERT_NE(array, nullptr);
        const WQVARIANT value = ArrayValue(c.vt, array);
        {
            ColumnView view;
            ASSERT_TRUE(view.Open(value));
            EXPECT_EQ(view.Count(), c.rows);
            EXPECT_EQ(view.ElementType(), c.vt);
            for (uint32_t i = 0; i < view.Count(); ++i) {
                EXPECT_EQ(view.At(i).vt, c.vt == WQVT_VARIANT ? uint16_t{WQVT_EMPTY} : c.vt);
            }
            // While the view lives the array is accessed: one release
            // succeeds, and is taken back for the view's own.
            EXPECT_EQ(WqSafeArrayUnaccessData(array), WQ_S_OK);
            void* data = nullptr;
            ASSERT_EQ(WqSafeArrayAccessData(array, &data), WQ_S_OK);
        }
        EXPECT_TRUE(Unlocked(array));
        EXPECT_EQ(WqSafeArrayDestroy(array), WQ_S_OK);
    }
}

TEST(ColumnViewTest, SingleValueIsOneRowOfVariants)
{
    WQVARIANT value;
    WqVariantInit(&value);
    value.vt = WQVT_UI4;
    value.ulVal = 7;
    ColumnView view;
    ASSERT_TRUE(view.Open(value));
    EXPECT_EQ(view.Count(), 1u);
    EXPECT_EQ(view.ElementType(), WQVT_VARIANT);
    EXPECT_EQ(view.At(0).vt, WQVT_UI4);
    EXPECT_EQ(view.At(0).ulVal, 7u);
}

TEST(ColumnViewTest, NoDataLeavesTheArrayUnlocked)
{
    // An array value without array.
    {
        const WQVARIANT value = ArrayValue(WQVT_STR, nullptr);
        ColumnView view;
        EXPECT_FALSE(view.Open(value));
        EXPECT_EQ(view.Count(), 0u);
        EXPECT_FALSE(view.OpenArray(nullptr));
    }
    // Data access refused.
    {
        WQSAFEARRAY* const array = NewArray(WQVT_STR, {2});
        ASSERT_NE(array, nullptr);
        WqTestFailAt(WQ_FAIL_SAFEARRAY_ACCESS, 0, 1);
        {
            ColumnView view;
            EXPECT_FALSE(view.OpenArray(array));
            EXPECT_EQ(view.Count(), 0u);
        }
        WqTestClearFailures();
        EXPECT_TRUE(Unlocked(array));
        EXPECT_EQ(WqSafeArrayDestroy(array), WQ_S_OK);
    }
    // Data access that succeeds with a null data pointer: released at once.
    {
        WQSAFEARRAYBOUND bound{3, 0};
        WQSAFEARRAY crafted;
        crafted.vt = WQVT_STR;
        crafted.dims = 1;
        crafted.locks.store(0);
        crafted.elemSize = sizeof(WQSTR);
        crafted.total = 3;
        crafted.data = nullptr;
        crafted.bounds = &bound;
        const WQVARIANT value = ArrayValue(WQVT_STR, &crafted);
        {
            ColumnView view;
            EXPECT_FALSE(view.Open(value));
            EXPECT_EQ(view.Count(), 0u);
            EXPECT_EQ(crafted.locks.load(), 0u);
        }
        EXPECT_EQ(crafted.locks.load(), 0u);
    }
}

}  // namespace

// A value whose type code the framework does not know is not read at all:
// its array flag says nothing about what its payload is.
TEST(ColumnViewTest, UnknownTypeCodesGiveNoRowsAndReadNothing)
{
    const uint16_t codes[] = {
        static_cast<uint16_t>(WQVT_ARRAY | 0x0FFF),  // no such element type
        static_cast<uint16_t>(WQVT_ARRAY | 0x0100),  // a bit beside the flags
        WQVT_VARIANT,                                // a variant only with a flag
        static_cast<uint16_t>(WQVT_ARRAY | WQVT_EMPTY),
    };
    for (const uint16_t vt : codes) {
        SCOPED_TRACE(vt);
        WQVARIANT value;
        WqVariantInit(&value);
        value.vt = vt;
        // A payload that must never be followed.
        value.ullVal = 0xDEADBEEFDEADBEEFull;
        ColumnView column;
        EXPECT_FALSE(column.Open(value));
        EXPECT_EQ(column.Count(), 0u);
    }
}

// The type-code check itself, for the codes the module meets.
TEST(ColumnViewTest, KnownTypeCodes)
{
    struct Case {
        uint16_t vt;
        bool known;
        bool knownArray;
    };
    const Case cases[] = {
        {WQVT_EMPTY, true, false},
        {WQVT_STR, true, false},
        {static_cast<uint16_t>(WQVT_STR | WQVT_BYREF), true, false},
        {CCLumora::ArrayType::kVariant, true, true},
        {static_cast<uint16_t>(CCLumora::ArrayType::kRef | WQVT_BYREF), true, true},
        {static_cast<uint16_t>(WQVT_VARIANT | WQVT_BYREF), true, false},
        {WQVT_VARIANT, false, false},
        {static_cast<uint16_t>(WQVT_ARRAY | 0x0FFF), false, false},
        {static_cast<uint16_t>(WQVT_EMPTY | WQVT_BYREF), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        EXPECT_EQ(CCLumora::IsKnownTypeCode(c.vt), c.known);
        EXPECT_EQ(CCLumora::IsKnownArrayType(c.vt), c.knownArray);
    }
}
