// Data sources created from the component configuration: the one class
// entry, by class id or by class name, and every failure on the way, with
// every object released on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/datasourcefactory.h"
#include "framework/resultcodes.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqstring.h"
#include "livecounts.h"
#include "memruntime/memruntime.h"
#include "wqcore/wqhost.h"
#include "wqcore/wqtesting.h"

namespace {

using CCLumora::CreateSourceFromConfiguration;
using CCLumora::GetSingleConfigurationEntry;
using CCLumora::SourceInterfaceTraits;

// {4A0C8E51-0D0B-4E55-9B8A-6E0F3B1C2D01}
constexpr CLSID CLSID_SourceA = {
    0x4A0C8E51, 0x0D0B, 0x4E55, {0x9B, 0x8A, 0x6E, 0x0F, 0x3B, 0x1C, 0x2D, 0x01}};
// {4A0C8E51-0D0B-4E55-9B8A-6E0F3B1C2D02}
constexpr CLSID CLSID_SourceB = {
    0x4A0C8E51, 0x0D0B, 0x4E55, {0x9B, 0x8A, 0x6E, 0x0F, 0x3B, 0x1C, 0x2D, 0x02}};
// {4A0C8E51-0D0B-4E55-9B8A-6E0F3B1C2D03}: answers nothing but IWqUnknown.
constexpr CLSID CLSID_Stubborn = {
    0x4A0C8E51, 0x0D0B, 0x4E55, {0x9B, 0x8A, 0x6E, 0x0F, 0x3B, 0x1C, 0x2D, 0x03}};
// {4A0C8E51-0D0B-4E55-9B8A-6E0F3B1C2D04}: the interface the tests ask for.
constexpr IID IID_ITestSource = {
    0x4A0C8E51, 0x0D0B, 0x4E55, {0x9B, 0x8A, 0x6E, 0x0F, 0x3B, 0x1C, 0x2D, 0x04}};

// Configure writes its entries under kKey and TearDown removes them. The two names are registered
// with classes A and B; the third class is registered without a name, so the tests reach it by id.
constexpr const WQCHAR* kKey = L"TestSource";
constexpr const WQCHAR* kNameA = L"Test.SourceA";
constexpr const WQCHAR* kNameB = L"Test.SourceB";

// Counts the TestSource objects alive: up in the constructor, down in the destructor. TearDown
// expects zero, so one forgotten Release on any path fails the test.
std::atomic<int> g_liveSources{0};

// What a registered class's factory was asked for.
struct ClassRecord {
    // Copied into each source made for the class, so that a test can tell from the object which
    // class was created.
    char label;
    // When false, the sources refuse every interface but IWqUnknown.
    bool answersEverything;
    std::vector<IID> asked;
};

// A source object that says which class made it.
class TestSource final : public IWqUnknown {
public:
    TestSource(char label, bool answersEverything)
        : label(label), m_answersEverything(answersEverything)
    {
        ++g_liveSources;
    }

    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        // Whatever id is asked for, the pointer handed out is the IWqUnknown one. Only the three
        // IWqUnknown methods may be called through it, even when the caller holds it as another
        // interface type.
        if (iid == IID_IWqUnknown || m_answersEverything) {
            *out = static_cast<IWqUnknown*>(this);
            // This reference belongs to the caller, who has to release it.
            AddRef();
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }

    const char label;

private:
    friend class ::CWqAtomicRefCount;  // deletes through Release
    // Being private, it keeps a TestSource from being placed on the stack or deleted directly; the
    // reference count is the only way to end one.
    ~TestSource() { --g_liveSources; }

