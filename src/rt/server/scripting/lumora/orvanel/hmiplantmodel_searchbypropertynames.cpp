// HMIPlantModel.GetPlantObjectsByPropertyNames(property names, view): the
// plant objects whose node types have every name, optionally only those at
// the view's path or directly below it (CollectViewNodeIds).

#include <algorithm>
#include <iterator>
#include <new>
#include <vector>

#include "framework/answerstatus.h"
#include "framework/arrayof.h"
#include "framework/arraytypes.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/hmiplantmodel_search.h"
#include "orvanel/replycolumns.h"

// Turns the property names into node types with FindNodeTypes, browses for nodes by those types'
// names and reads the nodes into the model's object map, from which ResultOf builds the answer.
// The view is a filter applied last: its references are collected up front, and objects whose key
// is not among them are taken out of the map after the read. Collecting and browsing both use the
// model's call scratch, so the view has to be collected before the type browse starts to fill it.
// A failure on the way either returns its code or goes through EarlyEnd, depending on the step.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr const char* kByPropertyNames = "CCLumora::CHmiPlantModel::GetPlantObjectsByPropertyNames";

const CWqString kByPropertyNamesDuration =
    MakeDurationName(L"CCLumora::CHmiPlantModel::GetPlantObjectsByPropertyNames");

// True when both columns hold arrays of one length.
bool SameLength(const WQVARIANT& a, const WQVARIANT& b) noexcept
{
    // `parray` is read without a look at `vt`, so the caller must first have checked that both
    // variants hold arrays, as ByPropertyNames does with IsArrayOf. A count that cannot be read
    // makes the columns unequal.
    uint32_t countA = 0;
    uint32_t countB = 0;
    return WQ_SUCCEEDED(WqSafeArrayGetElementCount(a.parray, 0, &countA)) &&
           WQ_SUCCEEDED(WqSafeArrayGetElementCount(b.parray, 0, &countB)) && countA == countB;
}

// The references of `refs` that are present, sorted and unique: an ordered
// set for look-ups by WQREFLess.
std::vector<CWqREF> OrderedSetOf(std::vector<CWqREF>&& refs)
{
    // Example: {B, null, A, B} becomes {B, A, B}, is sorted to {A, B, B} and ends as {A, B}. The
    // sort has to come before std::unique, which only drops neighbours that are equal.
    refs.erase(std::remove_if(refs.begin(), refs.end(),
                              [](const CWqREF& ref) { return ref.Get() == nullptr; }),
               refs.end());
    std::sort(refs.begin(), refs.end(), WQREFLess());
    const WQREFLess less;
    // Two references count as equal when neither is less than the other, the same test that the
    // later binary search relies on.
    refs.erase(
        std::unique(refs.begin(), refs.end(),
                    [&](const CWqREF& a, const CWqREF& b) { return !less(a, b) && !less(b, a); }),
        refs.end());
    return std::move(refs);
}

}  // namespace

WQRESULT CHmiPlantModel::GetPlantObjectsByPropertyNames(WQVARIANT* propertyNames, WQVARIANT* view,
                                                        WQVARIANT* result)
{
    CWqVariant names;
    CWqVariant where;
    CWqVariant found;
    // The search runs on copies because ByPropertyNames converts the names in place, which must
    // not reach the caller's variant.
    const WQRESULT copied = Searches::CopyArguments({{propertyNames, &names}, {view, &where}});
    const CDurationTrace duration(kByPropertyNamesDuration);
    return Searches::Run(*this, copied, found, result, &duration,
                         [&] { return Searches::ByPropertyNames(*this, names, where, &found); });
}

