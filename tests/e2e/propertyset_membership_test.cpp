// HMIPlantObject.GetProperties and the membership of HMIPlantObjectPropertySet
// (Item, Count, the array view, Add, Remove) from end to end.

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "propertysettest.h"
#include "scriptcall.h"
#include "traced.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_e2e {
namespace {

using lumora_test::I4;
using lumora_test::Str;
using lumora_test::StrList;
using lumora_test::VarList;
using MemRuntime::AnswerPlan;
using MemRuntime::Op;
using MemRuntime::Source;

using Names = std::vector<std::wstring>;

// PLANTOBJECT_E_NOMODEL, which GetProperties answers unconverted.
constexpr uint32_t kNoModel = 0x8000000au;

// The order counts: tests compare this list with the Item order of an unfiltered set, so position
// 2 is Temperature. The case tables below copy it while they are initialised, which works because
// it is defined above them in the same source file.
const Names kTank{L"Level", L"Temperature", L"Product", L"Capacity"};

// --- GetProperties --------------------------------------------------------------

struct FilterCase {
    const char* what;
    TVar (*filter)();  // null: no argument
    Names items;       // Item order; empty: no set
    // Not always the length of `items`: a name given twice appears twice in Item order but counts
    // once, as in the array case with three items and a count of 2.
    uint64_t count;
};

// The lambdas capture nothing and so convert to plain function pointers; each argument is built
// when its case runs, not during static initialisation. A filter that matches nothing or has an
// unsupported type is expected to give no set, but also no error. Names are compared with their
// letter case, so "level" does not find Level.
const FilterCase kFilters[] = {
    {"no filter", nullptr, kTank, 4},
    {"empty filter", [] { return TVar(); }, kTank, 4},
    {"a name", [] { return Str(L"Level"); }, {L"Level"}, 1},
    {"an array naming one twice",
     [] { return VarList(Str(L"Level"), Str(L"Product"), Str(L"Level")); },
     {L"Level", L"Level", L"Product"},
     2},
    {"a number", [] { return I4(3); }, {}, 0},
    {"a string array", [] { return StrList({L"Level"}); }, {}, 0},
    {"no match", [] { return Str(L"Pressure"); }, {}, 0},
    {"a name in another letter case", [] { return Str(L"level"); }, {}, 0},
};

class GetPropertiesFilterTest : public PropertySetTest,
                                public ::testing::WithParamInterface<FilterCase> {};

TEST_P(GetPropertiesFilterTest, AdmitsWhatTheFilterNames)
{
    const FilterCase& c = GetParam();
    StartWith();
    WQRESULT code = WQ_E_FAIL;
    Ptr<IWqDispatch> set;
    // A call without an argument and a call with an empty variant are separate cases. Both must
    // admit all four properties.
    if (c.filter == nullptr) {
        set = GetProperties(nullptr, &code);
    } else {
        const TVar filter = c.filter();
        set = GetProperties(filter, &code);
    }
    // Checked before looking at the set, because success is expected in every case, including
    // those that give no set.
    EXPECT_EQ(code, WQ_S_OK);
    EXPECT_EQ(Script::LastError(m_object.get()), 0u);
    // Returns before anything below calls into a set that is not there.
    if (c.items.empty()) {
        EXPECT_FALSE(set);
        return;
    }
    ASSERT_TRUE(set);
    EXPECT_EQ(ItemNames(set.get()), c.items);
    EXPECT_EQ(SetCount(set.get()), c.count);
    // One live set object, the one held by `set`; a second one would mean that the query left
    // another behind.
    EXPECT_EQ(Counter(kPropertySetCounter), 1u);
}

INSTANTIATE_TEST_SUITE_P(Filters, GetPropertiesFilterTest, ::testing::ValuesIn(kFilters),
                         [](const ::testing::TestParamInfo<FilterCase>& i) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "a name" becomes "a_name". The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string name = i.param.what;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

TEST_F(PropertySetTest, MoreThanFiftyMembers)
{
    // Builds a plant with one node type of 120 properties, P0 to P119, and a single node of that
    // type.
    std::ostringstream plant;
    plant << R"(<?xml version="1.0" encoding="UTF-8"?>
<plant><system name="Plant1" id="1"><nodeType name="Big">)";
    for (int i = 0; i < 120; ++i) {
        // The default equals the index, so a value read back tells which property it belongs to.
        plant << "<property name=\"P" << i << "\" type=\"int32\" default=\"" << i << "\"/>";
    }
    plant
        << R"(</nodeType><view name="V"/><node id="5" name="Big1" type="Big"><path view="V">Big1</path></node></system></plant>)";
    // StartWith gets a bare character pointer, so the text is kept in a local that lives as long
    // as the test.
    const std::string xml = plant.str();
    StartWith(L"Big1", xml.c_str());
    Ptr<IWqDispatch> set = GetProperties(nullptr);
    ASSERT_TRUE(set);
    const Names names = ItemNames(set.get());
    // Fatal on a mismatch, because the indexing further down relies on there being 120 members.
    ASSERT_EQ(names.size(), 120u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], L"P" + std::to_wstring(i));
    }
    EXPECT_EQ(SetCount(set.get()), 120u);
    EXPECT_EQ(CallSet(set.get(), L"Read", {}), WQ_S_OK);
    // A member well past the fiftieth shows that the read reaches the later ones and gives each
    // its own row: P77 must show its default, 77.
    const std::vector<Ptr<IWqDispatch>> order = ItemOrder(set.get());
    EXPECT_EQ(Seen(order[77].get()).value, L"77");
}

