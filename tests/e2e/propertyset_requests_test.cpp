// HMIPlantObjectPropertySet.Read, Write, ReadAsync and WriteAsync from end to
// end: one request for the whole set, the reply's rows distributed into the
// properties on the runtime's thread, every way a reply can go wrong, and
// the promises.

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "memruntime/scriptservices_testing.h"
#include "propertysettest.h"
#include "scriptcall.h"
#include "traced.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_e2e {
namespace {

using lumora_test::I4;
using lumora_test::Str;
using MemRuntime::AnswerPlan;
using MemRuntime::Malformation;
using MemRuntime::Op;
using MemRuntime::PromiseState;
using MemRuntime::Source;

using Values = std::vector<std::wstring>;

constexpr uint32_t kGood = 192;

// The codes a promise is rejected with, unconverted.
constexpr uint32_t kRejectFail = static_cast<uint32_t>(WQ_E_FAIL);
// The converted counterpart is kScriptInvalidArg. The promise tests use both, depending on whether
// the request was refused or its reply was bad.
constexpr uint32_t kRejectInvalidArg = static_cast<uint32_t>(WQ_E_INVALIDARG);

// Tank1's properties in node-reference order (also the Item order of an
// unfiltered set).
const Values kRead{L"72", L"4", L"Milk", L"5000"};
// What the properties show before any read. A read that fails as a whole must leave them like
// this.
const Values kUnread{L"", L"", L"", L""};

// Declared early because the fixture names it in the signature of ExpectPromises; a reference to a
// vector of it does not need the full type there.
struct PromiseCase;

// Holds the unfiltered set of Tank1 together with its four properties, so that a test can act on
// the set and then look at each property directly. The indexes used throughout are 0 Level, 1
// Temperature, 2 Product and 3 Capacity.
class PropertyRequestsTest : public PropertySetTest {
protected:
    void SetUp() override
    {
        PropertySetTest::SetUp();
        StartWith();
        m_set = GetProperties(nullptr);
        ASSERT_TRUE(m_set);
        // These are references of the fixture's own, so the properties can still be inspected
        // after a test removes them from the set.
        m_properties = ItemOrder(m_set.get());
        ASSERT_EQ(m_properties.size(), 4u);
    }
    void TearDown() override
    {
        // The fixture's references go before the base class tears down, since its check for
        // objects left behind would otherwise count them.
        m_properties.clear();
        m_set.Reset();
        PropertySetTest::TearDown();
    }
    Values SeenValues() const
    {
        Values values;
        for (const auto& p : m_properties) {
            values.push_back(Seen(p.get()).value);
        }
        return values;
    }
    std::vector<uint32_t> SeenErrors() const
    {
        std::vector<uint32_t> errors;
        for (const auto& p : m_properties) {
            errors.push_back(Seen(p.get()).lastError);
        }
        return errors;
    }
    // ReadAsync or WriteAsync: the promise the script gets, settled.
    MemRuntime::TestScriptPromise* Async(const wchar_t* member, TVar* holder)
    {
        // The call itself must succeed whatever becomes of the request; a failure shows up in the
        // promise. `holder` owns the only reference the caller has, so it must outlive the
        // returned pointer.
        EXPECT_EQ(CallSet(m_set.get(), member, {}, holder), WQ_S_OK);
        // No promise was made. Callers test for null before they use the result.
        if (holder->v.vt != WQVT_UNKNOWN) {
            return nullptr;
        }
        return MemRuntime::AsTestPromise(holder->v.punkVal);
    }

    // Each case's answer to `member` (ReadAsync or WriteAsync, of `op`): its
    // promise is settled once as the case says; a resolved one with the
    // set, and after a read with the plant's values.
    void ExpectPromises(const wchar_t* member, Op op, const std::vector<PromiseCase>& cases);

