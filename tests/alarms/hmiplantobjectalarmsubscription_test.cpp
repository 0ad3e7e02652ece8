// The subscription base and HMIPlantObjectAlarmSubscription against the
// recording owner and the in-memory runtime's alarm source: Subscribe's
// exact arguments, the filter algebra, the dispatch matrix, starting and
// stopping with the owner's list.
#include "alarms/hmiplantobjectalarmsubscription.h"

#include <gtest/gtest.h>

#include <functional>

#include "allocationfailure.h"
#include "fakesources.h"
#include "framework/zyberrorswap.h"
#include "klav/klavhost.h"
#include "memruntime/scriptservices.h"
#include "memruntime/scriptservices_testing.h"
#include "recordingowner.h"
#include "runtimetest.h"
#include "tracecapture.h"
#include "values.h"

namespace {

using namespace lumora_runtime_test;
using CCLumora::CHMIPlantObjectAlarmSubscription;
using lumora_test::RecordingOwner;
using MemRuntime::Source;

TVar Bool(bool on)
{
    TVar v;
    v.v.vt = WQVT_BOOL;
    v.v.boolVal = on;
    return v;
}

// Puts a recording owner, equipped with the in-memory runtime's sources, in the place of the real
// one. Tests drive a subscription as a script would and then read what it did from the owner's
// lists, the runtime's request log or a recording callback.
class SubscriptionTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        {
            // The member table's names are made at the first look-up and
            // kept: looked up before the counts are taken.
            Ptr<CHMIPlantObjectAlarmSubscription> warm(
                new CHMIPlantObjectAlarmSubscription(nullptr, CWqStringWithBuffer(CWqString(L""))));
            // A new subscription starts without a counted reference, so the one Ptr will release
            // has to be added here. The inner block frees the object again before the base class
            // sets up.
            warm->AddRef();
            TStr name(L"Filter");
            int32_t id = 0;
            WQSTR names[] = {name.s};
            static_cast<CCLumora::IScriptHmiPlantObjectAlarmSubscription*>(warm.get())
                ->GetIDsOfNames(names, 1, &id);
        }
        RuntimeTest::SetUp();
        Start();
        owner = Ptr<RecordingOwner>(new RecordingOwner());
        owner->alarmSource = CWqInterfacePtr<HmiGfx::IAlarmSource>(
            Make<HmiGfx::IAlarmSource>(Source::Alarm, HmiGfx::IID_IAlarmSource).get());
        owner->systemSource = CWqInterfacePtr<HmiGfx::ISystemSource>(
            Make<HmiGfx::ISystemSource>(Source::System, HmiGfx::IID_ISystemSource).get());
        owner->nameResolver = CWqInterfacePtr<HmiGfx::INameResolver>(
            Make<HmiGfx::INameResolver>(Source::NameResolver, HmiGfx::IID_INameResolver).get());
    }
    void TearDown() override
    {
        // Wait results forced by a test that ended early would otherwise be used up by the next
        // test.
        KlavTestClearWaitHooks();
        if (rt) {
            // The runtime comes first, because its deliveries can still queue callback calls;
            // after that the engines are given time to run them.
            EXPECT_TRUE(rt->WaitIdle());
            EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
        }
        // The sources belong to the runtime, so the owner lets go of them before the base class
        // takes the runtime down.
        owner->alarmSource.reset();
        owner->systemSource.reset();
        owner->nameResolver.reset();
        // Only the fixture's reference may be left; a higher count means that a subscription or
        // its sink still holds the owner.
        EXPECT_EQ(1u, owner->Refs());
        owner.Reset();
        RuntimeTest::TearDown();
    }
    // Returns a subscription that is not started. The path becomes the area in its filter and
    // cannot be changed afterwards by these tests, which is why each path gets an object of its
    // own.
    Ptr<CHMIPlantObjectAlarmSubscription> NewSubscription(const wchar_t* path)
    {
        auto* s = new CHMIPlantObjectAlarmSubscription(
            CWqInterfacePtr<CCLumora::IAlarmingSubscription>(owner.get()),
            CWqStringWithBuffer(CWqString(path)));
        s->AddRef();
        return Ptr<CHMIPlantObjectAlarmSubscription>(s);
    }
    std::wstring FilterOf(CHMIPlantObjectAlarmSubscription* s)
    {
        TVar f;
        EXPECT_EQ(WQ_S_OK, s->get_Filter(&f.v));
        return Text(f.v);
    }

    Ptr<RecordingOwner> owner;
};

