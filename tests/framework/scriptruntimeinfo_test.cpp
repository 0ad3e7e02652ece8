// Script-runtime counters through the runtime's context service.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/scriptruntimeinfo.h"
#include "framework/tracing.h"
#include "framework/wqatomicrefcount.h"
#include "livecounts.h"
#include "memruntime/scriptservices.h"
#include "wqcore/wqcore.h"
#include "wqcore/wqhost.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_test {
namespace {

using CCLumora::DecrementScriptRuntimeCounter;
using CCLumora::IncrementScriptRuntimeCounter;
using CCLumora::ScriptRuntimeCounter;
using CCLumora::test_hooks::ScriptRuntimeCountingEnabled;

// CountingFromSeveralThreads picks from this list with `t % 4` and expects `kThreads / 4` threads
// on one counter, so an entry added or removed here changes the arithmetic there.
const ScriptRuntimeCounter kCounters[] = {
    ScriptRuntimeCounter::PlantModels, ScriptRuntimeCounter::PlantObjects,
    ScriptRuntimeCounter::Properties, ScriptRuntimeCounter::PropertySets};

// The enumerator's value is the counter's slot in the runtime's block. The same number goes into
// the trace text and the failure labels, and ValueFormsTest below relies on it too: it increments
// PlantObjects and reads `counters[22]`.
uint32_t IndexOf(ScriptRuntimeCounter counter)
{
    return static_cast<uint32_t>(counter);
}

// Counting switched on again around every test; the in-memory script
// services registered, and none of their objects left behind.
class CountersTest : public LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        // A failing context service switches counting off beyond the test that caused it, so a
        // test that ran earlier could otherwise leave the increments here without effect.
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
        // The baseline is read before the services exist. TearDown reads the counts again after
        // destroying them, so a difference means that a context service or holder is still
        // referenced from elsewhere.
        MemRuntime::GetScriptServiceCounts(&m_before);
        m_services = std::make_unique<MemRuntime::ScriptServices>();
        ASSERT_EQ(m_services->Register(), WQ_S_OK);
    }

    void TearDown() override
    {
        // The services must be gone before the counts are read a second time, or what they own
        // themselves would be taken for a leak.
        m_services.reset();
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
        MemRuntime::ScriptServiceCounts after{};
        MemRuntime::GetScriptServiceCounts(&after);
        EXPECT_EQ(after.contextServices, m_before.contextServices) << "live context services";
        EXPECT_EQ(after.holders, m_before.holders) << "live holders";
        LiveCountTest::TearDown();
    }

    // Reads from the services that `m_services` points to at that moment.
    // FailingContextServiceSwitchesCountingOffForGood replaces them for each case, and its counts
    // then start afresh.
    uint64_t Counter(ScriptRuntimeCounter counter) const
    {
        return m_services->Counter(IndexOf(counter));
    }

    MemRuntime::ScriptServiceCounts m_before{};
    std::unique_ptr<MemRuntime::ScriptServices> m_services;
};

TEST_F(CountersTest, EachCounterGoesUpAndDown)
{
    for (const ScriptRuntimeCounter counter : kCounters) {
        // The check on the other counters expects exactly 0, so what the previous round left must
        // be cleared first.
        m_services->ResetCounters();
        IncrementScriptRuntimeCounter(counter);
        IncrementScriptRuntimeCounter(counter);
        EXPECT_EQ(Counter(counter), 2u) << IndexOf(counter);
        for (const ScriptRuntimeCounter other : kCounters) {
            if (other != counter) {
                EXPECT_EQ(Counter(other), 0u) << IndexOf(other);
            }
        }
        // The counter goes 2, 1, 0 and then stays at 0. Without the floor, the unsigned value
        // would wrap to a huge number on the last decrement.
        DecrementScriptRuntimeCounter(counter);
        EXPECT_EQ(Counter(counter), 1u) << IndexOf(counter);
        DecrementScriptRuntimeCounter(counter);
        DecrementScriptRuntimeCounter(counter);  // not below 0
        EXPECT_EQ(Counter(counter), 0u) << IndexOf(counter);
    }
    EXPECT_TRUE(ScriptRuntimeCountingEnabled());
}

