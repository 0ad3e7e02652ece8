// The steps that the plant model's searches share (hmiplantmodel_search.h).

#include "orvanel/hmiplantmodel_search.h"

#include <vector>

#include "framework/arrayof.h"
#include "framework/arraytypes.h"
#include "framework/tracing.h"
#include "framework/zyberrorswap.h"
#include "orvanel/hmiplantobject.h"

// Copies a search's arguments, joins the outcomes of its passes, reads the nodes it found into the
// model's object map and turns that map into the script's array. The steps work on the model's own
// fields, so their order matters: m_viewNodeIds must be filled before ReadViewNodes, which fills
// m_objectMap, and ResultOf must run before End empties that map. Run, in the header, reaches End
// even when copying the arguments failed.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

WQRESULT CHmiPlantModel::Searches::End(CHmiPlantModel& model, const SearchEnd& end,
                                       CWqVariant& found, WQVARIANT* result,
                                       const CDurationTrace* duration)
{
    // ByExpression comes here with a success code when its query names no node: the script then
    // gets that code converted, its result variant stays untouched, and the last error still says
    // failed.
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

WQRESULT CHmiPlantModel::Searches::CopyArguments(
    std::initializer_list<std::pair<const WQVARIANT*, CWqVariant*>> arguments)
{
    for (const auto& [from, to] : arguments) {
        if (from == nullptr) {
            return WQ_E_POINTER;
        }
        // The copies live only for the search, as the script's arguments
        // do: nothing of them is kept beyond the call.
        const WQRESULT copied = WqVariantCopyInd(to->Ptr(), from);
        // Targets copied before the failure keep their values; Run sees the failed code and skips
        // the search's work.
        if (WQ_FAILED(copied)) {
            return copied;
        }
    }
    return WQ_S_OK;
}

WQRESULT CHmiPlantModel::Searches::CopyValue(const CWqVariant& from, CWqVariant* to) noexcept
{
    // Copying into a local first leaves `*to` as it was when the copy fails.
    CWqVariant copy;
    // A copy for one request of the call, which the source copies if it
    // keeps it.
    const WQRESULT copied = WqVariantCopy(copy.Ptr(), &from.Get());
    if (WQ_SUCCEEDED(copied)) {
        *to = std::move(copy);
    }
    return copied;
}

bool CHmiPlantModel::Searches::IsVariantArray(const WQVARIANT& value) noexcept
{
    return IsArrayOf(value, ArrayType::kVariant, 0, ArrayReference::kOrByReference);
}

bool CHmiPlantModel::Searches::SameReference(const CWqREF& a, const CWqREF& b) noexcept
{
    if (a.Get() == nullptr || b.Get() == nullptr) {
        return false;
    }
    uint8_t equal = 0;
    return WqCompareREF(a.Get(), b.Get(), &equal) == WQ_S_OK && equal == 1;
}

void CHmiPlantModel::Searches::JoinPass(WQRESULT status, WQRESULT* code, bool* succeeded) noexcept
{
    // For example, success then failure keeps the first code, failure then success gives the
    // success, and two failures give the second one.
    if (WQ_SUCCEEDED(status)) {
        *code = status;
        *succeeded = true;
    } else if (!*succeeded) {
        *code = status;
    }
}

WQRESULT CHmiPlantModel::Searches::ResultOf(const CPlantObjectMap& objects,
                                            const CWqREF* typeFilter, CWqVariant* out)
{
    std::vector<IWqDispatch*> selected;
    selected.reserve(objects.size());
    for (const auto& entry : objects) {
        if (typeFilter == nullptr || SameReference(entry.second->TypeReference(), *typeFilter)) {
            // These are borrowed pointers, valid because the map still holds the objects while the
            // array is built.
            selected.push_back(static_cast<IScriptHmiPlantObject*>(entry.second));
        }
    }
    if (selected.empty()) {
        return WQ_S_OK;
    }
    VariantFromObjectVector(selected, out->Ptr());
    // The outcome is read from the variant's type: without the array type, the array was not made.
    return out->Get().vt == ArrayType::kVariant ? WQ_S_OK : WQ_E_OUTOFMEMORY;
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
                                                   model.m_objectMap, kListOfTheNodes);
}

}  // namespace CCLumora
