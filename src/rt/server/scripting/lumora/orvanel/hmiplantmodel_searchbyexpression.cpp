// HMIPlantModel.GetPlantObjectsByExpression(query strings, plant type,
// property names, optional scope): the plant objects that a query of the
// plant-model source finds (PerpareNodeId turns its hits into node
// references), once, or with a scope for the scope and then below it.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <unordered_set>
#include <vector>

#include "framework/answerstatus.h"
#include "framework/arrayof.h"
#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/hmiplantmodel_search.h"
#include "orvanel/replycolumns.h"

// Runs a query against the plant-model source and turns its hits into plant objects for the
// script. The hits of one or two passes are reduced to node references in one list without
// duplicates. That list is browsed by node, the rows prepare the object map and the view node ids,
// and ReadViewNodes reads those nodes before ResultOf builds the array. A query that fails or
// names no node ends early, without a result, while failures after that go through the ordinary
// end.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr const char* kByExpression = "CCLumora::CHmiPlantModel::GetPlantObjectsByExpression";
constexpr const char* kPerpareNodeId = "CCLumora::CHmiPlantModel::PerpareNodeId";

const CWqString kByExpressionDuration =
    MakeDurationName(L"CCLumora::CHmiPlantModel::GetPlantObjectsByExpression");

// The text of a string value (type 50, or a reference to one); null for
// anything else.
WQSTR StringOf(const WQVARIANT& value) noexcept
{
    // The text is borrowed from the variant, not copied, so it must not be used after the variant
    // changes or goes away.
    if (value.vt == WQVT_STR) {
        return value.strVal;
    }
    if (value.vt == (WQVT_STR | WQVT_BYREF) && value.byref != nullptr) {
        return *static_cast<const WQSTR*>(value.byref);
    }
    return nullptr;
}

// Node references by value, for a set that only tells whether one is in it.
struct RefHash {
    size_t operator()(const REF* ref) const noexcept
    {
        size_t hash = 0;
        for (uint32_t n : ref->n) {
            hash = hash * 1000003u ^ n;
        }
        return hash;
    }
};
struct RefEqual {
    bool operator()(const REF* a, const REF* b) const noexcept
    {
        return std::equal(std::begin(a->n), std::end(a->n), std::begin(b->n));
    }
};

}  // namespace

WQRESULT CHmiPlantModel::GetPlantObjectsByExpression(WQVARIANT* expressions, WQVARIANT* plantType,
                                                     WQVARIANT* propertyNames, WQVARIANT* scope,
                                                     WQVARIANT* result)
{
    CWqVariant strings;
    CWqVariant type;
    CWqVariant names;
    CWqVariant where;
    CWqVariant found;
    const WQRESULT copied = Searches::CopyArguments(
        {{expressions, &strings}, {plantType, &type}, {propertyNames, &names}, {scope, &where}});
    const CDurationTrace duration(kByExpressionDuration);
    return Searches::Run(*this, copied, found, result, &duration, [&] {
        return Searches::ByExpression(*this, strings, type, names, where, &found);
    });
}

SearchEnd CHmiPlantModel::Searches::ByExpression(CHmiPlantModel& model, CWqVariant& expressions,
                                                 const CWqVariant& plantType,
                                                 const CWqVariant& propertyNames, CWqVariant& scope,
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

    // The queries' answers are read once each and its one node read's once:
    // they are handed over, not copied.
    CWqInterfacePtr<CCpmSourceHandler> cpm(new (std::nothrow)
                                               CCpmSourceHandler(CAnswerHandOver::kMove));
    if (!cpm) {
        return {WQ_E_OUTOFMEMORY};
    }
    CWqString scopeText = ValueText(scope.Get());
    const int passes = scopeText.Length() > 0 ? 2 : 1;
    std::vector<CWqREF> nodeIds;
    WQRESULT code = WQ_E_FAIL;
    bool passed = false;
    for (int pass = 0; pass < passes; ++pass) {
        if (pass == 1) {
            scopeText.Append(L"/*");
            scope = CWqVariant(scopeText);
        }
        CPropertyReadResult hits;
        WQRESULT status =
            cpm->Query(model.m_cpmSource, expressions.Get(), StringOf(scope.Get()),
                       StringOf(plantType.Get()), StringOf(propertyNames.Get()), &hits);
        if (WQ_SUCCEEDED(status)) {
            // An answer the handler rejected, or one with missing rows, fails
            // the search in any pass.
            if (WQ_FAILED(hits.rejected)) {
                return {hits.rejected};
            }
            status = model.PerpareNodeId(hits, &nodeIds);
            if (AnswerRejected(hits, status)) {
                return {status};
            }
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
    // One browse: its answer is handed over, not copied.
    CWqInterfacePtr<CBrowsingSourceHandler> browser(
        new (std::nothrow) CBrowsingSourceHandler(self, CAnswerHandOver::kMove));
    if (!browser) {
        return {WQ_E_OUTOFMEMORY};
    }
    CBrowseResult rows;
    WQRESULT status = browser->GetBrowsingSourceObjects(
        model.m_language, kBrowseNamedNodes, refs.Ptr(), &rows, CBrowseResult::kConvertedColumns);
    if (WQ_SUCCEEDED(status)) {
        // The browse asked for the hits' nodes: a row of another is skipped.
        std::vector<const REF*> asked;
        asked.reserve(nodeIds.size());
        for (const CWqREF& ref : nodeIds) {
            asked.push_back(ref.Get());
        }
        std::sort(asked.begin(), asked.end(), WQREFLess());
        status = CPlantModelDataHelper::PrepareReadView(rows, self, model.m_viewNodeIds.Ptr(),
                                                        model.m_objectMap, nullptr, kListOfTheNodes,
                                                        &asked);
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
    const bool haveRefs =
        OpenElementsOf(refs, hits.column[CPropertyReadResult::kNodeRefs].Get(), WQVT_REF);
    ColumnView errors;
    const bool haveErrors = errors.Open(hits.column[CPropertyReadResult::kResults].Get()) &&
                            (errors.ElementType() == WQVT_UI4 || errors.ElementType() == WQVT_I4);
    // Hits or errors are missing (also when no hit is left): nothing is
    // taken.
    if (haveRefs && haveErrors && errors.Count() != refs.Count()) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 Columns of unequal length: %2 hits, %3 errors", kPerpareNodeId,
                     refs.Count(), errors.Count());
        return WQ_E_INVALIDARG;
    }
    if (refs.Count() == 0) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 No data Received From Query",
                     kPerpareNodeId);
        return status;
    }
    if (!haveRefs || !haveErrors) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Unable to access safeArray",
                     kPerpareNodeId);
        return status;
    }

    // What the list holds already, as a set over its references (the list
    // keeps the order).
    std::unordered_set<const REF*, RefHash, RefEqual> known;
    if (nodeIds != nullptr) {
        known.reserve(nodeIds->size() + refs.Count());
        for (const CWqREF& ref : *nodeIds) {
            if (ref.Get() != nullptr) {
                known.insert(ref.Get());
            }
        }
    }
    WQRESULT result = status;
    for (uint32_t i = 0; i < refs.Count(); ++i) {
        const REF* const hit = refs.At(i).refVal;
        const int32_t error = errors.At(i).lVal;
        if (WQ_FAILED(error)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "Query returned error for id '%1'",
                         CWqREF(hit));
            continue;
        }
        // A hit that names no node would become the made-up node 0.0.1.0.0.0.
        if (hit == nullptr || (hit->n[0] == 0 && hit->n[1] == 0)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Hit %2 names no node",
                         kPerpareNodeId, i);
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