// Builds filters step by step and compares the resulting text exactly, blanks included. Path P
// with the filters A and B gives (Area LIKE 'P' ) followed by AND (A) AND (B): every accepted
// filter is added in brackets of its own and none replaces an earlier one.
TEST_F(SubscriptionTest, FilterAlgebra)
{
    using Step = std::function<WQRESULT(CHMIPlantObjectAlarmSubscription*)>;
    auto filter = [](const wchar_t* text) {
        return Step([=](CHMIPlantObjectAlarmSubscription* s) {
            TVar v = Str(text);
            return s->put_Filter(v.v);
        });
    };
    auto children = [](bool on) {
        return Step([=](CHMIPlantObjectAlarmSubscription* s) {
            TVar v = Bool(on);
            return s->put_IncludeChildren(v.v);
        });
    };
    // A value that is no text is accepted with code 0 and adds nothing, just like the empty
    // variant below and an empty string.
    const Step number = [](CHMIPlantObjectAlarmSubscription* s) {
        TVar v = I4(5);
        return s->put_Filter(v.v);
    };
    const Step empty = [](CHMIPlantObjectAlarmSubscription* s) {
        TVar v;
        return s->put_Filter(v.v);
    };
    // Including the children extends the area's own brackets even when filters already follow
    // them, and doing it twice adds the clause twice. Switching it off is refused. A filter must
    // be balanced by itself: "A) OR (B" has as many opening as closing brackets, yet it would
    // break out of the brackets put around it, while the bracket inside the quotes of 'a)' does
    // not count.
    const struct {
        const wchar_t* path;
        std::vector<std::pair<Step, WQRESULT>> steps;
        const wchar_t* expected;
    } cases[] = {
        {L"P", {}, L"(Area LIKE 'P' ) "},
        {L"", {}, L"(Area LIKE '' ) "},
        {L"P", {{filter(L"A"), 0}, {filter(L"B"), 0}}, L"(Area LIKE 'P' )  AND (A) AND (B)"},
        {L"P", {{children(true), 0}}, L"(Area LIKE 'P'  OR Area LIKE 'P/*') "},
        {L"P",
         {{filter(L"A"), 0}, {children(true), 0}, {children(true), 0}},
         L"(Area LIKE 'P'  OR Area LIKE 'P/*' OR Area LIKE 'P/*')  AND (A)"},
        {L"P", {{children(false), WQ_E_FAIL}}, L"(Area LIKE 'P' ) "},
        {L"P", {{number, 0}, {empty, 0}, {filter(L""), 0}}, L"(Area LIKE 'P' ) "},
        // Quotes of the path are doubled; a ")" of the path is left alone.
        {L"O'Brien", {{children(true), 0}}, L"(Area LIKE 'O''Brien'  OR Area LIKE 'O''Brien/*') "},
        {L"a)b", {{children(true), 0}}, L"(Area LIKE 'a)b'  OR Area LIKE 'a)b/*') "},
        // Refused filters leave the filter as it was.
        {L"P",
         {{filter(L"Name = 'x"), WQ_E_INVALIDARG},
          {filter(L"(A"), WQ_E_INVALIDARG},
          {filter(L"A) OR (B"), WQ_E_INVALIDARG},
          {filter(L"Name = 'a)'"), 0}},
         L"(Area LIKE 'P' )  AND (Name = 'a)')"},
    };
    // Filters only accumulate, so each case needs a fresh subscription.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "path " << std::wstring(c.path));
        Ptr<CHMIPlantObjectAlarmSubscription> s = NewSubscription(c.path);
        // The code of each step is checked as well as the final text, so a step that fails
        // silently or is refused wrongly shows up by itself.
        for (const auto& [step, result] : c.steps) {
            EXPECT_EQ(result, step(s.get()));
        }
        EXPECT_EQ(c.expected, FilterOf(s.get()));
    }
}

