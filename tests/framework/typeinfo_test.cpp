// Co-class base and script type information, through a small owning class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarms/hmiplantobjectalarmsubscription.h"
#include "framework/typeinfoimpl.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqcoclass.h"
#include "livecounts.h"
#include "orvanel/hmiplantmodelbase.h"
#include "orvanel/hmiplantobjectbase.h"
#include "orvanel/hmiplantobjectpropertybase.h"
#include "orvanel/hmiplantobjectpropertysetbase.h"
#include "testobjects.h"

namespace {

using HmiShd::IID_IScriptTypeInfo;
using HmiShd::IScriptTypeInfo;
using lumora_test::ClearOwned;
using lumora_test::RawStr;
using lumora_test::RawUI4;
using lumora_test::TextOf;

// A script object the way the module's classes are built: a co-class part
// and a type-information part sharing the object's one count.
template <class TypeInfo>
class TestScriptObject final : public CWqCoClass, public TypeInfo {
public:
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override
    {
        // The count is kept in a local variable because the member it came from is gone after
        // `delete this`.
        const uint32_t count = m_refCount.Release();
        if (count == 0) {
            // Runs while the object is still complete, before any destructor has started.
            OnDestroy();
            delete this;
        }
        return count;
    }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        // Both identities are answered with the type-information part, so the caller's pointer
        // works for either one, and the reference added here is the caller's to release.
        if (iid == IID_IWqUnknown || iid == IID_IScriptTypeInfo) {
            *out = static_cast<IScriptTypeInfo*>(this);
            AddRef();
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }

private:
    CWqAtomicRefCount m_refCount;
};

// Type information without member names.
const wchar_t* const kNoMembers[] = {nullptr};
// An array needs at least one element, so the empty list of names is a single null pointer.
const CCLumora::CTypeInfoData kNoMemberData = {"HMIEmpty", kNoMembers, 0, true};

// The constructor is protected, so the class serves only as a base. TestScriptObject supplies the
// reference counting and the interface query that it needs to become a usable object.
class CTypeInfoWithoutMembers : public CCLumora::CTypeInfoImpl {
protected:
    CTypeInfoWithoutMembers() noexcept : CTypeInfoImpl(kNoMemberData) {}
};

// The object's type information, with a reference that the caller drops.
template <class TypeInfo>
IScriptTypeInfo* NewTypeInfo()
{
    // The count goes to 1, the query makes it 2, and the Release leaves 1 for the caller. Without
    // the first AddRef, the temporary reference could not be dropped again.
    auto* object = new TestScriptObject<TypeInfo>();
    object->AddRef();
    IScriptTypeInfo* info = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IScriptTypeInfo, reinterpret_cast<void**>(&info)),
              WQ_S_OK);
    object->Release();
    return info;
}

std::vector<std::wstring> MemberNames(IScriptTypeInfo* info)
{
    WQVARIANT names{};
    EXPECT_EQ(info->GetMemberNames(&names), WQ_S_OK);
    EXPECT_EQ(names.vt, WQVT_STR | WQVT_ARRAY);
    std::vector<std::wstring> result;
    // Without this check a variant of another type would have its contents read as an array
    // pointer.
    if (names.vt != (WQVT_STR | WQVT_ARRAY)) {
        return result;
    }
    uint32_t count = 0;
    EXPECT_EQ(WqSafeArrayGetElementCount(names.parray, 0, &count), WQ_S_OK);
    // Each element is fetched as a string that the caller owns, so it is destroyed in the loop.
    // Clearing the variant afterwards frees just the array and its own elements.
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
        WQSTR name = nullptr;
        EXPECT_EQ(WqSafeArrayGetElement(names.parray, &i, &name), WQ_S_OK);
        result.push_back(TextOf(name));
        WqDestroyString(name);
    }
    ClearOwned(names);
    return result;
}

std::wstring TypeName(IScriptTypeInfo* info)
{
    WQVARIANT name{};
    EXPECT_EQ(info->GetTypeName(&name), WQ_S_OK);
    EXPECT_EQ(name.vt, WQVT_STR);
    // The text is copied out before ClearOwned destroys the string it comes from.
    std::wstring result = TextOf(name.strVal);
    ClearOwned(name);
    return result;
}

class TypeInfoTest : public lumora_test::LiveCountTest {};

