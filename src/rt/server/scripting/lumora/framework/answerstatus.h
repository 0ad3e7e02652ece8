// The status of a data source's answer.
#pragma once

#include <cstdint>

#include "wqcore/wqcore.h"

namespace CCLumora {

// The status of an answer: the 32-bit payload, whatever the type code says.
inline int32_t AnswerStatus(const WQVARIANT& status) noexcept
{
    return status.lVal;
}

}  // namespace CCLumora
