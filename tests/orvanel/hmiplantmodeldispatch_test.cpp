// Member table and dispatch of HMIPlantModel, through a small plant model
// that records which operation ran with which arguments.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framework/resultcodes.h"
#include "framework/typeinfoimpl.h"
#include "framework/wqatomicrefcount.h"
#include "livecounts.h"
#include "orvanel/hmiplantmodelbase.h"
#include "wqcore/wqtesting.h"

namespace {

using CCLumora::CHmiPlantModelBaseImpl;
using CCLumora::IID_IScriptHmiPlantModel;
using CCLumora::IScriptHmiPlantModel;

// What one operation was given.
struct Recorded {
    std::string op;
    // Types as the operation found them, taken before Record overwrites the variants, so an
    // optional argument the caller left out shows up here as WQVT_EMPTY.
    std::vector<uint16_t> argTypes;
    // Kept for comparing addresses; the tests check that it is the caller's own variant and do not
    // read through it.
    WQVARIANT* result = nullptr;
};

// A plant model with the dispatch of CHmiPlantModelBaseImpl: every
// operation records its call, scribbles over its argument copies (which
// must not reach the caller) and fills the empty ones (which the dispatcher
// must clear), and returns `code`.
class RecordingPlantModel final : public CHmiPlantModelBaseImpl,
                                  public CCLumora::CTypeInfoPlantModelImpl {
public:
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        // The three ids must give the same pointer. The class inherits from two interface bases,
        // so the cast fixes which base the caller gets, and the dispatch tests compare that
        // pointer with the object.
        if (iid == IID_IWqUnknown || iid == IID_IWqDispatch || iid == IID_IScriptHmiPlantModel) {
            *out = static_cast<IScriptHmiPlantModel*>(this);
        } else if (iid == HmiShd::IID_IScriptTypeInfo) {
            *out = static_cast<HmiShd::IScriptTypeInfo*>(this);
        } else {
            *out = nullptr;
            return WQ_E_NOINTERFACE;
        }
        // The reference is taken once an interface has been found. The WQ_E_NOINTERFACE path
        // returns earlier with a null pointer, so there the caller has nothing to release.
        AddRef();
        return WQ_S_OK;
    }

    WQRESULT GetPlantObject(WQVARIANT* name, WQVARIANT* result) override
    {
        // The braced list is in parameter order, and argTypes is later compared in that order, so
        // swapping two entries here would look like a dispatcher that mixes up its arguments.
        return Record("GetPlantObject", {name}, result);
    }
    WQRESULT GetPlantObjectsByType(WQVARIANT* typeName, WQVARIANT* path, WQVARIANT* result) override
    {
        return Record("GetPlantObjectsByType", {typeName, path}, result);
    }
    WQRESULT GetPlantObjectsByPropertyNames(WQVARIANT* names, WQVARIANT* view,
                                            WQVARIANT* result) override
    {
        return Record("GetPlantObjectsByPropertyNames", {names, view}, result);
    }
    WQRESULT GetPlantObjectsByExpression(WQVARIANT* a, WQVARIANT* b, WQVARIANT* c, WQVARIANT* d,
                                         WQVARIANT* result) override
    {
        return Record("GetPlantObjectsByExpression", {a, b, c, d}, result);
    }
    WQRESULT get_LastError(WQVARIANT* result) override
    {
        return Record("get_LastError", {}, result);
    }

    uint32_t Count() const { return m_refCount.Count(); }
    // Starts from 0 and ignores the code of GetCallMode. The matrix expects 1 after a method was
    // read as a property and 0 after an operation ran or nothing was found.
    uint32_t CallMode()
    {
        uint32_t mode = 0;
        GetCallMode(&mode);
        return mode;
    }

    // One entry for each operation that ran, in call order. It is not emptied between calls, so a
    // test that makes several calls sees them add up.
    std::vector<Recorded> calls;
    // What every operation returns until a test changes it. It has to equal kOpCode, since the
    // matrix recognises by this value that the operation's own code came back through Invoke.
    WQRESULT code = 0x4711;

private:
    friend class ::CWqAtomicRefCount;  // deletes through Release
    // Private, so that the object can end only through Release; a model on the stack or a plain
    // delete does not compile.
    ~RecordingPlantModel() override = default;