    const bool m_answersEverything;
    CWqAtomicRefCount m_refCount;
};

// The factory function registered for all three classes; context is the ClassRecord given at
// registration and tells them apart.
WQRESULT MakeTestSource(void* context, IWqUnknown*, const IID* iid, void** out)
{
    auto* record = static_cast<ClassRecord*>(context);
    // Noted before the query, so that a refused request is on record too.
    record->asked.push_back(*iid);
    auto* source = new TestSource(record->label, record->answersEverything);
    // Holds the object during the query. If the query succeeds, its own reference is left for the
    // caller after the Release below; if it is refused, that Release drops the last reference and
    // deletes the object.
    source->AddRef();
    const WQRESULT result = source->QueryInterface(*iid, out);
    source->Release();
    return result;
}

class DataSourceFactoryTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        // Runs first here and its counterpart last in TearDown, so that everything the fixture
        // makes comes and goes between the two.
        LiveCountTest::SetUp();
        // The class keeps working with the address of m_a, so the record must outlive the
        // registration. TearDown unregisters the classes while the members still exist.
        ASSERT_EQ(WqRegisterClass(&CLSID_SourceA, kNameA, &MakeTestSource, &m_a), WQ_S_OK);
        ASSERT_EQ(WqRegisterClass(&CLSID_SourceB, kNameB, &MakeTestSource, &m_b), WQ_S_OK);
        ASSERT_EQ(WqRegisterClass(&CLSID_Stubborn, nullptr, &MakeTestSource, &m_stubborn), WQ_S_OK);
        m_key = WqCreateString(kKey);
    }

    void TearDown() override
    {
        WqDestroyString(m_key);
        WqConfigRemoveKey(kKey);
        WqUnregisterClass(&CLSID_SourceA);
        WqUnregisterClass(&CLSID_SourceB);
        WqUnregisterClass(&CLSID_Stubborn);
        EXPECT_EQ(g_liveSources.load(), 0) << "every source made was released";
        LiveCountTest::TearDown();
    }

    // The tests call this repeatedly and count on each call replacing the earlier entries. A
    // failing ASSERT leaves only this helper, not the test that called it.
    void Configure(std::vector<WqClassEntry> entries)
    {
        ASSERT_EQ(
            WqConfigSetClassEntries(kKey, entries.data(), static_cast<uint32_t>(entries.size())),
            WQ_S_OK);
    }

    // Creates through the factory; the label of what was made ('-' for
    // nothing), and the result.
    WQRESULT Create(char* label)
    {
        // Starts as null, so that a factory that fails without touching it is reported as '-'.
        void* out = nullptr;
        const WQRESULT result = CreateSourceFromConfiguration(m_key, IID_ITestSource, &out);
        *label = '-';
        if (out != nullptr) {
            // The way back has to go through IWqUnknown, the type the pointer had when
            // QueryInterface stored it as void.
            auto* source = static_cast<TestSource*>(static_cast<IWqUnknown*>(out));
            *label = source->label;
            // Comes after the label is read, since it may delete the object.
            source->Release();
        }
        return result;
    }

    ClassRecord m_a{'A', true, {}};
    ClassRecord m_b{'B', true, {}};
    ClassRecord m_stubborn{'S', false, {}};
    WQSTR m_key = nullptr;
};

TEST_F(DataSourceFactoryTest, TheOneEntryNamesTheClass)
{
    struct Case {
        const char* label;
        WqClassEntry entry;
        WQRESULT expected;
        char made;
    };
    // The unknown class id is the tests' interface id, under which no class is registered. An
    // entry starts with a flag that says whether it carries a class id.
    const Case cases[] = {
        {"by class id", {true, CLSID_SourceB, nullptr}, WQ_S_OK, 'B'},
        {"by class name", {false, GUID_NULL, kNameA}, WQ_S_OK, 'A'},
        // The class id wins; the name is not looked at.
        {"by class id and name", {true, CLSID_SourceB, kNameA}, WQ_S_OK, 'B'},
        {"unknown class id", {true, IID_ITestSource, nullptr}, WQ_E_CLASSNOTAVAILABLE, '-'},
        {"unknown class name", {false, GUID_NULL, L"Test.Nothing"}, WQ_E_CLASSNOTAVAILABLE, '-'},
        {"class without the interface", {true, CLSID_Stubborn, nullptr}, WQ_E_NOINTERFACE, '-'},
        // Neither id nor name: the failure of asking for the name.
        {"empty entry", {false, GUID_NULL, nullptr}, WQ_E_NOTFOUND, '-'},
    };
    for (const Case& c : cases) {
        Configure({c.entry});
        // A value Create never reports, so a label that was not written would show.
        char made = '?';
        EXPECT_EQ(Create(&made), c.expected) << c.label;
        EXPECT_EQ(made, c.made) << c.label;
    }
    // Every creation asked for the caller's interface.
    for (const ClassRecord* record : {&m_a, &m_b, &m_stubborn}) {
        for (const IID& iid : record->asked) {
            EXPECT_EQ(iid, IID_ITestSource);
        }
    }
}