    Ptr<IWqDispatch> m_set;
    std::vector<Ptr<IWqDispatch>> m_properties;
};

// --- Read ----------------------------------------------------------------------------

struct ReadCase {
    const char* what;
    AnswerPlan plan;
    uint32_t code;  // Read's result as the script sees it
    Values values;  // afterwards, in Item order
    // LastError of each property, in Item order. It is separate from `code`: a read can succeed
    // while one of its rows carries an error.
    std::vector<uint32_t> errors;
};

// Also expected when the whole read fails, because that failure is reported by the call and not by
// the properties.
const std::vector<uint32_t> kNoErrors{0, 0, 0, 0};

// The first argument of Malformed picks a column of the reply: 1 references, 2 values, 3
// qualities, 4 time stamps, 5 errors. Unusable references give kScriptFail, other bad columns
// kScriptInvalidArg. The references decide how many rows there are, so when they are the short
// column the read still succeeds: three rows are distributed, and Capacity stays empty without an
// error. A negative status keeps its own code only if the columns come with it.
const ReadCase kReads[] = {
    {"on the worker", AnswerPlan::OnWorker(), 0, kRead, kNoErrors},
    {"inside the call", AnswerPlan::Inline(), 0, kRead, kNoErrors},
    {"twice", AnswerPlan::Twice(), 0, kRead, kNoErrors},
    {"released unanswered", AnswerPlan::Dropped(), kScriptFail, kUnread, kNoErrors},
    {"refused", AnswerPlan::Refused(WQ_E_INVALIDARG), kScriptInvalidArg, kUnread, kNoErrors},
    {"negative status", AnswerPlan::FailedKeepingColumns(WQ_E_INVALIDARG), kScriptInvalidArg,
     kUnread, kNoErrors},
    {"negative status without columns", AnswerPlan::Failed(WQ_E_INVALIDARG), kScriptFail, kUnread,
     kNoErrors},
    {"references of a wrong type", AnswerPlan::Malformed(1, Malformation::WrongType), kScriptFail,
     kUnread, kNoErrors},
    {"references by null array", AnswerPlan::Malformed(1, Malformation::NullArray), kScriptFail,
     kUnread, kNoErrors},
    {"qualities of a wrong type", AnswerPlan::Malformed(3, Malformation::WrongType),
     kScriptInvalidArg, kUnread, kNoErrors},
    {"a single quality", AnswerPlan::Malformed(3, Malformation::Scalar), kScriptInvalidArg, kUnread,
     kNoErrors},
    {"time stamps of a wrong type", AnswerPlan::Malformed(4, Malformation::WrongType),
     kScriptInvalidArg, kUnread, kNoErrors},
    // A column shorter than the references rejects the answer as a whole.
    {"a short value column", AnswerPlan::Malformed(2, Malformation::ShortColumn), kScriptInvalidArg,
     kUnread, kNoErrors},
    {"a short quality column", AnswerPlan::Malformed(3, Malformation::ShortColumn),
     kScriptInvalidArg, kUnread, kNoErrors},
    {"a short time stamp column", AnswerPlan::Malformed(4, Malformation::ShortColumn),
     kScriptInvalidArg, kUnread, kNoErrors},
    {"a short error column", AnswerPlan::Malformed(5, Malformation::ShortColumn), kScriptInvalidArg,
     kUnread, kNoErrors},
    {"a short reference column",
     AnswerPlan::Malformed(1, Malformation::ShortColumn),
     0,
     {L"72", L"4", L"Milk", L""},
     kNoErrors},
    // A row that names no property of the request: the property it stood
    // for keeps its value and gets the error; the others are distributed.
    {"an unknown row",
     AnswerPlan::Malformed(1, Malformation::ForeignRow),
     0,
     {L"", L"4", L"Milk", L"5000"},
     {kScriptFail, 0, 0, 0}},
    {"a null row",
     AnswerPlan::Malformed(1, Malformation::NullRow),
     0,
     {L"", L"4", L"Milk", L"5000"},
     {kScriptFail, 0, 0, 0}},
    {"an all zero row",
     AnswerPlan::Malformed(1, Malformation::ZeroRow),
     0,
     {L"", L"4", L"Milk", L"5000"},
     {kScriptFail, 0, 0, 0}},
};

class PropertyReadTest : public PropertyRequestsTest,
                         public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PropertyReadTest, DistributesTheRows)
{
    const ReadCase& c = GetParam();
    // For limits the plan to read requests, and it serves a single answer.
    rt->SetNextAnswer(Source::Cpm, c.plan.For(Op::Read));
    EXPECT_EQ(static_cast<uint32_t>(CallSet(m_set.get(), L"Read", {})), c.code);
    // A reply given twice may still be under way when Read returns, so the properties are examined
    // only once the runtime is idle.
    EXPECT_TRUE(rt->WaitIdle());
    EXPECT_EQ(rt->RequestCount(Source::Cpm, Op::Read), 1u) << "one request for the set";
    EXPECT_EQ(SeenValues(), c.values);
    EXPECT_EQ(SeenErrors(), c.errors);
    // Temperature serves as the witness because its row survives in every case that distributes
    // anything: the damaged rows hit Level, and the short reference column loses Capacity.
    if (c.values[1] == L"4") {
        EXPECT_EQ(Seen(m_properties[1].get()).quality, kGood);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, PropertyReadTest, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadCase>& i) {
                             // Turns the description into a valid test name, for example "a null
                             // row" into "a_null_row".
                             std::string name = i.param.what;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// When no row of the answer can be used, the read fails: its one property
// keeps its value and gets the error.
TEST_F(PropertySetTest, AReadWithoutAUsableRowFails)
{
    StartWith();
    const TVar level = Str(L"Level");
    Ptr<IWqDispatch> set = GetProperties(level);
    ASSERT_TRUE(set);
    const std::vector<Ptr<IWqDispatch>> order = ItemOrder(set.get());
    ASSERT_EQ(order.size(), 1u);
    // Borrowed from `order`, which keeps the property alive for the whole test.
    IWqDispatch* const property = order[0].get();
    for (const Malformation how :
         {Malformation::ForeignRow, Malformation::NullRow, Malformation::ZeroRow}) {
        SCOPED_TRACE(static_cast<int>(how));
        // A good read comes first in each round, so that there is a value to keep: the bad reply
        // must leave 72 standing.
        ASSERT_EQ(CallSet(set.get(), L"Read", {}), WQ_S_OK);
        rt->SetNextAnswer(Source::Cpm, AnswerPlan::Malformed(1, how).For(Op::Read));
        EXPECT_EQ(static_cast<uint32_t>(CallSet(set.get(), L"Read", {})), kScriptFail);
        EXPECT_EQ(Seen(property).value, L"72");
        EXPECT_EQ(Seen(property).lastError, kScriptFail);

        // The plan was used up by the read above and has to be set again for the asynchronous
        // call.
        rt->SetNextAnswer(Source::Cpm, AnswerPlan::Malformed(1, how).For(Op::Read));
        TVar holder;
        ASSERT_EQ(CallSet(set.get(), L"ReadAsync", {}, &holder), WQ_S_OK);
        // Checked before the pointer is taken out of the variant, which holds an object only if a
        // promise was made.
        ASSERT_EQ(holder.v.vt, WQVT_UNKNOWN);
        MemRuntime::TestScriptPromise* promise = MemRuntime::AsTestPromise(holder.v.punkVal);
        ASSERT_TRUE(promise->WaitSettled(std::chrono::seconds(5)));
        EXPECT_EQ(promise->Snapshot().state, PromiseState::Rejected);
        // The same reply gives the converted code from Read but the unconverted one in the
        // promise.
        EXPECT_EQ(promise->Snapshot().rejectCode, kRejectFail);
        EXPECT_TRUE(rt->WaitIdle());
    }
}

TEST_F(PropertyRequestsTest, ReadErrorOfOneProperty)
{
    // The error belongs to one property of the plant, so the reply is well formed and only one of
    // its rows carries a failure.
    ASSERT_EQ(rt->SetPropertyError(L"Tank1", L"Temperature", WQ_E_INVALIDARG), WQ_S_OK);
    EXPECT_EQ(CallSet(m_set.get(), L"Read", {}), WQ_S_OK);
    // The call succeeds; only Temperature, in the second place, reports the converted error.
    EXPECT_EQ(SeenErrors(), (std::vector<uint32_t>{0, kScriptInvalidArg, 0, 0}));
}

// The set stores the low 16 bits of a quality widened with their sign; the
// property's own Read the whole element.
TEST_F(PropertyRequestsTest, QualityOfABatchReadIsSignWidened)
{
    ASSERT_EQ(rt->SetProperty(L"Tank1", L"Level", MemRuntime::Value::Int32(1), 0x0000FFFFu),
              WQ_S_OK);
    EXPECT_EQ(CallSet(m_set.get(), L"Read", {}), WQ_S_OK);
    // The low 16 bits are 0xFFFF, which is -1 as a signed number; widened to 32 bits that is
    // 0xFFFFFFFF, or 4294967295. The property's own Read below keeps 0x0000FFFF, or 65535. A
    // quality such as 192 has the sign bit of its low half clear and comes out the same both ways.
    EXPECT_EQ(Seen(m_properties[0].get()).quality, 4294967295u);
    TVar value;
    EXPECT_EQ(Script::Call(m_properties[0].get(), L"Read", {}, &value), WQ_S_OK);
    EXPECT_EQ(Seen(m_properties[0].get()).quality, 65535u);
}

// --- A property's own members ---------------------------------------------------------

TEST_F(PropertyRequestsTest, PropertyReadAndWriteOfItsOwn)
{
    IWqDispatch* level = m_properties[0].get();
    TVar value;
    EXPECT_EQ(Script::Call(level, L"Read", {}, &value), WQ_S_OK);
    EXPECT_EQ(value.v.vt, WQVT_I4);
    EXPECT_EQ(value.v.lVal, 72);
    EXPECT_EQ(Seen(level).quality, kGood);

    // Write with a value: the plant changes, Value stays.
    const TVar sixty = I4(60);
    TVar ignored;
    EXPECT_EQ(Script::Call(level, L"Write", {sixty.v}, &ignored), WQ_S_OK);
    EXPECT_EQ(rt->GetProperty(L"Tank1", L"Level")->value.bits, 60u);
    // The plant now holds 60, but the property still shows what it last read. Writing an argument
    // does not go through Value.
    EXPECT_EQ(Seen(level).value, L"72");

    // Value put, then Write without argument writes it.
    const TVar seventy = I4(70);
    // CallMember takes a pointer to a non-const variant, hence the cast on a constant argument.
    ASSERT_EQ(lumora_support::CallMember(level, L"Value", WQ_INVOKE_PROPERTYPUT,
                                         const_cast<WQVARIANT*>(&seventy.v), 1, &ignored.v),
              WQ_S_OK);
    EXPECT_EQ(Script::Call(level, L"Write", {}, &ignored), WQ_S_OK);
    EXPECT_EQ(rt->GetProperty(L"Tank1", L"Level")->value.bits, 70u);

    // A read-only property: the row's error, converted, in LastError.
    const TVar one = I4(1);
    // Capacity can't be written, yet the call succeeds; the refusal is found only in LastError.
    EXPECT_EQ(Script::Call(m_properties[3].get(), L"Write", {one.v}, &ignored), WQ_S_OK);
    EXPECT_NE(Seen(m_properties[3].get()).lastError, 0u);

    // The member table: read-only members, methods read as properties.
    EXPECT_EQ(lumora_support::CallMember(level, L"Name", WQ_INVOKE_PROPERTYPUT,
                                         const_cast<WQVARIANT*>(&one.v), 1, &ignored.v),
              WQ_E_NOTFOUND);
    TVar itself;
    EXPECT_EQ(Script::Get(level, L"Read", &itself), WQ_S_OK);
    // A method read as a property gives the property object itself, as with the set's members.
    EXPECT_EQ(Script::ObjectIn(itself).get(), level);
}

// --- Write ---------------------------------------------------------------------------

TEST_F(PropertyRequestsTest, WriteSendsOnlyThePropertiesWithAValue)
{
    const TVar level = I4(50), product = Str(L"Oil");
    TVar ignored;
    // Only Level and Product get a value. Temperature and Capacity stay empty and must not appear
    // in the request.
    ASSERT_EQ(lumora_support::CallMember(m_properties[0].get(), L"Value", WQ_INVOKE_PROPERTYPUT,
                                         const_cast<WQVARIANT*>(&level.v), 1, &ignored.v),
              WQ_S_OK);
    ASSERT_EQ(lumora_support::CallMember(m_properties[2].get(), L"Value", WQ_INVOKE_PROPERTYPUT,
                                         const_cast<WQVARIANT*>(&product.v), 1, &ignored.v),
              WQ_S_OK);
    // Switched on just before Write, so that the log holds this one request and nothing from the
    // preparation.
    rt->EnableRequestLog(true);
    EXPECT_EQ(CallSet(m_set.get(), L"Write", {}), WQ_S_OK);
    EXPECT_TRUE(rt->WaitIdle());
    const auto log = rt->RequestLog();
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].op, Op::Write);
    // References and values are parallel arrays: the first value belongs to the first reference.
    // Leaving out a property must shorten both, or values would reach the wrong property.
    EXPECT_EQ(log[0].args[0], "0x2030[51:1.11.2.1.0.0, 51:1.11.2.3.0.0]");
    EXPECT_EQ(log[0].args[1], "0x2030[4:50, 50:\"Oil\"]");
    EXPECT_EQ(rt->GetProperty(L"Tank1", L"Level")->value.bits, 50u);
    EXPECT_EQ(SeenValues(), (Values{L"50", L"", L"Oil", L""})) << "the values put stay";

    // A read-only property reports its row's error.
    const TVar capacity = I4(1);
    ASSERT_EQ(lumora_support::CallMember(m_properties[3].get(), L"Value", WQ_INVOKE_PROPERTYPUT,
                                         const_cast<WQVARIANT*>(&capacity.v), 1, &ignored.v),
              WQ_S_OK);
    EXPECT_EQ(CallSet(m_set.get(), L"Write", {}), WQ_S_OK);
    // Level and Product still have their values and are sent again along with Capacity. The
    // refused row marks only its own property and does not fail the call.
    EXPECT_EQ(SeenErrors()[0], 0u);
    EXPECT_NE(SeenErrors()[3], 0u);
}