TEST_F(PropertySetTest, FailedBrowseKeepsTheEarlierProperties)
{
    StartWith();
    const TVar level = Str(L"Level");
    // The returned pointer is a temporary and is released by the end of the statement, so the set
    // counter can already be zero on the next check.
    EXPECT_TRUE(GetProperties(level));
    // The set is gone; the object still holds its last query's property.
    EXPECT_EQ(Counter(kPropertySetCounter), 0u);
    EXPECT_EQ(Counter(kPropertyCounter), 1u);

    // Armed only after the first query, so that the refusal meets the second one. The third query
    // below succeeds without any reset.
    rt->SetNextAnswer(Source::Browsing, AnswerPlan::Refused(WQ_E_INVALIDARG));
    WQRESULT code = WQ_S_OK;
    // `code` starts as success, so the failure compared next must have been written by this call.
    EXPECT_FALSE(GetProperties(nullptr, &code));
    EXPECT_EQ(static_cast<uint32_t>(code), kScriptInvalidArg);
    EXPECT_EQ(Script::LastError(m_object.get()), kScriptInvalidArg);
    EXPECT_EQ(Counter(kPropertyCounter), 1u) << "kept";

    // A later query replaces them; Dispose lets go of them.
    EXPECT_TRUE(GetProperties(nullptr));
    // Four, not five: the new query's properties take the place of the single Level kept so far.
    EXPECT_EQ(Counter(kPropertyCounter), 4u);
    Dispose(m_object.get());
    EXPECT_EQ(Counter(kPropertyCounter), 0u);
}

// The filter of the last query is kept; an object given as filter (here the
// plant object itself) is let go by Dispose with the properties, so that no
// cycle outlives the script (the fixture checks that no plant object is
// left).
TEST_F(PropertySetTest, DisposeLetsGoOfAnObjectFilter)
{
    StartWith();
    TVar itself;
    itself.v.vt = WQVT_DISPATCH;
    itself.v.pdispVal = m_object.get();
    // The variant was filled by hand, so it needs a reference of its own; clearing it below gives
    // that reference back.
    m_object->AddRef();
    GetProperties(itself);
    // The variant goes first, then Dispose runs, then the test drops its own pointer. After that,
    // only a reference kept by the object to itself could hold the counter above zero.
    itself = TVar();
    Dispose(m_object.get());
    m_object.Reset();
    EXPECT_EQ(Counter(kPlantObjectCounter), 0u);
}

TEST_F(PropertySetTest, FactoryMadeObjectHasNoProperties)
{
    // No plant object is fetched here; the object under test comes from the module's create
    // function and so belongs to no plant model.
    StartWith(nullptr);
    Ptr<IWqDispatch> object;
    ASSERT_EQ(module.create(&kClsidPlantObject, nullptr, &IID_IWqDispatch, nullptr,
                            reinterpret_cast<void**>(object.Out())),
              WQ_S_OK);
    // A recognisable value, which shows that the failing call leaves the result alone.
    TVar result = Str(L"untouched");
    EXPECT_EQ(static_cast<uint32_t>(Script::Call(object.get(), L"GetProperties", {}, &result)),
              kNoModel);
    EXPECT_EQ(lumora_test::Text(result.v), L"untouched");
    // This failure reaches the caller only as the return code; LastError does not record it.
    EXPECT_EQ(Script::LastError(object.get()), 0u);
}

