// The module's answers from its data sources on any columns: every
// plant-model and browsing answer that a request takes, and every alarm
// batch and notification, with columns of the right type and any count, of
// another type, null arrays, arrays whose type code and element type
// disagree, values and elements by reference, unknown type codes, extreme
// lower bounds, rows naming foreign, null or all-zero references, two
// answers or none. The answers enter where the sources' answers enter, the
// reply objects' OnReply and the alarm sink's notifications (fuzzsources.h),
// in storage freed when each call returns, during the module's own requests:
// HMIPlantModel.GetPlantObject, then the plant object's members (views,
// navigation, instance screens) and a property's Read and Write; each
// request of the two source handlers with the conversions of its answer
// (plant objects from nodes and browse rows, property rows); a property
// set's Read, Write, ReadAsync and WriteAsync; and alarm subscriptions, with
// a callback and read-once. Afterwards everything the module kept (property
// values, callback arguments, promise values) is read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzzbytes.h"
#include "fuzzsources.h"
#include "fuzzvalues.h"
#include "klav/klavhost.h"
#include "memruntime/memruntime.h"
#include "memruntime/scriptservices.h"
#include "memruntime/scriptservices_testing.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/cpmsourcehandler.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/hmiplantobjectpropertyset.h"
#include "orvanel/orvanelmodule.h"
#include "orvanel/plantmodeldatahelper.h"
#include "orvanel/propertyreplyrows.h"
#include "scriptcall.h"

namespace {

using namespace CCLumora;
using lumora_fuzz::ByteReader;
using lumora_fuzz::Touch;
using lumora_fuzz::ValueMaker;

constexpr const char* kPlant = R"(<plant localSystem="Plant1"><system name="Plant1" id="1">
  <nodeType name="Tank"><property name="Level" type="int32"/></nodeType>
  <view name="Production"/>
  <node id="10" name="Tank1" type="Tank"><path view="Production">Tank1</path></node>
</system></plant>)";

// What the answers' texts try besides new ones.
const std::vector<std::wstring> kWords = {
    L"Tank1", L"Plant1::Tank1", L"Production", L"Plant1.Production::Tank1", L"Tank1/Level",
    L"",      L"Level",         L"Plant1"};

// References the answers' rows try besides new ones (an array element may
// also have none): the system, the node and its property, an alarm, one that
// nothing asked for and the all-zero one.
const std::vector<REF> kRefs = {
    MemRuntime::SystemRef(1),          MemRuntime::NodeRef(1, 10),
    MemRuntime::PropertyRef(1, 10, 1), MemRuntime::PropertyRef(1, 10, 2),
    MemRuntime::EventRef(1, 1, 1),     MemRuntime::ConnectionRef(1, 1),
    MemRuntime::kForeignRef,           REF{}};

// The plant object's members that ask the sources, and those that show what
// the answers left.
constexpr const wchar_t* kObjectMembers[] = {L"Name",      L"PlantViewPaths", L"CurrentPlantView",
                                             L"Parent",    L"Children",       L"GetChild",
                                             L"LastError", L"InstanceScreens"};

struct Process {
    std::unique_ptr<MemRuntime::Runtime> runtime;
    std::unique_ptr<lumora_fuzz::FuzzSources> sources;
};

Process* g_process = nullptr;

CWqVariant Owned(const WQVARIANT& value)
{
    CWqVariant copy;
    copy.Assign(value);
    return copy;
}

CHmiPlantObject* PlantObjectIn(const WQVARIANT& v)
{
    if (v.vt != WQVT_DISPATCH || v.pdispVal == nullptr) {
        return nullptr;
    }
    return static_cast<CHmiPlantObject*>(static_cast<IScriptHmiPlantObject*>(v.pdispVal));
}

// Calls members of `object` chosen by the input; a property of it reads and
// writes.
void UseObject(ByteReader& reader, ValueMaker& values, CHmiPlantObject* object)
{
    const uint32_t calls = reader.Below(6);
    for (uint32_t i = 0; i < calls; ++i) {
        const wchar_t* member = reader.Pick(kObjectMembers);
        const uint32_t kind = reader.Below(3) + 1;
        WQVARIANT args[1] = {values.Make()};
        WQVARIANT result;
        WqVariantInit(&result);
        const uint32_t count = reader.Below(2);
        lumora_support::CallMember(object, member, kind, args, count, &result);
        WqVariantClear(&result);
    }
    if (reader.Flag()) {
        const std::shared_ptr<CHmiPlantObject> owner = MakeSharedInterfacePtr(object);
        const REF ref = values.Ref();
        const WQVARIANT& name = values.Make();
        auto* property = new CHmiPlantObjectProperty(owner, name, CWqREF(&ref));
        property->AddRef();
        WQVARIANT result;
        WqVariantInit(&result);
        property->Read(&result);
        WqVariantClear(&result);
        property->Write(values.Make());
        property->Release();
    }
}