TEST_F(DataSourceFactoryTest, NoneOrSeveralEntriesCreateNothing)
{
    // With zero entries the key exists but its list is empty. That gives SOURCE_E_CONFIGENTRY,
    // unlike a key that is missing altogether, which gives WQ_E_NOTFOUND in the next test.
    for (size_t count : {0u, 2u, 3u}) {
        std::vector<WqClassEntry> entries(count, WqClassEntry{true, CLSID_SourceA, nullptr});
        Configure(entries);
        char made = '?';
        EXPECT_EQ(Create(&made), SOURCE_E_CONFIGENTRY) << count;
        EXPECT_EQ(made, '-');
    }
    EXPECT_TRUE(m_a.asked.empty()) << "with several entries the first is not taken";
}

TEST_F(DataSourceFactoryTest, MissingKeyLeavesThePointerAlone)
{
    // The variable holds its own address, a value that is not null and easy to recognize, so both
    // clearing and overwriting it would be noticed. Nothing was configured in this test, so the
    // key is missing.
    void* out = &out;
    EXPECT_EQ(CreateSourceFromConfiguration(m_key, IID_ITestSource, &out), WQ_E_NOTFOUND);
    EXPECT_EQ(out, &out);
    // The key is still missing here, so the null pointer is reported ahead of the failed lookup.
    EXPECT_EQ(CreateSourceFromConfiguration(m_key, IID_ITestSource, nullptr), WQ_E_POINTER);
}

TEST_F(DataSourceFactoryTest, FailingFrameworkCalls)
{
    struct Case {
        WqFailPoint point;
        WqClassEntry entry;
        WQRESULT expected;
        char made;
    };
    // Id and name lead to different classes, so the label shows which one was used: 'B' for the
    // id, 'A' for the name.
    const WqClassEntry both{true, CLSID_SourceB, kNameA};
    const WqClassEntry byId{true, CLSID_SourceB, nullptr};
    const Case cases[] = {
        {WQ_FAIL_QUERY_CONFIGURATION, both, WQ_E_FAIL, '-'},
        {WQ_FAIL_CONFIG_GETCLASSENTRIES, both, WQ_E_FAIL, '-'},
        {WQ_FAIL_ENTRYLIST_GETCOUNT, both, WQ_E_FAIL, '-'},
        {WQ_FAIL_ENTRYLIST_GETAT, both, WQ_E_FAIL, '-'},
        // Without a class id the entry's class name is used.
        {WQ_FAIL_ENTRY_GETCLSID, both, WQ_S_OK, 'A'},
        {WQ_FAIL_ENTRY_GETCLSID, byId, WQ_E_NOTFOUND, '-'},
        {WQ_FAIL_CREATE_INSTANCE, both, WQ_E_FAIL, '-'},
    };
    for (const Case& c : cases) {
        Configure({c.entry});
        // Set only after Configure, so that the failure is there for the calls Create makes.
        WqTestFailAt(c.point, 0, 1);
        char made = '?';
        EXPECT_EQ(Create(&made), c.expected) << c.point;
        EXPECT_EQ(made, c.made) << c.point;
        // Keeps a failure that was not used up from reaching the next case.
        WqTestClearFailures();
    }
    // Neither class id nor class name.
    Configure({both});
    // Now the name call itself fails and its WQ_E_FAIL comes through. In the byId case above the
    // call worked but there was no name, which gave WQ_E_NOTFOUND.
    WqTestFailAt(WQ_FAIL_ENTRY_GETCLSID, 0, 1);
    WqTestFailAt(WQ_FAIL_ENTRY_GETCLASSNAME, 0, 1);
    char made = '?';
    EXPECT_EQ(Create(&made), WQ_E_FAIL);
    EXPECT_EQ(made, '-');
}

