// Co-class base of the creatable script classes: the identity under which
// the framework created the object, and the hooks the class factory calls
// around creation and destruction.
#pragma once

#include "framework/wqstring.h"
#include "wqcore/wqcore.h"

class CWqCoClass {
public:
    virtual ~CWqCoClass();

    // Runs after construction once the identity is set; a negative result
    // makes the factory destroy the object and return that result.
    virtual WQRESULT OnCreate() { return WQ_S_OK; }
    // Runs before the object is deleted (a failed creation, or the last
    // Release).
    virtual void OnDestroy() {}

    // Set by the class factory only: the class id and a shared copy of the
    // class name (a null name stays null).
    void SetClassIdentity(const CLSID& clsid, WQSTR className);

    // All zero and null for objects that the module creates itself.
    const CLSID& GetClassId() const noexcept { return m_clsid; }
    const CWqString& GetClassName() const noexcept { return m_className; }

    CWqCoClass(const CWqCoClass&) = delete;
    CWqCoClass& operator=(const CWqCoClass&) = delete;

protected:
    CWqCoClass() noexcept = default;

private:
    CLSID m_clsid = GUID_NULL;
    CWqString m_className;
};
