// The alarm source: subscriptions, the initial batches and their
// completion, change batches from the runtime's alarm API, filters,
// systems, batch sizes, closing and teardown.
#include <gtest/gtest.h>

#include "runtimetest.h"

namespace {

using namespace lumora_runtime_test;
using namespace MemRuntime;
using HmiGfx::IAlarmSourceSubscription;

// The attribute ids the module asks for, in its order (29 twice).
TVar ModuleAttributeIds()
{
    // 55 ids, the number that the tests expect in the id and value arrays of an alarm. Because 29
    // stands at two places, a lookup by id meets the first one. Adding or removing an id here
    // means changing those counts too.
    return I4List({7,  8,  9,  1,  25, 6,  46, 13, 26, 27, 47, 48, 29, 39, 3,  12, 15, 10, 16,
                   17, 18, 19, 20, 21, 22, 23, 24, 33, 36, 29, 28, 35, 2,  4,  5,  14, 31, 32,
                   40, 41, 42, 45, 59, 62, 61, 63, 11, 68, 67, 44, 64, 43, 70, 71, 73});
}

// Builds the parameter list, in which position alone gives an element its meaning: the constant 1,
// language, initial data on or off, state mask, filter, an empty slot, batch size, changes on or
// off, then two more empty slots. RefusesBadSubscriptions shows that another first number, a
// number as the filter or a value in the sixth slot is refused.
TVar Parameters(const wchar_t* filter = L"", uint32_t language = 1033, int32_t initial = 1,
                int32_t mask = 15, int32_t batch = 1000, int32_t changes = 1)
{
    return VarList(I4(1), UI4(language), I4(initial), I4(mask), Str(filter), TVar(), I4(batch),
                   I4(changes), TVar(), TVar());
}

// The value of attribute `id` of alarm `i` in an OnAlarmData call.
TVar Attribute(const Call& c, uint32_t i, int32_t id)
{
    // Column 6 holds one id array per alarm and column 7 the value array that runs parallel to it,
    // so the position of the id is also the position of the value. The first match wins. An id
    // that is not in the array gives a default TVar.
    TVar ids = At(c.args[6].v, i);
    TVar values = At(c.args[7].v, i);
    for (uint32_t k = 0; k < Count(ids.v); ++k) {
        if (At(ids.v, k).v.lVal == id) {
            return At(values.v, k);
        }
    }
    return TVar();
}

// Gives each test a started runtime, an alarm source and a sink that logs its calls. The tests
// compare positions in that log, so they note its size before a change and count on from there.
class AlarmTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        // The order matters: the runtime has to be started before a source can be made from it. If
        // making the source fails, SetUp ends here and the sink stays null, which TearDown allows
        // for.
        RuntimeTest::SetUp();
        Start();
        source = Make<HmiGfx::IAlarmSource>(Source::Alarm, HmiGfx::IID_IAlarmSource);
        ASSERT_TRUE(source);
        sink = Ptr<AlarmSink>(new AlarmSink());
    }
    void TearDown() override
    {
        // The subscription and the source go first, so that the closing notification can still be
        // delivered while the runtime is waited for. Only then can the reference count of the sink
        // be expected to be back at one.
        subscription.Reset();
        source.Reset();
        // Some tests tear the runtime down themselves and leave rt empty.
        if (rt) {
            EXPECT_TRUE(rt->WaitIdle());
            rt.reset();
        }
        if (sink) {
            // The one reference left is the fixture's own, so this has to run before the Reset
            // below.
            EXPECT_EQ(1u, sink->Refs()) << "the source let go of the sink";
        }
        sink.Reset();
        RuntimeTest::TearDown();
    }

    WQRESULT Subscribe(const WQVARIANT& systems, const WQVARIANT& parameters)
    {
        // The id list lives only until this call returns, while the batches that carry the ids may
        // come later on the worker.
        TVar ids = ModuleAttributeIds();
        return source->Subscribe(systems, ids.v, parameters, sink.get(), subscription.Out());
    }
    // Subscribes to every system and waits for the initial data.
    void SubscribeAll(const wchar_t* filter = L"", uint32_t language = 1033, int32_t batch = 1000,
                      int32_t mask = 15)
    {
        // Both flags are on, so later changes reach the sink too. A failed ASSERT in here ends
        // this helper but not the test that called it.
        TVar params = Parameters(filter, language, 1, mask, batch);
        TVar none;
        ASSERT_EQ(WQ_S_OK, Subscribe(none.v, params.v));
        ASSERT_TRUE(subscription);
        WaitComplete();
    }
    void WaitComplete()
    {
        // Walks the log from its first entry, waiting for one more call each time, until it meets
        // a completion. A sink that already logged one from an earlier subscription would end the
        // wait at once, so a second subscription in the same test needs a new sink.
        for (size_t n = 1;; ++n) {
            ASSERT_TRUE(sink->log.WaitFor(n));
            if (sink->log.At(n - 1).what == "OnInitialDataComplete") {
                return;
            }
        }
    }
    // Event ids (second numbers) of the alarms in call `i`.
    std::vector<uint32_t> AlarmIds(size_t i)
    {
        // The number is unique only within a system: alarm 1 of Plant1 and alarm 1 of Plant2 both
        // come out as 1. Tests that must tell them apart look at the system reference in column 1.
        const Call& c = sink->log.At(i);
        std::vector<uint32_t> out;
        for (uint32_t k = 0; k < Count(c.args[2].v); ++k) {
            out.push_back(RefIn(At(c.args[2].v, k).v).n[1]);
        }
        return out;
    }

    Ptr<HmiGfx::IAlarmSource> source;
    Ptr<AlarmSink> sink;
    Ptr<IAlarmSourceSubscription> subscription;
};

