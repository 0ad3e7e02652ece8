// Variants: clear, copy, conversion and comparison.
#include <cstring>

#include "internal.h"

namespace wqcore {

namespace {

// The modifiers that may be combined with a base type; IsValidVt rejects other bits outside the
// type mask.
constexpr uint16_t kFlags = WQVT_ARRAY | WQVT_BYREF;

// Zeroes the whole variant, not just the tag, so storing a narrow value later leaves the remaining
// bytes zero and pointer members read as null.
WQVARIANT EmptyVariant() noexcept
{
    WQVARIANT v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// BOOL is left out on purpose of ordering: CompareValues does not rank it by value against
// integers, and ConvertVariant names it separately where it is accepted.
bool IsNumber(uint16_t vt) noexcept
{
    return vt == WQVT_I4 || vt == WQVT_UI1 || vt == WQVT_UI4 || vt == WQVT_UI8 || vt == WQVT_TIME;
}

// A number as sign and magnitude, so that every integer type fits.
struct Number {
    // Set together with a nonzero magnitude; NumberOf and ParseDecimal both give zero as
    // non-negative.
    bool negative;
    uint64_t magnitude;
};

// Meant for BOOL and the types IsNumber accepts; other tags would fall into the 64-bit default.
Number NumberOf(const WQVARIANT& v) noexcept
{
    switch (v.vt) {
        case WQVT_BOOL:
            return {false, v.boolVal ? 1u : 0u};
        case WQVT_I4:
            // Widened to 64 bits before the negation, because the magnitude of -2147483648 does
            // not fit in 32 signed bits.
            return v.lVal < 0 ? Number{true, static_cast<uint64_t>(-static_cast<int64_t>(v.lVal))}
                              : Number{false, static_cast<uint64_t>(v.lVal)};
        case WQVT_UI1:
            return {false, v.bVal};
        case WQVT_UI4:
            return {false, v.ulVal};
        // UI8 and TIME share this branch, both read as an unsigned 64-bit value.
        default:  // 9 and 13
            return {false, v.ullVal};
    }
}

int32_t CompareNumbers(Number a, Number b) noexcept
{
    if (a.magnitude == 0 && b.magnitude == 0) {
        return 0;
    }
    if (a.negative != b.negative) {
        return a.negative ? -1 : 1;
    }
    if (a.magnitude == b.magnitude) {
        return 0;
    }
    // For negative numbers the larger magnitude is the smaller value. Comparing -5 with -3, less
    // is false and a.negative is true, so the result is -1.
    const bool less = a.magnitude < b.magnitude;
    return (less != a.negative) ? -1 : 1;
}

// Strict decimal text: an optional sign and at least one digit, nothing else.
bool ParseDecimal(const WQCHAR* text, size_t len, Number* out) noexcept
{
    size_t pos = 0;
    bool negative = false;
    if (pos < len && (text[pos] == L'-' || text[pos] == L'+')) {
        // Kept until the digits are known; a minus sign before zero is dropped, so "-0" gives
        // plain zero.
        negative = text[pos] == L'-';
        ++pos;
    }
    if (pos == len) {
        return false;
    }
    uint64_t value = 0;
    for (; pos < len; ++pos) {
        const WQCHAR c = text[pos];
        if (c < L'0' || c > L'9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(c - L'0');
        // Tests for overflow before multiplying. At 1844674407370955161 a further digit 5 still
        // fits and reaches UINT64_MAX, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    *out = {negative && value != 0, value};
    return true;
}

// `text` equals the lower-case ASCII word `lower` in any letter case.
bool EqualsIgnoringCase(const WQCHAR* text, size_t len, const WQCHAR* lower) noexcept
{
    size_t i = 0;
    for (; i < len && lower[i] != 0; ++i) {
        WQCHAR c = text[i];
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<WQCHAR>(c - L'A' + L'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    // Both must end together, otherwise "tru" or "truest" would pass as "true".
    return i == len && lower[i] == 0;
}

// Text as a boolean: "true" or "false" in any letter case, or a decimal
// number (an optional sign, digits with an optional fraction, at least one
// digit), which is false when it is zero.
bool ParseBoolText(const WQCHAR* text, size_t len, bool* out) noexcept
{
    if (EqualsIgnoringCase(text, len, L"true")) {
        *out = true;
        return true;
    }
    if (EqualsIgnoringCase(text, len, L"false")) {
        *out = false;
        return true;
    }
    size_t pos = 0;
    // The sign is skipped without being kept, as it cannot change whether the number is zero.
    if (pos < len && (text[pos] == L'-' || text[pos] == L'+')) {
        ++pos;
    }
    // No value is built up, so digit strings of any length work. "0.00" is false, ".5" and "5."
    // are true, while "." and "+" fail for want of a digit.
    bool digits = false;
    bool point = false;
    bool nonZero = false;
    for (; pos < len; ++pos) {
        const WQCHAR c = text[pos];
        if (c >= L'0' && c <= L'9') {
            digits = true;
            nonZero = nonZero || c != L'0';
        } else if (c == L'.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digits) {
        return false;
    }
    *out = nonZero;
    return true;
}

// Number -> integer type `vt`; false when out of range.
bool StoreNumber(Number n, uint16_t vt, WQVARIANT* out) noexcept
{
    // Built separately so that *out stays unchanged when the number is out of range.
    WQVARIANT r = EmptyVariant();
    r.vt = vt;
    switch (vt) {
        case WQVT_I4:
            // The negative side reaches one further: a magnitude of 2147483648 is accepted with a
            // minus sign and refused without.
            if (n.negative ? n.magnitude > 0x80000000u : n.magnitude > 0x7FFFFFFFu) {
                return false;
            }
            // Negated in 64 bits, since 2147483648 has no positive 32-bit signed form.
            r.lVal = n.negative ? static_cast<int32_t>(-static_cast<int64_t>(n.magnitude))
                                : static_cast<int32_t>(n.magnitude);
            break;
        case WQVT_UI1:
            if (n.negative || n.magnitude > 0xFFu) {
                return false;
            }
            r.bVal = static_cast<uint8_t>(n.magnitude);
            break;
        case WQVT_UI4:
            if (n.negative || n.magnitude > 0xFFFFFFFFu) {
                return false;
            }
            r.ulVal = static_cast<uint32_t>(n.magnitude);
            break;
        // UI8 and TIME take the full 64-bit range, so the sign is the one thing that can rule a
        // number out.
        default:  // 9 and 13
            if (n.negative) {
                return false;
            }
            r.ullVal = n.magnitude;
            break;
    }
    *out = r;
    return true;
}

WQRESULT NumberToString(Number n, WQVARIANT* out) noexcept
{
    WQCHAR buf[21];  // sign and up to 20 digits
    // Digits come out lowest first, so the buffer is filled from its end. For -42, pos goes from
    // 21 to 20, 19 and 18, and the last three characters form the string.
    size_t pos = sizeof buf / sizeof buf[0];
    uint64_t v = n.magnitude;
    // The body runs at least once, so zero produces "0" and not an empty string.
    do {
        buf[--pos] = static_cast<WQCHAR>(L'0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (n.negative) {
        buf[--pos] = L'-';
    }
    WQSTR s = NewString(buf + pos, sizeof buf / sizeof buf[0] - pos, true);
    if (s == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    WQVARIANT r = EmptyVariant();
    r.vt = WQVT_STR;
    r.strVal = s;
    *out = r;
    return WQ_S_OK;
}

// Number of bytes a by-reference scalar occupies at its target. The default covers the 64-bit
// integers and the pointer types, so it relies on 8-byte pointers. ValueOf deals with arrays and
// VARIANT before asking.
size_t ScalarSize(uint16_t base) noexcept
{
    switch (base) {
        case WQVT_BOOL:
        case WQVT_UI1:
            return 1;
        case WQVT_I4:
        case WQVT_UI4:
            return 4;
        default:
            return 8;
    }
}

// The value a variant stands for: by-reference values are read through
// their pointer. The result is a shallow view that owns nothing.
WQRESULT ValueOf(const WQVARIANT& v, WQVARIANT* out) noexcept
{
    if (!IsValidVt(v.vt)) {
        return WQ_E_INVALIDARG;
    }
    // A direct value is copied bit by bit, pointers included. No reference is added, so the view
    // must not be cleared and is good just while the source keeps its contents.
    if ((v.vt & WQVT_BYREF) == 0) {
        *out = v;
        return WQ_S_OK;
    }
    if (v.byref == nullptr) {
        return WQ_E_INVALIDARG;
    }
    const uint16_t base = static_cast<uint16_t>(v.vt & ~WQVT_BYREF);
    // An array of variants by reference still carries the array flag in base, so it does not enter
    // this branch.
    if (base == WQVT_VARIANT) {
        const WQVARIANT& inner = *static_cast<const WQVARIANT*>(v.byref);
        // A variant by reference holds a value, not a further reference.
        if (!IsValidVt(inner.vt) || (inner.vt & WQVT_BYREF) != 0) {
            return WQ_E_INVALIDARG;
        }
        *out = inner;
        return WQ_S_OK;
    }
    WQVARIANT r = EmptyVariant();
    r.vt = base;
    // For an array by reference, byref points to the variable holding the array pointer, so one
    // pointer is read and not the array itself.
    const size_t size = (base & WQVT_ARRAY) != 0 ? sizeof(WQSAFEARRAY*) : ScalarSize(base);
    // Reading more than the target's own size could run past a narrow variable such as a UI1; the
    // bytes not copied stay zero.
    std::memcpy(&r.ullVal, v.byref, size);
    *out = r;
    return WQ_S_OK;
}

int32_t Sign(int32_t v) noexcept
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// WqREFLess is asked in both directions; two references of which neither is less count as equal.
int32_t CompareRefs(const REF* a, const REF* b) noexcept
{
    return WqREFLess(a, b) ? -1 : WqREFLess(b, a) ? 1 : 0;
}

// The order follows the addresses, so it tells identity and is consistent within a run, but says
// nothing about the objects' contents.
int32_t ComparePointers(const void* a, const void* b) noexcept
{
    return a == b ? 0 : (reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1);
}

// Declared ahead because arrays and values compare each other: CompareArrays calls this for each
// element, and an element may itself hold an array.
WQRESULT CompareValues(const WQVARIANT& a, const WQVARIANT& b, int32_t* result) noexcept;

// Arrays: by element type, then by shape, then element by element.
WQRESULT CompareArrays(const WQSAFEARRAY* a, const WQSAFEARRAY* b, int32_t* result) noexcept
{
    // A null array equals another null array and sorts before a real one.
    if (a == nullptr || b == nullptr) {
        *result = a == b ? 0 : (a == nullptr ? -1 : 1);
        return WQ_S_OK;
    }
    if (a->vt != b->vt) {
        *result = a->vt < b->vt ? -1 : 1;
        return WQ_S_OK;
    }
    if (a->dims != b->dims) {
        *result = a->dims < b->dims ? -1 : 1;
        return WQ_S_OK;
    }
    // The shape is the element count of each dimension; lower bounds are not looked at, so arrays
    // that differ just in those can be equal.
    for (uint32_t d = 0; d < a->dims; ++d) {
        if (a->bounds[d].cElements != b->bounds[d].cElements) {
            *result = a->bounds[d].cElements < b->bounds[d].cElements ? -1 : 1;
            return WQ_S_OK;
        }
    }
    // Element type and counts agree by now, so the total and element size of a are used to walk b
    // as well.
    for (size_t i = 0; i < a->total; ++i) {
        const unsigned char* pa = a->data + i * a->elemSize;
        const unsigned char* pb = b->data + i * b->elemSize;
        WQVARIANT ea = EmptyVariant();
        WQVARIANT eb = EmptyVariant();
        // Variant elements are taken over whole, tag included; other elements are wrapped in a
        // temporary variant with the array's type. Either way ea and eb are borrowed views and are
        // not cleared.
        if (a->vt == WQVT_VARIANT) {
            std::memcpy(&ea, pa, sizeof ea);
            std::memcpy(&eb, pb, sizeof eb);
        } else {
            ea.vt = eb.vt = a->vt;
            std::memcpy(&ea.ullVal, pa, a->elemSize);
            std::memcpy(&eb.ullVal, pb, b->elemSize);
        }
        int32_t r = 0;
        const WQRESULT hr = CompareValues(ea, eb, &r);
        // An element that cannot be compared, such as one with a null by-reference pointer, ends
        // the comparison with an error and leaves *result unset.
        if (WQ_FAILED(hr)) {
            return hr;
        }
        if (r != 0) {
            *result = r;
            return WQ_S_OK;
        }
    }
    *result = 0;
    return WQ_S_OK;
}

// Gives one ordering over values of all valid types. Both sides are first reduced to views by
// ValueOf, so a value and a reference to an equal value compare as 0.
WQRESULT CompareValues(const WQVARIANT& va, const WQVARIANT& vb, int32_t* result) noexcept
{
    WQVARIANT a;
    WQVARIANT b;
    WQRESULT hr = ValueOf(va, &a);
    if (WQ_SUCCEEDED(hr)) {
        hr = ValueOf(vb, &b);
    }
    if (WQ_FAILED(hr)) {
        return hr;
    }
    // Integer types are compared by value whatever their width, so an I4 of 5 equals a UI8 of 5.
    if (IsNumber(a.vt) && IsNumber(b.vt)) {
        *result = CompareNumbers(NumberOf(a), NumberOf(b));
        return WQ_S_OK;
    }
    // Other mixed pairs are ordered by type tag alone. BOOL true and an I4 of 1 are therefore
    // different.
    if (a.vt != b.vt) {
        *result = a.vt < b.vt ? -1 : 1;
        return WQ_S_OK;
    }
    if ((a.vt & WQVT_ARRAY) != 0) {
        return CompareArrays(a.parray, b.parray, result);
    }
    switch (a.vt) {
        case WQVT_EMPTY:
            *result = 0;
            break;
        case WQVT_BOOL:
            *result = a.boolVal == b.boolVal ? 0 : (a.boolVal ? 1 : -1);
            break;
        case WQVT_STR:
            WqCompareString(a.strVal, b.strVal, result);
            *result = Sign(*result);
            break;
        case WQVT_REF:
            *result = CompareRefs(a.refVal, b.refVal);
            break;
        case WQVT_SREF: {
            const SREF* x = a.srefVal;
            const SREF* y = b.srefVal;
            if (x == nullptr || y == nullptr) {
                *result = x == y ? 0 : (x == nullptr ? -1 : 1);
                break;
            }
            *result = CompareRefs(x->ref, y->ref);
            // The name is a tie-break, consulted just when both references are equal.
            if (*result == 0) {
                WqCompareString(x->name, y->name, result);
                *result = Sign(*result);
            }
            break;
        }
        default:  // interfaces: the same object or not
            *result = ComparePointers(a.byref, b.byref);
            break;
    }
    return WQ_S_OK;
}

}  // namespace

// Types that may stand behind an array or by-reference flag. EMPTY is missing because there would
// be nothing to store or point to.
bool IsElementType(uint16_t base) noexcept
{
    switch (base) {
        case WQVT_BOOL:
        case WQVT_I4:
        case WQVT_UI1:
        case WQVT_UI4:
        case WQVT_UI8:
        case WQVT_TIME:
        case WQVT_UNKNOWN:
        case WQVT_VARIANT:
        case WQVT_STR:
        case WQVT_REF:
        case WQVT_SREF:
        case WQVT_DISPATCH:
            return true;
        default:
            return false;
    }
}

bool IsValidVt(uint16_t vt) noexcept
{
    if ((vt & ~(WQVT_TYPEMASK | kFlags)) != 0) {
        return false;
    }
    const uint16_t base = vt & WQVT_TYPEMASK;
    // With a flag present, VARIANT is a legal base and EMPTY is not.
    if ((vt & kFlags) != 0) {
        return IsElementType(base);
    }
    // Without flags it is the other way round: EMPTY is legal, while a variant cannot directly
    // contain another one.
    return base == WQVT_EMPTY || (base != WQVT_VARIANT && IsElementType(base));
}

// Releases what the variant owns and resets it to empty. The tag is trusted to say which member is
// live, so v must have been initialised; an invalid tag is refused before anything is released.
WQRESULT ClearVariant(WQVARIANT* v) noexcept
{
    if (!IsValidVt(v->vt)) {
        return WQ_E_INVALIDARG;
    }
    // A by-reference variant borrows its target, so it is reset without releasing anything.
    if ((v->vt & WQVT_BYREF) == 0) {
        if ((v->vt & WQVT_ARRAY) != 0) {
            const WQRESULT hr = DestroyArray(v->parray);
            // When the array cannot be destroyed the variant keeps it, so the caller can still
            // reach it and clear again later.
            if (WQ_FAILED(hr)) {
                return hr;
            }
        } else {
            switch (v->vt) {
                case WQVT_STR:
                    WqDestroyString(v->strVal);
                    break;
                case WQVT_REF:
                    FreeRef(v->refVal);
                    break;
                case WQVT_SREF:
                    FreeSref(v->srefVal);
                    break;
                case WQVT_UNKNOWN:
                case WQVT_DISPATCH:
                    if (v->punkVal != nullptr) {
                        v->punkVal->Release();
                    }
                    break;
                default:
                    break;
            }
        }
    }
    *v = EmptyVariant();
    return WQ_S_OK;
}

// Makes dst an independent owner of the value. The old contents of dst are overwritten without
// being released, so it should own nothing beforehand; on failure it is left unchanged.
WQRESULT CopyVariant(WQVARIANT* dst, const WQVARIANT* src) noexcept
{
    if (!IsValidVt(src->vt)) {
        return WQ_E_INVALIDARG;
    }
    // The bitwise copy is already complete for plain numbers and for by-reference variants, which
    // go on pointing to the same target. The cases below replace or add a reference to what is
    // owned.
    WQVARIANT r = *src;
    if ((src->vt & WQVT_BYREF) == 0) {
        if ((src->vt & WQVT_ARRAY) != 0) {
            const WQRESULT hr = CopyArray(src->parray, &r.parray);
            if (WQ_FAILED(hr)) {
                return hr;
            }
        } else {
            switch (src->vt) {
                case WQVT_STR:
                    // Strings are shared: the pointer copied into r stays the same and the count
                    // goes up by one.
                    WqCopyString(src->strVal);
                    break;
                case WQVT_REF:
                    // A REF has no count here, so each variant gets its own copy; a null pointer
                    // is copied as null.
                    if (src->refVal != nullptr && (r.refVal = NewRef(src->refVal)) == nullptr) {
                        return WQ_E_OUTOFMEMORY;
                    }
                    break;
                case WQVT_SREF:
                    if (src->srefVal != nullptr &&
                        (r.srefVal = NewSrefCopy(src->srefVal)) == nullptr) {
                        return WQ_E_OUTOFMEMORY;
                    }
                    break;
                case WQVT_UNKNOWN:
                case WQVT_DISPATCH:
                    if (src->punkVal != nullptr) {
                        src->punkVal->AddRef();
                    }
                    break;
                default:
                    break;
            }
        }
    }
    *dst = r;
    return WQ_S_OK;
}

// Writes a newly owned value to out, which is treated as empty storage. WQ_E_INVALIDARG means the
// value does not fit or parse, WQ_E_NOTSUPPORTED that no conversion exists for the pair of types.
WQRESULT ConvertVariant(WQVARIANT* out, const WQVARIANT* src, uint16_t vt) noexcept
{
    if (!IsValidVt(src->vt)) {
        return WQ_E_INVALIDARG;
    }
    // Checked before dereferencing, so asking for the very by-reference type of the source copies
    // the reference itself.
    if (src->vt == vt) {
        return CopyVariant(out, src);
    }
    WQVARIANT v;
    const WQRESULT hr = ValueOf(*src, &v);
    if (WQ_FAILED(hr)) {
        return hr;
    }
    // The source was a reference to a value of the wanted type. CopyVariant turns the borrowed
    // view into an owned value.
    if (v.vt == vt) {
        return CopyVariant(out, &v);
    }
    switch (vt) {
        case WQVT_STR:
            if (v.vt == WQVT_BOOL) {
                const WQCHAR* text = v.boolVal ? L"true" : L"false";
                WQSTR s = NewString(text, WideLen(text), true);
                if (s == nullptr) {
                    return WQ_E_OUTOFMEMORY;
                }
                WQVARIANT r = EmptyVariant();
                r.vt = WQVT_STR;
                r.strVal = s;
                *out = r;
                return WQ_S_OK;
            }
            if (IsNumber(v.vt)) {
                return NumberToString(NumberOf(v), out);
            }
            break;
        case WQVT_I4:
        case WQVT_UI1:
        case WQVT_UI4:
        case WQVT_UI8:
        case WQVT_TIME: {
            Number n;
            if (IsNumber(v.vt) || v.vt == WQVT_BOOL) {
                n = NumberOf(v);
            } else if (v.vt == WQVT_STR) {
                if (!ParseDecimal(Text(v.strVal), Len(v.strVal), &n)) {
                    return WQ_E_INVALIDARG;
                }
            } else {
                break;
            }
            // Parsing and range are separate steps: "-1" parses as a number, yet storing it as UI4
            // fails here, while I4 accepts it.
            return StoreNumber(n, vt, out) ? WQ_S_OK : WQ_E_INVALIDARG;
        }
        case WQVT_BOOL: {
            WQVARIANT r = EmptyVariant();
            r.vt = WQVT_BOOL;
            if (IsNumber(v.vt)) {
                // Any nonzero number is true, negative ones included.
                r.boolVal = NumberOf(v).magnitude != 0;
            } else if (v.vt == WQVT_STR) {
                bool value = false;
                if (!ParseBoolText(Text(v.strVal), Len(v.strVal), &value)) {
                    return WQ_E_INVALIDARG;
                }
                r.boolVal = value;
            } else {
                break;
            }
            *out = r;
            return WQ_S_OK;
        }
        case WQVT_REF:
            if (v.vt == WQVT_SREF) {
                // A structured reference stands for its REF; without one
                // there is no reference to give.
                if (v.srefVal == nullptr || v.srefVal->ref == nullptr) {
                    return WQ_E_INVALIDARG;
                }
                WQVARIANT r = EmptyVariant();
                r.vt = WQVT_REF;
                if ((r.refVal = NewRef(v.srefVal->ref)) == nullptr) {
                    return WQ_E_OUTOFMEMORY;
                }
                *out = r;
                return WQ_S_OK;
            }
            if (v.vt == WQVT_STR) {
                REF parsed;
                if (!ParseRef(Text(v.strVal), Len(v.strVal), &parsed)) {
                    return WQ_E_INVALIDARG;
                }
                WQVARIANT r = EmptyVariant();
                r.vt = WQVT_REF;
                // parsed lives on the stack, so the variant receives an allocated copy.
                if ((r.refVal = NewRef(&parsed)) == nullptr) {
                    return WQ_E_OUTOFMEMORY;
                }
                *out = r;
                return WQ_S_OK;
            }
            break;
        case WQVT_SREF:
            if (v.vt == WQVT_STR) {
                WQVARIANT r = EmptyVariant();
                r.vt = WQVT_SREF;
                REF parsed;
                const bool isRef = ParseRef(Text(v.strVal), Len(v.strVal), &parsed);
                // Text that is not a reference is still accepted and becomes a name with a null
                // ref. The struct borrows parsed and the source string, and NewSrefCopy has to
                // make the owned object before they go out of scope.
                const SREF named = {isRef ? &parsed : nullptr, v.strVal};
                if ((r.srefVal = NewSrefCopy(&named)) == nullptr) {
                    return WQ_E_OUTOFMEMORY;
                }
                *out = r;
                return WQ_S_OK;
            }
            break;
        default:
            break;
    }
    return WQ_E_NOTSUPPORTED;
}

}  // namespace wqcore

using namespace wqcore;

extern "C" {

// For storage that holds nothing yet. An existing value would be overwritten without being
// released; WqVariantClear is the call for that.
WQCORE_API void WqVariantInit(WQVARIANT* v)
{
    if (v != nullptr) {
        *v = EmptyVariant();
    }
}

WQCORE_API WQRESULT WqVariantClear(WQVARIANT* v)
{
    if (v == nullptr) {
        return WQ_E_POINTER;
    }
    // Tested before the variant is touched, so an injected failure leaves it as it was and it
    // still needs clearing.
    if (ShouldFail(WQ_FAIL_VARIANT_CLEAR)) {
        return WQ_E_FAIL;
    }
    return ClearVariant(v);
}

// As in CopyVariant, the former contents of dst are not released; WqVariantChangeType, by
// contrast, clears its target.
WQCORE_API WQRESULT WqVariantCopy(WQVARIANT* dst, const WQVARIANT* src)
{
    if (dst == nullptr || src == nullptr) {
        return WQ_E_POINTER;
    }
    if (ShouldFail(WQ_FAIL_VARIANT_COPY)) {
        return WQ_E_OUTOFMEMORY;
    }
    if (dst == src) {
        return WQ_S_OK;  // a copy over itself would leak the reference it adds
    }
    return CopyVariant(dst, src);
}

WQCORE_API WQRESULT WqVariantCopyInd(WQVARIANT* dst, const WQVARIANT* src)
{
    if (dst == nullptr || src == nullptr) {
        return WQ_E_POINTER;
    }
    if (ShouldFail(WQ_FAIL_VARIANT_COPY)) {
        return WQ_E_OUTOFMEMORY;
    }
    // Reading through the reference yields a view, which CopyVariant below turns into a value dst
    // owns.
    WQVARIANT v;
    const WQRESULT hr = ValueOf(*src, &v);
    if (WQ_FAILED(hr)) {
        return hr;
    }
    // A direct value copied onto itself needs no work. A by-reference variant may be its own
    // target: the value has already been read into v, so its reference can be replaced by an owned
    // copy.
    if (dst == src && (src->vt & WQVT_BYREF) == 0) {
        return WQ_S_OK;
    }
    return CopyVariant(dst, &v);
}

WQCORE_API WQRESULT WqVariantChangeType(WQVARIANT* dst, const WQVARIANT* src, uint16_t flags,
                                        uint16_t vt)
{
    (void)flags;
    if (dst == nullptr || src == nullptr) {
        return WQ_E_POINTER;
    }
    if (ShouldFail(WQ_FAIL_VARIANT_CHANGETYPE)) {
        return WQ_E_FAIL;
    }
    // The conversion goes into a temporary first, so dst may be the same variant as src, and a
    // failed conversion leaves dst intact.
    WQVARIANT converted;
    WQRESULT hr = ConvertVariant(&converted, src, vt);
    if (WQ_FAILED(hr)) {
        return hr;
    }
    hr = ClearVariant(dst);
    if (WQ_FAILED(hr)) {
        // dst could not be cleared and keeps its value, so the converted one has no owner left and
        // is released here.
        ClearVariant(&converted);
        return hr;
    }
    *dst = converted;
    return WQ_S_OK;
}

// Neither variant is changed and no ownership moves. *result is meaningful just when the call
// succeeds.
WQCORE_API WQRESULT WqVariantCompare(const WQVARIANT* a, const WQVARIANT* b, int32_t* result)
{
    if (a == nullptr || b == nullptr || result == nullptr) {
        return WQ_E_POINTER;
    }
    return CompareValues(*a, *b, result);
}

WQCORE_API WQRESULT WqVariantIsContentEmpty(const WQVARIANT* v, bool* empty)
{
    if (v == nullptr || empty == nullptr) {
        return WQ_E_POINTER;
    }
    // ValueOf treats a null reference as an error, but here it counts as empty, so it is handled
    // first. An invalid tag is passed on to ValueOf, which reports it.
    if ((v->vt & WQVT_BYREF) != 0 && v->byref == nullptr && IsValidVt(v->vt)) {
        *empty = true;
        return WQ_S_OK;
    }
    WQVARIANT x;
    const WQRESULT hr = ValueOf(*v, &x);
    if (WQ_FAILED(hr)) {
        return hr;
    }
    if ((x.vt & WQVT_ARRAY) != 0) {
        *empty = x.parray == nullptr || x.parray->total == 0;
        return WQ_S_OK;
    }
    switch (x.vt) {
        case WQVT_EMPTY:
            *empty = true;
            break;
        case WQVT_STR:
            *empty = Len(x.strVal) == 0;
            break;
        // These types all store a pointer, and byref reads that pointer whichever type it is.
        case WQVT_REF:
        case WQVT_SREF:
        case WQVT_UNKNOWN:
        case WQVT_DISPATCH:
            *empty = x.byref == nullptr;
            break;
        // Numbers and booleans have content even when they are zero or false.
        default:
            *empty = false;
            break;
    }
    return WQ_S_OK;
}

}  // extern "C"
