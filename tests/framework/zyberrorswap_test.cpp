/*
 * Checks how failure codes are converted per category, comparing CZybErrorSwap with expected
 * values written out here. An input listed for its category has its own output, an unlisted
 * failure gets the category's default, and successes and already converted codes pass through.
 * Listed joins the two tables of known inputs, so that the tests for defaults can step over them.
 * The same expectations are also held against the two script conversions in CCLumora, which must
 * agree with categories 4 and 2.
 */
#include "framework/zyberrorswap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Quorvane::Runtime::HmiVondrel::Common::CZybErrorSwap;

namespace {

// One expected conversion: the code in, passed with this category, must come back as out. The
// output may carry another category's number, as for category 1 with 0x80000016.
struct Mapping {
    uint32_t category;
    uint32_t in;
    uint32_t out;
};

// The whole table, one row per listed input code.
const Mapping kTable[] = {
    {0, 0x80000004, 0x800033E9},  {0, 0x80000011, 0x80003415},  {0, 0x80000018, 0x80003816},
    {1, 0x80000001, 0x801033EC},  {1, 0x80000004, 0x801033E9},  {1, 0x80000006, 0x8010340E},
    {1, 0x80000008, 0x801033EF},  {1, 0x8000000A, 0x801033EB},  {1, 0x80000016, 0x80703445},
    {1, 0x80000017, 0x80103412},  {1, 0x80000019, 0x801033EA},  {1, 0x8000001C, 0x801033EE},
    {1, 0x8000512C, 0x801033ED},  {1, 0x8000512D, 0x8010340D},  {1, 0x8000512E, 0x8010340F},
    {1, 0x8000512F, 0x80103409},  {2, 0x80000000, 0x802033F2},  {2, 0x80000003, 0x802033F7},
    {2, 0x80000004, 0x802033E9},  {2, 0x80000006, 0x8020340E},  {2, 0x8000000A, 0x802033EB},
    {2, 0x80000017, 0x80203412},  {2, 0x80000019, 0x802033EE},  {2, 0x8000001C, 0x802033EE},
    {4, 0x80000004, 0x804033E9},  {4, 0x80000006, 0x8040340E},  {4, 0x80000008, 0x804033EF},
    {4, 0x8000000A, 0x804033EB},  {4, 0x8000000F, 0x80403414},  {4, 0x80000011, 0x80403415},
    {4, 0x80000017, 0x80403412},  {4, 0x80000019, 0x804033EA},  {4, 0x8000001D, 0x80403413},
    {4, 0x8000512C, 0x801033ED},  {4, 0x8000512D, 0x8010340D},  {4, 0x8000512E, 0x8010340F},
    {4, 0x8000512F, 0x80103409},  {4, 0x8000812C, 0x8040340B},  {4, 0x8000812D, 0x8040340C},
    {5, 0x80000001, 0x805033EC},  {5, 0x80000003, 0x805033F7},  {5, 0x80000004, 0x805033E9},
    {5, 0x80000006, 0x8050340E},  {5, 0x80000013, 0x805033FA},  {5, 0x80000014, 0x80503416},
    {5, 0x80000016, 0x80503417},  {5, 0x8000001C, 0x805033EE},  {6, 0x80000004, 0x80603FA1},
    {6, 0x8000000A, 0x80603FD0},  {7, 0x80000004, 0x80703444},  {7, 0x80000006, 0x80703447},
    {7, 0x80000016, 0x80703445},  {7, 0x80000019, 0x80703446},  {7, 0x8000001C, 0x80703448},
    {9, 0x80000000, 0x809037D9},  {9, 0x80000002, 0x809037D0},  {9, 0x80000004, 0x809037D2},
    {9, 0x80000005, 0x809037D8},  {9, 0x80000007, 0x809037D1},  {9, 0x8000000C, 0x809037DA},
    {9, 0x8000001C, 0x809037D1},  {9, 0x80907190, 0x809037D4},  {9, 0x80907192, 0x809037D5},
    {9, 0x80907193, 0x809037D6},  {9, 0x80907194, 0x809037D7},  {9, 0x80907195, 0x809037DB},
    {9, 0x80907196, 0x809037DC},  {10, 0x8000000C, 0x80A03BBE}, {10, 0x8000001C, 0x80A03BBD},
    {11, 0x80000004, 0x80B033E9}, {11, 0x8000D00A, 0x80B033EB}, {11, 0x8000D064, 0x80B03804},
    {11, 0x8000D065, 0x80B033EE}, {13, 0x8000001C, 0x80D033EA}, {14, 0x80000001, 0x80E033EC},
    {14, 0x80000003, 0x80E033F7}, {14, 0x80000004, 0x80E033E9}, {14, 0x80000006, 0x80E033E9},
    {14, 0x8000000A, 0x80E033EB}, {14, 0x8000C12C, 0x80E033EE}, {14, 0x8000C12D, 0x80E033F1},
    {16, 0x80000019, 0x810033EE}, {17, 0x80000004, 0x811033E9}, {17, 0x8000000A, 0x811033ED},
    {17, 0x80000011, 0x81103415}, {17, 0x80000018, 0x81103816},
};

// Category 6: consecutive inputs mapping to consecutive outputs.
struct CodeRun {
    // Both ends are inclusive. In the run from 0x80006191 to 0x800061A1 starting at 0x80603FA2,
    // the input 0x80006193 is two steps in and gives 0x80603FA4.
    uint32_t firstIn, lastIn, firstOut;
};
// The distance between input and output changes from run to run, so one offset will not do:
// 0x800061A4 lies 0x14 past the first input and its output 0x14 past the first output, but
// 0x800061AE lies 0x1E past and its output only 0x17.
const CodeRun kCategory6Runs[] = {
    {0x80006190, 0x80006190, 0x80603FA1}, {0x80006191, 0x800061A1, 0x80603FA2},
    {0x800061A4, 0x800061A6, 0x80603FB5}, {0x800061AE, 0x800061B3, 0x80603FB8},
    {0x800061B8, 0x800061BB, 0x80603FBE}, {0x800061C2, 0x800061CB, 0x80603FC2},
    {0x800061CE, 0x800061D6, 0x80603FCE}, {0x800061DA, 0x800061DB, 0x80603FDA},
    {0x800061DD, 0x800061DF, 0x80603FDD},
};

// Indexed by category, 0 to 17. Categories 3, 6, 8 and 12 share the value of category 0, and not
// each of the others ends in 33E8: category 7 falls back to 0x80703449.
const uint32_t kDefaults[18] = {0x800033E8, 0x801033E8, 0x802033E8, 0x800033E8, 0x804033E8,
                                0x805033E8, 0x800033E8, 0x80703449, 0x800033E8, 0x809037D3,
                                0x80A03BB8, 0x80B03803, 0x800033E8, 0x80D033EB, 0x80E033E8,
                                0x80F033E8, 0x810033E8, 0x811033E8};

bool Listed(uint32_t category, uint32_t code)
{
    for (const Mapping& m : kTable) {
        if (m.category == category && m.in == code) {
            return true;
        }
    }
    // Category 6 has inputs in both places, two single rows in kTable and the runs, so the runs
    // are searched after the table.
    if (category == 6) {
        for (const CodeRun& r : kCategory6Runs) {
            if (code >= r.firstIn && code <= r.lastIn) {
                return true;
            }
        }
    }
    return false;
}

TEST(ZybErrorSwap, EveryListedCodeConverts)
{
    for (const Mapping& m : kTable) {
        // std::hex stays in force for the rest of the message, so the category is printed in
        // hexadecimal too: 16 appears as 10.
        EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeRT(m.in, m.category), m.out)
            << std::hex << "category " << m.category << " code 0x" << m.in;
    }
}

