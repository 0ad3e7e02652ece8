// The plant object: construction, names, views, interfaces, member table and
// Dispose.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarmingsubscription.h"
#include "hmishd/scripttypeinfo.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/orvanelmodule.h"
#include "orvanel/plantmodeldatahelper.h"
#include "plantobjecttest.h"

namespace plantobject_test {
namespace {

using CCLumora::CHmiPlantObject;
using CCLumora::CHmiPlantObjectProperty;
using CCLumora::CPlantPropertyPtr;
using CCLumora::IScriptHmiPlantObject;
using lumora_runtime_test::I4;
using lumora_runtime_test::Str;
using lumora_runtime_test::StrList;
using lumora_runtime_test::Text;
using lumora_runtime_test::UI4;

// What a script sees of WQ_E_FAIL.
constexpr WQRESULT kFailedForScript = static_cast<WQRESULT>(0x804033E8u);

// One reference to a plant object, released when it goes.
class ObjectRef {
public:
    // Plant objects start with no reference, so wrapping a freshly made one brings its count to
    // exactly one. The pointer is dereferenced at once and must not be null.
    explicit ObjectRef(CHmiPlantObject* object) : m_object(object) { m_object->AddRef(); }
    ~ObjectRef() { Reset(); }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    // Clears the pointer after the release, so that a test can let go early and the destructor's
    // own Reset then does nothing. Without that, the object would be released twice.
    void Reset()
    {
        if (m_object != nullptr) {
            m_object->Release();
            m_object = nullptr;
        }
    }
    CHmiPlantObject* operator->() const { return m_object; }
    CHmiPlantObject& operator*() const { return *m_object; }
    CHmiPlantObject* get() const { return m_object; }
    // The cast goes through IScriptHmiPlantObject so that the result is the same pointer
    // QueryInterface gives for IWqDispatch. The Invoke test compares a returned dispatch pointer
    // with it.
    IWqDispatch* Dispatch() const { return static_cast<IScriptHmiPlantObject*>(m_object); }

private:
    CHmiPlantObject* m_object;
};

// A plant object made from a node read with the given view paths.
CHmiPlantObject* FromNodeRead(const std::shared_ptr<CCLumora::CHmiPlantModel>& model,
                              const TVar& paths, const wchar_t* name = L"Tank1")
{
    // The object comes back with no reference added. The caller has to wrap it in an ObjectRef or
    // call AddRef, or nothing will ever destroy it.
    const REF node = MemRuntime::NodeRef(1, 11);
    const REF type = MemRuntime::TypeRef(1, 3);
    return new CHmiPlantObject(model, CWqREF(&node), CWqString(name), CWqREF(&type), paths.v);
}

std::vector<std::wstring> ViewNames(const CHmiPlantObject& object)
{
    // Keeps the order in which the view map is walked. The tests depend on that order being by
    // name and not by the order in which the paths arrived.
    std::vector<std::wstring> names;
    for (const auto& view : object.Views()) {
        names.push_back(TextOf(view.first.Handle()));
    }
    return names;
}

// Invoke with the given arguments (first script argument first).
WQRESULT Call(IWqDispatch* object, int32_t id, uint32_t kind, std::vector<WQVARIANT> args,
              TVar& result, bool withBlock = true)
{
    // The block points straight into args, whose variants are flat copies, so any string in them
    // still belongs to the caller's TVar and nothing is cleared here. An empty args still yields a
    // block with a count of 0, which is a different case from withBlock being false, where Invoke
    // gets a null block.
    WQDISPPARAMS params{args.data(), nullptr, static_cast<uint32_t>(args.size())};
    return object->Invoke(id, kind, withBlock ? &params : nullptr, &result.v);
}

// Each test in this fixture must let go of its plant objects before it ends, because TearDown
// checks that the count is back at zero.
class HmiPlantObjectTest : public PlantObjectTest {
protected:
    static void SetUpTestSuite()
    {
        // The member table's names are made once, on first use.
        CHmiPlantObject* object = new CHmiPlantObject();
        // The new object has no reference yet. This one pairs with the Release below, which
        // destroys the object before the first test starts counting.
        object->AddRef();
        WQSTR name = WqCreateString(L"Name");
        int32_t id = 0;
        // Made only for its side effect, so the result is not checked: looking up one name moves
        // that first use ahead of the tests.
        object->GetIDsOfNames(&name, 1, &id);
        WqDestroyString(name);
        object->Release();
    }

    void SetUp() override
    {
        PlantObjectTest::SetUp();
        Start();
    }

    void TearDown() override
    {
        // Checked before the base class tears down. An object kept alive by a missed Release, or
        // by a cycle with its own properties, shows up here even when every check in the test
        // itself passed.
        EXPECT_EQ(PlantObjectCount(), 0u) << "every plant object is released";
        PlantObjectTest::TearDown();
    }

