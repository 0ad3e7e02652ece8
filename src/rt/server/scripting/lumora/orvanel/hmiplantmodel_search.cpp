// The plant model's searches: HMIPlantModel.GetPlantObjectsByType,
// GetPlantObjectsByPropertyNames and GetPlantObjectsByExpression.
//
// Each search finds node references first (a browse of a path or of type
// names, or a query of the plant-model source), reads those nodes and turns
// the answers into plant objects in the object map, and hands the selected
// objects to the script as one array of script objects in map order (by node
// reference). Filters are ordered sets keyed by WQREFLess, so that a search
// costs O(n log n) in the number of nodes it meets.
//
// Two-pass searches (a path and the path followed by "/*") keep what the
// first pass found when the second fails in any way.

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "framework/answerstatus.h"
#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/resultcodes.h"
#include "framework/tracing.h"
#include "framework/wqarrayinterfaceimpl.h"
#include "framework/zyberrorswap.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/cpmsourcehandler.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/plantmodeldatahelper.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr const char* kByPropertyNames = "CCLumora::CHmiPlantModel::GetPlantObjectsByPropertyNames";
constexpr const char* kByExpression = "CCLumora::CHmiPlantModel::GetPlantObjectsByExpression";
constexpr const char* kPerpareNodeId = "CCLumora::CHmiPlantModel::PerpareNodeId";

// The name resolver's kind for node type names.
constexpr uint32_t kResolveTypeNames = 53;

// Made at load, so that no call allocates them; without memory the duration
// line goes without a name.
CWqString MakeName(const wchar_t* name) noexcept
{
    try {
        return CWqString(name);
    } catch (...) {
        return CWqString();
    }
}
const CWqString kByPropertyNamesDuration =
    MakeName(L"CCLumora::CHmiPlantModel::GetPlantObjectsByPropertyNames");
const CWqString kByExpressionDuration =
    MakeName(L"CCLumora::CHmiPlantModel::GetPlantObjectsByExpression");

// How a search ends. `early`: without result and duration line, with last
// error PLANTMODEL_E_FAILED whatever `code` says.
struct SearchEnd {
    WQRESULT code;
    bool early = false;
};

SearchEnd EarlyEnd(WQRESULT code = PLANTMODEL_E_FAILED) noexcept
{
    return {code, true};
}

// Copies of the script's arguments; a by-reference argument is copied as
// the value it refers to. Null arguments give WQ_E_POINTER.
WQRESULT CopyArguments(std::initializer_list<std::pair<const WQVARIANT*, CWqVariant*>> arguments)
{
    for (const auto& [from, to] : arguments) {
        if (from == nullptr) {
            return WQ_E_POINTER;
        }
        const WQRESULT copied = WqVariantCopyInd(to->Ptr(), from);
        if (WQ_FAILED(copied)) {
            return copied;
        }
    }
    return WQ_S_OK;
}

// `*to` := a copy of `from`; the copy's status.
WQRESULT CopyValue(const CWqVariant& from, CWqVariant* to) noexcept
{
    CWqVariant copy;
    const WQRESULT copied = WqVariantCopy(copy.Ptr(), &from.Get());
    if (WQ_SUCCEEDED(copied)) {
        *to = std::move(copy);
    }
    return copied;
}

// True for an array of variants: the array flag and element type 48 on the
// value and on the array behind it.
bool IsVariantArray(const WQVARIANT& value) noexcept
{
    if ((value.vt & ~WQVT_BYREF) != ArrayType::kVariant) {
        return false;
    }
    WQSAFEARRAY* const array = VariantArray(value);
    uint16_t vt = WQVT_EMPTY;
    return array != nullptr && WQ_SUCCEEDED(WqSafeArrayGetVartype(array, &vt)) &&
           vt == WQVT_VARIANT;
}

