// The alarm side from end to end: HMIPlantObject.GetActiveAlarms through its
// promise and HMIPlantObjectAlarmSubscription with an OnAlarm callback, over
// the in-memory runtime's alarm source, through the module's exports and
// IWqDispatch only.
#include <functional>
#include <string>
#include <vector>

#include "allocationfailure.h"
#include "hmishd/scriptobject.h"
#include "klav/klavhost.h"
#include "memruntime/scriptservices_testing.h"
#include "moduletest.h"
#include "scriptcall.h"

namespace lumora_e2e {
namespace {

using lumora_test::I4;
using lumora_test::Str;
using lumora_test::UI4;

using MemRuntime::AnswerPlan;
using MemRuntime::Source;

// The values are unsigned, so a WQRESULT is cast to uint32_t before it is compared with them. The
// out-of-memory test below has names of its own for two of these values: 0x802033E8 and 0x802033E9
// mean something else there.
constexpr uint32_t kNoActiveAlarms = 0x802033F2u;
constexpr uint32_t kReadTimedOut = 0x802033F7u;
constexpr uint32_t kAlreadyStarted = 0x802033E8u;
constexpr uint32_t kNotStarted = 0x802033EEu;
constexpr uint32_t kBadFilter = 0x802033E9u;

TVar Bool(bool on)
{
    TVar v;
    v.v.vt = WQVT_BOOL;
    v.v.boolVal = on;
    return v;
}

// The "Name" of every alarm map in an array of maps.
std::vector<std::wstring> AlarmNames(const WQVARIANT& alarms)
{
    // An entry that is not an object adds "?" and not nothing. The list keeps its length and
    // order, and a comparison with the expected names fails visibly.
    std::vector<std::wstring> names;
    for (uint32_t i = 0; i < lumora_test::Count(alarms); ++i) {
        TVar alarm = lumora_test::At(alarms, i);
        if (alarm.v.vt != WQVT_UNKNOWN) {
            names.push_back(L"?");
            continue;
        }
        TVar name;
        TStr key(L"Name");
        // The pointer is cast without a QueryInterface, so an object in the array must be this
        // very interface. This holds for the alarm maps that the module hands out.
        static_cast<IWqMapStringToVariant*>(alarm.v.punkVal)->GetValue(key.s, &name.v);
        names.push_back(lumora_test::Text(name.v));
    }
    return names;
}

// Each test starts the runtime and gets the plant object Plant1::Area1, on which the reads and
// subscriptions are made. Most tests first tell the runtime how its alarm source answers next,
// then make the call, then wait until the runtime is idle before looking at what is left.
class AlarmsTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        Start();
        model = NewPlantModel();
        area = GetPlantObject(model.get(), L"Plant1::Area1");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the area
        // without a check.
        ASSERT_TRUE(area);
    }
    void TearDown() override
    {
        // A forced wait result that a test did not use up must not reach the next one. The script
        // objects are then released before the base class takes down what they run on.
        KlavTestClearWaitHooks();
        area.Reset();
        model.Reset();
        ModuleTest::TearDown();
    }

    // The call's own code and the promise's outcome are kept apart, because they can differ: a
    // call may return success and its promise still be rejected.
    struct Read {
        WQRESULT code;
        MemRuntime::PromiseSnapshot promise;
        std::vector<std::wstring> names;
    };
    // The variants are plain copies that own nothing. The caller keeps the TVars they came from
    // until this returns.
    Read GetActiveAlarms(std::vector<WQVARIANT> args)
    {
        Read r{};
        TVar out;
        r.code = Script::Call(area.get(), L"GetActiveAlarms", std::move(args), &out);
        EXPECT_EQ(WQVT_UNKNOWN, out.v.vt);
        // Without a promise there is nothing to wait for. The check above has already recorded the
        // failure, and the caller gets the code with an empty rest.
        if (out.v.vt != WQVT_UNKNOWN) {
            return r;
        }
        MemRuntime::TestScriptPromise* promise = MemRuntime::AsTestPromise(out.v.punkVal);
        EXPECT_TRUE(promise->WaitSettled(std::chrono::seconds(10)));
        r.promise = promise->Snapshot();
        TVar value;
        promise->CopyValue(&value.v);
        // Names are read just for a resolved promise, since the value of a rejected one need not
        // be an array of alarm maps. An empty list therefore goes with a rejection.
        if (r.promise.state == MemRuntime::PromiseState::Resolved) {
            r.names = AlarmNames(value.v);
        }
        return r;
    }

