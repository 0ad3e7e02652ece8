#include "scriptcall.h"

namespace lumora_support {

WQRESULT MemberId(IWqDispatch* object, const wchar_t* name, int32_t* id)
{
    TStr member(name);
    *id = -1;
    return object->GetIDsOfNames(&member.s, 1, id);
}

WQRESULT CallMember(IWqDispatch* object, const wchar_t* name, uint32_t kind, WQVARIANT* args,
                    uint32_t count, WQVARIANT* result, WQRESULT* lookup)
{
    int32_t id = -1;
    const WQRESULT found = MemberId(object, name, &id);
    if (lookup != nullptr) {
        *lookup = found;
    }
    if (WQ_FAILED(found)) {
        return found;
    }
    // A property read without arguments gets no argument block, as from the
    // script engine; every other call gets one, also when it is empty.
    WQDISPPARAMS params{args, nullptr, count};
    const bool noBlock = kind == WQ_INVOKE_PROPERTYGET && count == 0;
    return object->Invoke(id, kind, noBlock ? nullptr : &params, result);
}

Ptr<IWqDispatch> ObjectIn(const TVar& value)
{
    if (value.v.vt != WQVT_DISPATCH || value.v.pdispVal == nullptr) {
        return {};
    }
    value.v.pdispVal->AddRef();
    return Ptr<IWqDispatch>(value.v.pdispVal);
}

}  // namespace lumora_support