// True for an array of element type `vt` with at least one element.
bool IsNonEmptyArrayOf(const WQVARIANT& value, uint16_t vt) noexcept
{
    if (value.vt != (WQVT_ARRAY | vt) || value.parray == nullptr) {
        return false;
    }
    uint16_t own = WQVT_EMPTY;
    uint32_t count = 0;
    return WQ_SUCCEEDED(WqSafeArrayGetVartype(value.parray, &own)) && own == vt &&
           WQ_SUCCEEDED(WqSafeArrayGetElementCount(value.parray, 0, &count)) && count > 0;
}

// The text of a string value (type 50, or a reference to one); null for
// anything else.
WQSTR StringOf(const WQVARIANT& value) noexcept
{
    if (value.vt == WQVT_STR) {
        return value.strVal;
    }
    if (value.vt == (WQVT_STR | WQVT_BYREF) && value.byref != nullptr) {
        return *static_cast<const WQSTR*>(value.byref);
    }
    return nullptr;
}

// Both references present and holding the same numbers. An absent one
// equals nothing.
bool SameReference(const CWqREF& a, const CWqREF& b) noexcept
{
    if (a.Get() == nullptr || b.Get() == nullptr) {
        return false;
    }
    uint8_t equal = 0;
    return WqCompareREF(a.Get(), b.Get(), &equal) == WQ_S_OK && equal == 1;
}

// A search pass's status joined to what earlier passes gave: once a pass
// has succeeded, later failures do not change the code; before that each
// pass's status replaces the code.
void JoinPass(WQRESULT status, WQRESULT* code, bool* succeeded) noexcept
{
    if (WQ_SUCCEEDED(status)) {
        *code = status;
        *succeeded = true;
    } else if (!*succeeded) {
        *code = status;
    }
}

// `*out` := the result array: the objects of the map (of the type
// `typeFilter` when given) as type-53 elements with one reference each, in
// map order; left empty when none is selected.
WQRESULT ResultOf(const CPlantObjectMap& objects, const CWqREF* typeFilter, CWqVariant* out)
{
    std::vector<IWqDispatch*> selected;
    selected.reserve(objects.size());
    for (const auto& entry : objects) {
        if (typeFilter == nullptr || SameReference(entry.second->TypeReference(), *typeFilter)) {
            selected.push_back(static_cast<IScriptHmiPlantObject*>(entry.second));
        }
    }
    if (selected.empty()) {
        return WQ_S_OK;
    }
    VariantFromObjectVector(selected, out->Ptr());
    return out->Get().vt == ArrayType::kVariant ? WQ_S_OK : WQ_E_OUTOFMEMORY;
}

// The references of `refs` that are present, sorted and unique: an ordered
// set for look-ups by WQREFLess.
std::vector<CWqREF> OrderedSetOf(std::vector<CWqREF>&& refs)
{
    refs.erase(std::remove_if(refs.begin(), refs.end(),
                              [](const CWqREF& ref) { return ref.Get() == nullptr; }),
               refs.end());
    std::sort(refs.begin(), refs.end(), WQREFLess());
    refs.erase(std::unique(refs.begin(), refs.end(),
                           [](const CWqREF& a, const CWqREF& b) { return SameReference(a, b); }),
               refs.end());
    return std::move(refs);
}

}  // namespace

// The work of each search between the copies of its arguments and its end.
class CHmiPlantModel::Searches {
public:
    static SearchEnd ByType(CHmiPlantModel& model, const CWqVariant& typeName,
                            const CWqVariant& path, CWqVariant* found);
    static SearchEnd ByPropertyNames(CHmiPlantModel& model, CWqVariant& names,
                                     const CWqVariant& view, CWqVariant* found);
    static SearchEnd ByExpression(CHmiPlantModel& model, CWqVariant& expressions,
                                  const CWqVariant& firstText, const CWqVariant& secondText,
                                  CWqVariant& fourth, CWqVariant* found);