TEST(ZybErrorSwap, CategorySixRuns)
{
    for (const CodeRun& r : kCategory6Runs) {
        for (uint32_t c = r.firstIn; c <= r.lastIn; ++c) {
            EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeRT(c, 6), r.firstOut + (c - r.firstIn))
                << std::hex << "code 0x" << c;
        }
    }
    // Gaps between the runs give the generic code.
    for (uint32_t c = 0x80006190; c <= 0x800061DF; ++c) {
        if (!Listed(6, c)) {
            EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeRT(c, 6), 0x800033E8u)
                << std::hex << "code 0x" << c;
        }
    }
}

TEST(ZybErrorSwap, UnlistedFailuresGiveTheCategoryDefault)
{
    const uint32_t probes[] = {0x80000000, 0x80000001, 0x80000002, 0x80000003, 0x80000009,
                               0x8000000B, 0x80000014, 0x8000001C, 0x8000001D, 0x80000021,
                               0x8000812C, 0x802010DA, 0x802010DF, 0x8000FFFF, 0xFFFFFFFF};
    for (uint32_t category = 0; category < 18; ++category) {
        for (uint32_t code : probes) {
            // Skips codes with their own row and codes whose bits 12 to 19 hold 3, which count as
            // converted already and pass unchanged. For 0x8000812C the masked value is 0x8000, so
            // it is tested, except in category 4, where it is listed.
            if (Listed(category, code) || (code & 0xFF000u) == 0x3000u) {
                continue;
            }
            EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeRT(code, category), kDefaults[category])
                << std::hex << "category " << category << " code 0x" << code;
        }
    }
}