// When no object is left, the search returns its success status and does not touch `found`.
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
    // The type is set only once the array exists, so the variant never claims an array it does not
    // hold.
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
    // One request of each kind: the answers are handed over, not copied.
    CWqInterfacePtr<CCpmSourceHandler> cpm(new (std::nothrow)
                                               CCpmSourceHandler(CAnswerHandOver::kMove));
    if (!cpm) {
        return {WQ_E_OUTOFMEMORY};
    }
    CNodeTypeReadResult types;
    status = cpm->FindNodeTypes(model.m_cpmSource, std::move(scope), std::move(propertyNames),
                                CWqVariant(CWqString(L"*")), &types);
    // A rejected answer fails the search with its code (the handler traced
    // it); a failure the source reports ends it early.
    if (WQ_SUCCEEDED(status) && WQ_FAILED(types.rejected)) {
        return {types.rejected};
    }
    // A search that failed would drop the caller's filter: it ends the
    // search as a failed answer does.
    if (WQ_FAILED(status) ||
        WQ_FAILED(AnswerStatus(types.column[CNodeTypeReadResult::kStatus].Get()))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 Received Global Err From FindNodeType", kByPropertyNames);
        return EarlyEnd();
    }
    // Both columns must be proven to be arrays before SameLength may read them. An answer without
    // them ends the search early, while unequal lengths below fail it with a code.
    if (!IsArrayOf(types.column[CNodeTypeReadResult::kTypeRefs].Get(), ArrayType::kRef, 1) ||
        !IsArrayOf(types.column[CNodeTypeReadResult::kTypeNames].Get(), ArrayType::kString, 1)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 - FindNodeType returned empty result", kByPropertyNames);
        return EarlyEnd();
    }
    // Only the type names are used further on; the references serve here to show that a row is
    // missing from either column.
    if (!SameLength(types.column[CNodeTypeReadResult::kTypeRefs].Get(),
                    types.column[CNodeTypeReadResult::kTypeNames].Get())) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 - FindNodeType returned columns of unequal length", kByPropertyNames);
        return {WQ_E_INVALIDARG};
    }

    std::vector<CWqREF> inView;
    const CWqString viewText = ValueText(view.Get());
    const bool withView = viewText.Length() > 0;
    if (withView) {
        const WQRESULT collected = model.CollectViewNodeIds(viewText, &inView);
        if (WQ_FAILED(collected)) {
            return {collected};
        }
        // With nothing in view the filter would remove every object, so the browse and the node
        // read are skipped. A model without a browsing source ends here too, since
        // CollectViewNodeIds then succeeds and leaves the list empty.
        if (inView.empty()) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelDetail,
                         "%1 - View filter invalid / No Nodes satisfy View  ", kByPropertyNames);
            return EarlyEnd();
        }
        inView = OrderedSetOf(std::move(inView));
    }

    const std::shared_ptr<CHmiPlantModel> self = MakeSharedInterfacePtr(&model);
    // CollectViewNodeIds may have used the scratch for its own passes, so it is reset again before
    // this browse fills `m_viewNodeIds` and `m_objectMap`.
    model.ResetCallScratch();
    // One browse: its answer is handed over, not copied.
    CWqInterfacePtr<CBrowsingSourceHandler> browser(
        new (std::nothrow) CBrowsingSourceHandler(self, CAnswerHandOver::kMove));
    if (!browser) {
        return {WQ_E_OUTOFMEMORY};
    }
    CWqVariant typeNames;
    status = CopyValue(types.column[CNodeTypeReadResult::kTypeNames], &typeNames);
    CBrowseResult rows;
    if (WQ_SUCCEEDED(status)) {
        status =
            browser->GetBrowsingSourceObjects(model.m_language, kBrowseByTypeName, typeNames.Ptr(),
                                              &rows, CBrowseResult::kConvertedColumns);
    }
    // Each step runs only if the one before it succeeded; the first failure falls through to the
    // single check below.
    if (WQ_SUCCEEDED(status)) {
        status = CPlantModelDataHelper::PrepareReadView(
            rows, self, model.m_viewNodeIds.Ptr(), model.m_objectMap, nullptr, kListOfTheNodes);
    }
    if (WQ_SUCCEEDED(status)) {
        status = ReadViewNodes(model, *cpm.get(), self);
    }
    if (WQ_FAILED(status)) {
        return {status};
    }

    // Example: with A and C in view and A, B and C in the map, B moves to `outside` and is
    // released there. The search needs `inView` sorted by WQREFLess, which OrderedSetOf has seen
    // to.
    if (withView) {
        CPlantObjectMap outside;
        for (auto entry = model.m_objectMap.begin(); entry != model.m_objectMap.end();) {
            if (std::binary_search(inView.begin(), inView.end(), entry->first, WQREFLess())) {
                ++entry;
                continue;
            }
            // The successor is taken first because extract invalidates the iterator to the entry
            // it removes.
            auto next = std::next(entry);
            outside.insert(model.m_objectMap.extract(entry));
            entry = next;
        }
        CPlantModelDataHelper::ReleaseObjects(outside);
    }
    if (model.m_objectMap.empty()) {
        return {status};
    }
    // No type filter is passed, unlike in ByType with a path: the browse by type name has already
    // made that choice.
    const WQRESULT made = ResultOf(model.m_objectMap, nullptr, found);
    if (WQ_SUCCEEDED(made)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelDetail,
                     "%1 succeeded , Node count received is '%2'  ", kByPropertyNames,
                     static_cast<uint32_t>(model.m_objectMap.size()));
    }
    return {made};
}

WQRESULT CHmiPlantModel::CollectViewNodeIds(CWqString view, std::vector<CWqREF>* nodeIds)
{
    if (!m_browsingSource || nodeIds == nullptr) {
        return WQ_S_OK;
    }
    if (view.Handle() == nullptr) {
        view = L"";
    }
    const std::shared_ptr<CHmiPlantModel> self = MakeSharedInterfacePtr(this);
    CWqInterfacePtr<CBrowsingSourceHandler> browser(new (std::nothrow)
                                                        CBrowsingSourceHandler(self));
    if (!browser) {
        return WQ_E_OUTOFMEMORY;
    }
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
        // A failed browse only loses its own pass, so the references of the other still count.
        if (WQ_FAILED(browser->GetBrowsingSourceObjects(m_language, kBrowseNamedNodes,
                                                        browsed.Ptr(), &rows,
                                                        CBrowseResult::kConvertedColumns))) {
            continue;
        }
        const WQRESULT read = CPlantModelDataHelper::CollectViewReferences(rows, &collected);
        // A rejected answer fails the whole collection and drops what an earlier pass gave, since
        // a partial view would silently filter out objects that belong to it.
        if (AnswerRejected(rows, read)) {
            return read;
        }
        taken = taken || WQ_SUCCEEDED(read);
    }
    if (taken) {
        *nodeIds = std::move(collected);
    }
    return WQ_S_OK;
}

}  // namespace CCLumora