// Pins down what Start sends to the alarm source, by comparing the runtime's textual log of the
// Subscribe request. A changed order or value in any of the compared lists makes the test fail.
TEST_F(SubscriptionTest, SubscribeArgumentsFromTheRequestLog)
{
    Ptr<CHMIPlantObjectAlarmSubscription> s = NewSubscription(L"Plant1.Production::North/Area1");
    // The language returns in the third argument as 8:1031. It has to be put before Start, which
    // is when the request is made up.
    TVar language = UI4(1031), systems = Str(L"Plant2");
    s->put_Language(language.v);
    s->put_SystemNames(systems.v);
    rt->EnableRequestLog(true);
    TVar result;
    ASSERT_EQ(WQ_S_OK, s->Start(&result.v));
    const auto log = rt->RequestLog();
    std::vector<std::string> subscribe;
    // Start may send other requests too, so the Subscribe to the alarm source is picked out by
    // source and operation.
    for (const auto& r : log) {
        if (r.source == Source::Alarm && r.op == MemRuntime::Op::Subscribe) {
            subscribe = r.args;
        }
    }
    // Fatal on purpose: the lines below index into the arguments and must not run on a shorter
    // list.
    ASSERT_EQ(5u, subscribe.size());
    EXPECT_NE(std::string::npos, subscribe[0].find("0x2034[")) << subscribe[0];
    // Compared as one text, so the sequence counts as well, and so does 4:29, which is listed
    // twice.
    EXPECT_EQ(
        "0x2004[4:7, 4:8, 4:9, 4:1, 4:25, 4:6, 4:46, 4:13, 4:26, 4:27, 4:47, 4:48, 4:29, "
        "4:39, 4:3, 4:12, 4:15, 4:10, 4:16, 4:17, 4:18, 4:19, 4:20, 4:21, 4:22, 4:23, "
        "4:24, 4:33, 4:36, 4:29, 4:28, 4:35, 4:2, 4:4, 4:5, 4:14, 4:31, 4:32, 4:40, 4:41, "
        "4:42, 4:45, 4:59, 4:62, 4:61, 4:63, 4:11, 4:68, 4:67, 4:44, 4:64, 4:43, 4:70, "
        "4:71, 4:73]",
        subscribe[1]);
    // The object's full path, system prefix included, goes into the filter, in the same form that
    // get_Filter shows.
    EXPECT_EQ(
        "0x2030[4:1, 8:1031, 4:1, 4:15, 50:\"(Area LIKE "
        "'Plant1.Production::North/Area1' ) \", empty, 4:1000, 4:1, empty, empty]",
        subscribe[2]);
    EXPECT_EQ("object", subscribe[3]);
    ASSERT_EQ(1u, owner->list.size());
    // The owner lists subscriptions by their base class, so the pointer has to be converted before
    // the addresses can be compared.
    EXPECT_EQ(static_cast<CCLumora::CAlarmSubscriptionBase*>(s.get()), owner->list[0]);
    EXPECT_EQ(WQ_S_OK, s->Stop(&result.v));
    EXPECT_TRUE(owner->list.empty());
    // Stop took out exactly the entry that Start had put in, and nothing was listed twice.
    EXPECT_EQ(owner->added, owner->removed);
}

// Walks one subscription through right and wrong orders of Start, Stop and Dispose. It must be
// usable again after each ending, a failed one included.
TEST_F(SubscriptionTest, StartAndStopCodes)
{
    Ptr<CHMIPlantObjectAlarmSubscription> s = NewSubscription(L"P");
    TVar result;
    EXPECT_EQ(static_cast<WQRESULT>(0x802033EEu), s->Stop(&result.v));
    // The code is both the return value and the content of the result variant, where the script
    // finds it.
    EXPECT_EQ(0x802033EEu, result.v.ulVal);
    ASSERT_EQ(WQ_S_OK, s->Start(&result.v));
    // The second Start is refused without touching the running subscription: the owner's list
    // still has its single entry.
    EXPECT_EQ(static_cast<WQRESULT>(0x802033E8u), s->Start(&result.v));
    EXPECT_EQ(1u, owner->list.size());
    // A failing Close: the subscription still leaves the owner's list, and
    // a new Start works.
    rt->FailNextClose(WQ_E_FAIL);
    EXPECT_EQ(static_cast<WQRESULT>(0x802033F2u), s->Stop(&result.v));
    EXPECT_TRUE(owner->list.empty());
    ASSERT_EQ(WQ_S_OK, s->Start(&result.v));
    // Dispose ends a running subscription in the way Stop does, so the Stop after it finds nothing
    // to end and answers as on a subscription never started.
    EXPECT_EQ(WQ_S_OK, s->Dispose());
    EXPECT_TRUE(owner->list.empty());
    EXPECT_EQ(static_cast<WQRESULT>(0x802033EEu), s->Stop(&result.v));
    // No alarm source at the owner.
    owner->alarmSource.reset();
    EXPECT_EQ(static_cast<WQRESULT>(0x8020340Eu), s->Start(&result.v));
}

