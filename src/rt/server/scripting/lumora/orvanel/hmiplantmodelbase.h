// Script interface of HMIPlantModel and the base class that implements its
// member table, its dispatch and default bodies for its operations.
#pragma once

#include <cstdint>

#include "wqcore/wqcore.h"

namespace CCLumora {

// {902BA302-3424-4973-98AB-E460F176616C}
inline constexpr IID IID_IScriptHmiPlantModel = {
    0x902BA302, 0x3424, 0x4973, {0x98, 0xAB, 0xE4, 0x60, 0xF1, 0x76, 0x61, 0x6C}};

// Arguments are the caller's variants (the dispatcher passes shallow copies:
// an operation copies what it keeps); `result` is the caller's result
// variant. Each operation returns its result code.
class IScriptHmiPlantModel : public IWqDispatch {
public:
    // The plant object for a name or path.
    virtual WQRESULT GetPlantObject(WQVARIANT* name, WQVARIANT* result) = 0;
    // `path` is empty when the script gave none.
    virtual WQRESULT GetPlantObjectsByType(WQVARIANT* typeName, WQVARIANT* path,
                                           WQVARIANT* result) = 0;
    // `view` is empty when the script gave none.
    virtual WQRESULT GetPlantObjectsByPropertyNames(WQVARIANT* propertyNames, WQVARIANT* view,
                                                    WQVARIANT* result) = 0;
    // The query strings, two texts, and a fourth argument that is empty when
    // the script gave only three.
    virtual WQRESULT GetPlantObjectsByExpression(WQVARIANT* expressions, WQVARIANT* firstText,
                                                 WQVARIANT* secondText, WQVARIANT* fourth,
                                                 WQVARIANT* result) = 0;
    virtual WQRESULT put_LastError(WQVARIANT* value) = 0;
    virtual WQRESULT get_LastError(WQVARIANT* result) = 0;

protected:
    ~IScriptHmiPlantModel() = default;
};

// The member table of HMIPlantModel:
//   "GetPlantObject"                  1  method, 1 argument
//   "GetPlantObjectsByType"           4  method, 1 argument, a second optional
//   "GetPlantObjectsByPropertyNames"  5  method, 1 argument, a second optional
//   "GetPlantObjectsByExpression"     6  method, 3 arguments, a fourth optional
//   "LastError"                       8  read-only property
// Reading a method as a property gives the object itself with call mode 1.
// Every operation answers WQ_E_NOTIMPL until the plant model overrides it;
// AddRef, Release and QueryInterface belong to the plant model.
class CHmiPlantModelBaseImpl : public IScriptHmiPlantModel {
public:
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;

    WQRESULT GetPlantObject(WQVARIANT* name, WQVARIANT* result) override;
    WQRESULT GetPlantObjectsByType(WQVARIANT* typeName, WQVARIANT* path,
                                   WQVARIANT* result) override;
    WQRESULT GetPlantObjectsByPropertyNames(WQVARIANT* propertyNames, WQVARIANT* view,
                                            WQVARIANT* result) override;
    WQRESULT GetPlantObjectsByExpression(WQVARIANT* expressions, WQVARIANT* firstText,
                                         WQVARIANT* secondText, WQVARIANT* fourth,
                                         WQVARIANT* result) override;
    // LastError is read-only.
    WQRESULT put_LastError(WQVARIANT* value) override;
    WQRESULT get_LastError(WQVARIANT* result) override;

    virtual ~CHmiPlantModelBaseImpl() = default;

protected:
    CHmiPlantModelBaseImpl() noexcept = default;

    CHmiPlantModelBaseImpl(const CHmiPlantModelBaseImpl&) = delete;
    CHmiPlantModelBaseImpl& operator=(const CHmiPlantModelBaseImpl&) = delete;
};

}  // namespace CCLumora
