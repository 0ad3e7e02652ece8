// Script interface of HMIPlantObject and the base class that implements its
// member table, its dispatch and default bodies for its operations.
#pragma once

#include <cstdint>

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

// The member table of HMIPlantObject (ids 2 and 4 are not used):
//   "Name"                     1  read-only property
//   "Parent"                   3  read-only property
//   "Children"                 5  read-only property
//   "GetChild"                 8  method, 1 argument
//   "PlantViewPaths"           6  read-only property
//   "CurrentPlantView"         9  property (get and put)
//   "GetProperties"            7  method, 1 optional argument
//   "GetActiveAlarms"         10  method, 1 argument, 2 more optional
//   "CreateAlarmSubscription" 11  method without arguments
//   "LastError"               12  read-only property
//   "InstanceScreens"         13  read-only property
// Reading a method as a property gives the object itself with call mode 1.
// Every operation answers WQ_E_NOTIMPL until the plant object overrides it;
// AddRef, Release and QueryInterface belong to the plant object.
class CHmiPlantObjectBaseImpl : public IScriptHmiPlantObject {
public:
    // The own table only: WQ_E_NOTFOUND (id -1) for every name it does not
    // hold.
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;

    WQRESULT put_Name(WQVARIANT* value) override;
    WQRESULT get_Name(WQVARIANT* result) override;
    WQRESULT put_Parent(WQVARIANT* value) override;
    WQRESULT get_Parent(WQVARIANT* result) override;
    WQRESULT put_Children(WQVARIANT* value) override;
    WQRESULT get_Children(WQVARIANT* result) override;
    WQRESULT GetChild(WQVARIANT name, WQVARIANT* result) override;
    WQRESULT put_PlantViewPaths(WQVARIANT* value) override;
    WQRESULT get_PlantViewPaths(WQVARIANT* result) override;
    WQRESULT put_CurrentPlantView(WQVARIANT value) override;
    WQRESULT get_CurrentPlantView(WQVARIANT* result) override;
    WQRESULT GetProperties(WQVARIANT filter, WQVARIANT* result) override;
    WQRESULT GetActiveAlarms(WQVARIANT* language, WQVARIANT* includeChildren, WQVARIANT* filter,
                             WQVARIANT* result) override;
    WQRESULT CreateAlarmSubscription(WQVARIANT* result) override;
    WQRESULT put_LastError(WQVARIANT* value) override;
    WQRESULT get_LastError(WQVARIANT* result) override;
    WQRESULT put_InstanceScreens(WQVARIANT* value) override;
    WQRESULT get_InstanceScreens(WQVARIANT* result) override;

    virtual ~CHmiPlantObjectBaseImpl() = default;

protected:
    CHmiPlantObjectBaseImpl() noexcept = default;

    CHmiPlantObjectBaseImpl(const CHmiPlantObjectBaseImpl&) = delete;
    CHmiPlantObjectBaseImpl& operator=(const CHmiPlantObjectBaseImpl&) = delete;
};

}  // namespace CCLumora
