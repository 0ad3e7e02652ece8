// The script classes on any calls, as a script engine would make them:
// GetIDsOfNames with any names and counts, Invoke with any member id, any
// invoke kind, any number of arguments of any type (objects of the run
// among them; values, variants and arrays by reference; arrays whose type
// code disagrees with their elements) and with or without a result, on the
// plant model, plant objects (found, navigated to, or made by the class
// factory), properties, property sets and alarm subscriptions. Each call's
// arguments are freed as soon as it returns, as a script engine frees them;
// every result is read, and at the end of an input each object's stored
// settings are read back, so that a pointer the module kept into an
// argument is caught. The in-memory runtime answers over a small plant; the
// input also chooses how each source answers (inside the call, on its
// worker, refused, failed, dropped, twice, malformed in any of the runtime's
// ways: another type, short, null array, scalar, a foreign, null or all-zero
// row, a spoilt alarm).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzzbytes.h"
#include "fuzzvalues.h"
#include "hmishd/scriptobject.h"
#include "klav/klavhost.h"
#include "memruntime/memruntime.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/orvanelmodule.h"

namespace {

using namespace CCLumora;
using lumora_fuzz::ByteReader;
using lumora_fuzz::Touch;
using lumora_fuzz::ValueMaker;
using MemRuntime::AnswerPlan;
using MemRuntime::Malformation;
using MemRuntime::Source;

constexpr const char* kPlant = R"(<plant localSystem="Plant1" language="1033">
  <system name="Plant1" id="1" defaultView="Production">
    <connection name="PLC"/>
    <screen name="Faceplate" path="Screens/Tank"/>
    <nodeType name="Area"/>
    <nodeType name="Tank">
      <property name="Level" type="int32"/>
      <property name="Name" type="string" access="read" default="x"/>
    </nodeType>
    <view name="Production"/>
    <view name="Service"/>
    <node id="1" name="Area1" type="Area">
      <path view="Production">Area1</path>
      <path view="Service">Area1</path>
    </node>
    <node id="2" name="Tank1" type="Tank" displayName="Tank 1">
      <path view="Production">Area1/Tank1</path>
      <path view="Service">Area1/Tank1</path>
      <value property="Level" value="72"/>
      <screen name="Faceplate"/>
    </node>
    <node id="3" name="Tank2" type="Tank">
      <path view="Production">Area1/Tank2</path>
    </node>
    <alarm id="1" node="Tank1" tag="Level" priority="10" text="Level high" connection="PLC"/>
    <alarm id="2" node="Area1" state="acknowledged" connection="PLC"/>
  </system>
</plant>)";

const std::vector<std::wstring> kWords = {L"Tank1",
                                          L"Area1/Tank1",
                                          L"Plant1::Tank1",
                                          L"Plant1.Production::Area1/Tank1",
                                          L"Area1",
                                          L"Production",
                                          L"Service",
                                          L"Tank",
                                          L"Level",
                                          L"*",
                                          L"true",
                                          L"0",
                                          L"Plant1",
                                          L"Severity > 1",
                                          L"'",
                                          L""};

const std::vector<std::wstring> kMemberNames = {L"GetPlantObject",
                                                L"LastError",
                                                L"GetPlantObjectsByType",
                                                L"Name",
                                                L"Parent",
                                                L"Children",
                                                L"GetChild",
                                                L"PlantViewPaths",
                                                L"CurrentPlantView",
                                                L"InstanceScreens",
                                                L"GetProperties",
                                                L"GetActiveAlarms",
                                                L"CreateAlarmSubscription",
                                                L"Value",
                                                L"QualityCode",
                                                L"TimeStamp",
                                                L"Read",
                                                L"Write",
                                                L"Start",
                                                L"Stop",
                                                L"OnAlarm",
                                                L"Filter",
                                                L"IncludeChildren",
                                                L"Language",
                                                L"SystemNames",
                                                L"Dispose",
                                                L"lastError",
                                                L"NoSuchMember"};

constexpr uint32_t kMaxObjects = 12;

MemRuntime::Runtime* g_runtime = nullptr;

