// The plant object property, made as the plant object's property query makes
// it and driven through IWqDispatch against the in-memory runtime: Read and
// Write with every kind of answer, Value, the member table, the interfaces,
// the counter, and the stores of a property set's batch replies.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/wqinterfaceptr.h"
#include "hmishd/scripttypeinfo.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "plantobjecttest.h"
#include "scriptcall.h"

namespace plantobject_test {
namespace {

using CCLumora::CHmiPlantObject;
using CCLumora::CHmiPlantObjectProperty;
using CCLumora::IScriptHmiPlantObjectProperty;
using lumora_runtime_test::I4;
using lumora_runtime_test::Ptr;
using lumora_runtime_test::RefIn;
using lumora_runtime_test::RefText;
using lumora_runtime_test::Str;
using lumora_runtime_test::Text;
using lumora_runtime_test::UI4;
using MemRuntime::AnswerPlan;
using MemRuntime::Malformation;
using MemRuntime::Source;

// These are the codes a script gets, not the runtime's own. WQ_E_INVALIDARG shows in the traces
// below as 2147483652 (0x80000004) but reaches the caller as 0x804033E9. The constants are
// unsigned, so a WQRESULT is cast to uint32_t before it is compared with them.
constexpr uint32_t kScriptFail = 0x804033E8u;        // WQ_E_FAIL, WQ_E_NOTFOUND, ...
constexpr uint32_t kScriptInvalidArg = 0x804033E9u;  // WQ_E_INVALIDARG
constexpr uint32_t kScriptPointer = 0x8040340Eu;     // WQ_E_POINTER
// Index of the runtime counter that PropertyCount() reads; it rises with each property made and
// falls when one is destroyed.
constexpr uint32_t kPropertyCounter = 23;

// Read adds this trace when no reply came back: the request was refused, dropped or had no source.
// A reply with a negative status gives the "Recevied Err" trace instead.
constexpr const char* kReadFailed = "CCLumora::CHmiPlantObjectProperty::Read failed";

// The property also has HmiShd::IScriptTypeInfo as a base. The cast picks the base whose pointer
// QueryInterface returns for IID_IWqDispatch, so the result can be compared by identity, as
// InvokeByIdAndKind does.
IWqDispatch* Dispatch(CHmiPlantObjectProperty* property)
{
    return static_cast<IScriptHmiPlantObjectProperty*>(property);
}

// What a script sees of a property.
struct Seen {
    // Filled straight from the Value member and kept as a variant, because its type changes from
    // test to test; the other three have a fixed type that SeenOf checks.
    TVar value;
    uint32_t quality = 0;
    uint64_t timeStamp = 0;
    uint32_t lastError = 0;
};

// Goes through the member table by name, as a script would, instead of calling the getters. The
// checks are EXPECT because gtest's ASSERT macros need a function that returns void.
Seen SeenOf(IWqDispatch* property)
{
    Seen seen;
    TVar quality;
    TVar timeStamp;
    TVar lastError;
    EXPECT_EQ(lumora_support::GetMember(property, L"Value", &seen.value.v), WQ_S_OK);
    EXPECT_EQ(lumora_support::GetMember(property, L"QualityCode", &quality.v), WQ_S_OK);
    EXPECT_EQ(lumora_support::GetMember(property, L"TimeStamp", &timeStamp.v), WQ_S_OK);
    EXPECT_EQ(lumora_support::GetMember(property, L"LastError", &lastError.v), WQ_S_OK);
    EXPECT_EQ(quality.v.vt, WQVT_UI4);
    EXPECT_EQ(timeStamp.v.vt, WQVT_TIME);
    EXPECT_EQ(lastError.v.vt, WQVT_UI4);
    seen.quality = quality.v.ulVal;
    seen.timeStamp = timeStamp.v.ullVal;
    seen.lastError = lastError.v.ulVal;
    return seen;
}

// A 32-bit integer value, or -1 for anything else.
int32_t IntIn(const TVar& value)
{
    // A stored -1 would look the same as an empty value, so the tests compare non-negative numbers
    // here.
    return value.v.vt == WQVT_I4 ? value.v.lVal : -1;
}

// The result variant comes from the caller, so a test can fill it beforehand and see whether the
// call overwrote it (success) or left it alone (failure).
WQRESULT CallRead(IWqDispatch* property, TVar* result)
{
    return lumora_support::CallMember(property, L"Read", WQ_INVOKE_METHOD, nullptr, 0, &result->v);
}

// Write with one argument, or with none when `value` is null.
WQRESULT CallWrite(IWqDispatch* property, const TVar* value)
{
    TVar result;
    // A plain struct copy that shares whatever `value` holds. It is not cleared here, so ownership
    // stays with the caller's variant.
    WQVARIANT arg = value != nullptr ? value->v : WQVARIANT{};
    return lumora_support::CallMember(property, L"Write", WQ_INVOKE_METHOD,
                                      value != nullptr ? &arg : nullptr, value != nullptr ? 1 : 0,
                                      &result.v);
}

// Runs each test against a started in-memory runtime holding the plant object Tank1. Properties
// are made directly over one shared plant object, without going through the property query itself.
class HmiPlantObjectPropertyTest : public PlantObjectTest {
protected:
    static void SetUpTestSuite()
    {
        // The member table's names are made once, on first use.
        auto* property = new CHmiPlantObjectProperty(nullptr, WQVARIANT{}, CWqREF());
        // A new property starts without a reference, so this AddRef supplies the one that Release
        // gives back, which destroys the property.
        property->AddRef();
        int32_t id = 0;
        // Neither the id nor the code is checked: the lookup is made for its side effect on the
        // table.
        lumora_support::MemberId(Dispatch(property), L"Name", &id);
        property->Release();
    }

