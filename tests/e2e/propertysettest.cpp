/*
 * Drives one plant object and its property sets through script calls and turns the results into
 * plain strings and numbers that tests can compare. StartWith fills m_model and m_object,
 * GetProperties queries m_object, and the static helpers read a returned set by Item position, by
 * its array view or by Count. TearDown lets go of the objects first and then expects the property
 * and property set counters to be back at zero, so a test must not keep references of its own
 * beyond its body.
 */
#include "propertysettest.h"

#include "hmishd/scriptobject.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_e2e {

namespace {

// A value that cannot be turned into text gives "?", which keeps it apart from the "" of an empty
// variant or a null string.
std::wstring TextOf(const WQVARIANT& v)
{
    if (v.vt == WQVT_STR) {
        return v.strVal ? std::wstring(WqStringText(v.strVal)) : L"";
    }
    if (v.vt == WQVT_EMPTY) {
        return L"";
    }
    TVar text;
    if (WQ_FAILED(WqVariantChangeType(&text.v, &v, 0, WQVT_STR)) || text.v.vt != WQVT_STR) {
        return L"?";
    }
    return WqStringText(text.v.strVal);
}

}  // namespace

void PropertySetTest::TearDown()
{
    // Dispose has to come before the Reset: properties of the last query still hold the object, so
    // dropping this reference alone would leave them in the counters below.
    if (m_object) {
        Dispose(m_object.get());
    }
    m_object.Reset();
    m_model.Reset();
    if (rt) {
        EXPECT_TRUE(rt->WaitIdle());
        if (rt->Scripts() != nullptr) {
            // Engines still at work could hold properties, so the counters are read only after
            // this wait.
            EXPECT_TRUE(rt->Scripts()->WaitEnginesIdle(std::chrono::seconds(10)));
            EXPECT_EQ(Counter(kPropertyCounter), 0u) << "properties left";
            EXPECT_EQ(Counter(kPropertySetCounter), 0u) << "property sets left";
        }
    }
    // Undoes the trace settings of StartWith, so that they do not carry over into the next test.
    zephtrace::testing::SetCapture(false);
    zephtrace::testing::SetFlagsWord("Orvanel", 0);
    ModuleTest::TearDown();
}

void PropertySetTest::StartWith(const wchar_t* node, const char* plantXml,
                                const MemRuntime::RuntimeOptions& options)
{
    Start(plantXml, options);
    zephtrace::testing::SetFlagsWord("Orvanel", 3);
    zephtrace::testing::SetCapture(true);
    m_model = NewPlantModel();
    // A fatal assertion leaves only this function, not the test that called it.
    ASSERT_TRUE(m_model);
    // With a null node m_object stays null, and TearDown then skips Dispose.
    if (node != nullptr) {
        m_object = GetPlantObject(m_model.get(), node);
        ASSERT_TRUE(m_object);
    }
}

Ptr<IWqDispatch> PropertySetTest::GetProperties(const TVar* filter, WQRESULT* code)
{
    TVar result;
    std::vector<WQVARIANT> args;
    if (filter != nullptr) {
        args.push_back(filter->v);
    }
    const WQRESULT hr = Script::Call(m_object.get(), L"GetProperties", args, &result);
    if (code != nullptr) {
        *code = hr;
    }
    // An empty result passes whatever the code is; judging the code is left to the caller.
    if (result.v.vt != WQVT_EMPTY) {
        EXPECT_EQ(result.v.vt, WQVT_DISPATCH);
    }
    return Script::ObjectIn(result);
}

std::vector<Ptr<IWqDispatch>> PropertySetTest::ItemOrder(IWqDispatch* set)
{
    std::vector<Ptr<IWqDispatch>> order;
    // Item counts from 1 and its first failure ends the loop: with two properties, positions 1 and
    // 2 are stored and 3 stops it.
    for (int32_t position = 1;; ++position) {
        TVar key;
        key.v.vt = WQVT_I4;
        key.v.lVal = position;
        TVar result;
        if (WQ_FAILED(CallSet(set, L"Item", {key.v}, &result))) {
            // A failed Item must also leave its result empty.
            EXPECT_EQ(result.v.vt, WQVT_EMPTY);
            break;
        }
        order.push_back(Script::ObjectIn(result));
    }
    return order;
}

