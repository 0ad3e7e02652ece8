/*
 * Translates failure codes into the error codes that scripts see, with a set of tables for each
 * category. A code passes the early exits first, then a binary search in the category's single
 * pairs, then a scan of its runs, and ends at the category's default when neither lists it. The
 * tables are constants and the functions keep no state. The lookup relies on sorted pairs and on
 * the order of the category list, and the compiler checks neither.
 */
#include "framework/zyberrorswap.h"

#include <algorithm>
#include <iterator>

namespace Quorvane::Runtime::HmiVondrel::Common {

namespace {

struct CodePair {
    uint32_t in;
    uint32_t out;
};

// Runs of consecutive input codes that map to consecutive output codes.
struct CodeRun {
    uint32_t firstIn;
    uint32_t lastIn;
    uint32_t firstOut;
};

struct Category {
    uint32_t defaultCode;
    // Null with a count of 0 for a category without pairs; the search then covers an empty range
    // and reads nothing.
    const CodePair* pairs;  // sorted by input code
    size_t pairCount;
    const CodeRun* runs;  // sorted, not overlapping
    size_t runCount;
};

constexpr uint32_t kGeneric = 0x800033E8;

constexpr CodePair kCat0[] = {
    {0x80000004, 0x800033E9}, {0x80000011, 0x80003415}, {0x80000018, 0x80003816}};
constexpr CodePair kCat1[] = {
    {0x80000001, 0x801033EC}, {0x80000004, 0x801033E9}, {0x80000006, 0x8010340E},
    {0x80000008, 0x801033EF}, {0x8000000A, 0x801033EB}, {0x80000016, 0x80703445},
    {0x80000017, 0x80103412}, {0x80000019, 0x801033EA}, {0x8000001C, 0x801033EE},
    {0x8000512C, 0x801033ED}, {0x8000512D, 0x8010340D}, {0x8000512E, 0x8010340F},
    {0x8000512F, 0x80103409}};
constexpr CodePair kCat2[] = {{0x80000000, 0x802033F2}, {0x80000003, 0x802033F7},
                              {0x80000004, 0x802033E9}, {0x80000006, 0x8020340E},
                              {0x8000000A, 0x802033EB}, {0x80000017, 0x80203412},
                              {0x80000019, 0x802033EE}, {0x8000001C, 0x802033EE}};
// The four codes from 0x8000512C to 0x8000512F give the same results as in category 1, so their
// category digits read 1 here, not 4.
constexpr CodePair kCat4[] = {
    {0x80000004, 0x804033E9}, {0x80000006, 0x8040340E}, {0x80000008, 0x804033EF},
    {0x8000000A, 0x804033EB}, {0x8000000F, 0x80403414}, {0x80000011, 0x80403415},
    {0x80000017, 0x80403412}, {0x80000019, 0x804033EA}, {0x8000001D, 0x80403413},
    {0x8000512C, 0x801033ED}, {0x8000512D, 0x8010340D}, {0x8000512E, 0x8010340F},
    {0x8000512F, 0x80103409}, {0x8000812C, 0x8040340B}, {0x8000812D, 0x8040340C}};
constexpr CodePair kCat5[] = {{0x80000001, 0x805033EC}, {0x80000003, 0x805033F7},
                              {0x80000004, 0x805033E9}, {0x80000006, 0x8050340E},
                              {0x80000013, 0x805033FA}, {0x80000014, 0x80503416},
                              {0x80000016, 0x80503417}, {0x8000001C, 0x805033EE}};
constexpr CodePair kCat6[] = {{0x80000004, 0x80603FA1}, {0x8000000A, 0x80603FD0}};
// Codes in the gaps, such as 0x800061A2, belong to no run and get the category's default.
constexpr CodeRun kCat6Runs[] = {
    {0x80006190, 0x80006190, 0x80603FA1}, {0x80006191, 0x800061A1, 0x80603FA2},
    {0x800061A4, 0x800061A6, 0x80603FB5}, {0x800061AE, 0x800061B3, 0x80603FB8},
    {0x800061B8, 0x800061BB, 0x80603FBE}, {0x800061C2, 0x800061CB, 0x80603FC2},
    {0x800061CE, 0x800061D6, 0x80603FCE}, {0x800061DA, 0x800061DB, 0x80603FDA},
    {0x800061DD, 0x800061DF, 0x80603FDD}};
constexpr CodePair kCat7[] = {{0x80000004, 0x80703444},
                              {0x80000006, 0x80703447},
                              {0x80000016, 0x80703445},
                              {0x80000019, 0x80703446},
                              {0x8000001C, 0x80703448}};
constexpr CodePair kCat9[] = {
    {0x80000000, 0x809037D9}, {0x80000002, 0x809037D0}, {0x80000004, 0x809037D2},
    {0x80000005, 0x809037D8}, {0x80000007, 0x809037D1}, {0x8000000C, 0x809037DA},
    {0x8000001C, 0x809037D1}, {0x80907190, 0x809037D4}, {0x80907192, 0x809037D5},
    {0x80907193, 0x809037D6}, {0x80907194, 0x809037D7}, {0x80907195, 0x809037DB},
    {0x80907196, 0x809037DC}};
constexpr CodePair kCat10[] = {{0x8000000C, 0x80A03BBE}, {0x8000001C, 0x80A03BBD}};
constexpr CodePair kCat11[] = {{0x80000004, 0x80B033E9},
                               {0x8000D00A, 0x80B033EB},
                               {0x8000D064, 0x80B03804},
                               {0x8000D065, 0x80B033EE}};
constexpr CodePair kCat13[] = {{0x8000001C, 0x80D033EA}};
constexpr CodePair kCat14[] = {{0x80000001, 0x80E033EC}, {0x80000003, 0x80E033F7},
                               {0x80000004, 0x80E033E9}, {0x80000006, 0x80E033E9},
                               {0x8000000A, 0x80E033EB}, {0x8000C12C, 0x80E033EE},
                               {0x8000C12D, 0x80E033F1}};
constexpr CodePair kCat16[] = {{0x80000019, 0x810033EE}};
constexpr CodePair kCat17[] = {{0x80000004, 0x811033E9},
                               {0x8000000A, 0x811033ED},
                               {0x80000011, 0x81103415},
                               {0x80000018, 0x81103816}};

// N comes from the array itself, so the count cannot drift from the table. An array cannot have
// zero elements, so categories without pairs need NoPairs.
template <size_t N>
constexpr Category Pairs(uint32_t defaultCode, const CodePair (&pairs)[N])
{
    return {defaultCode, pairs, N, nullptr, 0};
}
constexpr Category NoPairs(uint32_t defaultCode)
{
    return {defaultCode, nullptr, 0, nullptr, 0};
}

// The position is the category number, 0 to 17: ScriptCodeAlarm's 2 selects the third entry and
// ScriptCodePlant's 4 the fifth. Removing a NoPairs entry would shift every later category.
constexpr Category kCategories[] = {
    Pairs(kGeneric, kCat0),
    Pairs(0x801033E8, kCat1),
    Pairs(0x802033E8, kCat2),
    NoPairs(kGeneric),
    Pairs(0x804033E8, kCat4),
    Pairs(0x805033E8, kCat5),
    {kGeneric, kCat6, std::size(kCat6), kCat6Runs, std::size(kCat6Runs)},
    Pairs(0x80703449, kCat7),
    NoPairs(kGeneric),
    Pairs(0x809037D3, kCat9),
    Pairs(0x80A03BB8, kCat10),
    Pairs(0x80B03803, kCat11),
    NoPairs(kGeneric),
    Pairs(0x80D033EB, kCat13),
    Pairs(0x80E033E8, kCat14),
    NoPairs(0x80F033E8),
    Pairs(0x810033E8, kCat16),
    Pairs(0x811033E8, kCat17),
};

}  // namespace

uint32_t CZybErrorSwap::ChangeErrorCodeRT(uint32_t code, uint32_t category)
{
    if ((code & 0x80000000u) == 0) {
        return code;
    }
    // The mask keeps bits 12 to 19. 0x804033E9 gives 0x3000 and is returned as it is, whatever the
    // category, while 0x80907190 gives 0x7000 and goes on to the tables.
    if ((code & 0xFF000u) == 0x3000u) {
        return code;  // already a runtime code
    }
    if (category >= std::size(kCategories)) {
        return kGeneric;
    }
    const Category& cat = kCategories[category];
    const CodePair* pairsEnd = cat.pairs + cat.pairCount;
    // An entry out of order could be missed here without any error. The search gives the first
    // entry not below the code, so the equality test after it is needed: in category 0, 0x80000005
    // lands on the entry for 0x80000011, which is no match.
    const CodePair* hit = std::lower_bound(cat.pairs, pairsEnd, code,
                                           [](const CodePair& p, uint32_t c) { return p.in < c; });
    if (hit != pairsEnd && hit->in == code) {
        return hit->out;
    }
    for (size_t i = 0; i < cat.runCount; ++i) {
        const CodeRun& run = cat.runs[i];
        if (code >= run.firstIn && code <= run.lastIn) {
            // The distance from the start of the run carries over: 0x800061B0 lies 2 after
            // 0x800061AE, so it becomes 0x80603FB8 + 2 = 0x80603FBA.
            return run.firstOut + (code - run.firstIn);
        }
    }
    return cat.defaultCode;
}

// The argument is not looked at, so even a success code comes back as an error; call it for
// failures only. The result does not count as a runtime code, so ChangeErrorCodeRT would convert
// it again.
uint32_t CZybErrorSwap::ChangeErrorCodeES(uint32_t /*code*/)
{
    return 0x800023E8;
}

CZybErrorSwap& CZybErrorSwap::operator=(CZybErrorSwap&&) noexcept
{
    return *this;
}

CZybErrorSwap& CZybErrorSwap::operator=(const CZybErrorSwap&) noexcept
{
    return *this;
}

}  // namespace Quorvane::Runtime::HmiVondrel::Common
