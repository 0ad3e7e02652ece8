// HMIPlantObject's navigation (Parent, Children, GetChild) and instance
// screens.
//
// A navigation call browses the current view's path through the browsing
// source, reads the browsed nodes through the plant-model source and lets
// CPlantModelDataHelper turn both answers into plant objects, kept in a map
// of the call's own; each member then picks its result from the map. Nothing
// is kept between calls. An answer the handlers reject, or whose columns
// differ in length, fails the call; a row without node, or a node-read row
// of a node the read did not ask for, fails Parent and GetChild and is
// skipped (traced) by Children. InstanceScreens reads attribute 4 of the node and
// resolves its values through the plant model's name resolver.

#include <new>
#include <utility>

#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/resultcodes.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "framework/wqarrayinterfaceimpl.h"
#include "framework/wqsafearray.h"
#include "framework/zyberrorswap.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/cpmsourcehandler.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/plantmodeldatahelper.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

// The attribute that lists a node's instance screens, and the resolution
// that turns them into screen paths.
constexpr uint32_t kInstanceScreensAttribute = 4;
constexpr uint32_t kResolveInstanceScreens = 30;

const CWqString kParentDurationName = MakeDurationName(L"CCLumora::CHmiPlantObject::get_Parent");
const CWqString kChildrenDurationName =
    MakeDurationName(L"CCLumora::CHmiPlantObject::get_Children");
const CWqString kGetChildDurationName = MakeDurationName(L"CCLumora::CHmiPlantObject::GetChild");

// `object` as a script object (type 53, one added reference) in `*result`.
void ReturnObject(CHmiPlantObject* object, WQVARIANT* result) noexcept
{
    CWqVariant value;
    value.SetObject(static_cast<IScriptHmiPlantObject*>(object));
    MoveToResult(value, result);
}

// The result steps, run when the node read's conversion succeeded. Each
// gets the call's objects and that conversion's code and returns the
// member's code.

WQRESULT ParentStep(const CPlantObjectMap& objects, WQRESULT code, const WQVARIANT*,
                    WQVARIANT* result)
{
    if (objects.empty()) {
        return code;
    }
    ReturnObject(objects.begin()->second, result);
    return WQ_S_OK;
}

WQRESULT ChildrenStep(const CPlantObjectMap& objects, WQRESULT, const WQVARIANT*, WQVARIANT* result)
{
    if (objects.empty()) {
        return WQ_E_FAIL;
    }
    CWqSafeArray array;
    void* data = nullptr;
    if (WQ_FAILED(array.Create(WQVT_VARIANT, 1, static_cast<uint32_t>(objects.size()), 0)) ||
        WQ_FAILED(WqSafeArrayAccessData(array.Get(), &data))) {
        return WQ_E_OUTOFMEMORY;
    }
    if (data != nullptr) {
        auto* element = static_cast<WQVARIANT*>(data);
        for (const auto& entry : objects) {
            element->vt = WQVT_DISPATCH;
            element->pdispVal = static_cast<IScriptHmiPlantObject*>(entry.second);
            entry.second->AddRef();
            ++element;
        }
    }
    WqSafeArrayUnaccessData(array.Get());
    if (data == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    // The finished array goes to the result as it is.
    CWqVariant children;
    children.Get().vt = ArrayType::kVariant;
    children.Get().parray = array.Detach();
    MoveToResult(children, result);
    return WQ_S_OK;
}

WQRESULT GetChildStep(const CPlantObjectMap& objects, WQRESULT code, const WQVARIANT* name,
                      WQVARIANT* result)
{
    if (objects.empty()) {
        return code;
    }
    // Converted once for all the children.
    const CWqString wanted = ValueText(*name);
    // The last match in node-reference order wins.
    CHmiPlantObject* found = nullptr;
    for (const auto& entry : objects) {
        int32_t order = 1;
        WqCompareString(wanted.Handle(), entry.second->BrowseName().Handle(), &order);
        if (order == 0) {
            found = entry.second;
        }
    }
    if (found == nullptr) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 could not find child in CpmSource ",
                     "CCLumora::CHmiPlantObject::GetChild");
        return WQ_E_NOTFOUND;
    }
    ReturnObject(found, result);
    return WQ_S_OK;
}

}  // namespace