TEST_F(TypeInfoTest, TheFiveScriptClasses)
{
    struct Case {
        // A function and not a finished object, so that an object exists only during its own loop
        // round and is released at the end of it.
        IScriptTypeInfo* (*make)();
        const wchar_t* typeName;
        // Compared as whole vectors, so the order of the names counts as well as the names
        // themselves.
        std::vector<std::wstring> members;
        bool classFlag;
    };
    const Case cases[] = {
        {NewTypeInfo<CCLumora::CTypeInfoPlantModelImpl>, L"HMIPlantModel", {L"LastError"}, true},
        {NewTypeInfo<CCLumora::CTypeInfoPlantObjectImpl>,
         L"HMIPlantObject",
         {L"Name", L"Parent", L"Children", L"PlantViewPaths", L"CurrentPlantView", L"LastError",
          L"InstanceScreens"},
         false},
        {NewTypeInfo<CCLumora::CTypeInfoPlantObjectPropertyImpl>,
         L"HMIPlantObjectProperty",
         {L"Name", L"Value", L"QualityCode", L"TimeStamp", L"LastError"},
         true},
        {NewTypeInfo<CCLumora::CTypeInfoPlantObjectPropertySetImpl>,
         L"HMIPlantObjectPropertySet",
         {L"Count"},
         true},
        {NewTypeInfo<CCLumora::CTypeInfoPlantObjectAlarmSubscriptionImpl>,
         L"HMIPlantObjectAlarmSubscription",
         {L"Filter", L"Language", L"SystemNames", L"OnAlarm", L"IncludeChildren"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.typeName);
        IScriptTypeInfo* info = c.make();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(TypeName(info), c.typeName);
        EXPECT_EQ(MemberNames(info), c.members);
        // Starts as the opposite of the expected value, so a call that reports success without
        // writing the flag is noticed.
        bool flag = !c.classFlag;
        EXPECT_EQ(info->GetClassFlag(&flag), WQ_S_OK);
        EXPECT_EQ(flag, c.classFlag);
        info->Release();
    }
}

TEST_F(TypeInfoTest, CallModeIsKeptPerObject)
{
    IScriptTypeInfo* first = NewTypeInfo<CCLumora::CTypeInfoPlantObjectImpl>();
    IScriptTypeInfo* second = NewTypeInfo<CCLumora::CTypeInfoPlantObjectImpl>();
    // Starts at a value that is not expected, so the 0 read next must have been written by
    // GetCallMode.
    uint32_t mode = 7;
    EXPECT_EQ(first->GetCallMode(&mode), WQ_S_OK);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(first->SetCallMode(1), WQ_S_OK);
    EXPECT_EQ(first->GetCallMode(&mode), WQ_S_OK);
    EXPECT_EQ(mode, 1u);
    // The second object has the same class and still reads 0, which shows that the mode is not
    // shared between objects of a class.
    EXPECT_EQ(second->GetCallMode(&mode), WQ_S_OK);
    EXPECT_EQ(mode, 0u);
    first->Release();
    second->Release();
}

TEST_F(TypeInfoTest, NoMemberNamesFailsAndLeavesTheOutput)
{
    IScriptTypeInfo* info = NewTypeInfo<CTypeInfoWithoutMembers>();
    // A recognisable value to start from: after the failure, both the type and the 5 must still be
    // there, so the output may not be cleared before the names are known to exist.
    WQVARIANT out = RawUI4(5);
    EXPECT_EQ(info->GetMemberNames(&out), WQ_E_FAIL);
    EXPECT_EQ(out.vt, WQVT_UI4);
    EXPECT_EQ(out.ulVal, 5u);
    info->Release();
}

// An output variant that cannot be cleared makes both calls fail and keeps
// the output.
TEST_F(TypeInfoTest, OutputThatCannotBeClearedIsReported)
{
    IScriptTypeInfo* info = NewTypeInfo<CCLumora::CTypeInfoPlantModelImpl>();
    struct Case {
        const char* name;
        WQRESULT (*call)(IScriptTypeInfo* info, WQVARIANT* out);
    };
    const Case cases[] = {
        {"GetMemberNames",
         [](IScriptTypeInfo* i, WQVARIANT* out) { return i->GetMemberNames(out); }},
        {"GetTypeName", [](IScriptTypeInfo* i, WQVARIANT* out) { return i->GetTypeName(out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WQVARIANT out = RawStr(L"kept");
        const WQSTR kept = out.strVal;
        // The calls clear the old output before they store the new value. This makes that clearing
        // fail while the variant still owns a string.
        WqTestFailAt(WQ_FAIL_VARIANT_CLEAR, 0, 1);
        EXPECT_EQ(c.call(info, &out), WQ_E_FAIL);
        // Must come before ClearOwned, which expects clearing to work.
        WqTestClearFailures();
        EXPECT_EQ(out.vt, WQVT_STR);
        // Compares the handles and not the text, so a string that was freed and replaced by an
        // equal one would not pass.
        EXPECT_EQ(out.strVal, kept);
        ClearOwned(out);
    }
    info->Release();
}

TEST_F(TypeInfoTest, FrameworkFailures)
{
    IScriptTypeInfo* info = NewTypeInfo<CCLumora::CTypeInfoPlantObjectPropertySetImpl>();
    // Made before string creation is set to fail, since the old text needs a string itself.
    WQVARIANT out = RawStr(L"old");

    // No strings at all: the type name is still a (null, empty) string.
    WqTestFailAt(WQ_FAIL_STRING_CREATE, 0, 0xFFFFFFFF);
    EXPECT_EQ(info->GetTypeName(&out), WQ_S_OK);
    EXPECT_EQ(out.vt, WQVT_STR);
    EXPECT_EQ(TextOf(out.strVal), L"");
    // ... and a member name that cannot be made is an empty element.
    EXPECT_EQ(info->GetMemberNames(&out), WQ_S_OK);
    WqTestClearFailures();
    ASSERT_EQ(out.vt, WQVT_STR | WQVT_ARRAY);
    const int32_t index = 0;
    WQSTR name = nullptr;
    EXPECT_EQ(WqSafeArrayGetElement(out.parray, &index, &name), WQ_S_OK);
    EXPECT_EQ(TextOf(name), L"");
    WqDestroyString(name);
    ClearOwned(out);

    // A plain assignment frees nothing. It is allowed here because ClearOwned has just released
    // the array.
    out = RawUI4(3);
    WqTestFailAt(WQ_FAIL_SAFEARRAY_CREATE, 0, 1);
    // The 3 survives, so the array has to be created before the old output is touched.
    EXPECT_EQ(info->GetMemberNames(&out), WQ_E_OUTOFMEMORY);
    EXPECT_EQ(out.ulVal, 3u);

    // The flag starts as false and this class reports true, so the check further down also proves
    // that the flag was written.
    bool flag = false;
    uint32_t mode = 0;
    EXPECT_EQ(info->GetMemberNames(nullptr), WQ_E_POINTER);
    EXPECT_EQ(info->GetTypeName(nullptr), WQ_E_POINTER);
    EXPECT_EQ(info->GetClassFlag(nullptr), WQ_E_POINTER);
    EXPECT_EQ(info->GetCallMode(nullptr), WQ_E_POINTER);
    EXPECT_TRUE(info->GetClassFlag(&flag) == WQ_S_OK && flag);
    EXPECT_EQ(info->GetCallMode(&mode), WQ_S_OK);
    info->Release();
}

// ---------------------------------------------------------------------------
// Co-class part
// ---------------------------------------------------------------------------

TEST_F(TypeInfoTest, CoClassIdentity)
{
    auto* object = new TestScriptObject<CCLumora::CTypeInfoPlantModelImpl>();
    object->AddRef();
    // Until SetClassIdentity is called, an object has a null class id and no name, and OnCreate
    // succeeds without them.
    EXPECT_TRUE(WqIsNullGuid(object->GetClassId()));
    EXPECT_TRUE(object->GetClassName().IsNull());
    EXPECT_EQ(object->OnCreate(), WQ_S_OK);

    const CLSID clsid = {
        0xF46E6C75, 0x9E76, 0x4942, {0x99, 0x2B, 0xE8, 0x8A, 0x8D, 0xEE, 0xE7, 0x72}};
    WQSTR name = WqCreateString(L"HMIPlantModel");
    object->SetClassIdentity(clsid, name);
    EXPECT_EQ(object->GetClassId(), clsid);
    EXPECT_EQ(object->GetClassName().Handle(), name) << "the name is shared";
    // One reference belongs to the test and one to the object. A copied string would leave this
    // count at 1.
    EXPECT_EQ(WqStringRefCount(name), 2u);
    // Drops the test's reference. The name is still read from the object on the next line, so the
    // object's own reference must keep the string alive.
    WqDestroyString(name);
    EXPECT_EQ(TextOf(object->GetClassName().Handle()), L"HMIPlantModel");

    // A null name takes the earlier one away while the class id is given again unchanged. The
    // object then has to drop its string reference, as the live counts are compared when the test
    // ends.
    object->SetClassIdentity(clsid, nullptr);
    EXPECT_TRUE(object->GetClassName().IsNull());
    object->Release();
}

}  // namespace