TEST_F(AlarmTest, InitialBatchThenCompletionOnTheWorker)
{
    SubscribeAll();
    // Four alarms fit into one batch of up to 1000, so there is one data call and then the
    // completion.
    ASSERT_EQ(2u, sink->log.Size());
    const Call& batch = sink->log.At(0);
    EXPECT_EQ("OnAlarmData", batch.what);
    EXPECT_EQ(rt->WorkerThread(Source::Alarm), batch.thread);
    EXPECT_EQ(rt->WorkerThread(Source::Alarm), sink->log.At(1).thread);
    // Column 0 is the scalar status and the other eight are arrays with one element per alarm. The
    // elements of columns 6 and 7 are arrays themselves.
    const uint16_t types[] = {WQVT_UI4, 0x2033, 0x2033, 0x2030, 0x2004,
                              0x200D,   0x2030, 0x2030, 0x2004};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(types[i], batch.args[i].v.vt) << "column " << i;
    }
    // The active alarms (not the one in state normal), system by system.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 1}), AlarmIds(0));
    // Rows 0 to 2 belong to the first system and row 3 to the second, which tells the two alarms
    // numbered 1 apart.
    EXPECT_TRUE(SameRef(SystemRef(1), RefIn(At(batch.args[1].v, 0).v)));
    EXPECT_TRUE(SameRef(SystemRef(2), RefIn(At(batch.args[1].v, 3).v)));
    EXPECT_TRUE(SameRef(EventRef(1, 1, 1), RefIn(At(batch.args[2].v, 0).v)));
    // Rows line up across the columns, so 1, 3, 2, 1 belong to alarms 1, 2 and 4 of the first
    // system and alarm 1 of the second.
    EXPECT_EQ((std::vector<int32_t>{1, 3, 2, 1}),
              (std::vector<int32_t>{At(batch.args[4].v, 0).v.lVal, At(batch.args[4].v, 1).v.lVal,
                                    At(batch.args[4].v, 2).v.lVal, At(batch.args[4].v, 3).v.lVal}));
    TVar ids = At(batch.args[6].v, 0);
    EXPECT_EQ(0x2004, ids.v.vt);
    // The answer repeats the ids as they were asked for, the second 29 included, and has a value
    // slot for each of them.
    EXPECT_EQ(55u, Count(ids.v));
    EXPECT_EQ(55u, Count(At(batch.args[7].v, 0).v));

    // Attributes of alarm 1.
    EXPECT_EQ(L"Plant1.Production::North/Area1/Tank1", Text(Attribute(batch, 0, 32).v));
    EXPECT_EQ(L"Level high", Text(Attribute(batch, 0, 10).v));
    EXPECT_EQ(L"Check the inlet", Text(Attribute(batch, 0, 29).v));
    EXPECT_EQ(L"Raised", Text(Attribute(batch, 0, 46).v));
    EXPECT_EQ(10, Attribute(batch, 0, 14).v.lVal);
    EXPECT_EQ(1, Attribute(batch, 0, 70).v.lVal);
    EXPECT_TRUE(SameRef(PropertyRef(1, 11, 1), RefIn(Attribute(batch, 0, 43).v)));
    EXPECT_TRUE(SameRef(ConnectionRef(1, 1), RefIn(Attribute(batch, 0, 63).v)));
    // This attribute is an array in its own right, and its elements differ in type: a property
    // reference first, then the number 90.
    TVar params = Attribute(batch, 0, 15);
    ASSERT_EQ(0x2030, params.v.vt);
    ASSERT_EQ(2u, Count(params.v));
    EXPECT_TRUE(SameRef(PropertyRef(1, 11, 1), RefIn(At(params.v, 0).v)));
    EXPECT_EQ(90, At(params.v, 1).v.lVal);
    EXPECT_EQ(WQVT_EMPTY, Attribute(batch, 0, 25).v.vt);  // requested, not carried
    EXPECT_EQ(L"op1", Text(Attribute(batch, 1, 45).v));
    EXPECT_EQ(WQVT_EMPTY, Attribute(batch, 1, 43).v.vt);  // no tag
    EXPECT_EQ(L"Plant2::South", Text(Attribute(batch, 3, 31).v));
    EXPECT_EQ("OnInitialDataComplete", sink->log.At(1).what);
    EXPECT_EQ(0u, U32(sink->log.At(1).args[0].v));
}

