/*
 * Lets scripts reach the plant model by name: GetIDsOfNames turns a name into an id and Invoke
 * turns the id into a call. Both read the one member table, so an id handed out by the first is
 * the id the second understands. The number beside a method pointer is the fewest arguments a
 * script must give: 3 for GetPlantObjectsByExpression, whose fourth may be left out.
 */
#include "orvanel/hmiplantmodelbase.h"

#include "framework/scriptdispatch.h"

namespace CCLumora {

namespace {

using IPlantModel = IScriptHmiPlantModel;

// Ids 2, 3 and 7 are not used.
constexpr ScriptDispatch::Member<IPlantModel> kPlantModelMembers[] = {
    ScriptDispatch::Method<&IPlantModel::GetPlantObject, 1>(L"GetPlantObject", 1),
    ScriptDispatch::Method<&IPlantModel::GetPlantObjectsByType, 1>(L"GetPlantObjectsByType", 4),
    ScriptDispatch::Method<&IPlantModel::GetPlantObjectsByPropertyNames, 1>(
        L"GetPlantObjectsByPropertyNames", 5),
    ScriptDispatch::Method<&IPlantModel::GetPlantObjectsByExpression, 3>(
        L"GetPlantObjectsByExpression", 6),
    ScriptDispatch::ReadOnlyProperty<&IPlantModel::get_LastError>(L"LastError", 8),
};

constexpr CTypeInfoData kTypeInfo =
    ScriptDispatch::TypeInfoData<kPlantModelMembers>("HMIPlantModel", true);

}  // namespace

WQRESULT CHmiPlantModelBaseImpl::GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids)
{
    return ScriptDispatch::GetIDsOfNames<kPlantModelMembers>(names, count, ids);
}

WQRESULT CHmiPlantModelBaseImpl::Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                                        WQVARIANT* result)
{
    // The table points at virtual interface members, so calling them on *this reaches the plant
    // model's overrides, or the WQ_E_NOTIMPL defaults.
    return ScriptDispatch::Invoke<kPlantModelMembers>(*this, memberId, kind, params, result);
}

CTypeInfoPlantModelImpl::CTypeInfoPlantModelImpl() noexcept : CTypeInfoImpl(kTypeInfo) {}

}  // namespace CCLumora
