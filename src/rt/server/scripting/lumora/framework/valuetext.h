// The text of a value: the one reading of a name, filter, key or other text
// out of a value a data source answered or a script passed.
//
// The rule:
//   - a string (type 50): that string, shared, not copied; a null string
//     gives a null text;
//   - an empty value: a null text (nothing is converted);
//   - any other value: converted to a string (WqVariantChangeType, which
//     reads through a by-reference flag); a null text when it does not
//     convert.
// The text shares the framework's string, so taking it needs no memory.
#pragma once

#include "framework/wqstring.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// The text of `value`; a null text for none.
CWqString ValueText(const WQVARIANT& value) noexcept;

}  // namespace CCLumora