// One filter and the alarms it should leave, in the order of the batch. An empty list means that
// no data call is expected at all.
struct FilterCase {
    const char* name;
    const wchar_t* filter;
    std::vector<uint32_t> alarms;  // of the initial batch
};

class AlarmFilterTest : public AlarmTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(AlarmFilterTest, SelectsAlarms)
{
    SubscribeAll(GetParam().filter);
    if (GetParam().alarms.empty()) {
        // No empty batch is sent when nothing matches.
        ASSERT_EQ(1u, sink->log.Size());  // the completion only
        return;
    }
    EXPECT_EQ(GetParam().alarms, AlarmIds(0));
}

const FilterCase kFilters[] = {
    {"Area", L"(Area LIKE 'Plant1.Production::North/Area1/Tank1' ) ", {1}},
    {"AreaWithChildren",
     L"(Area LIKE 'Plant1.Production::North/Area1'  OR Area LIKE "
     L"'Plant1.Production::North/Area1/*') ",
     {1, 2, 4}},
    {"AreaInASecondView", L"(Area LIKE 'Plant1.Maintenance::Building1/*' ) ", {1}},
    {"AreaAndCondition",
     L"(Area LIKE 'Plant1.Production::North/Area1/*' )  AND (Priority > 7)",
     {1, 4}},
    {"ClassAndState", L"AlarmClassName = 'Warning' OR State = 2", {2, 4}},
    {"Text", L"EventText LIKE '*level*'", {1, 1}},
    {"Nothing", L"Priority > 100", {}},
};

INSTANTIATE_TEST_SUITE_P(Filters, AlarmFilterTest, ::testing::ValuesIn(kFilters),
                         [](const ::testing::TestParamInfo<FilterCase>& i) {
                             // The name becomes part of the test name, so it must be unique in the
                             // table and may hold only letters, digits and underscores.
                             return std::string(i.param.name);
                         });

TEST_F(AlarmTest, LanguageBatchSizeAndStateMask)
{
    SubscribeAll(L"", 1031, 1, 1);  // German texts, one alarm per batch, Raised only
    // Two alarms pass the mask, and with one alarm per batch that makes two data calls and the
    // completion. Both are numbered 1; the texts below show that the Plant1 alarm comes first.
    ASSERT_EQ(3u, sink->log.Size());
    EXPECT_EQ((std::vector<uint32_t>{1}), AlarmIds(0));
    EXPECT_EQ((std::vector<uint32_t>{1}), AlarmIds(1));
    EXPECT_EQ(L"Fuellstand hoch", Text(Attribute(sink->log.At(0), 0, 10).v));
    EXPECT_EQ(L"Plant2 level",
              Text(Attribute(sink->log.At(1), 0, 10).v));  // no German text: the own one
}