    // A search: its steps (`work`, giving its end) once the arguments are
    // copied, running out of memory as a failure, then its end.
    template <class Work>
    static WQRESULT Run(CHmiPlantModel& model, WQRESULT copied, CWqVariant& found,
                        WQVARIANT* result, const CDurationTrace* duration, const Work& work)
    {
        SearchEnd end{copied};
        if (WQ_SUCCEEDED(copied)) {
            try {
                end = work();
            } catch (const std::bad_alloc&) {
                end = {WQ_E_OUTOFMEMORY};
            }
        }
        return End(model, end, found, result, duration);
    }

    // The end of a search: the result into the caller's variant, the last
    // error, the object map emptied, the duration line (when timed), the
    // code converted for scripts.
    static WQRESULT End(CHmiPlantModel& model, const SearchEnd& end, CWqVariant& found,
                        WQVARIANT* result, const CDurationTrace* duration);

private:
    // The reference of a node type, through the name resolver.
    static bool ResolveType(CHmiPlantModel& model, const CWqVariant& typeName, CWqREF* type);
    // The nodes that the view-node-id variant names, read into the object
    // map. The code of the read or the conversion.
    static WQRESULT ReadViewNodes(CHmiPlantModel& model, CCpmSourceHandler& reader,
                                  const std::shared_ptr<CHmiPlantModel>& self);
};

WQRESULT CHmiPlantModel::Searches::End(CHmiPlantModel& model, const SearchEnd& end,
                                       CWqVariant& found, WQVARIANT* result,
                                       const CDurationTrace* duration)
{
    if (end.early) {
        model.m_lastError = static_cast<uint32_t>(PLANTMODEL_E_FAILED);
        model.ReleaseObjectMap();
        return ScriptCodePlant(end.code);
    }
    if (result != nullptr) {
        MoveToResult(found, result);
    }
    model.FinishSearch(end.code);
    if (duration != nullptr) {
        WriteDurationLine(*duration);
    }
    return ScriptCodePlant(end.code);
}

bool CHmiPlantModel::Searches::ResolveType(CHmiPlantModel& model, const CWqVariant& typeName,
                                           CWqREF* type)
{
    if (!model.m_nameResolver) {
        return false;
    }
    CWqInterfacePtr<IWqArrayVariant> names;
    // The array object holds a copy of the name.
    const std::vector<WQVARIANT> items{typeName.Get()};
    if (WQ_FAILED(WqInternal::CWqArrayInterfaceImplVariant::Create(items, names.receive()))) {
        return false;
    }
    CWqInterfacePtr<IWqArrayVariant> types;
    // The status is not looked at: the results tell.
    model.m_nameResolver->ResolveNames(kResolveTypeNames, names.get(), types.receive());
    uint32_t count = 0;
    if (!types || WQ_FAILED(types->Count(&count)) || count == 0) {
        return false;
    }
    CWqVariant first;
    if (WQ_FAILED(types->ElementAt(0, first.Ptr()))) {
        return false;
    }
    CWqREF ref = VariantToREF(first.Get());
    if (ref.IsEmpty()) {
        return false;
    }
    *type = std::move(ref);
    return true;
}

WQRESULT CHmiPlantModel::Searches::ReadViewNodes(CHmiPlantModel& model, CCpmSourceHandler& reader,
                                                 const std::shared_ptr<CHmiPlantModel>& self)
{
    CNodeReadResult nodes;
    const WQRESULT read =
        reader.ReadNodes(model.m_cpmSource, model.m_viewNodeIds.Ptr(), model.m_language, &nodes);
    if (WQ_FAILED(read)) {
        return read;
    }
    return CPlantModelDataHelper::PrepareReadNodes(nodes, model.m_viewPaths, self,
                                                   model.m_objectMap);
}

// --- By type ---------------------------------------------------------------------

WQRESULT CHmiPlantModel::GetPlantObjectsByType(WQVARIANT* typeName, WQVARIANT* path,
                                               WQVARIANT* result)
{
    CWqVariant type;
    CWqVariant where;
    CWqVariant found;
    const WQRESULT copied = CopyArguments({{typeName, &type}, {path, &where}});
    return Searches::Run(*this, copied, found, result, nullptr,
                         [&] { return Searches::ByType(*this, type, where, &found); });
}