TEST_F(DataSourceFactoryTest, SingleEntryOfAConfiguration)
{
    Configure({{true, CLSID_SourceA, nullptr}});
    CWqInterfacePtr<IWqComponentConfiguration> config;
    ASSERT_EQ(WqQueryComponentConfiguration(&GUID_NULL, m_key, config.receive()), WQ_S_OK);

    CWqInterfacePtr<IWqConfigurationEntry> entry;
    EXPECT_EQ(GetSingleConfigurationEntry(config.get(), entry.receive()), WQ_S_OK);
    ASSERT_TRUE(entry);
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(entry->GetCLSID(&clsid), WQ_S_OK);
    EXPECT_EQ(clsid, CLSID_SourceA);

    EXPECT_EQ(GetSingleConfigurationEntry(nullptr, entry.receive()), WQ_E_POINTER);
    EXPECT_EQ(GetSingleConfigurationEntry(config.get(), nullptr), WQ_E_POINTER);

    // An object that is no configuration.
    void* other = nullptr;
    // IWqUnknown is the one interface this class answers, so the creation succeeds and the refusal
    // comes only when the object is asked to be a configuration.
    ASSERT_EQ(WqCreateInstance(&CLSID_Stubborn, nullptr, &IID_IWqUnknown, nullptr, &other),
              WQ_S_OK);
    auto* stubborn = static_cast<IWqUnknown*>(other);
    EXPECT_EQ(GetSingleConfigurationEntry(stubborn, entry.receive()), WQ_E_NOINTERFACE);
    // The pointer held an entry after the first call; a refusal must not leave an old one behind.
    EXPECT_FALSE(entry);
    stubborn->Release();
}

// The five typed instances ask for their own interface ids; the name
// resolver is asked for as IWqUnknown.
template <class T>
void ExpectTypedCreation(const IID& expected, ClassRecord& record, WQSTR key)
{
    // The same record serves all five calls of the test, so older requests have to go before the
    // count of one is checked.
    record.asked.clear();
    T* source = nullptr;
    // This overload gets no interface id; the id follows from the type of the pointer.
    EXPECT_EQ(CreateSourceFromConfiguration(key, &source), WQ_S_OK);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(record.asked.size(), 1u);
    EXPECT_EQ(record.asked[0], expected);
    // The object the test class handed out is a plain IWqUnknown.
    reinterpret_cast<IWqUnknown*>(source)->Release();
}

TEST_F(DataSourceFactoryTest, TypedInstancesAskForTheirInterface)
{
    Configure({{true, CLSID_SourceA, nullptr}});
    ExpectTypedCreation<HmiGfx::ICpmSource>(HmiGfx::IID_ICpmSource, m_a, m_key);
    ExpectTypedCreation<HmiGfx::IBrowsingSource>(HmiGfx::IID_IBrowsingSource, m_a, m_key);
    ExpectTypedCreation<HmiGfx::IAlarmSource>(HmiGfx::IID_IAlarmSource, m_a, m_key);
    ExpectTypedCreation<HmiGfx::INameResolver>(IID_IWqUnknown, m_a, m_key);
    ExpectTypedCreation<HmiGfx::ISystemSource>(HmiGfx::IID_ISystemSource, m_a, m_key);
}