    // Shared body of the operations. It does not write to `result`, so whatever a test finds there
    // after Invoke was put there by the test itself or by the dispatcher.
    WQRESULT Record(const char* op, std::vector<WQVARIANT*> args, WQVARIANT* result)
    {
        Recorded call{op, {}, result};
        for (WQVARIANT* arg : args) {
            // Must come before the branches below, which change vt; afterwards every argument
            // would be recorded as a string or a WQVT_I4.
            call.argTypes.push_back(arg->vt);
            if (arg->vt == WQVT_EMPTY) {
                // Left for the dispatcher to clear.
                arg->vt = WQVT_STR;
                // A real allocation, so that a dispatcher which forgets to clear the argument it
                // added leaves one string too many in the live counts.
                arg->strVal = WqCreateString(L"made by the operation");
            } else {
                // A shallow copy: the caller's variant must not see this.
                arg->vt = WQVT_I4;
                // Overwrites part of the value too. If the dispatcher passed the caller's own
                // string variant, its pointer would be damaged and ExpectArgumentsUntouched would
                // see both the type and the value change.
                arg->lVal = -1;
            }
        }
        calls.push_back(call);
        return code;
    }

    CWqAtomicRefCount m_refCount;
};

// A plant model that keeps every default body of the base.
class DefaultPlantModel final : public CHmiPlantModelBaseImpl {
public:
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID&, void** out) override
    {
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }

private:
    friend class ::CWqAtomicRefCount;  // deletes through Release
    ~DefaultPlantModel() override = default;
    CWqAtomicRefCount m_refCount;
};

// Looks up one name as an array of one. The string belongs to this helper and is destroyed after
// the call, whatever the code, so a look-up that fails leaks nothing either.
WQRESULT LookUp(IWqDispatch& object, const wchar_t* name, int32_t* id)
{
    WQSTR text = WqCreateString(name);
    const WQRESULT result = object.GetIDsOfNames(&text, 1, id);
    WqDestroyString(text);
    return result;
}

// Each test gets a fresh model with a single reference held by the fixture, and five arguments
// that the fixture owns. Tests must give back every further reference they cause, because TearDown
// expects its own Release to be the last one.
class PlantModelDispatchTest : public lumora_test::LiveCountTest {
protected:
    // The member names are made on the first look-up and live until process
    // exit: make them before the live counts are taken.
    static void SetUpTestSuite()
    {
        auto* model = new RecordingPlantModel();
        model->AddRef();
        int32_t id = 0;
        // The id and the code do not matter here; the look-up is made for its side effect of
        // creating the member names. Without it, the first test to look up a name would appear to
        // leak them.
        LookUp(*model, L"LastError", &id);
        model->Release();
    }

    void SetUp() override
    {
        // Comes first so that the model and the argument strings are made after the base has set
        // up, and TearDown undoes this in reverse order.
        LiveCountTest::SetUp();
        m_model = new RecordingPlantModel();
        // Brings the count to 1, the value the tests below expect once a result has been cleared.
        m_model->AddRef();
        // Five arguments of distinct types; the fifth is beyond every method.
        m_args[0] = MakeString(L"Plant1::Tank1");
        m_args[1].vt = WQVT_UI4;
        m_args[1].ulVal = 8;
        m_args[2] = MakeString(L"third");
        m_args[3].vt = WQVT_BOOL;
        m_args[3].boolVal = true;
        m_args[4].vt = WQVT_UI8;
        m_args[4].ullVal = 5;
        for (size_t i = 0; i < kArgs; ++i) {
            // A shallow snapshot: the string entries share their pointers with m_args. It serves
            // for comparison and must not be cleared, or the strings would be freed twice.
            m_given[i] = m_args[i];
        }
    }

    void TearDown() override
    {
        for (WQVARIANT& arg : m_args) {
            EXPECT_EQ(WqVariantClear(&arg), WQ_S_OK);
        }
        // Zero means that no reference was left behind, neither by the dispatcher nor by a result
        // variant the test forgot to clear.
        EXPECT_EQ(m_model->Release(), 0u);
        LiveCountTest::TearDown();
    }