    // The views of an object made from these paths: S.B::x, S.A::y, S.C::z.
    CHmiPlantObject* ThreeViews()
    {
        // The paths are deliberately not in name order, so a result in the order A, B, C shows
        // sorting and not just the order of arrival.
        return FromNodeRead(Model(), StrList({L"S.B::x", L"S.A::y", L"S.C::z"}));
    }
};

// --- View paths ---------------------------------------------------------------------

TEST_F(HmiPlantObjectTest, SplitPlantViewPath)
{
    // The expected names follow from two cuts: drop everything up to the first dot, if there is
    // one, then drop everything from the first "::" in what is left. "A.B.C::D" becomes "B.C::D"
    // and then "B.C". "A::B.C" loses its "::" with the first cut and gives "C". "S.::x" leaves
    // nothing before the "::", so the name is empty.
    const struct {
        const wchar_t* path;
        const wchar_t* view;
    } cases[] = {
        {L"Plant1.Production::Line1/Tank2", L"Production"},
        {L"Plant1.Production", L"Production"},
        {L"Production::Line1", L"Production"},
        {L"Line1", L"Line1"},
        {L"A::B.C", L"C"},
        {L"A.B.C::D", L"B.C"},
        {L"S.::x", L""},
        {L"", L""},
        {nullptr, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : L"null");
        WQSTR path = c.path != nullptr ? WqCreateString(c.path) : nullptr;
        const auto split = CHmiPlantObject::SplitPlantViewPath(path);
        EXPECT_EQ(TextOf(split.first.Handle()), c.view);
        // Compares handles and not text, so the second half must be the very string passed in. For
        // a null path it has to be null as well.
        EXPECT_EQ(split.second.Handle(), path) << "the path itself";
        WqDestroyString(path);
    }
}

// Follows one object through a node read, a merge by a second read, and three reads whose values
// hold no usable list. The steps build on each other, so their order matters.
TEST_F(HmiPlantObjectTest, ViewMapAndCurrentView)
{
    ObjectRef object(ThreeViews());
    EXPECT_EQ(ViewNames(*object), (std::vector<std::wstring>{L"A", L"B", L"C"}));
    EXPECT_EQ(TextOf(object->CurrentView().Handle()), L"A") << "the smallest view name";

    // A later node read merges: the first path of a name wins, and the
    // current view is the smallest name again.
    ASSERT_EQ(object->put_CurrentPlantView(Str(L"C").v), WQ_S_OK);
    // Each path tests something different: A is already there and must keep its old path, D is
    // simply added, and 0 sorts before A and so has to become the current view. C was selected
    // just before, so a selection that survived the update would be noticed.
    const TVar update = StrList({L"S.A::other", L"S.D::w", L"S.0::v"});
    // Unlike the views, the name and the type reference are replaced and not merged. The object
    // was made with a type, and the empty reference passed here leaves it without one.
    object->UpdateFromNode(CWqString(L"Renamed"), CWqREF(), update.v);
    EXPECT_EQ(ViewNames(*object), (std::vector<std::wstring>{L"0", L"A", L"B", L"C", L"D"}));
    EXPECT_EQ(TextOf(object->Views().at(CWqString(L"A")).Handle()), L"S.A::y");
    EXPECT_EQ(TextOf(object->CurrentView().Handle()), L"0");
    EXPECT_EQ(TextOf(object->Name().Handle()), L"Renamed");
    EXPECT_EQ(object->TypeReference().Get(), nullptr);

    // Values that carry no list of paths add no view; one that is not empty
    // selects the smallest name again.
    const struct {
        const char* label;
        TVar value;
        const wchar_t* current;
    } others[] = {
        {"empty", TVar(), L"B"},
        {"a single string", Str(L"S.E::u"), L"0"},
        {"an array of variants", lumora_runtime_test::VarList(Str(L"S.F::t")), L"0"},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.label);
        // Selecting B before each round makes the two outcomes distinguishable: B afterwards means
        // the value was ignored altogether, 0 means the selection was made anew although no view
        // was added.
        ASSERT_EQ(object->put_CurrentPlantView(Str(L"B").v), WQ_S_OK);
        object->UpdateFromNode(CWqString(L"Renamed"), CWqREF(), c.value.v);
        // Still the five views from the merge: neither E nor F has been added.
        EXPECT_EQ(ViewNames(*object).size(), 5u);
        EXPECT_EQ(TextOf(object->CurrentView().Handle()), c.current);
    }
}

TEST_F(HmiPlantObjectTest, NodeReadViewPathsMustBeStrings)
{
    // The constructor takes paths only from an array of strings, as StrList makes it. A lone
    // string, or an array of variants that happens to hold a string, gives an object without
    // views, whose current view is null.
    const TVar values[] = {Str(L"S.A::x"), lumora_runtime_test::VarList(Str(L"S.A::x")), TVar()};
    for (const TVar& value : values) {
        ObjectRef object(FromNodeRead(Model(), value));
        EXPECT_TRUE(object->Views().empty());
        EXPECT_TRUE(object->CurrentView().IsNull());
    }
}

TEST_F(HmiPlantObjectTest, PutCurrentPlantView)
{
    ObjectRef object(ThreeViews());
    const TVar b = Str(L"B");
    const TVar c = Str(L"C");
    const TVar q = Str(L"Q");
    const TVar path = Str(L"S.C::z");
    const TVar one = UI4(1);
    const TVar empty;
    WQSTR text = WqCreateString(L"C");
    // A plain variant that only borrows the address of text. Nothing clears it, and the string is
    // destroyed separately at the end, so text must outlive the whole loop.
    WQVARIANT byRef;
    WqVariantInit(&byRef);
    // The string referred to is "C", which is a view of this object. The refusal below is
    // therefore due to the by-reference type and not to the name.
    byRef.vt = WQVT_STR | WQVT_BYREF;
    byRef.byref = &text;
    // The cases run in order on one object. The first selects B, the refused ones must all leave B
    // in place, and the last shows that the selection can still be changed after the refusals.
    const struct {
        const char* label;
        const WQVARIANT& value;
        WQRESULT result;
        const wchar_t* current;
    } cases[] = {
        {"a view name", b.v, WQ_S_OK, L"B"},
        {"a number", one.v, kFailedForScript, L"B"},
        {"a name that is no view", q.v, kFailedForScript, L"B"},
        {"a path of a view", path.v, kFailedForScript, L"B"},
        {"a view name by reference", byRef, kFailedForScript, L"B"},
        {"empty", empty.v, kFailedForScript, L"B"},
        {"another view name", c.v, WQ_S_OK, L"C"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        EXPECT_EQ(object->put_CurrentPlantView(k.value), k.result);
        EXPECT_EQ(TextOf(object->CurrentView().Handle()), k.current);
        // Reads the selection once more through the script getter, which must agree with the C++
        // accessor after successes and refusals alike.
        TVar current;
        EXPECT_EQ(object->get_CurrentPlantView(&current.v), WQ_S_OK);
        EXPECT_EQ(Text(current.v), k.current);
    }
    // The selection is the argument's own text.
    EXPECT_EQ(object->CurrentView().Handle(), c.v.strVal);
    WqDestroyString(text);
    // A refused put reports through its result only. get_PlantViewPaths differs in this, as its
    // failure is also traced.
    EXPECT_TRUE(Traced().empty());
}

TEST_F(HmiPlantObjectTest, PlantViewPaths)
{
    // Four paths give three entries. The second path for A is dropped because the first one of a
    // name wins, so A must map to "S.A::y" below.
    ObjectRef object(
        FromNodeRead(Model(), StrList({L"S.B::x", L"S.A::y", L"S.C::z", L"S.A::second"})));
    TVar result;
    ASSERT_EQ(object->get_PlantViewPaths(&result.v), WQ_S_OK);
    ASSERT_EQ(result.v.vt, WQVT_UNKNOWN);
    CWqInterfacePtr<IWqMapStringToVariant> views;
    // The script gets the map as an IWqUnknown, so the map interface has to be asked for before
    // the entries can be read.
    ASSERT_EQ(result.v.punkVal->QueryInterface(IID_IWqMapStringToVariant, views.receive_void()),
              WQ_S_OK);
    uint32_t count = 0;
    ASSERT_EQ(views->Count(&count), WQ_S_OK);
    ASSERT_EQ(count, 3u);
    const wchar_t* const names[] = {L"A", L"B", L"C"};
    const wchar_t* const paths[] = {L"S.A::y", L"S.B::x", L"S.C::z"};
    // Entries come in order of view name, so each index can be compared with the sorted lists
    // directly.
    for (uint32_t i = 0; i < count; ++i) {
        WQSTR key = nullptr;
        ASSERT_EQ(views->GetKeyAt(i, &key), WQ_S_OK);
        EXPECT_EQ(TextOf(key), names[i]);
        // GetKeyAt hands out a string that the caller must destroy, one for each round.
        WqDestroyString(key);
        TVar path;
        ASSERT_EQ(views->ElementAt(i, &path.v), WQ_S_OK);
        EXPECT_EQ(path.v.vt, WQVT_STR);
        EXPECT_EQ(Text(path.v), paths[i]);
    }
}

TEST_F(HmiPlantObjectTest, PlantViewPathsWithoutViews)
{
    ObjectRef object(FromNodeRead(Model(), TVar()));
    // Filled beforehand so that the check after the call can tell an untouched result from one
    // that was cleared. On failure the getter must not write to it.
    TVar result = Str(L"kept");
    EXPECT_EQ(object->get_PlantViewPaths(&result.v), kFailedForScript);
    EXPECT_EQ(Text(result.v), L"kept");
    EXPECT_EQ(Traced(),
              std::vector<std::string>{"CCLumora::CHmiPlantObject::get_PlantViewPaths Failed"});

    // Nothing is traced below level 2.
    zephtrace::testing::ClearCaptured();
    zephtrace::testing::SetFlagsWord("Orvanel", 1);
    EXPECT_EQ(object->get_PlantViewPaths(&result.v), kFailedForScript);
    EXPECT_TRUE(Traced().empty());
}

// --- Constructors -------------------------------------------------------------------

TEST_F(HmiPlantObjectTest, MadeByTheClassFactory)
{
    WQSTR className = WqCreateString(L"HMIPlantObject");
    IWqDispatch* dispatch = nullptr;
    // The factory takes the class id and the class name and gives the new object its identity, and
    // it returns the one reference that the caller has to release. The name string is destroyed
    // right after the call, yet the object still answers with it further down.
    ASSERT_EQ(CCLumora::CreateHmiPlantObjectInstance(&CCLumora::CLSID_HMIPlantObject, nullptr,
                                                     &IID_IWqDispatch, className,
                                                     reinterpret_cast<void**>(&dispatch)),
              WQ_S_OK);
    WqDestroyString(className);
    ASSERT_NE(dispatch, nullptr);
    const struct {
        const char* label;
        int32_t id;
        WQRESULT result;
        uint16_t vt;
        const wchar_t* text;
    } members[] = {
        {"Name", 1, WQ_S_OK, WQVT_STR, L""},
        {"CurrentPlantView", 9, WQ_S_OK, WQVT_STR, L""},
        {"LastError", 12, WQ_S_OK, WQVT_UI4, nullptr},
        {"PlantViewPaths", 6, kFailedForScript, WQVT_EMPTY, nullptr},
    };
    // This object has neither a model nor a node. Its texts still read as empty strings of type
    // WQVT_STR with success, while PlantViewPaths fails and leaves the result empty because there
    // is no view to list.
    for (const auto& m : members) {
        SCOPED_TRACE(m.label);
        TVar value;
        EXPECT_EQ(Call(dispatch, m.id, WQ_INVOKE_PROPERTYGET, {}, value), m.result);
        EXPECT_EQ(value.v.vt, m.vt);
        if (m.text != nullptr) {
            EXPECT_EQ(Text(value.v), m.text);
        } else {
            EXPECT_EQ(value.v.ulVal, 0u);
        }
    }

    // Goes back through IScriptHmiPlantObject, the base from which the dispatch pointer was taken.
    // The result is borrowed and must not be used after the Release at the end.
    auto* object = static_cast<CHmiPlantObject*>(static_cast<IScriptHmiPlantObject*>(dispatch));
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*object), 1u);
    EXPECT_EQ(object->PlantModel(), nullptr);
    EXPECT_EQ(object->NodeReference().Get(), nullptr);
    EXPECT_EQ(object->GetCpmSource().get(), nullptr);
    EXPECT_EQ(object->GetBrowsingSource().get(), nullptr);
    // Without a model the language reads as 0 and the sources as null, so none of these accessors
    // needs a model to be called.
    EXPECT_EQ(object->GetLanguage(), 0u);
    EXPECT_TRUE(object->GetClassId() == CCLumora::CLSID_HMIPlantObject);
    EXPECT_EQ(TextOf(object->GetClassName().Handle()), L"HMIPlantObject");
    EXPECT_EQ(PlantObjectCount(), 1u);
    dispatch->Release();
}