    void SetUp() override
    {
        PlantObjectTest::SetUp();
        Start();
    }

    void TearDown() override
    {
        // The plant object was built over the base fixture's Model(), so the test's hold on it
        // ends before the base tears down.
        m_owner.reset();
        PlantObjectTest::TearDown();
    }

    // The plant object Tank1 over the test's plant model, as the shared owner
    // a property holds.
    const std::shared_ptr<CHmiPlantObject>& Owner()
    {
        // Made on the first call and then kept, so all properties of a test share one plant
        // object. After m_owner.reset() the next call would make a new one.
        if (!m_owner) {
            const REF node = MemRuntime::NodeRef(1, 11);
            const REF type = MemRuntime::TypeRef(1, 3);
            TVar paths;
            m_owner = MakeSharedInterfacePtr(new CHmiPlantObject(
                Model(), CWqREF(&node), CWqString(L"Tank1"), CWqREF(&type), paths.v));
        }
        return m_owner;
    }

    // A property of Tank1 with one reference for the test, made as the
    // property query makes it.
    Ptr<CHmiPlantObjectProperty> Property(const wchar_t* name)
    {
        // The reference comes from the runtime, so a later Read or Write names an element that the
        // runtime can find under the same object and property name.
        const REF ref = rt->PropertyRefOf(L"Tank1", name);
        TVar nameValue = Str(name);
        Ptr<CHmiPlantObjectProperty> property(
            new CHmiPlantObjectProperty(Owner(), nameValue.v, CWqREF(&ref)));
        // Ptr's constructor adopts the pointer without counting it. This AddRef makes the single
        // reference that Ptr later releases; without it, Reset() would release a reference nobody
        // had taken.
        property->AddRef();
        return property;
    }

    // The absolute number may include properties from elsewhere, so tests compare it with a value
    // taken beforehand.
    uint64_t PropertyCount() const { return rt->Scripts()->Counter(kPropertyCounter); }

    // The test's own share of the plant object. Each property made through Owner() holds another,
    // so resetting this one does not by itself destroy the object.
    std::shared_ptr<CHmiPlantObject> m_owner;
};

// --- A new property -------------------------------------------------------------

TEST_F(HmiPlantObjectPropertyTest, BeforeTheFirstRead)
{
    struct Case {
        TVar name;
        std::wstring seen;
    };
    // Name is given as text whatever variant the property was made with: an empty variant becomes
    // an empty string and the integer 42 becomes "42".
    Case cases[] = {
        {Str(L"Level"), L"Level"},
        {TVar(), L""},
        {I4(42), L"42"},
    };
    const REF ref = rt->PropertyRefOf(L"Tank1", L"Level");
    for (Case& c : cases) {
        Ptr<CHmiPlantObjectProperty> property(
            new CHmiPlantObjectProperty(Owner(), c.name.v, CWqREF(&ref)));
        property->AddRef();
        TVar name;
        ASSERT_EQ(lumora_support::GetMember(Dispatch(property.get()), L"Name", &name.v), WQ_S_OK);
        EXPECT_EQ(name.v.vt, WQVT_STR);
        EXPECT_EQ(Text(name.v), c.seen);
        const Seen seen = SeenOf(Dispatch(property.get()));
        EXPECT_EQ(seen.value.v.vt, WQVT_EMPTY);
        EXPECT_EQ(seen.quality, 0u);
        EXPECT_EQ(seen.timeStamp, 0u);
        EXPECT_EQ(seen.lastError, 0u);
        EXPECT_EQ(RefText(*property->GetNodeId().Get()), RefText(ref));
    }
    // Neither making a property nor reading its members asks the source for anything; a request
    // takes a Read or Write.
    EXPECT_EQ(rt->RequestCount(Source::Cpm), 0u);
}

TEST_F(HmiPlantObjectPropertyTest, CountsProperties)
{
    const uint64_t before = PropertyCount();
    Ptr<CHmiPlantObjectProperty> first = Property(L"Level");
    Ptr<CHmiPlantObjectProperty> second = Property(L"Temperature");
    EXPECT_EQ(PropertyCount(), before + 2);
    first.Reset();
    EXPECT_EQ(PropertyCount(), before + 1);
    second.Reset();
    EXPECT_EQ(PropertyCount(), before);
}

TEST_F(HmiPlantObjectPropertyTest, KeepsItsPlantObjectAlive)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    // Counted after the property has been made, because Property() is what creates Tank1 through
    // Owner(). Counted earlier, the number would miss it.
    const uint64_t objects = PlantObjectCount();
    // From here the property holds the last share of Tank1, so its own release below must also
    // bring the plant object count down by one.
    m_owner.reset();
    EXPECT_EQ(PlantObjectCount(), objects);
    property.Reset();
    EXPECT_EQ(PlantObjectCount(), objects - 1);
}

// --- Read -----------------------------------------------------------------------

TEST_F(HmiPlantObjectPropertyTest, ReadStoresTheRowAndGivesTheValue)
{
    // Taken before the read so that the time stamp can be compared with the runtime's own time for
    // the value, not just with "not zero".
    const auto state = rt->GetProperty(L"Tank1", L"Level");
    ASSERT_TRUE(state);
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    // Switched on directly before the read, so the log holds that one request and its size can be
    // checked exactly.
    rt->EnableRequestLog(true);
    TVar result;
    EXPECT_EQ(CallRead(Dispatch(property.get()), &result), WQ_S_OK);
    EXPECT_EQ(IntIn(result), 72);
    const Seen seen = SeenOf(Dispatch(property.get()));
    EXPECT_EQ(IntIn(seen.value), 72);
    EXPECT_EQ(seen.quality, 192u);
    EXPECT_EQ(seen.timeStamp, state->time);
    EXPECT_EQ(seen.lastError, 0u);
    EXPECT_TRUE(Traced().empty());
    // One element: the property's reference.
    const auto log = rt->RequestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, MemRuntime::Op::Read);
    // The wide text is narrowed character by character below, which keeps it intact only while the
    // text of a reference is plain ASCII.
    const std::wstring ref = RefText(rt->PropertyRefOf(L"Tank1", L"Level"));
    EXPECT_EQ(log[0].args[0], "0x2030[51:" + std::string(ref.begin(), ref.end()) + "]");
}