// What one navigation member browses, how it is timed and traced, and its
// result step. A null text is not traced.
struct CNavigationCall {
    const CWqString& durationName;
    CBrowseKind browse;
    // One object (stray rows fail the call) or a list (they are skipped).
    CRowRules rows;
    const char* operation;
    const char* browseFailed;
    const char* viewFailed;
    const char* readFailed;
    WQRESULT(*resultStep)
    (const CPlantObjectMap& objects, WQRESULT code, const WQVARIANT* name, WQVARIANT* result);
};

namespace {

constexpr const char* kReadNodesFailed = "%1 Failed to do Readnodes ";

const CNavigationCall kParentCall = {kParentDurationName,
                                     kBrowseParent,
                                     kOneOfTheNodes,
                                     "CCLumora::CHmiPlantObject::get_Parent",
                                     "%1  Failed to get reply from Browsing Source",
                                     "%1 Failed , Browsing source did not return any value",
                                     kReadNodesFailed,
                                     &ParentStep};
const CNavigationCall kChildrenCall = {kChildrenDurationName,
                                       kBrowseChildren,
                                       kListOfTheNodes,
                                       "CCLumora::CHmiPlantObject::get_Children",
                                       nullptr,
                                       nullptr,
                                       kReadNodesFailed,
                                       &ChildrenStep};
const CNavigationCall kGetChildCall = {kGetChildDurationName,
                                       kBrowseChildren,
                                       kOneOfTheNodes,
                                       "CCLumora::CHmiPlantObject::GetChild",
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       &GetChildStep};

void TraceStepFailure(const char* text, const char* operation) noexcept
{
    if (text != nullptr) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, text, operation);
    }
}

}  // namespace

WQRESULT CHmiPlantObject::get_Parent(WQVARIANT* result)
{
    return Navigate(kParentCall, nullptr, result);
}

WQRESULT CHmiPlantObject::get_Children(WQVARIANT* result)
{
    return Navigate(kChildrenCall, nullptr, result);
}

WQRESULT CHmiPlantObject::GetChild(WQVARIANT name, WQVARIANT* result)
{
    return Navigate(kGetChildCall, &name, result);
}

WQRESULT CHmiPlantObject::Navigate(const CNavigationCall& call, const WQVARIANT* name,
                                   WQVARIANT* result)
{
    if (!m_plantModel) {
        return PLANTOBJECT_E_NOMODEL;
    }
    CDurationTrace duration(call.durationName);
    // The call's own objects: those not handed to the script go at its end.
    CPlantObjectMap objects;
    WQRESULT code = WQ_S_OK;
    try {
        code = BrowseAndReadNodes(call, objects);
        if (WQ_SUCCEEDED(code)) {
            code = call.resultStep(objects, code, name, result);
        }
    } catch (const std::bad_alloc&) {
        code = WQ_E_OUTOFMEMORY;
    }
    m_lastResult = code;
    CPlantModelDataHelper::ReleaseObjects(objects);
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

WQRESULT CHmiPlantObject::BrowseAndReadNodes(const CNavigationCall& call, CPlantObjectMap& objects)
{
    const uint32_t language = m_plantModel->GetLanguage();
    CWqVariant path = CurrentViewPath();

    // Each handler makes one request: its answer is handed over, not copied.
    CWqInterfacePtr<CBrowsingSourceHandler> browser(
        new (std::nothrow) CBrowsingSourceHandler(m_plantModel, CAnswerHandOver::kMove));
    if (!browser) {
        return WQ_E_OUTOFMEMORY;
    }
    CBrowseResult rows;
    WQRESULT code = browser->GetBrowsingSourceObjects(language, call.browse, path.Ptr(), &rows,
                                                      CBrowseResult::kConvertedColumns);
    if (WQ_FAILED(code)) {
        TraceStepFailure(call.browseFailed, call.operation);
        return code;
    }
    CWqVariant nodeIds;
    code = CPlantModelDataHelper::PrepareReadView(rows, m_plantModel, nodeIds.Ptr(), objects,
                                                  nullptr, call.rows);
    if (WQ_FAILED(code)) {
        TraceStepFailure(call.viewFailed, call.operation);
        return code;
    }
    CWqInterfacePtr<CCpmSourceHandler> reader(new (std::nothrow)
                                                  CCpmSourceHandler(CAnswerHandOver::kMove));
    if (!reader) {
        return WQ_E_OUTOFMEMORY;
    }
    CNodeReadResult nodes;
    code = reader->ReadNodes(m_plantModel->GetCpmSource(), nodeIds.Ptr(), language, &nodes);
    if (WQ_FAILED(code)) {
        TraceStepFailure(call.readFailed, call.operation);
        return code;
    }
    // The view paths of the nodes are not needed here.
    CWqSafeArray viewPaths;
    // The read asked for the browsed nodes, the objects of the map.
    return CPlantModelDataHelper::PrepareReadNodes(nodes, viewPaths, m_plantModel, objects,
                                                   call.rows);
}

CWqVariant CHmiPlantObject::CurrentViewPath()
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    const auto view = m_viewMap.try_emplace(m_currentView).first;
    return CWqVariant(view->second);
}

