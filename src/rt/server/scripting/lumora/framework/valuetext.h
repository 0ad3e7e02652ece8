// The text of a value: the one reading of a name, filter, key or other text
// out of a value a data source answered or a script passed.
//
// The rule, for both functions:
//   - a string (type 50): that string, shared, not copied; a null string
//     gives a null text;
//   - an empty value: a null text (nothing is converted);
//   - any other value: converted to a string (WqVariantChangeType, which
//     reads through a by-reference flag); a null text when it does not
//     convert.
// They differ only in a text that could not be held for want of memory.
#pragma once

#include "framework/wqstring.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// The text of `value`; a text that could not be held is a null text too.
CWqString ValueText(const WQVARIANT& value) noexcept;

// The same, but a text that could not be held throws std::bad_alloc, for a
// caller that must never take a text lost to memory for no text.
CWqString ValueTextOrThrow(const WQVARIANT& value);

}  // namespace CCLumora