TEST_F(HmiPlantObjectPropertyTest, ReadStoresTheWholeQualityElement)
{
    // The quality has its low 16 bits set, and Read must give it back as 65535, without extending
    // a sign. A batch row differs: SetReadResult takes 16 bits, and 0xFFFF becomes 4294967295
    // there.
    ASSERT_EQ(rt->SetProperty(L"Tank1", L"Level", MemRuntime::Value::Int32(5), 0x0000FFFFu),
              WQ_S_OK);
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    TVar result;
    EXPECT_EQ(CallRead(Dispatch(property.get()), &result), WQ_S_OK);
    EXPECT_EQ(SeenOf(Dispatch(property.get())).quality, 65535u);
}

TEST_F(HmiPlantObjectPropertyTest, ReadWithAPerPropertyErrorSucceeds)
{
    // The error belongs to the row, not to the request. Read therefore returns success, and the
    // script learns of the error through LastError, translated to its script code.
    ASSERT_EQ(rt->SetPropertyError(L"Tank1", L"Level", WQ_E_INVALIDARG), WQ_S_OK);
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    // Filled beforehand to show that a successful call replaces the result even when the row has
    // no value: the 7 must turn into an empty variant.
    TVar result = I4(7);
    EXPECT_EQ(CallRead(Dispatch(property.get()), &result), WQ_S_OK);
    EXPECT_EQ(result.v.vt, WQVT_EMPTY);
    const Seen seen = SeenOf(Dispatch(property.get()));
    EXPECT_EQ(seen.value.v.vt, WQVT_EMPTY);
    EXPECT_EQ(seen.quality, 0u);
    EXPECT_EQ(seen.lastError, kScriptInvalidArg);
    EXPECT_TRUE(Traced().empty());
}

