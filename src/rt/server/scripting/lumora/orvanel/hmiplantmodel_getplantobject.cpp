// HMIPlantModel.GetPlantObject(name): the plant object for one name or path.
//
// The node is read through the plant-model source; exactly one node makes a
// plant object, whose current view is set from the name (a plain name is
// replaced by the node's first plant-view path first). The name is then
// browsed once through the browsing source, so that the object receives its
// browse name, and the object goes to the script. A name that matches no
// node, or several, leaves the result empty with success: scripts tell
// "not found" by the empty result. A node read that the handler rejects,
// whose columns differ in length or that holds a row without node fails
// the call.

#include <memory>
#include <new>
#include <utility>

#include "framework/arraytypes.h"
#include "framework/tracing.h"
#include "framework/zyberrorswap.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/cpmsourcehandler.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/plantmodeldatahelper.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr const char* kOperationName = "CCLumora::CHmiPlantModel::GetPlantObject";

const CWqString kDurationName = MakeDurationName(L"CCLumora::CHmiPlantModel::GetPlantObject");

// The one-element id list of a node read: an array of variants holding a
// copy of `name`, into `*ids`.
WQRESULT MakeIdList(const WQVARIANT& name, CWqVariant* ids)
{
    CWqSafeArray array;
    if (WQ_FAILED(array.Create(WQVT_VARIANT, 1, 1, 0))) {
        return WQ_E_FAIL;
    }
    const int32_t index = 0;
    const WQRESULT put = WqSafeArrayPutElement(array.Get(), &index, &name);
    if (WQ_FAILED(put)) {
        return put;
    }
    ids->Clear();
    ids->Get().vt = ArrayType::kVariant;
    ids->Get().parray = array.Detach();
    return WQ_S_OK;
}

// True for a text that names a path inside a view, not just a node.
bool HoldsPath(WQSTR text)
{
    for (const WQCHAR* c = WqStringText(text); *c != 0; ++c) {
        if (*c == L'/') {
            return true;
        }
    }
    return false;
}

}  // namespace

WQRESULT CHmiPlantModel::GetPlantObject(WQVARIANT* name, WQVARIANT* result)
{
    CWqVariant nameValue;
    WQRESULT code = WQ_S_OK;
    if (name == nullptr || result == nullptr) {
        code = WQ_E_POINTER;
    } else {
        // Lives only for this call, as the script's argument does: the
        // sources copy what they keep and the view takes its own string.
        code = WqVariantCopy(nameValue.Ptr(), name);
    }
    CDurationTrace duration(kDurationName);
    // Nothing of the previous call may reach this one.
    ResetCallScratch();

    CWqVariant ids;
    if (WQ_SUCCEEDED(code)) {
        code = MakeIdList(nameValue.Get(), &ids);
    }
    if (WQ_SUCCEEDED(code) && m_cpmSource) {
        try {
            code = FindPlantObject(nameValue, ids, result);
        } catch (const std::bad_alloc&) {
            code = WQ_E_OUTOFMEMORY;
        }
    }

    FinishSearch(code);
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

WQRESULT CHmiPlantModel::FindPlantObject(CWqVariant& name, CWqVariant& ids, WQVARIANT* result)
{
    // One owner for the handlers, the helpers and the objects they make.
    const std::shared_ptr<CHmiPlantModel> self = MakeSharedInterfacePtr(this);

    // Each handler makes one request: its answer is handed over, not copied.
    CWqInterfacePtr<CCpmSourceHandler> nodeHandler(new (std::nothrow)
                                                       CCpmSourceHandler(CAnswerHandOver::kMove));
    if (!nodeHandler) {
        return WQ_E_OUTOFMEMORY;
    }
    CNodeReadResult nodes;
    WQRESULT code = nodeHandler->ReadNodes(m_cpmSource, ids.Ptr(), m_language, &nodes);
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 ReadNodes Return Error %2",
                     kOperationName, static_cast<uint32_t>(code));
        return code;
    }
    // Asked by name: any node makes its object; a row without node fails the
    // call, as a rejected answer does.
    code = CPlantModelDataHelper::PrepareReadNodes(nodes, m_viewPaths, self, m_objectMap,
                                                   kOneNodeByName);
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1  Failed to get reply from PlantModel source", kOperationName);
        return code;
    }
    if (m_objectMap.size() != 1) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1  Failed to get node from PlantModel source", kOperationName);
        return code;
    }

    // A plain name becomes the node's first plant-view path; a path stays as
    // given. A value that is no text stays too.
    if (WQ_SUCCEEDED(WqVariantChangeType(name.Ptr(), name.Ptr(), 0, WQVT_STR)) &&
        !HoldsPath(name.Get().strVal) && m_viewPaths) {
        CWqVariant firstPath;
        const int32_t index = 0;
        if (WQ_SUCCEEDED(WqSafeArrayGetElement(m_viewPaths.Get(), &index, firstPath.Ptr())) &&
            firstPath.Get().vt == WQVT_STR) {
            name = std::move(firstPath);
        }
    }

    CWqInterfacePtr<CHmiPlantObject> object(m_objectMap.begin()->second);
    // Only a view name of the object changes its view; its result is not
    // looked at.
    object->put_CurrentPlantView(name.Get());

    // The browse consumes its own copy of the name; without memory for it
    // the call fails rather than browse something else.
    CWqVariant path;
    code = path.Assign(name.Get());
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 could not copy the name %2",
                     kOperationName, static_cast<uint32_t>(code));
        return code;
    }
    // Neither the browse nor the view read decides the result: without them
    // the object lacks only its browse name.
    CWqInterfacePtr<CBrowsingSourceHandler> browseHandler(
        new (std::nothrow) CBrowsingSourceHandler(self, CAnswerHandOver::kMove));
    if (!browseHandler) {
        return WQ_E_OUTOFMEMORY;
    }
    CBrowseResult browse;
    browseHandler->GetBrowsingSourceObjects(m_language, kBrowseNameItself, path.Ptr(), &browse,
                                            CBrowseResult::kConvertedColumns);
    // Of the browse only the names are read: no node-id list is made.
    CPlantModelDataHelper::PrepareReadView(browse, self, nullptr, m_objectMap, nullptr);

    if (WQ_SUCCEEDED(WqVariantClear(result))) {
        result->vt = WQVT_DISPATCH;
        result->pdispVal = static_cast<IScriptHmiPlantObject*>(object.detach());
    }
    return WQ_S_OK;
}

}  // namespace CCLumora