// The constructors themselves leave the class identity empty.
TEST_F(HmiPlantObjectTest, ConstructedWithoutClassIdentity)
{
    ObjectRef object(new CHmiPlantObject());
    EXPECT_TRUE(WqIsNullGuid(object->GetClassId()));
    EXPECT_TRUE(object->GetClassName().IsNull());
}

TEST_F(HmiPlantObjectTest, ReachesTheSourcesThroughItsModel)
{
    const REF node = MemRuntime::NodeRef(1, 11);
    ObjectRef object(new CHmiPlantObject(Model(), CWqREF(&node), CWqString(L"Tank1")));
    EXPECT_EQ(TextOf(object->BrowseName().Handle()), L"Tank1");
    // This constructor sets only the browse name. The display name stays null, whereas the
    // constructor used for a node read also fills Name.
    EXPECT_TRUE(object->Name().IsNull());
    EXPECT_TRUE(MemRuntime::SameRef(*object->NodeReference().Get(), node));
    EXPECT_EQ(object->GetCpmSource().get(), Model()->GetCpmSource().get());
    // Needed beside the comparison above, which would also hold if both sides were null. The
    // browsing source is checked in the same two steps.
    EXPECT_NE(object->GetCpmSource().get(), nullptr);
    EXPECT_EQ(object->GetBrowsingSource().get(), Model()->GetBrowsingSource().get());
    EXPECT_NE(object->GetBrowsingSource().get(), nullptr);
    EXPECT_EQ(object->GetLanguage(), 1033u);
}