// Answers that leave the property as it was: the code, the traces, and the
// script's result untouched.
TEST_F(HmiPlantObjectPropertyTest, ReadFailures)
{
    struct Case {
        const char* what;
        AnswerPlan plan;
        uint32_t code;
        std::vector<std::string> traces;
    };
    // Without a reply, the source handler traces the cause and Read adds kReadFailed. With a
    // negative status, Read traces the status and returns its script code. A wrongly typed column
    // goes the second way: the handler turns it into WQ_E_INVALIDARG, which Read then treats like
    // a status.
    const Case cases[] = {
        {"refused",
         AnswerPlan::Refused(WQ_E_NOTSUPPORTED),
         kScriptFail,
         {"CCLumora::CCpmSourceHandler::Read Received Error from DataSource 2147483667",
          kReadFailed}},
        {"released unanswered",
         AnswerPlan::Dropped(),
         kScriptFail,
         {"CCLumora::CCpmSourceHandler::Read: the reply was released without an answer",
          kReadFailed}},
        {"negative status",
         AnswerPlan::Failed(WQ_E_INVALIDARG),
         kScriptInvalidArg,
         {"CCLumora::CHmiPlantObjectProperty::Read Recevied Err: 2147483652 "}},
        {"wrong column type",
         AnswerPlan::Malformed(4, Malformation::WrongType),
         kScriptInvalidArg,
         {"CCLumora::CCpmSourceHandler::OnPropertyReadComplete Invalid Argument 2147483652",
          "CCLumora::CHmiPlantObjectProperty::Read Recevied Err: 2147483652 "}},
        // No row: the (non-negative) status stands.
        {"no rows", AnswerPlan::Malformed(1, Malformation::ShortColumn), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
        // A first read sets what the failed one must keep.
        TVar first;
        ASSERT_EQ(CallRead(Dispatch(property.get()), &first), WQ_S_OK);
        // The runtime must be idle before the traces are cleared; otherwise something still
        // finishing from the first read could add to the list compared below.
        ASSERT_TRUE(rt->WaitIdle());
        zephtrace::testing::ClearCaptured();

        // The plan is used up by the next request, so it must be set after the first read; set
        // earlier, it would spoil the values that the failed read has to keep.
        rt->SetNextAnswer(Source::Cpm, c.plan);
        TVar result = Str(L"untouched");
        EXPECT_EQ(static_cast<uint32_t>(CallRead(Dispatch(property.get()), &result)), c.code);
        EXPECT_EQ(Text(result.v), L"untouched");
        const Seen seen = SeenOf(Dispatch(property.get()));
        EXPECT_EQ(IntIn(seen.value), 72);
        EXPECT_EQ(seen.quality, 192u);
        // A failure of the whole request does not touch LastError: it still holds the 0 of the
        // first read, although the call itself may have returned an error code.
        EXPECT_EQ(seen.lastError, 0u);
        EXPECT_EQ(Traced(), c.traces);
        ASSERT_TRUE(rt->WaitIdle());
    }
}

// A row whose other columns are short: what is missing is empty, 0 or
// WQ_E_FAIL; nothing is read past a column.
TEST_F(HmiPlantObjectPropertyTest, ReadOfAnIncompleteRow)
{
    struct Case {
        // Counts the answer's columns with the status as 0: 1 references, 2 values, 3 qualities, 4
        // time stamps, 5 errors. Column 1 is missing here because without a reference there is no
        // row at all, which ReadFailures covers.
        uint32_t shortColumn;
        int32_t value;  // -1: empty
        uint32_t quality;
        bool timeStamp;
        uint32_t lastError;
    };
    // Each gap affects its own member and no other. With column 3 short, the value is still 72 and
    // the time stamp is set, but the quality is 0. With column 5 short, the row is stored in full,
    // yet LastError says WQ_E_FAIL because the error is unknown.
    const Case cases[] = {
        {2, -1, 192, true, 0},
        {3, 72, 0, true, 0},
        {4, 72, 192, false, 0},
        {5, 72, 192, true, kScriptFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "short column " << c.shortColumn);
        Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
        rt->SetNextAnswer(Source::Cpm,
                          AnswerPlan::Malformed(c.shortColumn, Malformation::ShortColumn));
        TVar result;
        EXPECT_EQ(CallRead(Dispatch(property.get()), &result), WQ_S_OK);
        // The script's result and the stored Value come from the same row, so a missing value
        // leaves both empty while the call still succeeds.
        EXPECT_EQ(IntIn(result), c.value);
        const Seen seen = SeenOf(Dispatch(property.get()));
        EXPECT_EQ(IntIn(seen.value), c.value);
        EXPECT_EQ(seen.quality, c.quality);
        EXPECT_EQ(seen.timeStamp != 0, c.timeStamp);
        EXPECT_EQ(seen.lastError, c.lastError);
        ASSERT_TRUE(rt->WaitIdle());
    }
}

// A row naming another reference than the one asked for, or none, is not the
// property's: the request fails, the property keeps its value and reference
// and gets the error WQ_E_FAIL; the script's result is untouched.
TEST_F(HmiPlantObjectPropertyTest, ARowOfAnotherReferenceIsNotTheProperties)
{
    const struct {
        const char* what;
        Malformation how;
    } cases[] = {
        {"foreign", Malformation::ForeignRow},
        {"null", Malformation::NullRow},
        {"all zero", Malformation::ZeroRow},
    };
    const REF level = rt->PropertyRefOf(L"Tank1", L"Level");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
        TVar first;
        // A normal read first, so that there is a value (72) and a LastError of 0 for the bad row
        // to leave or change.
        ASSERT_EQ(CallRead(Dispatch(property.get()), &first), WQ_S_OK);
        ASSERT_TRUE(rt->WaitIdle());

        rt->SetNextAnswer(Source::Cpm, AnswerPlan::Malformed(1, c.how));
        TVar result = Str(L"untouched");
        EXPECT_EQ(static_cast<uint32_t>(CallRead(Dispatch(property.get()), &result)), kScriptFail);
        EXPECT_EQ(Text(result.v), L"untouched");
        const Seen seen = SeenOf(Dispatch(property.get()));
        EXPECT_EQ(IntIn(seen.value), IntIn(first));
        // Unlike a refused request or a negative status, a row with the wrong reference does set
        // LastError, so the script sees that the kept value was not confirmed.
        EXPECT_EQ(seen.lastError, kScriptFail);
        EXPECT_EQ(RefText(*property->GetNodeId().Get()), RefText(level));

        // The first plan was used up by the Read, so the Write needs its own. Write checks the
        // row's reference in the same way and must not adopt the foreign one either.
        rt->SetNextAnswer(Source::Cpm, AnswerPlan::Malformed(1, c.how));
        TVar value = I4(64);
        EXPECT_EQ(static_cast<uint32_t>(CallWrite(Dispatch(property.get()), &value)), kScriptFail);
        EXPECT_EQ(RefText(*property->GetNodeId().Get()), RefText(level));
        ASSERT_TRUE(rt->WaitIdle());
    }
}