// ---------------------------------------------------------------------------
// Instance screens
// ---------------------------------------------------------------------------

namespace {

// The resolver's results as a new array of variants, into `*screens`
// (replacing what it held); nothing for no results.
void TakeResolvedScreens(IWqArrayVariant* results, CWqVariant* screens)
{
    uint32_t count = 0;
    if (results == nullptr || WQ_FAILED(results->Count(&count)) || count == 0) {
        return;
    }
    CWqSafeArray array;
    void* data = nullptr;
    if (WQ_FAILED(array.Create(WQVT_VARIANT, 1, count, 0)) ||
        WQ_FAILED(WqSafeArrayAccessData(array.Get(), &data))) {
        return;
    }
    if (data != nullptr) {
        auto* elements = static_cast<WQVARIANT*>(data);
        for (uint32_t i = 0; i < count; ++i) {
            results->ElementAt(i, &elements[i]);
        }
    }
    WqSafeArrayUnaccessData(array.Get());
    if (data == nullptr) {
        return;
    }
    screens->Clear();
    screens->Get().vt = ArrayType::kVariant;
    screens->Get().parray = array.Detach();
}

}  // namespace

WQRESULT CHmiPlantObject::get_InstanceScreens(WQVARIANT* result)
{
    CWqVariant screens;
    WQRESULT code = WQ_E_FAIL;
    if (m_plantModel) {
        CWqVariant nodeIds;
        CWqVariant attributeIds;
        WQVARIANT node;
        WqVariantInit(&node);
        if (m_nodeRef.Get() != nullptr) {
            // Borrowed: the array takes its own copy.
            node.vt = WQVT_REF;
            node.refVal = const_cast<REF*>(m_nodeRef.Get());
        }
        code = VariantFromSingleElementArray(nodeIds.Ptr(), WQVT_VARIANT, node);
        if (WQ_SUCCEEDED(code)) {
            code = VariantFromSingleElementArray(attributeIds.Ptr(), WQVT_UI4,
                                                 kInstanceScreensAttribute);
        }
        CAttributeReadResult attributes;
        if (WQ_SUCCEEDED(code)) {
            CWqInterfacePtr<CCpmSourceHandler> reader(
                new (std::nothrow) CCpmSourceHandler(CAnswerHandOver::kMove));
            code = reader ? reader->ReadAttributes(m_plantModel->GetCpmSource(), nodeIds.Get(),
                                                   attributeIds.Get(), &attributes)
                          : WQ_E_OUTOFMEMORY;
        }
        // A rejected answer fails the call; a negative status the source
        // gave leaves it without screens.
        if (WQ_SUCCEEDED(code) && WQ_FAILED(attributes.rejected)) {
            code = attributes.rejected;
        }
        ColumnView values;
        if (WQ_SUCCEEDED(code) && WQ_SUCCEEDED(attributes.status)) {
            values.Open(attributes.column[CAttributeReadResult::kValues].Get());
        }
        const CWqInterfacePtr<HmiGfx::INameResolver> resolver =
            values.Count() > 0 ? m_plantModel->GetNameResolver() : nullptr;
        for (uint32_t i = 0; resolver && i < values.Count(); ++i) {
            // Each value's wrapper and results go before the next value.
            CWqInterfacePtr<IWqArrayVariant> wrapped;
            code = WqInternal::CWqArrayInterfaceImplVariant::CreateFromVariant(values.At(i),
                                                                               wrapped.receive());
            if (WQ_FAILED(code)) {
                continue;
            }
            CWqInterfacePtr<IWqArrayVariant> resolved;
            code =
                resolver->ResolveValues(kResolveInstanceScreens, wrapped.get(), resolved.receive());
            if (WQ_SUCCEEDED(code)) {
                TakeResolvedScreens(resolved.get(), &screens);
            }
        }
    }
    if (result != nullptr) {
        MoveToResult(screens, result);
    }
    return ScriptCodePlant(code);
}

}  // namespace CCLumora