    // The returned variant owns its string, so whoever receives it has to pass it to
    // WqVariantClear.
    static WQVARIANT MakeString(const wchar_t* text)
    {
        WQVARIANT v;
        WqVariantInit(&v);
        v.vt = WQVT_STR;
        v.strVal = WqCreateString(text);
        return v;
    }

    // The caller's arguments are byte for byte what they were.
    void ExpectArgumentsUntouched()
    {
        for (size_t i = 0; i < kArgs; ++i) {
            EXPECT_EQ(m_args[i].vt, m_given[i].vt) << "argument " << i;
            // Reads the value as 64 bits whatever its type. For a string this compares the
            // pointer, not the text, so a string replaced by an equal copy would fail as well.
            EXPECT_EQ(m_args[i].ullVal, m_given[i].ullVal) << "argument " << i;
        }
    }

    static constexpr size_t kArgs = 5;
    RecordingPlantModel* m_model = nullptr;
    WQVARIANT m_args[kArgs] = {};
    WQVARIANT m_given[kArgs] = {};
};

TEST_F(PlantModelDispatchTest, NamesTurnIntoTheirIds)
{
    struct Case {
        const wchar_t* name;
        int32_t id;
    };
    const Case cases[] = {
        {L"GetPlantObject", 1},
        {L"GetPlantObjectsByType", 4},
        {L"GetPlantObjectsByPropertyNames", 5},
        {L"GetPlantObjectsByExpression", 6},
        {L"LastError", 8},
        // Case rules are those of WqCompareString (exact).
        {L"lasterror", -1},
        {L"GetPlantObjects", -1},
        {L"GetPlantObjectX", -1},
        {L"", -1},
    };
    for (const Case& c : cases) {
        // A start value that is neither a member id nor -1, so the check below proves that the
        // look-up wrote the id even for a name it did not find.
        int32_t id = 12345;
        EXPECT_EQ(LookUp(*m_model, c.name, &id), c.id < 0 ? WQ_E_NOTFOUND : WQ_S_OK)
            << std::wstring(c.name);
        EXPECT_EQ(id, c.id) << std::wstring(c.name);
    }
}

TEST_F(PlantModelDispatchTest, UnknownNamesDoNotStopTheLookUp)
{
    WQSTR names[] = {WqCreateString(L"GetPlantObject"), WqCreateString(L"Nope"), nullptr,
                     WqCreateString(L"LastError")};
    int32_t ids[] = {0, 0, 0, 0};
    // One miss decides the code for the whole call, yet the names after it are still resolved: the
    // last entry gets 8 although the second and third failed. Callers have to look at the ids, not
    // just at the code.
    EXPECT_EQ(m_model->GetIDsOfNames(names, 4, ids), WQ_E_NOTFOUND);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], -1);
    EXPECT_EQ(ids[2], -1);  // a null name reads as the empty text
    EXPECT_EQ(ids[3], 8);
    for (WQSTR name : names) {
        WqDestroyString(name);
    }
}

TEST_F(PlantModelDispatchTest, LookUpWithoutNamesOrWithNullArrays)
{
    WQSTR name = WqCreateString(L"GetPlantObject");
    int32_t id = 77;
    // With a count of 0 there is nothing to read or write, so null arrays are accepted. With a
    // count of 1, either array being null gives WQ_E_POINTER.
    EXPECT_EQ(m_model->GetIDsOfNames(nullptr, 0, nullptr), WQ_S_OK);
    EXPECT_EQ(m_model->GetIDsOfNames(&name, 0, &id), WQ_S_OK);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(m_model->GetIDsOfNames(nullptr, 1, &id), WQ_E_POINTER);
    EXPECT_EQ(m_model->GetIDsOfNames(&name, 1, nullptr), WQ_E_POINTER);
    // Still the start value: neither the call with no names nor the refused ones wrote to the id.
    EXPECT_EQ(id, 77);
    WqDestroyString(name);
}

// The matrix of member ids, kinds and argument counts. `op` is the operation
// expected to run, "self" for the object itself, "" for nothing.
struct InvokeCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and consist
    // of letters, digits or underscores.
    const char* label;
    int32_t id;
    // In the table 1 reads a property, 2 puts one and 3 calls a method; 0 and 4 are there as kinds
    // that match nothing.
    uint32_t kind;
    int32_t argCount;  // -1: no argument block
    WQRESULT expected;
    const char* op;
    // What the operation receives, not what the caller passed: extra arguments are gone and a
    // missing optional one is present as WQVT_EMPTY.
    std::vector<uint16_t> argTypes;
};