void LookUp(ByteReader& reader, ValueMaker& values)
{
    IWqDispatch* model = nullptr;
    if (WqCreateInstanceModule(&CLSID_HMIPlantModel, nullptr, &IID_IWqDispatch, nullptr,
                               reinterpret_cast<void**>(&model)) != WQ_S_OK) {
        return;
    }
    const uint32_t lookUps = reader.Below(3) + 1;
    for (uint32_t i = 0; i < lookUps; ++i) {
        WQVARIANT args[1] = {values.Make()};
        WQVARIANT result;
        WqVariantInit(&result);
        lumora_support::CallMember(model, L"GetPlantObject", WQ_INVOKE_METHOD, args, 1, &result);
        if (CHmiPlantObject* object = PlantObjectIn(result)) {
            UseObject(reader, values, object);
        }
        WqVariantClear(&result);
    }
    model->Release();
}

// A plant object of the plant's node, with one reference for the caller.
CHmiPlantObject* NewPlantObject(const std::shared_ptr<CHmiPlantModel>& model)
{
    const REF node = MemRuntime::NodeRef(1, 10);
    auto* object = new CHmiPlantObject(model, CWqREF(&node), CWqString(L"Tank1"));
    object->AddRef();
    return object;
}

std::shared_ptr<CHmiPlantModel> NewPlantModel()
{
    auto* model = new CHmiPlantModel();
    model->AddRef();
    std::shared_ptr<CHmiPlantModel> owner = MakeSharedInterfacePtr(model);
    model->Release();
    return owner;
}

// Reads all that a property shows.
void TouchProperty(CHmiPlantObjectProperty* property)
{
    using Getter = WQRESULT (CHmiPlantObjectProperty::*)(WQVARIANT*);
    for (const Getter get : {static_cast<Getter>(&CHmiPlantObjectProperty::get_Value),
                             static_cast<Getter>(&CHmiPlantObjectProperty::get_QualityCode),
                             static_cast<Getter>(&CHmiPlantObjectProperty::get_TimeStamp),
                             static_cast<Getter>(&CHmiPlantObjectProperty::get_LastError)}) {
        WQVARIANT result;
        WqVariantInit(&result);
        (property->*get)(&result);
        Touch(result);
        WqVariantClear(&result);
    }
}

// The value a promise in `result` was settled with, read.
void TouchPromise(const WQVARIANT& result)
{
    if ((result.vt != WQVT_UNKNOWN && result.vt != WQVT_DISPATCH) || result.punkVal == nullptr) {
        return;
    }
    if (MemRuntime::TestScriptPromise* promise = MemRuntime::AsTestPromise(result.punkVal)) {
        WQVARIANT value;
        WqVariantInit(&value);
        if (WQ_SUCCEEDED(promise->CopyValue(&value))) {
            Touch(value);
        }
        WqVariantClear(&value);
    }
}

// A property set of the plant object with properties of the input's
// references, read and written with the answers of the input; each
// property's values are read afterwards.
void PropertySet(ByteReader& reader, ValueMaker& values,
                 const std::shared_ptr<CHmiPlantObject>& owner)
{
    CPlantPropertyContainer properties;
    const uint32_t count = reader.Below(5);
    for (uint32_t i = 0; i < count; ++i) {
        const REF ref = values.Ref();
        const CWqString name(kWords[reader.Below(static_cast<uint32_t>(kWords.size()))].c_str());
        WQVARIANT nameValue;
        WqVariantInit(&nameValue);
        nameValue.vt = WQVT_STR;
        nameValue.strVal = name.Handle();
        const CPlantPropertyPtr property(
            new CHmiPlantObjectProperty(owner, nameValue, CWqREF(&ref)));
        properties.Admit(property, CWqREF(&ref), name);
    }
    auto* set = new CHmiPlantObjectPropertySet(properties, owner);
    set->AddRef();
    const uint32_t steps = reader.Below(8) + 1;
    for (uint32_t i = 0; i < steps; ++i) {
        WQVARIANT result;
        WqVariantInit(&result);
        switch (reader.Below(6)) {
            case 0:
                set->Read();
                break;
            case 1:
                set->Write();
                break;
            case 2:
                set->ReadAsync(&result);
                break;
            case 3:
                set->WriteAsync(&result);
                break;
            case 4:
                // A value to write, lent for the call.
                if (!properties.inOrder.empty()) {
                    ValueMaker::Scope call(values);
                    const uint32_t which =
                        reader.Below(static_cast<uint32_t>(properties.inOrder.size()));
                    properties.inOrder[which]->put_Value(values.Make());
                }
                break;
            default: {
                ValueMaker::Scope call(values);
                set->Item(values.Make(), &result);
                break;
            }
        }
        g_process->runtime->Scripts()->WaitEnginesIdle(std::chrono::seconds(10));
        TouchPromise(result);
        Touch(result);
        WqVariantClear(&result);
    }
    for (const CPlantPropertyPtr& property : properties.inOrder) {
        TouchProperty(property.get());
    }
    WQVARIANT self;
    WqVariantInit(&self);
    self.vt = WQVT_UNKNOWN;
    self.punkVal = static_cast<IWqArrayVariant*>(set);
    Touch(self);
    set->Release();
}

