// The browsing source handler against the in-memory runtime's browsing
// source and its enumeration source.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/resultcodes.h"
#include "orvanel/browsingsourcehandler.h"
#include "plantobjecttest.h"

namespace plantobject_test {
namespace {

using CCLumora::CBrowseResult;
using CCLumora::CBrowsingSourceHandler;
using lumora_runtime_test::At;
using lumora_runtime_test::Count;
using lumora_runtime_test::RefIn;
using lumora_runtime_test::RefVar;
using lumora_runtime_test::Str;
using lumora_runtime_test::Text;
using lumora_runtime_test::VarList;
using MemRuntime::AnswerPlan;
using MemRuntime::Malformation;
using MemRuntime::Op;
using MemRuntime::Source;
using namespace std::chrono_literals;

// A status that a test puts into the caller's block to see it kept.
constexpr uint32_t kUntouched = 0x1234;
// The status column is read through its unsigned member, so the code is compared unsigned. In the
// traces the same code stands in decimal as 2147483652, which is 0x80000004.
constexpr uint32_t kInvalidArg = static_cast<uint32_t>(WQ_E_INVALIDARG);

// Browsing this path itself finds one node, while browsing the children of kArea1Path finds three.
// The tests rely on the counts 1 and 3 to tell whose answer reached a caller.
const wchar_t kTank1Path[] = L"Plant1.Production::North/Area1/Tank1";
const wchar_t kArea1Path[] = L"Plant1.Production::North/Area1";

using Browse = CCLumora::CBrowseKind;
using CCLumora::kBrowseChildren;
using CCLumora::kBrowseNamedNodes;
using CCLumora::kBrowseNameItself;

// The fixture owns one handler, made on first use rather than in SetUp. A test can therefore
// replace the runtime before the handler takes hold of the model.
class BrowsingSourceHandlerTest : public PlantObjectTest {
protected:
    // Starts a runtime with Start's default arguments. A test that needs other options resets rt
    // and starts again before its first browse.
    void SetUp() override
    {
        PlantObjectTest::SetUp();
        Start();
    }

    // The order matters: a held reply keeps a reference to the handler, so the held replies go
    // first and the runtime must come to rest before the reference count is read. Only then is the
    // fixture's own reference given back, ahead of the base class's teardown.
    void TearDown() override
    {
        // Null when the test made no handler of the fixture's own, or when it released the handler
        // itself and cleared the pointer.
        if (m_handler != nullptr) {
            // A test that fails between resetting the runtime and starting the next one may leave
            // rt empty.
            if (rt) {
                rt->DropHeld(Source::Browsing);
                rt->DropHeld(Source::Enum);
                EXPECT_TRUE(rt->WaitIdle());
            }
            // Exactly one reference may be left, the one taken in Handler(). A count of 2 would
            // mean that some reply was neither answered nor let go.
            EXPECT_EQ(CCLumora::test_hooks::RefCount(*m_handler), 1u)
                << "a reply still holds the handler";
            m_handler->Release();
        }
        PlantObjectTest::TearDown();
    }

    // Nothing guards the creation, so a test that browses from two threads calls this once before
    // it starts them.
    CBrowsingSourceHandler& Handler()
    {
        if (m_handler == nullptr) {
            m_handler = new CBrowsingSourceHandler(Model());
            // A new handler starts with a count of zero; this reference makes it the 1 that
            // TearDown expects.
            m_handler->AddRef();
        }
        return *m_handler;
    }

    // Browses `path` (consumed) into `block`, whose status starts as
    // kUntouched.
    static WQRESULT Run(CBrowsingSourceHandler& handler, TVar path, CBrowseResult& block,
                        const Browse& how = kBrowseNameItself)
    {
        // The marker needs no clearing later, as a plain number owns nothing. A browse that
        // delivers columns overwrites it, and one that fails must leave it.
        block.column[0].Get() = Code(kUntouched).v;
        // Ownership moves by hand: the raw value is copied and `path` is then reset to empty, so
        // its destructor cannot free what the handler is about to consume.
        WQVARIANT value = path.v;
        WqVariantInit(&path.v);
        const WQRESULT result = handler.GetBrowsingSourceObjects(1033, how, &value, &block);
        // Checked for each browse that goes through here, so the path must be consumed on
        // refusals, timeouts and a missing plant model just as on success.
        EXPECT_EQ(value.vt, WQVT_EMPTY) << "the path is consumed";
        // Does nothing when the path was consumed, and frees it when the expectation above has
        // failed.
        WqVariantClear(&value);
        return result;
    }