// Failures name the case, not its bytes.
void PrintTo(const InvokeCase& c, std::ostream* os)
{
    *os << c.label;
}

class PlantModelInvokeTest : public PlantModelDispatchTest,
                             public ::testing::WithParamInterface<InvokeCase> {};

constexpr WQRESULT kOpCode = 0x4711;
constexpr uint16_t S = WQVT_STR, N = WQVT_UI4, E = WQVT_EMPTY;

// The arguments are the first argCount entries of m_args. ByExpressionThreeArguments, for
// instance, passes a string, a WQVT_UI4 and a string to id 6; the operation has four parameters,
// so the expected types are those three followed by E. With two arguments a required one is
// missing, so the code is WQ_E_INVALIDARG and nothing runs.
const InvokeCase kInvokeCases[] = {
    // GetPlantObject: 1 argument.
    {"GetPlantObjectCall", 1, 3, 1, kOpCode, "GetPlantObject", {S}},
    {"GetPlantObjectExtraArgumentsIgnored", 1, 3, 5, kOpCode, "GetPlantObject", {S}},
    {"GetPlantObjectWithoutArgument", 1, 3, 0, WQ_E_INVALIDARG, "", {}},
    {"GetPlantObjectWithoutBlock", 1, 3, -1, WQ_E_INVALIDARG, "", {}},
    {"GetPlantObjectRead", 1, 1, 0, WQ_S_OK, "self", {}},
    {"GetPlantObjectPut", 1, 2, 1, WQ_E_NOTFOUND, "", {}},
    {"KindHighBitsIgnored", 1, 0x1203, 1, kOpCode, "GetPlantObject", {S}},
    // GetPlantObjectsByType: 1, a second optional.
    {"ByTypeOneArgument", 4, 3, 1, kOpCode, "GetPlantObjectsByType", {S, E}},
    {"ByTypeTwoArguments", 4, 3, 2, kOpCode, "GetPlantObjectsByType", {S, N}},
    {"ByTypeWithoutArgument", 4, 3, 0, WQ_E_INVALIDARG, "", {}},
    {"ByTypeRead", 4, 1, -1, WQ_S_OK, "self", {}},
    {"ByTypePut", 4, 2, 1, WQ_E_NOTFOUND, "", {}},
    // GetPlantObjectsByPropertyNames: 1, a second optional.
    {"ByPropertyNamesOneArgument", 5, 3, 1, kOpCode, "GetPlantObjectsByPropertyNames", {S, E}},
    {"ByPropertyNamesThreeArguments", 5, 3, 3, kOpCode, "GetPlantObjectsByPropertyNames", {S, N}},
    {"ByPropertyNamesWithoutBlock", 5, 3, -1, WQ_E_INVALIDARG, "", {}},
    {"ByPropertyNamesRead", 5, 1, 2, WQ_S_OK, "self", {}},
    {"ByPropertyNamesPut", 5, 2, 1, WQ_E_NOTFOUND, "", {}},
    // GetPlantObjectsByExpression: 3, a fourth optional.
    {"ByExpressionThreeArguments", 6, 3, 3, kOpCode, "GetPlantObjectsByExpression", {S, N, S, E}},
    {"ByExpressionFourArguments",
     6,
     3,
     4,
     kOpCode,
     "GetPlantObjectsByExpression",
     {S, N, S, WQVT_BOOL}},
    {"ByExpressionFiveArguments",
     6,
     3,
     5,
     kOpCode,
     "GetPlantObjectsByExpression",
     {S, N, S, WQVT_BOOL}},
    {"ByExpressionTwoArguments", 6, 3, 2, WQ_E_INVALIDARG, "", {}},
    {"ByExpressionRead", 6, 1, 0, WQ_S_OK, "self", {}},
    {"ByExpressionPut", 6, 2, 1, WQ_E_NOTFOUND, "", {}},
    // LastError: read-only property.
    {"LastErrorRead", 8, 1, -1, kOpCode, "get_LastError", {}},
    {"LastErrorPut", 8, 2, 1, WQ_E_NOTFOUND, "", {}},
    {"LastErrorCall", 8, 3, 1, WQ_E_NOTFOUND, "", {}},
    // Unused and unknown ids, unknown kinds.
    {"UnusedIdRead", 2, 1, 1, WQ_E_NOTFOUND, "", {}},
    {"UnusedIdPut", 2, 2, 1, WQ_E_NOTFOUND, "", {}},
    {"UnusedIdCall", 2, 3, 1, WQ_E_NOTFOUND, "", {}},
    {"UnknownIdRead", 99, 1, 1, WQ_E_NOTFOUND, "", {}},
    {"UnknownIdPut", -1, 2, 1, WQ_E_NOTFOUND, "", {}},
    {"UnknownIdCall", 0, 3, 1, WQ_E_NOTFOUND, "", {}},
    {"KindZero", 1, 0, 1, WQ_E_NOTFOUND, "", {}},
    {"KindFour", 6, 4, 4, WQ_E_NOTFOUND, "", {}},
};