TEST_F(AlarmTest, SystemsSelectAlarms)
{
    // Systems can be given as references or as names. A name that no system has is no error:
    // Subscribe succeeds and just the completion arrives.
    struct Case {
        TVar systems;
        std::vector<uint32_t> alarms;
    };
    std::vector<Case> cases;
    cases.push_back({RefList({SystemRef(2)}), {1}});
    cases.push_back({StrList({L"Plant1::"}), {1, 2, 4}});
    cases.push_back({StrList({L"Plant9"}), {}});
    for (Case& k : cases) {
        sink->log.hook = nullptr;
        // A sink per case starts with an empty log, so the call indices below hold in each round,
        // and its reference count can be checked on its own.
        Ptr<AlarmSink> own(new AlarmSink());
        Ptr<IAlarmSourceSubscription> sub;
        TVar ids = ModuleAttributeIds();
        TVar params = Parameters();
        ASSERT_EQ(WQ_S_OK, source->Subscribe(k.systems.v, ids.v, params.v, own.get(), sub.Out()));
        // With alarms there are two calls to wait for, the batch and the completion; without any,
        // the completion alone.
        ASSERT_TRUE(own->log.WaitFor(k.alarms.empty() ? 1 : 2));
        if (k.alarms.empty()) {
            EXPECT_EQ("OnInitialDataComplete", own->log.At(0).what);
        } else {
            const Call& c = own->log.At(0);
            std::vector<uint32_t> got;
            for (uint32_t i = 0; i < Count(c.args[2].v); ++i) {
                got.push_back(RefIn(At(c.args[2].v, i).v).n[1]);
            }
            EXPECT_EQ(k.alarms, got);
        }
        EXPECT_EQ(WQ_S_OK, sub->Close());
        sub.Reset();
        // The closing notification still has to go out before the source lets go of the sink, so
        // the count is checked after this.
        Settle();
        EXPECT_EQ(1u, own->Refs());
    }
}

TEST_F(AlarmTest, ChangesArriveAsBatches)
{
    // The area filter applies to changes as well as to the initial data, which the Plant2 step
    // below relies on.
    SubscribeAll(L"(Area LIKE 'Plant1.Production::North/Area1/*' ) ");
    const size_t start = sink->log.Size();
    // One call to the alarm API with its expected return value and, if alarm is not 0, the single
    // alarm, state and reason of the batch it causes.
    struct Step {
        std::function<WQRESULT()> change;
        WQRESULT result;
        uint32_t alarm;  // 0: no batch expected
        int32_t state;
        int32_t reason;
    };
    // The steps build on each other and cannot be reordered. Alarm 1 goes to state 3 when
    // acknowledged, so a second acknowledgement changes nothing and gives WQ_S_FALSE; clearing it
    // then leads to 4. Alarm 3 is cleared without having been acknowledged and ends in 2.
    const Step steps[] = {
        {[&] { return rt->RaiseAlarm(3); }, WQ_S_OK, 3, 1, 2},
        {[&] { return rt->AcknowledgeAlarm(1, L"op7"); }, WQ_S_OK, 1, 3, 3},
        {[&] { return rt->AcknowledgeAlarm(1); }, WQ_S_FALSE, 0, 0, 0},
        {[&] { return rt->ClearAlarm(1); }, WQ_S_OK, 1, 4, 4},
        {[&] { return rt->ClearAlarm(3); }, WQ_S_OK, 3, 2, 3},
        {[&] { return rt->RaiseAlarm(1, L"Plant2"); }, WQ_S_OK, 0, 0, 0},  // outside the area
        {[&] { return rt->RaiseAlarm(42); }, WQ_E_NOTFOUND, 0, 0, 0},
        {[&] {
             AlarmSpec spec;
             spec.id = 9;
             spec.node = L"Pump1";
             spec.text = L"Dry run";
             spec.attributes[L"InfoText"] = Value::String(L"Check the suction side");
             return rt->AddAlarm(spec);
         },
         WQ_S_OK, 9, 1, 2},
    };
    // The log size that should be reached so far. It grows just for steps that expect a batch, so
    // a stray notification from one of the others shows up at that step.
    size_t expected = start;
    for (const Step& s : steps) {
        EXPECT_EQ(s.result, s.change());
        // Changes are delivered on the worker, so the log can be compared only after it has caught
        // up.
        Settle();
        if (!s.alarm) {
            EXPECT_EQ(expected, sink->log.Size());
            continue;
        }
        ASSERT_EQ(++expected, sink->log.Size());
        const Call& c = sink->log.At(expected - 1);
        EXPECT_EQ(rt->WorkerThread(Source::Alarm), c.thread);
        ASSERT_EQ((std::vector<uint32_t>{s.alarm}), AlarmIds(expected - 1));
        EXPECT_EQ(s.state, Attribute(c, 0, 6).v.lVal);
        EXPECT_EQ(s.reason, Attribute(c, 0, 70).v.lVal);
    }
    // The acknowledgement named its user, the raise counted a new instance.
    EXPECT_EQ(L"op7", Text(Attribute(sink->log.At(start + 1), 0, 45).v));
    // The call at start is the raise of alarm 3, the first step, and the one after it is the
    // acknowledgement by op7.
    EXPECT_EQ(2u, Attribute(sink->log.At(start), 0, 1).v.ulVal);
    // The last step added alarm 9, whose InfoText comes out as attribute 29.
    EXPECT_EQ(L"Check the suction side", Text(Attribute(sink->log.At(expected - 1), 0, 29).v));
}

