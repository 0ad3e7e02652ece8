// Conversion of result codes into the runtime error codes that scripts see.
#pragma once

#include <cstdint>

#include "framework/moduleexport.h"
#include "wqcore/wqcore.h"

namespace Quorvane::Runtime::HmiVondrel::Common {

// Turns a failure code into a runtime error code of a category:
// 0x80000000 | (category << 20) | low code. Success codes and codes that are
// already runtime codes pass unchanged, so converting twice changes nothing.
// Exported so that other modules share the same table.
class LUMORA_EXPORT CZybErrorSwap {
public:
    static uint32_t ChangeErrorCodeRT(uint32_t code, uint32_t category);
    // Every code maps to one generic engineering-side error code.
    static uint32_t ChangeErrorCodeES(uint32_t code);

    CZybErrorSwap& operator=(CZybErrorSwap&&) noexcept;
    CZybErrorSwap& operator=(const CZybErrorSwap&) noexcept;
};

}  // namespace Quorvane::Runtime::HmiVondrel::Common

namespace CCLumora {

// Result codes as scripts see them, converted in the category of their side:
// 4 for the plant side (plant model, plant objects, properties and property
// sets), 2 for the alarm side (alarm subscriptions).
inline WQRESULT ScriptCodePlant(WQRESULT code) noexcept
{
    return static_cast<WQRESULT>(
        Quorvane::Runtime::HmiVondrel::Common::CZybErrorSwap::ChangeErrorCodeRT(
            static_cast<uint32_t>(code), 4));
}
inline WQRESULT ScriptCodeAlarm(WQRESULT code) noexcept
{
    return static_cast<WQRESULT>(
        Quorvane::Runtime::HmiVondrel::Common::CZybErrorSwap::ChangeErrorCodeRT(
            static_cast<uint32_t>(code), 2));
}

}  // namespace CCLumora