struct WriteCase {
    const char* what;
    AnswerPlan plan;
    uint32_t code;
};

// Each way a write can fail gives the script the same kScriptFail, where Read tells an invalid
// argument apart. The value put before the loop stays for all the cases, so there is always
// exactly one row to send.
TEST_F(PropertyRequestsTest, WriteFailures)
{
    // In a write's reply column 1 holds the references and column 2 the errors. The good answer
    // comes last and shows that the failures before it leave nothing behind that would spoil a
    // later write.
    const WriteCase cases[] = {
        {"released unanswered", AnswerPlan::Dropped(), kScriptFail},
        {"refused", AnswerPlan::Refused(WQ_E_INVALIDARG), kScriptFail},
        {"negative status", AnswerPlan::FailedKeepingColumns(WQ_E_INVALIDARG), kScriptFail},
        {"errors of a wrong type", AnswerPlan::Malformed(2, Malformation::WrongType), kScriptFail},
        {"a short error column", AnswerPlan::Malformed(2, Malformation::ShortColumn), kScriptFail},
        {"the only row unknown", AnswerPlan::Malformed(1, Malformation::ForeignRow), kScriptFail},
        {"answered", AnswerPlan::OnWorker(), 0},
    };
    const TVar level = I4(7);
    TVar ignored;
    ASSERT_EQ(lumora_support::CallMember(m_properties[0].get(), L"Value", WQ_INVOKE_PROPERTYPUT,
                                         const_cast<WQVARIANT*>(&level.v), 1, &ignored.v),
              WQ_S_OK);
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        rt->SetNextAnswer(Source::Cpm, c.plan.For(Op::Write));
        EXPECT_EQ(static_cast<uint32_t>(CallSet(m_set.get(), L"Write", {})), c.code);
        EXPECT_TRUE(rt->WaitIdle());
    }
}