TEST_F(AlarmTest, CloseEndsTheNotifications)
{
    SubscribeAll();
    const size_t start = sink->log.Size();
    EXPECT_EQ(WQ_S_OK, subscription->Close());
    // Closing twice is allowed: the second call reports WQ_S_FALSE and sends no second
    // notification, as the log size below shows.
    EXPECT_EQ(WQ_S_FALSE, subscription->Close());
    Settle();
    ASSERT_EQ(start + 1, sink->log.Size());
    EXPECT_EQ("OnSubscriptionClosed", sink->log.At(start).what);
    // The sink is released on closing, although the test still holds the subscription object.
    EXPECT_EQ(1u, sink->Refs());
    // The change itself succeeds; there is just nobody left to tell.
    EXPECT_EQ(WQ_S_OK, rt->RaiseAlarm(1));
    Settle();
    EXPECT_EQ(start + 1, sink->log.Size());
}

TEST_F(AlarmTest, ReleasingAnOpenSubscriptionClosesIt)
{
    SubscribeAll();
    // Close was not called, so releasing the last reference has to do the same work, including the
    // notification.
    subscription.Reset();
    Settle();
    EXPECT_EQ("OnSubscriptionClosed", sink->log.At(sink->log.Size() - 1).what);
    EXPECT_EQ(1u, sink->Refs());
}

TEST_F(AlarmTest, TeardownClosesOpenSubscriptions)
{
    SubscribeAll();
    const size_t start = sink->log.Size();
    // No Settle is needed after this: the closing notification has been delivered by the time the
    // runtime is gone.
    rt.reset();
    ASSERT_EQ(start + 1, sink->log.Size());
    EXPECT_EQ("OnSubscriptionClosed", sink->log.At(start).what);
    EXPECT_EQ(1u, sink->Refs());
    // The subscription and the source outlive the runtime and must stay callable. The one counts
    // as closed already, the other refuses new subscriptions.
    EXPECT_EQ(WQ_S_FALSE, subscription->Close());
    Ptr<AlarmSink> late(new AlarmSink());
    Ptr<IAlarmSourceSubscription> sub;
    TVar ids = ModuleAttributeIds(), params = Parameters(), none;
    EXPECT_EQ(WQ_E_NOTINITIALIZED,
              source->Subscribe(none.v, ids.v, params.v, late.get(), sub.Out()));
}