TEST_P(PlantModelInvokeTest, AnswersByIdAndKind)
{
    const InvokeCase& c = GetParam();
    // A negative argCount would turn into a huge unsigned count, so it becomes 0 here, and Invoke
    // below gets a null pointer in place of this block.
    WQDISPPARAMS params{m_args, nullptr, c.argCount < 0 ? 0u : static_cast<uint32_t>(c.argCount)};
    WQVARIANT result;
    WqVariantInit(&result);
    const uint32_t countBefore = m_model->Count();

    EXPECT_EQ(m_model->Invoke(c.id, c.kind, c.argCount < 0 ? nullptr : &params, &result),
              c.expected);

    // Turned into a std::string so that the comparisons below go by text; comparing the char
    // pointers would not.
    const std::string op = c.op;
    if (op == "self") {
        EXPECT_TRUE(m_model->calls.empty()) << "a method read as a property does not run";
        ASSERT_EQ(result.vt, WQVT_DISPATCH);
        EXPECT_EQ(result.pdispVal, static_cast<IWqDispatch*>(m_model));
        // The result variant owns the one added reference, which the clearing at the end of the
        // test gives back.
        EXPECT_EQ(m_model->Count(), countBefore + 1);
        EXPECT_EQ(m_model->CallMode(), 1u);
    } else if (op.empty()) {
        EXPECT_TRUE(m_model->calls.empty());
        EXPECT_EQ(result.vt, WQVT_EMPTY);
        EXPECT_EQ(m_model->CallMode(), 0u);
    } else {
        // Has to stop the test on failure, because the next lines index the first entry.
        ASSERT_EQ(m_model->calls.size(), 1u);
        EXPECT_EQ(m_model->calls[0].op, op);
        EXPECT_EQ(m_model->calls[0].argTypes, c.argTypes);
        EXPECT_EQ(m_model->calls[0].result, &result) << "the caller's result variant";
        EXPECT_EQ(m_model->CallMode(), 0u);
    }
    ExpectArgumentsUntouched();
    // Needed for the "self" rows: without it the model would keep a reference and the fixture's
    // last Release would not return 0.
    EXPECT_EQ(WqVariantClear(&result), WQ_S_OK);
}

INSTANTIATE_TEST_SUITE_P(Matrix, PlantModelInvokeTest, ::testing::ValuesIn(kInvokeCases),
                         [](const ::testing::TestParamInfo<InvokeCase>& p) {
                             return std::string(p.param.label);
                         });

TEST_F(PlantModelDispatchTest, OperationCodesPassUnchanged)
{
    // Holds success codes as well as failures. Each goes once through a method with its optional
    // argument filled in and once through a property read, so clearing that argument must not
    // replace the operation's code.
    const WQRESULT codes[] = {WQ_S_OK, WQ_S_FALSE, WQ_E_FAIL, PLANTMODEL_E_FAILED_RT};
    WQDISPPARAMS params{m_args, nullptr, 3};
    for (WQRESULT code : codes) {
        m_model->code = code;
        WQVARIANT result;
        WqVariantInit(&result);
        EXPECT_EQ(m_model->Invoke(6, 3, &params, &result), code);
        EXPECT_EQ(m_model->Invoke(8, 1, nullptr, &result), code);
    }
}