TEST_F(PropertyRequestsTest, NothingToSend)
{
    // Nothing has a value: no write is sent.
    EXPECT_EQ(static_cast<uint32_t>(CallSet(m_set.get(), L"Write", {})), kScriptFail);
    // The failure above must come from the set itself, so no request may have reached the source.
    EXPECT_EQ(rt->RequestCount(Source::Cpm, Op::Write), 0u);

    // An empty set sends nothing either; its promise is rejected at once.
    const TVar names = lumora_test::StrList({L"Level", L"Temperature", L"Product", L"Capacity"});
    // Remove takes an array of strings, so one call empties the set.
    EXPECT_EQ(CallSet(m_set.get(), L"Remove", {names.v}), WQ_S_OK);
    EXPECT_EQ(SetCount(m_set.get()), 0u);
    EXPECT_EQ(static_cast<uint32_t>(CallSet(m_set.get(), L"Read", {})), kScriptFail);
    EXPECT_EQ(static_cast<uint32_t>(CallSet(m_set.get(), L"Write", {})), kScriptFail);
    TVar holder;
    MemRuntime::TestScriptPromise* promise = Async(L"ReadAsync", &holder);
    ASSERT_NE(promise, nullptr);
    ASSERT_TRUE(promise->WaitSettled(std::chrono::seconds(5)));
    EXPECT_EQ(promise->Snapshot().state, PromiseState::Rejected);
    // Rejected with the converted code, since the set refuses by itself before there is any reply.
    // A bad reply would reject with the unconverted one.
    EXPECT_EQ(promise->Snapshot().rejectCode, kScriptFail);
    EXPECT_EQ(rt->RequestCount(Source::Cpm, Op::Read), 0u);
}