// --- Item, Count and the array view ---------------------------------------------

struct ItemCase {
    const char* what;
    TVar (*key)();
    std::wstring name;  // "" : no property
};

// Positions count from 1, so with four members 0, 5 and -1 all miss. The text "2" is no property's
// name and is therefore taken as a position, giving Temperature.
const ItemCase kItems[] = {
    {"a name", [] { return Str(L"Product"); }, L"Product"},
    {"a position", [] { return I4(2); }, L"Temperature"},
    {"the text 2", [] { return Str(L"2"); }, L"Temperature"},
    {"position 0", [] { return I4(0); }, L""},
    {"past the end", [] { return I4(5); }, L""},
    {"a negative position", [] { return I4(-1); }, L""},
    {"an unknown name", [] { return Str(L"Pressure"); }, L""},
    {"an empty key", [] { return TVar(); }, L""},
};

TEST_F(PropertySetTest, ItemByNameThenByPosition)
{
    StartWith();
    Ptr<IWqDispatch> set = GetProperties(nullptr);
    ASSERT_TRUE(set);
    for (const ItemCase& c : kItems) {
        SCOPED_TRACE(c.what);
        WQRESULT code = WQ_S_OK;
        const TVar key = c.key();
        EXPECT_EQ(ItemName(set.get(), key, &code), c.name);
        // A miss is an error with the converted code, unlike a filter without a match in
        // GetProperties, which succeeds.
        EXPECT_EQ(static_cast<uint32_t>(code), c.name.empty() ? kScriptFail : 0u);
    }
    // Without an argument the dispatcher refuses, unconverted.
    TVar result;
    EXPECT_EQ(CallSet(set.get(), L"Item", {}, &result), WQ_E_INVALIDARG);
    // Count is read-only; members read as properties give the set itself.
    TVar value = I4(1);
    EXPECT_EQ(lumora_support::CallMember(set.get(), L"Count", WQ_INVOKE_PROPERTYPUT, &value.v, 1,
                                         &result.v),
              WQ_E_NOTFOUND);
    // Reading a method's name as a property must answer the very same object, hence the comparison
    // of pointers.
    for (const wchar_t* member : {L"Item", L"Add", L"Remove", L"Read", L"ReadAsync"}) {
        TVar itself;
        EXPECT_EQ(Script::Get(set.get(), member, &itself), WQ_S_OK);
        EXPECT_EQ(Script::ObjectIn(itself).get(), set.get());
    }
}

TEST_F(PropertySetTest, ViewFollowsNodeReferencesItemFollowsAdmission)
{
    StartWith();
    const TVar product = Str(L"Product");
    Ptr<IWqDispatch> set = GetProperties(product);
    ASSERT_TRUE(set);
    const TVar level = Str(L"Level");
    TVar added;
    EXPECT_EQ(CallSet(set.get(), L"Add", {level.v}, &added), WQ_S_OK);
    EXPECT_EQ(ItemNames(set.get()), (Names{L"Product", L"Level"}));
    // Level was admitted second but comes first here, because its node reference precedes that of
    // Product.
    EXPECT_EQ(ViewNames(set.get()), (Names{L"Level", L"Product"}));

    Ptr<IWqArrayVariant> view;
    ASSERT_EQ(set->QueryInterface(IID_IWqArrayVariant, reinterpret_cast<void**>(view.Out())),
              WQ_S_OK);
    TVar element;
    // Two elements have the indexes 0 and 1, so 2 is the first one outside. The view counts from
    // 0, while Item counts from 1.
    EXPECT_EQ(view->ElementAt(2, &element.v), WQ_E_INVALIDARG);
    EXPECT_EQ(view->ElementAt(0, nullptr), WQ_E_INVALIDARG);
    EXPECT_EQ(view->Count(nullptr), WQ_E_INVALIDARG);
    WQVARIANT* pointer = nullptr;
    EXPECT_EQ(view->GetPtrAt(0, &pointer), WQ_E_NOTSUPPORTED);
    // Backwards after forwards still finds each element.
    EXPECT_EQ(view->ElementAt(1, &element.v), WQ_S_OK);
    EXPECT_EQ(view->ElementAt(0, &element.v), WQ_S_OK);
    EXPECT_EQ(Script::Text(Script::ObjectIn(element).get(), L"Name"), L"Level");
}

