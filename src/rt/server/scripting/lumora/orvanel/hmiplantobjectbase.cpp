/*
 * Connects the script names and ids of a plant object to the operations of IScriptHmiPlantObject.
 * A single table drives name lookup, invocation and type information, so an entry added there
 * reaches all three. Ids are given explicitly and do not follow table position: GetChild stands
 * fourth but has id 8. Of the put_ operations only put_CurrentPlantView has an entry, so scripts
 * cannot reach the others through this dispatch.
 */
#include "orvanel/hmiplantobjectbase.h"

#include "framework/scriptdispatch.h"

namespace CCLumora {

namespace {

using IPlantObject = IScriptHmiPlantObject;

// Looked up in this order; ids 2 and 4 are not used.
constexpr ScriptDispatch::Member<IPlantObject> kPlantObjectMembers[] = {
    ScriptDispatch::ReadOnlyProperty<&IPlantObject::get_Name>(L"Name", 1),
    ScriptDispatch::ReadOnlyProperty<&IPlantObject::get_Parent>(L"Parent", 3),
    ScriptDispatch::ReadOnlyProperty<&IPlantObject::get_Children>(L"Children", 5),
    ScriptDispatch::Method<&IPlantObject::GetChild, 1>(L"GetChild", 8),
    ScriptDispatch::ReadOnlyProperty<&IPlantObject::get_PlantViewPaths>(L"PlantViewPaths", 6),
    ScriptDispatch::Property<&IPlantObject::get_CurrentPlantView,
                             &IPlantObject::put_CurrentPlantView>(L"CurrentPlantView", 9),
    ScriptDispatch::Method<&IPlantObject::GetProperties, 0>(L"GetProperties", 7),
    ScriptDispatch::Method<&IPlantObject::GetActiveAlarms, 1>(L"GetActiveAlarms", 10),
    ScriptDispatch::Method<&IPlantObject::CreateAlarmSubscription, 0>(L"CreateAlarmSubscription",
                                                                      11),
    ScriptDispatch::ReadOnlyProperty<&IPlantObject::get_LastError>(L"LastError", 12),
    ScriptDispatch::ReadOnlyProperty<&IPlantObject::get_InstanceScreens>(L"InstanceScreens", 13),
};

// Computed at compile time from the same table, so it is ready before any constructor passes it
// on.
constexpr CTypeInfoData kTypeInfo =
    ScriptDispatch::TypeInfoData<kPlantObjectMembers>("HMIPlantObject", false);

}  // namespace

WQRESULT CHmiPlantObjectBaseImpl::GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids)
{
    return ScriptDispatch::GetIDsOfNames<kPlantObjectMembers>(names, count, ids);
}

WQRESULT CHmiPlantObjectBaseImpl::Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                                         WQVARIANT* result)
{
    // The table names virtual members, so a call on *this reaches the plant object's override, or
    // the WQ_E_NOTIMPL default where there is none.
    return ScriptDispatch::Invoke<kPlantObjectMembers>(*this, memberId, kind, params, result);
}

CTypeInfoPlantObjectImpl::CTypeInfoPlantObjectImpl() noexcept : CTypeInfoImpl(kTypeInfo) {}

}  // namespace CCLumora
