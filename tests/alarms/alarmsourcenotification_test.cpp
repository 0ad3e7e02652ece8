// The notification sink's states against the recording owner: collecting,
// delivering, read-once completion (a late one after abandonment included),
// status reports, closing, and the naming of the batches' systems.
#include "alarms/alarmsourcenotification.h"

#include <gtest/gtest.h>

#include <functional>

#include "alarmtestsources.h"
#include "allocationfailure.h"
#include "framework/zyberrorswap.h"
#include "memruntime/scriptservices.h"
#include "memruntime/scriptservices_testing.h"
#include "recordingowner.h"
#include "runtimetest.h"
#include "tracecapture.h"
#include "traced.h"
#include "zephtrace/zephtrace_testing.h"

namespace {

using namespace lumora_runtime_test;
using CCLumora::CAlarmSourceNotification;
using lumora_test::RecordingOwner;
using lumora_test::RecordingSystemSource;

// The times themselves are never written: the tests need a column of the right element type and
// length, not particular moments.
TVar TimeList(uint32_t count)
{
    WQSAFEARRAYBOUND bound{count, 0};
    TVar out;
    out.v.vt = WQVT_ARRAY | WQVT_TIME;
    out.v.parray = WqSafeArrayCreate(WQVT_TIME, 1, &bound);
    return out;
}

// A batch of alarms named by `names` ("Name"), of system 1.
struct Batch {
    // Builds the nine columns in the order in which OnAlarmData takes them, with one row per name.
    // For {"A", "B"} the event references are {1, 1, 4, 1, 0, 0} and {1, 2, 4, 1, 0, 0}, the id
    // lists are {71} and {71}, and the value lists are {"A"} and {"B"}. Ids and values pair up by
    // position, so the text sent under id 71 is what NamesOf later reads as "Name".
    explicit Batch(std::vector<const wchar_t*> names)
    {
        std::vector<TVar> refs, data, ids, values;
        std::vector<REF> systems, events;
        for (size_t i = 0; i < names.size(); ++i) {
            systems.push_back(REF{{1, 0, 0, 0, 0, 0}});
            // The second number counts from 1 again in every batch, so the first alarms of two
            // batches carry the same event reference. The tests still expect both of them to be
            // delivered.
            events.push_back(REF{{1, static_cast<uint32_t>(i + 1), 4, 1, 0, 0}});
            data.push_back(I4(0));
            ids.push_back(I4List({71}));
            values.push_back(VarList(Str(names[i])));
        }
        // Status 0 lets the batch through as sound data. Tests of failing reports overwrite this
        // column and leave the other eight as they are.
        cols[0] = UI4(0);
        cols[1] = RefListOf(systems);
        cols[2] = RefListOf(events);
        cols[3] = VarListOf(std::move(data));
        cols[4] = I4ListOf(names.size());
        cols[5] = TimeList(static_cast<uint32_t>(names.size()));
        cols[6] = VarListOf(std::move(ids));
        cols[7] = VarListOf(std::move(values));
        cols[8] = I4ListOf(names.size());
    }
    // Static, so that a test can swap column 1 of a finished batch for references of its own,
    // empty ones included.
    static TVar RefListOf(const std::vector<REF>& refs)
    {
        WQSAFEARRAYBOUND bound{static_cast<uint32_t>(refs.size()), 0};
        TVar out;
        out.v.vt = WQVT_ARRAY | WQVT_REF;
        out.v.parray = WqSafeArrayCreate(WQVT_REF, 1, &bound);
        for (size_t i = 0; i < refs.size(); ++i) {
            const int32_t index = static_cast<int32_t>(i);
            WqSafeArrayPutElement(out.v.parray, &index, &refs[i]);
        }
        return out;
    }
    // The numbers are left unwritten. Besides filling columns 4 and 8 it serves as a wrong column:
    // put in place of the times it has the right length and the wrong element type.
    static TVar I4ListOf(size_t count)
    {
        WQSAFEARRAYBOUND bound{static_cast<uint32_t>(count), 0};
        TVar out;
        out.v.vt = WQVT_ARRAY | WQVT_I4;
        out.v.parray = WqSafeArrayCreate(WQVT_I4, 1, &bound);
        return out;
    }
    // Hands over the columns as they stand and returns the sink's own code. It changes nothing in
    // the batch, so one batch can be sent again, as the out-of-memory test does through a const
    // reference.
    WQRESULT To(CAlarmSourceNotification* sink) const
    {
        return sink->OnAlarmData(cols[0].v, cols[1].v, cols[2].v, cols[3].v, cols[4].v, cols[5].v,
                                 cols[6].v, cols[7].v, cols[8].v);
    }
    // Column 0 is the status, 1 the system references, 2 the event references, 5 the times, 6 the
    // id lists and 7 the value lists. Tests spoil a single index to see how the sink judges that
    // column alone.
    TVar cols[9];
};

// A plain object that counts its references (the sink's subscription).
class Counted final : public lumora_test::TestObject<IWqUnknown> {
public:
    Counted() : TestObject(IID_IWqUnknown) {}
};

// Turns the alarm list that the callback received back into the names given to Batch, in list
// order, so a test can compare content and sequence in one step.
std::vector<std::wstring> NamesOf(const WQVARIANT& alarms)
{
    std::vector<std::wstring> names;
    for (uint32_t i = 0; i < Count(alarms); ++i) {
        TVar alarm = At(alarms, i);
        TVar name;
        TStr key(L"Name");
        // The list element is cast without a query, so this helper may only be given a list whose
        // elements are the string-to-variant maps the sink makes.
        static_cast<IWqMapStringToVariant*>(alarm.v.punkVal)->GetValue(key.s, &name.v);
        names.push_back(Text(name.v));
    }
    return names;
}

// Holds everything that a sink refers to, so that the reference counts can be compared after each
// test. A test makes its sink with MakeSink, plays the alarm source by calling the sink directly,
// and looks at the callback (normal mode) or at the owner's records (read-once mode).
class NotificationTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        Start();
        owner = Ptr<RecordingOwner>(new RecordingOwner());
        subscription = Ptr<Counted>(new Counted());
    }
    void TearDown() override
    {
        // The sink goes first because it holds references to the others. The engine is then given
        // time to finish queued callback calls, and after that the counts are final.
        sink.Reset();
        callback.Reset();
        promise.Reset();
        if (rt) {
            EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
        }
        // The one reference left is the fixture's own. A sink that leaked, or that failed to give
        // up its owner or subscription, makes these two checks fail in whichever test caused it.
        EXPECT_EQ(1u, owner->Refs());
        EXPECT_EQ(1u, subscription->Refs());
        owner.Reset();
        subscription.Reset();
        RuntimeTest::TearDown();
    }
    // A normal sink gets a callback and a null promise, a read-once sink a promise and a null
    // callback. Without `names` the sink has no system source and cannot ask for system names.
    void MakeSink(bool readOnce, HmiGfx::ISystemSource* names = nullptr)
    {
        if (!readOnce) {
            callback = Ptr<MemRuntime::RecordingCallback>(rt->Scripts()->CreateCallback());
        } else {
            ASSERT_EQ(WQ_S_OK, rt->Scripts()->CreatePromise(promise.Out()));
        }
        // The interface pointers built from get() take references of their own, so the fixture's
        // pointers stay valid when the sink gives up its references at settlement.
        sink = Ptr<CAlarmSourceNotification>(new CAlarmSourceNotification(
            CWqInterfacePtr<HmiShd::IScriptCallback>(callback.get()),
            CWqInterfacePtr<HmiGfx::ISystemSource>(names),
            CWqInterfacePtr<CCLumora::IAlarmingSubscription>(owner.get()),
            CWqInterfacePtr<IWqUnknown>(promise.get()), readOnce,
            CWqInterfacePtr<IWqUnknown>(subscription.get())));
        // A new sink starts without a counted reference and Ptr does not add one, so this is the
        // reference that sink.Reset() releases.
        sink->AddRef();
    }
    // The callback calls so far, after the engine ran them.
    size_t Calls()
    {
        // The callback runs in the script engine and not inside the sink's call. Read without this
        // wait, the count could still miss a call that is under way. It needs a normal sink, since
        // callback is null for a read-once one.
        EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
        return callback->CallCount();
    }

    Ptr<RecordingOwner> owner;
    Ptr<Counted> subscription;
    // Null while the sink is a read-once one; the out-of-memory test uses that to decide whether
    // there are engine calls to wait for.
    Ptr<MemRuntime::RecordingCallback> callback;
    Ptr<HmiShd::IScriptPromise> promise;
    Ptr<CAlarmSourceNotification> sink;
    // A status of 0 for the notifications whose status does not matter to the test.
    TVar status = UI4(0);
};

