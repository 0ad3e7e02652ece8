// The plant model's searches when the runtime's sources are missing,
// refuse, answer late, never answer, fail or answer malformed, in the first
// or only in the second of two passes; what the script sees and LastError
// through it all, and that the model works on afterwards.

#include <ostream>
#include <vector>

#include "searchtest.h"

namespace lumora_e2e {
namespace {

using lumora_test::Str;
using lumora_test::VarList;
using MemRuntime::AnswerPlan;
using MemRuntime::Malformation;
using MemRuntime::Op;
using MemRuntime::RuntimeOptions;
using MemRuntime::Source;

// The arguments a case searches with, and what they find normally.
enum class Query : uint8_t {
    TanksBelowArea1,      // by type: "Tank" below Area1 -> Tank1, Tank2
    PumpsBelowArea1,      // by type: "Pump" below Area1 -> Pump1
    AllBelowArea1,        // by type: no type below Area1 -> Area1, Tank1, Tank2, Pump1
    Level,                // by property names: {"Level"} -> Tank1, Tank2, South
    LevelInArea1,         // the same in the view Area1 (two browses) -> Tank1, Tank2
    LevelAbove10,         // by expression: {"Level > 10"} -> Tank1, Tank2
    LevelAbove10AtTank1,  // the same with the scope Tank1 (two passes) -> Tank1
};

// How the plan reaches the source's requests.
enum class When : uint8_t {
    Always,  // every request of plan.op
    Second,  // only the second (the first answers normally)
    Late,    // the first is held and its wait, the search's first, times out;
             // it answers later
};

// One row of the table: a search, the trouble put in its way, and what the script must see. The
// test body holds no knowledge of single rows, so a new situation needs just a new row.
struct AnswerCase {
    const char* what;
    Query query;
    // Fixed when the runtime starts. A row that switches a source off pairs this with a plain
    // OnWorker plan, because the absence itself is the trouble.
    RuntimeOptions options;
    // The source whose answers are planned, whose requests are counted, and whose held answer is
    // released in a late case.
    Source source;
    // Cpm takes several kinds of request during one search, so its plans are narrowed with For().
    // A plan for Op::ReadNodes lets the query before it succeed and spoils only the later node
    // read.
    AnswerPlan plan;
    When when;
    Expected expected;
};

// Returns the default options with the one flag chosen by the member pointer turned off.
// Without(&RuntimeOptions::cpmSource) leaves the other sources at their defaults, so the outcome
// can be put down to the missing one.
RuntimeOptions Without(bool RuntimeOptions::*source)
{
    RuntimeOptions options;
    options.*source = false;
    return options;
}

// Two of these short names differ by little: kFail is a code returned by the call, while kFailed
// is the value expected in LastError and, in kLeft, also the call's code.
constexpr uint32_t kFail = kScriptFail;
constexpr uint32_t kFailed = kScriptPlantModelFailed;
constexpr uint32_t kInvalid = kScriptInvalidArg;

// The members are the call's code, the names found, whether the script's result variable stays
// untouched, and LastError. These four objects must stay above kAnswerCases: objects of one source
// file are initialized in order of definition, and the table copies them.
const Expected kTanks{0, {L"Tank1", L"Tank2"}, false, 0};
// The failure of a search that had got past its lookup, or of a search by type without its
// plant-model source: the result is emptied, and the call's code is more general than LastError.
const Expected kCleared{kFail, {}, false, kFailed};
// As kCleared, but for rows or node data that arrive with the wrong type or without their array;
// the call then reports an invalid argument.
const Expected kClearedInvalid{kInvalid, {}, false, kFailed};
// The failure of the step before browsing, which is the name resolver, the type search or the
// query. The script's variable keeps what it held, and the call returns the same code as
// LastError.
const Expected kLeft{kFailed, {}, true, kFailed};

const AnswerCase kAnswerCases[] = {
    // --- By type ---------------------------------------------------------------
    {"type no plant-model source", Query::TanksBelowArea1, Without(&RuntimeOptions::cpmSource),
     Source::Cpm, AnswerPlan::OnWorker(), When::Always, kCleared},
    {"type no name resolver", Query::TanksBelowArea1, Without(&RuntimeOptions::mainNameResolver),
     Source::NameResolver, AnswerPlan::OnWorker(), When::Always, kLeft},
    {"type resolver refuses",
     Query::TanksBelowArea1,
     {},
     Source::NameResolver,
     AnswerPlan::Refused(WQ_E_FAIL),
     When::Always,
     kLeft},
    {"type resolver gives no array",
     Query::TanksBelowArea1,
     {},
     Source::NameResolver,
     AnswerPlan::Malformed(1, Malformation::NullArray),
     When::Always,
     kLeft},
    {"type resolver gives an empty array",
     Query::TanksBelowArea1,
     {},
     Source::NameResolver,
     AnswerPlan::Malformed(1, Malformation::ShortColumn),
     When::Always,
     kLeft},
    {"type resolver gives a number",
     Query::TanksBelowArea1,
     {},
     Source::NameResolver,
     AnswerPlan::Malformed(1, Malformation::WrongType),
     When::Always,
     kLeft},
    {"type resolver gives an empty value",
     Query::TanksBelowArea1,
     {},
     Source::NameResolver,
     AnswerPlan::Malformed(1, Malformation::NullRow),
     When::Always,
     kLeft},
    {"type resolver gives the zero reference",
     Query::TanksBelowArea1,
     {},
     Source::NameResolver,
     AnswerPlan::Malformed(1, Malformation::ZeroRow),
     When::Always,
     kLeft},
    {"type no browsing source", Query::TanksBelowArea1, Without(&RuntimeOptions::browsingSource),
     Source::Browsing, AnswerPlan::OnWorker(), When::Always, kCleared},
    {"type browse refused",
     Query::TanksBelowArea1,
     {},
     Source::Browsing,
     AnswerPlan::Refused(WQ_E_FAIL),
     When::Always,
     kCleared},
    {"type browse never answered",
     Query::TanksBelowArea1,
     {},
     Source::Browsing,
     AnswerPlan::Dropped(),
     When::Always,
     kCleared},
    {"type browse fails",
     Query::TanksBelowArea1,
     {},
     Source::Browsing,
     AnswerPlan::Failed(WQ_E_FAIL),
     When::Always,
     kCleared},
    // The late first browse fails its pass; the second pass finds the tanks.
    {"type first browse late",
     Query::TanksBelowArea1,
     {},
     Source::Browsing,
     AnswerPlan::Held(),
     When::Late,
     kTanks},
    {"type browse without enumeration source",
     Query::TanksBelowArea1,
     {},
     Source::Browsing,
     AnswerPlan::Malformed(1, Malformation::WrongType),
     When::Always,
     {0, {}, false, 0}},
    {"type rows refused",
     Query::TanksBelowArea1,
     {},
     Source::Enum,
     AnswerPlan::Refused(WQ_E_FAIL),
     When::Always,
     kCleared},
    {"type rows fail",
     Query::TanksBelowArea1,
     {},
     Source::Enum,
     AnswerPlan::Failed(WQ_E_FAIL),
     When::Always,
     kCleared},
    {"type rows of the wrong type",
     Query::TanksBelowArea1,
     {},
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::WrongType),
     When::Always,
     kClearedInvalid},
    // Each browse loses its last row: rows are missing, the search fails.
    {"type rows with a short reference column",
     Query::AllBelowArea1,
     {},
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::ShortColumn),
     When::Always,
     kClearedInvalid},
    {"type rows answered inside the call",
     Query::TanksBelowArea1,
     {},
     Source::Enum,
     AnswerPlan::Inline(),
     When::Always,
     kTanks},
    {"type node read refused",
     Query::TanksBelowArea1,
     {},
     Source::Cpm,
     AnswerPlan::Refused(WQ_E_FAIL).For(Op::ReadNodes),
     When::Always,
     kCleared},
    {"type node read never answered",
     Query::TanksBelowArea1,
     {},
     Source::Cpm,
     AnswerPlan::Dropped().For(Op::ReadNodes),
     When::Always,
     kCleared},
    {"type node read fails",
     Query::TanksBelowArea1,
     {},
     Source::Cpm,
     AnswerPlan::Failed(WQ_E_FAIL).For(Op::ReadNodes),
     When::Always,
     kCleared},
    {"type node read with names of the wrong type",
     Query::TanksBelowArea1,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(2, Malformation::WrongType).For(Op::ReadNodes),
     When::Always,
     kClearedInvalid},
    // The node read misses Pump1's row: the search fails rather than leave
    // it out.
    {"type node read with a short view-path column",
     Query::PumpsBelowArea1,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(6, Malformation::ShortColumn).For(Op::ReadNodes),
     When::Always,
     kClearedInvalid},
    // A node-read row of a node the read did not ask for is skipped:
    // Area1's row spoilt leaves its object of the browse without node data,
    // and makes no object of its own.
    {"type node read names a node not asked for",
     Query::AllBelowArea1,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::ForeignRow).For(Op::ReadNodes),
     When::Always,
     {0, {L"", L"Tank1", L"Tank2", L"Pump1"}, false, 0}},
    {"type node read answered twice",
     Query::TanksBelowArea1,
     {},
     Source::Cpm,
     AnswerPlan::Twice().For(Op::ReadNodes),
     When::Always,
     kTanks},
    // A failing second pass never undoes the first: Area1 stays.
    {"type second browse refused",
     Query::AllBelowArea1,
     {},
     Source::Browsing,
     AnswerPlan::Refused(WQ_E_FAIL),
     When::Second,
     {0, {L"Area1"}, false, 0}},
    {"type second browse fails",
     Query::AllBelowArea1,
     {},
     Source::Browsing,
     AnswerPlan::Failed(WQ_E_FAIL),
     When::Second,
     {0, {L"Area1"}, false, 0}},
    {"type second rows fail",
     Query::AllBelowArea1,
     {},
     Source::Enum,
     AnswerPlan::Failed(WQ_E_FAIL),
     When::Second,
     {0, {L"Area1"}, false, 0}},
    // A rejected answer fails the search in any pass.
    {"type second rows of the wrong type",
     Query::AllBelowArea1,
     {},
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::WrongType),
     When::Second,
     kClearedInvalid},

    // --- By property names -------------------------------------------------------
    {"names no plant-model source", Query::Level, Without(&RuntimeOptions::cpmSource), Source::Cpm,
     AnswerPlan::OnWorker(), When::Always, kLeft},
    {"names type search refused",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::Refused(WQ_E_FAIL).For(Op::FindNodeTypes),
     When::Always,
     kLeft},
    {"names type search never answered",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::Dropped().For(Op::FindNodeTypes),
     When::Always,
     kLeft},
    {"names type search late",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::Held().For(Op::FindNodeTypes),
     When::Late,
     kLeft},
    {"names type search fails",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::Failed(WQ_E_FAIL).For(Op::FindNodeTypes),
     When::Always,
     kLeft},
    {"names type search fails with its columns",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::FailedKeepingColumns(WQ_E_FAIL).For(Op::FindNodeTypes),
     When::Always,
     kLeft},
    {"names type search with references of the wrong type",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::WrongType).For(Op::FindNodeTypes),
     When::Always,
     kClearedInvalid},
    {"names type search without name array",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(2, Malformation::NullArray).For(Op::FindNodeTypes),
     When::Always,
     kClearedInvalid},
    // One type name less would leave Plant2's tanks out: the search fails.
    {"names type search with a short name column",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(2, Malformation::ShortColumn).For(Op::FindNodeTypes),
     When::Always,
     kClearedInvalid},
    {"names no browsing source", Query::Level, Without(&RuntimeOptions::browsingSource),
     Source::Browsing, AnswerPlan::OnWorker(), When::Always, kCleared},
    {"names browse refused",
     Query::Level,
     {},
     Source::Browsing,
     AnswerPlan::Refused(WQ_E_FAIL),
     When::Always,
     kCleared},
    {"names rows of the wrong type",
     Query::Level,
     {},
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::WrongType),
     When::Always,
     kClearedInvalid},
    {"names in a view",
     Query::LevelInArea1,
     {},
     Source::Enum,
     AnswerPlan::OnWorker(),
     When::Always,
     kTanks},
    // The view's second browse rejected would leave the view Area1 alone.
    {"names view's second rows of the wrong type",
     Query::LevelInArea1,
     {},
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::WrongType),
     When::Second,
     kClearedInvalid},
    {"names node read refused",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::Refused(WQ_E_FAIL).For(Op::ReadNodes),
     When::Always,
     kCleared},
    {"names node read fails",
     Query::Level,
     {},
     Source::Cpm,
     AnswerPlan::Failed(WQ_E_FAIL).For(Op::ReadNodes),
     When::Always,
     kCleared},

    // --- By expression -------------------------------------------------------------
    {"query no plant-model source", Query::LevelAbove10, Without(&RuntimeOptions::cpmSource),
     Source::Cpm, AnswerPlan::OnWorker(), When::Always, kLeft},
    {"query refused",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Refused(WQ_E_FAIL).For(Op::Query),
     When::Always,
     kLeft},
    {"query never answered",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Dropped().For(Op::Query),
     When::Always,
     kLeft},
    {"query late",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Held().For(Op::Query),
     When::Late,
     kLeft},
    {"query fails",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Failed(WQ_E_FAIL).For(Op::Query),
     When::Always,
     kLeft},
    {"query with hits of the wrong type",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::WrongType).For(Op::Query),
     When::Always,
     kClearedInvalid},
    {"query with errors of the wrong type",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(5, Malformation::WrongType).For(Op::Query),
     When::Always,
     kClearedInvalid},
    // A column shorter than the other: hits or their errors are missing,
    // the search fails.
    {"query with a short hit column",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::ShortColumn).For(Op::Query),
     When::Always,
     kClearedInvalid},
    {"query with a short error column",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(5, Malformation::ShortColumn).For(Op::Query),
     When::Always,
     kClearedInvalid},
    // The scoped query's one hit missing from its column is no "nothing
    // found".
    {"query with its one hit missing",
     Query::LevelAbove10AtTank1,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::ShortColumn).For(Op::Query),
     When::Always,
     kClearedInvalid},
    {"query with a null hit",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::NullRow).For(Op::Query),
     When::Always,
     {0, {L"Tank1"}, false, 0}},
    {"query with an all-zero hit",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::ZeroRow).For(Op::Query),
     When::Always,
     {0, {L"Tank1"}, false, 0}},
    {"query with a hit of no node",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::ForeignRow).For(Op::Query),
     When::Always,
     {0, {L"Tank1"}, false, 0}},
    {"query answered inside the call",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Inline().For(Op::Query),
     When::Always,
     kTanks},
    // The browse of the hits' nodes answers a row of another node: skipped,
    // so the hit it replaced is missing.
    {"query rows name a node not asked for",
     Query::LevelAbove10,
     {},
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::ForeignRow),
     When::Always,
     {0, {L"Tank1"}, false, 0}},
    {"query browse refused",
     Query::LevelAbove10,
     {},
     Source::Browsing,
     AnswerPlan::Refused(WQ_E_FAIL),
     When::Always,
     kCleared},
    {"query rows fail",
     Query::LevelAbove10,
     {},
     Source::Enum,
     AnswerPlan::Failed(WQ_E_FAIL),
     When::Always,
     kCleared},
    {"query node read with a null reference array",
     Query::LevelAbove10,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::NullArray).For(Op::ReadNodes),
     When::Always,
     kClearedInvalid},
    // A failing second pass never undoes the first: Tank1 stays.
    {"query second pass refused",
     Query::LevelAbove10AtTank1,
     {},
     Source::Cpm,
     AnswerPlan::Refused(WQ_E_FAIL).For(Op::Query),
     When::Second,
     {0, {L"Tank1"}, false, 0}},
    {"query second pass never answered",
     Query::LevelAbove10AtTank1,
     {},
     Source::Cpm,
     AnswerPlan::Dropped().For(Op::Query),
     When::Second,
     {0, {L"Tank1"}, false, 0}},
    {"query second pass fails",
     Query::LevelAbove10AtTank1,
     {},
     Source::Cpm,
     AnswerPlan::Failed(WQ_E_FAIL).For(Op::Query),
     When::Second,
     {0, {L"Tank1"}, false, 0}},
    // A rejected answer fails the search in any pass.
    {"query second pass malformed",
     Query::LevelAbove10AtTank1,
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::WrongType).For(Op::Query),
     When::Second,
     kClearedInvalid},
};