// A decrement at 0 leaves the counter at 0 and says so at level 2, so that
// an imbalance shows.
TEST_F(CountersTest, DecrementAtZeroIsTraced)
{
    // The flags word lets the component's lines through and the capture keeps them for reading.
    // CountersTest::TearDown touches neither, so the test puts both back at its end.
    zephtrace::testing::SetFlagsWord("Orvanel", CCLumora::kTraceLevelError);
    zephtrace::testing::SetCapture(true);
    for (const ScriptRuntimeCounter counter : kCounters) {
        SCOPED_TRACE(IndexOf(counter));
        m_services->ResetCounters();
        // Lines pile up across rounds. Clearing here makes the single line expected below the one
        // for this counter.
        zephtrace::testing::ClearCaptured();
        IncrementScriptRuntimeCounter(counter);
        DecrementScriptRuntimeCounter(counter);
        EXPECT_TRUE(zephtrace::testing::Captured().empty()) << "a balanced decrement is quiet";
        // This is the unmatched decrement. The pair above has already brought the counter back to
        // 0, so this call has nothing left to take away and must report it.
        DecrementScriptRuntimeCounter(counter);
        EXPECT_EQ(Counter(counter), 0u);
        const auto lines = zephtrace::testing::Captured();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].component, "Orvanel");
        EXPECT_EQ(lines[0].text, "CCLumora::DecrementScriptRuntimeCounter counter " +
                                     std::to_string(IndexOf(counter)) + " is already 0");
    }
    zephtrace::testing::SetCapture(false);
    zephtrace::testing::SetFlagsWord("Orvanel", 0);
}

TEST_F(CountersTest, FailingContextServiceSwitchesCountingOffForGood)
{
    // Each case breaks another step on the way to the counter block: making the context service,
    // asking it for the value, or finding a registered service at all. The outcome must be the
    // same for the three.
    struct Case {
        const char* label;
        std::function<void(MemRuntime::ScriptServices&)> arm;
    };
    const Case cases[] = {
        {"creation fails",
         [](MemRuntime::ScriptServices& s) { s.FailContextServiceCreation(WQ_E_FAIL, 1); }},
        {"value fails",
         [](MemRuntime::ScriptServices& s) { s.FailGetContextValue(WQ_E_NOTFOUND, 1); }},
        {"no context service", [](MemRuntime::ScriptServices& s) { s.Unregister(); }},
    };
    for (const Case& c : cases) {
        // The new services are built before the assignment destroys the old ones, and Register
        // runs only after that, so the old destructor cannot undo the new registration.
        m_services = std::make_unique<MemRuntime::ScriptServices>();
        ASSERT_EQ(m_services->Register(), WQ_S_OK);
        // The previous case ended with counting off. Without this reset the next increment would
        // do nothing and the assertion after it would fail.
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
        IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantModels);
        // Shows that counting worked before the failure, and sets up the 1 that must still be
        // there at the end of the case.
        ASSERT_EQ(Counter(ScriptRuntimeCounter::PlantModels), 1u) << c.label;

        c.arm(*m_services);
        // This update runs into the armed failure. It is lost itself, and it turns counting off
        // for the updates that follow.
        IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantObjects);
        EXPECT_FALSE(ScriptRuntimeCountingEnabled()) << c.label;
        m_services->ClearFailures();
        // Needed for the case that unregistered the service. In the other two cases the services
        // are registered already, and a second Register must succeed as well.
        ASSERT_EQ(m_services->Register(), WQ_S_OK);
        // The service works again, but counting stays off: the counts made
        // before stay as they were.
        IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantObjects);
        // Decrements are ignored too. If this one still worked, PlantModels would drop from 1 to 0
        // while the matching increments were being lost.
        DecrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantModels);
        EXPECT_EQ(Counter(ScriptRuntimeCounter::PlantObjects), 0u) << c.label;
        EXPECT_EQ(Counter(ScriptRuntimeCounter::PlantModels), 1u) << c.label;
        EXPECT_FALSE(ScriptRuntimeCountingEnabled()) << c.label;
    }
}

