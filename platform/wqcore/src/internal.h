// Shared internals of the framework library: live counters, fault injection,
// string records, safe-array layout and the helpers the areas share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "wqcore/wqapi.h"
#include "wqcore/wqtesting.h"
#include "wqcore/wqtypes.h"

// ---------------------------------------------------------------------------
// Layouts of the opaque handles
// ---------------------------------------------------------------------------

// A string record; the characters (length + 1, NUL-terminated) follow the
// record in the same allocation.
struct WqStringRecord {
    std::atomic<uint32_t> refs;
    uint32_t length;
    bool writable;
};

// A safe array; the bounds records follow the header in the same allocation,
// the element storage is a separate block (so that redim can replace it).
struct WQSAFEARRAY {
    uint16_t vt;
    uint32_t dims;
    std::atomic<uint32_t> locks;
    size_t elemSize;
    size_t total;
    unsigned char* data;
    WQSAFEARRAYBOUND* bounds;
};

namespace wqcore {

// ---------------------------------------------------------------------------
// Live counters: constant-initialised, never destroyed
// ---------------------------------------------------------------------------

enum LiveKind : unsigned {
    kLiveStrings,
    kLiveArrays,
    kLiveRefs,
    kLiveSrefs,
    kLiveConfig,
    kLiveCritSecs,
    kLiveKinds
};

extern std::atomic<int64_t> g_live[kLiveKinds];

inline void LiveInc(LiveKind k) noexcept
{
    g_live[k].fetch_add(1, std::memory_order_relaxed);
}
inline void LiveDec(LiveKind k) noexcept
{
    g_live[k].fetch_sub(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Fault injection
// ---------------------------------------------------------------------------

// One bit per armed fail point; the fast path is one relaxed load.
extern std::atomic<uint32_t> g_armedPoints;

bool ShouldFailSlow(WqFailPoint point) noexcept;

inline bool ShouldFail(WqFailPoint point) noexcept
{
    if ((g_armedPoints.load(std::memory_order_relaxed) & (1u << point)) == 0) {
        return false;
    }
    return ShouldFailSlow(point);
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

inline WQCHAR* Chars(WqStringRecord* s) noexcept
{
    return reinterpret_cast<WQCHAR*>(reinterpret_cast<char*>(s) + sizeof(WqStringRecord));
}
inline const WQCHAR* Chars(const WqStringRecord* s) noexcept
{
    return reinterpret_cast<const WQCHAR*>(reinterpret_cast<const char*>(s) +
                                           sizeof(WqStringRecord));
}

// A new record of `length` characters with count 1, NUL-terminated; the
// characters are copied from `text` or, when it is null, zero-filled.
// `checkFault` makes it subject to the string-creation fail point (every
// string a caller of the framework receives); host-side storage passes false.
WQSTR NewString(const WQCHAR* text, size_t length, bool checkFault) noexcept;

// Length of a NUL-terminated wide text (null counts as "").
size_t WideLen(const WQCHAR* text) noexcept;

// Ordinal comparison of two character ranges: -1, 0 or 1.
int32_t CompareChars(const WQCHAR* a, size_t la, const WQCHAR* b, size_t lb) noexcept;

inline const WQCHAR* Text(WQSTR s) noexcept
{
    return s != nullptr ? Chars(s) : L"";
}
inline size_t Len(WQSTR s) noexcept
{
    return s != nullptr ? s->length : 0;
}

// ---------------------------------------------------------------------------
// Node references
// ---------------------------------------------------------------------------

// New REF holding `src` (all zero when null); null when out of memory.
REF* NewRef(const REF* src) noexcept;
void FreeRef(REF* r) noexcept;
// New SREF: a copy of `src`'s REF and a shared copy of its name (both empty
// when `src` is null); null when out of memory.
SREF* NewSrefCopy(const SREF* src) noexcept;
void FreeSref(SREF* s) noexcept;
// Parses the six-number text form; false when the text is not exactly that.
bool ParseRef(const WQCHAR* text, size_t length, REF* out) noexcept;

// ---------------------------------------------------------------------------
// Variants
// ---------------------------------------------------------------------------

// True for the element types that arrays (and by-reference values) support.
bool IsElementType(uint16_t base) noexcept;
// True for every type code a variant may carry.
bool IsValidVt(uint16_t vt) noexcept;

// Frees what `v` holds and sets it empty; no fault injection. Fails (and
// leaves `v` as it was) for an unknown type code or an accessed array.
WQRESULT ClearVariant(WQVARIANT* v) noexcept;
// Deep copy of `src` into `dst` (overwritten); no fault injection. A
// by-reference source is copied as the same reference; `dst` is untouched
// on failure.
WQRESULT CopyVariant(WQVARIANT* dst, const WQVARIANT* src) noexcept;
// Conversion into `out` (overwritten, nothing freed); `src` is not changed.
// No fault injection.
WQRESULT ConvertVariant(WQVARIANT* out, const WQVARIANT* src, uint16_t vt) noexcept;

// ---------------------------------------------------------------------------
// Safe arrays
// ---------------------------------------------------------------------------

// Deep copy without fault injection.
WQRESULT CopyArray(const WQSAFEARRAY* src, WQSAFEARRAY** out) noexcept;
// Frees the array and its elements; fails while it is accessed.
WQRESULT DestroyArray(WQSAFEARRAY* psa) noexcept;

}  // namespace wqcore