// The arguments the callback received, read.
void TouchCalls(MemRuntime::RecordingCallback* callback)
{
    g_process->runtime->Scripts()->WaitEnginesIdle(std::chrono::seconds(10));
    for (size_t i = 0; i < callback->CallCount(); ++i) {
        for (const WQVARIANT& arg : callback->RecordedAt(i).args) {
            Touch(arg);
        }
    }
}

// The plant object's alarms, read once, or a subscription with a callback
// that the input starts, stops, sets up and notifies.
void Alarms(ByteReader& reader, ValueMaker& values, CHmiPlantObject* object)
{
    if (reader.Flag()) {
        WQVARIANT result;
        WqVariantInit(&result);
        {
            ValueMaker::Scope call(values);
            WQVARIANT* const args[] = {&values.Make(), &values.Make(), &values.Make()};
            object->GetActiveAlarms(args[0], args[1], args[2], &result);
        }
        g_process->runtime->Scripts()->WaitEnginesIdle(std::chrono::seconds(10));
        TouchPromise(result);
        WqVariantClear(&result);
        return;
    }
    WQVARIANT made;
    WqVariantInit(&made);
    object->CreateAlarmSubscription(&made);
    if (made.vt != WQVT_DISPATCH || made.pdispVal == nullptr) {
        WqVariantClear(&made);
        return;
    }
    IWqDispatch* const subscription = made.pdispVal;
    MemRuntime::RecordingCallback* const callback = g_process->runtime->Scripts()->CreateCallback();
    WQVARIANT onAlarm;
    WqVariantInit(&onAlarm);
    onAlarm.vt = WQVT_UNKNOWN;
    onAlarm.punkVal = callback;
    lumora_support::CallMember(subscription, L"OnAlarm", WQ_INVOKE_PROPERTYPUT, &onAlarm, 1,
                               nullptr);
    constexpr const wchar_t* kSettings[] = {L"Filter", L"Language", L"SystemNames",
                                            L"IncludeChildren"};
    const uint32_t steps = reader.Below(8) + 1;
    for (uint32_t i = 0; i < steps; ++i) {
        WQVARIANT result;
        WqVariantInit(&result);
        switch (reader.Below(5)) {
            case 0:
            case 1:
                lumora_support::CallMember(subscription, L"Start", WQ_INVOKE_METHOD, nullptr, 0,
                                           &result);
                break;
            case 2:
                lumora_support::CallMember(subscription, L"Stop", WQ_INVOKE_METHOD, nullptr, 0,
                                           &result);
                break;
            case 3: {
                ValueMaker::Scope call(values);
                const wchar_t* const setting = reader.Pick(kSettings);
                lumora_support::CallMember(subscription, setting, WQ_INVOKE_PROPERTYPUT,
                                           &values.Make(), 1, nullptr);
                break;
            }
            default:
                lumora_fuzz::FuzzSources::Notify(reader.Below(4) + 1);
                break;
        }
        Touch(result);
        WqVariantClear(&result);
    }
    TouchCalls(callback);
    lumora_support::CallMember(subscription, L"Stop", WQ_INVOKE_METHOD, nullptr, 0, nullptr);
    WQVARIANT empty;
    WqVariantInit(&empty);
    lumora_support::CallMember(subscription, L"OnAlarm", WQ_INVOKE_PROPERTYPUT, &empty, 1, nullptr);
    callback->Release();
    WqVariantClear(&made);
}

// A plant object of the plant's node: its property set or its alarms.
void PlantObject(ByteReader& reader, ValueMaker& values)
{
    values.SetRefs(kRefs);
    CHmiPlantObject* const object = NewPlantObject(NewPlantModel());
    if (reader.Flag()) {
        PropertySet(reader, values, MakeSharedInterfacePtr(object));
    } else {
        Alarms(reader, values, object);
    }
    lumora_fuzz::FuzzSources::DropSinks();
    object->Dispose();
    object->Release();
}