TEST_F(CountersTest, ValueWithoutBlockSkipsOneUpdate)
{
    using Mode = MemRuntime::RuntimeInfoMode;
    // Here the context service does answer, but its value leads to no counter block. That is no
    // failure of the service, so just the one update is dropped and counting stays on.
    for (const Mode mode :
         {Mode::NotAnObject, Mode::ObjectWithoutHolder, Mode::HolderWithoutBlock}) {
        m_services->ResetCounters();
        m_services->SetRuntimeInfoMode(mode);
        IncrementScriptRuntimeCounter(ScriptRuntimeCounter::Properties);
        EXPECT_EQ(Counter(ScriptRuntimeCounter::Properties), 0u) << static_cast<int>(mode);
        EXPECT_TRUE(ScriptRuntimeCountingEnabled()) << static_cast<int>(mode);
        // With a usable holder again, the next increment gives 1 and not 2: the skipped update is
        // not made up for later.
        m_services->SetRuntimeInfoMode(Mode::Holder);
        IncrementScriptRuntimeCounter(ScriptRuntimeCounter::Properties);
        EXPECT_EQ(Counter(ScriptRuntimeCounter::Properties), 1u) << static_cast<int>(mode);
    }
}

TEST_F(CountersTest, UpdateFunctionIsDestroyedBeforeTheCallReturns)
{
    // The shared pointer serves as a probe. `token` and the copy captured in `update` make a use
    // count of 2, and a further copy of the function made for a call adds one for as long as it
    // lives. The int it points to counts how often the function ran.
    auto token = std::make_shared<int>(0);
    const auto update = [token](CCLumora::ScriptRuntimeInfo* info) {
        ++*token;
        // Writes a slot by its bare index, without going through the enum. Counter(30) on the
        // services then shows that the function was given the runtime's own block and not a copy.
        ++info->counters[30];
    };
    CCLumora::UpdateScriptRuntimeInfo(update);
    EXPECT_EQ(*token, 1);
    EXPECT_EQ(m_services->Counter(30), 1u);
    EXPECT_EQ(token.use_count(), 2);  // only `update` itself still holds it

    // The next two calls cover the paths on which the function is not run: one meets the failure,
    // the other finds counting already off. `*token` stays at 1, and the use count of 2 shows that
    // these paths drop their copies as well.
    m_services->FailGetContextValue(WQ_E_FAIL, 1);
    CCLumora::UpdateScriptRuntimeInfo(update);  // switches counting off
    CCLumora::UpdateScriptRuntimeInfo(update);  // does nothing
    EXPECT_EQ(*token, 1);
    EXPECT_EQ(token.use_count(), 2);
}

TEST_F(CountersTest, CountingFromSeveralThreads)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Threads 0 and 4 share the first counter, 1 and 5 the second, and so on. Two threads
            // meet on each counter, so a lost update can show.
            const ScriptRuntimeCounter counter = kCounters[t % 4];
            // A round adds 1 in the end, so two threads with 200 rounds give 400. Incrementing
            // twice before the decrement keeps a thread's own share from going below 0, so the
            // floor at 0 cannot distort the sum.
            for (int i = 0; i < kRounds; ++i) {
                IncrementScriptRuntimeCounter(counter);
                IncrementScriptRuntimeCounter(counter);
                DecrementScriptRuntimeCounter(counter);
            }
        });
    }
    // The counters are read only when all the threads have finished, so the totals are final.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const ScriptRuntimeCounter counter : kCounters) {
        EXPECT_EQ(Counter(counter), static_cast<uint64_t>(kThreads / 4 * kRounds))
            << IndexOf(counter);
    }
}