// A batch row's value and a value a script puts are kept by value: a value
// by reference, also inside an array of variants, is followed; a value that
// does not hold what its type says is not taken (a batch row then gives the
// property the error).
TEST_F(HmiPlantObjectPropertyTest, SetReadResultKeepsTheValueByValue)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    const REF level = rt->PropertyRefOf(L"Tank1", L"Level");
    CWqREF ref(&level);
    // Both ways in are tried: a script's put, and a batch reply's row with status, quality, time
    // stamp and error all 0.
    for (const bool put : {true, false}) {
        SCOPED_TRACE(put ? "put" : "batch row");
        TVar target = I4(41);
        const WQVARIANT inner = lumora_test::RawByRef(WQVT_I4, &target.v.lVal);
        TVar list = lumora_runtime_test::VarList(Str(L"a"), Str(L"b"));
        const int32_t index = 1;
        ASSERT_EQ(WqSafeArrayPutElement(list.v.parray, &index, &inner), WQ_S_OK);
        if (put) {
            ASSERT_EQ(property->put_Value(list.v), WQ_S_OK);
        } else {
            property->SetReadResult(0, ref, list.v, 0, 0, 0);
        }
        // Changed after the store and before the read back: a property that had kept the pointer
        // would now give 99 instead of 41.
        target.v.lVal = 99;
        TVar seen;
        ASSERT_EQ(property->get_Value(&seen.v), WQ_S_OK);
        ASSERT_EQ(seen.v.vt, WQVT_ARRAY | WQVT_VARIANT);
        const TVar second = lumora_runtime_test::At(seen.v, 1);
        EXPECT_EQ(second.v.vt, WQVT_I4);
        EXPECT_EQ(second.v.lVal, 41);
    }
    {
        // The same again, but `target` and `list` go out of scope before the value is read, so a
        // kept pointer would refer to storage that no longer exists.
        TVar target = I4(41);
        const WQVARIANT inner = lumora_test::RawByRef(WQVT_I4, &target.v.lVal);
        TVar list = lumora_runtime_test::VarList(Str(L"a"), Str(L"b"));
        // The second element becomes a reference into `target`.
        const int32_t index = 1;
        ASSERT_EQ(WqSafeArrayPutElement(list.v.parray, &index, &inner), WQ_S_OK);
        property->SetReadResult(0, ref, list.v, 0, 0, 0);
        target.v.lVal = 99;  // the caller's storage changes (and goes)
    }
    TVar seen;
    ASSERT_EQ(property->get_Value(&seen.v), WQ_S_OK);
    ASSERT_EQ(seen.v.vt, WQVT_ARRAY | WQVT_VARIANT);
    const TVar second = lumora_runtime_test::At(seen.v, 1);
    EXPECT_EQ(second.v.vt, WQVT_I4);
    EXPECT_EQ(second.v.lVal, 41);

    // An array tagged as strings that holds numbers.
    TVar numbers = lumora_runtime_test::UI4List({1, 2});
    // A struct copy that shares the array of `numbers` under a false type. `numbers` keeps its
    // true type and still owns the array, so `lying` must not be cleared.
    WQVARIANT lying = numbers.v;
    lying.vt = WQVT_ARRAY | WQVT_STR;
    // Status and error are passed as 0, so the WQ_E_INVALIDARG seen below comes from the check of
    // the value itself. The array stored before stays in place.
    property->SetReadResult(0, ref, lying, 0, 0, 0);
    const Seen after = SeenOf(Dispatch(property.get()));
    EXPECT_EQ(after.value.v.vt, WQVT_ARRAY | WQVT_VARIANT) << "kept";
    EXPECT_EQ(after.lastError, kScriptInvalidArg);
}

TEST_F(HmiPlantObjectPropertyTest, ReadAndWriteWithoutSourceAfterDispose)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    // The property is made first and outlives the model's source. Its calls must then fail with
    // the pointer code instead of sending a request.
    ASSERT_EQ(Model()->Dispose(), WQ_S_OK);
    zephtrace::testing::ClearCaptured();
    TVar result;
    EXPECT_EQ(static_cast<uint32_t>(CallRead(Dispatch(property.get()), &result)), kScriptPointer);
    EXPECT_EQ(result.v.vt, WQVT_EMPTY);
    TVar value = I4(1);
    EXPECT_EQ(static_cast<uint32_t>(CallWrite(Dispatch(property.get()), &value)), kScriptPointer);
    // One trace for two failed calls: Read reports the missing source, Write returns the code
    // silently.
    EXPECT_EQ(Traced(), std::vector<std::string>{kReadFailed});
    EXPECT_EQ(rt->RequestCount(Source::Cpm), 0u);
}

// --- Value and Write -------------------------------------------------------------

TEST_F(HmiPlantObjectPropertyTest, ValuePutThenWriteWithoutArgument)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    IWqDispatch* const script = Dispatch(property.get());
    TVar value = I4(55);
    TVar none;
    ASSERT_EQ(
        lumora_support::CallMember(script, L"Value", WQ_INVOKE_PROPERTYPUT, &value.v, 1, &none.v),
        WQ_S_OK);
    EXPECT_EQ(IntIn(SeenOf(script).value), 55);
    // Putting Value changes the property alone; nothing reaches the plant until Write is called.
    EXPECT_EQ(rt->RequestCount(Source::Cpm), 0u);

    // Without an argument Write sends the stored Value, so the 55 put above must arrive in the
    // runtime.
    EXPECT_EQ(CallWrite(script, nullptr), WQ_S_OK);
    EXPECT_EQ(rt->GetProperty(L"Tank1", L"Level")->value.bits, 55u);
    EXPECT_EQ(SeenOf(script).lastError, 0u);
}