// --- Add ---------------------------------------------------------------------------

struct AddCase {
    const char* what;
    TVar (*names)();
    Names answer;       // the names of the result array; empty: an empty result
    uint32_t code;      // what the script sees
    Names items;        // Item order afterwards
    uint64_t count;     // Count afterwards
    // Null means that the trace is not looked at, not that nothing may be traced.
    const char* trace;  // a text that must be traced, or null
};

// Adding a held name lengthens the Item order but leaves Count at 1. Unknown names are traced and
// skipped while the rest of the array is still added. The "%1" in one name must come out
// unchanged, so a name must not be treated as a format text.
const AddCase kAdds[] = {
    {"a new name", [] { return Str(L"Level"); }, {L"Level"}, 0, {L"Product", L"Level"}, 2, nullptr},
    {"a held name",
     [] { return Str(L"Product"); },
     {L"Product"},
     0,
     {L"Product", L"Product"},
     1,
     nullptr},
    {"an unknown name",
     [] { return Str(L"No%1Such"); },
     {},
     0,
     {L"Product"},
     1,
     "Invalid Property Name No%1Such"},
    {"two names, one unknown",
     [] { return VarList(Str(L"Level"), Str(L"Nope")); },
     {L"Level"},
     0,
     {L"Product", L"Level"},
     2,
     "Invalid Property Name Nope"},
    {"an empty argument",
     [] { return TVar(); },
     {},
     kScriptInvalidArg,
     {L"Product"},
     1,
     "AddProperty Property Name is Empty ErrCode: 2147483652"},
    {"a number", [] { return I4(4); }, {}, 0, {L"Product"}, 1, nullptr},
};

TEST_F(PropertySetTest, Add)
{
    StartWith();
    for (const AddCase& c : kAdds) {
        SCOPED_TRACE(c.what);
        const TVar product = Str(L"Product");
        // A new set for each case, so that what one case adds does not show up in the next.
        Ptr<IWqDispatch> set = GetProperties(product);
        ASSERT_TRUE(set);
        // Cleared after GetProperties, so that the search below sees only what Add traces.
        zephtrace::testing::ClearCaptured();
        const TVar names = c.names();
        // The old text must be replaced even when there is nothing to answer; the result is then
        // empty.
        TVar answer = Str(L"old");
        EXPECT_EQ(static_cast<uint32_t>(CallSet(set.get(), L"Add", {names.v}, &answer)), c.code);
        if (c.answer.empty()) {
            EXPECT_EQ(answer.v.vt, WQVT_EMPTY);
        } else {
            EXPECT_EQ(NamesIn(answer), c.answer);
        }
        EXPECT_EQ(ItemNames(set.get()), c.items);
        EXPECT_EQ(SetCount(set.get()), c.count);
        if (c.trace != nullptr) {
            bool traced = false;
            for (const std::string& text : lumora_test::Traced()) {
                traced |= text.find(c.trace) != std::string::npos;
            }
            EXPECT_TRUE(traced) << c.trace;
        }
    }
}

TEST_F(PropertySetTest, AddWithFailedBrowse)
{
    StartWith();
    const TVar product = Str(L"Product");
    Ptr<IWqDispatch> set = GetProperties(product);
    ASSERT_TRUE(set);
    // Armed after the set exists, so that the refusal meets the browse made by Add and not the one
    // made by GetProperties.
    rt->SetNextAnswer(Source::Browsing, AnswerPlan::Refused(WQ_E_INVALIDARG));
    const TVar level = Str(L"Level");
    TVar answer = Str(L"untouched");
    EXPECT_EQ(static_cast<uint32_t>(CallSet(set.get(), L"Add", {level.v}, &answer)),
              kScriptInvalidArg);
    // With a failed browse the result is not touched, whereas an unknown name replaces it with an
    // empty one.
    EXPECT_EQ(lumora_test::Text(answer.v), L"untouched");
    EXPECT_EQ(ItemNames(set.get()), (Names{L"Product"}));
}