TEST_F(PropertyRequestsTest, NoSourceAfterThePlantModelsDispose)
{
    // The set and its properties are still held and can be called, but with the model disposed of
    // they no longer reach a source.
    Dispose(m_model.get());
    EXPECT_EQ(static_cast<uint32_t>(CallSet(m_set.get(), L"Read", {})), kScriptFail);
    EXPECT_EQ(static_cast<uint32_t>(CallSet(m_set.get(), L"Write", {})), kScriptFail);
    TVar holder;
    // A promise is handed out even though nothing can be sent; its rejection carries the failure.
    MemRuntime::TestScriptPromise* promise = Async(L"WriteAsync", &holder);
    ASSERT_NE(promise, nullptr);
    ASSERT_TRUE(promise->WaitSettled(std::chrono::seconds(5)));
    EXPECT_EQ(promise->Snapshot().rejectCode, kScriptFail);
    EXPECT_EQ(rt->RequestCount(Source::Cpm, Op::Read), 0u);
}

// --- Promises --------------------------------------------------------------------------

struct PromiseCase {
    const char* what;
    AnswerPlan plan;
    PromiseState state;
    // Compared only when the promise is rejected; the resolved cases carry 0 as a filler.
    uint32_t rejectCode;
};

void PropertyRequestsTest::ExpectPromises(const wchar_t* member, Op op,
                                          const std::vector<PromiseCase>& cases)
{
    for (const PromiseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One plan for each case, limited to the operation under test, so that a case can't use up
        // the answer of another kind of request.
        rt->SetNextAnswer(Source::Cpm, c.plan.For(op));
        TVar holder;
        MemRuntime::TestScriptPromise* promise = Async(member, &holder);
        ASSERT_NE(promise, nullptr);
        // A worker's answer settles the promise on another thread, so the test has to wait before
        // it looks.
        ASSERT_TRUE(promise->WaitSettled(std::chrono::seconds(5)));
        // One snapshot for all the checks, so that state, number of settlements and code belong to
        // the same moment.
        const MemRuntime::PromiseSnapshot s = promise->Snapshot();
        EXPECT_EQ(s.state, c.state);
        // Every path must settle exactly once: neither leave the promise open when a reply is
        // dropped nor settle it again after a refusal.
        EXPECT_EQ(s.settleCalls, 1u) << "settled once";
        if (c.state == PromiseState::Rejected) {
            EXPECT_EQ(s.rejectCode, c.rejectCode);
        } else {
            TVar value;
            EXPECT_EQ(promise->CopyValue(&value.v), WQ_S_OK);
            // The promise resolves with the same set object the member was called on, not with a
            // copy or with the values.
            EXPECT_EQ(Script::ObjectIn(value).get(), m_set.get()) << "resolved with the set";
            if (op == Op::Read) {
                EXPECT_EQ(SeenValues(), kRead);
            }
        }
        // Nothing from this case may still be running when the next one sets its answer.
        EXPECT_TRUE(rt->WaitIdle());
    }
}

