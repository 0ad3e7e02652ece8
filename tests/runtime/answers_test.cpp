// How the sources answer: on their worker by default, and every test mode of
// AnswerPlan (inline, held, dropped, twice, refused, failed, malformed), per
// source and per request; releasing sources from inside their own replies;
// the request log; many requests from several threads.
#include <gtest/gtest.h>

#include "runtimetest.h"

namespace {

using namespace lumora_runtime_test;
using namespace MemRuntime;

// Gives each test a started runtime and one Cpm source. Other sources are made in the tests that
// need them.
class AnswersTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        Start();
        cpm = Make<HmiGfx::ICpmSource>(Source::Cpm, HmiGfx::IID_ICpmSource);
        ASSERT_TRUE(cpm);
    }
    void TearDown() override
    {
        cpm.Reset();
        RuntimeTest::TearDown();
    }
    WQRESULT ReadNodes(NodeReadReply* reply)
    {
        // Asks for two nodes, which is why an intact answer has two elements in each of its
        // columns. The list is released on return, before an answer from the worker need have
        // come.
        TVar nodes = VarList(Str(L"Tank1"), Str(L"Pump1"));
        return cpm->ReadNodes(nodes.v, 0, reply);
    }
    Ptr<HmiGfx::ICpmSource> cpm;
};

// An answer plan with what it should lead to: the return value of the request, the number of
// replies and the thread they come on. Where calls is 0, onWorker plays no part.
struct DeliveryCase {
    const char* name;
    AnswerPlan plan;
    WQRESULT result;  // of the request
    size_t calls;
    bool onWorker;
};

class DeliveryTest : public AnswersTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, AnswersAsPlanned)
{
    const DeliveryCase& k = GetParam();
    // Covers one request only, so the second request at the end of the test is answered in the
    // default way.
    rt->SetNextAnswer(Source::Cpm, k.plan);
    Ptr<NodeReadReply> reply(new NodeReadReply());
    ASSERT_EQ(k.result, ReadNodes(reply.get()));
    if (k.plan.delivery == Delivery::Inline) {
        // Already answered, on this thread, before the call returned.
        ASSERT_EQ(1u, reply->log.Size());
        // Inline is the one delivery that can be checked before Settle, as the reply has run
        // inside the request itself.
        EXPECT_EQ(std::this_thread::get_id(), reply->log.At(0).thread);
    }
    // Waits until the worker is done, so that a missing or surplus reply shows in the count and
    // not as a timeout.
    Settle();
    ASSERT_EQ(k.calls, reply->log.Size());
    EXPECT_EQ(1u, reply->Refs()) << "answered or dropped, the reply is released";
    for (size_t i = 0; i < k.calls; ++i) {
        const Call& c = reply->log.At(i);
        EXPECT_EQ(k.onWorker, c.thread == rt->WorkerThread(Source::Cpm));
        if (k.plan.delivery == Delivery::FailStatus) {
            EXPECT_EQ(static_cast<uint32_t>(k.plan.status), U32(c.args[0].v));
            // A plain failure carries the status alone and leaves columns 1 to 7 empty. The
            // variant below sends the same status with both rows still in place, so a caller
            // cannot conclude from data being there that the request succeeded.
            for (size_t col = 1; col < 8; ++col) {
                EXPECT_EQ(WQVT_EMPTY, c.args[col].v.vt) << col;
            }
        } else if (k.plan.delivery == Delivery::FailKeepColumns) {
            EXPECT_EQ(static_cast<uint32_t>(k.plan.status), U32(c.args[0].v));
            for (size_t col = 1; col < 8; ++col) {
                EXPECT_EQ(2u, Count(c.args[col].v)) << col;
            }
        } else {
            EXPECT_EQ(2u, Count(c.args[1].v));
        }
    }
    // The next request answers normally again.
    Ptr<NodeReadReply> next(new NodeReadReply());
    ASSERT_EQ(WQ_S_OK, ReadNodes(next.get()));
    ASSERT_TRUE(next->log.WaitFor(1));
    EXPECT_EQ(rt->WorkerThread(Source::Cpm), next->log.At(0).thread);
}

