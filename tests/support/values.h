// The test-support value makers and readers: owned variants of each type
// the sources and the module exchange, arrays of them, in-memory lists, and
// readers of answer columns. Raw makers (a WQVARIANT whose contents the
// caller then owns) are for tests that hand a value's ownership on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ownedvalues.h"
#include "wqcore/wqcore.h"

namespace lumora_test {

// --- Owned values ------------------------------------------------------------

// The one owning variant, string and reference wrapper, shared with the host
// program (tools/support/ownedvalues.h).
using lumora_support::Ptr;
using lumora_support::TStr;
using lumora_support::TVar;

// --- Making values -------------------------------------------------------------

// Owned values: the variant and what it holds are the TVar's.
TVar Str(const wchar_t* text);
TVar RefVar(const REF& r);
TVar UI4(uint32_t v);
TVar I4(int32_t v);
// An array of variants (0x2030) holding the given values (consumed).
TVar VarListOf(std::vector<TVar> items);
template <class... T>
TVar VarList(T&&... items)
{
    std::vector<TVar> v;
    (v.push_back(std::forward<T>(items)), ...);
    return VarListOf(std::move(v));
}
TVar StrList(std::initializer_list<const wchar_t*> texts);  // 0x2032
TVar RefList(std::initializer_list<REF> refs);              // 0x2033
TVar I4List(std::initializer_list<int32_t> values);         // 0x2004
TVar UI4List(std::initializer_list<uint32_t> values);       // 0x2008
// An IWqArrayVariant over the given values (consumed); one reference.
IWqArrayVariant* NewListOf(std::vector<TVar> items);
template <class... T>
IWqArrayVariant* NewList(T&&... items)
{
    std::vector<TVar> v;
    (v.push_back(std::forward<T>(items)), ...);
    return NewListOf(std::move(v));
}

// --- Reading answers ------------------------------------------------------------

// Element count of an array variant (0 for anything else).
uint32_t Count(const WQVARIANT& v);
// Element `i` of an array variant, as a variant (any element type).
TVar At(const WQVARIANT& v, uint32_t i);
std::wstring Text(const WQVARIANT& v);  // a string, else ""
REF RefIn(const WQVARIANT& v);          // a reference, else all zero
uint32_t U32(const WQVARIANT& v);       // the 32-bit payload
std::wstring RefText(const REF& r);

// Takes over a raw value: the returned TVar clears it.
inline TVar Adopt(const WQVARIANT& raw)
{
    TVar owned;
    owned.v = raw;
    return owned;
}

// Raw values: the caller owns what the variant holds and clears it.
WQVARIANT RawStr(const wchar_t* text);
WQVARIANT RawUI4(uint32_t value);
// A value of type `vt` by reference to `target`, which the caller keeps.
WQVARIANT RawByRef(uint16_t vt, void* target);

}  // namespace lumora_test