SearchEnd CHmiPlantModel::Searches::ByType(CHmiPlantModel& model, const CWqVariant& typeName,
                                           const CWqVariant& path, CWqVariant* found)
{
    if (!model.m_cpmSource) {
        return {WQ_E_FAIL};
    }
    CWqString pathText;
    pathText.AssignFromVariant(path.Get());
    const bool withPath = pathText.Length() > 0;
    // A type name counts when its value field is set at all.
    const bool typeGiven = typeName.Get().ullVal != 0;

    CBrowseKind kind = kBrowseNamedNodes;
    CWqVariant browsed;
    CWqREF typeFilter;
    if (withPath) {
        const WQRESULT copied = CopyValue(path, &browsed);
        if (WQ_FAILED(copied)) {
            return {copied};
        }
        if (typeGiven && !ResolveType(model, typeName, &typeFilter)) {
            return EarlyEnd();
        }
    } else if (typeGiven) {
        const WQRESULT copied = CopyValue(typeName, &browsed);
        if (WQ_FAILED(copied)) {
            return {copied};
        }
        kind = kBrowseByTypeName;
    }

    const std::shared_ptr<CHmiPlantModel> self = MakeSharedInterfacePtr(&model);
    CWqInterfacePtr<CBrowsingSourceHandler> browser(new CBrowsingSourceHandler(self));
    std::vector<CWqREF> collected;
    WQRESULT code = WQ_E_FAIL;
    bool passed = false;
    const int passes = withPath ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        if (pass == 1) {
            pathText.Append(L"/*");
            browsed = CWqVariant(pathText);
        }
        model.ResetCallScratch();
        CWqVariant argument;
        WQRESULT status = CopyValue(browsed, &argument);
        CBrowseResult rows;
        if (WQ_SUCCEEDED(status)) {
            status =
                browser->GetBrowsingSourceObjects(model.m_language, kind, argument.Ptr(), &rows);
        }
        if (WQ_SUCCEEDED(status)) {
            status = CPlantModelDataHelper::PrepareReadView(rows, self, model.m_viewNodeIds.Ptr(),
                                                            model.m_objectMap, &collected);
        }
        JoinPass(status, &code, &passed);
    }
    if (WQ_FAILED(code)) {
        return {code};
    }
    if (withPath) {
        // Rows without a reference name no node to read.
        collected.erase(std::remove_if(collected.begin(), collected.end(),
                                       [](const CWqREF& ref) { return ref.IsEmpty(); }),
                        collected.end());
        VariantFromREFVector(collected, model.m_viewNodeIds.Ptr());
    }
    CWqInterfacePtr<CCpmSourceHandler> reader(new CCpmSourceHandler());
    code = ReadViewNodes(model, *reader.get(), self);
    if (WQ_FAILED(code)) {
        return {code};
    }
    return {ResultOf(model.m_objectMap, typeGiven && withPath ? &typeFilter : nullptr, found)};
}

// --- By property names -----------------------------------------------------------

WQRESULT CHmiPlantModel::GetPlantObjectsByPropertyNames(WQVARIANT* propertyNames, WQVARIANT* view,
                                                        WQVARIANT* result)
{
    CWqVariant names;
    CWqVariant where;
    CWqVariant found;
    const WQRESULT copied = CopyArguments({{propertyNames, &names}, {view, &where}});
    const CDurationTrace duration(kByPropertyNamesDuration);
    return Searches::Run(*this, copied, found, result, &duration,
                         [&] { return Searches::ByPropertyNames(*this, names, where, &found); });
}