TEST_F(HmiPlantObjectTest, SetBrowseName)
{
    const REF node = MemRuntime::NodeRef(1, 11);
    ObjectRef object(new CHmiPlantObject(Model(), CWqREF(&node), CWqString(L"Tank1")));
    // A null and an empty name are both ignored, so a browse name once set can be replaced but not
    // erased.
    object->SetBrowseName(CWqString());
    object->SetBrowseName(CWqString(L""));
    EXPECT_EQ(TextOf(object->BrowseName().Handle()), L"Tank1");
    object->SetBrowseName(CWqString(L"Tank1b"));
    EXPECT_EQ(TextOf(object->BrowseName().Handle()), L"Tank1b");
}

TEST_F(HmiPlantObjectTest, CountsPlantObjects)
{
    // The counts below are absolute, so the test is only meaningful when it starts from zero.
    ASSERT_EQ(PlantObjectCount(), 0u);
    const REF node = MemRuntime::NodeRef(1, 11);
    {
        // One object from each of the three constructors, because each of them has to add to the
        // count.
        ObjectRef fromFactory(new CHmiPlantObject());
        ObjectRef fromBrowse(new CHmiPlantObject(Model(), CWqREF(&node), CWqString(L"Tank1")));
        ObjectRef fromNodeRead(ThreeViews());
        EXPECT_EQ(PlantObjectCount(), 3u);
        // Releases one object ahead of the others. Its destructor runs at the end of the block too
        // and must not lower the count a second time.
        fromBrowse.Reset();
        EXPECT_EQ(PlantObjectCount(), 2u);
    }
    EXPECT_EQ(PlantObjectCount(), 0u);
}

