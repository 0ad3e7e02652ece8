/*
 * Connects the script names and ids of a plant object property to IScriptHmiPlantObjectProperty.
 * GetIDsOfNames and Invoke read the same table, which also feeds the type information, so the
 * three stay in step. Value is the one entry with a setter; the other put_ operations have no
 * entry.
 */
#include "orvanel/hmiplantobjectpropertybase.h"

#include "framework/scriptdispatch.h"

namespace CCLumora {

namespace {

using IProperty = IScriptHmiPlantObjectProperty;

// Looked up in this order; ids 2, 3 and 8 are not used. Read ignores its
// arguments; Write takes an empty value when the call gives none.
constexpr ScriptDispatch::Member<IProperty> kPropertyMembers[] = {
    ScriptDispatch::ReadOnlyProperty<&IProperty::get_Name>(L"Name", 1),
    ScriptDispatch::Property<&IProperty::get_Value, &IProperty::put_Value>(L"Value", 4),
    ScriptDispatch::ReadOnlyProperty<&IProperty::get_QualityCode>(L"QualityCode", 5),
    ScriptDispatch::ReadOnlyProperty<&IProperty::get_TimeStamp>(L"TimeStamp", 6),
    ScriptDispatch::ReadOnlyProperty<&IProperty::get_LastError>(L"LastError", 7),
    ScriptDispatch::Method<&IProperty::Read, 0>(L"Read", 9),
    ScriptDispatch::MethodWithoutResult<&IProperty::Write, 0>(L"Write", 10),
};

constexpr CTypeInfoData kTypeInfo =
    ScriptDispatch::TypeInfoData<kPropertyMembers>("HMIPlantObjectProperty", true);

}  // namespace

WQRESULT CHmiPlantObjectPropertyBaseImpl::GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids)
{
    return ScriptDispatch::GetIDsOfNames<kPropertyMembers>(names, count, ids);
}

WQRESULT CHmiPlantObjectPropertyBaseImpl::Invoke(int32_t memberId, uint32_t kind,
                                                 WQDISPPARAMS* params, WQVARIANT* result)
{
    // `kind` separates the uses of one id: for Value, id 4 leads to get_Value or put_Value. The
    // call is virtual, so the property's override answers.
    return ScriptDispatch::Invoke<kPropertyMembers>(*this, memberId, kind, params, result);
}

CTypeInfoPlantObjectPropertyImpl::CTypeInfoPlantObjectPropertyImpl() noexcept
    : CTypeInfoImpl(kTypeInfo)
{
}

}  // namespace CCLumora