SearchEnd CHmiPlantModel::Searches::ByPropertyNames(CHmiPlantModel& model, CWqVariant& names,
                                                    const CWqVariant& view, CWqVariant* found)
{
    // Every system: one structured reference, left empty.
    const WQSAFEARRAYBOUND bound{1, 0};
    CWqVariant scope;
    scope.Get().parray = WqSafeArrayCreate(WQVT_SREF, 1, &bound);
    if (scope.Get().parray == nullptr) {
        return {WQ_E_FAIL};
    }
    scope.Get().vt = ArrayType::kSref;

    if (!IsVariantArray(names.Get())) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     " %1  Property names are mandatory fields", kByPropertyNames);
        return {WQ_E_INVALIDARG};
    }
    // The framework leaves an array that does not become a text as it is.
    if (names.Get().vt == ArrayType::kVariant) {
        WqVariantChangeType(names.Ptr(), names.Ptr(), 0, WQVT_STR);
    }

    CWqVariant propertyNames;
    WQRESULT status = CopyValue(names, &propertyNames);
    if (WQ_FAILED(status)) {
        return {status};
    }
    CWqInterfacePtr<CCpmSourceHandler> cpm(new CCpmSourceHandler());
    CNodeTypeReadResult types;
    status = cpm->FindNodeTypes(model.m_cpmSource, std::move(scope), std::move(propertyNames),
                                CWqVariant(CWqString(L"*")), &types);
    // A search that failed would drop the caller's filter: it ends the
    // search as a failed answer does.
    if (WQ_FAILED(status) ||
        WQ_FAILED(AnswerStatus(types.column[CNodeTypeReadResult::kStatus].Get()))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 Received Global Err From FindNodeType", kByPropertyNames);
        return EarlyEnd();
    }
    if (!IsNonEmptyArrayOf(types.column[CNodeTypeReadResult::kTypeRefs].Get(), WQVT_REF) ||
        !IsNonEmptyArrayOf(types.column[CNodeTypeReadResult::kTypeNames].Get(), WQVT_STR)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 - FindNodeType returned empty result", kByPropertyNames);
        return EarlyEnd();
    }

    std::vector<CWqREF> inView;
    CWqString viewText;
    viewText.AssignFromVariant(view.Get());
    const bool withView = viewText.Length() > 0;
    if (withView) {
        model.CollectViewNodeIds(viewText, &inView);
        if (inView.empty()) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelDetail,
                         "%1 - View filter invalid / No Nodes satisfy View  ", kByPropertyNames);
            return EarlyEnd();
        }
        inView = OrderedSetOf(std::move(inView));
    }

    const std::shared_ptr<CHmiPlantModel> self = MakeSharedInterfacePtr(&model);
    model.ResetCallScratch();
    CWqInterfacePtr<CBrowsingSourceHandler> browser(new CBrowsingSourceHandler(self));
    CWqVariant typeNames;
    status = CopyValue(types.column[CNodeTypeReadResult::kTypeNames], &typeNames);
    CBrowseResult rows;
    if (WQ_SUCCEEDED(status)) {
        status = browser->GetBrowsingSourceObjects(model.m_language, kBrowseByTypeName,
                                                   typeNames.Ptr(), &rows);
    }
    if (WQ_SUCCEEDED(status)) {
        status = CPlantModelDataHelper::PrepareReadView(rows, self, model.m_viewNodeIds.Ptr(),
                                                        model.m_objectMap, nullptr);
    }
    if (WQ_SUCCEEDED(status)) {
        status = ReadViewNodes(model, *cpm.get(), self);
    }
    if (WQ_FAILED(status)) {
        return {status};
    }

    if (withView) {
        CPlantObjectMap outside;
        for (auto entry = model.m_objectMap.begin(); entry != model.m_objectMap.end();) {
            if (std::binary_search(inView.begin(), inView.end(), entry->first, WQREFLess())) {
                ++entry;
                continue;
            }
            auto next = std::next(entry);
            outside.insert(model.m_objectMap.extract(entry));
            entry = next;
        }
        CPlantModelDataHelper::ReleaseObjects(outside);
    }
    if (model.m_objectMap.empty()) {
        return {status};
    }
    const WQRESULT made = ResultOf(model.m_objectMap, nullptr, found);
    if (WQ_SUCCEEDED(made)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelDetail,
                     "%1 succeeded , Node count received is '%2'  ", kByPropertyNames,
                     static_cast<uint32_t>(model.m_objectMap.size()));
    }
    return {made};
}

