// The array type codes of the values the module reads and writes: an array
// flag (0x2000) with the element type.
#pragma once

#include <cstdint>

#include "wqcore/wqcore.h"

namespace CCLumora {
namespace ArrayType {

inline constexpr uint16_t kNumber = WQVT_ARRAY | WQVT_UI4;       // 0x2008
inline constexpr uint16_t kTime = WQVT_ARRAY | WQVT_TIME;        // 0x200D
inline constexpr uint16_t kVariant = WQVT_ARRAY | WQVT_VARIANT;  // 0x2030
inline constexpr uint16_t kString = WQVT_ARRAY | WQVT_STR;       // 0x2032
inline constexpr uint16_t kRef = WQVT_ARRAY | WQVT_REF;          // 0x2033
inline constexpr uint16_t kSref = WQVT_ARRAY | WQVT_SREF;        // 0x2034

}  // namespace ArrayType
}  // namespace CCLumora
