// Context service, runtime-info holders and call contexts.

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixture.h"

namespace scriptservices_test {
namespace {

using namespace MemRuntime;
using HmiShd::IContextService;
using HmiShd::IScriptRuntimeInfoHolder;

class ContextServiceTest : public ServicesTest {
protected:
    WQRESULT CreateService(Ptr<IContextService>& out)
    {
        return WqCreateInstance(&HmiShd::CLSID_ContextService, nullptr,
                                &HmiShd::IID_IContextService, nullptr, out.OutVoid());
    }

    // Creates a new service for each call and returns the first error, whether it came from the
    // creation or from GetContextValue. The test of the failure hooks relies on that to check both
    // with one helper.
    WQRESULT GetValue(const GUID& context, const std::wstring& name, WQVARIANT* value)
    {
        Ptr<IContextService> service;
        const WQRESULT created = CreateService(service);
        if (WQ_FAILED(created)) {
            return created;
        }
        WQSTR text = WqCreateString(name.c_str());
        const WQRESULT hr = service->GetContextValue(context, text, value);
        WqDestroyString(text);
        return hr;
    }

    // The holder behind "ScriptRuntimeInfo<pid>".
    void GetHolder(Ptr<IScriptRuntimeInfoHolder>& holder)
    {
        TVar value;
        ASSERT_EQ(GetValue(HmiShd::GUID_ScriptRuntimeInfoContext, m_services->RuntimeInfoName(),
                           &value.v),
                  WQ_S_OK);
        ASSERT_EQ(value.v.vt, WQVT_UNKNOWN);
        ASSERT_EQ(
            value.v.punkVal->QueryInterface(HmiShd::IID_IScriptRuntimeInfoHolder, holder.OutVoid()),
            WQ_S_OK);
    }
};

// Checks the edges of the object: a reserved method, an interface it doesn't have, a null value
// pointer and aggregation, each with its own error code.
TEST_F(ContextServiceTest, AnswersOnlyItsOwnInterfaces)
{
    Ptr<IContextService> service;
    ASSERT_EQ(CreateService(service), WQ_S_OK);
    EXPECT_EQ(service->Reserved4(), WQ_E_NOTIMPL);
    // Pointing the variable at itself gives it a value that isn't null, so the check below proves
    // that the failed query wrote null.
    void* other = &other;
    EXPECT_EQ(service->QueryInterface(HmiShd::IID_IScriptRuntimeInfoHolder, &other),
              WQ_E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(service->GetContextValue(GUID_NULL, nullptr, nullptr), WQ_E_POINTER);
    Ptr<IContextService> aggregated;
    // Any object would do as the outer one; aggregation is refused because it isn't null.
    IWqUnknown* outer = service.get();
    EXPECT_EQ(WqCreateInstance(&HmiShd::CLSID_ContextService, outer, &HmiShd::IID_IContextService,
                               nullptr, aggregated.OutVoid()),
              WQ_E_NOTSUPPORTED);
}

TEST_F(ContextServiceTest, ValuesByContextAndName)
{
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    m_services->SetConfigurationPath(L"/srv/hmi/config");
    WQVARIANT extra = RawUI4(42);
    ASSERT_EQ(m_services->SetContextValue(other, L"Extra", &extra), WQ_S_OK);

    const std::wstring info = m_services->RuntimeInfoName();
    const std::wstring otherPid = L"ScriptRuntimeInfo" + std::to_wstring(::getpid() + 1);
    struct Case {
        const char* label;
        GUID context;
        std::wstring name;
        WQRESULT result;
        uint16_t vt;
    } cases[] = {
        {"path", GUID_NULL, L"ConfigurationPath", WQ_S_OK, WQVT_STR},
        {"path in the wrong context", HmiShd::GUID_ScriptRuntimeInfoContext, L"ConfigurationPath",
         WQ_E_NOTFOUND, WQVT_EMPTY},
        {"path in other case", GUID_NULL, L"configurationpath", WQ_E_NOTFOUND, WQVT_EMPTY},
        {"runtime info", HmiShd::GUID_ScriptRuntimeInfoContext, info, WQ_S_OK, WQVT_UNKNOWN},
        {"runtime info in the wrong context", GUID_NULL, info, WQ_E_NOTFOUND, WQVT_EMPTY},
        {"runtime info of another process", HmiShd::GUID_ScriptRuntimeInfoContext, otherPid,
         WQ_E_NOTFOUND, WQVT_EMPTY},
        {"runtime info without pid", HmiShd::GUID_ScriptRuntimeInfoContext, L"ScriptRuntimeInfo",
         WQ_E_NOTFOUND, WQVT_EMPTY},
        {"extra value", other, L"Extra", WQ_S_OK, WQVT_UI4},
        {"empty name", GUID_NULL, L"", WQ_E_NOTFOUND, WQVT_EMPTY},
    };
    EXPECT_EQ(info, L"ScriptRuntimeInfo" + std::to_wstring(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TVar value;
        EXPECT_EQ(GetValue(c.context, c.name, &value.v), c.result);
        EXPECT_EQ(value.v.vt, c.vt);
    }

    TVar path;
    ASSERT_EQ(GetValue(GUID_NULL, L"ConfigurationPath", &path.v), WQ_S_OK);
    EXPECT_EQ(TextOf(path.v), L"/srv/hmi/config");
    TVar number;
    ASSERT_EQ(GetValue(other, L"Extra", &number.v), WQ_S_OK);
    EXPECT_EQ(number.v.ulVal, 42u);
}

TEST_F(ContextServiceTest, ValuesCanBeReplacedAndRemoved)
{
    TVar value;
    EXPECT_EQ(GetValue(GUID_NULL, L"ConfigurationPath", &value.v), WQ_E_NOTFOUND);

    m_services->SetConfigurationPath(L"first");
    m_services->SetConfigurationPath(L"second");
    ASSERT_EQ(GetValue(GUID_NULL, L"ConfigurationPath", &value.v), WQ_S_OK);
    EXPECT_EQ(TextOf(value.v), L"second");
    WqVariantClear(&value.v);

    // A path that is not a string is handed out as it is.
    WQVARIANT number = RawUI4(7);
    ASSERT_EQ(m_services->SetContextValue(GUID_NULL, L"ConfigurationPath", &number), WQ_S_OK);
    ASSERT_EQ(GetValue(GUID_NULL, L"ConfigurationPath", &value.v), WQ_S_OK);
    EXPECT_EQ(value.v.vt, WQVT_UI4);
    WqVariantClear(&value.v);

    m_services->SetConfigurationPath(nullptr);
    EXPECT_EQ(GetValue(GUID_NULL, L"ConfigurationPath", &value.v), WQ_E_NOTFOUND);
}

TEST_F(ContextServiceTest, FailureHooksFailTheGivenNumberOfCalls)
{
    m_services->SetConfigurationPath(L"path");
    struct Case {
        const char* label;
        void (ScriptServices::*arm)(WQRESULT, uint32_t);
    } cases[] = {
        {"creation", &ScriptServices::FailContextServiceCreation},
        {"GetContextValue", &ScriptServices::FailGetContextValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        (m_services.get()->*c.arm)(WQ_E_OUTOFMEMORY, 2);
        for (WQRESULT expected : {WQ_E_OUTOFMEMORY, WQ_E_OUTOFMEMORY, WQ_S_OK, WQ_S_OK}) {
            TVar value;
            EXPECT_EQ(GetValue(GUID_NULL, L"ConfigurationPath", &value.v), expected);
        }
        (m_services.get()->*c.arm)(WQ_E_FAIL, kFailAlways);
        for (int i = 0; i < 3; ++i) {
            TVar value;
            EXPECT_EQ(GetValue(GUID_NULL, L"ConfigurationPath", &value.v), WQ_E_FAIL);
        }
        m_services->ClearFailures();
        TVar value;
        EXPECT_EQ(GetValue(GUID_NULL, L"ConfigurationPath", &value.v), WQ_S_OK);
    }
}

TEST_F(ContextServiceTest, FailedCreationWritesNothing)
{
    m_services->FailContextServiceCreation(WQ_E_FAIL, 1);
    IContextService* sentinel = reinterpret_cast<IContextService*>(this);
    IContextService* service = sentinel;
    EXPECT_EQ(WqCreateInstance(&HmiShd::CLSID_ContextService, nullptr, &HmiShd::IID_IContextService,
                               nullptr, reinterpret_cast<void**>(&service)),
              WQ_E_FAIL);
    EXPECT_EQ(service, sentinel);
}

TEST_F(ContextServiceTest, RuntimeInfoModes)
{
    struct Case {
        RuntimeInfoMode mode;
        uint16_t vt;
        WQRESULT query;  // asking the object for the holder interface
        bool block;
    } cases[] = {
        {RuntimeInfoMode::Holder, WQVT_UNKNOWN, WQ_S_OK, true},
        {RuntimeInfoMode::HolderWithoutBlock, WQVT_UNKNOWN, WQ_S_OK, false},
        {RuntimeInfoMode::ObjectWithoutHolder, WQVT_UNKNOWN, WQ_E_NOINTERFACE, false},
        {RuntimeInfoMode::NotAnObject, WQVT_UI4, WQ_S_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        m_services->SetRuntimeInfoMode(c.mode);
        TVar value;
        ASSERT_EQ(GetValue(HmiShd::GUID_ScriptRuntimeInfoContext, m_services->RuntimeInfoName(),
                           &value.v),
                  WQ_S_OK);
        ASSERT_EQ(value.v.vt, c.vt);
        if (c.vt != WQVT_UNKNOWN) {
            continue;
        }
        Ptr<IScriptRuntimeInfoHolder> holder;
        ASSERT_EQ(
            value.v.punkVal->QueryInterface(HmiShd::IID_IScriptRuntimeInfoHolder, holder.OutVoid()),
            c.query);
        if (!holder) {
            continue;
        }
        HmiShd::ScriptRuntimeInfo* info = nullptr;
        EXPECT_EQ(holder->GetRuntimeInfo(&info), WQ_S_OK);
        EXPECT_EQ(info != nullptr, c.block);
        EXPECT_EQ(holder->GetRuntimeInfo(nullptr), WQ_E_POINTER);
    }
}

TEST_F(ContextServiceTest, HoldersShareOneBlock)
{
    Ptr<IScriptRuntimeInfoHolder> first;
    Ptr<IScriptRuntimeInfoHolder> second;
    GetHolder(first);
    GetHolder(second);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());

    HmiShd::ScriptRuntimeInfo* a = nullptr;
    HmiShd::ScriptRuntimeInfo* b = nullptr;
    ASSERT_EQ(first->Lock(), WQ_S_OK);
    ASSERT_EQ(first->GetRuntimeInfo(&a), WQ_S_OK);
    a->counters[21] += 3;
    // The lock is recursive for the thread that holds it.
    ASSERT_EQ(second->Lock(), WQ_S_OK);
    ASSERT_EQ(second->GetRuntimeInfo(&b), WQ_S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(second->Unlock(), WQ_S_OK);
    EXPECT_EQ(first->Unlock(), WQ_S_OK);
    EXPECT_EQ(m_services->Counter(21), 3u);
    EXPECT_EQ(m_services->Counter(32), 0u);

    m_services->ResetCounters();
    EXPECT_EQ(m_services->Counter(21), 0u);
}

// A holder only unlocks what it has locked itself. An Unlock without a matching Lock gives
// WQ_E_FAIL, before the first Lock as well as after a balanced pair.
TEST_F(ContextServiceTest, UnbalancedUnlockIsRefused)
{
    Ptr<IScriptRuntimeInfoHolder> holder;
    GetHolder(holder);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->Unlock(), WQ_E_FAIL);
    ASSERT_EQ(holder->Lock(), WQ_S_OK);
    EXPECT_EQ(holder->Unlock(), WQ_S_OK);
    EXPECT_EQ(holder->Unlock(), WQ_E_FAIL);
}

TEST_F(ContextServiceTest, ReleasingALockedHolderFreesTheBlock)
{
    Ptr<IScriptRuntimeInfoHolder> holder;
    GetHolder(holder);
    ASSERT_TRUE(holder);
    ASSERT_EQ(holder->Lock(), WQ_S_OK);
    ASSERT_EQ(holder->Lock(), WQ_S_OK);
    holder.Reset();
    // Another thread can take the block's lock again.
    uint64_t seen = 1;
    std::thread reader([&] { seen = m_services->Counter(21); });
    reader.join();
    EXPECT_EQ(seen, 0u);
}

// Counting as the module does it, from several threads at once: a new
// service per update, the holder's lock around a plain read-modify-write.
TEST_F(ContextServiceTest, ConcurrentUpdatesUnderTheHolderLock)
{
    constexpr int kThreads = 8;
    constexpr int kUpdates = 200;
    auto update = [&](uint32_t index, bool up) {
        Ptr<IContextService> service;
        if (WQ_FAILED(CreateService(service))) {
            return false;
        }
        WQSTR name = WqCreateString(m_services->RuntimeInfoName().c_str());
        WQVARIANT value;
        WqVariantInit(&value);
        const WQRESULT hr =
            service->GetContextValue(HmiShd::GUID_ScriptRuntimeInfoContext, name, &value);
        WqDestroyString(name);
        service.Reset();
        if (WQ_FAILED(hr) || value.vt != WQVT_UNKNOWN) {
            WqVariantClear(&value);
            return false;
        }
        Ptr<IScriptRuntimeInfoHolder> holder;
        value.punkVal->QueryInterface(HmiShd::IID_IScriptRuntimeInfoHolder, holder.OutVoid());
        WqVariantClear(&value);
        if (!holder) {
            return false;
        }
        holder->Lock();
        HmiShd::ScriptRuntimeInfo* info = nullptr;
        holder->GetRuntimeInfo(&info);
        if (up) {
            ++info->counters[index];
        } else {
            --info->counters[index];
        }
        holder->Unlock();
        return true;
    };

    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kUpdates; ++i) {
                failures[t] += update(21, true) ? 0 : 1;
                failures[t] += update(22, true) ? 0 : 1;
                failures[t] += update(22, false) ? 0 : 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
    EXPECT_EQ(m_services->Counter(21), static_cast<uint64_t>(kThreads * kUpdates));
    EXPECT_EQ(m_services->Counter(22), 0u);
}

TEST_F(ContextServiceTest, UnregisteredServicesAreNotAvailable)
{
    m_services->Unregister();
    Ptr<IContextService> service;
    EXPECT_EQ(CreateService(service), WQ_E_CLASSNOTAVAILABLE);
    Ptr<HmiShd::IScriptPromise> promise;
    EXPECT_EQ(WqCreateInstance(&HmiShd::CLSID_ScriptPromise, nullptr, &HmiShd::IID_IScriptPromise,
                               nullptr, promise.OutVoid()),
              WQ_E_CLASSNOTAVAILABLE);
    m_services->Unregister();  // harmless twice
    EXPECT_EQ(m_services->Register(), WQ_S_OK);
    EXPECT_EQ(CreateService(service), WQ_S_OK);
}

TEST_F(ContextServiceTest, TheServicesRegisteredLastAnswer)
{
    m_services->SetConfigurationPath(L"first");
    {
        ScriptServices second;
        second.SetConfigurationPath(L"second");
        ASSERT_EQ(second.Register(), WQ_S_OK);
        m_services->Unregister();  // not the registered one: changes nothing
        TVar value;
        ASSERT_EQ(GetValue(GUID_NULL, L"ConfigurationPath", &value.v), WQ_S_OK);
        EXPECT_EQ(TextOf(value.v), L"second");
    }
    Ptr<IContextService> service;
    EXPECT_EQ(CreateService(service), WQ_E_CLASSNOTAVAILABLE);
}

// Creations on another thread while the services go away either succeed or
// find the class gone; none touches freed state.
TEST_F(ContextServiceTest, CreationRacesWithTeardown)
{
    std::atomic<bool> stop{false};
    std::atomic<int> created{0};
    std::atomic<int> unexpected{0};
    std::thread creator([&] {
        while (!stop.load()) {
            Ptr<IContextService> service;
            const WQRESULT hr = CreateService(service);
            if (hr == WQ_S_OK) {
                created.fetch_add(1);
            } else if (hr != WQ_E_CLASSNOTAVAILABLE) {
                unexpected.fetch_add(1);
            }
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (created.load() < 100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    m_services.reset();
    stop.store(true);
    creator.join();
    EXPECT_GE(created.load(), 100);
    EXPECT_EQ(unexpected.load(), 0);
}

// A service that outlives the ScriptServices object still answers.
TEST_F(ContextServiceTest, ServiceOutlivesTheServicesObject)
{
    Ptr<IContextService> service;
    ASSERT_EQ(CreateService(service), WQ_S_OK);
    m_services.reset();
    TVar value;
    WQSTR name = WqCreateString(L"ConfigurationPath");
    EXPECT_EQ(service->GetContextValue(GUID_NULL, name, &value.v), WQ_E_NOTFOUND);
    WqDestroyString(name);
}

// ---------------------------------------------------------------------------
// Call context
// ---------------------------------------------------------------------------

class CallContextTest : public ServicesTest {};

TEST_F(CallContextTest, ValuesById)
{
    // Any object does as the name-resolution object.
    Ptr<RecordingCallback> resolver(m_services->CreateCallback());
    Ptr<TestCallContext> context(CreateCallContext(resolver.get(), 3, 1));
    ASSERT_TRUE(context);

    struct Case {
        uint32_t id;
        WQRESULT result;
        uint16_t vt;
        uint64_t payload;
    } cases[] = {
        {6, WQ_S_OK, WQVT_UNKNOWN,
         reinterpret_cast<uintptr_t>(static_cast<IWqUnknown*>(resolver.get()))},
        {64, WQ_S_OK, WQVT_UI4, 3},
        {80, WQ_S_OK, WQVT_UI1, 1},
        {0, WQ_E_NOTFOUND, WQVT_EMPTY, 0},
        {7, WQ_E_NOTFOUND, WQVT_EMPTY, 0},
        {65, WQ_E_NOTFOUND, WQVT_EMPTY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TVar value;
        EXPECT_EQ(context->GetValue(c.id, &value.v), c.result);
        EXPECT_EQ(value.v.vt, c.vt);
        switch (c.vt) {
            case WQVT_UNKNOWN:
                EXPECT_EQ(reinterpret_cast<uintptr_t>(value.v.punkVal), c.payload);
                break;
            case WQVT_UI4:
                EXPECT_EQ(value.v.ulVal, c.payload);
                break;
            case WQVT_UI1:
                EXPECT_EQ(value.v.bVal, c.payload);
                break;
        }
    }
    EXPECT_EQ(context->GetValue(6, nullptr), WQ_E_POINTER);
    EXPECT_EQ(context->GetValueCalls(), 7u);

    void* view = nullptr;
    EXPECT_EQ(context->QueryInterface(HmiShd::IID_ICallContext, &view), WQ_S_OK);
    static_cast<IWqUnknown*>(view)->Release();
    EXPECT_EQ(AsTestCallContext(context.get()), context.get());
    EXPECT_EQ(AsTestCallContext(resolver.get()), nullptr);
}

TEST_F(CallContextTest, KeepsTheResolverUntilItGoes)
{
    const int64_t start = Counts().callbacks;
    Ptr<TestCallContext> context;
    {
        Ptr<RecordingCallback> resolver(m_services->CreateCallback());
        *context.Out() = CreateCallContext(resolver.get(), 0, 0);
    }
    EXPECT_EQ(Counts().callbacks, start + 1);  // held by the context
    TVar value;
    ASSERT_EQ(context->GetValue(6, &value.v), WQ_S_OK);
    EXPECT_NE(AsRecordingCallback(value.v.punkVal), nullptr);
    WqVariantClear(&value.v);
    context.Reset();
    EXPECT_EQ(Counts().callbacks, start);
}

// Tells a missing value from a null one: without a resolver id 6 is not found, while an object
// variant with a null pointer is found and handed out as it is. Callers must therefore check the
// pointer even after success.
TEST_F(CallContextTest, WithoutResolverValueSixIsMissing)
{
    Ptr<TestCallContext> context(CreateCallContext(nullptr, 0, 0));
    TVar value;
    EXPECT_EQ(context->GetValue(6, &value.v), WQ_E_NOTFOUND);
    // A test can still give a null object explicitly.
    WQVARIANT none;
    WqVariantInit(&none);
    none.vt = WQVT_UNKNOWN;
    none.punkVal = nullptr;
    ASSERT_EQ(context->SetValue(6, &none), WQ_S_OK);
    EXPECT_EQ(context->GetValue(6, &value.v), WQ_S_OK);
    EXPECT_EQ(value.v.vt, WQVT_UNKNOWN);
    EXPECT_EQ(value.v.punkVal, nullptr);
}

// SetValue may change the type of a value as well, here from the number 5 to the text 12. Null
// removes the value, and removing one that isn't there succeeds.
TEST_F(CallContextTest, ValuesCanBeReplacedAndRemoved)
{
    Ptr<TestCallContext> context(CreateCallContext(nullptr, 5, 0));
    WQVARIANT text = RawStr(L"12");
    ASSERT_EQ(context->SetValue(64, &text), WQ_S_OK);
    WqVariantClear(&text);  // the context keeps its own copy
    TVar value;
    ASSERT_EQ(context->GetValue(64, &value.v), WQ_S_OK);
    EXPECT_EQ(TextOf(value.v), L"12");
    WqVariantClear(&value.v);

    ASSERT_EQ(context->SetValue(64, nullptr), WQ_S_OK);
    EXPECT_EQ(context->GetValue(64, &value.v), WQ_E_NOTFOUND);
    EXPECT_EQ(context->SetValue(64, nullptr), WQ_S_OK);
}

TEST_F(CallContextTest, GetValueCanBeMadeToFail)
{
    Ptr<TestCallContext> context(CreateCallContext(nullptr, 5, 1));
    // The failures are counted per call: two fail, the third gives the value again.
    context->FailGetValue(WQ_E_FAIL, 2);
    for (WQRESULT expected : {WQ_E_FAIL, WQ_E_FAIL, WQ_S_OK}) {
        TVar value;
        EXPECT_EQ(context->GetValue(64, &value.v), expected);
    }
    // Without a count the failure lasts until it is replaced, whichever id is asked for.
    context->FailGetValue(WQ_E_NOTIMPL);
    TVar value;
    EXPECT_EQ(context->GetValue(80, &value.v), WQ_E_NOTIMPL);
    EXPECT_EQ(context->GetValue(80, &value.v), WQ_E_NOTIMPL);
    // A count of 0 disarms the failure that was set above.
    context->FailGetValue(WQ_S_OK, 0);
    EXPECT_EQ(context->GetValue(80, &value.v), WQ_S_OK);
}

}  // namespace
}  // namespace scriptservices_test