TEST_F(PropertyRequestsTest, ReadAsyncSettlesThePromise)
{
    // The two kinds of code show where the failure arose. A refused request rejects with the
    // converted code; a reply that arrives with a negative status or bad columns, or never
    // arrives, rejects with the unconverted one.
    const std::vector<PromiseCase> cases = {
        {"answered", AnswerPlan::OnWorker(), PromiseState::Resolved, 0},
        {"inside the call", AnswerPlan::Inline(), PromiseState::Resolved, 0},
        {"refused", AnswerPlan::Refused(WQ_E_INVALIDARG), PromiseState::Rejected,
         kScriptInvalidArg},
        {"negative status", AnswerPlan::FailedKeepingColumns(WQ_E_INVALIDARG),
         PromiseState::Rejected, kRejectInvalidArg},
        {"wrong column types", AnswerPlan::Malformed(1, Malformation::WrongType),
         PromiseState::Rejected, kRejectFail},
        {"a short value column", AnswerPlan::Malformed(2, Malformation::ShortColumn),
         PromiseState::Rejected, kRejectInvalidArg},
        {"released unanswered", AnswerPlan::Dropped(), PromiseState::Rejected, kRejectFail},
    };
    ExpectPromises(L"ReadAsync", Op::Read, cases);
}

TEST_F(PropertyRequestsTest, WriteAsyncResolves)
{
    const TVar level = I4(9);
    TVar ignored;
    // WriteAsync sends only properties with a value, so without this there would be nothing to
    // write and the promise would be rejected.
    ASSERT_EQ(lumora_support::CallMember(m_properties[0].get(), L"Value", WQ_INVOKE_PROPERTYPUT,
                                         const_cast<WQVARIANT*>(&level.v), 1, &ignored.v),
              WQ_S_OK);
    TVar holder;
    MemRuntime::TestScriptPromise* promise = Async(L"WriteAsync", &holder);
    ASSERT_NE(promise, nullptr);
    ASSERT_TRUE(promise->WaitSettled(std::chrono::seconds(5)));
    EXPECT_EQ(promise->Snapshot().state, PromiseState::Resolved);
    // Resolving is not enough; the plant itself must hold the new value.
    EXPECT_EQ(rt->GetProperty(L"Tank1", L"Level")->value.bits, 9u);
}

