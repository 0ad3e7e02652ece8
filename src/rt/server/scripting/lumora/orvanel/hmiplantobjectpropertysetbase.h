// Script interface of HMIPlantObjectPropertySet, the base class that
// dispatches it and answers WQ_E_NOTIMPL for every operation, and its type
// information.
#pragma once

#include <cstdint>

#include "framework/typeinfoimpl.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// {555EC1FF-048B-49AA-A2ED-7687B6056D93}
inline constexpr IID IID_IScriptHmiPlantObjectPropertySet = {
    0x555EC1FF, 0x048B, 0x49AA, {0xA2, 0xED, 0x76, 0x87, 0xB6, 0x05, 0x6D, 0x93}};

// Arguments passed by value are shallow copies of the caller's variants: an
// operation copies what it keeps and never clears what it was given.
// `result` is the caller's result variant. Each operation returns its result
// code.
class IScriptHmiPlantObjectPropertySet : public IWqDispatch {
public:
    // The property named `key`, or at the 1-based position `key`.
    virtual WQRESULT Item(WQVARIANT key, WQVARIANT* result) = 0;
    // Reads every property in one request and waits for the answer.
    virtual WQRESULT Read() = 0;
    // The same through a promise handed out in `result`.
    virtual WQRESULT ReadAsync(WQVARIANT* result) = 0;
    // Writes the value of every property in one request and waits.
    virtual WQRESULT Write() = 0;
    virtual WQRESULT WriteAsync(WQVARIANT* result) = 0;
    virtual WQRESULT put_Count(WQVARIANT* value) = 0;
    virtual WQRESULT get_Count(WQVARIANT* result) = 0;
    // Adds members of the owner's node by name.
    virtual WQRESULT Add(WQVARIANT names, WQVARIANT* result) = 0;
    // Removes properties by name.
    virtual WQRESULT Remove(WQVARIANT names) = 0;

protected:
    ~IScriptHmiPlantObjectPropertySet() = default;
};

// The dispatch of HMIPlantObjectPropertySet over its member table
// (hmiplantobjectpropertysetbase.cpp), and a WQ_E_NOTIMPL default for every
// operation. AddRef, Release and QueryInterface belong to the set.
class CHmiPlantObjectPropertySetBaseImpl : public IScriptHmiPlantObjectPropertySet {
public:
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;

    WQRESULT Item(WQVARIANT, WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT Read() override { return WQ_E_NOTIMPL; }
    WQRESULT ReadAsync(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT Write() override { return WQ_E_NOTIMPL; }
    WQRESULT WriteAsync(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_Count(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_Count(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT Add(WQVARIANT, WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT Remove(WQVARIANT) override { return WQ_E_NOTIMPL; }

    virtual ~CHmiPlantObjectPropertySetBaseImpl() = default;

protected:
    CHmiPlantObjectPropertySetBaseImpl() noexcept = default;
    CHmiPlantObjectPropertySetBaseImpl(const CHmiPlantObjectPropertySetBaseImpl&) = delete;
    CHmiPlantObjectPropertySetBaseImpl& operator=(const CHmiPlantObjectPropertySetBaseImpl&) =
        delete;
};

// "HMIPlantObjectPropertySet": the member names of its table's properties.
class CTypeInfoPlantObjectPropertySetImpl : public CTypeInfoImpl {
protected:
    CTypeInfoPlantObjectPropertySetImpl() noexcept;
};

}  // namespace CCLumora