    // Uses the fixture's handler, making it if need be. The static form serves handlers that a
    // test owns and browses that run on another thread.
    WQRESULT Run(TVar path, CBrowseResult& block, const Browse& how = kBrowseNameItself)
    {
        return Run(Handler(), std::move(path), block, how);
    }

    // Type and payload must both match, so a status of another type that happens to hold the same
    // number does not pass as untouched.
    static bool Untouched(const CBrowseResult& block)
    {
        return block.column[0].Get().vt == WQVT_UI4 && block.column[0].Get().ulVal == kUntouched;
    }

    // Waits until some thread blocks on a foundation event.
    static bool WaitUntilBlocked()
    {
        // Polls in steps of a millisecond, 5000 times at most, so a browse that never blocks fails
        // the test after some seconds instead of hanging it.
        for (int i = 0; i < 5000; ++i) {
            if (KlavTestWaitingThreads(nullptr) > 0) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Holds one counted reference. A test that releases it early must set the pointer to null, or
    // TearDown would use the handler again.
    CBrowsingSourceHandler* m_handler = nullptr;
};

// --- Browses that work ------------------------------------------------------

TEST_F(BrowsingSourceHandlerTest, BrowsesPathsAndNodeReferences)
{
    // The browse names are the nodes' names.
    const struct {
        const char* label;
        // A function rather than a value, because node references can only be looked up in the
        // runtime that the running test has started.
        TVar (*path)(const MemRuntime::Runtime&);
        Browse how;
        // Compared by position, so the order counts: the children of Area1 are expected as Tank2,
        // Tank1, Pump1, and named nodes in the order in which they were passed.
        std::vector<std::wstring> names;
    } cases[] = {
        {"a path",
         [](const MemRuntime::Runtime&) { return Str(kTank1Path); },
         kBrowseNameItself,
         {L"Tank1"}},
        {"node references",
         [](const MemRuntime::Runtime& r) {
             return VarList(RefVar(r.NodeRefOf(L"Tank1")), RefVar(r.NodeRefOf(L"Pump1")));
         },
         kBrowseNamedNodes,
         {L"Tank1", L"Pump1"}},
        {"the children of a path",
         [](const MemRuntime::Runtime&) { return Str(kArea1Path); },
         kBrowseChildren,
         {L"Tank2", L"Tank1", L"Pump1"}},
    };
    rt->EnableRequestLog(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this the log would still hold the previous case's two requests, and the count
        // below would not fit.
        rt->ClearRequestLog();
        CBrowseResult block;
        ASSERT_EQ(Run(c.path(*rt), block, c.how), WQ_S_OK);
        EXPECT_EQ(block.column[CBrowseResult::kStatus].Get().ulVal, 0u);
        // The browse names come as an array of strings; the other columns after the status are
        // arrays of variants.
        for (size_t i = 1; i < CBrowseResult::kColumnCount; ++i) {
            const uint16_t expected = i == CBrowseResult::kBrowseNames ? WQVT_ARRAY | WQVT_STR
                                                                       : WQVT_ARRAY | WQVT_VARIANT;
            EXPECT_EQ(block.column[i].Get().vt, expected) << "column " << i;
        }
        const WQVARIANT& names = block.column[CBrowseResult::kBrowseNames].Get();
        // Both counts are asserted before the loop reads elements by index. They also show that
        // the columns run in parallel, one row for each node.
        ASSERT_EQ(Count(block.column[CBrowseResult::kNodeRefs].Get()), c.names.size());
        ASSERT_EQ(Count(names), c.names.size());
        for (uint32_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(Text(At(names, i).v), c.names[i]);
            // Row i must refer to the node whose name stands in row i, which catches columns that
            // have the right content in different orders.
            EXPECT_TRUE(
                MemRuntime::SameRef(RefIn(At(block.column[CBrowseResult::kRowRefs].Get(), i).v),
                                    rt->NodeRefOf(c.names[i])));
        }
        EXPECT_EQ(CCLumora::test_hooks::LastResult(Handler()), WQ_S_OK);

        // What the sources were asked.
        std::vector<MemRuntime::RequestRecord> log;
        // Requests to other sources are filtered out, so they cannot disturb the count or the
        // order checked below.
        for (auto& record : rt->RequestLog()) {
            if (record.source == Source::Browsing || record.source == Source::Enum) {
                log.push_back(std::move(record));
            }
        }
        // One browse is exactly two requests in a fixed order: the browsing source is asked for an
        // enumeration source, and that one is then asked for the objects.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].op, Op::GetEnumSource);
        // Arguments 0 and 1 are compared here and those from 3 onwards below; argument 2 is
        // compared in neither slice. The 1033 further down is the language that Run passes in.
        const std::vector<std::string> head(log[0].args.begin(), log[0].args.begin() + 2);
        EXPECT_EQ(head, (std::vector<std::string>{"4:0", std::to_string(c.how.mode)}));
        const std::vector<std::string> tail(log[0].args.begin() + 3, log[0].args.end());
        EXPECT_EQ(tail, (std::vector<std::string>{
                            "50:\"*\"", "50:\"\"", "1033", std::to_string(c.how.scope),
                            std::to_string(c.how.option), std::to_string(c.how.extra), "object"}));
        EXPECT_EQ(log[1].op, Op::GetObjects);
        EXPECT_EQ(log[1].args[0], "0");
        // The handler asks for as many objects as the browse found: 1 for Tank1, 2 for the node
        // references and 3 for the children of Area1.
        EXPECT_EQ(log[1].args[1], std::to_string(c.names.size()));
    }
    EXPECT_TRUE(Traced().empty());
}

TEST_F(BrowsingSourceHandlerTest, AnswersInsideTheCall)
{
    // Both answers arrive before the request call returns, thus before the handler begins to wait.
    // An answer that comes this early must still end the wait.
    rt->SetNextAnswer(Source::Browsing, AnswerPlan::Inline());
    rt->SetNextAnswer(Source::Enum, AnswerPlan::Inline());
    CBrowseResult block;
    EXPECT_EQ(Run(Str(kTank1Path), block), WQ_S_OK);
    EXPECT_EQ(Count(block.column[CBrowseResult::kNodeRefs].Get()), 1u);
}

// --- A handler that cannot browse --------------------------------------------

TEST_F(BrowsingSourceHandlerTest, WithoutPlantModel)
{
    // A handler of the test's own, since the fixture's would be given a model. The fixture's
    // pointer stays null, and TearDown has nothing to release.
    auto* handler = new CBrowsingSourceHandler(nullptr);
    handler->AddRef();
    CBrowseResult block;
    EXPECT_EQ(Run(*handler, Str(kTank1Path), block), WQ_E_NOTINITIALIZED);
    EXPECT_TRUE(Untouched(block));
    handler->Release();
    // The browse ends before any source is asked, although Run has checked that the path was
    // consumed all the same.
    EXPECT_EQ(rt->RequestCount(Source::Browsing), 0u);
    EXPECT_TRUE(Traced().empty());
}

TEST_F(BrowsingSourceHandlerTest, PlantModelWithoutBrowsingSource)
{
    // Handler() has not run yet, so the handler made by the browse below gets the model of the
    // second runtime.
    rt.reset();
    MemRuntime::RuntimeOptions options;
    options.browsingSource = false;
    Start(lumora_runtime_test::kSmallPlant, options);
    CBrowseResult block;
    // A model without a browsing source gives another code than a missing model, which is
    // WQ_E_NOTINITIALIZED in the test before.
    EXPECT_EQ(Run(Str(kTank1Path), block), WQ_E_FAIL);
    EXPECT_TRUE(Untouched(block));
    EXPECT_TRUE(Traced().empty());
}

// --- Failed exchanges -----------------------------------------------------------

TEST_F(BrowsingSourceHandlerTest, FailedExchanges)
{
    // Two different codes keep a refused request apart from an answer that reports a failure. The
    // traces print them unsigned: 2147483667 is 0x80000013 and 2147483676 is 0x8000001C.
    const WQRESULT refusal = WQ_E_NOTSUPPORTED;
    const WQRESULT failure = WQ_E_NOTFOUND;
    const struct {
        const char* label;
        Source source;
        AnswerPlan plan;
        WQRESULT result;
        // The complete list of expected lines. It is empty for the enumeration answered with a
        // failure, which is returned to the caller without a trace.
        std::vector<std::string> traces;
    } cases[] = {
        {"browse refused",
         Source::Browsing,
         AnswerPlan::Refused(refusal),
         refusal,
         {"CCLumora::CBrowsingSourceHandler::GetBrowsingSourceObjects - Failed to "
          "GetBrowsingSourceObjects 2147483667"}},
        {"browse answered with a failure",
         Source::Browsing,
         AnswerPlan::Failed(failure),
         failure,
         {"Error received from EnumSource 2147483676 "}},
        {"browse reply released unanswered",
         Source::Browsing,
         AnswerPlan::Dropped(),
         WQ_E_FAIL,
         {"CBrowsingSourceHandler::GetEnumSource: the reply was released without an answer"}},
        {"enumeration refused",
         Source::Enum,
         AnswerPlan::Refused(refusal),
         refusal,
         {"CCLumora::CBrowsingSourceHandler::GetObjects Received Error from DataSource Err "
          ":2147483667"}},
        {"enumeration answered with a failure",
         Source::Enum,
         AnswerPlan::Failed(failure),
         failure,
         {}},
        {"enumeration reply released unanswered",
         Source::Enum,
         AnswerPlan::Dropped(),
         WQ_E_FAIL,
         {"CBrowsingSourceHandler::GetObjects: the reply was released without an answer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zephtrace::testing::ClearCaptured();
        // The plan holds for one answer of that source. In the enumeration cases the browsing
        // source has answered well by then, and the block must still be left alone.
        rt->SetNextAnswer(c.source, c.plan);
        CBrowseResult block;
        EXPECT_EQ(Run(Str(kTank1Path), block), c.result);
        EXPECT_TRUE(Untouched(block)) << "the caller's block is untouched";
        EXPECT_EQ(Traced(), c.traces);
        // The handler browses again as if nothing had happened.
        ASSERT_TRUE(rt->WaitIdle());
        // Takes the same block again, which shows that the handler is not stuck in the failed
        // exchange and that the marker gives way to a good answer.
        EXPECT_EQ(Run(Str(kTank1Path), block), WQ_S_OK);
        EXPECT_EQ(Count(block.column[CBrowseResult::kNodeRefs].Get()), 1u);
    }
}

TEST_F(BrowsingSourceHandlerTest, BrowseWithoutItems)
{
    CBrowseResult block;
    // The path names no node of the plant, so the browsing source answers successfully with zero
    // items. The handler turns that into an error code of its own.
    EXPECT_EQ(Run(Str(L"Plant1.Production::North/Area1/Nothing"), block), BROWSING_E_NONODES);
    EXPECT_TRUE(Untouched(block));
    EXPECT_EQ(rt->RequestCount(Source::Enum), 0u) << "no enumeration is asked for";
    EXPECT_EQ(Traced(), std::vector<std::string>{"CCLumora::CBrowsingSourceHandler::GetObjects No "
                                                 "nodes received from browsing data source "});
}

// A browse reply without enumeration source: nothing is enumerated, not even
// the source that an earlier browse of the same handler handed over.
TEST_F(BrowsingSourceHandlerTest, BrowseReplyWithoutEnumerationSource)
{
    CBrowseResult block;
    // Leaves the handler with an enumeration source from a good browse, the one that must not be
    // used again below.
    ASSERT_EQ(Run(Str(kTank1Path), block), WQ_S_OK);
    rt->SetNextAnswer(Source::Browsing, AnswerPlan::Malformed(1, Malformation::WrongType));
    // The call succeeds although nothing was delivered; the caller can tell only by its status,
    // which has not changed.
    EXPECT_EQ(Run(Str(kArea1Path), block, kBrowseChildren), WQ_S_OK);
    EXPECT_TRUE(Untouched(block));
    // The one enumeration belongs to the first browse.
    EXPECT_EQ(rt->RequestCount(Source::Enum), 1u);
    EXPECT_EQ(CCLumora::test_hooks::LastResult(Handler()), WQ_S_OK);
    EXPECT_TRUE(Traced().empty());
}

// Columns 1, 2, 3 and 5 to 9 must be arrays of variants; 4 and 10 may hold
// anything.
TEST_F(BrowsingSourceHandlerTest, EnumerationColumnTypes)
{
    const struct {
        // Position in the enumeration's answer, where 0 is the status.
        uint32_t column;
        Malformation how;
        // A column that is merely too short is accepted, as the last case shows: the types are
        // checked, the lengths are not.
        bool rejected;
    } cases[] = {
        {1, Malformation::WrongType, true}, {2, Malformation::WrongType, true},
        {3, Malformation::NullArray, true}, {3, Malformation::Scalar, true},
        {5, Malformation::WrongType, true}, {6, Malformation::WrongType, true},
        {7, Malformation::NullArray, true}, {8, Malformation::WrongType, true},
        {9, Malformation::Scalar, true},    {4, Malformation::WrongType, false},
        {4, Malformation::Scalar, false},   {10, Malformation::WrongType, false},
        {10, Malformation::Scalar, false},  {2, Malformation::ShortColumn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("column " + std::to_string(c.column) + " malformation " +
                     std::to_string(static_cast<int>(c.how)));
        zephtrace::testing::ClearCaptured();
        rt->SetNextAnswer(Source::Enum, AnswerPlan::Malformed(c.column, c.how));
        CBrowseResult block;
        // The call itself succeeds even for a rejected answer. The rejection shows in the block's
        // status and in its rejection code.
        EXPECT_EQ(Run(Str(kArea1Path), block, kBrowseChildren), WQ_S_OK);
        const WQVARIANT& status = block.column[CBrowseResult::kStatus].Get();
        if (c.rejected) {
            EXPECT_EQ(status.vt, WQVT_UI4);
            EXPECT_EQ(status.ulVal, kInvalidArg);
            EXPECT_EQ(Traced(), std::vector<std::string>{"CCLumora::CBrowsingSourceHandler::"
                                                         "OnGetObjects Invalid Argument "
                                                         "2147483652"});
        } else {
            EXPECT_EQ(status.ulVal, 0u);
            EXPECT_EQ(Count(block.column[CBrowseResult::kNodeRefs].Get()), 3u);
            EXPECT_TRUE(Traced().empty());
        }
        EXPECT_EQ(block.rejected, c.rejected ? WQ_E_INVALIDARG : WQ_S_OK);
        EXPECT_EQ(CCLumora::test_hooks::LastResult(Handler()), WQ_S_OK)
            << "the answer's own status";
    }
}

// A browse copies only the columns its caller names, yet checks every
// column: a column it does not copy still rejects the answer when its type
// is wrong.
TEST_F(BrowsingSourceHandlerTest, OnlyTheColumnsTheCallerReadsAreCopied)
{
    // A bit mask in which bit i stands for column i. The first column is not in it, which is why
    // its rows are counted below.
    const uint32_t read = CBrowseResult::kConvertedColumns;
    // The rejected answer first, on a handler without earlier columns.
    for (const bool spoilt : {true, false}) {
        SCOPED_TRACE(spoilt ? "column 5 of a wrong type" : "well formed");
        if (spoilt) {
            rt->SetNextAnswer(Source::Enum, AnswerPlan::Malformed(5, Malformation::WrongType));
        }
        CBrowseResult block;
        block.column[0].Get() = Code(kUntouched).v;
        TVar path = Str(kArea1Path);
        WQVARIANT value = path.v;
        WqVariantInit(&path.v);
        // Called directly because Run does not pass the fifth argument, the mask of columns to
        // copy.
        EXPECT_EQ(Handler().GetBrowsingSourceObjects(1033, kBrowseChildren, &value, &block, read),
                  WQ_S_OK);
        WqVariantClear(&value);
        EXPECT_EQ(block.rejected, spoilt ? WQ_E_INVALIDARG : WQ_S_OK);
        for (size_t i = 1; i < CBrowseResult::kColumnCount; ++i) {
            // On the rejected pass nothing may be filled. This holds only because that pass comes
            // first: after a good answer the handler would show the columns it had kept.
            const bool copied = !spoilt && (read & (1u << i)) != 0;
            EXPECT_EQ(block.column[i].Get().vt != WQVT_EMPTY, copied) << "column " << i;
        }
        if (!spoilt) {
            EXPECT_EQ(Count(block.column[CBrowseResult::kRowRefs].Get()), 3u);
        }
        // The first column, not copied, is counted instead.
        EXPECT_EQ(block.countedRows.recorded, !spoilt);
        EXPECT_EQ(block.countedRows.opened, !spoilt);
        // Area1 has three children, so the count gives the number of rows without a copy of the
        // column.
        EXPECT_EQ(block.countedRows.count, spoilt ? 0u : 3u);
    }
    // Copied, it is not counted.
    CBrowseResult block;
    // Without a mask the columns are all copied.
    ASSERT_EQ(Run(Str(kArea1Path), block, kBrowseChildren), WQ_S_OK);
    EXPECT_EQ(Count(block.column[CBrowseResult::kNodeRefs].Get()), 3u);
    EXPECT_FALSE(block.countedRows.recorded);
}

// A rejected answer replaces only the status: the caller sees the earlier
// answer's columns again, as the handler keeps them.
TEST_F(BrowsingSourceHandlerTest, RejectedAnswerLeavesTheEarlierColumns)
{
    CBrowseResult first;
    ASSERT_EQ(Run(Str(kArea1Path), first, kBrowseChildren), WQ_S_OK);
    ASSERT_EQ(Count(first.column[CBrowseResult::kNodeRefs].Get()), 3u);

    rt->SetNextAnswer(Source::Enum, AnswerPlan::Malformed(1, Malformation::WrongType));
    CBrowseResult second;
    // Had the answer been accepted, Tank1 would give one row; the caller sees the three rows of
    // Area1 instead.
    ASSERT_EQ(Run(Str(kTank1Path), second), WQ_S_OK);
    const WQVARIANT& status = second.column[CBrowseResult::kStatus].Get();
    EXPECT_EQ(status.vt, WQVT_UI4);
    EXPECT_EQ(status.ulVal, kInvalidArg);
    for (size_t i = 1; i < CBrowseResult::kColumnCount; ++i) {
        // Starts at 1 because 0 means equal: a comparison that fails without writing its result
        // cannot pass.
        int32_t same = 1;
        EXPECT_EQ(WqVariantCompare(&second.column[i].Get(), &first.column[i].Get(), &same),
                  WQ_S_OK);
        EXPECT_EQ(same, 0) << "column " << i;
    }
}

// --- Waits ------------------------------------------------------------------------

// A wait that ends otherwise than signalled fails the browse; the answer
// that comes later is dropped and reaches no later browse.
TEST_F(BrowsingSourceHandlerTest, ForcedWaitResults)
{
    const struct {
        // What the forced wait returns. Only the timeout code leads to WQ_E_TIMEOUT; the other
        // values lead to WQ_E_FAIL with the number in the trace.
        uint32_t wait;
        WQRESULT result;
        const char* text;
    } results[] = {
        {KLAV_WAIT_TIMEOUT, WQ_E_TIMEOUT, " has timeout!"},
        {7, WQ_E_FAIL, ": unexpected event result = 7"},
        {1, WQ_E_FAIL, ": unexpected event result = 1"},
        {KLAV_WAIT_FAILED, WQ_E_FAIL, ": unexpected event result = 4294967295"},
    };
    // The line about a dropped answer is a notice, so the level must be raised for it to be
    // captured.
    zephtrace::testing::SetFlagsWord("Orvanel", CCLumora::kTraceLevelNotice);
    for (const bool second : {false, true}) {
        // The source whose answer is held back, and so the one of the two waits that is made to
        // fail.
        const Source held = second ? Source::Enum : Source::Browsing;
        const std::string waitName =
            second ? "CBrowsingSourceHandler::GetObjects" : "CBrowsingSourceHandler::GetEnumSource";
        const std::string completion = second ? "CCLumora::CBrowsingSourceHandler::OnGetObjects"
                                              : "CCLumora::CBrowsingSourceHandler::OnEnumSource";
        for (const auto& r : results) {
            SCOPED_TRACE(waitName + r.text);
            ASSERT_TRUE(rt->WaitIdle());
            zephtrace::testing::ClearCaptured();
            rt->SetNextAnswer(held, AnswerPlan::Held());
            CBrowseResult block;
            WQRESULT result = 1;
            if (!second) {
                // Applies to one wait only. The browse runs on this thread, as its first wait
                // returns at once with the forced result.
                KlavTestForceWaitResults(1, r.wait);
                result = Run(Str(kTank1Path), block);
            } else {
                // The first wait is under way before the second is forced.
                rt->SetNextAnswer(Source::Browsing, AnswerPlan::Held());
                std::thread browse([&] { result = Run(Handler(), Str(kTank1Path), block); });
                ASSERT_TRUE(rt->WaitForHeld(Source::Browsing, 1, 10s));
                // A held reply shows that the request has arrived, not that the browse is already
                // waiting. Without this check the forced result could strike the first wait.
                ASSERT_TRUE(WaitUntilBlocked());
                KlavTestForceWaitResults(1, r.wait);
                // Answers the first exchange, so the browse moves on to the enumeration, whose
                // wait then takes the forced result.
                EXPECT_EQ(rt->ReleaseHeld(Source::Browsing), 1u);
                browse.join();
            }
            EXPECT_EQ(result, r.result);
            EXPECT_TRUE(Untouched(block));
            EXPECT_EQ(Traced(), std::vector<std::string>{waitName + r.text});

            // The next browse on the same handler gets its own answer; the
            // late one of the failed browse is dropped.
            zephtrace::testing::ClearCaptured();
            EXPECT_EQ(rt->ReleaseHeld(held), 1u);
            ASSERT_TRUE(rt->WaitIdle());
            // Browses Area1 where the failed browse asked for Tank1: a late answer that leaked
            // through would show as one row instead of three.
            EXPECT_EQ(Run(Str(kArea1Path), block, kBrowseChildren), WQ_S_OK);
            EXPECT_EQ(Count(block.column[CBrowseResult::kNodeRefs].Get()), 3u);
            EXPECT_EQ(Traced(), std::vector<std::string>{
                                    completion + " dropped an answer to an earlier request"});
        }
    }
}

// A late answer that is still on its way keeps the handler alive after its
// creator has let go.
TEST_F(BrowsingSourceHandlerTest, LateAnswerAfterTheCreatorLetGo)
{
    rt->SetNextAnswer(Source::Browsing, AnswerPlan::Held());
    KlavTestForceWaitResults(1, KLAV_WAIT_TIMEOUT);
    CBrowseResult block;
    EXPECT_EQ(Run(Str(kTank1Path), block), WQ_E_TIMEOUT);
    // One reference is the fixture's and the other belongs to the reply that is still held.
    EXPECT_EQ(CCLumora::test_hooks::RefCount(Handler()), 2u) << "the held reply keeps the handler";
    m_handler->Release();
    m_handler = nullptr;
    // Delivers the answer when only the reply keeps the handler alive, so the handler must last
    // until that call is over.
    EXPECT_EQ(rt->ReleaseHeld(Source::Browsing), 1u);
    EXPECT_TRUE(rt->WaitIdle());
}

// One browse at a time: a second caller waits for the first to finish.
TEST_F(BrowsingSourceHandlerTest, SecondBrowseWaitsForTheFirst)
{
    // Only the first answer is held; the second browse would be answered at once if it got as far
    // as the source.
    rt->SetNextAnswer(Source::Browsing, AnswerPlan::Held());
    CBrowseResult first;
    CBrowseResult second;
    // Makes the handler here, so that the two threads do not both try to create it.
    Handler();
    std::thread a([&] { EXPECT_EQ(Run(*m_handler, Str(kTank1Path), first), WQ_S_OK); });
    ASSERT_TRUE(rt->WaitForHeld(Source::Browsing, 1, 10s));
    std::thread b(
        [&] { EXPECT_EQ(Run(*m_handler, Str(kArea1Path), second, kBrowseChildren), WQ_S_OK); });
    // Give the second thread time to run into the lock.
    std::this_thread::sleep_for(20ms);
    // The second browse has not even asked its source, so the whole exchange is kept apart, not
    // just the storing of the answer.
    EXPECT_EQ(rt->RequestCount(Source::Browsing), 1u) << "the second browse waits";
    EXPECT_EQ(rt->ReleaseHeld(Source::Browsing), 1u);
    a.join();
    b.join();
    // Each caller gets the rows of its own path, 1 for Tank1 and 3 for the children of Area1.
    EXPECT_EQ(Count(first.column[CBrowseResult::kNodeRefs].Get()), 1u);
    EXPECT_EQ(Count(second.column[CBrowseResult::kNodeRefs].Get()), 3u);
}

}  // namespace
}  // namespace plantobject_test