// WriteAsync settles its promise as Write answers: rejected with a negative
// status, a rejected answer or a refusal.
TEST_F(PropertyRequestsTest, WriteAsyncSettlesThePromise)
{
    // A refusal is told apart here: the promise is rejected with kScriptInvalidArg, while the
    // synchronous Write answers the same refusal with kScriptFail.
    const std::vector<PromiseCase> cases = {
        {"answered", AnswerPlan::OnWorker(), PromiseState::Resolved, 0},
        {"refused", AnswerPlan::Refused(WQ_E_INVALIDARG), PromiseState::Rejected,
         kScriptInvalidArg},
        {"negative status", AnswerPlan::FailedKeepingColumns(WQ_E_INVALIDARG),
         PromiseState::Rejected, kRejectInvalidArg},
        {"errors of a wrong type", AnswerPlan::Malformed(2, Malformation::WrongType),
         PromiseState::Rejected, kRejectFail},
        {"a short error column", AnswerPlan::Malformed(2, Malformation::ShortColumn),
         PromiseState::Rejected, kRejectInvalidArg},
        {"released unanswered", AnswerPlan::Dropped(), PromiseState::Rejected, kRejectFail},
    };
    const TVar level = I4(9), product = Str(L"Oil");
    TVar ignored;
    ASSERT_EQ(lumora_support::CallMember(m_properties[0].get(), L"Value", WQ_INVOKE_PROPERTYPUT,
                                         const_cast<WQVARIANT*>(&level.v), 1, &ignored.v),
              WQ_S_OK);
    ASSERT_EQ(lumora_support::CallMember(m_properties[2].get(), L"Value", WQ_INVOKE_PROPERTYPUT,
                                         const_cast<WQVARIANT*>(&product.v), 1, &ignored.v),
              WQ_S_OK);
    ExpectPromises(L"WriteAsync", Op::Write, cases);
}

TEST_F(PropertyRequestsTest, PromisesThatCannotBeSettled)
{
    MemRuntime::PromiseOptions noClass;
    // Making the promise fails. The script still sees success, but with an empty result in place
    // of the old text.
    noClass.createResult = WQ_E_OUTOFMEMORY;
    rt->Scripts()->SetPromiseOptions(noClass);
    TVar holder = Str(L"old");
    EXPECT_EQ(CallSet(m_set.get(), L"ReadAsync", {}, &holder), WQ_S_OK);
    EXPECT_EQ(holder.v.vt, WQVT_EMPTY);
    // The promise has to exist before the request goes out, since otherwise there would be nobody
    // to tell about the reply.
    EXPECT_EQ(rt->RequestCount(Source::Cpm, Op::Read), 0u) << "nothing is sent";

    MemRuntime::PromiseOptions noEngine;
    noEngine.engineAnswer.withoutEngine = true;
    MemRuntime::PromiseOptions noContinuation;
    noContinuation.settleWithoutContinuation = true;
    // In both variants the promise is made and the request is sent, but settling cannot be carried
    // through.
    for (const MemRuntime::PromiseOptions& options : {noEngine, noContinuation}) {
        rt->Scripts()->SetPromiseOptions(options);
        TVar pending;
        MemRuntime::TestScriptPromise* promise = Async(L"ReadAsync", &pending);
        ASSERT_NE(promise, nullptr);
        EXPECT_TRUE(rt->WaitIdle());
        // Both the runtime and the script engines must be at rest first; otherwise Pending might
        // only mean that settling had not been reached yet.
        EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(5)));
        EXPECT_EQ(promise->Snapshot().state, PromiseState::Pending);
        EXPECT_EQ(SeenValues(), kRead) << "the rows are distributed all the same";
    }
    rt->Scripts()->ClearFailures();
}