// The plans an input may give a source; none of them holds an answer back.
AnswerPlan Plan(ByteReader& reader)
{
    switch (reader.Below(9)) {
        case 0:
            return AnswerPlan::OnWorker();
        case 1:
            return AnswerPlan::Refused(static_cast<WQRESULT>(reader.U32() | 0x80000000u));
        case 2:
            return AnswerPlan::Failed(static_cast<WQRESULT>(reader.U32() | 0x80000000u));
        case 3:
            return AnswerPlan::Malformed(reader.Below(12),
                                         static_cast<Malformation>(reader.Below(10)));
        case 4:
            return AnswerPlan::Dropped();
        case 5:
            return AnswerPlan::Twice();
        default:
            return AnswerPlan::Inline();
    }
}

// Calls member `name` of `object` when it has one, with `arg` or without;
// the result is read.
void CallIfThere(IWqDispatch* object, const wchar_t* name, uint32_t kind, WQVARIANT* arg)
{
    WQSTR text = WqCreateString(name);
    int32_t id = 0;
    const WQRESULT found = object->GetIDsOfNames(&text, 1, &id);
    WqDestroyString(text);
    if (WQ_SUCCEEDED(found)) {
        WQDISPPARAMS params{arg, nullptr, arg != nullptr ? 1u : 0u};
        WQVARIANT result;
        WqVariantInit(&result);
        object->Invoke(id, kind, &params, &result);
        Touch(result);
        WqVariantClear(&result);
    }
}

// The settings and values that members store, read back.
constexpr const wchar_t* kStoredMembers[] = {
    L"Value", L"SystemNames", L"Filter", L"Language", L"QualityCode", L"TimeStamp", L"LastError"};

class Objects {
public:
    // Disposes of every object and drops what the calls stored of other
    // objects, as a script engine does when the script ends: it breaks the
    // cycles of a plant object and the properties it keeps, and those a
    // script made (a property holding itself as its value, a subscription
    // holding itself among its system names or as its callback, a property
    // set keeping itself as its last Add argument); then releases.
    ~Objects()
    {
        WQVARIANT empty;
        WqVariantInit(&empty);
        for (IWqDispatch* object : m_objects) {
            for (const wchar_t* member : kStoredMembers) {
                CallIfThere(object, member, WQ_INVOKE_PROPERTYGET, nullptr);
            }
            IScriptDispose* dispose = nullptr;
            if (object->QueryInterface(IID_IScriptDispose, reinterpret_cast<void**>(&dispose)) ==
                    WQ_S_OK &&
                dispose != nullptr) {
                dispose->Dispose();
                dispose->Release();
            }
            CallIfThere(object, L"Stop", WQ_INVOKE_METHOD, nullptr);
            CallIfThere(object, L"OnAlarm", WQ_INVOKE_PROPERTYPUT, &empty);
            CallIfThere(object, L"Value", WQ_INVOKE_PROPERTYPUT, &empty);
            CallIfThere(object, L"SystemNames", WQ_INVOKE_PROPERTYPUT, &empty);
            CallIfThere(object, L"Add", WQ_INVOKE_METHOD, &empty);
        }
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
            (*it)->Release();
        }
    }
    // Takes one reference over.
    void Add(IWqDispatch* object)
    {
        if (object == nullptr) {
            return;
        }
        if (m_objects.size() >= kMaxObjects) {
            object->Release();
            return;
        }
        m_objects.push_back(object);
    }
    IWqDispatch* Pick(ByteReader& reader) const
    {
        return m_objects.empty() ? nullptr
                                 : m_objects[reader.Below(static_cast<uint32_t>(m_objects.size()))];
    }
    const std::vector<IWqDispatch*>& All() const { return m_objects; }

private:
    std::vector<IWqDispatch*> m_objects;
};

IWqDispatch* Create(const CLSID& clsid)
{
    IWqDispatch* object = nullptr;
    if (WqCreateInstanceModule(&clsid, nullptr, &IID_IWqDispatch, nullptr,
                               reinterpret_cast<void**>(&object)) != WQ_S_OK) {
        return nullptr;
    }
    return object;
}

// A property of `object` when it is a plant object, by a reference of the
// plant or any other.
IWqDispatch* NewProperty(ByteReader& reader, ValueMaker& values, IWqDispatch* object)
{
    IScriptHmiPlantObject* script = nullptr;
    if (object == nullptr || object->QueryInterface(IID_IScriptHmiPlantObject,
                                                    reinterpret_cast<void**>(&script)) != WQ_S_OK) {
        return nullptr;
    }
    auto* plantObject = static_cast<CHmiPlantObject*>(script);
    const std::shared_ptr<CHmiPlantObject> owner = MakeSharedInterfacePtr(plantObject);
    script->Release();
    const REF ref = reader.Flag() ? g_runtime->PropertyRefOf(L"Tank1", L"Level") : values.Ref();
    ValueMaker::Scope call(values);
    const WQVARIANT& name = values.Make();
    auto* property = new CHmiPlantObjectProperty(owner, name, CWqREF(&ref));
    property->AddRef();
    return static_cast<IScriptHmiPlantObjectProperty*>(property);
}