// --- Interfaces ---------------------------------------------------------------------

TEST_F(HmiPlantObjectTest, QueryInterface)
{
    ObjectRef object(new CHmiPlantObject());
    CHmiPlantObject* o = object.get();
    // Each expected pointer is worked out by a cast from the object. IWqUnknown and IWqDispatch
    // are both taken by way of IScriptHmiPlantObject, which fixes which base answers for them and
    // keeps the object's identity the same from call to call.
    const struct {
        const char* label;
        const IID& iid;
        void* expected;
    } cases[] = {
        {"IWqUnknown", IID_IWqUnknown,
         static_cast<IWqUnknown*>(static_cast<IScriptHmiPlantObject*>(o))},
        {"IScriptHmiPlantObject", CCLumora::IID_IScriptHmiPlantObject,
         static_cast<IScriptHmiPlantObject*>(o)},
        {"IWqDispatch", IID_IWqDispatch,
         static_cast<IWqDispatch*>(static_cast<IScriptHmiPlantObject*>(o))},
        {"IScriptDispose", IID_IScriptDispose, static_cast<IScriptDispose*>(o)},
        {"IScriptTypeInfo", HmiShd::IID_IScriptTypeInfo, static_cast<HmiShd::IScriptTypeInfo*>(o)},
        {"IAlarmingSubscription", CCLumora::IID_IAlarmingSubscription,
         static_cast<CCLumora::IAlarmingSubscription*>(o)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        void* out = nullptr;
        ASSERT_EQ(o->QueryInterface(c.iid, &out), WQ_S_OK);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(CCLumora::test_hooks::RefCount(*o), 2u);
        // Gives back the reference QueryInterface added, taking the count from 2 to 1 so that the
        // next round starts level. Releasing through a fixed base works for every row because all
        // interfaces share one count.
        static_cast<IWqUnknown*>(static_cast<IScriptHmiPlantObject*>(o))->Release();
    }
    // Starts as a value that is not null, so the check below shows that a refused interface clears
    // the pointer. The sample interface is one the object does not offer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(o->QueryInterface(IID_ISupportsCallContext, &out), WQ_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(o->QueryInterface(IID_IWqUnknown, nullptr), WQ_E_POINTER);
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*o), 1u);

    // Every part shares the one count.
    CWqInterfacePtr<CCLumora::IAlarmingSubscription> alarms;
    ASSERT_EQ(o->QueryInterface(CCLumora::IID_IAlarmingSubscription, alarms.receive_void()),
              WQ_S_OK);
    // Three references at this point: the one of ObjectRef, the one QueryInterface gave to alarms,
    // and this one. The Release below takes the last of them back.
    alarms->AddRef();
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*o), 3u);
    alarms->Release();
    EXPECT_EQ(alarms->GetAlarmSource().get(), nullptr);
    // No alarm source until an alarm member makes one; the system source
    // and the name resolver are made on first use.
    EXPECT_NE(alarms->GetSystemSource().get(), nullptr);
    EXPECT_NE(alarms->GetNameResolver().get(), nullptr);
    EXPECT_EQ(alarms->SetAlarmData({}), WQ_S_OK);
}