// Takes one sink through its three states: collecting, delivering and closed. The callback's
// arguments are parallel lists, with args[1] holding the system names and args[2] the alarm
// objects.
TEST_F(NotificationTest, NormalModeHoldsBatchesUntilTheInitialDataIsComplete)
{
    MakeSink(false);
    EXPECT_EQ(WQ_S_OK, Batch({L"A", L"B"}).To(sink.get()));
    EXPECT_EQ(WQ_S_OK, Batch({L"C"}).To(sink.get()));
    // WQ_S_OK above meant that the batches were kept, not that they were delivered.
    EXPECT_EQ(0u, Calls());
    EXPECT_EQ(WQ_S_OK, sink->OnInitialDataComplete(status.v));
    ASSERT_EQ(1u, Calls());
    const MemRuntime::RecordedCall& first = callback->RecordedAt(0);
    ASSERT_EQ(3u, first.args.size());
    // Two batches became one call, in order of arrival: A and B of the first, then C of the
    // second.
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"B", L"C"}), NamesOf(first.args[2]));
    EXPECT_EQ(3u, Count(first.args[0]));
    EXPECT_EQ(WQVT_I4, At(first.args[0], 0).v.vt);
    // Every later batch: one call with only that batch.
    EXPECT_EQ(WQ_S_OK, Batch({L"D"}).To(sink.get()));
    ASSERT_EQ(2u, Calls());
    EXPECT_EQ((std::vector<std::wstring>{L"D"}), NamesOf(callback->RecordedAt(1).args[2]));
    // Nothing new: the level-5 trace and WQ_E_FAIL.
    EXPECT_EQ(WQ_E_FAIL, sink->OnInitialDataComplete(status.v));
    // A notification of another kind is refused and changes nothing: the closing notice after it
    // is still accepted.
    EXPECT_EQ(WQ_E_NOTSUPPORTED, sink->OnOtherNotification(status.v, status.v));
    // Closed: batches are no longer collected.
    EXPECT_EQ(WQ_S_OK, sink->OnSubscriptionClosed(status.v));
    EXPECT_EQ(WQ_E_FAIL, Batch({L"E"}).To(sink.get()));
    // The refused batch E made no call, so the count stays at the two from before the closing.
    EXPECT_EQ(2u, Calls());
    EXPECT_TRUE(owner->settled.empty());
}