std::vector<std::wstring> PropertySetTest::ItemNames(IWqDispatch* set)
{
    std::vector<std::wstring> names;
    for (const auto& property : ItemOrder(set)) {
        names.push_back(Script::Text(property.get(), L"Name"));
    }
    return names;
}

std::vector<std::wstring> PropertySetTest::ViewNames(IWqDispatch* set)
{
    std::vector<std::wstring> names;
    Ptr<IWqArrayVariant> view;
    // The ASSERT macros need a void function, so this one uses EXPECT and returns early on a null
    // view.
    EXPECT_EQ(set->QueryInterface(IID_IWqArrayVariant, reinterpret_cast<void**>(view.Out())),
              WQ_S_OK);
    if (!view) {
        return names;
    }
    uint32_t count = 0;
    EXPECT_EQ(view->Count(&count), WQ_S_OK);
    // The view counts from 0, unlike Item.
    for (uint32_t i = 0; i < count; ++i) {
        TVar element;
        EXPECT_EQ(view->ElementAt(i, &element.v), WQ_S_OK);
        Ptr<IWqDispatch> property = Script::ObjectIn(element);
        // The "?" keeps a place for an element without an object, so the list stays as long as the
        // view.
        names.push_back(property ? Script::Text(property.get(), L"Name") : L"?");
    }
    return names;
}

uint64_t PropertySetTest::SetCount(IWqDispatch* set)
{
    TVar count;
    EXPECT_EQ(Script::Get(set, L"Count", &count), WQ_S_OK);
    EXPECT_EQ(count.v.vt, WQVT_UI8);
    return count.v.ullVal;
}

SeenProperty PropertySetTest::Seen(IWqDispatch* property)
{
    SeenProperty seen;
    seen.name = Script::Text(property, L"Name");
    TVar value, quality, time, error;
    EXPECT_EQ(Script::Get(property, L"Value", &value), WQ_S_OK);
    EXPECT_EQ(Script::Get(property, L"QualityCode", &quality), WQ_S_OK);
    EXPECT_EQ(Script::Get(property, L"TimeStamp", &time), WQ_S_OK);
    EXPECT_EQ(Script::Get(property, L"LastError", &error), WQ_S_OK);
    seen.value = TextOf(value.v);
    seen.quality = quality.v.ulVal;
    seen.timeStamp = time.v.ullVal;
    seen.lastError = error.v.ulVal;
    return seen;
}

std::wstring PropertySetTest::ItemName(IWqDispatch* set, const TVar& key, WQRESULT* code)
{
    TVar result;
    *code = CallSet(set, L"Item", {key.v}, &result);
    Ptr<IWqDispatch> property = Script::ObjectIn(result);
    if (!property) {
        // A missing property must come as an empty result, not as a value of another type.
        EXPECT_EQ(result.v.vt, WQVT_EMPTY);
        return L"";
    }
    return Script::Text(property.get(), L"Name");
}

WQRESULT PropertySetTest::CallSet(IWqDispatch* set, const wchar_t* name,
                                  std::vector<WQVARIANT> args, TVar* result)
{
    // Takes the result when the caller passes no place for it.
    TVar ignored;
    return Script::Call(set, name, std::move(args), result != nullptr ? result : &ignored);
}

void PropertySetTest::Dispose(IWqDispatch* object)
{
    Ptr<IScriptDispose> dispose;
    ASSERT_EQ(object->QueryInterface(IID_IScriptDispose, reinterpret_cast<void**>(dispose.Out())),
              WQ_S_OK);
    EXPECT_EQ(dispose->Dispose(), WQ_S_OK);
}

std::vector<std::wstring> NamesIn(const TVar& array)
{
    std::vector<std::wstring> names;
    // Any other type, an empty result included, gives the same empty list as an array without
    // elements.
    if (array.v.vt != (WQVT_ARRAY | WQVT_VARIANT)) {
        return names;
    }
    const uint32_t count = lumora_test::Count(array.v);
    for (uint32_t i = 0; i < count; ++i) {
        TVar element = lumora_test::At(array.v, i);
        Ptr<IWqDispatch> property = Script::ObjectIn(element);
        names.push_back(property ? Script::Text(property.get(), L"Name") : L"?");
    }
    return names;
}

}  // namespace lumora_e2e