// Add keeps nothing of its argument: a set handed to its own Add does not
// keep itself alive (the fixture checks that no set is left).
TEST_F(PropertySetTest, AddKeepsNoArgument)
{
    StartWith();
    const TVar product = Str(L"Product");
    Ptr<IWqDispatch> set = GetProperties(product);
    ASSERT_TRUE(set);
    TVar itself;
    itself.v.vt = WQVT_DISPATCH;
    itself.v.pdispVal = set.get();
    // Pays for the reference that the variant gives back when it is destroyed.
    set->AddRef();
    TVar answer;
    EXPECT_EQ(CallSet(set.get(), L"Add", {itself.v}, &answer), WQ_S_OK);
    // An object names no property: the call succeeds and answers nothing.
    EXPECT_EQ(answer.v.vt, WQVT_EMPTY);
}

// Add never succeeds without its answer: whichever framework array cannot
// be made, the call fails or answers the property.
TEST_F(PropertySetTest, AddFailsWhenItsAnswerCannotBeMade)
{
    StartWith();
    const TVar product = Str(L"Product");
    Ptr<IWqDispatch> set = GetProperties(product);
    ASSERT_TRUE(set);
    const TVar level = Str(L"Level");
    bool answeredOnce = false;
    // Past the arrays one Add makes, the last calls fail nothing.
    for (uint32_t skip = 0; skip < 40; ++skip) {
        SCOPED_TRACE(testing::Message() << "array " << skip);
        // Each round lets `skip` array creations pass and fails the one after them, so the failure
        // moves through the call step by step.
        WqTestFailAt(WQ_FAIL_SAFEARRAY_CREATE, skip, 1);
        TVar answer;
        const WQRESULT code = CallSet(set.get(), L"Add", {level.v}, &answer);
        // The runtime comes to rest before the failure is lifted, so that work started by this
        // round is still part of it.
        EXPECT_TRUE(rt->WaitIdle());
        WqTestClearFailures();
        if (WQ_SUCCEEDED(code)) {
            // The set is the same in all rounds and may already hold Level; a successful Add must
            // still name exactly that one property.
            EXPECT_EQ(NamesIn(answer), Names{L"Level"});
        } else {
            EXPECT_EQ(answer.v.vt, WQVT_EMPTY);
        }
        answeredOnce |= WQ_SUCCEEDED(code) && answer.v.vt != WQVT_EMPTY;
    }
    // Without this the test would also pass if Add failed in every round.
    EXPECT_TRUE(answeredOnce);
}

// --- Remove ------------------------------------------------------------------------

struct RemoveCase {
    const char* what;
    TVar (*names)();
    Names items;  // Item order afterwards
};

// A string array works here although GetProperties finds nothing with one. A number is not taken
// as a position: I4(1) leaves Level in place.
const RemoveCase kRemoves[] = {
    {"a name", [] { return Str(L"Temperature"); }, {L"Level", L"Product", L"Capacity"}},
    {"an array of variants",
     [] { return VarList(Str(L"Level"), Str(L"Capacity")); },
     {L"Temperature", L"Product"}},
    {"an array of strings",
     [] {
         return StrList({L"Level", L"Product"});
     },
     {L"Temperature", L"Capacity"}},
    {"a number", [] { return I4(1); }, kTank},
    {"an unknown name", [] { return Str(L"Pressure"); }, kTank},
};

TEST_F(PropertySetTest, Remove)
{
    StartWith();
    for (const RemoveCase& c : kRemoves) {
        SCOPED_TRACE(c.what);
        Ptr<IWqDispatch> set = GetProperties(nullptr);
        ASSERT_TRUE(set);
        const TVar names = c.names();
        EXPECT_EQ(CallSet(set.get(), L"Remove", {names.v}), WQ_S_OK);
        EXPECT_EQ(ItemNames(set.get()), c.items);
        // Item order, view and Count must agree after a removal. Comparing Count with the list
        // length works because an unfiltered set holds no name twice.
        EXPECT_EQ(ViewNames(set.get()).size(), c.items.size());
        EXPECT_EQ(SetCount(set.get()), c.items.size());
    }
}

}  // namespace
}  // namespace lumora_e2e
