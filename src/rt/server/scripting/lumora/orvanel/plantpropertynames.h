// Reading the name lists that scripts hand to the property members
// (GetProperties filters, the property set's Add and Remove). Script values
// are outside input: an array is read by its own element type and within its
// own element count, one dimension only.
#pragma once

#include <vector>

#include "framework/arraytypes.h"
#include "framework/wqstring.h"
#include "framework/wqvariant.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// Deep copies of the elements of the array that `value` holds (through a
// by-reference flag), in index order, each as a variant of the array's
// element type (an element of an array of variants as itself). 0; the
// failure of reading the count or an element (then `*out` is empty);
// WQ_E_INVALIDARG for a value that is not an array of a known element type, a
// null array, one of more than one dimension or one whose indices pass the
// 32-bit range. The copies keep by-reference elements as they are: they
// serve within the caller's call only.
WQRESULT ReadVariantElements(const WQVARIANT& value, std::vector<CWqVariant>* out);

}  // namespace CCLumora