TEST_F(HmiPlantObjectTest, TypeInformation)
{
    ObjectRef object(new CHmiPlantObject());
    CWqInterfacePtr<HmiShd::IScriptTypeInfo> info;
    ASSERT_EQ(object->QueryInterface(HmiShd::IID_IScriptTypeInfo, info.receive_void()), WQ_S_OK);
    TVar value;
    ASSERT_EQ(info->GetTypeName(&value.v), WQ_S_OK);
    EXPECT_EQ(Text(value.v), L"HMIPlantObject");
    ASSERT_EQ(info->GetMemberNames(&value.v), WQ_S_OK);
    // Fewer names than GetIDsOfNames knows: that lookup resolves eleven members, while the type
    // information lists seven.
    EXPECT_EQ(lumora_runtime_test::Count(value.v), 7u);
    // Starts as true, so that the check for false proves the call wrote the flag.
    bool classFlag = true;
    EXPECT_EQ(info->GetClassFlag(&classFlag), WQ_S_OK);
    EXPECT_FALSE(classFlag);
}

// --- Member table -------------------------------------------------------------------

TEST_F(HmiPlantObjectTest, MemberNames)
{
    // The ids must not be renumbered, since Invoke is called with them directly. They have gaps,
    // as 2 and 4 belong to no member, and "name" in lower case shows that the lookup respects
    // case.
    ObjectRef object(new CHmiPlantObject());
    const struct {
        const wchar_t* name;
        int32_t id;
    } members[] = {
        {L"Name", 1},          {L"Parent", 3},           {L"Children", 5},
        {L"GetChild", 8},      {L"PlantViewPaths", 6},   {L"CurrentPlantView", 9},
        {L"GetProperties", 7}, {L"GetActiveAlarms", 10}, {L"CreateAlarmSubscription", 11},
        {L"LastError", 12},    {L"InstanceScreens", 13}, {L"name", -1},
        {L"Unknown", -1},
    };
    std::vector<WQSTR> names;
    for (const auto& m : members) {
        names.push_back(WqCreateString(m.name));
    }
    std::vector<int32_t> ids(names.size(), 0);
    // One unknown name makes the whole call answer WQ_E_NOTFOUND, yet every id is still filled in:
    // the known names get theirs and the unknown ones get -1.
    EXPECT_EQ(object.Dispatch()->GetIDsOfNames(names.data(), static_cast<uint32_t>(names.size()),
                                               ids.data()),
              WQ_E_NOTFOUND);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ids[i], members[i].id) << TextOf(names[i]);
    }
    // All known: 0.
    EXPECT_EQ(object.Dispatch()->GetIDsOfNames(names.data(), 11, ids.data()), WQ_S_OK);
    for (WQSTR name : names) {
        WqDestroyString(name);
    }
}

