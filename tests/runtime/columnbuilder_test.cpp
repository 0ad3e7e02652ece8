// The answer-column builder of the sources: elements go straight into the
// array, which is made for the reserved size or grown and trimmed to the
// number added; nothing leaks when a builder is moved or dropped unfinished.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "livecounts.h"
#include "sources/common.h"

namespace {

using MemRuntime::internal::ColumnBuilder;
using MemRuntime::internal::Var;

// Counts the elements of the first dimension, the only one a column has. A failed call is reported
// and reads as 0.
uint32_t CountOf(const Var& column)
{
    uint32_t count = 0;
    EXPECT_EQ(WqSafeArrayGetElementCount(column.v.parray, 0, &count), WQ_S_OK);
    return count;
}

// The element at `index` as a number, whatever its width.
uint64_t NumberAt(const Var& column, int32_t index)
{
    // Must start as zero: a 4-byte element fills only part of the 8 bytes, and the rest has to
    // stay clear for the comparison.
    uint64_t bits = 0;
    EXPECT_EQ(WqSafeArrayGetElement(column.v.parray, &index, &bits), WQ_S_OK);
    return bits;
}

std::wstring StringAt(const Var& column, int32_t index)
{
    // The array hands out a string that the caller owns, so it is copied into out and then
    // destroyed. A null string reads as empty.
    WQSTR text = nullptr;
    EXPECT_EQ(WqSafeArrayGetElement(column.v.parray, &index, &text), WQ_S_OK);
    std::wstring out = text != nullptr ? WqStringText(text) : L"";
    WqDestroyString(text);
    return out;
}

class ColumnBuilderTest : public lumora_test::LiveCountTest {};

TEST_F(ColumnBuilderTest, HoldsWhatWasAddedWhateverTheReserve)
{
    // Covers the ways reserve and count can relate: no reserve, an exact fit (3, 3), too much that
    // must be trimmed (10, 3), too little that must grow (2, 7), and a reserve that stays unused
    // (5, 0).
    const struct {
        size_t reserve;
        int added;
    } cases[] = {{0, 0}, {0, 1}, {0, 9}, {3, 3}, {10, 3}, {2, 7}, {5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("reserve " + std::to_string(c.reserve) + ", added " + std::to_string(c.added));
        ColumnBuilder strings(WQVT_STR, c.reserve);
        ColumnBuilder numbers(WQVT_UI4, c.reserve);
        ColumnBuilder times(WQVT_TIME, c.reserve);
        ColumnBuilder signedNumbers(WQVT_I4, c.reserve);
        for (int i = 0; i < c.added; ++i) {
            strings.AddString(L"s" + std::to_wstring(i));
            numbers.AddUI4(static_cast<uint32_t>(100 + i));
            // Starts at 2 to the power of 32, so a time cut down to 32 bits would be noticed.
            times.AddTime(0x1'0000'0000ull + static_cast<uint64_t>(i));
            signedNumbers.AddI4(-i);
        }
        // Size counts the elements added, not the places reserved: 3 for the case (10, 3).
        EXPECT_EQ(strings.Size(), static_cast<size_t>(c.added));
        const Var s = strings.Finish();
        const Var n = numbers.Finish();
        const Var t = times.Finish();
        const Var i4 = signedNumbers.Finish();
        // The type must be right even with nothing added, since an empty column is still an array.
        // Fatal, because the helpers read the array pointer without looking at the type.
        ASSERT_EQ(s.v.vt, WQVT_ARRAY | WQVT_STR);
        ASSERT_EQ(n.v.vt, WQVT_ARRAY | WQVT_UI4);
        ASSERT_EQ(t.v.vt, WQVT_ARRAY | WQVT_TIME);
        ASSERT_EQ(i4.v.vt, WQVT_ARRAY | WQVT_I4);
        ASSERT_EQ(CountOf(s), static_cast<uint32_t>(c.added));
        ASSERT_EQ(CountOf(n), static_cast<uint32_t>(c.added));
        ASSERT_EQ(CountOf(t), static_cast<uint32_t>(c.added));
        for (int32_t i = 0; i < c.added; ++i) {
            EXPECT_EQ(StringAt(s, i), L"s" + std::to_wstring(i));
            EXPECT_EQ(NumberAt(n, i), static_cast<uint64_t>(100 + i));
            EXPECT_EQ(NumberAt(t, i), 0x1'0000'0000ull + static_cast<uint64_t>(i));
            // NumberAt does not extend the sign: -2 is read as 0xFFFFFFFE, and the cast back to 32
            // bits makes it -2 again.
            EXPECT_EQ(static_cast<int32_t>(NumberAt(i4, i)), -i);
        }
    }
}

TEST_F(ColumnBuilderTest, MovedOrDroppedUnfinishedLeaksNothing)
{
    // Made without a reserve, so the six variants force it to grow before it is moved.
    ColumnBuilder first(WQVT_VARIANT);
    for (int i = 0; i < 6; ++i) {
        Var text;
        text.v.vt = WQVT_STR;
        text.v.strVal = WqCreateString(L"kept");
        first.AddVariant(std::move(text));
    }
    // Has one element and a spare place when it is overwritten, so the assignment must free an
    // unfinished array.
    ColumnBuilder second(WQVT_REF, 2);
    second.AddRef(REF{});
    second = std::move(first);  // the REF column goes, the variants move over
    EXPECT_EQ(second.Size(), 6u);
    {
        // Leaves its scope without Finish, so the destructor alone has to free the array and its
        // string.
        ColumnBuilder dropped(WQVT_STR);
        dropped.AddString(L"never finished");
    }
    const Var column = second.Finish();
    // The element type has to move along with the elements: the column holds variants although
    // second was made for references.
    ASSERT_EQ(column.v.vt, WQVT_ARRAY | WQVT_VARIANT);
    EXPECT_EQ(CountOf(column), 6u);
}

}  // namespace