TEST_F(AlarmTest, SinkClosingFromInsideACall)
{
    // Held, so that the subscription is known before the first call.
    rt->SetNextAnswer(Source::Alarm, AnswerPlan::Held());
    TVar none;
    // One alarm per batch gives four data calls and a completion, so there is plenty left to
    // suppress after the first.
    TVar params = Parameters(L"", 1033, 1, 15, 1);
    ASSERT_EQ(WQ_S_OK, Subscribe(none.v, params.v));
    sink->log.hook = [&](const Call& c) {
        if (c.what == "OnAlarmData") {
            EXPECT_EQ(WQ_S_OK, subscription->Close());
        }
    };
    // The whole initial data counts as one held answer, however many batches it has.
    EXPECT_EQ(1u, rt->ReleaseHeld(Source::Alarm));
    Settle();
    // The batches after the first and the completion are not sent.
    ASSERT_EQ(2u, sink->log.Size());
    EXPECT_EQ("OnAlarmData", sink->log.At(0).what);
    EXPECT_EQ("OnSubscriptionClosed", sink->log.At(1).what);
    sink->log.hook = nullptr;
}

TEST_F(AlarmTest, NodeOutsideEveryViewHasTheEmptyArea)
{
    AlarmSpec spec;
    spec.id = 5;
    spec.node = L"Spare";
    ASSERT_EQ(WQ_S_OK, rt->AddAlarm(spec));
    SubscribeAll(L"(Area LIKE '' ) ");
    EXPECT_EQ((std::vector<uint32_t>{5}), AlarmIds(0));
    EXPECT_EQ(L"", Text(Attribute(sink->log.At(0), 0, 32).v));
    // The type is checked as well, because the area comes back as a string value and not as
    // WQVT_EMPTY.
    EXPECT_EQ(WQVT_STR, Attribute(sink->log.At(0), 0, 32).v.vt);
    EXPECT_EQ(WQ_E_INVALIDARG, rt->AddAlarm(spec)) << "a second alarm 5";
}

TEST_F(AlarmTest, WithoutInitialDataOrChanges)
{
    TVar none;
    // Both the initial data and the changes are switched off. The completion is sent even so,
    // which lets a caller wait for it in any case.
    TVar params = Parameters(L"", 1033, 0, 15, 1000, 0);
    ASSERT_EQ(WQ_S_OK, Subscribe(none.v, params.v));
    WaitComplete();
    EXPECT_EQ(1u, sink->log.Size());
    EXPECT_EQ(WQ_S_OK, rt->RaiseAlarm(1));
    Settle();
    EXPECT_EQ(1u, sink->log.Size());
}

TEST_F(AlarmTest, RefusesBadSubscriptions)
{
    TVar none;
    TVar ids = ModuleAttributeIds();
    TVar good = Parameters();
    // Each list breaks one rule: a filter that does not parse, an unknown attribute in it, a first
    // number other than 1, a value in the sixth slot, and a number where the filter text belongs.
    TVar badFilter = Parameters(L"Area LIKE");
    TVar unknownAttribute = Parameters(L"Colour = 'red'");
    TVar version2 = VarList(I4(2));
    TVar reserved = VarList(I4(1), UI4(0), I4(1), I4(15), Str(L""), I4(5));
    TVar filterNumber = VarList(I4(1), UI4(0), I4(1), I4(15), I4(3));
    // Attribute ids have to be numbers; an array of strings is refused, and so is leaving the ids
    // out.
    TVar textIds = StrList({L"1"});
    const struct {
        const WQVARIANT* ids;
        const WQVARIANT* params;
    } bad[] = {{&ids.v, &badFilter.v}, {&ids.v, &unknownAttribute.v}, {&ids.v, &version2.v},
               {&ids.v, &reserved.v},  {&ids.v, &filterNumber.v},     {&textIds.v, &good.v},
               {&none.v, &good.v}};
    for (const auto& b : bad) {
        EXPECT_EQ(WQ_E_INVALIDARG,
                  source->Subscribe(none.v, *b.ids, *b.params, sink.get(), subscription.Out()));
        // A refused call hands out no subscription.
        EXPECT_FALSE(subscription);
    }
    EXPECT_EQ(WQ_E_POINTER, source->Subscribe(none.v, ids.v, good.v, nullptr, subscription.Out()));
    EXPECT_EQ(WQ_E_POINTER, source->Subscribe(none.v, ids.v, good.v, sink.get(), nullptr));
    EXPECT_EQ(WQ_E_NOTIMPL, source->Reserved6());
    Settle();
    // Refused subscriptions do not even get a completion.
    EXPECT_EQ(0u, sink->log.Size());
}