TEST_F(HmiPlantObjectTest, Invoke)
{
    // One object serves all the rows, so a row can affect later ones: the put of CurrentPlantView
    // selects B, and the navigation members that follow run with that selection.
    ObjectRef object(ThreeViews());
    CWqInterfacePtr<HmiShd::IScriptTypeInfo> info;
    ASSERT_EQ(object->QueryInterface(HmiShd::IID_IScriptTypeInfo, info.receive_void()), WQ_S_OK);
    const TVar viewB = Str(L"B");
    const TVar number = I4(3);
    // Says what to check besides the result code: the object itself, its name, or an object
    // holding the views. kCode stands for no check of the value.
    enum Answer { kCode, kItself, kName, kViews };
    const struct {
        const char* label;
        int32_t id;
        uint32_t kind;
        // Flat copies of viewB and number, which own the contents and must outlive the table.
        std::vector<WQVARIANT> args;
        bool withBlock;
        WQRESULT result;
        Answer answer;
    } cases[] = {
        {"Name", 1, WQ_INVOKE_PROPERTYGET, {}, true, WQ_S_OK, kName},
        {"Name put", 1, WQ_INVOKE_PROPERTYPUT, {viewB.v}, true, WQ_E_NOTFOUND, kCode},
        {"Name call", 1, WQ_INVOKE_METHOD, {}, true, WQ_E_NOTFOUND, kCode},
        {"PlantViewPaths", 6, WQ_INVOKE_PROPERTYGET, {}, true, WQ_S_OK, kViews},
        {"CurrentPlantView put", 9, WQ_INVOKE_PROPERTYPUT, {viewB.v}, true, WQ_S_OK, kCode},
        {"CurrentPlantView put without value",
         9,
         WQ_INVOKE_PROPERTYPUT,
         {},
         true,
         WQ_E_INVALIDARG,
         kCode},
        {"CurrentPlantView call", 9, WQ_INVOKE_METHOD, {}, true, WQ_E_NOTFOUND, kCode},
        {"LastError", 12, WQ_INVOKE_PROPERTYGET, {}, true, WQ_S_OK, kCode},
        // The navigation members browse the object's view path, which no view
        // of the plant holds.
        {"Parent", 3, WQ_INVOKE_PROPERTYGET, {}, true, kFailedForScript, kCode},
        {"Children", 5, WQ_INVOKE_PROPERTYGET, {}, true, kFailedForScript, kCode},
        {"InstanceScreens", 13, WQ_INVOKE_PROPERTYGET, {}, true, WQ_S_OK, kCode},
        {"GetChild read", 8, WQ_INVOKE_PROPERTYGET, {}, true, WQ_S_OK, kItself},
        {"GetChild", 8, WQ_INVOKE_METHOD, {viewB.v}, true, kFailedForScript, kCode},
        {"GetChild without argument", 8, WQ_INVOKE_METHOD, {}, true, WQ_E_INVALIDARG, kCode},
        {"GetChild without block", 8, WQ_INVOKE_METHOD, {}, false, WQ_E_INVALIDARG, kCode},
        {"GetChild put", 8, WQ_INVOKE_PROPERTYPUT, {viewB.v}, true, WQ_E_NOTFOUND, kCode},
        {"GetProperties read", 7, WQ_INVOKE_PROPERTYGET, {}, true, WQ_S_OK, kItself},
        // A number admits no member: no set, nothing held.
        {"GetProperties", 7, WQ_INVOKE_METHOD, {number.v}, true, WQ_S_OK, kCode},
        {"GetActiveAlarms read", 10, WQ_INVOKE_PROPERTYGET, {}, true, WQ_S_OK, kItself},
        {"GetActiveAlarms", 10, WQ_INVOKE_METHOD, {number.v}, true, WQ_S_OK, kCode},
        {"GetActiveAlarms without argument",
         10,
         WQ_INVOKE_METHOD,
         {},
         true,
         WQ_E_INVALIDARG,
         kCode},
        {"CreateAlarmSubscription read", 11, WQ_INVOKE_PROPERTYGET, {}, true, WQ_S_OK, kItself},
        {"CreateAlarmSubscription", 11, WQ_INVOKE_METHOD, {}, false, WQ_S_OK, kCode},
        {"id 2", 2, WQ_INVOKE_PROPERTYGET, {}, true, WQ_E_NOTFOUND, kCode},
        {"id 4", 4, WQ_INVOKE_METHOD, {}, true, WQ_E_NOTFOUND, kCode},
        {"id 14", 14, WQ_INVOKE_PROPERTYGET, {}, true, WQ_E_NOTFOUND, kCode},
        {"id -1", -1, WQ_INVOKE_PROPERTYGET, {}, true, WQ_E_NOTFOUND, kCode},
        {"kind 4", 1, 4, {}, true, WQ_E_NOTFOUND, kCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Reading a method as a property sets this mode, so it is put back to 0 before each row.
        // Otherwise a mode left by an earlier row could pass for the effect of this one.
        info->SetCallMode(0);
        TVar result;
        EXPECT_EQ(Call(object.Dispatch(), c.id, c.kind, c.args, result, c.withBlock), c.result);
        switch (c.answer) {
            case kItself:
                // A script that reads a method without calling it gets the object back, to be
                // called in a second step. The result holds a reference of its own until the round
                // ends.
                EXPECT_EQ(result.v.vt, WQVT_DISPATCH);
                EXPECT_EQ(result.v.pdispVal, object.Dispatch());
                break;
            case kName:
                EXPECT_EQ(Text(result.v), L"Tank1");
                break;
            case kViews:
                EXPECT_EQ(result.v.vt, WQVT_UNKNOWN);
                break;
            case kCode:
                break;
        }
        uint32_t mode = 5;
        // A value that no row expects, so a GetCallMode that wrote nothing would be noticed.
        info->GetCallMode(&mode);
        // Mode 1 marks a method that was read and not yet called. Property reads, puts, real calls
        // and refused requests must all leave it at 0.
        EXPECT_EQ(mode, c.answer == kItself ? 1u : 0u);
    }
    EXPECT_EQ(TextOf(object->CurrentView().Handle()), L"B") << "set by the put";
    // The arguments stay the caller's.
    EXPECT_EQ(Text(viewB.v), L"B");
    // The requests the members started hold the object until they end.
    if (rt) {
        // Has to come before the count is checked, since a request still running would hold a
        // reference and make the number depend on timing.
        ASSERT_TRUE(rt->WaitIdle());
    }
    // The two references are those of ObjectRef and of info. Anything above that would be one that
    // a member or a result failed to give back.
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*object), 2u)
        << "the type information's reference only";
}

