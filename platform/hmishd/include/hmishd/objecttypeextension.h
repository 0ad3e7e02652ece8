// Script runtime: the interface of object-type extensions. An extension
// class adds one script member to every object of a script type; the type's
// object creates one instance per object, hands it the object's node and
// the object itself, and calls the instance's default member (member id 0)
// for the script.
#pragma once

#include "wqcore/wqinterfaces.h"

// {C097D50C-5465-42BD-AB67-31044FFA34B4}
inline constexpr IID IID_IScriptHmiObjectTypeExtension = {
    0xC097D50C, 0x5465, 0x42BD, {0xAB, 0x67, 0x31, 0x04, 0x4F, 0xFA, 0x34, 0xB4}};

class IScriptHmiObjectTypeExtension : public IWqUnknown {
public:
    // Slot 4. `node` is the object's node reference, valid during the call
    // only; `object` is the extended object (its script interface). An
    // extension that keeps `object` takes a reference of its own.
    virtual WQRESULT Initialize(const REF* node, IWqDispatch* object) = 0;

protected:
    ~IScriptHmiObjectTypeExtension() = default;
};