// Google Test finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.what;
}

class SearchAnswerTest : public SearchTest, public testing::WithParamInterface<AnswerCase> {
protected:
    SearchOutcome Run(Query query)
    {
        TVar none;
        switch (query) {
            case Query::TanksBelowArea1:
                return Search(kByType, {Str(L"Tank").v, Str(kArea1).v});
            case Query::PumpsBelowArea1:
                return Search(kByType, {Str(L"Pump").v, Str(kArea1).v});
            case Query::AllBelowArea1:
                return Search(kByType, {none.v, Str(kArea1).v});
            case Query::Level: {
                TVar names = VarList(Str(L"Level"));
                return Search(kByPropertyNames, {names.v, none.v});
            }
            case Query::LevelInArea1: {
                TVar names = VarList(Str(L"Level"));
                return Search(kByPropertyNames, {names.v, Str(kArea1).v});
            }
            case Query::LevelAbove10:
            case Query::LevelAbove10AtTank1: {
                TVar conditions = VarList(Str(L"Level > 10"));
                TVar text = Str(L"");
                std::vector<WQVARIANT> args{conditions.v, text.v, text.v};
                TVar scope = Str(kTank1);
                if (query == Query::LevelAbove10AtTank1) {
                    args.push_back(scope.v);
                }
                return Search(kByExpression, args);
            }
        }
        return {};
    }
};

