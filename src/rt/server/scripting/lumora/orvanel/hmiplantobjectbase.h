// Script interface of HMIPlantObject, the base class that dispatches it and
// answers WQ_E_NOTIMPL for every operation, and its type information.
#pragma once

#include <cstdint>

#include "framework/typeinfoimpl.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// {09FDBAD1-14D7-46AB-8E65-6D1A84EB37D9}
inline constexpr IID IID_IScriptHmiPlantObject = {
    0x09FDBAD1, 0x14D7, 0x46AB, {0x8E, 0x65, 0x6D, 0x1A, 0x84, 0xEB, 0x37, 0xD9}};

// Arguments passed as pointers are the caller's variants (the dispatcher
// passes shallow copies); arguments passed by value are shallow copies as
// well. An operation copies what it keeps and never clears what it was
// given. `result` is the caller's result variant. Each operation returns its
// result code.
class IScriptHmiPlantObject : public IWqDispatch {
public:
    virtual WQRESULT put_Name(WQVARIANT* value) = 0;
    virtual WQRESULT get_Name(WQVARIANT* result) = 0;
    virtual WQRESULT put_Parent(WQVARIANT* value) = 0;
    virtual WQRESULT get_Parent(WQVARIANT* result) = 0;
    virtual WQRESULT put_Children(WQVARIANT* value) = 0;
    virtual WQRESULT get_Children(WQVARIANT* result) = 0;
    // The child whose browse name is `name`.
    virtual WQRESULT GetChild(WQVARIANT name, WQVARIANT* result) = 0;
    virtual WQRESULT put_PlantViewPaths(WQVARIANT* value) = 0;
    virtual WQRESULT get_PlantViewPaths(WQVARIANT* result) = 0;
    virtual WQRESULT put_CurrentPlantView(WQVARIANT value) = 0;
    virtual WQRESULT get_CurrentPlantView(WQVARIANT* result) = 0;
    // `filter` is empty when the script gave none.
    virtual WQRESULT GetProperties(WQVARIANT filter, WQVARIANT* result) = 0;
    // `includeChildren` and `filter` are empty when the script left them out.
    virtual WQRESULT GetActiveAlarms(WQVARIANT* language, WQVARIANT* includeChildren,
                                     WQVARIANT* filter, WQVARIANT* result) = 0;
    virtual WQRESULT CreateAlarmSubscription(WQVARIANT* result) = 0;
    virtual WQRESULT put_LastError(WQVARIANT* value) = 0;
    virtual WQRESULT get_LastError(WQVARIANT* result) = 0;
    virtual WQRESULT put_InstanceScreens(WQVARIANT* value) = 0;
    virtual WQRESULT get_InstanceScreens(WQVARIANT* result) = 0;

protected:
    ~IScriptHmiPlantObject() = default;
};

// The dispatch of HMIPlantObject over its member table
// (hmiplantobjectbase.cpp), and a WQ_E_NOTIMPL default for every operation:
// the plant object overrides the operations it answers, each family in its
// own file. AddRef, Release and QueryInterface belong to the plant object.
class CHmiPlantObjectBaseImpl : public IScriptHmiPlantObject {
public:
    // The own table only: WQ_E_NOTFOUND (id -1) for every name it does not
    // hold.
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;

    WQRESULT put_Name(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_Name(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_Parent(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_Parent(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_Children(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_Children(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT GetChild(WQVARIANT, WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_PlantViewPaths(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_PlantViewPaths(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_CurrentPlantView(WQVARIANT) override { return WQ_E_NOTIMPL; }
    WQRESULT get_CurrentPlantView(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT GetProperties(WQVARIANT, WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT GetActiveAlarms(WQVARIANT*, WQVARIANT*, WQVARIANT*, WQVARIANT*) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT CreateAlarmSubscription(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_LastError(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_LastError(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT put_InstanceScreens(WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT get_InstanceScreens(WQVARIANT*) override { return WQ_E_NOTIMPL; }

    virtual ~CHmiPlantObjectBaseImpl() = default;

protected:
    CHmiPlantObjectBaseImpl() noexcept = default;

    CHmiPlantObjectBaseImpl(const CHmiPlantObjectBaseImpl&) = delete;
    CHmiPlantObjectBaseImpl& operator=(const CHmiPlantObjectBaseImpl&) = delete;
};

// The type information of HMIPlantObject: its member names are the
// properties of the member table, in table order.
class CTypeInfoPlantObjectImpl : public CTypeInfoImpl {
protected:
    CTypeInfoPlantObjectImpl() noexcept;
};

}  // namespace CCLumora
