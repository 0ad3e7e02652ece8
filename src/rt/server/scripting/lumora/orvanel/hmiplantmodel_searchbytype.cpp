// HMIPlantModel.GetPlantObjectsByType(type name, path): the plant objects of
// one plant type, either the node at the path and those directly below it
// (two browses) filtered by the type, or, without a path, all that the
// browsing source lists for the type name.

#include <algorithm>
#include <new>
#include <vector>

#include "framework/valuetext.h"
#include "framework/wqarrayinterfaceimpl.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/hmiplantmodel_search.h"
#include "orvanel/replycolumns.h"

namespace CCLumora {

namespace {

// The name resolver's kind for node type names.
constexpr uint32_t kResolveTypeNames = 53;

}  // namespace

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

WQRESULT CHmiPlantModel::GetPlantObjectsByType(WQVARIANT* typeName, WQVARIANT* path,
                                               WQVARIANT* result)
{
    CWqVariant type;
    CWqVariant where;
    CWqVariant found;
    const WQRESULT copied = Searches::CopyArguments({{typeName, &type}, {path, &where}});
    return Searches::Run(*this, copied, found, result, nullptr,
                         [&] { return Searches::ByType(*this, type, where, &found); });
}

SearchEnd CHmiPlantModel::Searches::ByType(CHmiPlantModel& model, const CWqVariant& typeName,
                                           const CWqVariant& path, CWqVariant* found)
{
    if (!model.m_cpmSource) {
        return {WQ_E_FAIL};
    }
    CWqString pathText = ValueText(path.Get());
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
    CWqInterfacePtr<CBrowsingSourceHandler> browser(new (std::nothrow)
                                                        CBrowsingSourceHandler(self));
    if (!browser) {
        return {WQ_E_OUTOFMEMORY};
    }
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
            status = browser->GetBrowsingSourceObjects(model.m_language, kind, argument.Ptr(),
                                                       &rows, CBrowseResult::kConvertedColumns);
        }
        if (WQ_SUCCEEDED(status)) {
            status = CPlantModelDataHelper::PrepareReadView(rows, self, model.m_viewNodeIds.Ptr(),
                                                            model.m_objectMap, &collected,
                                                            kListOfTheNodes);
            if (AnswerRejected(rows, status)) {
                return {status};
            }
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
    // One node read: its answer is handed over, not copied.
    CWqInterfacePtr<CCpmSourceHandler> reader(new (std::nothrow)
                                                  CCpmSourceHandler(CAnswerHandOver::kMove));
    if (!reader) {
        return {WQ_E_OUTOFMEMORY};
    }
    code = ReadViewNodes(model, *reader.get(), self);
    if (WQ_FAILED(code)) {
        return {code};
    }
    return {ResultOf(model.m_objectMap, typeGiven && withPath ? &typeFilter : nullptr, found)};
}

}  // namespace CCLumora