// One request of each handler kind the input picks, and the conversion of
// its answer.
void Requests(ByteReader& reader, ValueMaker& values)
{
    auto* model = new CHmiPlantModel();
    model->AddRef();
    const std::shared_ptr<CHmiPlantModel> owner = MakeSharedInterfacePtr(model);
    model->Release();
    CWqInterfacePtr<CCpmSourceHandler> handler(new CCpmSourceHandler());
    CWqInterfacePtr<CBrowsingSourceHandler> browser(new CBrowsingSourceHandler(owner));
    CPlantObjectMap objects;
    const uint32_t requests = reader.Below(6) + 1;
    for (uint32_t i = 0; i < requests; ++i) {
        switch (reader.Below(7)) {
            case 0: {
                CPropertyReadResult block;
                handler->Read(owner->GetCpmSource(), values.Make(), &block);
                const CPropertyReadRows rows(block);
                for (uint32_t row = 0; row < rows.Count() && row < 64; ++row) {
                    CPropertyReadRow read;
                    rows.Row(row, &read);
                }
                break;
            }
            case 1: {
                CPropertyWriteResult block;
                const WQVARIANT& refs = values.Make();
                handler->Write(owner->GetCpmSource(), refs, values.Make(), &block);
                const CPropertyWriteRows rows(block);
                for (uint32_t row = 0; row < rows.Count() && row < 64; ++row) {
                    CWqREF node;
                    uint32_t error = 0;
                    rows.Row(row, &node, &error);
                }
                break;
            }
            case 2: {
                CPropertyReadResult block;
                CWqString text(L"Tank");
                handler->Query(owner->GetCpmSource(), values.Make(), text.Handle(), nullptr,
                               text.Handle(), &block);
                break;
            }
            case 3: {
                CNodeReadResult block;
                WQVARIANT nodes;
                WqVariantInit(&nodes);
                WqVariantCopy(&nodes, &values.Make());
                handler->ReadNodes(owner->GetCpmSource(), &nodes, 0, &block);
                WqVariantClear(&nodes);
                CWqSafeArray viewPaths;
                CPlantModelDataHelper::PrepareReadNodes(block, viewPaths, owner, objects);
                break;
            }
            case 4: {
                CNodeTypeReadResult block;
                CWqVariant scope = Owned(values.Make());
                CWqVariant names = Owned(values.Make());
                handler->FindNodeTypes(owner->GetCpmSource(), std::move(scope), std::move(names),
                                       Owned(values.Make()), &block);
                break;
            }
            case 5: {
                CAttributeReadResult block;
                const WQVARIANT& refs = values.Make();
                handler->ReadAttributes(owner->GetCpmSource(), refs, values.Make(), &block);
                break;
            }
            default: {
                CBrowseResult block;
                WQVARIANT path;
                WqVariantInit(&path);
                WqVariantCopy(&path, &values.Make());
                browser->GetBrowsingSourceObjects(
                    0, reader.Flag() ? kBrowseChildren : kBrowseMembers, &path, &block);
                CWqVariant nodeIds;
                std::vector<CWqREF> refs;
                CPlantModelDataHelper::PrepareReadView(block, owner, nodeIds.Ptr(), objects, &refs);
                break;
            }
        }
    }
    CPlantModelDataHelper::ReleaseObjects(objects);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Waits with a time limit end at once: no input waits out a time-out.
    KlavTestSetInstantTimeouts(true);
    MemRuntime::RuntimeOptions options;
    options.cpmSource = false;
    options.browsingSource = false;
    options.alarmSource = false;
    std::string error;
    g_process = new Process;
    g_process->runtime = MemRuntime::Runtime::StartFromText(kPlant, options, &error);
    if (g_process->runtime == nullptr) {
        std::fprintf(stderr, "no runtime: %s\n", error.c_str());
        std::abort();
    }
    g_process->sources = std::make_unique<lumora_fuzz::FuzzSources>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader(data, size);
    {
        ValueMaker values(reader, kWords);
        lumora_fuzz::FuzzSources::AnswerFrom(&values, &reader);
        // Odd: a look-up; 0: handler requests; 2: a plant object's property
        // set or alarms.
        switch (reader.Below(4)) {
            case 1:
            case 3:
                LookUp(reader, values);
                break;
            case 2:
                PlantObject(reader, values);
                break;
            default:
                Requests(reader, values);
                break;
        }
        lumora_fuzz::FuzzSources::DropSinks();
        lumora_fuzz::FuzzSources::AnswerFrom(nullptr, nullptr);
    }
    return 0;
}