TEST_F(AlarmTest, PlannedCloseFailureLeavesTheSubscriptionOpen)
{
    SubscribeAll();
    // The plan covers a single Close. The code is returned to the caller and the subscription goes
    // on as before, so the raise below still arrives.
    rt->FailNextClose(static_cast<WQRESULT>(0x80000123u));
    EXPECT_EQ(static_cast<WQRESULT>(0x80000123u), subscription->Close());
    const size_t start = sink->log.Size();
    EXPECT_EQ(WQ_S_OK, rt->RaiseAlarm(1));
    Settle();
    ASSERT_EQ(start + 1, sink->log.Size()) << "still open";
    EXPECT_EQ("OnAlarmData", sink->log.At(start).what);
    // The last release closes it, whatever was planned.
    rt->FailNextClose(WQ_E_FAIL);
    subscription.Reset();
    Settle();
    EXPECT_EQ("OnSubscriptionClosed", sink->log.At(sink->log.Size() - 1).what);
}

TEST_F(AlarmTest, MalformationsInsideOneAlarm)
{
    // What the spoilt alarm should look like: the type of its id array, the length of its value
    // array and whether its system reference is all zero.
    const struct {
        Malformation how;
        uint16_t idsType;
        uint32_t values;
        bool zeroSystem;
    } cases[] = {
        {Malformation::AlarmIdsOtherType, 0x2008, 55, false},
        {Malformation::AlarmValuesShort, 0x2004, 54, false},
        {Malformation::AlarmSystemZero, 0x2004, 55, true},
    };
    for (const auto& c : cases) {
        // The checks read the call at index 0 and WaitComplete stops at the first completion in
        // the log, so each round needs a fresh sink.
        sink = Ptr<AlarmSink>(new AlarmSink());
        // For these kinds the number counts alarms from 1, not columns, so 2 spoils row 1.
        rt->SetNextAnswer(Source::Alarm, AnswerPlan::Malformed(2, c.how));
        SubscribeAll();
        const Call& batch = sink->log.At(0);
        // Only the second alarm is spoilt.
        EXPECT_EQ(0x2004, At(batch.args[6].v, 0).v.vt);
        EXPECT_EQ(55u, Count(At(batch.args[7].v, 0).v));
        EXPECT_EQ(c.idsType, At(batch.args[6].v, 1).v.vt);
        EXPECT_EQ(55u, Count(At(batch.args[6].v, 1).v));
        EXPECT_EQ(c.values, Count(At(batch.args[7].v, 1).v));
        EXPECT_EQ(c.zeroSystem, SameRef(REF{}, RefIn(At(batch.args[1].v, 1).v)));
        EXPECT_FALSE(SameRef(REF{}, RefIn(At(batch.args[1].v, 0).v)));
        subscription.Reset();
        // Lets the closing notification reach the old sink before the next round replaces it.
        Settle();
    }
}

TEST_F(AlarmTest, NegativeStatusReportAfterTheInitialBatches)
{
    rt->SetNextAnswer(Source::Alarm,
                      AnswerPlan::FailedKeepingColumns(static_cast<WQRESULT>(0x80000042u)));
    SubscribeAll();
    // The failed status comes as an extra data call between the intact batch and the completion.
    // It carries the code in column 0 and leaves column 1 empty.
    ASSERT_EQ(3u, sink->log.Size());
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 1}), AlarmIds(0));
    const Call& report = sink->log.At(1);
    EXPECT_EQ("OnAlarmData", report.what);
    EXPECT_EQ(WQVT_UI4, report.args[0].v.vt);
    EXPECT_EQ(0x80000042u, report.args[0].v.ulVal);
    EXPECT_EQ(WQVT_EMPTY, report.args[1].v.vt);
    EXPECT_EQ("OnInitialDataComplete", sink->log.At(2).what);
}

