// Shared pieces of the in-memory runtime's sources: live counters, the
// reference-counting base, owning variants, readers for the variants that
// callers pass (outside input: types and lengths are checked before any
// element is read) and builders for answer columns.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/refcounted.h"
#include "memruntime/plant.h"
#include "wqcore/wqcore.h"

namespace MemRuntime::internal {

// Process-wide live counts (reported through MemRuntime::GetLiveCounts).
struct Counters {
    std::atomic<int64_t> sources{0};
    std::atomic<int64_t> enumSources{0};
    std::atomic<int64_t> subscriptions{0};
    std::atomic<int64_t> resultArrays{0};
    std::atomic<int64_t> pendingAnswers{0};
    std::atomic<int64_t> runtimes{0};
};
Counters& LiveCounters();

// Answers QueryInterface for IWqUnknown and one interface id.
template <class Iface>
WQRESULT QuerySingle(Iface* self, const IID& iid, const IID& own, void** out)
{
    if (!out) {
        return WQ_E_POINTER;
    }
    if (iid == IID_IWqUnknown || iid == own) {
        self->AddRef();
        *out = self;
        return WQ_S_OK;
    }
    *out = nullptr;
    return WQ_E_NOINTERFACE;
}

// An owned variant, cleared when it goes.
class Var {
public:
    Var() { WqVariantInit(&v); }
    // An empty value holds nothing to free (moved-from values are empty).
    ~Var() { Reset(); }
    Var(Var&& o) noexcept : v(o.v) { WqVariantInit(&o.v); }
    Var& operator=(Var&& o) noexcept
    {
        if (this != &o) {
            Reset();
            v = o.v;
            WqVariantInit(&o.v);
        }
        return *this;
    }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    // Hands the value over; this variant is empty afterwards.
    WQVARIANT Detach()
    {
        WQVARIANT out = v;
        WqVariantInit(&v);
        return out;
    }
    void Reset()
    {
        if (v.vt != WQVT_EMPTY) {
            WqVariantClear(&v);
        }
    }

    WQVARIANT v;
};

// --- Scalar values -------------------------------------------------------
Var MakeString(std::wstring_view text);
Var MakeI4(int32_t value);
Var MakeUI4(uint32_t value);
Var MakeTime(uint64_t value);
Var MakeBool(bool value);
Var MakeRef(const REF& ref);
Var MakeSRef(const REF* ref, std::wstring_view name);
// A plant value as a variant (string, integer, boolean or time stamp).
Var MakeValue(const Value& value);

WQSTR NewString(std::wstring_view text);

// --- Reading caller-supplied values --------------------------------------
// A by-reference value read through its pointer (one level); anything else
// as it is. The result borrows from `v`.
WQVARIANT Deref(const WQVARIANT& v);

// Walks the elements of a list argument: an array of a supported element
// type (one dimension; 48, 50, 51, 52, 1, 4, 6, 8, 9, 13) gives each element
// as a borrowed variant, a single value counts as a list of one, and an empty
// value as an empty list when `emptyIsList` is set. Returns false (calling
// nothing) for a null array, another element type or more than one
// dimension.
template <class F>
bool ForEachElement(const WQVARIANT& value, F&& each, bool emptyIsList = true);
// How many elements ForEachElement would give: an array's length (0 for a
// null array), 1 for a single value, 0 for an empty one. For presizing.
size_t ElementCount(const WQVARIANT& value);

// The text of a string element (type 50), or nothing.
bool TextOf(const WQVARIANT& v, std::wstring_view* out);
// An unsigned 32-bit number from an integer element (1, 4, 6, 8, 9); negative
// or too large values fail.
bool UInt32Of(const WQVARIANT& v, uint32_t* out);
// A plant value of type `type` from a caller's variant (numbers, booleans,
// strings and time stamps convert where the target can hold them).
bool ValueFromVariant(const WQVARIANT& v, ValueType type, Value* out);

// --- Answer columns -------------------------------------------------------
// Builds a one-dimensional array and hands it out as an array variant. The
// elements go straight into the array, made for `reserve` elements (or a
// few) and grown as needed, so that an answer of known size costs one
// allocation per column. Owns its unfinished array; movable.
class ColumnBuilder {
public:
    ColumnBuilder(uint16_t elementType, size_t reserve = 0);
    ~ColumnBuilder();
    ColumnBuilder(ColumnBuilder&& other) noexcept;
    ColumnBuilder& operator=(ColumnBuilder&& other) noexcept;
    ColumnBuilder(const ColumnBuilder&) = delete;
    ColumnBuilder& operator=(const ColumnBuilder&) = delete;