// Sends sixteen spoiled batches, columns 1 to 8 in two ways each, to a new sink every time. Column
// 0 is left out because it is the status that the sink must answer with.
TEST_F(NotificationTest, ColumnsOfAnotherTypeMakeAStatusReport)
{
    for (size_t column = 1; column < 9; ++column) {
        for (const bool nullArray : {false, true}) {
            SCOPED_TRACE(testing::Message() << "column " << column << (nullArray ? " null" : ""));
            MakeSink(false);
            Batch b({L"A"});
            // A failing status of its own makes the source of the answer visible: the sink has to
            // return this value and not some code about the bad column.
            b.cols[0] = UI4(0x80000042u);
            if (nullArray) {
                // Emptying the variant and putting back its type alone gives a column that claims
                // to be the right array but has no array behind it. A check of the type would let
                // it pass.
                const uint16_t vt = b.cols[column].v.vt;
                b.cols[column] = TVar();
                b.cols[column].v.vt = vt;
            } else {
                // None of the eight columns is a list of strings, so this type is wrong at every
                // index.
                b.cols[column] = StrList({L"x"});
            }
            EXPECT_EQ(static_cast<WQRESULT>(0x80000042u), b.To(sink.get()));
            // Nothing was collected.
            EXPECT_EQ(WQ_E_FAIL, sink->OnInitialDataComplete(status.v));
            EXPECT_EQ(0u, Calls());
            sink.Reset();
            callback.Reset();
        }
    }
}

