// Script interface of HMIPlantObjectProperty, the base class that dispatches
// it and answers WQ_E_NOTIMPL for every operation, and its type information.
#pragma once

#include <cstdint>

#include "framework/typeinfoimpl.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// {7CC7D0E0-0A2C-4915-9D6F-4ECB1DB37369}
inline constexpr IID IID_IScriptHmiPlantObjectProperty = {
    0x7CC7D0E0, 0x0A2C, 0x4915, {0x9D, 0x6F, 0x4E, 0xCB, 0x1D, 0xB3, 0x73, 0x69}};

// Arguments are the caller's variants (the dispatcher passes shallow
// copies): an operation copies what it keeps and never clears what it was
// given. `result` is the caller's result variant. Each operation returns its
// result code.
class IScriptHmiPlantObjectProperty : public IWqDispatch {
public:
    virtual WQRESULT put_Name(WQVARIANT* value) = 0;
    virtual WQRESULT get_Name(WQVARIANT* result) = 0;
    virtual WQRESULT put_Value(WQVARIANT value) = 0;
    virtual WQRESULT get_Value(WQVARIANT* result) = 0;
    virtual WQRESULT put_QualityCode(WQVARIANT* value) = 0;
    virtual WQRESULT get_QualityCode(WQVARIANT* result) = 0;
    virtual WQRESULT put_TimeStamp(WQVARIANT* value) = 0;
    virtual WQRESULT get_TimeStamp(WQVARIANT* result) = 0;
    virtual WQRESULT put_LastError(WQVARIANT* value) = 0;
    virtual WQRESULT get_LastError(WQVARIANT* result) = 0;
    virtual WQRESULT Read(WQVARIANT* result) = 0;
    // `value` is empty when the script gave none.
    virtual WQRESULT Write(WQVARIANT value) = 0;

protected:
    ~IScriptHmiPlantObjectProperty() = default;
};

// The dispatch of HMIPlantObjectProperty over its member table
// (hmiplantobjectpropertybase.cpp), and a WQ_E_NOTIMPL default for every
// operation: the property overrides the operations it answers. AddRef,
// Release and QueryInterface belong to the property.
class CHmiPlantObjectPropertyBaseImpl : public IScriptHmiPlantObjectProperty {
public:
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;

    WQRESULT put_Name(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_Name(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_Value(WQVARIANT) override { return WQ_E_NOTIMPL; }
    WQRESULT get_Value(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_QualityCode(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_QualityCode(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_TimeStamp(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_TimeStamp(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_LastError(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_LastError(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT Read(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT Write(WQVARIANT) override { return WQ_E_NOTIMPL; }

    virtual ~CHmiPlantObjectPropertyBaseImpl() = default;

protected:
    CHmiPlantObjectPropertyBaseImpl() noexcept = default;

    CHmiPlantObjectPropertyBaseImpl(const CHmiPlantObjectPropertyBaseImpl&) = delete;
    CHmiPlantObjectPropertyBaseImpl& operator=(const CHmiPlantObjectPropertyBaseImpl&) = delete;
};

// The type information of HMIPlantObjectProperty: its member names are the
// properties of the member table, in table order.
class CTypeInfoPlantObjectPropertyImpl : public CTypeInfoImpl {
protected:
    CTypeInfoPlantObjectPropertyImpl() noexcept;
};

}  // namespace CCLumora