TEST_F(PlantModelDispatchTest, MethodReadAsPropertyReplacesTheResult)
{
    WQVARIANT result = MakeString(L"old result");
    // The old string has to be freed before the object pointer replaces it; a plain overwrite
    // would leak it.
    EXPECT_EQ(m_model->Invoke(1, 1, nullptr, &result), WQ_S_OK);
    ASSERT_EQ(result.vt, WQVT_DISPATCH);
    EXPECT_EQ(result.pdispVal, static_cast<IWqDispatch*>(m_model));
    EXPECT_EQ(WqVariantClear(&result), WQ_S_OK);
    EXPECT_EQ(m_model->Count(), 1u);
}

TEST_F(PlantModelDispatchTest, MethodReadAsPropertyWhoseResultCannotBeClearedTakesNothing)
{
    WQVARIANT result = MakeString(L"stays");
    const WQSTR text = result.strVal;
    // Makes the clearing of the old result inside Invoke fail. The WqVariantClear at the end of
    // the test is expected to work again, so the failure must be used up by that first call.
    WqTestFailAt(WQ_FAIL_VARIANT_CLEAR, 0, 1);
    EXPECT_EQ(m_model->Invoke(4, 1, nullptr, &result), WQ_E_FAIL);
    EXPECT_EQ(result.vt, WQVT_STR);
    EXPECT_EQ(result.strVal, text);
    EXPECT_EQ(m_model->Count(), 1u) << "the reference taken for the result is released";
    // A read with nowhere to put the object is refused, and the count shows that it leaves no
    // reference behind.
    EXPECT_EQ(m_model->Invoke(4, 1, nullptr, nullptr), WQ_E_POINTER);
    EXPECT_EQ(m_model->Count(), 1u);
    EXPECT_EQ(WqVariantClear(&result), WQ_S_OK);
}

TEST_F(PlantModelDispatchTest, MethodReadIntoTheVariantThatHoldsTheObject)
{
    // The result variant holds the only other reference: the object must
    // survive the clearing of its own result.
    WQVARIANT result;
    WqVariantInit(&result);
    result.vt = WQVT_DISPATCH;
    result.pdispVal = m_model;
    // The variant was filled by hand, so the reference it will later release has to be taken by
    // hand as well. The count is now 2.
    m_model->AddRef();
    EXPECT_EQ(result.pdispVal->Invoke(5, 1, nullptr, &result), WQ_S_OK);
    EXPECT_EQ(result.pdispVal, static_cast<IWqDispatch*>(m_model));
    // Unchanged at 2: clearing the old result gave up one reference and the new result took one.
    // Taking it after the clearing would let the object die in between if the variant held the
    // last one.
    EXPECT_EQ(m_model->Count(), 2u);
    EXPECT_EQ(WqVariantClear(&result), WQ_S_OK);
}

TEST_F(PlantModelDispatchTest, DefaultBodiesAreNotImplemented)
{
    auto* model = new DefaultPlantModel();
    model->AddRef();
    // Four arguments satisfy each of the methods called below, so WQ_E_NOTIMPL must come from the
    // default bodies and not from a failed check of the argument count.
    WQDISPPARAMS params{m_args, nullptr, 4};
    WQVARIANT result;
    WqVariantInit(&result);
    for (int32_t id : {1, 4, 5, 6}) {
        EXPECT_EQ(model->Invoke(id, 3, &params, &result), WQ_E_NOTIMPL) << id;
    }
    EXPECT_EQ(model->Invoke(8, 1, nullptr, &result), WQ_E_NOTIMPL);
    // Called directly, because Invoke does not reach it: the LastErrorPut row of the matrix shows
    // that a put on id 8 gives WQ_E_NOTFOUND.
    EXPECT_EQ(model->put_LastError(&m_args[1]), WQ_E_NOTIMPL);
    EXPECT_EQ(result.vt, WQVT_EMPTY);
    ExpectArgumentsUntouched();
    EXPECT_EQ(model->Release(), 0u);
}

}  // namespace
