#include "sources/common.h"

#include <cstdio>

#include "plant/text.h"

namespace MemRuntime::internal {

// The first call creates the counters; the language runs that initialisation once even when
// several threads arrive together. The members are atomics, so counting needs no lock.
Counters& LiveCounters()
{
    // Never destroyed: objects may be released during static destruction.
    static Counters* counters = new Counters();
    return *counters;
}

WQSTR NewString(std::wstring_view text)
{
    // A default-made view has a null data pointer, so the empty case passes a literal instead of
    // that pointer.
    if (text.empty()) {
        return WqCreateString(L"");
    }
    // The length goes along because a view need not end in a zero character.
    return WqCreateStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

Var MakeString(std::wstring_view text)
{
    Var r;
    WQSTR s = NewString(text);
    // The type is set only once the string exists; after a failed allocation the variant stays
    // empty and its destructor has nothing to free.
    if (s) {
        r.v.vt = WQVT_STR;
        r.v.strVal = s;
    }
    return r;
}

Var MakeI4(int32_t value)
{
    Var r;
    r.v.vt = WQVT_I4;
    r.v.lVal = value;
    return r;
}

Var MakeUI4(uint32_t value)
{
    Var r;
    r.v.vt = WQVT_UI4;
    r.v.ulVal = value;
    return r;
}

Var MakeTime(uint64_t value)
{
    Var r;
    r.v.vt = WQVT_TIME;
    r.v.ullVal = value;
    return r;
}

Var MakeBool(bool value)
{
    Var r;
    r.v.vt = WQVT_BOOL;
    r.v.boolVal = value;
    return r;
}

// Holds its own copy of the reference, so the caller's may go away afterwards. A failed copy gives
// an empty variant.
Var MakeRef(const REF& ref)
{
    Var r;
    REF* p = nullptr;
    if (WqCopyREF(&ref, &p) >= 0 && p) {
        r.v.vt = WQVT_REF;
        r.v.refVal = p;
    }
    return r;
}

// A null ref is allowed and gives a name without a reference. Only a failure to create the
// structure itself yields an empty variant.
Var MakeSRef(const REF* ref, std::wstring_view name)
{
    Var r;
    SREF* s = nullptr;
    if (WqCreateSREF(&s) < 0 || !s) {
        return r;
    }
    // If the copy fails, the pointer is set to null, so that clearing the variant later does not
    // meet a half-written one; the name is still delivered.
    if (ref && WqCopyREF(ref, &s->ref) < 0) {
        s->ref = nullptr;
    }
    s->name = NewString(name);
    r.v.vt = WQVT_SREF;
    r.v.srefVal = s;
    return r;
}

Var MakeValue(const Value& value)
{
    Var r;
    switch (value.type) {
        case ValueType::Empty:
            break;
        case ValueType::Bool:
            r.v.vt = WQVT_BOOL;
            r.v.boolVal = value.bits != 0;
            break;
        case ValueType::Int32:
            r.v.vt = WQVT_I4;
            // Only the low 32 bits count, read as signed: bits with every position set come out as
            // -1.
            r.v.lVal = static_cast<int32_t>(static_cast<int64_t>(value.bits));
            break;
        case ValueType::UInt8:
            r.v.vt = WQVT_UI1;
            r.v.bVal = static_cast<uint8_t>(value.bits);
            break;
        case ValueType::UInt32:
            r.v.vt = WQVT_UI4;
            r.v.ulVal = static_cast<uint32_t>(value.bits);
            break;
        case ValueType::UInt64:
            r.v.vt = WQVT_UI8;
            r.v.ullVal = value.bits;
            break;
        case ValueType::Time:
            r.v.vt = WQVT_TIME;
            r.v.ullVal = value.bits;
            break;
        case ValueType::String:
            return MakeString(value.text);
    }
    return r;
}

// The result is a plain bit copy without ownership; wrapping it in a Var would free the caller's
// data. A null pointer or an unsupported type behind the by-reference flag reads as empty, so
// callers need no separate check for either.
WQVARIANT Deref(const WQVARIANT& v)
{
    if (!(v.vt & WQVT_BYREF)) {
        return v;
    }
    WQVARIANT out;
    WqVariantInit(&out);
    if (!v.byref) {
        return out;
    }
    // Only the by-reference bit is removed. The array bit stays, so a by-reference array is
    // recognised next and keeps its element type.
    const uint16_t base = static_cast<uint16_t>(v.vt & ~WQVT_BYREF);
    if (base & WQVT_ARRAY) {
        out.vt = base;
        out.parray = *static_cast<WQSAFEARRAY* const*>(v.byref);
        return out;
    }
    switch (base) {
        case WQVT_VARIANT: {
            const WQVARIANT& inner = *static_cast<const WQVARIANT*>(v.byref);
            // One level only: a variant that refers on again stays unread.
            if (inner.vt & WQVT_BYREF) {
                return out;
            }
            return inner;
        }
        case WQVT_BOOL:
            out.boolVal = *static_cast<const bool*>(v.byref);
            break;
        case WQVT_I4:
            out.lVal = *static_cast<const int32_t*>(v.byref);
            break;
        case WQVT_UI1:
            out.bVal = *static_cast<const uint8_t*>(v.byref);
            break;
        case WQVT_UI4:
            out.ulVal = *static_cast<const uint32_t*>(v.byref);
            break;
        case WQVT_UI8:
        case WQVT_TIME:
            out.ullVal = *static_cast<const uint64_t*>(v.byref);
            break;
        case WQVT_STR:
            out.strVal = *static_cast<const WQSTR*>(v.byref);
            break;
        case WQVT_REF:
            out.refVal = *static_cast<REF* const*>(v.byref);
            break;
        case WQVT_SREF:
            out.srefVal = *static_cast<SREF* const*>(v.byref);
            break;
        case WQVT_UNKNOWN:
            out.punkVal = *static_cast<IWqUnknown* const*>(v.byref);
            break;
        case WQVT_DISPATCH:
            out.pdispVal = *static_cast<IWqDispatch* const*>(v.byref);
            break;
        // The type is assigned only after the switch, so leaving here returns an empty variant
        // instead of a type with no value behind it.
        default:
            return out;
    }
    out.vt = base;
    return out;
}

// The view points into the caller's string and ends with it. On false, the output is left
// untouched.
bool TextOf(const WQVARIANT& raw, std::wstring_view* out)
{
    const WQVARIANT v = Deref(raw);
    if (v.vt != WQVT_STR) {
        return false;
    }
    *out = std::wstring_view(WqStringText(v.strVal), WqStringLen(v.strVal));
    return true;
}

// Time stamps are refused here, although ValueFromVariant takes them as numbers. The output is
// written only on success.
bool UInt32Of(const WQVARIANT& raw, uint32_t* out)
{
    const WQVARIANT v = Deref(raw);
    switch (v.vt) {
        case WQVT_BOOL:
            *out = v.boolVal ? 1 : 0;
            return true;
        case WQVT_UI1:
            *out = v.bVal;
            return true;
        case WQVT_UI4:
            *out = v.ulVal;
            return true;
        case WQVT_I4:
            // Without this check, -1 would wrap round to 4294967295.
            if (v.lVal < 0) {
                return false;
            }
            *out = static_cast<uint32_t>(v.lVal);
            return true;
        case WQVT_UI8:
            // 4294967295 still passes; 4294967296 would be cut to 0 and is refused.
            if (v.ullVal > 0xFFFFFFFFu) {
                return false;
            }
            *out = static_cast<uint32_t>(v.ullVal);
            return true;
        default:
            return false;
    }
}

namespace {

// A signed reading of an integer-like variant, for range checks.
bool Integer(const WQVARIANT& v, long double* out)
{
    // One wide signed type lets the range checks compare negative and large unsigned input alike.
    // Strings, references, arrays and empty variants are no integers and fail.
    switch (v.vt) {
        case WQVT_BOOL:
            *out = v.boolVal ? 1 : 0;
            return true;
        case WQVT_I4:
            *out = v.lVal;
            return true;
        case WQVT_UI1:
            *out = v.bVal;
            return true;
        case WQVT_UI4:
            *out = v.ulVal;
            return true;
        case WQVT_UI8:
        case WQVT_TIME:
            *out = static_cast<long double>(v.ullVal);
            return true;
        default:
            return false;
    }
}

}  // namespace

// Strings are parsed by the target type's own rules; everything else must be integer-like and is
// range-checked before the cast. Nothing is clamped: 256 for a UInt8 fails instead of becoming 255
// or 0. The output changes only on success.
bool ValueFromVariant(const WQVARIANT& raw, ValueType type, Value* out)
{
    const WQVARIANT v = Deref(raw);
    if (v.vt == WQVT_STR) {
        std::wstring_view text(WqStringText(v.strVal), WqStringLen(v.strVal));
        auto parsed = ParseValue(type, text);
        // Text is never accepted for the Empty type, whatever the parser returns for it.
        if (!parsed || type == ValueType::Empty) {
            return false;
        }
        *out = std::move(*parsed);
        return true;
    }
    long double n;
    if (!Integer(v, &n)) {
        return false;
    }
    switch (type) {
        case ValueType::Empty:
            return false;
        case ValueType::Bool:
            *out = Value::Bool(n != 0);
            return true;
        case ValueType::Int32:
            if (n < INT32_MIN || n > INT32_MAX) {
                return false;
            }
            *out = Value::Int32(static_cast<int32_t>(n));
            return true;
        case ValueType::UInt8:
            if (n < 0 || n > 0xFF) {
                return false;
            }
            *out = Value::UInt8(static_cast<uint8_t>(n));
            return true;
        case ValueType::UInt32:
            if (n < 0 || n > 0xFFFFFFFFu) {
                return false;
            }
            *out = Value::UInt32(static_cast<uint32_t>(n));
            return true;
        case ValueType::UInt64:
        case ValueType::Time: {
            if (n < 0) {
                return false;
            }
            // 64-bit input is taken from the variant itself, because long double may be no wider
            // than double on some platforms: 9007199254740993 would then come back as
            // 9007199254740992. Other input has at most 32 bits and survives the detour.
            const uint64_t u =
                (v.vt == WQVT_UI8 || v.vt == WQVT_TIME) ? v.ullVal : static_cast<uint64_t>(n);
            *out = type == ValueType::Time ? Value::Time(u) : Value::UInt64(u);
            return true;
        }
        case ValueType::String:
            // Signed and 64-bit numbers are printed from their own fields: -5 must not pass
            // through an unsigned cast, and large values must not be rounded. A time stamp becomes
            // its raw number, not a date.
            if (v.vt == WQVT_BOOL) {
                *out = Value::String(v.boolVal ? L"true" : L"false");
            } else if (v.vt == WQVT_I4) {
                *out = Value::String(std::to_wstring(v.lVal));
            } else if (v.vt == WQVT_UI8 || v.vt == WQVT_TIME) {
                *out = Value::String(std::to_wstring(v.ullVal));
            } else {
                *out = Value::String(std::to_wstring(static_cast<uint64_t>(n)));
            }
            return true;
    }
    return false;
}

// --- ColumnBuilder ---------------------------------------------------------

size_t ElementCount(const WQVARIANT& raw)
{
    const WQVARIANT value = Deref(raw);
    if (value.vt == WQVT_EMPTY) {
        return 0;
    }
    if (!(value.vt & WQVT_ARRAY)) {
        return 1;
    }
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    if (!value.parray || WqSafeArrayGetBounds(value.parray, &dims, &bounds) < 0 || dims != 1 ||
        !bounds) {
        return 0;
    }
    return bounds[0].cElements;
}

namespace {

// The size must match what the array stores per element, since NextSlot computes addresses from
// it. The default covers 64-bit numbers and pointers, which presumes 8-byte pointers.
size_t BuilderElementSize(uint16_t vt)
{
    switch (vt) {
        case WQVT_VARIANT:
            return sizeof(WQVARIANT);
        case WQVT_I4:
        case WQVT_UI4:
            return 4;
        case WQVT_BOOL:
        case WQVT_UI1:
            return 1;
        default:
            return 8;
    }
}

}  // namespace

ColumnBuilder::ColumnBuilder(uint16_t elementType, size_t reserve)
    : m_vt(elementType), m_elemSize(BuilderElementSize(elementType)), m_reserve(reserve)
{
}

ColumnBuilder::~ColumnBuilder()
{
    Discard();
}

ColumnBuilder::ColumnBuilder(ColumnBuilder&& other) noexcept
    : ColumnBuilder(other.m_vt, other.m_reserve)
{
    *this = std::move(other);
}

ColumnBuilder& ColumnBuilder::operator=(ColumnBuilder&& other) noexcept
{
    if (this != &other) {
        Discard();
        m_vt = other.m_vt;
        m_elemSize = other.m_elemSize;
        m_count = other.m_count;
        m_capacity = other.m_capacity;
        m_reserve = other.m_reserve;
        m_array = other.m_array;
        m_data = other.m_data;
        m_failed = other.m_failed;
        other.m_array = nullptr;
        other.m_data = nullptr;
        other.m_count = other.m_capacity = 0;
    }
    return *this;
}

void ColumnBuilder::Discard()
{
    if (m_array != nullptr) {
        WqSafeArrayUnaccessData(m_array);
        WqSafeArrayDestroy(m_array);
        m_array = nullptr;
        m_data = nullptr;
    }
}

unsigned char* ColumnBuilder::NextSlot()
{
    if (m_failed) {
        return nullptr;
    }
    if (m_count == m_capacity) {
        const size_t grown = m_capacity == 0 ? (m_reserve > 0 ? m_reserve : 4) : m_capacity * 2;
        WQSAFEARRAYBOUND bound{static_cast<uint32_t>(grown), 0};
        void* data = nullptr;
        if (m_array == nullptr) {
            m_array = WqSafeArrayCreate(m_vt, 1, &bound);
        } else {
            WqSafeArrayUnaccessData(m_array);
            if (WqSafeArrayRedim(m_array, &bound) < 0) {
                WqSafeArrayDestroy(m_array);
                m_array = nullptr;
                m_data = nullptr;
                m_failed = true;
                return nullptr;
            }
        }
        if (m_array == nullptr || WqSafeArrayAccessData(m_array, &data) < 0 || data == nullptr) {
            if (m_array != nullptr) {
                WqSafeArrayDestroy(m_array);
                m_array = nullptr;
            }
            m_failed = true;
            return nullptr;
        }
        m_data = static_cast<unsigned char*>(data);
        m_capacity = grown;
    }
    return m_data + m_count * m_elemSize;
}

void ColumnBuilder::AddVariant(Var value)
{
    unsigned char* slot = m_vt == WQVT_VARIANT ? NextSlot() : nullptr;
    if (slot != nullptr) {
        *reinterpret_cast<WQVARIANT*>(slot) = value.Detach();
    }
    ++m_count;
}

void ColumnBuilder::AddString(std::wstring_view s)
{
    unsigned char* slot = m_vt == WQVT_STR ? NextSlot() : nullptr;
    if (slot != nullptr) {
        *reinterpret_cast<WQSTR*>(slot) = NewString(s);
    }
    ++m_count;
}

void ColumnBuilder::AddRef(const REF& r)
{
    unsigned char* slot = m_vt == WQVT_REF ? NextSlot() : nullptr;
    REF* p = nullptr;
    if (slot != nullptr && WqCopyREF(&r, &p) >= 0) {
        *reinterpret_cast<REF**>(slot) = p;
    }
    ++m_count;
}

void ColumnBuilder::AddNumber(uint64_t v)
{
    unsigned char* slot = NextSlot();
    if (slot != nullptr) {
        switch (m_vt) {
            case WQVT_I4:
                *reinterpret_cast<int32_t*>(slot) = static_cast<int32_t>(v);
                break;
            case WQVT_UI4:
                *reinterpret_cast<uint32_t*>(slot) = static_cast<uint32_t>(v);
                break;
            case WQVT_UI8:
            case WQVT_TIME:
                *reinterpret_cast<uint64_t*>(slot) = v;
                break;
            default:
                break;
        }
    }
    ++m_count;
}

void ColumnBuilder::AddUI4(uint32_t v)
{
    AddNumber(v);
}

void ColumnBuilder::AddI4(int32_t v)
{
    // Passing through unsigned avoids sign extension: -1 travels as 0xFFFFFFFF and is read back as
    // -1 in a signed column.
    AddNumber(static_cast<uint64_t>(static_cast<uint32_t>(v)));
}

void ColumnBuilder::AddTime(uint64_t v)
{
    AddNumber(v);
}

Var ColumnBuilder::Finish()
{
    Var out;
    if (m_failed) {
        return out;
    }
    WQSAFEARRAY* sa = m_array;
    if (sa == nullptr) {
        const WQSAFEARRAYBOUND none{0, 0};
        sa = WqSafeArrayCreate(m_vt, 1, &none);
        if (sa == nullptr) {
            return out;
        }
    } else {
        WqSafeArrayUnaccessData(sa);
        m_array = nullptr;
        m_data = nullptr;
        if (m_count < m_capacity) {
            const WQSAFEARRAYBOUND bound{static_cast<uint32_t>(m_count), 0};
            if (WqSafeArrayRedim(sa, &bound) < 0) {
                WqSafeArrayDestroy(sa);
                return out;
            }
        }
    }
    m_count = m_capacity = 0;
    out.v.vt = static_cast<uint16_t>(m_vt | WQVT_ARRAY);
    out.v.parray = sa;
    return out;
}

// --- Describe --------------------------------------------------------------

namespace {

std::string RefText(const REF* r)
{
    if (!r) {
        return "null";
    }
    // Six numbers of up to ten digits, five dots and the closing zero need 66 characters.
    char buf[80];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u.%u.%u", r->n[0], r->n[1], r->n[2], r->n[3], r->n[4],
                  r->n[5]);
    return buf;
}

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

}  // namespace

// Scalars print as decimal type and value, arrays as hexadecimal type and bracketed elements: a
// by-reference signed -3 gives "byref 4:-3". The flag is read from the raw variant because Deref
// removes it; a null by-reference pointer prints as "byref empty".
std::string Describe(const WQVARIANT& raw)
{
    std::string prefix;
    if (raw.vt & WQVT_BYREF) {
        prefix = "byref ";
    }
    const WQVARIANT v = Deref(raw);
    if (v.vt & WQVT_ARRAY) {
        if (!v.parray) {
            return prefix + Hex(v.vt) + ":null";
        }
        std::string out = prefix + Hex(v.vt) + "[";
        bool first = true;
        // Each element is described by a recursive call. Elements arrive already dereferenced, so
        // the prefix appears only for the outermost variant.
        const bool ok = ForEachElement(v, [&](const WQVARIANT& e) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += Describe(e);
        });
        if (!ok) {
            return prefix + Hex(v.vt) + ":unreadable";
        }
        return out + "]";
    }
    switch (v.vt) {
        case WQVT_EMPTY:
            return prefix + "empty";
        case WQVT_BOOL:
            return prefix + (v.boolVal ? "1:true" : "1:false");
        case WQVT_I4:
            return prefix + "4:" + std::to_string(v.lVal);
        case WQVT_UI1:
            return prefix + "6:" + std::to_string(v.bVal);
        case WQVT_UI4:
            return prefix + "8:" + std::to_string(v.ulVal);
        case WQVT_UI8:
            return prefix + "9:" + std::to_string(v.ullVal);
        case WQVT_TIME:
            return prefix + "13:" + std::to_string(v.ullVal);
        case WQVT_STR:
            return prefix + "50:\"" +
                   Utf8FromWide(std::wstring_view(WqStringText(v.strVal), WqStringLen(v.strVal))) +
                   "\"";
        case WQVT_REF:
            return prefix + "51:" + RefText(v.refVal);
        case WQVT_SREF:
            if (!v.srefVal) {
                return prefix + "52:null";
            }
            return prefix + "52:{" + (v.srefVal->ref ? RefText(v.srefVal->ref) : std::string("-")) +
                   ",\"" +
                   Utf8FromWide(std::wstring_view(WqStringText(v.srefVal->name),
                                                  WqStringLen(v.srefVal->name))) +
                   "\"}";
        case WQVT_UNKNOWN:
            return prefix + (v.punkVal ? "25:object" : "25:null");
        case WQVT_DISPATCH:
            return prefix + (v.pdispVal ? "53:object" : "53:null");
        default:
            return prefix + std::to_string(v.vt) + ":?";
    }
}

