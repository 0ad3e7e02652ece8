// Script runtime: type information that every script object reports.
#pragma once

#include "wqcore/wqinterfaces.h"

namespace HmiShd {

// {7654B1A5-057A-49B2-B00E-3F031886C999}
inline constexpr IID IID_IScriptTypeInfo = {
    0x7654B1A5, 0x057A, 0x49B2, {0xB0, 0x0E, 0x3F, 0x03, 0x18, 0x86, 0xC9, 0x99}};

// Slots: 4 GetMemberNames, 5 SetCallMode, 6 GetCallMode, 7 GetTypeName, 8 GetClassFlag.
class IScriptTypeInfo : public IWqUnknown {
public:
    // Names of the script properties, as an array of strings (type 0x2032).
    virtual WQRESULT GetMemberNames(WQVARIANT* out) = 0;
    virtual WQRESULT SetCallMode(uint32_t mode) = 0;
    virtual WQRESULT GetCallMode(uint32_t* out) = 0;
    // The script type name as a string (type 50).
    virtual WQRESULT GetTypeName(WQVARIANT* out) = 0;
    virtual WQRESULT GetClassFlag(bool* out) = 0;

protected:
    ~IScriptTypeInfo() = default;
};

}  // namespace HmiShd
