// The one check that a value is an array of a given element type with at
// least a given number of elements, before anything reads it.
//
//   // A reply column: exactly a string array, one element at least.
//   if (!IsArrayOf(column, ArrayType::kString, 1)) { ... }
//
//   // A column read in place: elements of type REF, whatever the code.
//   ColumnView refs;
//   if (!OpenElementsOf(refs, column, WQVT_REF)) { ... }
//
// The element count is that of the first dimension.
#pragma once

#include <cstdint>

#include "framework/columnview.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// Whether an array value may reach its array through a by-reference flag.
enum class ArrayReference { kDirect, kOrByReference };

// The array that `value` holds when its type code is `arrayType` (an
// ArrayType code; with kOrByReference also that code by reference), the
// array exists, its own element type is the one `arrayType` names and, for
// a `minCount` above 0, its first dimension has at least `minCount`
// elements; null otherwise. Nothing of the array is accessed or copied.
WQSAFEARRAY* ArrayOf(const WQVARIANT& value, uint16_t arrayType, uint32_t minCount = 0,
                     ArrayReference reference = ArrayReference::kDirect) noexcept;
// The same as a truth value.
inline bool IsArrayOf(const WQVARIANT& value, uint16_t arrayType, uint32_t minCount = 0,
                      ArrayReference reference = ArrayReference::kDirect) noexcept
{
    return ArrayOf(value, arrayType, minCount, reference) != nullptr;
}

// True when the opened `view` gives elements of `elementType` (its array's
// own element type; WQVT_VARIANT for a single value) and at least
// `minCount` of them.
inline bool HoldsElementsOf(const ColumnView& view, uint16_t elementType,
                            uint32_t minCount = 0) noexcept
{
    return view.ElementType() == elementType && view.Count() >= minCount;
}

// Opens `view` on `value` (ColumnView::Open: any known type code, also by
// reference) and true when it then holds elements of `elementType`, at
// least `minCount` of them.
inline bool OpenElementsOf(ColumnView& view, const WQVARIANT& value, uint16_t elementType,
                           uint32_t minCount = 0) noexcept
{
    return view.Open(value) && HoldsElementsOf(view, elementType, minCount);
}

}  // namespace CCLumora
