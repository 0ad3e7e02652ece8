// Table-driven QueryInterface for the module's reference-counted objects.
//
// Each class lists the interfaces it answers once, as a constant table of
// {interface id, cast}, and forwards QueryInterface to the one helper below:
//
//   WQRESULT CFoo::QueryInterface(const IID& iid, void** out)
//   {
//       static constexpr InterfaceEntry<CFoo> kInterfaces[] = {
//           InterfaceRow<CFoo, IScriptFoo>(IID_IWqUnknown),
//           InterfaceRow<CFoo, IScriptFoo>(IID_IScriptFoo),
//           InterfaceRow<CFoo, IScriptFoo>(IID_IWqDispatch),
//           InterfaceRow<CFoo, IScriptDispose>(IID_IScriptDispose),
//       };
//       return QueryInterfaceFromTable(this, kInterfaces, iid, out);
//   }
//
// The interfaces that several bases of a class derive from (IWqUnknown,
// IWqDispatch) are answered with the primary script interface, so that one
// id always gives the same pointer.
#pragma once

#include <cstddef>

#include "wqcore/wqcore.h"

namespace CCLumora {

// One interface that `Class` answers: its id and the cast of the object to
// it.
template <class Class>
struct InterfaceEntry {
    const IID* iid;
    void* (*cast)(Class* self) noexcept;
};

namespace InterfaceTableDetail {

template <class Class, class Interface>
void* Cast(Class* self) noexcept
{
    return static_cast<Interface*>(self);
}

}  // namespace InterfaceTableDetail

// The row of `iid`: the object as its base `Interface`.
template <class Class, class Interface>
constexpr InterfaceEntry<Class> InterfaceRow(const IID& iid) noexcept
{
    return {&iid, &InterfaceTableDetail::Cast<Class, Interface>};
}

// QueryInterface over `table`: WQ_E_POINTER for a null `out`; for an id the
// table holds, the interface with one added reference in `*out`; for any
// other id WQ_E_NOINTERFACE with `*out` null.
template <class Class, size_t N>
WQRESULT QueryInterfaceFromTable(Class* self, const InterfaceEntry<Class> (&table)[N],
                                 const IID& iid, void** out) noexcept
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    for (const InterfaceEntry<Class>& entry : table) {
        if (*entry.iid == iid) {
            *out = entry.cast(self);
            self->AddRef();
            return WQ_S_OK;
        }
    }
    *out = nullptr;
    return WQ_E_NOINTERFACE;
}

}  // namespace CCLumora
