// Script interface of HMIPlantModel, the base class that dispatches it and
// answers WQ_E_NOTIMPL for every operation, and its type information.
#pragma once

#include <cstdint>

#include "framework/typeinfoimpl.h"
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
    // The query strings, the plant type, the property names and the scope
    // (a browse text), which is empty when the script gave only three.
    virtual WQRESULT GetPlantObjectsByExpression(WQVARIANT* expressions, WQVARIANT* plantType,
                                                 WQVARIANT* propertyNames, WQVARIANT* scope,
                                                 WQVARIANT* result) = 0;
    virtual WQRESULT put_LastError(WQVARIANT* value) = 0;
    virtual WQRESULT get_LastError(WQVARIANT* result) = 0;

protected:
    ~IScriptHmiPlantModel() = default;
};

// The dispatch of HMIPlantModel over its member table
// (hmiplantmodelbase.cpp), and a WQ_E_NOTIMPL default for every operation:
// the plant model overrides the operations it answers, each family in its
// own file. AddRef, Release and QueryInterface belong to the plant model.
class CHmiPlantModelBaseImpl : public IScriptHmiPlantModel {
public:
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;

    WQRESULT GetPlantObject(WQVARIANT*, WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT GetPlantObjectsByType(WQVARIANT*, WQVARIANT*, WQVARIANT*) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT GetPlantObjectsByPropertyNames(WQVARIANT*, WQVARIANT*, WQVARIANT*) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT GetPlantObjectsByExpression(WQVARIANT*, WQVARIANT*, WQVARIANT*, WQVARIANT*,
                                         WQVARIANT*) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT put_LastError(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_LastError(WQVARIANT*) override { return WQ_E_NOTIMPL; }

    virtual ~CHmiPlantModelBaseImpl() = default;

protected:
    CHmiPlantModelBaseImpl() noexcept = default;

    CHmiPlantModelBaseImpl(const CHmiPlantModelBaseImpl&) = delete;
    CHmiPlantModelBaseImpl& operator=(const CHmiPlantModelBaseImpl&) = delete;
};

// The type information of HMIPlantModel: its member names are the
// properties of the member table, in table order.
class CTypeInfoPlantModelImpl : public CTypeInfoImpl {
protected:
    CTypeInfoPlantModelImpl() noexcept;
};

}  // namespace CCLumora
