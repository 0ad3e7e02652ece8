// Text helpers of the in-memory runtime: case folding, wildcard matching,
// number and time parsing, value conversion to text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "memruntime/plant.h"

namespace MemRuntime::internal {

// ASCII letters fold to lower case; everything else is compared as it is.
wchar_t FoldChar(wchar_t c);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
int CompareNoCase(std::wstring_view a, std::wstring_view b);

// Wildcard match: '*' any run of characters, '?' one character. Letter case
// is ignored when `noCase` is set.
bool Glob(std::wstring_view pattern, std::wstring_view text, bool noCase);
bool HasWildcards(std::wstring_view text);

// Decimal (or 0x hexadecimal) numbers, the whole text; nothing on junk or
// overflow.
std::optional<uint64_t> ParseUnsigned(std::wstring_view text, uint64_t max);
std::optional<int64_t> ParseSigned(std::wstring_view text, int64_t min, int64_t max);
// "YYYY-MM-DDThh:mm:ss[.fffffff]Z" or a plain number of 100 ns units since
// 1601-01-01 UTC.
std::optional<uint64_t> ParseTime(std::wstring_view text);
std::wstring FormatTime(uint64_t time);

// A value of `type` from its text form (booleans: true/false/1/0).
std::optional<Value> ParseValue(ValueType type, std::wstring_view text);
std::optional<ValueType> ParseValueType(std::wstring_view name);
const wchar_t* ValueTypeName(ValueType type);
// Text form of a value: decimal numbers, "true"/"false", time stamps as
// numbers, strings as they are.
std::wstring ValueText(const Value& value);

}  // namespace MemRuntime::internal