// Refused and Failed differ in where the error shows. Refused returns it from the request and
// never calls the reply; Failed returns WQ_S_OK and passes the error as the status of the reply.
const DeliveryCase kDeliveries[] = {
    {"Worker", AnswerPlan::OnWorker(), WQ_S_OK, 1, true},
    {"Inline", AnswerPlan::Inline(), WQ_S_OK, 1, false},
    {"Twice", AnswerPlan::Twice(), WQ_S_OK, 2, true},
    {"Dropped", AnswerPlan::Dropped(), WQ_S_OK, 0, true},
    {"Refused", AnswerPlan::Refused(static_cast<WQRESULT>(0x80004005u)),
     static_cast<WQRESULT>(0x80004005u), 0, true},
    {"Failed", AnswerPlan::Failed(WQ_E_TIMEOUT), WQ_S_OK, 1, true},
    {"FailedKeepingColumns", AnswerPlan::FailedKeepingColumns(WQ_E_TIMEOUT), WQ_S_OK, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Plans, DeliveryTest, ::testing::ValuesIn(kDeliveries),
                         [](const ::testing::TestParamInfo<DeliveryCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(AnswersTest, HeldAnswersComeLateOrNever)
{
    // A standing plan, so each ReadNodes in this test is held, including those made after the
    // first release.
    rt->SetAnswer(Source::Cpm, AnswerPlan::Held());
    Ptr<NodeReadReply> late(new NodeReadReply()), never(new NodeReadReply()),
        atTeardown(new NodeReadReply());
    ASSERT_EQ(WQ_S_OK, ReadNodes(late.get()));
    ASSERT_EQ(WQ_S_OK, ReadNodes(never.get()));
    ASSERT_TRUE(rt->WaitForHeld(Source::Cpm, 2, 5s));
    Settle();
    EXPECT_EQ(0u, late->log.Size());
    // One reference is the test's own, the other belongs to the held answer.
    EXPECT_EQ(2u, late->Refs()) << "kept while held";

    // Released: answered on the worker, after the caller stopped waiting.
    EXPECT_EQ(2u, rt->ReleaseHeld(Source::Cpm));
    Settle();
    ASSERT_EQ(1u, late->log.Size());
    EXPECT_EQ(rt->WorkerThread(Source::Cpm), late->log.At(0).thread);
    EXPECT_EQ(1u, never->log.Size());

    // Dropped: released unanswered.
    Ptr<NodeReadReply> dropped(new NodeReadReply());
    ASSERT_EQ(WQ_S_OK, ReadNodes(dropped.get()));
    EXPECT_EQ(1u, rt->HeldCount(Source::Cpm));
    EXPECT_EQ(1u, rt->DropHeld(Source::Cpm));
    // Dropping takes effect at once, so no Settle is needed before these checks.
    EXPECT_EQ(0u, dropped->log.Size());
    EXPECT_EQ(1u, dropped->Refs());

    // Held at teardown: released unanswered.
    ASSERT_EQ(WQ_S_OK, ReadNodes(atTeardown.get()));
    // The source goes before the runtime. The request it left behind is still held at that point
    // and ends without a reply.
    cpm.Reset();
    rt.reset();
    EXPECT_EQ(0u, atTeardown->log.Size());
    EXPECT_EQ(1u, atTeardown->Refs());
}

TEST_F(AnswersTest, HeldAnswersGoOldestFirst)
{
    rt->SetAnswer(Source::Cpm, AnswerPlan::Held());
    Ptr<NodeReadReply> first(new NodeReadReply()), second(new NodeReadReply()),
        third(new NodeReadReply());
    ASSERT_EQ(WQ_S_OK, ReadNodes(first.get()));
    ASSERT_EQ(WQ_S_OK, ReadNodes(second.get()));
    ASSERT_EQ(WQ_S_OK, ReadNodes(third.get()));
    ASSERT_TRUE(rt->WaitForHeld(Source::Cpm, 3, 5s));

    // A count of 0 releases nothing; it does not stand for all of them.
    EXPECT_EQ(0u, rt->ReleaseHeld(Source::Cpm, 0));
    EXPECT_EQ(1u, rt->ReleaseHeld(Source::Cpm, 1));
    Settle();
    EXPECT_EQ(1u, first->log.Size());
    EXPECT_EQ(0u, second->log.Size());
    EXPECT_EQ(2u, rt->HeldCount(Source::Cpm));

    // Dropping also takes from the oldest end. The first answer has gone out, so this hits the
    // second and leaves the third.
    EXPECT_EQ(1u, rt->DropHeld(Source::Cpm, 1));
    EXPECT_EQ(1u, second->Refs()) << "dropped unanswered";
    EXPECT_EQ(2u, third->Refs()) << "still held";
    // Asking for more than is held is allowed. The return value is the number really released, 1
    // out of 5.
    EXPECT_EQ(1u, rt->ReleaseHeld(Source::Cpm, 5));
    Settle();
    EXPECT_EQ(0u, second->log.Size());
    EXPECT_EQ(1u, third->log.Size());
    EXPECT_EQ(0u, rt->HeldCount(Source::Cpm));
}

TEST_F(AnswersTest, PropertyAnswersKeepTheirColumnsWithAFailedStatus)
{
    const WQRESULT code = static_cast<WQRESULT>(0x80040002u);
    TVar refs = VarList(RefVar(PropertyRef(1, 11, 1)), RefVar(PropertyRef(1, 11, 2)));
    // Both plans wait on the same source. For ties each to one kind of request, so the Read cannot
    // use up the plan meant for the Write.
    rt->SetNextAnswer(Source::Cpm, AnswerPlan::FailedKeepingColumns(code).For(Op::Read));
    rt->SetNextAnswer(Source::Cpm, AnswerPlan::FailedKeepingColumns(code).For(Op::Write));
    Ptr<PropertyReadReply> read(new PropertyReadReply());
    Ptr<PropertyWriteReply> write(new PropertyWriteReply());
    ASSERT_EQ(WQ_S_OK, cpm->Read(refs.v, read.get()));
    TVar values = VarList(I4(1), I4(2));
    ASSERT_EQ(WQ_S_OK, cpm->Write(refs.v, values.v, write.get()));
    ASSERT_TRUE(read->log.WaitFor(1));
    ASSERT_TRUE(write->log.WaitFor(1));
    const Call& r = read->log.At(0);
    EXPECT_EQ(static_cast<uint32_t>(code), U32(r.args[0].v));
    // A Read answer has five columns after the status and a Write answer has two, and with two
    // references asked for each should hold two elements.
    for (size_t col = 1; col < 6; ++col) {
        EXPECT_EQ(2u, Count(r.args[col].v)) << col;
    }
    const Call& w = write->log.At(0);
    EXPECT_EQ(static_cast<uint32_t>(code), U32(w.args[0].v));
    EXPECT_EQ(2u, Count(w.args[1].v));
    EXPECT_EQ(2u, Count(w.args[2].v));
}

TEST_F(AnswersTest, ForeignRowNamesAReferenceNoElementNamed)
{
    TVar refs = VarList(RefVar(PropertyRef(1, 11, 1)), RefVar(PropertyRef(1, 11, 2)));
    rt->SetNextAnswer(Source::Cpm,
                      AnswerPlan::Malformed(1, Malformation::ForeignRow).For(Op::Read));
    Ptr<PropertyReadReply> read(new PropertyReadReply());
    ASSERT_EQ(WQ_S_OK, cpm->Read(refs.v, read.get()));
    ASSERT_TRUE(read->log.WaitFor(1));
    const Call& r = read->log.At(0);
    EXPECT_EQ(0u, U32(r.args[0].v));
    ASSERT_EQ(2u, Count(r.args[1].v));
    EXPECT_TRUE(SameRef(kForeignRef, RefIn(At(r.args[1].v, 0).v)));
    EXPECT_TRUE(SameRef(PropertyRef(1, 11, 2), RefIn(At(r.args[1].v, 1).v)));
}

TEST_F(AnswersTest, NullAndZeroRowsNameNoReference)
{
    // The two kinds differ in memory: NullRow leaves a null pointer in the array, ZeroRow a
    // pointer to a REF of zeros.
    for (const Malformation how : {Malformation::NullRow, Malformation::ZeroRow}) {
        TVar refs = VarList(RefVar(PropertyRef(1, 11, 1)), RefVar(PropertyRef(1, 11, 2)));
        rt->SetNextAnswer(Source::Cpm, AnswerPlan::Malformed(1, how).For(Op::Read));
        Ptr<PropertyReadReply> read(new PropertyReadReply());
        ASSERT_EQ(WQ_S_OK, cpm->Read(refs.v, read.get()));
        ASSERT_TRUE(read->log.WaitFor(1));
        const WQVARIANT& column = read->log.At(0).args[1].v;
        // The type has to be right before the data is read below, because the cast relies on the
        // elements being pointers to REF.
        ASSERT_EQ(column.vt, WQVT_ARRAY | WQVT_REF);
        ASSERT_EQ(2u, Count(column));
        void* data = nullptr;
        // Reads the array memory directly, as the test must tell a null element from one that
        // points to zeros. The access is paired with WqSafeArrayUnaccessData, and the pointer is
        // not used after that.
        ASSERT_EQ(WQ_S_OK, WqSafeArrayAccessData(column.parray, &data));
        const REF* const first = static_cast<REF* const*>(data)[0];
        if (how == Malformation::NullRow) {
            EXPECT_EQ(first, nullptr);
        } else {
            ASSERT_NE(first, nullptr);
            EXPECT_TRUE(SameRef(REF{}, *first));
        }
        WqSafeArrayUnaccessData(column.parray);
        // The damage is limited to row 0.
        EXPECT_TRUE(SameRef(PropertyRef(1, 11, 2), RefIn(At(column, 1).v)));
    }
}

// One way of spoiling one column, with the type, the array pointer and the length that the reply
// should then show.
struct MalformedCase {
    const char* name;
    uint32_t column;
    Malformation how;
    uint16_t vt;     // of the spoilt column
    bool null;       // no array behind the type
    uint32_t count;  // its element count (arrays)
};

class MalformedTest : public AnswersTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTest, SpoilsOneColumn)
{
    const MalformedCase& k = GetParam();
    rt->SetNextAnswer(Source::Cpm, AnswerPlan::Malformed(k.column, k.how));
    Ptr<NodeReadReply> reply(new NodeReadReply());
    ASSERT_EQ(WQ_S_OK, ReadNodes(reply.get()));
    ASSERT_TRUE(reply->log.WaitFor(1));
    const Call& c = reply->log.At(0);
    EXPECT_EQ(0u, U32(c.args[0].v));
    EXPECT_EQ(k.vt, c.args[k.column].v.vt);
    // True only for a column that still claims to be an array but has no array behind it. A scalar
    // lacks the array flag and so does not count as null.
    EXPECT_EQ(k.null, (c.args[k.column].v.vt & WQVT_ARRAY) && !c.args[k.column].v.parray);
    // The length can be asked for only if there is an array, so count is ignored for the null and
    // the scalar case.
    if ((k.vt & WQVT_ARRAY) && !k.null) {
        EXPECT_EQ(k.count, Count(c.args[k.column].v));
    }
    for (uint32_t col = 1; col < 8; ++col) {
        if (col != k.column) {
            EXPECT_EQ(2u, Count(c.args[col].v)) << "column " << col << " stays whole";
        }
    }
}

// WrongType does not lead to one fixed type: column 6 turns into 0x2008 but column 7 into 0x2032.
// ShortColumn takes one of the two elements away, and Scalar leaves a single value in place of the
// array.
const MalformedCase kMalformed[] = {
    {"PathsWrongType", 6, Malformation::WrongType, 0x2008, false, 2},
    {"ResultsWrongType", 7, Malformation::WrongType, 0x2032, false, 2},
    {"NamesShort", 2, Malformation::ShortColumn, 0x2032, false, 1},
    {"RefsNullArray", 1, Malformation::NullArray, 0x2033, true, 0},
    {"TypesScalar", 4, Malformation::Scalar, WQVT_REF, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Columns, MalformedTest, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(AnswersTest, PlansPerRequestKindAndCount)
{
    const WQRESULT code = static_cast<WQRESULT>(0x80040001u);
    // The plan is good for two Read requests. The ReadNodes in between neither triggers it nor
    // uses it up, and the third Read succeeds again.
    rt->SetNextAnswer(Source::Cpm, AnswerPlan::Refused(code).For(Op::Read), 2);
    Ptr<NodeReadReply> nodes(new NodeReadReply());
    Ptr<PropertyReadReply> read(new PropertyReadReply());
    TVar refs = RefVar(PropertyRef(1, 11, 1));
    EXPECT_EQ(WQ_S_OK, ReadNodes(nodes.get()));  // not a Read: not affected
    EXPECT_EQ(code, cpm->Read(refs.v, read.get()));
    EXPECT_EQ(code, cpm->Read(refs.v, read.get()));
    EXPECT_EQ(WQ_S_OK, cpm->Read(refs.v, read.get()));

    // A standing plan holds until changed.
    rt->SetAnswer(Source::Cpm, AnswerPlan::Refused(code).For(Op::ReadNodes));
    EXPECT_EQ(code, ReadNodes(nodes.get()));
    EXPECT_EQ(code, ReadNodes(nodes.get()));
    EXPECT_EQ(WQ_S_OK, cpm->Read(refs.v, read.get()));
    // Ends the standing plan, so the next ReadNodes is answered again.
    rt->ResetAnswers();
    EXPECT_EQ(WQ_S_OK, ReadNodes(nodes.get()));
    Settle();
    // Of four ReadNodes requests two were refused, and the same goes for the four Read requests.
    // That leaves two replies each.
    EXPECT_EQ(2u, nodes->log.Size());
    EXPECT_EQ(2u, read->log.Size());
    // Refused requests are counted too, so four of each kind make eight for the source.
    EXPECT_EQ(4u, rt->RequestCount(Source::Cpm, Op::ReadNodes));
    EXPECT_EQ(8u, rt->RequestCount(Source::Cpm));
    EXPECT_EQ(0u, rt->RequestCount(Source::Browsing));
}

TEST_F(AnswersTest, SourceReleasedInsideItsOwnReply)
{
    // The reply drops the last reference of the source it came from.
    HmiGfx::ICpmSource* raw = cpm.Detach();
    Ptr<NodeReadReply> reply(new NodeReadReply());
    // Detach handed the reference over without releasing it, so this Release is the one that
    // balances it. It must run once only, and raw must not be used after the reply has come.
    reply->log.hook = [raw](const Call&) { raw->Release(); };
    TVar tank = Str(L"Tank1");
    ASSERT_EQ(WQ_S_OK, raw->ReadNodes(tank.v, 0, reply.get()));
    ASSERT_TRUE(reply->log.WaitFor(1));
    Settle();
    // The worker goes on serving new sources.
    cpm = Make<HmiGfx::ICpmSource>(Source::Cpm, HmiGfx::IID_ICpmSource);
    Ptr<NodeReadReply> next(new NodeReadReply());
    ASSERT_EQ(WQ_S_OK, ReadNodes(next.get()));
    ASSERT_TRUE(next->log.WaitFor(1));

    // The same for the browsing source and for the enumeration source, which
    // goes when its reply drops the browse reply that kept it.
    auto* browsing =
        Make<HmiGfx::IBrowsingSource>(Source::Browsing, HmiGfx::IID_IBrowsingSource).Detach();
    auto* browse = new BrowseReply();
    // The same pattern: the reply itself gives up the detached reference to the browsing source.
    browse->log.hook = [browsing](const Call&) { browsing->Release(); };
    TVar zero = I4(0), path = Str(L"Plant1.Production::North/*");
    ASSERT_EQ(WQ_S_OK,
              browsing->GetEnumSource(zero.v, 9, path.v, nullptr, nullptr, 0, 7, 0, 0, browse));
    ASSERT_TRUE(browse->log.WaitFor(1));
    Ptr<EnumReply> rows(new EnumReply());
    // Gives up the reference that new left with the test. The browse reply may be gone as soon as
    // GetObjects has been called, so nothing below touches it again.
    rows->log.hook = [browse](const Call&) { browse->Release(); };
    ASSERT_EQ(WQ_S_OK, browse->Source()->GetObjects(0, 10, rows.get()));
    ASSERT_TRUE(rows->log.WaitFor(1));
}

TEST_F(AnswersTest, RuntimeTornDownFromAnotherThreadWhileAnswersQueue)
{
    // Two replies for each of the 20 requests, so there is a queue of up to 40 calls when the
    // teardown begins.
    rt->SetAnswer(Source::Cpm, AnswerPlan::Twice());
    std::vector<Ptr<NodeReadReply>> replies;
    for (int i = 0; i < 20; ++i) {
        replies.emplace_back(new NodeReadReply());
        ASSERT_EQ(WQ_S_OK, ReadNodes(replies.back().get()));
    }
    // Releasing the source does not cancel its queued answers; the replies are still expected
    // below.
    cpm.Reset();
    rt.reset();  // delivers what is queued, then joins
    for (auto& r : replies) {
        // No Settle comes before this. By the time the runtime is gone, both replies have run and
        // the references to them have been given back.
        EXPECT_EQ(2u, r->log.Size());
        EXPECT_EQ(1u, r->Refs());
    }
}

TEST_F(AnswersTest, EnumerationAndBrowsePlans)
{
    auto browsing = Make<HmiGfx::IBrowsingSource>(Source::Browsing, HmiGfx::IID_IBrowsingSource);
    TVar zero = I4(0), path = Str(L"Plant1.Production::North/Area1/*");
    // A malformed browse reply has no enumeration source but the real count.
    rt->SetNextAnswer(Source::Browsing, AnswerPlan::Malformed(1, Malformation::NullArray));
    Ptr<BrowseReply> spoilt(new BrowseReply());
    ASSERT_EQ(WQ_S_OK, browsing->GetEnumSource(zero.v, 9, path.v, nullptr, nullptr, 0, 7, 0, 0,
                                               spoilt.get()));
    ASSERT_TRUE(spoilt->log.WaitFor(1));
    EXPECT_EQ(3u, spoilt->log.At(0).itemCount);
    EXPECT_FALSE(spoilt->log.At(0).hasEnumSource);
    // A failed browse reply: the status, no items.
    rt->SetNextAnswer(Source::Browsing, AnswerPlan::Failed(WQ_E_FAIL));
    Ptr<BrowseReply> failed(new BrowseReply());
    ASSERT_EQ(WQ_S_OK, browsing->GetEnumSource(zero.v, 9, path.v, nullptr, nullptr, 0, 7, 0, 0,
                                               failed.get()));
    ASSERT_TRUE(failed->log.WaitFor(1));
    // In browse and enumeration replies the context comes first, so the status is argument 1 and
    // not argument 0.
    EXPECT_EQ(static_cast<uint32_t>(WQ_E_FAIL), U32(failed->log.At(0).args[1].v));
    EXPECT_EQ(0u, failed->log.At(0).itemCount);

    // Enumeration plans apply to GetObjects: the browse names as one string.
    Ptr<BrowseReply> browse(new BrowseReply());
    ASSERT_EQ(WQ_S_OK, browsing->GetEnumSource(zero.v, 9, path.v, nullptr, nullptr, 0, 7, 0, 0,
                                               browse.get()));
    ASSERT_TRUE(browse->log.WaitFor(1));
    // Plans number the columns from the status on, while the log starts with the context. Column 4
    // of the plan is therefore argument 5 in the log.
    rt->SetNextAnswer(Source::Enum, AnswerPlan::Malformed(4, Malformation::Scalar));
    Ptr<EnumReply> rows(new EnumReply());
    ASSERT_EQ(WQ_S_OK, browse->Source()->GetObjects(0, 3, rows.get()));
    ASSERT_TRUE(rows->log.WaitFor(1));
    EXPECT_EQ(WQVT_STR, rows->log.At(0).args[5].v.vt);
    EXPECT_EQ(L"Tank2", Text(rows->log.At(0).args[5].v));
    // A neighbouring column keeps its array type, so just the one was spoilt.
    EXPECT_EQ(0x2030, rows->log.At(0).args[2].v.vt);
    rt->SetNextAnswer(Source::Enum, AnswerPlan::Failed(WQ_E_INVALIDARG));
    Ptr<EnumReply> failedRows(new EnumReply());
    ASSERT_EQ(WQ_S_OK, browse->Source()->GetObjects(0, 3, failedRows.get()));
    ASSERT_TRUE(failedRows->log.WaitFor(1));
    EXPECT_EQ(static_cast<uint32_t>(WQ_E_INVALIDARG), U32(failedRows->log.At(0).args[1].v));
    EXPECT_EQ(WQVT_I4, failedRows->log.At(0).args[0].v.vt);  // the context stays
    EXPECT_EQ(WQVT_EMPTY, failedRows->log.At(0).args[2].v.vt);
}

// A plan for the initial data of a subscription, the return value of Subscribe and the names of
// the calls the sink should get, in order.
struct AlarmPlanCase {
    const char* name;
    AnswerPlan plan;
    WQRESULT result;
    std::vector<const char*> calls;  // after Subscribe, before any change
};

class AlarmPlanTest : public AnswersTest, public ::testing::WithParamInterface<AlarmPlanCase> {};

TEST_P(AlarmPlanTest, InitialData)
{
    const AlarmPlanCase& k = GetParam();
    auto alarms = Make<HmiGfx::IAlarmSource>(Source::Alarm, HmiGfx::IID_IAlarmSource);
    Ptr<AlarmSink> sink(new AlarmSink());
    Ptr<HmiGfx::IAlarmSourceSubscription> sub;
    // A list of eight elements is accepted; the last two slots can be left out. The filter still
    // lets alarm 1 through, which the raise further down needs.
    TVar none, ids = I4List({6, 32}),
               params = VarList(I4(1), UI4(0), I4(1), I4(15), Str(L"Priority >= 8"), TVar(),
                                I4(1000), I4(1));
    rt->SetNextAnswer(Source::Alarm, k.plan);
    ASSERT_EQ(k.result, alarms->Subscribe(none.v, ids.v, params.v, sink.get(), sub.Out()));
    if (k.plan.delivery == Delivery::Inline) {
        // An inline sink is called before the caller has its subscription, as Subscribe has not
        // returned yet.
        ASSERT_EQ(k.calls.size(), sink->log.Size()) << "delivered before Subscribe returned";
        EXPECT_EQ(std::this_thread::get_id(), sink->log.At(0).thread);
    }
    if (k.plan.delivery == Delivery::Hold) {
        Settle();
        // While the answer is held there is neither data nor a completion.
        EXPECT_EQ(0u, sink->log.Size());
        EXPECT_EQ(1u, rt->ReleaseHeld(Source::Alarm));
    }
    Settle();
    ASSERT_EQ(k.calls.size(), sink->log.Size());
    for (size_t i = 0; i < k.calls.size(); ++i) {
        EXPECT_EQ(k.calls[i], sink->log.At(i).what) << i;
    }
    if (k.plan.delivery == Delivery::FailStatus) {
        EXPECT_EQ(static_cast<uint32_t>(k.plan.status), U32(sink->log.At(0).args[0].v));
        EXPECT_EQ(WQVT_EMPTY, sink->log.At(0).args[1].v.vt);
    }
    if (k.plan.delivery == Delivery::Malformed) {
        // Normally this column has the type 0x200D.
        EXPECT_EQ(0x2008, sink->log.At(0).args[5].v.vt);
    }
    // A refused Subscribe hands out no subscription, so there is nothing to raise or release in
    // that case.
    if (sub) {
        // Later changes still come, whatever happened to the initial data.
        EXPECT_EQ(WQ_S_OK, rt->RaiseAlarm(1));
        Settle();
        ASSERT_EQ(k.calls.size() + 1, sink->log.Size());
        EXPECT_EQ("OnAlarmData", sink->log.At(k.calls.size()).what);
        sub.Reset();
    }
    // Releasing the subscription still produces a closing notification, and the sink is let go
    // only with it.
    Settle();
    EXPECT_EQ(1u, sink->Refs());
}

// Dropped also loses the completion, so a caller that waits for it gets no sign. Twice repeats the
// whole sequence, a second completion included. Failed keeps the shape of a normal answer but
// carries the error as the status of its data call.
const AlarmPlanCase kAlarmPlans[] = {
    {"Worker", AnswerPlan::OnWorker(), WQ_S_OK, {"OnAlarmData", "OnInitialDataComplete"}},
    {"Inline", AnswerPlan::Inline(), WQ_S_OK, {"OnAlarmData", "OnInitialDataComplete"}},
    {"Held", AnswerPlan::Held(), WQ_S_OK, {"OnAlarmData", "OnInitialDataComplete"}},
    {"Dropped", AnswerPlan::Dropped(), WQ_S_OK, {}},
    {"Twice",
     AnswerPlan::Twice(),
     WQ_S_OK,
     {"OnAlarmData", "OnInitialDataComplete", "OnAlarmData", "OnInitialDataComplete"}},
    {"Refused", AnswerPlan::Refused(WQ_E_NOTSUPPORTED), WQ_E_NOTSUPPORTED, {}},
    {"Failed",
     AnswerPlan::Failed(static_cast<WQRESULT>(0x80070005u)),
     WQ_S_OK,
     {"OnAlarmData", "OnInitialDataComplete"}},
    {"Malformed",
     AnswerPlan::Malformed(5, Malformation::WrongType),
     WQ_S_OK,
     {"OnAlarmData", "OnInitialDataComplete"}},
};

INSTANTIATE_TEST_SUITE_P(Plans, AlarmPlanTest, ::testing::ValuesIn(kAlarmPlans),
                         [](const ::testing::TestParamInfo<AlarmPlanCase>& i) {
                             return std::string(i.param.name);
                         });

// These services return their result through an output parameter, so their plans act on the return
// value and on that result. No worker and no Settle are involved.
TEST_F(AnswersTest, PlansOfTheServicesAnsweringInTheCall)
{
    auto resolver = Make<HmiGfx::INameResolver>(Source::NameResolver, HmiGfx::IID_INameResolver);
    auto system = Make<HmiGfx::ISystemSource>(Source::System, HmiGfx::IID_ISystemSource);
    auto localization =
        Make<HmiGfx::ILocalizationSource>(Source::Localization, HmiGfx::IID_ILocalizationSource);
    Ptr<IWqArrayVariant> names(NewList(Str(L"Plant1::"), Str(L"Plant2::")));
    Ptr<IWqArrayVariant> results;

    rt->SetNextAnswer(Source::NameResolver, AnswerPlan::Refused(WQ_E_FAIL));
    EXPECT_EQ(WQ_E_FAIL, resolver->ResolveNames(0, names.get(), results.Out()));
    EXPECT_FALSE(results);
    rt->SetNextAnswer(Source::NameResolver, AnswerPlan::Malformed(1, Malformation::NullArray));
    // Success without a list: the return value alone does not tell whether there is something to
    // read.
    EXPECT_EQ(WQ_S_OK, resolver->ResolveNames(0, names.get(), results.Out()));
    EXPECT_FALSE(results);
    rt->SetNextAnswer(Source::NameResolver, AnswerPlan::Malformed(1, Malformation::WrongType));
    ASSERT_EQ(WQ_S_OK, resolver->ResolveNames(0, names.get(), results.Out()));
    TVar first;
    results->ElementAt(0, &first.v);
    // The elements should be references, but the list now holds plain numbers.
    EXPECT_EQ(WQVT_I4, first.v.vt);

    Ptr<IWqArrayVariant> refs(NewList(RefVar(SystemRef(1)), RefVar(SystemRef(2))));
    rt->SetNextAnswer(Source::System, AnswerPlan::Malformed(1, Malformation::ShortColumn));
    ASSERT_EQ(WQ_S_OK, system->GetNames(22, refs.get(), results.Out()));
    uint32_t n = 0;
    results->Count(&n);
    // Two references went in and one name comes out, so results cannot be matched to the request
    // without checking the count.
    EXPECT_EQ(1u, n);
    // Limited to GetSystemId and good for one call, which is why the second call below succeeds.
    rt->SetNextAnswer(Source::System, AnswerPlan::Failed(WQ_E_NOTFOUND).For(Op::GetSystemId));
    uint32_t id = 0;
    EXPECT_EQ(WQ_E_NOTFOUND, system->GetSystemId(&id));
    EXPECT_EQ(WQ_S_OK, system->GetSystemId(&id));

    rt->SetNextAnswer(Source::Localization, AnswerPlan::Refused(WQ_E_NOTINITIALIZED));
    // An arbitrary start value, which shows that a refused call leaves the caller's variable as it
    // was.
    uint32_t language = 7;
    EXPECT_EQ(WQ_E_NOTINITIALIZED, localization->GetLanguage(nullptr, nullptr, &language));
    EXPECT_EQ(7u, language);
}

TEST_F(AnswersTest, RequestLogShowsWhatWasAsked)
{
    // Switched on before the first request, since the test expects exactly the two that follow.
    rt->EnableRequestLog(true);
    Ptr<NodeReadReply> reply(new NodeReadReply());
    ASSERT_EQ(WQ_S_OK, ReadNodes(reply.get()));
    auto browsing = Make<HmiGfx::IBrowsingSource>(Source::Browsing, HmiGfx::IID_IBrowsingSource);
    Ptr<BrowseReply> browse(new BrowseReply());
    TVar zero = I4(0), path = Str(L"Tank1");
    TStr star(L"*"), none(L"");
    ASSERT_EQ(WQ_S_OK, browsing->GetEnumSource(zero.v, 9, path.v, star.s, none.s, 1033, 7, 1, 0,
                                               browse.get()));
    Settle();
    const std::vector<RequestRecord> log = rt->RequestLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(Op::ReadNodes, log[0].op);
    ASSERT_EQ(3u, log[0].args.size());
    // An array is written as its type in hex with the elements in brackets, and each element as
    // its type number, a colon and the value. Strings have the type 50 and are quoted.
    EXPECT_EQ("0x2030[50:\"Tank1\", 50:\"Pump1\"]", log[0].args[0]);
    // Plain number parameters appear without a type, and interface pointers just as "object", so
    // the log does not say which reply was passed.
    EXPECT_EQ("0", log[0].args[1]);
    EXPECT_EQ("object", log[0].args[2]);
    EXPECT_EQ(Source::Browsing, log[1].source);
    // Ten entries, one for each parameter of GetEnumSource in the order of the call. The leading 4
    // in the first is the type number of the I4 context.
    const std::vector<std::string> args = {
        "4:0", "9", "50:\"Tank1\"", "50:\"*\"", "50:\"\"", "1033", "7", "1", "0", "object"};
    EXPECT_EQ(args, log[1].args);
    rt->ClearRequestLog();
    rt->EnableRequestLog(false);
    ASSERT_EQ(WQ_S_OK, ReadNodes(reply.get()));
    // The log was emptied and switched off, so the request above leaves no trace although it is
    // still answered.
    EXPECT_TRUE(rt->RequestLog().empty());
}

TEST_F(AnswersTest, ManyRequestsFromSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 60;
    std::vector<std::thread> threads;
    // One reply object of each kind per thread, so that a lost or misdirected answer shows up in
    // the count of that thread.
    std::vector<Ptr<NodeReadReply>> nodes(kThreads);
    std::vector<Ptr<PropertyWriteReply>> writes(kThreads);
    std::vector<Ptr<PropertyReadReply>> reads(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        nodes[t] = Ptr<NodeReadReply>(new NodeReadReply());
        writes[t] = Ptr<PropertyWriteReply>(new PropertyWriteReply());
        reads[t] = Ptr<PropertyReadReply>(new PropertyReadReply());
    }
    const REF level = rt->PropertyRefOf(L"Tank1", L"Level");
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // shared by reference, which is fine as the threads are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                EXPECT_EQ(WQ_S_OK, ReadNodes(nodes[t].get()));
                // Encodes the thread and the round: thread 2 in round 59 writes 2059, and the
                // remainder by 1000 gives the round back.
                TVar refs = RefVar(level), values = I4(t * 1000 + i);
                EXPECT_EQ(WQ_S_OK, cpm->Write(refs.v, values.v, writes[t].get()));
                EXPECT_EQ(WQ_S_OK, cpm->Read(refs.v, reads[t].get()));
                // Rounds 0, 20 and 40 also raise an alarm, so that another part of the runtime is
                // busy at the same time.
                if (i % 20 == 0) {
                    rt->RaiseAlarm(1);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Joining the threads ends the requests but not the answers, which may still be queued on the
    // worker.
    Settle();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(static_cast<size_t>(kRounds), nodes[t]->log.Size());
        EXPECT_EQ(static_cast<size_t>(kRounds), writes[t]->log.Size());
        EXPECT_EQ(static_cast<size_t>(kRounds), reads[t]->log.Size());
    }
    // The last write of some thread is what the plant holds.
    const int32_t v = static_cast<int32_t>(rt->GetProperty(L"Tank1", L"Level")->value.bits);
    // Each thread writes its rounds in order, so whichever write came last overall was the last
    // one of its thread. The remainder must be 59, and which thread it was is left open.
    EXPECT_EQ(kRounds - 1, v % 1000);
}

}  // namespace