// --- ResultArray ------------------------------------------------------------

ResultArray::ResultArray(std::vector<Var> elements) : m_elements(std::move(elements)) {}

// Success adds a reference that the caller must release; an unknown interface id sets the output
// to null.
WQRESULT ResultArray::QueryInterface(const IID& iid, void** out)
{
    return QuerySingle<IWqArrayVariant>(this, iid, IID_IWqArrayVariant, out);
}

WQRESULT ResultArray::Count(uint32_t* out)
{
    if (!out) {
        return WQ_E_POINTER;
    }
    *out = static_cast<uint32_t>(m_elements.size());
    return WQ_S_OK;
}

WQRESULT ResultArray::ElementAt(uint32_t index, WQVARIANT* out)
{
    if (!out) {
        return WQ_E_POINTER;
    }
    if (index >= m_elements.size()) {
        return WQ_E_INVALIDARG;
    }
    return WqVariantCopy(out, &m_elements[index].v);
}

WQRESULT ResultArray::GetPtrAt(uint32_t index, WQVARIANT** out)
{
    if (!out) {
        return WQ_E_POINTER;
    }
    if (index >= m_elements.size()) {
        return WQ_E_INVALIDARG;
    }
    *out = &m_elements[index].v;
    return WQ_S_OK;
}

}  // namespace MemRuntime::internal