// --- Threads ---------------------------------------------------------------------------

TEST_F(PropertyRequestsTest, MembersWhileRepliesDistribute)
{
    // Written by this thread and read by the requester, hence atomic.
    std::atomic<bool> stop{false};
    // Keeps replies coming in while the main thread uses the same set. Each round has its own
    // result variant, so the threads share the set but no variant.
    std::thread requester([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
            TVar holder;
            CallSet(m_set.get(), L"ReadAsync", {}, &holder);
        }
    });
    const TVar level = Str(L"Level"), number = I4(2), product = Str(L"Product");
    // Lookups, counting and changes of membership run against rows being distributed. What each
    // call finds depends on timing, so no results are compared; the test is about all calls
    // returning and the fixture finding nothing left over.
    for (int i = 0; i < 200; ++i) {
        WQRESULT code = WQ_S_OK;
        ItemName(m_set.get(), level, &code);
        ItemName(m_set.get(), number, &code);
        SetCount(m_set.get());
        // Takes Product out and puts it back, so a reply may arrive while its property is not a
        // member.
        CallSet(m_set.get(), L"Remove", {product.v});
        CallSet(m_set.get(), L"Add", {product.v});
        Seen(m_properties[0].get());
    }
    // Lets the requester finish early. It must be joined before the wait below, or it could start
    // new requests after the runtime was found idle; a thread still joinable when destroyed would
    // also end the program.
    stop = true;
    requester.join();
    EXPECT_TRUE(rt->WaitIdle());
}

TEST_F(PropertyRequestsTest, OverlappingReadAsyncEachWithItsDurationLine)
{
    const uint32_t performance = lumora_test::PerformanceFlag();
    // Without this flag no duration lines would be written, and the count at the end would fail
    // for an unrelated reason.
    ASSERT_NE(performance, 0u);
    zephtrace::testing::SetFlagsWord("Orvanel", performance | 3);
    // Held replies make the overlap certain: both requests are open until the test releases them,
    // whatever the timing.
    rt->SetAnswer(Source::Cpm, AnswerPlan::Held().For(Op::Read));
    TVar first, second;
    MemRuntime::TestScriptPromise* a = Async(L"ReadAsync", &first);
    MemRuntime::TestScriptPromise* b = Async(L"ReadAsync", &second);
    ASSERT_TRUE(a && b);
    // Both requests must have reached the source before one is released.
    ASSERT_TRUE(rt->WaitForHeld(Source::Cpm, 2, std::chrono::seconds(5)));
    // Only lines written from here on are counted, that is, those that belong to the two
    // completions.
    zephtrace::testing::ClearCaptured();
    // Releases a single reply. Promise `a` settles and `b` does not, so held replies go out in the
    // order they were requested.
    EXPECT_EQ(rt->ReleaseHeld(Source::Cpm, 1), 1u);
    ASSERT_TRUE(a->WaitSettled(std::chrono::seconds(5)));
    EXPECT_EQ(b->Snapshot().state, PromiseState::Pending) << "the second still waits";
    EXPECT_EQ(rt->ReleaseHeld(Source::Cpm), 1u);
    ASSERT_TRUE(b->WaitSettled(std::chrono::seconds(5)));
    // The line is written after the promise is settled.
    EXPECT_TRUE(rt->WaitIdle());
    rt->ResetAnswers();
    int lines = 0;
    for (const std::string& text : lumora_test::Traced()) {
        // The text must stand at the very start of the line, so a line that merely mentions it
        // further on is not counted.
        lines += text.find(
                     "ObjectModel = CCLumora::CHmiPlantObjectPropertySet::ReadAsync, "
                     "duration = ") == 0
                     ? 1
                     : 0;
    }
    // One line for each call. Overlapping calls must neither share a measurement nor lose one.
    EXPECT_EQ(lines, 2);
}

}  // namespace
}  // namespace lumora_e2e
