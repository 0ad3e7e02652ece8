// Calling a script member by name, as the script engine does: the member's
// id from GetIDsOfNames, then Invoke with a kind and arguments.
#pragma once

#include <cstdint>

#include "ownedvalues.h"
#include "wqcore/wqcore.h"

namespace lumora_support {

// The member id of `name` in *id; the code of GetIDsOfNames.
WQRESULT MemberId(IWqDispatch* object, const wchar_t* name, int32_t* id);

// Calls member `name` of `object` with `kind` (WQ_INVOKE_PROPERTYGET,
// WQ_INVOKE_PROPERTYPUT or WQ_INVOKE_METHOD) and `count` arguments (lent for
// the call, first script argument first); the
// result goes to *result. Returns the code of Invoke, or that of
// GetIDsOfNames when the name is unknown (Invoke is not called then); when
// `lookup` is given it receives the code of GetIDsOfNames.
WQRESULT CallMember(IWqDispatch* object, const wchar_t* name, uint32_t kind, WQVARIANT* args,
                    uint32_t count, WQVARIANT* result, WQRESULT* lookup = nullptr);

// Reads property `name`.
inline WQRESULT GetMember(IWqDispatch* object, const wchar_t* name, WQVARIANT* result,
                          WQRESULT* lookup = nullptr)
{
    return CallMember(object, name, WQ_INVOKE_PROPERTYGET, nullptr, 0, result, lookup);
}

// The object that a result holds (type 53, not null), with a reference of
// its own; null for any other value.
Ptr<IWqDispatch> ObjectIn(const TVar& value);

}  // namespace lumora_support