// Against the in-memory runtime: every key the module uses gives a source
// that works through the interface the caller asked for. The live counts
// include the runtime's (platformcounts.h).
class DataSourceFactoryRuntimeTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        std::string error;
        m_runtime = MemRuntime::Runtime::StartFromText(kPlant, {}, &error);
        ASSERT_NE(m_runtime, nullptr) << error;
    }

    void TearDown() override
    {
        // The runtime has to be gone before the base class compares the live counts, which include
        // the runtime's objects.
        m_runtime.reset();
        LiveCountTest::TearDown();
    }

    // EveryKeyOfTheModule reads two things back from this plant: the system id 7 and the name
    // Tank1, qualified with the system name Plant1.
    static constexpr const char* kPlant = R"(<?xml version="1.0" encoding="UTF-8"?>
<plant localSystem="Plant1" language="1033">
  <system name="Plant1" id="7" defaultView="Production">
    <nodeType name="Tank"/>
    <view name="Production"/>
    <node id="1" name="Tank1" type="Tank"><path view="Production">Tank1</path></node>
  </system>
</plant>
)";

    std::unique_ptr<MemRuntime::Runtime> m_runtime;
};

template <class T>
CWqInterfacePtr<T> CreateByKey(const wchar_t* key)
{
    const CWqString name(key);
    CWqInterfacePtr<T> source;
    // An ASSERT cannot be used in a function that returns a value, so a failure is only noted
    // here. Callers that go on to use the source check it again themselves.
    EXPECT_EQ(CreateSourceFromConfiguration(name.Handle(), source.receive()), WQ_S_OK)
        << std::wstring(key);
    EXPECT_TRUE(source) << std::wstring(key);
    return source;
}

TEST_F(DataSourceFactoryRuntimeTest, EveryKeyOfTheModule)
{
    EXPECT_TRUE(CreateByKey<HmiGfx::ICpmSource>(L"CpmSource"));
    EXPECT_TRUE(CreateByKey<HmiGfx::IBrowsingSource>(L"BrowsingSource"));
    EXPECT_TRUE(CreateByKey<HmiGfx::IAlarmSource>(L"AlarmSource"));

    const auto systems = CreateByKey<HmiGfx::ISystemSource>(L"SystemSource");
    ASSERT_TRUE(systems);
    uint32_t id = 0;
    EXPECT_EQ(systems->GetSystemId(&id), WQ_S_OK);
    EXPECT_EQ(id, 7u);

    // Asked for as IWqUnknown, used as INameResolver without a query.
    const auto resolver = CreateByKey<HmiGfx::INameResolver>(L"NameResolver");
    ASSERT_TRUE(resolver);
    const CWqString name(L"Tank1");
    WQSTR qualified = nullptr;
    // The caller owns the string that comes back and destroys it below. "Tank1" becomes
    // "Plant1::Tank1".
    EXPECT_EQ(resolver->QualifyName(name.Handle(), nullptr, 0, nullptr, nullptr, &qualified),
              WQ_S_OK);
    EXPECT_EQ(std::wstring(WqStringText(qualified)), L"Plant1::Tank1");
    WqDestroyString(qualified);
}

TEST_F(DataSourceFactoryRuntimeTest, LeftOutSourceIsNotConfigured)
{
    // Ends the runtime that SetUp started. Assigning the new one directly would start it while the
    // old one was still alive.
    m_runtime.reset();
    MemRuntime::RuntimeOptions options;
    options.cpmSource = false;
    std::string error;
    m_runtime = MemRuntime::Runtime::StartFromText(kPlant, options, &error);
    ASSERT_NE(m_runtime, nullptr) << error;
    const CWqString key(L"CpmSource");
    HmiGfx::ICpmSource* source = nullptr;
    // A source left out of the runtime looks to the caller just like a key that was never
    // configured.
    EXPECT_EQ(CreateSourceFromConfiguration(key.Handle(), &source), WQ_E_NOTFOUND);
    EXPECT_EQ(source, nullptr);
}

}  // namespace
