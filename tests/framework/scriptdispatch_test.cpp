// The table-driven dispatch helper with the row kinds that the other script
// classes need: writable properties (put by pointer and by value), a
// put-only property, member id 0, a method whose only argument is optional,
// methods without arguments with and without a result, and names and ids
// that a class hands on to a fallback of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "framework/scriptdispatch.h"
#include "framework/typeinfoimpl.h"
#include "framework/wqatomicrefcount.h"
#include "livecounts.h"
#include "wqcore/wqtesting.h"

namespace {

namespace Dispatch = CCLumora::ScriptDispatch;

class IScriptSample : public IWqDispatch {
public:
    virtual WQRESULT Item(WQVARIANT* key, WQVARIANT* result) = 0;
    virtual WQRESULT get_Value(WQVARIANT* result) = 0;
    virtual WQRESULT put_Value(WQVARIANT* value) = 0;
    virtual WQRESULT put_OnEvent(WQVARIANT value) = 0;
    virtual WQRESULT get_View(WQVARIANT* result) = 0;
    virtual WQRESULT put_View(WQVARIANT value) = 0;
    virtual WQRESULT GetProperties(WQVARIANT* filter, WQVARIANT* result) = 0;
    virtual WQRESULT Read() = 0;
    virtual WQRESULT ReadAsync(WQVARIANT* result) = 0;
    virtual WQRESULT Write(const WQVARIANT& value) = 0;

protected:
    ~IScriptSample() = default;
};

constexpr Dispatch::Member<IScriptSample> kSampleMembers[] = {
    Dispatch::Method<&IScriptSample::Item, 1>(L"Item", 0),
    Dispatch::Property<&IScriptSample::get_Value, &IScriptSample::put_Value>(L"Value", 4),
    Dispatch::PutOnlyProperty<&IScriptSample::put_OnEvent>(L"OnEvent", 5),
    Dispatch::Property<&IScriptSample::get_View, &IScriptSample::put_View>(L"View", 9),
    Dispatch::Method<&IScriptSample::GetProperties>(L"GetProperties", 7),
    Dispatch::MethodWithoutResult<&IScriptSample::Read>(L"Read", 3),
    Dispatch::Method<&IScriptSample::ReadAsync>(L"ReadAsync", 10),
    Dispatch::MethodWithoutResult<&IScriptSample::Write>(L"Write", 12),
};

// The sample's type information, from its table.
class SampleTypeInfo : public CCLumora::CTypeInfoImpl {
protected:
    static constexpr CCLumora::CTypeInfoData kData =
        Dispatch::TypeInfoData<kSampleMembers>("HMISample", true);
    SampleTypeInfo() noexcept : CTypeInfoImpl(kData) {}
};

// Ids at or above this go to the sample's own fallback.
constexpr int32_t kExtensionIds = 0x1000000;

struct Recorded {
    std::string op;
    std::vector<uint16_t> argTypes;
    bool withResult = false;
};

class SampleObject final : public IScriptSample, public SampleTypeInfo {
public:
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IID_IWqUnknown || iid == IID_IWqDispatch) {
            *out = static_cast<IScriptSample*>(this);
        } else if (iid == HmiShd::IID_IScriptTypeInfo) {
            *out = static_cast<HmiShd::IScriptTypeInfo*>(this);
        } else {
            *out = nullptr;
            return WQ_E_NOINTERFACE;
        }
        AddRef();
        return WQ_S_OK;
    }

    // The table first; names it does not know go to the fallback, which
    // writes ids only for names it knows.
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override
    {
        const WQRESULT result = Dispatch::GetIDsOfNames<kSampleMembers>(names, count, ids);
        if (result != WQ_E_NOTFOUND) {
            return result;
        }
        WQRESULT fallback = WQ_S_OK;
        for (uint32_t i = 0; i < count; ++i) {
            int32_t order = 1;
            if (ids[i] != Dispatch::kUnknownMemberId) {
                continue;
            }
            if (WQ_SUCCEEDED(WqCompareStringW(names[i], L"Extra", &order)) && order == 0) {
                ids[i] = kExtensionIds + 1;
            } else {
                fallback = WQ_E_NOTFOUND;
            }
        }
        return fallback;
    }

    WQRESULT Invoke(int32_t id, uint32_t kind, WQDISPPARAMS* params, WQVARIANT* result) override
    {
        if (id >= kExtensionIds) {
            return Record("extension", {}, result);
        }
        return Dispatch::Invoke<kSampleMembers>(*this, id, kind, params, result);
    }

    WQRESULT Item(WQVARIANT* key, WQVARIANT* result) override
    {
        return Record("Item", {key->vt}, result);
    }
    WQRESULT get_Value(WQVARIANT* result) override { return Record("get_Value", {}, result); }
    WQRESULT put_Value(WQVARIANT* value) override
    {
        return Record("put_Value", {value->vt}, nullptr);
    }
    WQRESULT put_OnEvent(WQVARIANT value) override
    {
        return Record("put_OnEvent", {value.vt}, nullptr);
    }
    WQRESULT get_View(WQVARIANT* result) override { return Record("get_View", {}, result); }
    WQRESULT put_View(WQVARIANT value) override { return Record("put_View", {value.vt}, nullptr); }
    WQRESULT GetProperties(WQVARIANT* filter, WQVARIANT* result) override
    {
        return Record("GetProperties", {filter->vt}, result);
    }
    WQRESULT Read() override { return Record("Read", {}, nullptr); }
    WQRESULT ReadAsync(WQVARIANT* result) override { return Record("ReadAsync", {}, result); }
    WQRESULT Write(const WQVARIANT& value) override { return Record("Write", {value.vt}, nullptr); }

    std::vector<Recorded> calls;

