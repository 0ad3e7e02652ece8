// Conversion of result codes into the runtime error codes that scripts see.
#pragma once

#include <cstdint>

#include "framework/moduleexport.h"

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