// --- Dispose --------------------------------------------------------------------------

// The object and the properties of its last property query keep each other
// alive until Dispose lets go of the properties.
TEST_F(HmiPlantObjectTest, DisposeBreaksTheCycleWithItsProperties)
{
    // Held as a raw pointer because the test gives up its own reference halfway through, while the
    // object has to live on.
    CHmiPlantObject* object = ThreeViews();
    object->AddRef();
    const wchar_t* const names[] = {L"Level", L"Temperature"};
    uint32_t number = 1;
    for (const wchar_t* name : names) {
        // Properties are numbered 1 and 2, so each has a reference of its own and neither replaces
        // the other in the set.
        const REF ref = MemRuntime::PropertyRef(1, 11, number++);
        const CWqVariant nameValue{CWqString(name)};
        const CPlantPropertyPtr property(new CHmiPlantObjectProperty(
            MakeSharedInterfacePtr(object), nameValue.Get(), CWqREF(&ref)));
        // Closes the cycle: the property holds the object through the pointer it was made with,
        // and the object now holds the property in its set.
        object->Properties().Admit(property, CWqREF(&ref), CWqString(name));
    }
    // One reference from the test and one from each of the two properties.
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*object), 3u);
    // Leaves the two references of the properties. From here on the raw pointer is valid only
    // because of the cycle.
    object->Release();
    EXPECT_EQ(PropertyCount(), 2u) << "the cycle keeps everything alive";
    EXPECT_EQ(PlantObjectCount(), 1u);

    // Whoever still reaches the object disposes of it.
    CWqInterfacePtr<IScriptDispose> dispose;
    ASSERT_EQ(object->QueryInterface(IID_IScriptDispose, dispose.receive_void()), WQ_S_OK);
    // Emptying the set destroys both properties and with them their references to the object. The
    // count falls from 3 to 1, which is the reference held by dispose.
    EXPECT_EQ(dispose->Dispose(), WQ_S_OK);
    EXPECT_EQ(PropertyCount(), 0u);
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*object), 1u);
    // All three containers have to be emptied, because a property left in any one of them would
    // stay alive and keep the object with it.
    EXPECT_TRUE(object->Properties().byRef.empty());
    EXPECT_TRUE(object->Properties().byName.empty());
    EXPECT_TRUE(object->Properties().inOrder.empty());
    EXPECT_EQ(ViewNames(*object).size(), 3u) << "the views stay";
    EXPECT_EQ(dispose->Dispose(), WQ_S_OK) << "twice is harmless";
    // Releases the last reference, so object must not be used after this line.
    dispose.reset();
    EXPECT_EQ(PlantObjectCount(), 0u);
}

// A Dispose that releases the last reference to the object ends it safely.
TEST_F(HmiPlantObjectTest, DisposeReleasingTheLastReference)
{
    // No AddRef here, on purpose: the reference held by the property is to be the only one.
    CHmiPlantObject* object = ThreeViews();
    const REF ref = MemRuntime::PropertyRef(1, 11, 1);
    const CWqVariant nameValue{CWqString(L"Level")};
    {
        // The block ends the local pointer, which leaves the object's own set as the only holder
        // of the property.
        const CPlantPropertyPtr property(new CHmiPlantObjectProperty(
            MakeSharedInterfacePtr(object), nameValue.Get(), CWqREF(&ref)));
        object->Properties().Admit(property, CWqREF(&ref), CWqString(L"Level"));
    }
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*object), 1u);
    // Letting go of the property releases the last reference while Dispose is still running, so
    // Dispose has to keep the object alive until it is done. Afterwards the pointer is dangling,
    // which is why only the global counts are checked.
    EXPECT_EQ(object->Dispose(), WQ_S_OK);
    EXPECT_EQ(PropertyCount(), 0u);
    EXPECT_EQ(PlantObjectCount(), 0u);
}

}  // namespace
}  // namespace plantobject_test