private:
    friend class ::CWqAtomicRefCount;  // deletes through Release
    ~SampleObject() override = default;

    WQRESULT Record(const char* op, std::vector<uint16_t> types, WQVARIANT* result)
    {
        calls.push_back({op, std::move(types), result != nullptr});
        return 0x77;
    }

    CWqAtomicRefCount m_refCount;
};

class ScriptDispatchTest : public lumora_test::LiveCountTest {
protected:
    static void SetUpTestSuite()
    {
        // The member names live until process exit; make them first.
        auto* object = new SampleObject();
        object->AddRef();
        int32_t id = 0;
        WQSTR name = nullptr;
        object->GetIDsOfNames(&name, 1, &id);
        object->Release();
    }

    void SetUp() override
    {
        LiveCountTest::SetUp();
        m_object = new SampleObject();
        m_object->AddRef();
        m_args[0].vt = WQVT_UI4;
        m_args[0].ulVal = 3;
        m_args[1].vt = WQVT_STR;
        m_args[1].strVal = WqCreateString(L"second");
    }

    void TearDown() override
    {
        EXPECT_EQ(WqVariantClear(&m_args[1]), WQ_S_OK);
        EXPECT_EQ(m_object->Release(), 0u);
        LiveCountTest::TearDown();
    }

    SampleObject* m_object = nullptr;
    WQVARIANT m_args[2] = {};
};

TEST_F(ScriptDispatchTest, NamesAndTheFallback)
{
    WQSTR names[] = {WqCreateString(L"Item"), WqCreateString(L"Write"), WqCreateString(L"Extra"),
                     WqCreateString(L"Missing"), WqCreateString(L"OnEvent")};
    int32_t ids[5] = {};
    EXPECT_EQ(m_object->GetIDsOfNames(names, 5, ids), WQ_E_NOTFOUND);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 12);
    EXPECT_EQ(ids[2], kExtensionIds + 1);
    EXPECT_EQ(ids[3], -1);
    EXPECT_EQ(ids[4], 5);
    EXPECT_EQ(m_object->GetIDsOfNames(&names[2], 1, ids), WQ_S_OK);
    for (WQSTR name : names) {
        WqDestroyString(name);
    }
}

