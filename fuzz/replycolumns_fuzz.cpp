// The module's answers from its data sources on any columns: every
// plant-model and browsing answer that a request takes, with columns of the
// right type and any count, of another type, null arrays, arrays whose type
// code and element type disagree, values by reference, two answers or none.
// The answers enter where the sources' answers enter, the reply objects'
// OnReply (fuzzsources.h), during the module's own requests:
// HMIPlantModel.GetPlantObject, then the plant object's members (views,
// navigation, instance screens) and a property's Read and Write; and each
// request of the two source handlers with the conversions of its answer
// (plant objects from nodes and browse rows, property rows).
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
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/cpmsourcehandler.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/orvanelmodule.h"
#include "orvanel/plantmodeldatahelper.h"
#include "orvanel/propertyreplyrows.h"
#include "scriptcall.h"

namespace {

using namespace CCLumora;
using lumora_fuzz::ByteReader;
using lumora_fuzz::ValueMaker;

constexpr const char* kPlant = R"(<plant localSystem="Plant1"><system name="Plant1" id="1">
  <nodeType name="Tank"><property name="Level" type="int32"/></nodeType>
  <view name="Production"/>
  <node id="10" name="Tank1" type="Tank"><path view="Production">Tank1</path></node>
</system></plant>)";

// What the answers' texts try besides new ones.
const std::vector<std::wstring> kWords = {
    L"Tank1", L"Plant1::Tank1", L"Production", L"Plant1.Production::Tank1", L"Tank1/Level", L""};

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
        if (reader.Flag()) {
            LookUp(reader, values);
        } else {
            Requests(reader, values);
        }
        lumora_fuzz::FuzzSources::AnswerFrom(nullptr, nullptr);
    }
    return 0;
}
