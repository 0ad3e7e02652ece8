// Interfaces through which the runtime manages script objects: disposing of
// an object when its script ends, and handing it the call context.
#pragma once

#include "wqcore/wqinterfaces.h"

// {01A3AC19-68A8-4D6B-AA30-F213BE0006D2}
inline constexpr IID IID_IScriptDispose = {
    0x01A3AC19, 0x68A8, 0x4D6B, {0xAA, 0x30, 0xF2, 0x13, 0xBE, 0x00, 0x06, 0xD2}};
// {39A8E7F1-8AE4-4654-88D5-96C2E4F3C735}
inline constexpr IID IID_ISupportsCallContext = {
    0x39A8E7F1, 0x8AE4, 0x4654, {0x88, 0xD5, 0x96, 0xC2, 0xE4, 0xF3, 0xC7, 0x35}};

// Slots: 4 Dispose.
class IScriptDispose : public IWqUnknown {
public:
    virtual WQRESULT Dispose() = 0;

protected:
    ~IScriptDispose() = default;
};

// Slots: 4 SetCallContext.
class ISupportsCallContext : public IWqUnknown {
public:
    // `context` answers HmiShd::ICallContext.
    virtual WQRESULT SetCallContext(IWqUnknown* context) = 0;

protected:
    ~ISupportsCallContext() = default;
};