struct SampleCase {
    const char* label;
    int32_t id;
    uint32_t kind;
    int32_t argCount;  // -1: no argument block
    WQRESULT expected;
    const char* op;  // "" nothing ran, "self" the object itself
    std::vector<uint16_t> argTypes;
    bool withResult;
};

// Failures name the case, not its bytes.
void PrintTo(const SampleCase& c, std::ostream* os)
{
    *os << c.label;
}

class SampleInvokeTest : public ScriptDispatchTest,
                         public ::testing::WithParamInterface<SampleCase> {};

constexpr uint16_t N = WQVT_UI4, S = WQVT_STR, E = WQVT_EMPTY;

const SampleCase kSampleCases[] = {
    // Member id 0: a method with one mandatory argument.
    {"ItemCall", 0, 3, 1, 0x77, "Item", {N}, true},
    {"ItemWithoutArgument", 0, 3, 0, WQ_E_INVALIDARG, "", {}, false},
    {"ItemRead", 0, 1, -1, WQ_S_OK, "self", {}, false},
    // A writable property, put by pointer.
    {"ValueGet", 4, 1, -1, 0x77, "get_Value", {}, true},
    {"ValuePut", 4, 2, 2, 0x77, "put_Value", {N}, false},
    {"ValuePutWithoutArgument", 4, 2, 0, WQ_E_INVALIDARG, "", {}, false},
    {"ValuePutWithoutBlock", 4, 2, -1, WQ_E_INVALIDARG, "", {}, false},
    {"ValueCall", 4, 3, 1, WQ_E_NOTFOUND, "", {}, false},
    // A put-only property, put by value.
    {"OnEventPut", 5, 2, 1, 0x77, "put_OnEvent", {N}, false},
    {"OnEventGet", 5, 1, -1, WQ_E_NOTFOUND, "", {}, false},
    {"OnEventPutWithoutBlock", 5, 2, -1, WQ_E_INVALIDARG, "", {}, false},
    {"ViewPutByValue", 9, 2, 1, 0x77, "put_View", {N}, false},
    // A method whose only argument is optional.
    {"GetPropertiesWithoutArgument", 7, 3, 0, 0x77, "GetProperties", {E}, true},
    {"GetPropertiesWithArgument", 7, 3, 2, 0x77, "GetProperties", {N}, true},
    {"GetPropertiesWithoutBlock", 7, 3, -1, WQ_E_INVALIDARG, "", {}, false},
    // Methods without arguments: the block is not looked at.
    {"ReadWithoutBlock", 3, 3, -1, 0x77, "Read", {}, false},
    {"ReadIgnoresArguments", 3, 3, 2, 0x77, "Read", {}, false},
    {"ReadAsProperty", 3, 1, -1, WQ_S_OK, "self", {}, false},
    {"ReadAsyncWithoutBlock", 10, 3, -1, 0x77, "ReadAsync", {}, true},
    // A method without result whose argument is optional.
    {"WriteWithArgument", 12, 3, 1, 0x77, "Write", {N}, false},
    {"WriteWithoutArgument", 12, 3, 0, 0x77, "Write", {E}, false},
    {"WritePut", 12, 2, 1, WQ_E_NOTFOUND, "", {}, false},
    // Ids outside the table, and the fallback's ids.
    {"UnknownId", 1, 1, -1, WQ_E_NOTFOUND, "", {}, false},
    {"NegativeId", -5, 3, 1, WQ_E_NOTFOUND, "", {}, false},
    {"ExtensionId", kExtensionIds + 1, 1, -1, 0x77, "extension", {}, true},
};

