#include "framework/scriptdispatch.h"

#include "framework/wqinterfaceptr.h"
#include "hmishd/scripttypeinfo.h"

namespace CCLumora {
namespace ScriptDispatch {

WQRESULT ReturnObjectItself(IWqDispatch* self, WQVARIANT* result)
{
    CWqInterfacePtr<HmiShd::IScriptTypeInfo> typeInfo;
    if (WQ_SUCCEEDED(self->QueryInterface(HmiShd::IID_IScriptTypeInfo, typeInfo.receive_void())) &&
        typeInfo) {
        typeInfo->SetCallMode(kMethodAsPropertyCallMode);
    }
    // The reference is taken before the result is cleared: the old result
    // may hold the only other reference to this very object.
    self->AddRef();
    const WQRESULT cleared = WqVariantClear(result);
    if (WQ_FAILED(cleared)) {
        self->Release();
        return cleared;
    }
    result->vt = WQVT_DISPATCH;
    result->pdispVal = self;
    return WQ_S_OK;
}

}  // namespace ScriptDispatch
}  // namespace CCLumora