    void AddVariant(Var value);           // element type 48
    void AddString(std::wstring_view s);  // 50
    void AddRef(const REF& r);            // 51
    void AddUI4(uint32_t v);              // 8
    void AddI4(int32_t v);                // 4
    void AddTime(uint64_t v);             // 13
    size_t Size() const { return m_count; }
    // The array variant (type elementType | 0x2000); empty on out-of-memory.
    Var Finish();

private:
    // The slot of the next element, the array made or grown first; null
    // once out of memory (the element is then dropped, Finish gives empty).
    unsigned char* NextSlot();
    void AddNumber(uint64_t v);
    // Destroys the unfinished array and its elements.
    void Discard();

    uint16_t m_vt;
    size_t m_elemSize;
    size_t m_count = 0;
    size_t m_capacity = 0;
    size_t m_reserve;
    WQSAFEARRAY* m_array = nullptr;
    unsigned char* m_data = nullptr;  // the array's elements, accessed while it is built
    bool m_failed = false;
};

// Text rendering of a variant for request logs, for example
// 0x2030[50:"Plant1::Tank1", 51:1.10.1.0.0.0].
std::string Describe(const WQVARIANT& v);

// --- Result arrays --------------------------------------------------------
// The IWqArrayVariant that resolvers and the system source hand out.
class ResultArray final : public RefCounted<IWqArrayVariant> {
public:
    explicit ResultArray(std::vector<Var> elements);
    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT Count(uint32_t* out) override;
    WQRESULT ElementAt(uint32_t index, WQVARIANT* out) override;
    WQRESULT GetPtrAt(uint32_t index, WQVARIANT** out) override;

private:
    ~ResultArray() override = default;
    Counted m_counted{LiveCounters().resultArrays};
    std::vector<Var> m_elements;
};

// ---------------------------------------------------------------------------

template <class F>
bool ForEachElement(const WQVARIANT& raw, F&& each, bool emptyIsList)
{
    const WQVARIANT value = Deref(raw);
    if (value.vt == WQVT_EMPTY) {
        return emptyIsList;
    }
    if (!(value.vt & WQVT_ARRAY)) {
        each(value);
        return true;
    }
    WQSAFEARRAY* sa = value.parray;
    if (!sa) {
        return false;
    }
    uint16_t vt = 0;
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    if (WqSafeArrayGetVartype(sa, &vt) < 0 || WqSafeArrayGetBounds(sa, &dims, &bounds) < 0 ||
        dims != 1 || !bounds) {
        return false;
    }
    if (vt != (value.vt & WQVT_TYPEMASK)) {
        return false;
    }
    switch (vt) {
        case WQVT_VARIANT:
        case WQVT_STR:
        case WQVT_REF:
        case WQVT_SREF:
        case WQVT_BOOL:
        case WQVT_I4:
        case WQVT_UI1:
        case WQVT_UI4:
        case WQVT_UI8:
        case WQVT_TIME:
            break;
        default:
            return false;
    }
    const uint32_t n = bounds[0].cElements;
    void* data = nullptr;
    if (n == 0) {
        return true;
    }
    if (WqSafeArrayAccessData(sa, &data) < 0 || !data) {
        return false;
    }
    WQVARIANT e;
    for (uint32_t i = 0; i < n; ++i) {
        WqVariantInit(&e);
        switch (vt) {
            case WQVT_VARIANT:
                e = Deref(static_cast<const WQVARIANT*>(data)[i]);
                break;
            case WQVT_STR:
                e.vt = WQVT_STR;
                e.strVal = static_cast<WQSTR*>(data)[i];
                break;
            case WQVT_REF:
                e.vt = WQVT_REF;
                e.refVal = static_cast<REF**>(data)[i];
                break;
            case WQVT_SREF:
                e.vt = WQVT_SREF;
                e.srefVal = static_cast<SREF**>(data)[i];
                break;
            case WQVT_BOOL:
                e.vt = WQVT_BOOL;
                e.boolVal = static_cast<bool*>(data)[i];
                break;
            case WQVT_I4:
                e.vt = WQVT_I4;
                e.lVal = static_cast<int32_t*>(data)[i];
                break;
            case WQVT_UI1:
                e.vt = WQVT_UI1;
                e.bVal = static_cast<uint8_t*>(data)[i];
                break;
            case WQVT_UI4:
                e.vt = WQVT_UI4;
                e.ulVal = static_cast<uint32_t*>(data)[i];
                break;
            case WQVT_UI8:
            case WQVT_TIME:
                e.vt = vt;
                e.ullVal = static_cast<uint64_t*>(data)[i];
                break;
            default:
                break;
        }
        each(e);
    }
    WqSafeArrayUnaccessData(sa);
    return true;
}

}  // namespace MemRuntime::internal