// Each case collects something, completes, and compares three separate results: the code returned
// to the alarm source, the code the owner is given for the promise, and the alarms handed over.
TEST_F(NotificationTest, ReadOnceCompletionSettlesThroughTheOwner)
{
    const struct {
        const char* what;
        std::function<void(CAlarmSourceNotification*)> batches;
        WQRESULT returned;
        uint32_t settled;
        // One entry per hand-over, holding its number of alarms: {2} is one hand-over of A and B,
        // and {} means that none took place.
        std::vector<size_t> handedOver;
    } cases[] = {
        {"alarms",
         [](CAlarmSourceNotification* s) {
             Batch({L"A", L"B"}).To(s);
         },
         WQ_S_OK,
         0,
         {2}},
        {"none", [](CAlarmSourceNotification*) {}, WQ_E_FAIL, 0x802033F2u, {}},
        {"a negative status report after the alarms",
         [](CAlarmSourceNotification* s) {
             Batch({L"A"}).To(s);
             // A report with a status and eight empty columns. The alarm collected before it is
             // still handed over, while the return value and the settled code both tell of the
             // failure.
             TVar report = UI4(static_cast<uint32_t>(WQ_E_INVALIDARG)), empty;
             s->OnAlarmData(report.v, empty.v, empty.v, empty.v, empty.v, empty.v, empty.v, empty.v,
                            empty.v);
         },
         WQ_E_INVALIDARG,
         0x802033E9u,
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The owner lives through all cases, so its records have to be emptied before the next
        // sink writes to them.
        owner->settled.clear();
        owner->handedOver.clear();
        MakeSink(true);
        c.batches(sink.get());
        EXPECT_EQ(c.returned, sink->OnInitialDataComplete(status.v));
        ASSERT_EQ(1u, owner->settled.size());
        EXPECT_EQ(c.settled, owner->settled[0].code);
        EXPECT_EQ(promise.get(), owner->settled[0].promise);
        EXPECT_EQ(c.handedOver, owner->handedOver);
        // With a time-out of 0 the wait cannot block, so the event must have been set before
        // OnInitialDataComplete returned.
        EXPECT_EQ(KLAV_WAIT_SIGNALLED, KLAVWaitForSingleEvent(sink->Event(), 0));
        // Owner, context and subscription are given up.
        EXPECT_EQ(1u, owner->Refs());
        EXPECT_EQ(1u, subscription->Refs());
        // Claim succeeds for the first caller only, and the completion has already taken it. A
        // waiting Start that gives up now therefore cannot settle the promise a second time.
        EXPECT_FALSE(sink->Claim()) << "settled once";
        EXPECT_EQ(WQ_E_FAIL, sink->OnInitialDataComplete(status.v));
        EXPECT_EQ(WQ_E_FAIL, Batch({L"late"}).To(sink.get()));
        sink.Reset();
        promise.Reset();
    }
}

// The closing notice stops further collecting but neither settles the promise nor drops what is
// there. The two alarms from before it are handed over at the completion, and the refused third
// batch is not among them.
TEST_F(NotificationTest, AClosingNoticeBeforeTheCompletionStillSettlesTheReadOnce)
{
    MakeSink(true);
    ASSERT_EQ(WQ_S_OK, Batch({L"A", L"B"}).To(sink.get()));
    EXPECT_EQ(WQ_S_OK, sink->OnSubscriptionClosed(status.v));
    EXPECT_EQ(WQ_E_FAIL, Batch({L"after the notice"}).To(sink.get())) << "not collected";
    EXPECT_EQ(WQ_S_OK, sink->OnInitialDataComplete(status.v));
    ASSERT_EQ(1u, owner->settled.size());
    EXPECT_EQ(0u, owner->settled[0].code);
    EXPECT_EQ(std::vector<size_t>{2}, owner->handedOver);
    EXPECT_EQ(KLAV_WAIT_SIGNALLED, KLAVWaitForSingleEvent(sink->Event(), 0));
    EXPECT_EQ(1u, owner->Refs());
    EXPECT_EQ(1u, subscription->Refs());
}

// Sends every batch twice to the same sink, before and after the initial data is complete. Only
// the first sending may leave a trace line, since at that point no callback call would tell the
// script about the loss.
TEST_F(NotificationTest, InitialDataThatNoScriptWillSeeIsTraced)
{
    const std::string failed =
        "CAlarmSourceNotification::OnAlarmData - initial alarm data failed: 0x80000042";
    const std::string rejected =
        "CAlarmSourceNotification::OnAlarmData - initial alarm data rejected";
    const struct {
        const char* what;
        std::function<WQRESULT(CAlarmSourceNotification*)> batch;
        std::vector<std::string> traced;  // level 2
    } cases[] = {
        {"sound", [](CAlarmSourceNotification* s) { return Batch({L"A"}).To(s); }, {}},
        {"a failing status report",
         [](CAlarmSourceNotification* s) {
             TVar report = UI4(0x80000042u), empty;
             return s->OnAlarmData(report.v, empty.v, empty.v, empty.v, empty.v, empty.v, empty.v,
                                   empty.v, empty.v);
         },
         {failed}},
        {"a failing status with its columns",
         [](CAlarmSourceNotification* s) {
             // Sound columns do not help a batch whose status fails: the line is the same as for a
             // bare status report.
             Batch b({L"A"});
             b.cols[0] = UI4(0x80000042u);
             return b.To(s);
         },
         {failed}},
        {"a column of another type",
         [](CAlarmSourceNotification* s) {
             Batch b({L"A"});
             // One number for one alarm, so the length fits and the element type is the sole
             // reason for the rejection.
             b.cols[5] = Batch::I4ListOf(1);
             return b.To(s);
         },
         {rejected}},
        {"system references of two dimensions",
         [](CAlarmSourceNotification* s) {
             Batch b({L"A"});
             // One by one element: the array has the right type and holds a single reference as
             // expected, and differs just in its number of dimensions.
             WQSAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
             b.cols[1] = TVar();
             b.cols[1].v.vt = WQVT_ARRAY | WQVT_REF;
             b.cols[1].v.parray = WqSafeArrayCreate(WQVT_REF, 2, bounds);
             return b.To(s);
         },
         {rejected}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeSink(false);
        // Only the lines about the initial data: a batch without system
        // source also traces its missing system names.
        const auto initial = [](std::vector<std::string> lines) {
            std::vector<std::string> kept;
            for (std::string& line : lines) {
                if (line.find("initial alarm data") != std::string::npos) {
                    kept.push_back(std::move(line));
                }
            }
            return kept;
        };
        EXPECT_EQ(c.traced,
                  initial(lumora_test::AlarmErrorsTracedBy([&] { c.batch(sink.get()); })));
        // Once the initial data is complete, the script sees what comes.
        sink->OnInitialDataComplete(status.v);
        EXPECT_EQ(std::vector<std::string>{},
                  initial(lumora_test::AlarmErrorsTracedBy([&] { c.batch(sink.get()); })));
        // Called for its wait: the engine must be done with the callback before the callback and
        // the sink are released.
        Calls();
        sink.Reset();
        callback.Reset();
    }
}

// Lets the allocation numbered n fail inside one sink call, for n = 0, 1, 2 and so on, until a run
// ends without reaching the failure. That way each allocation the call makes has been the failing
// one once.
TEST_F(NotificationTest, RunningOutOfMemoryInsideANotificationAnswersACode)
{
    Ptr<RecordingSystemSource> names(new RecordingSystemSource());
    names->table = {{RefText(REF{{1, 0, 0, 0, 0, 0}}), L"Plant1"}};
    using Call = std::function<WQRESULT(CAlarmSourceNotification*, const Batch&)>;
    const Call batch = [](CAlarmSourceNotification* s, const Batch& b) { return b.To(s); };
    const Call complete = [this](CAlarmSourceNotification* s, const Batch&) {
        return s->OnInitialDataComplete(status.v);
    };
    // A memory failure answers WQ_E_OUTOFMEMORY, or is one that the sink
    // treats as a missing part of the answer (a reference copy, the name
    // query's list: the batch comes without system names), or, in the
    // script engine's own call, that call's failure.
    const struct {
        const char* what;
        bool readOnce;
        // In normal mode this makes the next batch go straight to the callback, so that delivery
        // too runs under the failing allocation.
        bool completeFirst;  // the initial data is complete before the call
        Call call;
        bool delivers;  // the call runs the script callback
    } entries[] = {
        {"a batch", false, false, batch, false},
        {"a batch delivered at once", false, true, batch, true},
        {"the completion that delivers", false, false, complete, true},
        {"a read-once batch", true, false, batch, false},
        {"the read-once completion", true, false, complete, false},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.what);
        for (uint64_t n = 0;; ++n) {
            SCOPED_TRACE(n);
            owner->settled.clear();
            owner->handedOver.clear();
            MakeSink(e.readOnce, names.get());
            // Made before the failure is armed, as building the columns allocates as well.
            const Batch made({L"A", L"B"});
            if (e.completeFirst) {
                sink->OnInitialDataComplete(status.v);
            } else if (e.call.target_type() == complete.target_type()) {
                // The completion entries need something collected first. Every lambda has a type
                // of its own, so equal target types mean that the entry holds the `complete`
                // lambda.
                made.To(sink.get());
            }
            // The owner records into these vectors during the call. With room reserved, its
            // recording neither uses up the count n nor fails in place of the sink.
            owner->settled.reserve(2);
            owner->handedOver.reserve(2);
            WQRESULT result = WQ_S_OK;
            bool failed = false;
            {
                // The block limits the failure to the call itself, and Failed() has to be read
                // before the block ends because the object is gone afterwards.
                lumora_test::FailingAllocation failing(n);
                result = e.call(sink.get(), made);
                failed = failing.Failed();
            }
            if (e.readOnce && owner->settled.empty()) {
                // A batch only: the completion settles what was collected.
                sink->OnInitialDataComplete(status.v);
            }
            if (e.readOnce) {
                // Nothing hangs: the attempt is settled and the event set.
                ASSERT_EQ(1u, owner->settled.size());
                EXPECT_EQ(KLAV_WAIT_SIGNALLED, KLAVWaitForSingleEvent(sink->Event(), 0));
            }
            if (callback) {
                Calls();
            }
            sink.Reset();
            callback.Reset();
            promise.Reset();
            // No allocation failed, so n has passed the last one of this call. The call must then
            // have succeeded, and the next entry starts.
            if (!failed) {
                EXPECT_TRUE(WQ_SUCCEEDED(result)) << std::hex << result;
                break;
            }
            EXPECT_TRUE(WQ_SUCCEEDED(result) || result == WQ_E_OUTOFMEMORY ||
                        (e.delivers && result == WQ_E_FAIL))
                << std::hex << result;
            // The promise must carry the memory failure as well, converted to the script's code,
            // and not just the return value seen by the alarm source.
            if (e.readOnce && WQ_FAILED(result)) {
                EXPECT_EQ(static_cast<uint32_t>(CCLumora::ScriptCodeAlarm(WQ_E_OUTOFMEMORY)),
                          owner->settled[0].code);
            }
        }
    }
}

// The test itself plays the waiting Start by taking the claim. The completion then loses it,
// answers WQ_E_TIMEOUT and leaves the collected alarm with the sink.
TEST_F(NotificationTest, ALateCompletionAfterAbandonmentHandsNothingOver)
{
    MakeSink(true);
    Batch({L"A"}).To(sink.get());
    ASSERT_TRUE(sink->Claim()) << "the waiting Start gives up first";
    EXPECT_EQ(WQ_E_TIMEOUT, sink->OnInitialDataComplete(status.v));
    EXPECT_TRUE(owner->settled.empty());
    EXPECT_TRUE(owner->handedOver.empty());
    // Losing the claim does not excuse the sink from giving up its references: they are gone while
    // the sink itself is still alive.
    EXPECT_EQ(1u, owner->Refs());
    EXPECT_EQ(1u, subscription->Refs());
}

// Compares the second callback argument for five ways in which the system source may answer.
// Whatever comes back, there must be one entry per alarm and no name may slide to a neighbouring
// alarm.
TEST_F(NotificationTest, SystemNamesStayWithTheirAlarms)
{
    const struct {
        RecordingSystemSource::Answer answer;
        std::vector<std::wstring> names;
    } cases[] = {
        {RecordingSystemSource::Answer::Names, {L"Plant1", L"", L"", L"Plant2"}},
        {RecordingSystemSource::Answer::Short, {L"Plant1", L"", L"", L""}},
        {RecordingSystemSource::Answer::NullNames, {L"", L"", L"", L""}},
        {RecordingSystemSource::Answer::NotText, {L"", L"", L"", L""}},
        {RecordingSystemSource::Answer::Refuse, {L"-", L"-", L"-", L"-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        Ptr<RecordingSystemSource> names(new RecordingSystemSource());
        names->answer = c.answer;
        // The expected name is the text in front of "::". "Plant1::" gives "Plant1", "::Plant3"
        // gives an empty name, and "Plant2" without a separator is kept whole.
        names->table = {{RefText(REF{{1, 0, 0, 0, 0, 0}}), L"Plant1::"},
                        {RefText(REF{{3, 0, 0, 0, 0, 0}}), L"::Plant3"},
                        {RefText(REF{{2, 0, 0, 0, 0, 0}}), L"Plant2"}};
        MakeSink(false, names.get());
        Batch b({L"A", L"B", L"C", L"D"});
        // The second alarm has an empty reference, which is not asked for. The answers 0, 1 and 2
        // thus belong to the alarms 0, 2 and 3, and a sink that copied them straight across would
        // give the second alarm a wrong name.
        b.cols[1] = Batch::RefListOf(
            {REF{{1, 0, 0, 0, 0, 0}}, REF{}, REF{{3, 0, 0, 0, 0, 0}}, REF{{2, 0, 0, 0, 0, 0}}});
        EXPECT_EQ(WQ_S_OK, b.To(sink.get()));
        EXPECT_EQ(WQ_S_OK, sink->OnInitialDataComplete(status.v));
        ASSERT_EQ(1u, Calls());
        const WQVARIANT& systems = callback->RecordedAt(0).args[1];
        std::vector<std::wstring> got;
        for (uint32_t i = 0; i < Count(systems); ++i) {
            TVar s = At(systems, i);
            // The dash marks an entry that is no string, so that a refused query can be told from
            // an empty name.
            got.push_back(s.v.vt == WQVT_STR ? Text(s.v) : L"-");
        }
        EXPECT_EQ(c.names, got);
        // All systems of a batch go out in one query.
        ASSERT_EQ(1u, names->requests.size());
        EXPECT_EQ(22u, names->requests[0].kind);
        EXPECT_EQ(3u, names->requests[0].refs.size()) << "only references that name something";
        sink.Reset();
        callback.Reset();
    }
}

// Each of the three failing calls adds one line, in the order of the calls, and the accepted
// closing notice adds none.
TEST_F(NotificationTest, TracedFaults)
{
    zephtrace::testing::SetFlagsWord("Tessaly", 5);
    zephtrace::testing::SetCapture(true);
    MakeSink(false);
    Batch noNames({L"A"});
    noNames.cols[1] = Batch::RefListOf({REF{{1, 0, 0, 0, 0, 0}}});
    // All columns have their proper types but no rows, so this is a batch without alarms and not a
    // malformed one.
    Batch noEvents({});
    EXPECT_EQ(WQ_E_FAIL, noEvents.To(sink.get()));
    EXPECT_EQ(WQ_E_FAIL, sink->OnInitialDataComplete(status.v));
    EXPECT_EQ(WQ_S_OK, sink->OnSubscriptionClosed(status.v));
    EXPECT_EQ(WQ_E_FAIL, noNames.To(sink.get()));
    zephtrace::testing::SetCapture(false);
    zephtrace::testing::SetFlagsWord("Tessaly", 0);
    std::vector<std::pair<uint32_t, std::string>> lines;
    for (const auto& r : lumora_test::TracedRecords("Tessaly")) {
        lines.emplace_back(r.level, r.text);
    }
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {3,
         "COnAlarmData::AddAlarmData() Received notification from AlarmService with no "
         "alarms!"},
        {5,
         "Notification received from AlarmSource but no alarms available to send to "
         "consumer!"},
        {2, "Invoke Callback called even after Subscription closed!"},
    };
    // Comparing the complete list also catches a line too many, not just a missing one.
    EXPECT_EQ(expected, lines);
    // The records outlast the end of the capture, as the reading above relies on, so they are
    // removed here to keep them out of a later test.
    zephtrace::testing::ClearCaptured();
}

}  // namespace