// ---------------------------------------------------------------------------
// Value forms the in-memory runtime does not give: a context service of the
// test's own hands out what each case asks for.
// ---------------------------------------------------------------------------

class FakeHolder final : public HmiShd::IScriptRuntimeInfoHolder {
public:
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Counted before the interface is looked at, so a query for an unsupported interface shows
        // up as well.
        ++queries;
        if (iid == IID_IWqUnknown || iid == HmiShd::IID_IScriptRuntimeInfoHolder) {
            *out = static_cast<HmiShd::IScriptRuntimeInfoHolder*>(this);
            AddRef();
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    // Gives no mutual exclusion. It just counts, so that the test can compare the number of calls
    // with those of Unlock.
    WQRESULT Lock() override
    {
        ++locks;
        return WQ_S_OK;
    }
    WQRESULT Unlock() override
    {
        ++unlocks;
        return WQ_S_OK;
    }
    // Hands out the address of a member, so the pointer is good only while the holder lives.
    // Updates land directly in `block`, where the test reads them.
    WQRESULT GetRuntimeInfo(HmiShd::ScriptRuntimeInfo** info) override
    {
        *info = &block;
        return WQ_S_OK;
    }
    uint32_t Count() const { return m_refCount.Count(); }

    HmiShd::ScriptRuntimeInfo block{};
    // The test sets `queries` back for each case but lets `locks` and `unlocks` run on, because it
    // compares those two only with each other.
    int queries = 0;
    int locks = 0;
    int unlocks = 0;

private:
    CWqAtomicRefCount m_refCount;
};

class FakeContextService final : public HmiShd::IContextService {
public:
    using Answer = std::function<WQRESULT(WQVARIANT*)>;
    explicit FakeContextService(Answer answer) : m_answer(std::move(answer)) {}

    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IID_IWqUnknown || iid == HmiShd::IID_IContextService) {
            *out = static_cast<HmiShd::IContextService*>(this);
            AddRef();
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    // Ignores which value is asked for and lets the stored function fill in the variant and choose
    // the result code.
    WQRESULT GetContextValue(GUID, WQSTR, WQVARIANT* value) override { return m_answer(value); }

private:
    Answer m_answer;
    CWqAtomicRefCount m_refCount;
};

class ValueFormsTest : public LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
        // The fixture keeps one reference of its own, so the holder outlives the values that point
        // to it and its count can still be read in TearDown.
        m_holder = new FakeHolder;
        m_holder->AddRef();
        // The fixture passes itself as the context that Create gets back, so the registration must
        // not outlive it. TearDown removes it first.
        ASSERT_EQ(WqRegisterClass(&HmiShd::CLSID_ContextService, nullptr, &Create, this), WQ_S_OK);
    }

    void TearDown() override
    {
        WqUnregisterClass(&HmiShd::CLSID_ContextService);
        // Just the fixture's own reference may be left. A higher count means that a value, a query
        // or an array did not give its reference back. The Release after it deletes the holder
        // before the base class compares the live counts.
        EXPECT_EQ(m_holder->Count(), 1u) << "holder references";
        m_holder->Release();
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
        LiveCountTest::TearDown();
    }

    // The service copies `m_answer` when it is made, while the test changes `m_answer` for each
    // case. The cases therefore rely on an update creating a new service: one kept from before
    // would still give the old answer.
    static WQRESULT Create(void* context, IWqUnknown*, const IID* iid, void** out)
    {
        auto* test = static_cast<ValueFormsTest*>(context);
        auto* service = new FakeContextService(test->m_answer);
        // A temporary reference around the query. On success the count goes 1, 2, 1 and the caller
        // holds the last one; if the interface is refused, Release brings it to 0 and the service
        // deletes itself.
        service->AddRef();
        const WQRESULT hr = service->QueryInterface(*iid, out);
        service->Release();
        return hr;
    }

    FakeHolder* m_holder = nullptr;
    // Storage for the by-reference case. The value holds just this variable's address, so it must
    // still exist after the answering function has returned.
    IWqUnknown* m_byRef = nullptr;
    FakeContextService::Answer m_answer;
};