// A read-once Start waits for its data. Here the wait ends without them, once by time-out and once
// by failure, before the sink could settle. Start must then close the subscription itself and
// return the matching code.
TEST_F(SubscriptionTest, ReadOnceTimeOutThatWinsTheClaimClosesAndReturnsTimeOut)
{
    const struct {
        uint32_t waitResult;
        WQRESULT code;
    } cases[] = {{258, static_cast<WQRESULT>(0x802033F7u)},
                 {KLAV_WAIT_FAILED, static_cast<WQRESULT>(0x802033F2u)}};
    for (const auto& c : cases) {
        Ptr<CHMIPlantObjectAlarmSubscription> s =
            NewSubscription(L"Plant1.Production::North/Area1");
        s->SetReadOnce();
        // The source accepts the subscription but keeps its answer back, so the sink cannot win
        // the claim while Start is waiting.
        rt->SetNextAnswer(Source::Alarm, MemRuntime::AnswerPlan::Held());
        // The wait returns this value at once, so the test does not sit through a real time-out.
        KlavTestForceWaitResults(1, c.waitResult);
        TVar result;
        EXPECT_EQ(c.code, s->Start(&result.v));
        EXPECT_FALSE(s->IsStarted()) << "closed";
        // The answer arrives after Start has given up. One release shows that it really was
        // pending, and the empty records below show that it neither settled the promise nor put
        // the subscription back on the list.
        EXPECT_EQ(1u, rt->ReleaseHeld(Source::Alarm));
        EXPECT_TRUE(rt->WaitIdle());
        EXPECT_TRUE(owner->settled.empty());
        EXPECT_TRUE(owner->list.empty());
    }
}

