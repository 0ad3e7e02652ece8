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

}  // namespace

WQRESULT CHmiPlantObjectBaseImpl::GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids)
{
    return ScriptDispatch::GetIDsOfNames<kPlantObjectMembers>(names, count, ids);
}

WQRESULT CHmiPlantObjectBaseImpl::Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                                         WQVARIANT* result)
{
    return ScriptDispatch::Invoke<kPlantObjectMembers>(*this, memberId, kind, params, result);
}

WQRESULT CHmiPlantObjectBaseImpl::put_Name(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::get_Name(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::put_Parent(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::get_Parent(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::put_Children(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::get_Children(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::GetChild(WQVARIANT, WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::put_PlantViewPaths(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::get_PlantViewPaths(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::put_CurrentPlantView(WQVARIANT)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::get_CurrentPlantView(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::GetProperties(WQVARIANT, WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::GetActiveAlarms(WQVARIANT*, WQVARIANT*, WQVARIANT*, WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::CreateAlarmSubscription(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::put_LastError(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::get_LastError(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::put_InstanceScreens(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

WQRESULT CHmiPlantObjectBaseImpl::get_InstanceScreens(WQVARIANT*)
{
    return WQ_E_NOTIMPL;
}

}  // namespace CCLumora
