// The module functions and the class factory, through the exports of the
// loaded library.

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "allocationfailure.h"
#include "hmishd/hmishd.h"
#include "moduletest.h"

namespace lumora_e2e {
namespace {

// {09FDBAD1-14D7-46AB-8E65-6D1A84EB37D9}
constexpr IID kIidScriptPlantObject = {
    0x09FDBAD1, 0x14D7, 0x46AB, {0x8E, 0x65, 0x6D, 0x1A, 0x84, 0xEB, 0x37, 0xD9}};
// {902BA302-3424-4973-98AB-E460F176616C}
constexpr IID kIidScriptPlantModel = {
    0x902BA302, 0x3424, 0x4973, {0x98, 0xAB, 0xE4, 0x60, 0xF1, 0x76, 0x61, 0x6C}};
// {904BE7E9-6B56-4AD0-B4EA-6E4DC7149389}
constexpr IID kIidAlarmingSubscription = {
    0x904BE7E9, 0x6B56, 0x4AD0, {0xB4, 0xEA, 0x6E, 0x4D, 0xC7, 0x14, 0x93, 0x89}};
// Some class id the module does not know.
constexpr CLSID kClsidUnknown = {
    0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};

class FactoryTest : public ModuleTest {};

TEST_F(FactoryTest, ModuleFunctionsAnswerWithoutObjects)
{
    Start();
    EXPECT_EQ(module.init(), WQ_S_OK);
    EXPECT_EQ(module.exit(), WQ_S_OK);
    // A second exit without an init in between has to succeed as well.
    EXPECT_EQ(module.exit(), WQ_S_OK);
    // The module object stays usable after WqExitModule.
    EXPECT_TRUE(NewPlantModel());
}

// One creatable class. The tests compare `clsid` by address, so a row has to point at the named
// constant itself, not at a copy with the same value.
struct ClassCase {
    const char* what;
    const CLSID* clsid;
    // Index for Counter(), which reads 1 while the one created object lives and 0 once it is gone.
    uint32_t counter;
    const IID* own;  // the class's script interface
};

const ClassCase kClasses[] = {
    {"plant model", &kClsidPlantModel, kPlantModelCounter, &kIidScriptPlantModel},
    {"plant object", &kClsidPlantObject, kPlantObjectCounter, &kIidScriptPlantObject},
};

// Test names carry the case; gtest prints it for the parameter too.
void PrintTo(const ClassCase& c, std::ostream* os)
{
    *os << c.what;
}

class ClassFactoryTest : public ModuleTest, public testing::WithParamInterface<ClassCase> {};

// Follows two counts through each creation. The object goes 1, 2 after AddRef, 1, then 0; the
// class name goes from the test's own 1 to 2 while the object lives and back to 1. A leaked
// reference in any round would also upset the counts of the next one.
TEST_P(ClassFactoryTest, CreatesWithOneReferenceAndASharedClassName)
{
    const ClassCase& c = GetParam();
    Start();
    TStr className(L"SomeClassName");
    for (const IID* iid : {&IID_IWqDispatch, &IID_IWqUnknown, c.own, &IID_IScriptDispose,
                           &HmiShd::IID_IScriptTypeInfo}) {
        // A raw pointer, since a smart pointer's own references would blur the exact counts.
        // Calling through IWqUnknown works for every requested interface because each begins with
        // its methods.
        IWqUnknown* object = nullptr;
        ASSERT_EQ(
            module.create(c.clsid, nullptr, iid, className.s, reinterpret_cast<void**>(&object)),
            WQ_S_OK);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(Counter(c.counter), 1u);
        // Count 1: the caller's reference only.
        EXPECT_EQ(object->AddRef(), 2u);
        EXPECT_EQ(object->Release(), 1u);
        // The co-class part shares the class name.
        EXPECT_EQ(WqStringRefCount(className.s), 2u);
        // The pointer is dangling from here on; only the string and the counter may still be
        // looked at.
        EXPECT_EQ(object->Release(), 0u);
        EXPECT_EQ(WqStringRefCount(className.s), 1u);
        EXPECT_EQ(Counter(c.counter), 0u);
    }
}

// A failed interface query must undo the whole creation, the shared class name included. With the
// skips below, each class is still tried with two of the three interfaces.
TEST_P(ClassFactoryTest, UnansweredInterfaceDestroysTheObject)
{
    const ClassCase& c = GetParam();
    Start();
    TStr className(L"SomeClassName");
    for (const IID* iid :
         {&IID_IWqArrayVariant, &IID_ISupportsCallContext, &kIidAlarmingSubscription}) {
        // Address comparison is enough here, as the list and the table point at the same
        // constants.
        if (c.clsid == &kClsidPlantModel && iid == &IID_ISupportsCallContext) {
            continue;  // the plant model answers this one
        }
        if (c.clsid == &kClsidPlantObject && iid == &kIidAlarmingSubscription) {
            continue;  // the plant object answers this one
        }
        void* object = &className;  // must be set to null
        EXPECT_EQ(module.create(c.clsid, nullptr, iid, className.s, &object), WQ_E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(Counter(c.counter), 0u);
        EXPECT_EQ(WqStringRefCount(className.s), 1u);
    }
}

// Without an out pointer the object could never be released, so nothing may stay alive. A null
// class name, in contrast, is accepted.
TEST_P(ClassFactoryTest, NullOutPointerAndNullClassName)
{
    const ClassCase& c = GetParam();
    Start();
    EXPECT_EQ(module.create(c.clsid, nullptr, &IID_IWqDispatch, nullptr, nullptr), WQ_E_FAIL);
    EXPECT_EQ(Counter(c.counter), 0u);

    Ptr<IWqDispatch> object;
    EXPECT_EQ(module.create(c.clsid, nullptr, &IID_IWqDispatch, nullptr,
                            reinterpret_cast<void**>(object.Out())),
              WQ_S_OK);
    EXPECT_TRUE(object);
}

// For a known class the out pointer is cleared even though the call fails.
TEST_P(ClassFactoryTest, NullInterfaceIdCreatesNothing)
{
    const ClassCase& c = GetParam();
    Start();
    // Just a non-null address, never dereferenced, so that a null afterwards proves the call wrote
    // it.
    void* object = &module;
    EXPECT_EQ(module.create(c.clsid, nullptr, nullptr, nullptr, &object), WQ_E_POINTER);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Counter(c.counter), 0u);
}

// The suffix is spelled out because gtest does not allow the spaces of `what` in a test name.
INSTANTIATE_TEST_SUITE_P(Classes, ClassFactoryTest, testing::ValuesIn(kClasses),
                         [](const testing::TestParamInfo<ClassCase>& param) {
                             return param.param.clsid == &kClsidPlantModel ? "PlantModel"
                                                                           : "PlantObject";
                         });

TEST_P(ClassFactoryTest, OutOfMemoryAnswersWithACodeAndLeavesNothing)
{
    const ClassCase& c = GetParam();
    Start();
    const uint64_t counted = Counter(c.counter);
    for (uint64_t n = 0;; ++n) {
        void* object = &module;
        WQRESULT code = WQ_S_OK;
        bool failed = false;
        {
            lumora_test::FailingAllocation failing(n);
            code = module.create(c.clsid, nullptr, &IID_IWqDispatch, nullptr, &object);
            failed = failing.Failed();
        }
        // A failure the object's construction absorbs (a data source that
        // could not be made is traced, the model made without it) still
        // gives an object.
        if (code == WQ_S_OK) {
            ASSERT_NE(object, nullptr) << n;
            static_cast<IWqDispatch*>(object)->Release();
        } else {
            EXPECT_EQ(code, WQ_E_OUTOFMEMORY) << n;
            EXPECT_EQ(object, nullptr) << n;
        }
        EXPECT_EQ(Counter(c.counter), counted) << n;
        if (!failed) {
            EXPECT_EQ(code, WQ_S_OK);
            break;
        }
    }
    EXPECT_EQ(Counter(c.counter), counted);
}

// The class is checked before the out pointer: a null one gives WQ_E_CLASSNOTAVAILABLE here, where
// a known class gives WQ_E_FAIL. A null class id counts as unknown.
TEST_F(FactoryTest, UnknownClassLeavesTheOutPointerAlone)
{
    Start();
    void* object = &module;
    EXPECT_EQ(module.create(&kClsidUnknown, nullptr, &IID_IWqDispatch, nullptr, &object),
              WQ_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, &module);
    EXPECT_EQ(module.create(&kClsidUnknown, nullptr, &IID_IWqDispatch, nullptr, nullptr),
              WQ_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(module.create(nullptr, nullptr, &IID_IWqDispatch, nullptr, &object),
              WQ_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, &module);
}

// Without a node the text properties read as empty and leave no error, while the view paths fail.
// LastError is read before that failing call, so it covers the text reads alone.
TEST_F(FactoryTest, PlantObjectFromTheFactoryHasNoNode)
{
    Start();
    Ptr<IWqDispatch> object;
    ASSERT_EQ(module.create(&kClsidPlantObject, nullptr, &IID_IWqDispatch, nullptr,
                            reinterpret_cast<void**>(object.Out())),
              WQ_S_OK);
    EXPECT_EQ(Script::Text(object.get(), L"Name"), L"");
    EXPECT_EQ(Script::Text(object.get(), L"CurrentPlantView"), L"");
    EXPECT_EQ(Script::LastError(object.get()), 0u);
    WQRESULT code = WQ_S_OK;
    EXPECT_TRUE(Script::ViewPaths(object.get(), &code).empty());
    EXPECT_EQ(static_cast<uint32_t>(code), kScriptFail);
}

// Four threads make 20 models each, 80 in all. Each model is released at the end of its round, so
// creations and destructions can overlap.
TEST_F(FactoryTest, CreationsFromSeveralThreads)
{
    Start();
    std::vector<std::thread> threads;
    threads.reserve(4);
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                Ptr<IWqDispatch> model;
                if (module.create(&kClsidPlantModel, nullptr, &IID_IWqDispatch, nullptr,
                                  reinterpret_cast<void**>(model.Out())) != WQ_S_OK) {
                    ++failures;
                }
            }
        });
    }
    // The threads use `failures` by reference, so all must have ended before it is read or goes
    // out of scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace lumora_e2e
