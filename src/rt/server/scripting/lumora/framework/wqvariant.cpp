/*
 * Copies, converts and builds framework variants and the safe arrays inside them, keeping clear
 * who owns each value. The builders fill a new array held by a CWqSafeArray, clear the caller's
 * output only once the array is complete, and then detach the array into it, so an earlier failure
 * leaves the output as it was and frees the array. The by-value copies first make a copy of their
 * own and then walk it with ResolveReferences, which replaces references at each level of nested
 * variant arrays. Conversions work in a local variant that is either cleared or has its content
 * handed on.
 */
#include "framework/wqvariant.h"

#include <limits>

namespace {

// Fills a new array of variants, one element per item, and hands it to
// `out`; `fill` stores one item into its (empty) element.
template <class Items, class Fill>
void FillVariantArray(const Items& items, WQVARIANT* out, Fill fill)
{
    // Nothing to store leaves `out` unchanged rather than giving it an empty array. The size is
    // checked here because the element count is cast to uint32_t below.
    if (items.empty() || out == nullptr || items.size() > std::numeric_limits<uint32_t>::max()) {
        return;
    }
    CWqSafeArray array;
    if (array.Create(WQVT_VARIANT, 1, static_cast<uint32_t>(items.size()), 0) != WQ_S_OK) {
        return;
    }
    void* data = nullptr;
    if (WQ_FAILED(WqSafeArrayAccessData(array.Get(), &data))) {
        return;
    }
    auto* elements = static_cast<WQVARIANT*>(data);
    for (size_t i = 0; i < items.size(); ++i) {
        // Each element starts empty, so a `fill` that stores nothing leaves a valid empty element
        // and the later items keep their positions.
        WqVariantInit(&elements[i]);
        fill(elements[i], items[i]);
    }
    // The lock must end before the array is handed over or destroyed by its holder.
    WqSafeArrayUnaccessData(array.Get());
    uint16_t vt = WQVT_VARIANT;
    WqSafeArrayGetVartype(array.Get(), &vt);
    // Cleared only after the items have been stored, since they may refer to something that `out`
    // owns. If clearing fails, the holder still owns the new array and frees it on return.
    if (WQ_FAILED(WqVariantClear(out))) {
        return;
    }
    out->vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
    out->parray = array.Detach();
}

// What WqSafeArrayPutElement takes for an element of type `vt` held in `v`:
// the handle itself for handle types, else the address of the value.
const void* ElementSource(const WQVARIANT& v, uint16_t vt) noexcept
{
    // For a handle type the stored pointer is passed as it is; passing its address would make the
    // array read the variant's field as the object. Other types pass the address of the union,
    // where a number such as a WQVT_UI4 value starts.
    switch (vt) {
        case WQVT_UNKNOWN:
            return v.punkVal;
        case WQVT_STR:
            return v.strVal;
        case WQVT_REF:
            return v.refVal;
        case WQVT_SREF:
            return v.srefVal;
        case WQVT_DISPATCH:
            return v.pdispVal;
        default:
            return &v.ullVal;
    }
}

// Arrays of variants nested deeper than this are refused by the by-value
// copies.
constexpr uint32_t kMaxNesting = 16;

// Unlocks an array's data on every path, also when the access gave no
// data.
class DataAccess {
public:
    explicit DataAccess(WQSAFEARRAY* array) noexcept : m_array(array)
    {
        m_result = WqSafeArrayAccessData(array, &m_data);
        m_locked = WQ_SUCCEEDED(m_result);
        // A success without data becomes a failure for the caller, while m_locked stays true so
        // that the destructor still unlocks the array.
        if (m_locked && m_data == nullptr) {
            m_result = WQ_E_FAIL;
        }
    }
    ~DataAccess()
    {
        if (m_locked) {
            WqSafeArrayUnaccessData(m_array);
        }
    }
    // A copy would unlock the same array a second time.
    DataAccess(const DataAccess&) = delete;
    DataAccess& operator=(const DataAccess&) = delete;