TEST_F(ValueFormsTest, OnlyAPlainObjectIsAskedForTheHolder)
{
    struct Case {
        const char* label;
        // `slot` is storage that outlives the value, for a by-reference value.
        std::function<WQRESULT(FakeHolder*, IWqUnknown** slot, WQVARIANT*)> answer;
        // Expected for both checks: the counter goes up by 1 and the holder is queried once, or
        // neither happens.
        bool counted;
    };
    const Case cases[] = {
        {"object",
         [](FakeHolder* holder, IWqUnknown**, WQVARIANT* v) {
             v->vt = WQVT_UNKNOWN;
             v->punkVal = holder;
             // The variant owns a reference that is dropped when it is cleared, so the holder has
             // to be counted up here.
             holder->AddRef();
             return WQ_S_OK;
         },
         true},
        {"object by reference",
         [](FakeHolder* holder, IWqUnknown** slot, WQVARIANT* v) {
             *slot = holder;
             // A by-reference value only lends the object, so no AddRef goes with it. Releasing
             // the object on its account would show in TearDown as a holder count below 1.
             v->vt = WQVT_UNKNOWN | WQVT_BYREF;
             v->byref = slot;
             return WQ_S_OK;
         },
         true},
        {"null object by reference",
         [](FakeHolder*, IWqUnknown**, WQVARIANT* v) {
             v->vt = WQVT_UNKNOWN | WQVT_BYREF;
             // The address itself is null here, not the pointer stored behind it, so it has to be
             // checked before it is followed.
             v->byref = nullptr;
             return WQ_S_OK;
         },
         false},
        {"null object",
         [](FakeHolder*, IWqUnknown**, WQVARIANT* v) {
             v->vt = WQVT_UNKNOWN;
             v->punkVal = nullptr;
             return WQ_S_OK;
         },
         false},
        {"array of objects",
         [](FakeHolder* holder, IWqUnknown**, WQVARIANT* v) {
             const WQSAFEARRAYBOUND bound{1, 0};
             WQSAFEARRAY* array = WqSafeArrayCreate(WQVT_UNKNOWN, 1, &bound);
             const int32_t index = 0;
             // The array takes its own reference to the holder and gives it back when the value is
             // cleared. The holder is reachable this way, yet it must not be queried.
             WqSafeArrayPutElement(array, &index, static_cast<IWqUnknown*>(holder));
             v->vt = WQVT_UNKNOWN | WQVT_ARRAY;
             v->parray = array;
             return WQ_S_OK;
         },
         false},
        {"number",
         [](FakeHolder*, IWqUnknown**, WQVARIANT* v) {
             v->vt = WQVT_UI4;
             v->ulVal = 7;
             return WQ_S_OK;
         },
         false},
    };
    for (const Case& c : cases) {
        // The lambda refers to the case of this loop round, which is enough because it is called
        // within the same round.
        m_answer = [this, &c](WQVARIANT* v) { return c.answer(m_holder, &m_byRef, v); };
        m_holder->queries = 0;
        m_holder->block = {};
        IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PlantObjects);
        EXPECT_EQ(m_holder->block.counters[22], c.counted ? 1u : 0u) << c.label;
        EXPECT_EQ(m_holder->queries, c.counted ? 1 : 0) << c.label;
        EXPECT_EQ(m_holder->locks, m_holder->unlocks) << c.label;
        // A value of the wrong form is not treated as a failing service: the cases after it would
        // count nothing if it switched counting off.
        EXPECT_TRUE(ScriptRuntimeCountingEnabled()) << c.label;
    }
}

}  // namespace
}  // namespace lumora_test