// Plans the trouble, searches, compares the outcome, delivers a late answer if there is one, and
// then searches again with the sources restored. The order matters: a held answer may be released
// only after the outcome was checked, or it would no longer be late.
TEST_P(SearchAnswerTest, Search)
{
    const AnswerCase& c = GetParam();
    // Comes first, because the answers are planned on the runtime it starts.
    StartSearching(lumora_runtime_test::kSmallPlant, c.options);
    switch (c.when) {
        case When::Always:
            // Stays in force for all matching requests, so both passes of a search meet it, until
            // ResetAnswers is called.
            rt->SetAnswer(c.source, c.plan);
            break;
        case When::Second:
            // Answers set this way are used up one by one, in the order they were set. The normal
            // one carries the same op as the plan so that both count the same kind of request: in
            // "query second pass refused" the first Query is answered and the second is refused.
            rt->SetNextAnswer(c.source, AnswerPlan::OnWorker().For(c.plan.op));
            rt->SetNextAnswer(c.source, c.plan);
            break;
        case When::Late:
            rt->SetNextAnswer(c.source, c.plan);
            // Forces one wait to report a timeout, so the case does not have to sit out a real
            // one. Later waits run normally, which is how the second browse of "type first browse
            // late" still gets its rows.
            KlavTestForceWaitResults(1, KLAV_WAIT_TIMEOUT);
            break;
    }
    ExpectOutcome(Run(c.query), c.expected);
    // Guards against a case that passes without meeting its trouble, for instance when the search
    // stopped earlier. Plans delivered by the worker are exempt, among them those of rows whose
    // source is switched off and gets no requests.
    if (c.plan.delivery != MemRuntime::Delivery::Worker) {
        EXPECT_GT(rt->RequestCount(c.source), 0u) << "the planned answer was not asked for";
    }
    // The late answer arrives now and is dropped.
    if (c.when == When::Late) {
        // Exactly one request can be held, since the plan was set for the next answer only.
        // Waiting for idle completes the delivery, so any harm it did would show in the search
        // below.
        EXPECT_EQ(rt->ReleaseHeld(c.source), 1u);
        EXPECT_TRUE(rt->WaitIdle());
    }
    // The model works on once the sources behave again.
    rt->ResetAnswers();
    // Removes forced wait results as well as the planned answers; one left over would make the
    // next search time out.
    KlavTestClearWaitHooks();
    // A source switched off in the options stays off for the whole test, so those cases cannot
    // expect the tanks.
    if (c.options.cpmSource && c.options.browsingSource && c.options.mainNameResolver) {
        // The same search for all cases, whatever they ran before, because it uses the resolver,
        // the browse, the rows and the node read. LastError must be back at 0, which shows that an
        // earlier failure does not stick.
        const SearchOutcome again = Run(Query::TanksBelowArea1);
        EXPECT_EQ(again.names, (Names{L"Tank1", L"Tank2"}));
        EXPECT_EQ(again.lastError, 0u);
    }
}

// Makes one test of each row. Google Test wants the names that CaseName produces to be unique
// within the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, SearchAnswerTest, testing::ValuesIn(kAnswerCases),
                         CaseName<AnswerCase>);

}  // namespace
}  // namespace lumora_e2e
