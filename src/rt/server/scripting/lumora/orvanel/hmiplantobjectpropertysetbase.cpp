/*
 * Routes script calls on a property set to the methods of its interface. One constexpr table pairs
 * each member name and id with an interface method, and it serves the name lookup, the call
 * dispatch and the type information alike, so a change to the table reaches all three. A script
 * first turns a name into an id through GetIDsOfNames and then passes that id to Invoke.
 */
#include "orvanel/hmiplantobjectpropertysetbase.h"

#include "framework/scriptdispatch.h"

namespace CCLumora {

namespace {

using ISet = IScriptHmiPlantObjectPropertySet;

// Ids 1, 2, 8, 9 and 11 are not used; "Item" (0) is the default member.
constexpr ScriptDispatch::Member<ISet> kPropertySetMembers[] = {
    ScriptDispatch::Method<&ISet::Item, 1>(L"Item", 0),
    ScriptDispatch::MethodWithoutResult<&ISet::Read, 0>(L"Read", 3),
    ScriptDispatch::Method<&ISet::ReadAsync, 0>(L"ReadAsync", 10),
    ScriptDispatch::MethodWithoutResult<&ISet::Write, 0>(L"Write", 4),
    ScriptDispatch::Method<&ISet::WriteAsync, 0>(L"WriteAsync", 12),
    ScriptDispatch::ReadOnlyProperty<&ISet::get_Count>(L"Count", 5),
    ScriptDispatch::Method<&ISet::Add, 1>(L"Add", 6),
    ScriptDispatch::MethodWithoutResult<&ISet::Remove, 1>(L"Remove", 7),
};

constexpr CTypeInfoData kTypeInfo =
    ScriptDispatch::TypeInfoData<kPropertySetMembers>("HMIPlantObjectPropertySet", true);

}  // namespace

WQRESULT CHmiPlantObjectPropertySetBaseImpl::GetIDsOfNames(WQSTR* names, uint32_t count,
                                                           int32_t* ids)
{
    return ScriptDispatch::GetIDsOfNames<kPropertySetMembers>(names, count, ids);
}

WQRESULT CHmiPlantObjectPropertySetBaseImpl::Invoke(int32_t memberId, uint32_t kind,
                                                    WQDISPPARAMS* params, WQVARIANT* result)
{
    // The table's pointers name virtual methods of the interface, so a call on *this lands in the
    // override of the derived set.
    return ScriptDispatch::Invoke<kPropertySetMembers>(*this, memberId, kind, params, result);
}

CTypeInfoPlantObjectPropertySetImpl::CTypeInfoPlantObjectPropertySetImpl() noexcept
    : CTypeInfoImpl(kTypeInfo)
{
}

}  // namespace CCLumora