// Which values count as a callback shows in the number of calls only, as the property accepts all
// of them with WQ_S_OK.
TEST_F(SubscriptionTest, OnAlarmTakesOnlyObjects)
{
    Ptr<MemRuntime::RecordingCallback> callback(rt->Scripts()->CreateCallback());
    Ptr<CHMIPlantObjectAlarmSubscription> s = NewSubscription(L"Plant1.Production::North/Area1");
    TVar on = Bool(true);
    ASSERT_EQ(WQ_S_OK, s->put_IncludeChildren(on.v));
    // The case by reference needs the address of a pointer, so the object has to be kept in a
    // variable that outlives the call.
    IWqUnknown* object = callback.get();
    const struct {
        const char* what;
        uint16_t vt;
        bool delivers;
    } cases[] = {
        {"type 25", WQVT_UNKNOWN, true},
        {"type 53", WQVT_DISPATCH, true},
        {"by reference", WQVT_UNKNOWN | WQVT_BYREF, true},
        {"a number", WQVT_UI8, false},
        {"empty", WQVT_EMPTY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        callback->ClearCalls();
        // A plain variant, which borrows the object's pointer and is never cleared; the reference
        // remains with `callback`.
        WQVARIANT v;
        WqVariantInit(&v);
        v.vt = c.vt;
        if (c.vt & WQVT_BYREF) {
            v.byref = &object;
        } else {
            // Runs for the number and the empty value as well. The pointer's bits are then present
            // under another type, so a subscription that looked at the content and not at the type
            // would wrongly find an object.
            v.punkVal = object;
        }
        EXPECT_EQ(WQ_S_OK, s->put_OnAlarm(v));
        TVar result;
        ASSERT_EQ(WQ_S_OK, s->Start(&result.v));
        EXPECT_TRUE(rt->WaitIdle());
        EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
        EXPECT_EQ(c.delivers ? 1u : 0u, callback->CallCount());
        // Ended and drained before the next pass, so that a late delivery cannot be counted for
        // another kind of value.
        EXPECT_EQ(WQ_S_OK, s->Stop(&result.v));
        EXPECT_TRUE(rt->WaitIdle());
    }
}

// A script may pass SystemNames by reference and reuse its variable later. Each case changes the
// storage after the put, and the property must still answer "Plant1".
TEST_F(SubscriptionTest, SystemNamesAreKeptByValue)
{
    TStr name(L"Plant1"), other(L"Plant2");
    WQSTR handle = name.s;
    TVar list = StrList({L"Plant1"});
    WQSAFEARRAY* listArray = list.v.parray;
    TVar inner = Str(L"Plant1");
    const struct {
        const char* what;
        // Refers to one of the variables above and not to a copy, so `change` alters what this
        // value points to.
        WQVARIANT value;
        std::function<void()> change;  // the script's storage changes afterwards
        // The type expected from the getter: the same as was put, but without the by-reference
        // flag, and for a referenced variant the type of its content.
        uint16_t kept;
    } cases[] = {
        {"a string by reference", lumora_test::RawByRef(WQVT_STR, &handle),
         [&] { handle = other.s; }, WQVT_STR},
        {"an array by reference", lumora_test::RawByRef(WQVT_ARRAY | WQVT_STR, &listArray),
         [&] { listArray = nullptr; }, WQVT_ARRAY | WQVT_STR},
        {"a variant by reference", lumora_test::RawByRef(WQVT_VARIANT, &inner.v),
         [&] { inner = Str(L"Plant2"); }, WQVT_STR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case has changed one of the three variables, so all are put back before the
        // next value is read.
        handle = name.s;
        listArray = list.v.parray;
        inner = Str(L"Plant1");
        Ptr<CHMIPlantObjectAlarmSubscription> s = NewSubscription(L"P");
        ASSERT_EQ(WQ_S_OK, s->put_SystemNames(c.value));
        // Had the subscription kept the reference, the getter would now see "Plant2" or a null
        // array.
        c.change();
        TVar names;
        ASSERT_EQ(WQ_S_OK, s->get_SystemNames(&names.v));
        ASSERT_EQ(c.kept, names.v.vt);
        EXPECT_EQ(L"Plant1", Text(c.kept == WQVT_STR ? names.v : At(names.v, 0).v));
    }
}

// An alarm source whose Subscribe succeeds without handing out a handle.
class HandlelessAlarmSource final : public lumora_test::FakeAlarmSource {
public:
    // Reports success and leaves the out parameter untouched, so the caller has to look at the
    // handle and not at the code alone.
    WQRESULT Subscribe(WQVARIANT, WQVARIANT, WQVARIANT, HmiGfx::IAlarmSourceNotification*,
                       HmiGfx::IAlarmSourceSubscription**) override
    {
        ++subscribes;
        return WQ_S_OK;
    }
    int subscribes = 0;
};

// Without a handle the subscription could never be closed, so Start must treat such an answer as a
// failure, in normal and in read-once mode.
TEST_F(SubscriptionTest, SubscribeWithoutAHandleIsAFailure)
{
    Ptr<HandlelessAlarmSource> source(new HandlelessAlarmSource());
    owner->alarmSource = CWqInterfacePtr<HmiGfx::IAlarmSource>(source.get());
    for (const bool readOnce : {false, true}) {
        SCOPED_TRACE(readOnce);
        Ptr<CHMIPlantObjectAlarmSubscription> s = NewSubscription(L"P");
        if (readOnce) {
            s->SetReadOnce();
            // Should it wait, each wait ends at once.
            KlavTestForceWaitResults(2, 258);
        }
        // The second attempt must give the same code and not the one for an already started
        // subscription: the first has left nothing behind.
        for (int attempt = 0; attempt < 2; ++attempt) {
            TVar result;
            EXPECT_EQ(static_cast<WQRESULT>(0x802033F2u), s->Start(&result.v));
            EXPECT_FALSE(s->IsStarted());
        }
        // A subscription that was not established may not appear with the owner, not even for a
        // moment, which is why `added` is checked and not the current list.
        EXPECT_TRUE(owner->added.empty()) << "nothing listed";
        EXPECT_TRUE(owner->settled.empty());
        KlavTestClearWaitHooks();
    }
    // Two modes with two attempts each. Every Start got as far as the source, so none was turned
    // away beforehand.
    EXPECT_EQ(4, source->subscribes);
    owner->alarmSource.reset();
}

// A normal Start does not wait for data, so it succeeds even if the source never sends any. The
// loss can be noticed at the close at the latest, and both ways of closing have to trace it.
TEST_F(SubscriptionTest, InitialDataTheSourceDroppedIsTracedAtTheClose)
{
    const std::string traced =
        "CAlarmSubscriptionBase - subscription closed without its initial alarm data";
    const struct {
        const char* what;
        bool dropped;
        std::function<void(CHMIPlantObjectAlarmSubscription*)> close;
    } cases[] = {
        {"delivered, stopped", false,
         [](CHMIPlantObjectAlarmSubscription* s) {
             TVar r;
             s->Stop(&r.v);
         }},
        {"dropped, stopped", true,
         [](CHMIPlantObjectAlarmSubscription* s) {
             TVar r;
             s->Stop(&r.v);
         }},
        {"dropped, disposed", true, [](CHMIPlantObjectAlarmSubscription* s) { s->Dispose(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<CHMIPlantObjectAlarmSubscription> s =
            NewSubscription(L"Plant1.Production::North/Area1");
        if (c.dropped) {
            // The plan holds for the next answer alone, so it is set anew in each case that needs
            // it.
            rt->SetNextAnswer(Source::Alarm, MemRuntime::AnswerPlan::Dropped());
        }
        TVar result;
        ASSERT_EQ(WQ_S_OK, s->Start(&result.v));
        // Without this wait the sound case could be closed before its data arrived, and would then
        // be traced like a dropped one.
        EXPECT_TRUE(rt->WaitIdle());
        EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
        // The capture covers the closing alone; lines traced while starting are not part of the
        // comparison.
        const std::vector<std::string> lines =
            lumora_test::AlarmErrorsTracedBy([&] { c.close(s.get()); });
        EXPECT_EQ(c.dropped ? std::vector<std::string>{traced} : std::vector<std::string>{}, lines);
    }
}

// An alarm source that accepts at once with a handle made beforehand and,
// for a read-once subscription, completes its initial data inside
// Subscribe: it allocates nothing itself.
class AcceptingAlarmSource final : public lumora_test::FakeAlarmSource {
public:
    class Handle final : public lumora_test::FakeAlarmSubscription {
    public:
        WQRESULT Close() override { return WQ_S_OK; }
    };
    WQRESULT Subscribe(WQVARIANT, WQVARIANT, WQVARIANT, HmiGfx::IAlarmSourceNotification* sink,
                       HmiGfx::IAlarmSourceSubscription** out) override
    {
        // The caller receives a reference of its own and releases it when done, so the count has
        // to return to the one held by `handle`.
        handle->AddRef();
        *out = handle.get();
        WQVARIANT status;
        WqVariantInit(&status);
        // Both notices reach the sink before Subscribe has returned, thus before the subscription
        // can have stored its handle.
        if (closeFirst) {
            sink->OnSubscriptionClosed(status);
        }
        if (completeInside) {
            sink->OnInitialDataComplete(status);
        }
        return WQ_S_OK;
    }
    // One handle serves all subscriptions of this source. After they have ended, a count above 1
    // shows that one of them kept it.
    Ptr<Handle> handle{new Handle()};
    bool completeInside = false;
    bool closeFirst = false;  // a closing notice before the completion
};

// The source closes and completes inside Subscribe, without sending any alarms. The promise must
// still be settled, exactly once, and by the sink.
TEST_F(SubscriptionTest, AReadOnceClosedBeforeItsCompletionIsStillSettled)
{
    Ptr<AcceptingAlarmSource> source(new AcceptingAlarmSource());
    source->completeInside = true;
    source->closeFirst = true;
    owner->alarmSource = CWqInterfacePtr<HmiGfx::IAlarmSource>(source.get());
    Ptr<CHMIPlantObjectAlarmSubscription> s = NewSubscription(L"P");
    s->SetReadOnce();
    // The wait is told it timed out: it finds the attempt settled by the
    // sink (whose claim holds) and does not wait through a time-out.
    KlavTestForceWaitResults(1, 258);
    TVar result;
    // Start itself succeeds although the promise is settled with a failure code: what became of
    // the data is told through the promise and not through the return value.
    EXPECT_EQ(WQ_S_OK, s->Start(&result.v));
    ASSERT_EQ(1u, owner->settled.size());
    EXPECT_EQ(0x802033F2u, owner->settled[0].code) << "no alarms collected";
    EXPECT_FALSE(s->IsStarted());
    // Released first, so that the count below no longer includes a reference held by the
    // subscription.
    s.Reset();
    EXPECT_EQ(1u, source->handle->Refs());
    owner->alarmSource.reset();
}

// Repeats each script call with allocation n failing, for n = 0, 1, 2 and so on, until a run gets
// by without a failure. In between, the call must answer with a code, leave no entry in the
// owner's list and not change a filter halfway.
TEST_F(SubscriptionTest, RunningOutOfMemoryInAScriptCallAnswersACode)
{
    Ptr<AcceptingAlarmSource> source(new AcceptingAlarmSource());
    owner->alarmSource = CWqInterfacePtr<HmiGfx::IAlarmSource>(source.get());
    TVar filter = Str(L"Priority > 3");
    TVar on = Bool(true);
    const struct {
        const char* what;
        int32_t id;
        uint32_t kind;
        const TVar* argument;
        bool readOnce;
    } calls[] = {
        {"Filter", 1, WQ_INVOKE_PROPERTYPUT, &filter, false},
        {"IncludeChildren", 7, WQ_INVOKE_PROPERTYPUT, &on, false},
        {"Start", 5, WQ_INVOKE_METHOD, nullptr, false},
        {"Start, read once", 5, WQ_INVOKE_METHOD, nullptr, true},
    };
    // The failure may surface as the plain framework code or converted to the script's form, and
    // both are accepted below.
    const WQRESULT outOfMemory = CCLumora::ScriptCodeAlarm(WQ_E_OUTOFMEMORY);
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        for (uint64_t n = 0;; ++n) {
            SCOPED_TRACE(n);
            // A new subscription per n, so that what a failed run left in the old one cannot
            // influence the next.
            Ptr<CHMIPlantObjectAlarmSubscription> s =
                NewSubscription(L"Plant1.Production::North/Area1");
            // Lets the read-once Start find its attempt settled, so that no run waits for data
            // that nobody sends.
            source->completeInside = c.readOnce;
            if (c.readOnce) {
                s->SetReadOnce();
            }
            IWqDispatch* d =
                static_cast<CCLumora::IScriptHmiPlantObjectAlarmSubscription*>(s.get());
            // Reading the filter allocates, so the state for the later comparison is taken before
            // the failure is armed.
            const std::wstring filterBefore = FilterOf(s.get());
            TVar result;
            WQVARIANT arg;
            WqVariantInit(&arg);
            if (c.argument != nullptr) {
                // A flat copy: the string still belongs to the TVar in the table, and `arg` is
                // therefore not cleared.
                arg = c.argument->v;
            }
            WQDISPPARAMS params{c.argument ? &arg : nullptr, nullptr, c.argument ? 1u : 0u};
            WQRESULT code = WQ_S_OK;
            bool failed = false;
            // The recording owner allocates nothing during the call.
            for (auto* v : {&owner->list, &owner->added, &owner->removed}) {
                v->reserve(4);
            }
            owner->settled.reserve(4);
            owner->handedOver.reserve(4);
            {
                lumora_test::FailingAllocation failing(n);
                code = d->Invoke(c.id, c.kind, &params, &result.v);
                failed = failing.Failed();
            }
            EXPECT_TRUE(rt->WaitIdle());
            // State and records are read before Dispose, which would end the subscription and so
            // hide whether the failed call had left it running.
            const bool started = s->IsStarted();
            const size_t settled = owner->settled.size();
            const std::wstring filterAfter = FilterOf(s.get());
            s->Dispose();
            s.Reset();
            // Holds after a failed call too. An entry left here would point to a subscription that
            // no longer exists.
            EXPECT_TRUE(owner->list.empty());
            // Clearing keeps the reserved room, so the owner stays free of allocations in the next
            // run.
            owner->added.clear();
            owner->removed.clear();
            owner->settled.clear();
            owner->handedOver.clear();
            if (!failed) {
                EXPECT_EQ(WQ_S_OK, code);
                EXPECT_EQ(1u, source->handle->Refs());
                break;
            }
            if (c.readOnce) {
                // Nothing hangs: the attempt was settled once, or Start
                // failed before subscribing.
                EXPECT_LE(settled, 1u);
            }
            if (code == WQ_E_OUTOFMEMORY || code == outOfMemory) {
                EXPECT_FALSE(started && !c.readOnce) << "a failed Start subscribed nothing";
                // A put that ran out of memory must be all or nothing: the filter reads the same
                // as before the call.
                if (c.id == 1 || c.id == 7) {
                    EXPECT_EQ(filterBefore, filterAfter);
                }
            } else {
                // An allocation that the call does without (a string left
                // null).
                EXPECT_TRUE(WQ_SUCCEEDED(code)) << std::hex << code;
            }
        }
    }
    owner->alarmSource.reset();
}

// Calls member ids with different kinds of access on a single subscription and checks both the
// code and the type left in the result. After that come the name look-up and the interfaces.
TEST_F(SubscriptionTest, DispatchMatrix)
{
    Ptr<CHMIPlantObjectAlarmSubscription> s = NewSubscription(L"P");
    IWqDispatch* d = static_cast<CCLumora::IScriptHmiPlantObjectAlarmSubscription*>(s.get());
    TVar text = Str(L"A");
    // The rows share one object that is never started, hence Stop (id 6) called as a method
    // answers 0x802033EE and also writes it to the result. Reading id 5 or 6 like a property
    // yields an object that the script can call. A put leaves the result empty, and the text "A"
    // is refused for IncludeChildren (id 7).
    const struct {
        int32_t id;
        uint32_t kind;
        bool withArgument;
        WQRESULT result;
        uint16_t resultType;
    } cases[] = {
        {1, WQ_INVOKE_PROPERTYGET, false, WQ_S_OK, WQVT_STR},
        {1, WQ_INVOKE_PROPERTYPUT, true, WQ_S_OK, WQVT_EMPTY},
        {1, WQ_INVOKE_PROPERTYPUT, false, WQ_E_INVALIDARG, WQVT_EMPTY},
        {1, WQ_INVOKE_METHOD, false, WQ_E_NOTFOUND, WQVT_EMPTY},
        {2, WQ_INVOKE_PROPERTYGET, false, WQ_S_OK, WQVT_UI4},
        {3, WQ_INVOKE_PROPERTYGET, false, WQ_S_OK, WQVT_EMPTY},
        {4, WQ_INVOKE_PROPERTYGET, false, WQ_E_NOTFOUND, WQVT_EMPTY},
        {4, WQ_INVOKE_METHOD, false, WQ_E_NOTFOUND, WQVT_EMPTY},
        {5, WQ_INVOKE_PROPERTYGET, false, WQ_S_OK, WQVT_DISPATCH},
        {6, WQ_INVOKE_PROPERTYGET, false, WQ_S_OK, WQVT_DISPATCH},
        {6, WQ_INVOKE_METHOD, false, static_cast<WQRESULT>(0x802033EEu), WQVT_UI4},
        {7, WQ_INVOKE_PROPERTYGET, false, WQ_S_OK, WQVT_UI1},
        {7, WQ_INVOKE_PROPERTYPUT, true, WQ_E_FAIL, WQVT_EMPTY},
        {8, WQ_INVOKE_PROPERTYGET, false, WQ_E_NOTFOUND, WQVT_EMPTY},
        {0, WQ_INVOKE_PROPERTYGET, false, WQ_E_NOTFOUND, WQVT_EMPTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " kind " << c.kind);
        TVar result;
        WQVARIANT arg = text.v;
        WQDISPPARAMS params{c.withArgument ? &arg : nullptr, nullptr, c.withArgument ? 1u : 0u};
        EXPECT_EQ(c.result, d->Invoke(c.id, c.kind, &params, &result.v));
        EXPECT_EQ(c.resultType, result.v.vt);
    }
    // Names: ids in the table, -1 and WQ_E_NOTFOUND for an unknown one.
    TStr filterName(L"Filter"), unknown(L"Colour"), children(L"IncludeChildren");
    WQSTR names[] = {filterName.s, unknown.s, children.s};
    // Starts at 0, so the -1 expected for the unknown name must really have been written by the
    // look-up.
    int32_t ids[3] = {};
    // The unknown name stands in the middle: the overall answer is a failure, yet the name after
    // it still gets its id.
    EXPECT_EQ(WQ_E_NOTFOUND, d->GetIDsOfNames(names, 3, ids));
    EXPECT_EQ(1, ids[0]);
    EXPECT_EQ(-1, ids[1]);
    EXPECT_EQ(7, ids[2]);
    // The interfaces.
    Ptr<IScriptDispose> dispose;
    EXPECT_EQ(WQ_S_OK, d->QueryInterface(IID_IScriptDispose, dispose.OutVoid()));
    // The address must be that of the object's own interface, so a query that returned another
    // base of the same object would be noticed.
    EXPECT_EQ(static_cast<IScriptDispose*>(s.get()), dispose.get());
    Ptr<HmiShd::IScriptTypeInfo> info;
    EXPECT_EQ(WQ_S_OK, d->QueryInterface(HmiShd::IID_IScriptTypeInfo, info.OutVoid()));
    Ptr<IWqUnknown> none;
    EXPECT_EQ(WQ_E_NOINTERFACE, d->QueryInterface(HmiGfx::IID_IAlarmSource, none.OutVoid()));
    // A null out pointer is answered with a code even for an interface that the object does have.
    EXPECT_EQ(WQ_E_POINTER, d->QueryInterface(IID_IWqUnknown, nullptr));
}

}  // namespace