TEST_F(HmiPlantObjectPropertyTest, WriteWithAValueLeavesValueAlone)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    IWqDispatch* const script = Dispatch(property.get());
    TVar kept = I4(3);
    TVar none;
    ASSERT_EQ(
        lumora_support::CallMember(script, L"Value", WQ_INVOKE_PROPERTYPUT, &kept.v, 1, &none.v),
        WQ_S_OK);
    TVar written = I4(81);
    EXPECT_EQ(CallWrite(script, &written), WQ_S_OK);
    EXPECT_EQ(rt->GetProperty(L"Tank1", L"Level")->value.bits, 81u);
    // The argument is sent in place of the stored Value and does not replace it: the plant now has
    // 81 while the property still shows 3. A script must Read to see the new value here.
    EXPECT_EQ(IntIn(SeenOf(script).value), 3);
    // The caller's value stays the caller's.
    EXPECT_EQ(IntIn(written), 81);
}

TEST_F(HmiPlantObjectPropertyTest, WriteOutcomes)
{
    struct Case {
        const char* what;
        const wchar_t* property;
        AnswerPlan plan;  // Worker: the source's own answer
        uint32_t code;
        // Each case uses a new property, so 0 in a failing row means that LastError was left at
        // its starting value, not that a reply cleared it.
        uint32_t lastError;
        std::vector<std::string> traces;
    };
    // A write answer has three columns: 0 status, 1 references, 2 errors. With column 1 short
    // there is no row and the status stands. With column 2 short the row exists but its error is
    // unknown, so the call succeeds and LastError is WQ_E_FAIL. A request without a reply gives
    // one trace here, where Read gives two.
    const Case cases[] = {
        {"success", L"Level", AnswerPlan::OnWorker(), 0, 0, {}},
        // A row error: success, the error as LastError.
        {"read-only property", L"Capacity", AnswerPlan::OnWorker(), 0, kScriptFail, {}},
        {"refused",
         L"Level",
         AnswerPlan::Refused(WQ_E_NOTSUPPORTED),
         kScriptFail,
         0,
         {"CCLumora::CCpmSourceHandler::Write Received Error from DataSource 2147483667"}},
        {"released unanswered",
         L"Level",
         AnswerPlan::Dropped(),
         kScriptFail,
         0,
         {"CCLumora::CCpmSourceHandler::Write: the reply was released without an answer"}},
        {"negative status",
         L"Level",
         AnswerPlan::Failed(WQ_E_INVALIDARG),
         kScriptInvalidArg,
         0,
         {"CCLumora::CHmiPlantObjectProperty::Write Received Err:2147483652"}},
        {"no rows", L"Level", AnswerPlan::Malformed(1, Malformation::ShortColumn), 0, 0, {}},
        {"short error column",
         L"Level",
         AnswerPlan::Malformed(2, Malformation::ShortColumn),
         0,
         kScriptFail,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<CHmiPlantObjectProperty> property = Property(c.property);
        zephtrace::testing::ClearCaptured();
        rt->SetNextAnswer(Source::Cpm, c.plan);
        TVar value = I4(64);
        EXPECT_EQ(static_cast<uint32_t>(CallWrite(Dispatch(property.get()), &value)), c.code);
        const Seen seen = SeenOf(Dispatch(property.get()));
        EXPECT_EQ(seen.lastError, c.lastError);
        // The 64 was passed as an argument, so Value stays empty whatever the outcome.
        EXPECT_EQ(seen.value.v.vt, WQVT_EMPTY);
        EXPECT_EQ(Traced(), c.traces);
        ASSERT_TRUE(rt->WaitIdle());
    }
}

TEST_F(HmiPlantObjectPropertyTest, LastErrorAfterAFailedRequestIsTheLastReplysError)
{
    ASSERT_EQ(rt->SetPropertyError(L"Tank1", L"Level", WQ_E_INVALIDARG), WQ_S_OK);
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    TVar result;
    ASSERT_EQ(CallRead(Dispatch(property.get()), &result), WQ_S_OK);
    // The two errors differ on purpose of the check: the call returns the code for WQ_E_FAIL,
    // while LastError must still show the WQ_E_INVALIDARG that the earlier reply's row carried.
    rt->SetNextAnswer(Source::Cpm, AnswerPlan::Refused(WQ_E_FAIL));
    EXPECT_EQ(static_cast<uint32_t>(CallRead(Dispatch(property.get()), &result)), kScriptFail);
    EXPECT_EQ(SeenOf(Dispatch(property.get())).lastError, kScriptInvalidArg);
}

// --- Member table and interfaces ---------------------------------------------------

TEST_F(HmiPlantObjectPropertyTest, MemberNames)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    struct Case {
        const wchar_t* name;
        int32_t id;
    };
    // The ids have gaps (2, 3 and 8), so they cannot be worked out from a member's position. An
    // unknown name gives -1 together with WQ_E_NOTFOUND.
    const Case cases[] = {{L"Name", 1},      {L"Value", 4}, {L"QualityCode", 5}, {L"TimeStamp", 6},
                          {L"LastError", 7}, {L"Read", 9},  {L"Write", 10},      {L"Nothing", -1}};
    for (const Case& c : cases) {
        // Starts at 0, which is not an id in the table, so the -1 for an unknown name must have
        // been written by the lookup.
        int32_t id = 0;
        const WQRESULT code = lumora_support::MemberId(Dispatch(property.get()), c.name, &id);
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(code, c.id < 0 ? WQ_E_NOTFOUND : WQ_S_OK) << c.name;
    }
}