// The three names catch different mistakes with the doubled quote. Ending the text at the first
// quote would select node O and alarm 2, and dropping the quote would select OBrien and alarm 3.
// Only a proper unescape gives alarm 1.
constexpr const char* kQuotePlant = R"PLANT(<?xml version="1.0" encoding="UTF-8"?>
<plant>
  <system name="Plant1" id="1">
    <nodeType name="Area"/>
    <view name="Production"/>
    <node id="1" name="O'Brien" type="Area"><path view="Production">O'Brien</path></node>
    <node id="2" name="O" type="Area"><path view="Production">O</path></node>
    <node id="3" name="OBrien" type="Area"><path view="Production">OBrien</path></node>
    <alarm id="1" node="O'Brien" text="quoted"/>
    <alarm id="2" node="O" text="plain"/>
    <alarm id="3" node="OBrien" text="no quote"/>
  </system>
</plant>
)PLANT";

TEST_F(AlarmTest, QuoteInANodeNameIsMatchedEscaped)
{
    // The fixture started the default plant, so everything made from that runtime is released
    // before another one is started. The unused sink can stay.
    subscription.Reset();
    source.Reset();
    rt.reset();
    Start(kQuotePlant);
    source = Make<HmiGfx::IAlarmSource>(Source::Alarm, HmiGfx::IID_IAlarmSource);
    SubscribeAll(L"(Area LIKE 'Plant1.Production::O''Brien' ) ");
    EXPECT_EQ((std::vector<uint32_t>{1}), AlarmIds(0));
    EXPECT_EQ(L"Plant1.Production::O'Brien", Text(Attribute(sink->log.At(0), 0, 32).v));
}

TEST_F(AlarmTest, ChangePlayerChecksEveryLine)
{
    const struct {
        const char* lines;
        const char* error;
    } cases[] = {
        {"0 raise 1\nsoon raise 1", "changes:2: bad time 'soon'"},
        {"1 raise 1\n0.5 clear 1", "changes:2: time 0.5 lies before the line above"},
        {"0 lower 1", "changes:1: unknown change 'lower' (raise, clear or ack)"},
        {"0", "changes:1: missing change (raise, clear or ack)"},
        {"# header\n\n0 raise", "changes:3: missing alarm id"},
        {"0 raise 42", "changes:1: unknown alarm '42'"},
        {"0 raise Plant9::1", "changes:1: unknown system 'Plant9'"},
        {"0 raise Plant2::x", "changes:1: bad alarm id 'Plant2::x'"},
        {"0 clear 1 op7", "changes:1: only ack takes a user"},
        {"0.1234567 raise 1", "changes:1: bad time '0.1234567'"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(rt->PlayAlarmChanges(c.lines, "changes", &error)) << c.lines;
        EXPECT_EQ(c.error, error);
    }
}

TEST_F(AlarmTest, ChangePlayerPlaysOnItsThreadAndStopsAtTeardown)
{
    SubscribeAll();
    const size_t start = sink->log.Size();
    std::string error;
    // Equal times are allowed and keep their order. A comment may follow a change, the user name
    // may contain a space, and a system prefix selects an alarm outside Plant1.
    ASSERT_TRUE(rt->PlayAlarmChanges("0 raise 3   # Tank2\n0 ack 1 op 7\n0.0 raise Plant2::1\n",
                                     "--change", &error))
        << error;
    // This covers the playing of the changes; the Settle after it covers the delivery of their
    // batches.
    ASSERT_TRUE(rt->WaitAlarmChangesPlayed(std::chrono::seconds(10)));
    Settle();
    ASSERT_EQ(start + 3, sink->log.Size());
    EXPECT_EQ((std::vector<uint32_t>{3}), AlarmIds(start));
    EXPECT_EQ(L"op 7", Text(Attribute(sink->log.At(start + 1), 0, 45).v));
    EXPECT_TRUE(SameRef(SystemRef(2), RefIn(At(sink->log.At(start + 2).args[1].v, 0).v)));
    // A change an hour away is dropped at teardown, without waiting for it.
    ASSERT_TRUE(rt->PlayAlarmChanges("3600 clear 1", "late", &error));
    // With no time to wait the answer is false, because the change is still an hour away.
    EXPECT_FALSE(rt->WaitAlarmChangesPlayed(std::chrono::milliseconds(0)));
    subscription.Reset();
    source.Reset();
    rt.reset();
}

}  // namespace