TEST_P(SampleInvokeTest, AnswersByRow)
{
    const SampleCase& c = GetParam();
    WQDISPPARAMS params{m_args, nullptr, c.argCount < 0 ? 0u : static_cast<uint32_t>(c.argCount)};
    WQVARIANT result;
    WqVariantInit(&result);
    EXPECT_EQ(m_object->Invoke(c.id, c.kind, c.argCount < 0 ? nullptr : &params, &result),
              c.expected);
    const std::string op = c.op;
    if (op == "self") {
        EXPECT_TRUE(m_object->calls.empty());
        ASSERT_EQ(result.vt, WQVT_DISPATCH);
        EXPECT_EQ(result.pdispVal, static_cast<IWqDispatch*>(m_object));
        uint32_t mode = 0;
        m_object->GetCallMode(&mode);
        EXPECT_EQ(mode, 1u);
    } else if (op.empty()) {
        EXPECT_TRUE(m_object->calls.empty());
    } else {
        ASSERT_EQ(m_object->calls.size(), 1u);
        EXPECT_EQ(m_object->calls[0].op, op);
        EXPECT_EQ(m_object->calls[0].argTypes, c.argTypes);
        EXPECT_EQ(m_object->calls[0].withResult, c.withResult);
    }
    EXPECT_EQ(m_args[0].vt, WQVT_UI4);
    EXPECT_EQ(m_args[0].ulVal, 3u);
    EXPECT_EQ(WqVariantClear(&result), WQ_S_OK);
}

INSTANTIATE_TEST_SUITE_P(Rows, SampleInvokeTest, ::testing::ValuesIn(kSampleCases),
                         [](const ::testing::TestParamInfo<SampleCase>& p) {
                             return std::string(p.param.label);
                         });

// The type information lists the property rows, in table order, and no
// method.
TEST(ScriptDispatchTypeInfo, PropertyNamesComeFromTheTable)
{
    using Names = Dispatch::PropertyNames<kSampleMembers>;
    const std::vector<std::wstring> names(Names::kNames.begin(), Names::kNames.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Value", L"OnEvent", L"View"}));
    constexpr CCLumora::CTypeInfoData data =
        Dispatch::TypeInfoData<kSampleMembers>("HMISample", true);
    EXPECT_EQ(data.memberCount, 3u);
    EXPECT_EQ(data.memberNames, Names::kNames.data());
    EXPECT_STREQ(data.typeName, "HMISample");
    EXPECT_TRUE(data.classFlag);
}

}  // namespace

namespace {

// A table that only the test below uses, so that its first use is the
// test's.
constexpr Dispatch::Member<IScriptSample> kFirstUseMembers[] = {
    Dispatch::Method<&IScriptSample::Item, 1>(L"Item", 0),
    Dispatch::MethodWithoutResult<&IScriptSample::Read>(L"Read", 3),
    Dispatch::Method<&IScriptSample::ReadAsync>(L"ReadAsync", 10),
};

// Threads that look names up in a table nobody has used yet: the first
// makes its names while the others wait, and the table is made once (its
// strings live until unload).
TEST(MemberNameTableTest, ConcurrentFirstUseMakesTheTableOnce)
{
    constexpr int kThreads = 8;
    WqLiveCounts before{};
    WqTestGetLiveCounts(&before);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<int32_t> ids(kThreads, -2);
    std::vector<WQRESULT> results(kThreads, WQ_E_FAIL);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A shared copy of a literal: no new string record.
            static const WQSTR kName = WqCreateString(L"ReadAsync");
            WQSTR name = kName;
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            results[t] = Dispatch::GetIDsOfNames<kFirstUseMembers>(&name, 1, &ids[t]);
        });
    }
    while (ready < kThreads) {
        std::this_thread::yield();
    }
    WqLiveCounts named{};
    WqTestGetLiveCounts(&named);
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], WQ_S_OK) << t;
        EXPECT_EQ(ids[t], 10) << t;
    }
    WqLiveCounts after{};
    WqTestGetLiveCounts(&after);
    EXPECT_EQ(after.strings - named.strings, static_cast<int64_t>(std::size(kFirstUseMembers)))
        << "one table's names";
    EXPECT_GE(named.strings, before.strings);
}

}  // namespace