TEST_F(HmiPlantObjectPropertyTest, InvokeByIdAndKind)
{
    constexpr uint32_t kGet = WQ_INVOKE_PROPERTYGET;
    constexpr uint32_t kPut = WQ_INVOKE_PROPERTYPUT;
    constexpr uint32_t kCall = WQ_INVOKE_METHOD;
    // Code means that the return code is all there is and the result stays empty; Itself means
    // that the result is the property's own dispatch pointer.
    enum class Expect { Code, Itself };
    struct Case {
        int32_t id;
        uint32_t kind;
        WQRESULT code;
        Expect expect;
    };
    const Case cases[] = {
        // Read-only members, and kinds the table does not list.
        {1, kPut, WQ_E_NOTFOUND, Expect::Code},
        {1, kCall, WQ_E_NOTFOUND, Expect::Code},
        {4, kCall, WQ_E_NOTFOUND, Expect::Code},
        {5, kPut, WQ_E_NOTFOUND, Expect::Code},
        {6, kPut, WQ_E_NOTFOUND, Expect::Code},
        {7, kPut, WQ_E_NOTFOUND, Expect::Code},
        {9, kPut, WQ_E_NOTFOUND, Expect::Code},
        {10, kPut, WQ_E_NOTFOUND, Expect::Code},
        // Ids the table does not hold.
        {0, kGet, WQ_E_NOTFOUND, Expect::Code},
        {2, kGet, WQ_E_NOTFOUND, Expect::Code},
        {3, kGet, WQ_E_NOTFOUND, Expect::Code},
        {8, kGet, WQ_E_NOTFOUND, Expect::Code},
        {11, kGet, WQ_E_NOTFOUND, Expect::Code},
        // The methods read as properties: the property itself.
        {9, kGet, WQ_S_OK, Expect::Itself},
        {10, kGet, WQ_S_OK, Expect::Itself},
    };
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    IWqDispatch* const script = Dispatch(property.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " kind " << c.kind);
        TVar arg = I4(1);
        // One argument goes along with every kind, including gets, so a refusal comes from the id
        // and kind and not from a missing argument.
        WQDISPPARAMS params{&arg.v, nullptr, 1};
        TVar result;
        EXPECT_EQ(script->Invoke(c.id, c.kind, &params, &result.v), c.code);
        if (c.expect == Expect::Itself) {
            EXPECT_EQ(result.v.vt, WQVT_DISPATCH);
            EXPECT_EQ(result.v.pdispVal, script);
            // Starts at 0, so the 1 expected below must come from GetCallMode.
            uint32_t mode = 0;
            EXPECT_EQ(static_cast<HmiShd::IScriptTypeInfo*>(property.get())->GetCallMode(&mode),
                      WQ_S_OK);
            EXPECT_EQ(mode, 1u);
        } else {
            EXPECT_EQ(result.v.vt, WQVT_EMPTY);
        }
    }
    EXPECT_EQ(rt->RequestCount(Source::Cpm), 0u);
    // Read ignores its arguments.
    TVar extra = Str(L"ignored");
    WQDISPPARAMS params{&extra.v, nullptr, 1};
    TVar result;
    // The same id 9 that gave the property itself as a get now runs Read as a method: it sends a
    // request and gives the value 72.
    EXPECT_EQ(script->Invoke(9, kCall, &params, &result.v), WQ_S_OK);
    EXPECT_EQ(IntIn(result), 72);
}

TEST_F(HmiPlantObjectPropertyTest, QueryInterface)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    CHmiPlantObjectProperty* const p = property.get();
    struct Case {
        const IID* iid;
        void* expected;
    };
    // IWqUnknown, IWqDispatch and the script interface must give one and the same pointer, since
    // callers compare IWqUnknown pointers to tell objects apart. IScriptTypeInfo is reached
    // through its own base.
    const Case cases[] = {
        {&IID_IWqUnknown, static_cast<IScriptHmiPlantObjectProperty*>(p)},
        {&CCLumora::IID_IScriptHmiPlantObjectProperty,
         static_cast<IScriptHmiPlantObjectProperty*>(p)},
        {&IID_IWqDispatch, static_cast<IScriptHmiPlantObjectProperty*>(p)},
        {&HmiShd::IID_IScriptTypeInfo, static_cast<HmiShd::IScriptTypeInfo*>(p)},
        {&IID_IWqArrayVariant, nullptr},
        {&CCLumora::IID_IScriptHmiPlantObject, nullptr},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value, so a null after a refused query proves that QueryInterface
        // cleared the pointer itself.
        void* out = reinterpret_cast<void*>(1);
        const uint32_t before = CCLumora::test_hooks::RefCount(*p);
        EXPECT_EQ(p->QueryInterface(*c.iid, &out),
                  c.expected != nullptr ? WQ_S_OK : WQ_E_NOINTERFACE);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(CCLumora::test_hooks::RefCount(*p), before + (c.expected != nullptr ? 1 : 0));
        if (c.expected != nullptr) {
            // Gives back the reference that the successful query added, so each case starts from
            // the same count.
            p->Release();
        }
    }
    EXPECT_EQ(p->QueryInterface(IID_IWqUnknown, nullptr), WQ_E_POINTER);
}

