/*
 * Records the class id and name given to a created object.
 */
#include "framework/wqcoclass.h"

CWqCoClass::~CWqCoClass() = default;

void CWqCoClass::SetClassIdentity(const CLSID& clsid, WQSTR className)
{
    m_clsid = clsid;
    m_className = className;
}