    // 0 when Data() may be read.
    WQRESULT Result() const noexcept { return m_result; }
    void* Data() const noexcept { return m_data; }

private:
    WQSAFEARRAY* m_array;
    void* m_data = nullptr;
    WQRESULT m_result = WQ_S_OK;
    bool m_locked = false;
};

// Makes a value that this code owns (a fresh copy) hold only values: every
// by-reference value in it is replaced by a copy of what it refers to (a
// by-reference value owns nothing, so nothing is freed), and every array is
// checked against its type code.
WQRESULT ResolveReferences(WQVARIANT& owned, uint32_t depth) noexcept
{
    // The outermost value has depth 0 and the elements of its array depth 1. Sixteen variant
    // arrays inside one another with a number in the innermost pass, as the number has depth 16;
    // one more level reaches 17 and is refused. The limit also bounds the recursion.
    if (depth > kMaxNesting) {
        return WQ_E_INVALIDARG;
    }
    if ((owned.vt & WQVT_BYREF) != 0) {
        WQVARIANT value;
        WqVariantInit(&value);
        const WQRESULT copied = WqVariantCopyInd(&value, &owned);
        if (WQ_FAILED(copied)) {
            return copied;
        }
        // Overwritten without a clear because the reference owned nothing. The code goes on below
        // with the new value, since the reference may have led to an array whose elements need the
        // same treatment.
        owned = value;
    }
    if ((owned.vt & WQVT_ARRAY) == 0 || owned.parray == nullptr) {
        return WQ_S_OK;
    }
    uint16_t vt = WQVT_EMPTY;
    // The type code decides how the elements are read, so an array whose real element type differs
    // from it is refused before its data is touched.
    if (WQ_FAILED(WqSafeArrayGetVartype(owned.parray, &vt)) || vt != (owned.vt & WQVT_TYPEMASK)) {
        return WQ_E_INVALIDARG;
    }
    // Only variant elements can hold references or further arrays; for other types the copy is
    // already complete.
    if (vt != WQVT_VARIANT) {
        return WQ_S_OK;
    }
    const uint64_t total = SafeArrayTotalCount(owned.parray);
    if (total == 0) {
        return WQ_S_OK;
    }
    // Held over the whole loop and released on each return, so the array is unlocked again before
    // the caller clears a value that failed.
    const DataAccess access(owned.parray);
    if (WQ_FAILED(access.Result())) {
        return access.Result();
    }
    auto* const elements = static_cast<WQVARIANT*>(access.Data());
    for (uint64_t i = 0; i < total; ++i) {
        // Elements are changed in place. After a failure the earlier ones are already resolved and
        // the rest are not, so the caller has to discard the whole copy.
        const WQRESULT resolved = ResolveReferences(elements[i], depth + 1);
        if (WQ_FAILED(resolved)) {
            return resolved;
        }
    }
    return WQ_S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// CWqVariant
// ---------------------------------------------------------------------------

CWqVariant::CWqVariant(const CWqString& text)
{
    WqVariantInit(&m_value);
    m_value.vt = WQVT_STR;
    // A null string becomes an owned "" handle, so the variant is still of type string and not
    // empty.
    m_value.strVal = text.IsNull() ? WqCreateString(L"") : WqCopyString(text.Handle());
}

CWqVariant::CWqVariant(const CWqVariant& other)
{
    WqVariantInit(&m_value);
    if (WQ_FAILED(WqVariantCopy(&m_value, &other.m_value))) {
        // A failed copy leaves an empty value, as a constructor has no result to report it with.
        WqVariantInit(&m_value);
    }
}

CWqVariant::CWqVariant(CWqVariant&& other) noexcept : m_value(other.m_value)
{
    // The content now belongs to the new object. The source is emptied by hand, because clearing
    // it would free what was just moved.
    other.m_value.vt = WQVT_EMPTY;
    other.m_value.ullVal = 0;
}

CWqVariant& CWqVariant::operator=(const CWqVariant& other)
{
    if (&other != this) {
        // The old value is gone before the copy is tried, so a failed copy leaves this value
        // empty. Assign keeps the old value in that case.
        WqVariantClear(&m_value);
        WqVariantInit(&m_value);
        if (WQ_FAILED(WqVariantCopy(&m_value, &other.m_value))) {
            WqVariantInit(&m_value);
        }
    }
    return *this;
}

CWqVariant& CWqVariant::operator=(CWqVariant&& other) noexcept
{
    if (&other != this) {
        if (m_value.vt != WQVT_EMPTY) {
            WqVariantClear(&m_value);
        }
        m_value = other.m_value;
        other.m_value.vt = WQVT_EMPTY;
        other.m_value.ullVal = 0;
    }
    return *this;
}

WQRESULT CWqVariant::Assign(const WQVARIANT& value) noexcept
{
    if (&value == &m_value) {
        return WQ_S_OK;
    }
    // The copy is made first, so a failure keeps the present value, and `value` may lie inside
    // what this variant holds, such as an element of its array.
    WQVARIANT copy;
    WqVariantInit(&copy);
    const WQRESULT copied = WqVariantCopy(&copy, &value);
    if (WQ_FAILED(copied)) {
        return copied;
    }
    WqVariantClear(&m_value);
    m_value = copy;
    return WQ_S_OK;
}

void CWqVariant::SetObject(IWqDispatch* object)
{
    WqVariantClear(&m_value);
    WqVariantInit(&m_value);
    if (object != nullptr) {
        object->AddRef();
        m_value.vt = WQVT_DISPATCH;
        m_value.pdispVal = object;
    }
}

// The caller becomes the owner of the returned value and has to clear it; this variant is left
// empty.
WQVARIANT CWqVariant::Detach() noexcept
{
    WQVARIANT value = m_value;
    m_value.vt = WQVT_EMPTY;
    m_value.ullVal = 0;
    return value;
}

WQRESULT MoveToResult(CWqVariant& value, WQVARIANT* result) noexcept
{
    const WQRESULT cleared = WqVariantClear(result);
    if (WQ_SUCCEEDED(cleared)) {
        *result = value.Detach();
    } else {
        // The result could not take the value, so its content is released here. `value` gives up
        // what it held in both cases.
        value.Clear();
    }
    return cleared;
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

WQSAFEARRAY* VariantArray(const WQVARIANT& value) noexcept
{
    // The returned array is borrowed: it still belongs to the value, or to the variable a
    // by-reference value points at, and must not be destroyed by the caller.
    if ((value.vt & WQVT_ARRAY) == 0) {
        return nullptr;
    }
    if ((value.vt & WQVT_BYREF) != 0) {
        // A by-reference array holds the address of an array pointer, so one more step leads to
        // the array itself.
        return value.byref != nullptr ? *static_cast<WQSAFEARRAY* const*>(value.byref) : nullptr;
    }
    return value.parray;
}

uint32_t VariantToUInt32(const WQVARIANT& value)
{
    // Arrays, null references and values that do not convert all give 0, so the caller cannot tell
    // them from a real 0.
    if ((value.vt & WQVT_ARRAY) != 0) {
        return 0;
    }
    // The mask removes the by-reference flag, so a direct and a referenced uint32_t are both read
    // here without a conversion.
    if ((value.vt & WQVT_TYPEMASK) == WQVT_UI4) {
        if ((value.vt & WQVT_BYREF) != 0) {
            return value.byref != nullptr ? *static_cast<const uint32_t*>(value.byref) : 0;
        }
        return value.ulVal;
    }
    // The conversion reads a by-reference value through its pointer, so no
    // separate dereferencing copy is needed.
    WQVARIANT converted;
    WqVariantInit(&converted);
    uint32_t result = 0;
    if (WqVariantChangeType(&converted, &value, 0, WQVT_UI4) == WQ_S_OK &&
        converted.vt == WQVT_UI4) {
        result = converted.ulVal;
    }
    WqVariantClear(&converted);
    return result;
}

CWqREF VariantToREF(const WQVARIANT& value)
{
    CWqREF ref;
    if (value.vt == WQVT_EMPTY) {
        return ref;
    }
    // Matches only a direct reference value; one with the by-reference flag has a different type
    // code and goes through the conversion below.
    if (value.vt == WQVT_REF) {
        ref = value.refVal;
        return ref;
    }
    WQVARIANT converted;
    WqVariantInit(&converted);
    if (WQ_SUCCEEDED(WqVariantChangeType(&converted, &value, 0, WQVT_REF)) &&
        converted.vt == WQVT_REF) {
        if (converted.refVal != nullptr) {
            // Take the converted reference over instead of copying it.
            ref.Attach(converted.refVal);
            // Ownership has moved to `ref`, so the variant is made empty to keep the clear below
            // from freeing it.
            WqVariantInit(&converted);
        } else {
            ref = static_cast<const REF*>(nullptr);
        }
    }
    WqVariantClear(&converted);
    return ref;
}

WQRESULT VariantCopyByValue(const WQVARIANT& value, WQVARIANT* out) noexcept
{
    // On success `out` is overwritten without being cleared, so it must not own anything when
    // passed in. On failure it is not touched.
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    WQVARIANT copy;
    WqVariantInit(&copy);
    WQRESULT result = WqVariantCopyInd(&copy, &value);
    if (WQ_FAILED(result)) {
        return result;
    }
    result = ResolveReferences(copy, 0);
    if (WQ_FAILED(result)) {
        // The copy is an owned value even when only partly resolved, so clearing it frees
        // everything made so far.
        WqVariantClear(&copy);
        return result;
    }
    *out = copy;
    return WQ_S_OK;
}

WQRESULT SafeArrayCopyByValue(const WQSAFEARRAY* array, WQSAFEARRAY** out) noexcept
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    uint16_t vt = WQVT_EMPTY;
    // A null array has no element type to read, so `vt` stays WQVT_EMPTY for it.
    if (array != nullptr && WQ_FAILED(WqSafeArrayGetVartype(array, &vt))) {
        return WQ_E_INVALIDARG;
    }
    WQVARIANT copy;
    WqVariantInit(&copy);
    WQRESULT result = WqSafeArrayCopy(array, &copy.parray);
    if (WQ_FAILED(result)) {
        return result;
    }
    // The copied array is dressed as a variant so that ResolveReferences can walk it. The type
    // code is set only after the copy succeeded, and it is also what lets the clear below free the
    // array on failure.
    copy.vt = static_cast<uint16_t>(WQVT_ARRAY | vt);
    result = ResolveReferences(copy, 0);
    if (WQ_FAILED(result)) {
        WqVariantClear(&copy);
        return result;
    }
    *out = copy.parray;
    return WQ_S_OK;
}

CWqSafeArray VariantToSafeArray(const WQVARIANT& value)
{
    // An array value gives an independent copy with its references resolved. Any other value is
    // wrapped: the number 7 becomes a one-dimensional variant array whose single element, at index
    // 0, holds 7. Failures on either path give an empty holder.
    if ((value.vt & WQVT_ARRAY) != 0) {
        WQSAFEARRAY* source = VariantArray(value);
        WQSAFEARRAY* copy = nullptr;
        if (source == nullptr || WQ_FAILED(SafeArrayCopyByValue(source, &copy))) {
            return CWqSafeArray();
        }
        return CWqSafeArray(copy);
    }
    CWqSafeArray array;
    if (array.Create(WQVT_VARIANT, 1, 1, 0) != WQ_S_OK) {
        return array;
    }
    // The array outlives the caller's value: a by-reference value is stored
    // as the value it refers to.
    CWqVariant byValue;
    const WQVARIANT* element = &value;
    if ((value.vt & WQVT_BYREF) != 0) {
        // byValue was just made and is empty, as VariantCopyByValue requires of its output. It
        // lives until the function returns, so `element` stays valid for the store below.
        if (WQ_FAILED(VariantCopyByValue(value, byValue.Ptr()))) {
            array.Destroy();
            return array;
        }
        element = byValue.Ptr();
    }
    const int32_t index = 0;
    if (WQ_FAILED(WqSafeArrayPutElement(array.Get(), &index, element))) {
        array.Destroy();
    }
    return array;
}

void VariantFromREFVector(const std::vector<CWqREF>& refs, WQVARIANT* out)
{
    FillVariantArray(refs, out, [](WQVARIANT& element, const CWqREF& ref) {
        REF* copy = nullptr;
        // The type code is set only together with a successful copy. A reference that cannot be
        // copied leaves its element empty, and the array keeps one element per item.
        if (WqCopyREF(ref.Get(), &copy) == WQ_S_OK) {
            element.refVal = copy;
            element.vt = WQVT_REF;
        }
    });
}

void VariantFromVariantVector(const std::vector<WQVARIANT>& values, WQVARIANT* out)
{
    FillVariantArray(values, out, [](WQVARIANT& element, const WQVARIANT& value) {
        if (WQ_FAILED(WqVariantCopy(&element, &value))) {
            // Resets the element after a failed copy, so one bad item gives an empty element
            // instead of failing the whole array.
            WqVariantInit(&element);
        }
    });
}

void VariantFromObjectVector(const std::vector<IWqDispatch*>& objects, WQVARIANT* out)
{
    FillVariantArray(objects, out, [](WQVARIANT& element, IWqDispatch* object) {
        if (object != nullptr) {
            // Each element holds a reference of its own, so the caller keeps those in `objects`. A
            // null object leaves an empty element at its position.
            object->AddRef();
            element.vt = WQVT_DISPATCH;
            element.pdispVal = object;
        }
    });
}

WQRESULT VariantFromSingleElementArray(WQVARIANT* out, uint16_t vt, uint32_t value)
{
    // The number is wrapped as a WQVT_UI4 variant and the general overload converts it to `vt`.
    // With WQVT_STR and 5, the array's element is the string "5".
    WQVARIANT number;
    WqVariantInit(&number);
    number.vt = WQVT_UI4;
    number.ulVal = value;
    return VariantFromSingleElementArray(out, vt, number);
}

WQRESULT VariantFromSingleElementArray(WQVARIANT* out, uint16_t vt, const WQVARIANT& value)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    CWqSafeArray array;
    if (array.Create(vt, 1, 1, 0) != WQ_S_OK) {
        return WQ_E_FAIL;
    }
    const int32_t index = 0;
    WQRESULT result;
    // A variant array takes the whole variant as its element, so the value is stored with its own
    // type and without conversion.
    if (vt == WQVT_VARIANT) {
        result = WqSafeArrayPutElement(array.Get(), &index, &value);
    } else {
        // The element must have the array's own storage type, so the value
        // is converted to it first.
        WQVARIANT converted;
        WqVariantInit(&converted);
        result = WqVariantChangeType(&converted, &value, 0, vt);
        if (WQ_SUCCEEDED(result)) {
            result = WqSafeArrayPutElement(array.Get(), &index, ElementSource(converted, vt));
        }
        // Runs for a failed conversion and a failed store as well, so the temporary is released on
        // each path.
        WqVariantClear(&converted);
    }
    if (WQ_FAILED(result)) {
        return result;
    }
    // `value` is no longer needed here, so it may be the same variant as `out`. Up to this point
    // each failure leaves `out` as it was.
    result = WqVariantClear(out);
    if (WQ_FAILED(result)) {
        return result;
    }
    out->vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
    out->parray = array.Detach();
    return WQ_S_OK;
}

SafeArrayIndexRange SafeArrayRange(const WQSAFEARRAY& array)
{
    SafeArrayIndexRange range;
    uint32_t count = 0;
    // Only the first dimension, index 0, is counted, unlike SafeArrayTotalCount, which multiplies
    // all of them: a 2 by 3 array gives the count of one dimension here and 6 there. If the count
    // cannot be read, the range keeps its default.
    if (WQ_SUCCEEDED(WqSafeArrayGetElementCount(&array, 0, &count))) {
        range.count = count;
    }
    return range;
}

SafeArrayIndexRange VariantSafeArrayRange(const WQVARIANT& value)
{
    // The array is only borrowed for reading its count. A value without an array gives the default
    // range.
    const WQSAFEARRAY* array = VariantArray(value);
    return array != nullptr ? SafeArrayRange(*array) : SafeArrayIndexRange{};
}