TEST(ZybErrorSwap, SuccessAndRuntimeCodesPassUnchanged)
{
    // The first three have the top bit clear and so are no failures. The others are failures with
    // 3 in bits 12 to 19 and must stay as they are even under a foreign category or one past the
    // table.
    const uint32_t unchanged[] = {0, 1, 0x7FFFFFFF, 0x804033E8, 0x8040340B, 0x80003407, 0x811033E9};
    for (uint32_t category : {0u, 2u, 4u, 6u, 17u, 18u, 1000u}) {
        for (uint32_t code : unchanged) {
            EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeRT(code, category), code)
                << std::hex << "category " << category << " code 0x" << code;
        }
    }
}

TEST(ZybErrorSwap, ConvertingTwiceChangesNothing)
{
    for (const Mapping& m : kTable) {
        const uint32_t once = CZybErrorSwap::ChangeErrorCodeRT(m.in, m.category);
        // Runs to 19, two past the last default, because an output must be recognised as converted
        // whatever category the second call names.
        for (uint32_t category = 0; category < 20; ++category) {
            EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeRT(once, category), once);
        }
    }
}

TEST(ZybErrorSwap, CategoriesBeyondTheTableGiveTheGenericCode)
{
    // Category 0 maps 0x80000004 to 0x800033E9, so the expected 0x800033E8 for that code shows
    // that a category out of range is not treated as category 0.
    for (uint32_t category : {18u, 19u, 255u, 0xFFFFFFFFu}) {
        for (uint32_t code : {0x80000000u, 0x80000004u, 0x8000812Cu}) {
            EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeRT(code, category), 0x800033E8u);
        }
    }
}

TEST(ZybErrorSwap, WhatScriptsSee)
{
    struct Row {
        uint32_t code, cat4, cat2;
    };
    // Each row gives one code and its result in both categories. 0x8000001C is unlisted in
    // category 4 and becomes its default 0x804033E8, while category 2 lists it as 0x802033EE. The
    // last row is already converted and stays the same in both.
    const Row rows[] = {
        {0x80000000, 0x804033E8, 0x802033F2}, {0x80000001, 0x804033E8, 0x802033E8},
        {0x80000003, 0x804033E8, 0x802033F7}, {0x80000004, 0x804033E9, 0x802033E9},
        {0x80000006, 0x8040340E, 0x8020340E}, {0x80000008, 0x804033EF, 0x802033E8},
        {0x8000000A, 0x804033EB, 0x802033EB}, {0x8000000B, 0x804033E8, 0x802033E8},
        {0x80000011, 0x80403415, 0x802033E8}, {0x80000014, 0x804033E8, 0x802033E8},
        {0x8000001C, 0x804033E8, 0x802033EE}, {0x8000001D, 0x80403413, 0x802033E8},
        {0x8000812C, 0x8040340B, 0x802033E8}, {0x802010DA, 0x804033E8, 0x802033E8},
        {0x802010DD, 0x804033E8, 0x802033E8}, {0x802010DE, 0x804033E8, 0x802033E8},
        {0x802010DF, 0x804033E8, 0x802033E8}, {0x8040340B, 0x8040340B, 0x8040340B},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeRT(r.code, 4), r.cat4) << std::hex << r.code;
        EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeRT(r.code, 2), r.cat2) << std::hex << r.code;
        // The plant side's and the alarm side's conversions for scripts.
        const auto code = static_cast<WQRESULT>(r.code);
        EXPECT_EQ(static_cast<uint32_t>(CCLumora::ScriptCodePlant(code)), r.cat4)
            << std::hex << r.code;
        EXPECT_EQ(static_cast<uint32_t>(CCLumora::ScriptCodeAlarm(code)), r.cat2)
            << std::hex << r.code;
    }
    EXPECT_EQ(CCLumora::ScriptCodePlant(WQ_S_OK), WQ_S_OK);
    // WQ_S_FALSE is a success code other than WQ_S_OK, and it has to reach the script unchanged as
    // well.
    EXPECT_EQ(CCLumora::ScriptCodeAlarm(WQ_S_FALSE), WQ_S_FALSE);
}

TEST(ZybErrorSwap, ChangeErrorCodeESIsAlwaysGeneric)
{
    for (uint32_t code : {0u, 1u, 0x80000000u, 0x8000812Cu}) {
        // Unlike ChangeErrorCodeRT, this conversion ignores its input: even the success codes 0
        // and 1 come back as the failure 0x800023E8, which also differs from the generic
        // 0x800033E8.
        EXPECT_EQ(CZybErrorSwap::ChangeErrorCodeES(code), 0x800023E8u);
    }
}

}  // namespace