void CHmiPlantModel::CollectViewNodeIds(CWqString view, std::vector<CWqREF>* nodeIds)
{
    if (!m_browsingSource || nodeIds == nullptr) {
        return;
    }
    if (view.Handle() == nullptr) {
        view = L"";
    }
    const std::shared_ptr<CHmiPlantModel> self = MakeSharedInterfacePtr(this);
    CWqInterfacePtr<CBrowsingSourceHandler> browser(new CBrowsingSourceHandler(self));
    // The references of both passes; the rows are not made into plant
    // objects, only their references are kept.
    std::vector<CWqREF> collected;
    bool taken = false;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            view.Append(L"/*");
        }
        ResetCallScratch();
        CWqVariant browsed(view);
        CBrowseResult rows;
        if (WQ_SUCCEEDED(browser->GetBrowsingSourceObjects(m_language, kBrowseNamedNodes,
                                                           browsed.Ptr(), &rows)) &&
            WQ_SUCCEEDED(CPlantModelDataHelper::CollectViewReferences(rows, &collected))) {
            taken = true;
        }
    }
    if (taken) {
        *nodeIds = std::move(collected);
    }
}

// --- By expression ---------------------------------------------------------------

WQRESULT CHmiPlantModel::GetPlantObjectsByExpression(WQVARIANT* expressions, WQVARIANT* firstText,
                                                     WQVARIANT* secondText, WQVARIANT* fourth,
                                                     WQVARIANT* result)
{
    CWqVariant strings;
    CWqVariant first;
    CWqVariant second;
    CWqVariant scope;
    CWqVariant found;
    const WQRESULT copied = CopyArguments(
        {{expressions, &strings}, {firstText, &first}, {secondText, &second}, {fourth, &scope}});
    const CDurationTrace duration(kByExpressionDuration);
    return Searches::Run(*this, copied, found, result, &duration, [&] {
        return Searches::ByExpression(*this, strings, first, second, scope, &found);
    });
}

SearchEnd CHmiPlantModel::Searches::ByExpression(CHmiPlantModel& model, CWqVariant& expressions,
                                                 const CWqVariant& firstText,
                                                 const CWqVariant& secondText, CWqVariant& fourth,
                                                 CWqVariant* found)
{
    if (!IsVariantArray(expressions.Get())) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 - Expression, Plant type and Property names are mandatory fields",
                     kByExpression);
        return {WQ_E_INVALIDARG};
    }
    // The framework leaves an array that does not become a text as it is.
    if (expressions.Get().vt == ArrayType::kVariant) {
        WqVariantChangeType(expressions.Ptr(), expressions.Ptr(), 0, WQVT_STR);
    }

    CWqInterfacePtr<CCpmSourceHandler> cpm(new CCpmSourceHandler());
    CWqString scopeText;
    scopeText.AssignFromVariant(fourth.Get());
    const int passes = scopeText.Length() > 0 ? 2 : 1;
    std::vector<CWqREF> nodeIds;
    WQRESULT code = WQ_E_FAIL;
    bool passed = false;
    for (int pass = 0; pass < passes; ++pass) {
        if (pass == 1) {
            scopeText.Append(L"/*");
            fourth = CWqVariant(scopeText);
        }
        CPropertyReadResult hits;
        WQRESULT status = cpm->Query(model.m_cpmSource, expressions.Get(), StringOf(fourth.Get()),
                                     StringOf(firstText.Get()), StringOf(secondText.Get()), &hits);
        if (WQ_SUCCEEDED(status)) {
            status = model.PerpareNodeId(hits, &nodeIds);
        }
        JoinPass(status, &code, &passed);
    }
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 -  PlantModel Query returned error '%2'", kByExpression,
                     static_cast<uint32_t>(code));
        return EarlyEnd();
    }
    if (nodeIds.empty()) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelDetail,
                     "%1 -  No nodes available for selected filter ", kByExpression);
        return EarlyEnd(code);
    }

    model.ResetCallScratch();
    CWqVariant refs;
    VariantFromREFVector(nodeIds, refs.Ptr());
    if (refs.Get().vt != ArrayType::kVariant) {
        return {WQ_E_OUTOFMEMORY};
    }
    const std::shared_ptr<CHmiPlantModel> self = MakeSharedInterfacePtr(&model);
    CWqInterfacePtr<CBrowsingSourceHandler> browser(new CBrowsingSourceHandler(self));
    CBrowseResult rows;
    WQRESULT status =
        browser->GetBrowsingSourceObjects(model.m_language, kBrowseNamedNodes, refs.Ptr(), &rows);
    if (WQ_SUCCEEDED(status)) {
        status = CPlantModelDataHelper::PrepareReadView(rows, self, model.m_viewNodeIds.Ptr(),
                                                        model.m_objectMap, nullptr);
    }
    if (WQ_SUCCEEDED(status)) {
        status = ReadViewNodes(model, *cpm.get(), self);
    }
    if (WQ_FAILED(status) || model.m_objectMap.empty()) {
        return {status};
    }
    return {ResultOf(model.m_objectMap, nullptr, found)};
}

