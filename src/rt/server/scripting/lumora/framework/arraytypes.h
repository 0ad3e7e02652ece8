// The array type codes of the values the module reads and writes (an array
// flag, 0x2000, with the element type), and the check that a type code is
// one the framework knows.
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

// True for a type code the framework knows: an element type, alone or with
// the array and by-reference flags; a variant only with a flag; empty only
// alone. A value of any other code is refused before anything reads it: its
// flags say nothing about what it holds.
constexpr bool IsKnownTypeCode(uint16_t vt) noexcept
{
    constexpr uint16_t kFlags = WQVT_ARRAY | WQVT_BYREF;
    if ((vt & ~(WQVT_TYPEMASK | kFlags)) != 0) {
        return false;
    }
    switch (vt & WQVT_TYPEMASK) {
        case WQVT_EMPTY:
            return (vt & kFlags) == 0;
        case WQVT_VARIANT:
            return (vt & kFlags) != 0;
        case WQVT_BOOL:
        case WQVT_I4:
        case WQVT_UI1:
        case WQVT_UI4:
        case WQVT_UI8:
        case WQVT_TIME:
        case WQVT_UNKNOWN:
        case WQVT_STR:
        case WQVT_REF:
        case WQVT_SREF:
        case WQVT_DISPATCH:
            return true;
        default:
            return false;
    }
}

// True for a known type code of an array (directly or by reference).
constexpr bool IsKnownArrayType(uint16_t vt) noexcept
{
    return (vt & WQVT_ARRAY) != 0 && IsKnownTypeCode(vt);
}

}  // namespace CCLumora