void Invoke(ByteReader& reader, ValueMaker& values, Objects& objects, IWqDispatch* object)
{
    int32_t id = 0;
    switch (reader.Below(4)) {
        case 0: {
            const std::wstring& name =
                kMemberNames[reader.Below(static_cast<uint32_t>(kMemberNames.size()))];
            WQSTR text = WqCreateStringLen(name.data(), static_cast<uint32_t>(name.size()));
            object->GetIDsOfNames(&text, 1, &id);
            WqDestroyString(text);
            break;
        }
        case 1:
            id = static_cast<int32_t>(reader.U32());
            break;
        default:
            id = static_cast<int32_t>(reader.Below(17)) - 1;
            break;
    }
    const uint32_t kind = reader.Below(8) == 0 ? reader.U32() : reader.Below(5);
    values.SetObjects(objects.All());
    WQVARIANT result;
    WqVariantInit(&result);
    {
        // The arguments live for the call only, as a script engine's do.
        ValueMaker::Scope call(values);
        WQVARIANT args[3] = {values.Make(), values.Make(), values.Make()};
        WQDISPPARAMS params{args, nullptr, reader.Below(4)};
        const bool withParams = reader.Below(6) != 0;
        const bool withResult = reader.Below(6) != 0;
        object->Invoke(id, kind, withParams ? &params : nullptr, withResult ? &result : nullptr);
    }
    Touch(result);
    if (result.vt == WQVT_DISPATCH && result.pdispVal != nullptr) {
        result.pdispVal->AddRef();
        objects.Add(result.pdispVal);
    }
    WqVariantClear(&result);
}

void LookUpNames(ByteReader& reader, ValueMaker& values, IWqDispatch* object)
{
    const uint32_t count = reader.Below(4);
    WQSTR names[3] = {};
    for (uint32_t i = 0; i < count; ++i) {
        if (reader.Flag()) {
            const std::wstring& name =
                kMemberNames[reader.Below(static_cast<uint32_t>(kMemberNames.size()))];
            names[i] = WqCreateStringLen(name.data(), static_cast<uint32_t>(name.size()));
        } else {
            names[i] = values.Text();
        }
    }
    int32_t ids[3] = {};
    const bool withNames = count != 0 || !reader.Flag();
    const bool withIds = reader.Below(8) != 0;
    object->GetIDsOfNames(withNames ? names : nullptr, count, withIds ? ids : nullptr);
    for (WQSTR name : names) {
        WqDestroyString(name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Waits with a time limit end at once: no input waits out a time-out.
    KlavTestSetInstantTimeouts(true);
    std::string error;
    g_runtime = MemRuntime::Runtime::StartFromText(kPlant, {}, &error).release();
    if (g_runtime == nullptr) {
        std::fprintf(stderr, "no runtime: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader(data, size);
    for (Source source : {Source::Cpm, Source::Browsing, Source::Enum, Source::Alarm}) {
        g_runtime->SetAnswer(source, Plan(reader));
    }
    {
        ValueMaker values(reader, kWords);
        Objects objects;
        objects.Add(Create(CLSID_HMIPlantModel));
        if (reader.Flag()) {
            objects.Add(Create(CLSID_HMIPlantObject));
        }
        const uint32_t steps = reader.Below(24) + 1;
        for (uint32_t i = 0; i < steps && !reader.Empty(); ++i) {
            IWqDispatch* object = objects.Pick(reader);
            if (object == nullptr) {
                break;
            }
            switch (reader.Below(8)) {
                case 0:
                    LookUpNames(reader, values, object);
                    break;
                case 1:
                    objects.Add(NewProperty(reader, values, object));
                    break;
                default:
                    Invoke(reader, values, objects, object);
                    break;
            }
        }
    }
    // Nothing of this input reaches the next one.
    g_runtime->WaitIdle();
    g_runtime->ResetAnswers();
    return 0;
}