TEST_F(HmiPlantObjectPropertyTest, TypeInformationNamesTheTablesProperties)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    HmiShd::IScriptTypeInfo* const info = property.get();
    TVar names;
    ASSERT_EQ(info->GetMemberNames(&names.v), WQ_S_OK);
    std::vector<std::wstring> seen;
    for (uint32_t i = 0; i < lumora_runtime_test::Count(names.v); ++i) {
        seen.push_back(Text(lumora_runtime_test::At(names.v, i).v));
    }
    // In the order of their ids. Read (9) and Write (10) are in the member table but are methods,
    // so they are not listed here.
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Name", L"Value", L"QualityCode", L"TimeStamp",
                                               L"LastError"}));
    TVar type;
    ASSERT_EQ(info->GetTypeName(&type.v), WQ_S_OK);
    EXPECT_EQ(Text(type.v), L"HMIPlantObjectProperty");
    bool flag = false;
    EXPECT_EQ(info->GetClassFlag(&flag), WQ_S_OK);
    EXPECT_TRUE(flag);
    const CLSID& clsid = property->GetClassId();
    EXPECT_EQ(clsid, GUID_NULL);
}

// --- Batch reply stores ------------------------------------------------------------

TEST_F(HmiPlantObjectPropertyTest, SetReadResultWidensTheQualityWithItsSign)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    const REF other = rt->PropertyRefOf(L"Tank1", L"Temperature");
    TVar value = Str(L"batch");
    // A batch row's reference is taken over without comparing it with the property's own, so the
    // property now names Temperature. The error goes in as the runtime's code and comes out of
    // LastError as a script code.
    property->SetReadResult(7, CWqREF(&other), value.v, static_cast<int16_t>(0xFFFF), 99,
                            static_cast<uint32_t>(WQ_E_INVALIDARG));
    const Seen seen = SeenOf(Dispatch(property.get()));
    EXPECT_EQ(Text(seen.value.v), L"batch");
    // 0xFFFF as a 16-bit signed number is -1, which widens to 0xFFFFFFFF, or 4294967295.
    EXPECT_EQ(seen.quality, 4294967295u);
    EXPECT_EQ(seen.timeStamp, 99u);
    EXPECT_EQ(seen.lastError, kScriptInvalidArg);
    EXPECT_EQ(CCLumora::test_hooks::LastReplyStatus(*property.get()), 7u);
    EXPECT_EQ(RefText(*property->GetNodeId().Get()), RefText(other));
    // The caller's value stays the caller's.
    EXPECT_EQ(Text(value.v), L"batch");

    const REF level = rt->PropertyRefOf(L"Tank1", L"Level");
    // A write reply carries no value, quality or time stamp, so those three keep what the read row
    // stored; status, reference and error are replaced.
    property->SetWriteResult(8, CWqREF(&level), 0);
    const Seen afterWrite = SeenOf(Dispatch(property.get()));
    EXPECT_EQ(Text(afterWrite.value.v), L"batch");
    EXPECT_EQ(afterWrite.quality, 4294967295u);
    EXPECT_EQ(afterWrite.timeStamp, 99u);
    EXPECT_EQ(afterWrite.lastError, 0u);
    EXPECT_EQ(CCLumora::test_hooks::LastReplyStatus(*property.get()), 8u);
    EXPECT_EQ(RefText(*property->GetNodeId().Get()), RefText(level));
}

// A batch reply storing on a runtime thread while the script reads and puts
// Value (the thread sanitizer build checks the property lock).
TEST_F(HmiPlantObjectPropertyTest, BatchStoresWhileTheScriptReadsAndPuts)
{
    Ptr<CHmiPlantObjectProperty> property = Property(L"Level");
    IWqDispatch* const script = Dispatch(property.get());
    constexpr int kRounds = 2000;
    // Holds the reply thread back until the main thread is ready to loop, so that the two loops
    // overlap instead of running one after the other.
    std::atomic<bool> go{false};
    std::thread replies([&] {
        while (!go.load()) {
            std::this_thread::yield();
        }
        const REF ref = MemRuntime::PropertyRef(1, 11, 1);
        TVar value = Str(L"from the reply");
        for (int i = 0; i < kRounds; ++i) {
            // The text stays the same while quality and time stamp change each round, so Value can
            // be checked without knowing which round was last.
            property->SetReadResult(0, CWqREF(&ref), value.v, static_cast<int16_t>(i), i, 0);
            property->SetWriteResult(0, CWqREF(&ref), 0);
            (void)property->GetNodeId();
        }
    });
    go.store(true);
    for (int i = 0; i < kRounds; ++i) {
        TVar put = Str(L"from the script");
        TVar none;
        // EXPECT, not ASSERT: a return from the loop would skip the join below, and destroying a
        // std::thread that is still joinable ends the process.
        EXPECT_EQ(
            lumora_support::CallMember(script, L"Value", WQ_INVOKE_PROPERTYPUT, &put.v, 1, &none.v),
            WQ_S_OK);
        const Seen seen = SeenOf(script);
        const std::wstring text = Text(seen.value.v);
        // Either side may have stored last, but a torn or empty text would mean that a store was
        // seen half done. The other members are not compared, because SeenOf fetches them one by
        // one and a reply may come in between.
        EXPECT_TRUE(text == L"from the reply" || text == L"from the script");
    }
    replies.join();
}

}  // namespace
}  // namespace plantobject_test