    // A subscription of the area and its children that calls `callback`.
    Ptr<IWqDispatch> NewSubscription(MemRuntime::RecordingCallback* callback)
    {
        TVar out;
        EXPECT_EQ(WQ_S_OK, Script::Call(area.get(), L"CreateAlarmSubscription", {}, &out));
        Ptr<IWqDispatch> s = Script::ObjectIn(out);
        TVar yes = Bool(true), function;
        function.v.vt = WQVT_UNKNOWN;
        function.v.punkVal = callback;
        // The pointer is put into the variant by hand, so the variant needs a reference of its
        // own. The caller keeps the one it holds.
        callback->AddRef();
        // The results of both assignments are not looked at here.
        // SubscriptionDeliversToItsCallbackAndStops makes the same two and checks them.
        lumora_support::CallMember(s.get(), L"IncludeChildren", WQ_INVOKE_PROPERTYPUT, &yes.v, 1,
                                   nullptr);
        lumora_support::CallMember(s.get(), L"OnAlarm", WQ_INVOKE_PROPERTYPUT, &function.v, 1,
                                   nullptr);
        return s;
    }

    Ptr<IWqDispatch> model;
    Ptr<IWqDispatch> area;
};

TEST_F(AlarmsTest, GetActiveAlarmsResolvesWithTheAreasAlarmsInOrder)
{
    using Args = std::function<std::vector<TVar>()>;
    // Builds a maker of arguments from makers of single values, so the table holds functions and
    // fresh variants are made for each case. The fold over the comma runs from left to right,
    // which keeps the arguments in their order.
    auto args = [](auto... make) {
        return Args([=] {
            std::vector<TVar> v;
            (v.push_back(make()), ...);
            return v;
        });
    };
    auto language = [] { return UI4(1033); };
    auto on = [] { return Bool(true); };
    // The second argument is taken as a boolean, as text or as a number. With the children there
    // are three alarms, and the filter "Priority > 7" drops Pump1_2 from them. The area itself has
    // none, and that is a rejection, not an empty list.
    const struct {
        const char* what;
        Args args;
        uint32_t code;
        std::vector<std::wstring> names;  // empty: rejected with `code`
    } cases[] = {
        {"children", args(language, on), 0, {L"Tank1_1", L"Pump1_2", L"Tank2_4"}},
        {"children as text",
         args(language, [] { return Str(L"true"); }),
         0,
         {L"Tank1_1", L"Pump1_2", L"Tank2_4"}},
        {"children and a filter",
         args(
             language, [] { return I4(1); }, [] { return Str(L"Priority > 7"); }),
         0,
         {L"Tank1_1", L"Tank2_4"}},
        {"the area itself", args(language), kNoActiveAlarms, {}},
        {"children off", args(language, [] { return Str(L"false"); }), kNoActiveAlarms, {}},
        {"a refused filter",
         args(language, on, [] { return Str(L"(Priority > 7"); }),
         kBadFilter,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Owns the values while lent holds bare copies of them, so it has to live until the call
        // is over.
        const std::vector<TVar> made = c.args();
        std::vector<WQVARIANT> lent;
        for (const TVar& a : made) {
            lent.push_back(a.v);
        }
        const Read r = GetActiveAlarms(lent);
        if (c.names.empty()) {
            EXPECT_EQ(MemRuntime::PromiseState::Rejected, r.promise.state);
            EXPECT_EQ(c.code, r.promise.rejectCode);
            // The two rejections differ in what the call itself returns. A refused filter gives
            // kBadFilter both as the return code and through the promise. An area without alarms
            // returns 0, and just the promise carries kNoActiveAlarms.
            EXPECT_EQ(c.code == kBadFilter ? c.code : 0u, static_cast<uint32_t>(r.code));
        } else {
            EXPECT_EQ(WQ_S_OK, r.code);
            EXPECT_EQ(MemRuntime::PromiseState::Resolved, r.promise.state);
            EXPECT_EQ(c.names, r.names);
        }
        EXPECT_EQ(1u, r.promise.settleCalls);
    }
    EXPECT_TRUE(rt->WaitIdle());
}

TEST_F(AlarmsTest, ReadTimeOutSettlesOnceAndALateAnswerReachesNothing)
{
    TVar language = UI4(1033), children = Bool(true);
    // The answer is held back and the wait is made to report a time-out, so the test gets there
    // without any time passing. Both are set before the call, as the wait happens inside it.
    rt->SetNextAnswer(Source::Alarm, AnswerPlan::Held());
    KlavTestForceWaitResults(1, 258);
    const Read timedOut = GetActiveAlarms({language.v, children.v});
    EXPECT_EQ(kReadTimedOut, static_cast<uint32_t>(timedOut.code));
    EXPECT_EQ(MemRuntime::PromiseState::Rejected, timedOut.promise.state);
    EXPECT_EQ(kReadTimedOut, timedOut.promise.rejectCode);
    EXPECT_EQ(1u, timedOut.promise.settleCalls);
    // The held answer, released now, hands nothing over.
    EXPECT_EQ(1u, rt->ReleaseHeld(Source::Alarm));
    EXPECT_TRUE(rt->WaitIdle());
    // The same object reads normally afterwards: neither the held answer nor the forced wait
    // result carries over to this call.
    const Read next = GetActiveAlarms({language.v, children.v});
    EXPECT_EQ(WQ_S_OK, next.code);
    EXPECT_EQ((std::vector<std::wstring>{L"Tank1_1", L"Pump1_2", L"Tank2_4"}), next.names);
}

TEST_F(AlarmsTest, RefusedAndMalformedAnswers)
{
    // The returned code and the rejection are separate columns because they part ways. A source
    // that refuses at once gives the same code in both. When the answer is accepted and turns out
    // bad later, the call returns 0 and the promise is rejected. One damaged alarm costs at most
    // itself: with ids of another type Pump1_2 is missing, and with values short all three names
    // still arrive. A negative status at the end discards the alarms that came before it.
    const struct {
        const char* what;
        AnswerPlan plan;
        uint32_t returned;
        uint32_t rejected;                // 0: resolved
        std::vector<std::wstring> names;  // when resolved
    } cases[] = {
        {"refused", AnswerPlan::Refused(WQ_E_FAIL), kNoActiveAlarms, kNoActiveAlarms, {}},
        {"ids of one alarm of another type",
         AnswerPlan::Malformed(2, MemRuntime::Malformation::AlarmIdsOtherType),
         0,
         0,
         {L"Tank1_1", L"Tank2_4"}},
        {"values of one alarm short",
         AnswerPlan::Malformed(1, MemRuntime::Malformation::AlarmValuesShort),
         0,
         0,
         {L"Tank1_1", L"Pump1_2", L"Tank2_4"}},
        {"an all-zero system reference",
         AnswerPlan::Malformed(1, MemRuntime::Malformation::AlarmSystemZero),
         0,
         0,
         {L"Tank1_1", L"Pump1_2", L"Tank2_4"}},
        {"every batch a status report",
         AnswerPlan::Malformed(5, MemRuntime::Malformation::WrongType),
         0,
         kNoActiveAlarms,
         {}},
        {"a negative status after the alarms",
         AnswerPlan::FailedKeepingColumns(WQ_E_INVALIDARG),
         0,
         kBadFilter,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew in each round, just ahead of the read it is meant for.
        rt->SetNextAnswer(Source::Alarm, c.plan);
        TVar language = UI4(1033), children = Bool(true);
        const Read r = GetActiveAlarms({language.v, children.v});
        EXPECT_EQ(c.returned, static_cast<uint32_t>(r.code));
        if (c.rejected != 0) {
            EXPECT_EQ(MemRuntime::PromiseState::Rejected, r.promise.state);
            EXPECT_EQ(c.rejected, r.promise.rejectCode);
        } else {
            EXPECT_EQ(MemRuntime::PromiseState::Resolved, r.promise.state);
            EXPECT_EQ(c.names, r.names);
        }
        EXPECT_EQ(1u, r.promise.settleCalls);
        EXPECT_TRUE(rt->WaitIdle());
    }
}

TEST_F(AlarmsTest, TwoReadsOnOneObjectAndALastReleaseOnTheAlarmWorker)
{
    TVar language = UI4(1033), children = Bool(true);
    const Read first = GetActiveAlarms({language.v, children.v});
    const Read second = GetActiveAlarms({language.v, children.v});
    EXPECT_EQ(first.names, second.names);
    // Two empty lists would also be equal, so the number is checked too.
    EXPECT_EQ(3u, second.names.size());
    // A read that timed out closes its subscription; its sink lets go of the
    // plant object on the alarm worker, where the plant object's last
    // reference may go once the script has dropped its own.
    rt->SetNextAnswer(Source::Alarm, AnswerPlan::Held());
    KlavTestForceWaitResults(1, 258);
    EXPECT_EQ(kReadTimedOut, static_cast<uint32_t>(GetActiveAlarms({language.v, children.v}).code));
    // The order matters: the script's reference goes first, while the answer is still held. What
    // the sink still holds is then let go during the release below, on the worker thread.
    area.Reset();
    EXPECT_EQ(1u, rt->ReleaseHeld(Source::Alarm));
    // The last release may happen on another thread, so the counter is read after the runtime has
    // come to rest.
    EXPECT_TRUE(rt->WaitIdle());
    EXPECT_EQ(0u, Counter(kPlantObjectCounter));
}

TEST_F(AlarmsTest, ASystemNameFromACallbackSelectsThatSystem)
{
    // One callback serves all the subscriptions below, so its calls add up: 1 after the first, 2
    // after the second, still 2 after Plant2 and 3 at the end. RecordedAt counts from 0 in the
    // same way.
    Ptr<MemRuntime::RecordingCallback> callback(rt->Scripts()->CreateCallback());
    auto subscribe = [&](const WQVARIANT* systemNames,
                         const std::function<void()>& afterAssignment = nullptr) {
        Ptr<IWqDispatch> s = NewSubscription(callback.get());
        // A null pointer leaves SystemNames unassigned, which is not the same as assigning an
        // empty value.
        if (systemNames != nullptr) {
            WQVARIANT names = *systemNames;
            lumora_support::CallMember(s.get(), L"SystemNames", WQ_INVOKE_PROPERTYPUT, &names, 1,
                                       nullptr);
        }
        if (afterAssignment) {
            afterAssignment();
        }
        TVar result;
        EXPECT_EQ(WQ_S_OK, Script::Call(s.get(), L"Start", {}, &result));
        // First the source has to be done, then the script engines that run the callback. Looked
        // at earlier, the call count could still be one short.
        EXPECT_TRUE(rt->WaitIdle());
        EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
        EXPECT_EQ(WQ_S_OK, Script::Call(s.get(), L"Stop", {}, &result));
        EXPECT_TRUE(rt->WaitIdle());
    };
    subscribe(nullptr);
    ASSERT_EQ(1u, callback->CallCount());
    // The name is taken out of the array the callback received and passed back unchanged as the
    // property's value, so what the module hands to a script must also be something it accepts.
    TVar system = lumora_test::At(callback->RecordedAt(0).args[1], 0);
    EXPECT_EQ(L"Plant1", lumora_test::Text(system.v));
    subscribe(&system.v);
    ASSERT_EQ(2u, callback->CallCount());
    EXPECT_EQ(3u, lumora_test::Count(callback->RecordedAt(1).args[2]));
    TVar other = Str(L"Plant2");
    subscribe(&other.v);
    EXPECT_EQ(2u, callback->CallCount()) << "no alarm of Plant2 in this area";
    // A name by reference is taken at the assignment: the script's variable
    // names Plant2 before Start.
    TStr plant1(L"Plant1"), plant2(L"Plant2");
    WQSTR variable = plant1.s;
    const WQVARIANT byReference = lumora_test::RawByRef(WQVT_STR, &variable);
    // The variable changes between the assignment and Start. Were the reference followed at Start,
    // the subscription would select Plant2, no call would come and the count would stay at 2. It
    // rises to 3, with the three alarms of Plant1. Both strings outlive the call, since the
    // variable only borrows them.
    subscribe(&byReference, [&] { variable = plant2.s; });
    ASSERT_EQ(3u, callback->CallCount());
    EXPECT_EQ(3u, lumora_test::Count(callback->RecordedAt(2).args[2]));
}

TEST_F(AlarmsTest, GetActiveAlarmsOutOfMemoryAnswersACodeAndSettlesWhatItHandsOut)
{
    TVar language = UI4(1033), children = Bool(true);
    // The low part of a code has no meaning without its category: 33E8 stands for out of memory in
    // category 2 and for WQ_E_FAIL in category 4.
    constexpr uint32_t kPlantOutOfMemory = 0x80403413u;  // WQ_E_OUTOFMEMORY, category 4
    constexpr uint32_t kAlarmOutOfMemory = 0x802033E8u;  // WQ_E_OUTOFMEMORY, category 2
    constexpr uint32_t kRefused = 0x802033E9u;           // WQ_E_INVALIDARG, category 2
    // WQ_E_FAIL, category 4: no subscription object could be made.
    constexpr uint32_t kNoSubscription = 0x804033E8u;
    // The failing allocation moves on by one each round until the call no longer reaches it. That
    // last round shows the plain refusal and ends the loop.
    for (uint64_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        // The source refuses at once: what runs is the module's own part.
        rt->SetNextAnswer(Source::Alarm, AnswerPlan::Refused(WQ_E_INVALIDARG));
        TVar out;
        WQRESULT code = WQ_S_OK;
        bool failed = false;
        {
            WQVARIANT args[] = {language.v, children.v};
            // CallMember is used directly and the block ends right after it, so the vectors and
            // waits of the GetActiveAlarms helper above do not run while allocations fail.
            lumora_test::FailingAllocation failing(n);
            code = lumora_support::CallMember(area.get(), L"GetActiveAlarms", WQ_INVOKE_METHOD,
                                              args, 2, &out.v);
            failed = failing.Failed();
        }
        EXPECT_TRUE(rt->WaitIdle());
        // An early failure may leave no promise at all, and then the code is the whole answer. If
        // there is one, it must not stay pending, or a script would wait on it forever.
        if (out.v.vt == WQVT_UNKNOWN) {
            // A promise handed out is settled and its continuation run.
            MemRuntime::TestScriptPromise* promise = MemRuntime::AsTestPromise(out.v.punkVal);
            ASSERT_TRUE(promise->WaitSettled(std::chrono::seconds(10)));
            EXPECT_EQ(MemRuntime::PromiseState::Rejected, promise->Snapshot().state);
        }
        EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
        const uint32_t script = static_cast<uint32_t>(code);
        if (!failed) {
            EXPECT_EQ(kRefused, script);
            break;
        }
        // Which code comes back depends on the part that ran out of memory. The plain refusal is
        // accepted as well, for an allocation whose failure did not change the outcome.
        EXPECT_TRUE(script == kPlantOutOfMemory || script == kAlarmOutOfMemory ||
                    script == kRefused || script == kNoSubscription)
            << std::hex << script;
    }
}

TEST_F(AlarmsTest, ALostClaimWaitsForTheSettlingAndSucceeds)
{
    TVar language = UI4(1033), children = Bool(true);
    // The answer comes inside Subscribe: the sink has settled before the
    // wait, which is told it timed out.
    rt->SetNextAnswer(Source::Alarm, AnswerPlan::Inline());
    // The same forced time-out as in the test of the late answer, with the opposite result. There
    // nothing had settled the promise, so the time-out rejected it. Here the sink was first, so
    // the call must report the sink's success and not the time-out.
    KlavTestForceWaitResults(1, 258);
    const Read r = GetActiveAlarms({language.v, children.v});
    EXPECT_EQ(WQ_S_OK, r.code);
    EXPECT_EQ(MemRuntime::PromiseState::Resolved, r.promise.state);
    EXPECT_EQ(3u, r.names.size());
}

TEST_F(AlarmsTest, SubscriptionDeliversToItsCallbackAndStops)
{
    TVar out;
    ASSERT_EQ(WQ_S_OK, Script::Call(area.get(), L"CreateAlarmSubscription", {}, &out));
    Ptr<IWqDispatch> subscription = Script::ObjectIn(out);
    ASSERT_TRUE(subscription);
    TVar filter;
    ASSERT_EQ(WQ_S_OK, Script::Get(subscription.get(), L"Filter", &filter));
    // Read before anything is assigned, so this is the filter a new subscription starts with,
    // built from the area. The blank at its end belongs to the value.
    EXPECT_EQ(L"(Area LIKE 'Plant1.Production::North/Area1' ) ", lumora_test::Text(filter.v));

    Ptr<MemRuntime::RecordingCallback> callback(rt->Scripts()->CreateCallback());
    TVar function;
    function.v.vt = WQVT_UNKNOWN;
    function.v.punkVal = callback.get();
    callback->AddRef();
    TVar yes = Bool(true), number = I4(12345);
    EXPECT_EQ(WQ_S_OK, lumora_support::CallMember(subscription.get(), L"IncludeChildren",
                                                  WQ_INVOKE_PROPERTYPUT, &yes.v, 1, nullptr));
    // A number is accepted here without an error. The function assigned next replaces it, and the
    // calls recorded further down show that the last assignment counts.
    EXPECT_EQ(WQ_S_OK, lumora_support::CallMember(subscription.get(), L"OnAlarm",
                                                  WQ_INVOKE_PROPERTYPUT, &number.v, 1, nullptr));
    EXPECT_EQ(WQ_S_OK, lumora_support::CallMember(subscription.get(), L"OnAlarm",
                                                  WQ_INVOKE_PROPERTYPUT, &function.v, 1, nullptr));
    TVar result;
    // Stop without a running subscription is an error, here before the first Start and again at
    // the end after a Stop that succeeded.
    EXPECT_EQ(kNotStarted,
              static_cast<uint32_t>(Script::Call(subscription.get(), L"Stop", {}, &result)));
    ASSERT_EQ(WQ_S_OK, Script::Call(subscription.get(), L"Start", {}, &result));
    EXPECT_EQ(kAlreadyStarted,
              static_cast<uint32_t>(Script::Call(subscription.get(), L"Start", {}, &result)));
    // The code is also left in the result variant, so a script can read it there.
    EXPECT_EQ(kAlreadyStarted, result.v.ulVal);
    // The first call brings the alarms active at Start. Waiting for it before the changes keeps
    // them out of it and fixes its place at index 0.
    ASSERT_TRUE(callback->WaitForCalls(1, std::chrono::seconds(10)));
    // One call per change: raise, acknowledge, clear (to normal), raise and
    // clear again.
    const struct {
        // The same ClearAlarm gives two outcomes. After the acknowledgement the alarm goes to
        // "Normal" with reason 4. Raised again and cleared without one, it becomes "Cleared" with
        // reason 3.
        std::function<WQRESULT()> change;
        const wchar_t* state;
        int32_t reason;
    } changes[] = {
        {[&] { return rt->RaiseAlarm(3); }, L"Raised", 2},
        {[&] { return rt->AcknowledgeAlarm(3, L"op7"); }, L"Acknowledged", 3},
        {[&] { return rt->ClearAlarm(3); }, L"Normal", 4},
        {[&] { return rt->RaiseAlarm(3); }, L"Raised", 2},
        {[&] { return rt->ClearAlarm(3); }, L"Cleared", 3},
    };
    // The changes follow one another without a wait, so this also checks that changes in quick
    // succession are not merged into one call.
    for (const auto& c : changes) {
        EXPECT_EQ(WQ_S_OK, c.change());
    }
    // The initial call and the five changes make six.
    ASSERT_TRUE(callback->WaitForCalls(1 + std::size(changes), std::chrono::seconds(10)));
    const MemRuntime::RecordedCall& initial = callback->RecordedAt(0);
    ASSERT_EQ(3u, initial.args.size());
    // Alarm 3, which the changes work on, is not among them: its name is Tank2_3.
    EXPECT_EQ((std::vector<std::wstring>{L"Tank1_1", L"Pump1_2", L"Tank2_4"}),
              AlarmNames(initial.args[2]));
    EXPECT_EQ(L"Plant1", lumora_test::Text(lumora_test::At(initial.args[1], 0).v));
    EXPECT_EQ(0, lumora_test::At(initial.args[0], 0).v.lVal);
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        // Change i is call i + 1, as the initial call comes first.
        const MemRuntime::RecordedCall& call = callback->RecordedAt(i + 1);
        ASSERT_EQ(1u, lumora_test::Count(call.args[2]));
        TVar alarm = lumora_test::At(call.args[2], 0);
        auto attribute = [&](const wchar_t* key) {
            TVar value;
            TStr name(key);
            static_cast<IWqMapStringToVariant*>(alarm.v.punkVal)->GetValue(name.s, &value.v);
            return value;
        };
        EXPECT_EQ(L"Tank2_3", lumora_test::Text(attribute(L"Name").v));
        EXPECT_EQ(changes[i].state, lumora_test::Text(attribute(L"StateText").v));
        EXPECT_EQ(changes[i].reason, attribute(L"NotificationReason").v.lVal);
        // Just the type is checked: the tag has to be there as text, whatever it says.
        EXPECT_EQ(WQVT_STR, attribute(L"Tag").v.vt);
    }
    EXPECT_EQ(WQ_S_OK, Script::Call(subscription.get(), L"Stop", {}, &result));
    EXPECT_EQ(kNotStarted,
              static_cast<uint32_t>(Script::Call(subscription.get(), L"Stop", {}, &result)));
    EXPECT_TRUE(rt->WaitIdle());
    EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
}

TEST_F(AlarmsTest, StopWithAFailingCloseAndDisposeWithoutStop)
{
    // Round 0 stops with a close that fails, round 1 ends the subscription through Dispose without
    // a Stop. No OnAlarm is assigned in either, and Start succeeds all the same.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TVar out;
        ASSERT_EQ(WQ_S_OK, Script::Call(area.get(), L"CreateAlarmSubscription", {}, &out));
        Ptr<IWqDispatch> subscription = Script::ObjectIn(out);
        TVar result;
        ASSERT_EQ(WQ_S_OK, Script::Call(subscription.get(), L"Start", {}, &result));
        EXPECT_TRUE(rt->WaitIdle());
        if (round == 0) {
            rt->FailNextClose(WQ_E_FAIL);
            // The failed close is reported to the script, yet the subscription counts as stopped:
            // otherwise the Start below would answer that it is already started.
            EXPECT_EQ(0x802033F2u, static_cast<uint32_t>(
                                       Script::Call(subscription.get(), L"Stop", {}, &result)));
        } else {
            Ptr<IScriptDispose> dispose;
            ASSERT_EQ(WQ_S_OK, subscription->QueryInterface(IID_IScriptDispose, dispose.OutVoid()));
            EXPECT_EQ(WQ_S_OK, dispose->Dispose());
        }
        // Started again, and stopped.
        ASSERT_EQ(WQ_S_OK, Script::Call(subscription.get(), L"Start", {}, &result));
        EXPECT_EQ(WQ_S_OK, Script::Call(subscription.get(), L"Stop", {}, &result));
    }
    EXPECT_TRUE(rt->WaitIdle());
}

}  // namespace
}  // namespace lumora_e2e