WQRESULT CHmiPlantModel::PerpareNodeId(const CPropertyReadResult& hits,
                                       std::vector<CWqREF>* nodeIds)
{
    const WQRESULT status = AnswerStatus(hits.column[CPropertyReadResult::kStatus].Get());
    if (WQ_FAILED(status)) {
        return status;
    }
    ColumnView refs;
    const bool haveRefs = refs.Open(hits.column[CPropertyReadResult::kNodeRefs].Get()) &&
                          refs.ElementType() == WQVT_REF;
    if (refs.Count() == 0) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 No data Received From Query",
                     kPerpareNodeId);
        return status;
    }
    ColumnView errors;
    if (!haveRefs || !errors.Open(hits.column[CPropertyReadResult::kResults].Get()) ||
        (errors.ElementType() != WQVT_UI4 && errors.ElementType() != WQVT_I4)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Unable to access safeArray",
                     kPerpareNodeId);
        return status;
    }

    // What the list holds already, as an ordered set over its references.
    std::set<const REF*, WQREFLess> known;
    if (nodeIds != nullptr) {
        for (const CWqREF& ref : *nodeIds) {
            if (ref.Get() != nullptr) {
                known.insert(ref.Get());
            }
        }
    }
    WQRESULT result = status;
    for (uint32_t i = 0; i < refs.Count(); ++i) {
        const REF* const hit = refs.At(i).refVal;
        // A hit without an error entry counts as error 0.
        const int32_t error = i < errors.Count() ? errors.At(i).lVal : 0;
        if (WQ_FAILED(error)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "Query returned error for id '%1'",
                         CWqREF(hit));
            continue;
        }
        // A hit that names no node would become the made-up node 0.0.1.0.0.0.
        if (hit == nullptr || (hit->n[0] == 0 && hit->n[1] == 0)) {
            continue;
        }
        result = WQ_S_OK;
        if (nodeIds == nullptr) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice,
                         "Function parameter error : no vecNodeIds");
            continue;
        }
        REF node = {{hit->n[0], hit->n[1], 1, 0, 0, 0}};
        if (known.count(&node) != 0) {
            continue;
        }
        nodeIds->emplace_back(&node);
        if (nodeIds->back().Get() == nullptr) {
            nodeIds->pop_back();
            continue;
        }
        known.insert(nodeIds->back().Get());
    }
    return result;
}

}  // namespace CCLumora
