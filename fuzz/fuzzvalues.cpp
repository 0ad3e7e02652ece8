/*
 * Makes variants from input bytes and, in the other direction, reads through variants that the
 * module hands over. ValueMaker::Value picks a shape and calls Scalar, ByReference, Array or
 * UnknownType; Array fills its elements through PutElement, which comes back to Value for nested
 * variants. Finished values are owned by m_made and the storage that by-reference values point at
 * by m_targets, until FreeTo cuts both lists back. Touch walks a value recursively and adds what
 * it reads to g_touched, so that a bad pointer is met during the walk.
 */
#include "fuzzvalues.h"

#include <utility>

#include "wqcore/wqinterfaces.h"

namespace lumora_fuzz {

namespace {

// Value recurses only below this depth, so it runs at depths 0 to 3; variant elements of an array
// at depth 3 stay empty. Without the limit the work could multiply with every level.
constexpr int kMaxDepth = 3;

// Also the list of base types that IsKnownType accepts for arrays and references. A type added
// here needs a matching case in ElementSize, TouchSlot, PutElement and Scalar unless their
// defaults suit it.
constexpr uint16_t kElementTypes[] = {WQVT_BOOL,    WQVT_I4,   WQVT_UI1,     WQVT_UI4,
                                      WQVT_UI8,     WQVT_TIME, WQVT_STR,     WQVT_REF,
                                      WQVT_VARIANT, WQVT_SREF, WQVT_UNKNOWN, WQVT_DISPATCH};
constexpr uint16_t kScalarTypes[] = {WQVT_EMPTY, WQVT_BOOL, WQVT_I4,      WQVT_UI1,
                                     WQVT_UI4,   WQVT_UI8,  WQVT_TIME,    WQVT_STR,
                                     WQVT_REF,   WQVT_SREF, WQVT_UNKNOWN, WQVT_DISPATCH};
// Four of the eight entries are 0, so half of the picks are ordinary arrays. The last two are the
// ends of the 32-bit range; the lower end is written as a subtraction because its magnitude does
// not fit an int.
constexpr int32_t kLowerBounds[] = {0, 0, 0, 0, 1, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1};

WQVARIANT Empty()
{
    WQVARIANT v;
    WqVariantInit(&v);
    return v;
}

bool IsElementType(uint16_t base)
{
    for (const uint16_t type : kElementTypes) {
        if (type == base) {
            return true;
        }
    }
    return false;
}

// A type code the framework knows, with the payload that code says.
bool IsKnownType(uint16_t vt)
{
    constexpr uint16_t kFlags = WQVT_ARRAY | WQVT_BYREF;
    // A bit outside the type mask and the two flags makes the code unknown.
    if ((vt & ~(WQVT_TYPEMASK | kFlags)) != 0) {
        return false;
    }
    const uint16_t base = vt & WQVT_TYPEMASK;
    // With a flag set, the base must be an element type, so an array of WQVT_EMPTY or a reference
    // to it is unknown. Without a flag, WQVT_EMPTY is known and WQVT_VARIANT is not: a variant
    // occurs only as an element or behind a reference.
    if ((vt & kFlags) != 0) {
        return IsElementType(base);
    }
    return base == WQVT_EMPTY || (base != WQVT_VARIANT && IsElementType(base));
}

// Bytes of one element of an array of `vt`.
size_t ElementSize(uint16_t vt)
{
    // TouchArray steps through the data by this size. The default covers 64-bit numbers, times and
    // the types held as a pointer; a smaller type that lacks a case would send the walk past the
    // end of the array.
    switch (vt) {
        case WQVT_BOOL:
        case WQVT_UI1:
            return 1;
        case WQVT_I4:
        case WQVT_UI4:
            return 4;
        case WQVT_VARIANT:
            return sizeof(WQVARIANT);
        default:
            return 8;
    }
}

// The depth limit ends the walk of a container that holds itself. The element limit applies to
// each array or map separately.
constexpr int kMaxTouchDepth = 6;
constexpr uint32_t kMaxTouchElements = 4096;

// What a read produced; kept so that the reads are not optimised away.
volatile uint64_t g_touched = 0;

// Declared ahead because objects and array slots lead back to it.
void TouchValue(const WQVARIANT& value, int depth);

void TouchText(WQSTR text)
{
    if (text == nullptr) {
        return;
    }
    // The length comes from the string and not from a terminator, so characters after an embedded
    // NUL are read too.
    const uint32_t length = WqStringLen(text);
    const WQCHAR* chars = WqStringText(text);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sum += static_cast<uint64_t>(chars[i]);
    }
    g_touched = g_touched + sum;
}

void TouchRef(const REF* ref)
{
    if (ref != nullptr) {
        g_touched = g_touched + ref->n[0] + ref->n[5];
    }
}

// Either part may be missing; both callees accept null.
void TouchSref(const SREF* sref)
{
    if (sref != nullptr) {
        TouchRef(sref->ref);
        TouchText(sref->name);
    }
}

void TouchElements(IWqArrayVariant* array, uint32_t count, int depth)
{
    // The element is cleared even after a failed ElementAt, which the initialisation before the
    // call allows for.
    for (uint32_t i = 0; i < count && i < kMaxTouchElements; ++i) {
        WQVARIANT element;
        WqVariantInit(&element);
        if (WQ_SUCCEEDED(array->ElementAt(i, &element))) {
            TouchValue(element, depth + 1);
        }
        WqVariantClear(&element);
    }
}

// Maps and arrays behind an object value.
void TouchObject(IWqUnknown* object, int depth)
{
    if (object == nullptr || depth >= kMaxTouchDepth) {
        return;
    }
    // Asked for first because a map is an array of variants as well. The return at the end of this
    // branch keeps such an object from being walked a second time as a plain array.
    IWqMapStringToVariant* map = nullptr;
    if (WQ_SUCCEEDED(
            object->QueryInterface(IID_IWqMapStringToVariant, reinterpret_cast<void**>(&map))) &&
        map != nullptr) {
        uint32_t count = 0;
        if (WQ_SUCCEEDED(map->Count(&count))) {
            // Looks up each value by its key; the call of TouchElements below then reads the
            // entries again by index, so both ways into the map are used.
            for (uint32_t i = 0; i < count && i < kMaxTouchElements; ++i) {
                WQSTR key = nullptr;
                if (WQ_SUCCEEDED(map->GetKeyAt(i, &key))) {
                    WQVARIANT value;
                    WqVariantInit(&value);
                    if (WQ_SUCCEEDED(map->GetValue(key, &value))) {
                        TouchValue(value, depth + 1);
                    }
                    WqVariantClear(&value);
                }
                WqDestroyString(key);
            }
            TouchElements(map, count, depth);
        }
        map->Release();
        return;
    }
    IWqArrayVariant* array = nullptr;
    if (WQ_SUCCEEDED(
            object->QueryInterface(IID_IWqArrayVariant, reinterpret_cast<void**>(&array))) &&
        array != nullptr) {
        uint32_t count = 0;
        if (WQ_SUCCEEDED(array->Count(&count))) {
            TouchElements(array, count, depth);
        }
        array->Release();
    }
}

// The element at `slot` of an array of `vt`.
void TouchSlot(uint16_t vt, const unsigned char* slot, int depth)
{
    // A variant lies in the slot itself, while strings, references and objects are pointers stored
    // there. For plain numbers one byte is enough to reach the slot's memory.
    switch (vt) {
        case WQVT_VARIANT:
            TouchValue(*reinterpret_cast<const WQVARIANT*>(slot), depth + 1);
            break;
        case WQVT_STR:
            TouchText(*reinterpret_cast<const WQSTR*>(slot));
            break;
        case WQVT_REF:
            TouchRef(*reinterpret_cast<REF* const*>(slot));
            break;
        case WQVT_SREF:
            TouchSref(*reinterpret_cast<SREF* const*>(slot));
            break;
        case WQVT_UNKNOWN:
        case WQVT_DISPATCH:
            TouchObject(*reinterpret_cast<IWqUnknown* const*>(slot), depth);
            break;
        default:
            g_touched = g_touched + slot[0];
            break;
    }
}

void TouchArray(WQSAFEARRAY* array, int depth)
{
    uint16_t vt = WQVT_EMPTY;
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    // The order matters: the null test protects the calls after it, and the bounds are used only
    // once both calls succeeded.
    if (array == nullptr || depth >= kMaxTouchDepth ||
        WQ_FAILED(WqSafeArrayGetVartype(array, &vt)) ||
        WQ_FAILED(WqSafeArrayGetBounds(array, &dims, &bounds)) || bounds == nullptr) {
        return;
    }
    // Counted in 64 bits: two dimensions of 0x10000 elements make 0x100000000, which would be 0 in
    // 32 bits. An empty dimension makes the total 0 and nothing is read.
    uint64_t total = 1;
    for (uint32_t d = 0; d < dims; ++d) {
        total *= bounds[d].cElements;
    }
    void* data = nullptr;
    if (WQ_FAILED(WqSafeArrayAccessData(array, &data))) {
        return;
    }
    const size_t size = ElementSize(vt);
    // Walks the data as one flat block, so neither the order of the dimensions nor their lower
    // bounds matter. Nothing leaves the loop early, which keeps the access call and its
    // counterpart below paired.
    for (uint64_t i = 0; i < total && i < kMaxTouchElements; ++i) {
        TouchSlot(vt, static_cast<const unsigned char*>(data) + i * size, depth);
    }
    WqSafeArrayUnaccessData(array);
}

void TouchValue(const WQVARIANT& value, int depth)
{
    // The payload of an unknown code may be any number, as UnknownType shows, so it must not be
    // followed.
    if (!IsKnownType(value.vt) || depth >= kMaxTouchDepth) {
        return;
    }
    // Drops only the by-reference bit; the array flag stays and is tested below.
    const uint16_t base = value.vt & static_cast<uint16_t>(~WQVT_BYREF);
    if ((value.vt & WQVT_BYREF) != 0) {
        if (value.byref == nullptr) {
            return;
        }
        // The reference points at the field that holds the array, so one more step leads to the
        // array itself. Any other target is laid out like an array slot, and TouchSlot can read
        // it.
        if ((base & WQVT_ARRAY) != 0) {
            TouchArray(*static_cast<WQSAFEARRAY* const*>(value.byref), depth + 1);
        } else {
            TouchSlot(base, static_cast<const unsigned char*>(value.byref), depth);
        }
        return;
    }
    if ((base & WQVT_ARRAY) != 0) {
        TouchArray(value.parray, depth);
        return;
    }
    switch (base) {
        case WQVT_STR:
            TouchText(value.strVal);
            break;
        case WQVT_REF:
            TouchRef(value.refVal);
            break;
        case WQVT_SREF:
            TouchSref(value.srefVal);
            break;
        case WQVT_UNKNOWN:
        case WQVT_DISPATCH:
            TouchObject(value.punkVal, depth);
            break;
        // Numbers, times and the empty value have nothing behind them to follow.
        default:
            break;
    }
}

}  // namespace

void Touch(const WQVARIANT& value)
{
    TouchValue(value, 0);
}

// The objects are borrowed: no reference is added here and none is dropped in the destructor, so
// the caller keeps them alive for as long as values are made.
ValueMaker::ValueMaker(ByteReader& reader, std::vector<std::wstring> words,
                       std::vector<IWqDispatch*> objects)
    : m_reader(reader), m_words(std::move(words)), m_objects(std::move(objects))
{
}

ValueMaker::~ValueMaker()
{
    FreeTo(0, 0);
}

// Cuts both lists back to the given lengths: FreeTo(5, 2) keeps the first five values and the
// first two targets. Values go first because they may point at targets. Targets go newest first
// because a nested one is stored before the one that points at it.
void ValueMaker::FreeTo(size_t made, size_t targets)
{
    while (m_made.size() > made) {
        WqVariantClear(&m_made.back());
        m_made.pop_back();
    }
    while (m_targets.size() > targets) {
        WqVariantClear(m_targets.back().get());
        m_targets.pop_back();
    }
}

WQVARIANT& ValueMaker::Target(WQVARIANT v)
{
    // Held through a pointer of its own, so the address given to a by-reference value stays the
    // same while the list grows.
    m_targets.push_back(std::make_unique<WQVARIANT>(v));
    return *m_targets.back();
}

// Takes over the payload, so the caller must not clear it. Callers hold several of these
// references at once while they make more values, so m_made must be a container that leaves its
// elements in place when it grows.
WQVARIANT& ValueMaker::Keep(WQVARIANT v)
{
    m_made.push_back(v);
    return m_made.back();
}

// Four times in five an array whose type code matches its elements; otherwise, or when `type` has
// no array flag, a value of any kind.
WQVARIANT& ValueMaker::Column(uint16_t type)
{
    if ((type & WQVT_ARRAY) == 0 || m_reader.Below(5) == 0) {
        return Make();
    }
    return Keep(Array(0, static_cast<uint16_t>(type & WQVT_TYPEMASK), 1, false, false));
}

WQVARIANT& ValueMaker::Column(uint16_t type, uint32_t count)
{
    if ((type & WQVT_ARRAY) == 0 || m_reader.Below(6) == 0) {
        return Make();
    }
    // Signed and wider than the count, so that 0 less one is -1 and not 4294967295. It is raised
    // to 0 below because Array takes a negative count as a request to choose its own lengths. A
    // count of 3 gives 2, 3 or 4 elements.
    int64_t n = count;
    if (m_reader.Below(8) == 0) {
        n += m_reader.Flag() ? 1 : -1;
    }
    return Keep(
        Array(0, static_cast<uint16_t>(type & WQVT_TYPEMASK), 1, false, false, n < 0 ? 0 : n));
}

// The caller owns the result. The flag is read only if there are words, so the same bytes give
// other values with another word list. One byte picks the word, which puts words after the 256th
// out of reach.
WQSTR ValueMaker::Text()
{
    if (!m_words.empty() && m_reader.Flag()) {
        const std::wstring& word = m_words[m_reader.Below(static_cast<uint32_t>(m_words.size()))];
        return WqCreateStringLen(word.data(), static_cast<uint32_t>(word.size()));
    }
    const std::wstring text = m_reader.Text();
    return WqCreateStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

// Sets `none` only for the first choice and otherwise leaves it alone, so the caller must start it
// as false.
REF ValueMaker::Ref(bool* none)
{
    REF r{};
    switch (m_reader.Below(4)) {
        case 0:
            if (none != nullptr) {
                *none = true;
            }
            break;
        case 1:
            // Small numbers make it likely that two references share parts or are equal.
            for (uint32_t& n : r.n) {
                n = m_reader.Below(16);
            }
            break;
        // A reference from m_refs; with none there, the choice falls through to random numbers.
        case 2:
            if (!m_refs.empty()) {
                r = m_refs[m_reader.Below(static_cast<uint32_t>(m_refs.size()))];
                break;
            }
            [[fallthrough]];
        default:
            for (uint32_t& n : r.n) {
                n = m_reader.U32();
            }
            break;
    }
    return r;
}

// Returns a borrowed pointer. With two objects, 0 gives null, 1 the first and 2 the second;
// without objects the result is null.
IWqDispatch* ValueMaker::Object()
{
    const uint32_t pick = m_reader.Below(static_cast<uint32_t>(m_objects.size() + 1));
    return pick == 0 ? nullptr : m_objects[pick - 1];
}

// The result owns its payload, and WqVariantClear frees it. The type code is set even when the
// payload stays null, so null strings and references with a regular type occur too.
WQVARIANT ValueMaker::Scalar(uint16_t type)
{
    WQVARIANT v = Empty();
    switch (type) {
        case WQVT_BOOL:
            v.boolVal = m_reader.Flag();
            break;
        case WQVT_UI1:
            v.bVal = m_reader.U8();
            break;
        case WQVT_I4:
        case WQVT_UI4:
            v.ulVal = m_reader.U32();
            break;
        case WQVT_UI8:
        case WQVT_TIME:
            v.ullVal = m_reader.U64();
            break;
        case WQVT_STR:
            v.strVal = m_reader.Below(8) == 0 ? nullptr : Text();
            break;
        case WQVT_REF: {
            if (m_reader.Below(8) != 0) {
                const REF r = Ref();
                WqCopyREF(&r, &v.refVal);
            }
            break;
        }
        case WQVT_SREF: {
            SREF* s = nullptr;
            // After a failed creation `s` is still null, and the value becomes a null SREF.
            if (m_reader.Below(8) != 0 && WQ_SUCCEEDED(WqCreateSREF(&s))) {
                if (m_reader.Flag()) {
                    const REF r = Ref();
                    WqCopyREF(&r, &s->ref);
                }
                s->name = m_reader.Flag() ? Text() : nullptr;
            }
            v.srefVal = s;
            break;
        }
        case WQVT_UNKNOWN:
        case WQVT_DISPATCH: {
            IWqDispatch* object = Object();
            if (object != nullptr) {
                // Object lends its pointer, while clearing the variant releases one reference;
                // without this call the object would lose a reference it never gained.
                object->AddRef();
            }
            v.pdispVal = object;
            break;
        }
        default:
            break;
    }
    v.vt = type;
    return v;
}

WQVARIANT ValueMaker::ByReference(int depth)
{
    // The target lives as long as the value; the value points at it: a
    // variant, an array (its element type may disagree with the type code,
    // or no array at all) or a scalar.
    WQVARIANT v = Empty();
    // Two of the four choices point at a whole variant, one at an array and one at a scalar.
    switch (m_reader.Below(4)) {
        case 0:
        case 1: {
            WQVARIANT& target = Target(Value(depth + 1));
            v.vt = static_cast<uint16_t>(WQVT_BYREF | WQVT_VARIANT);
            v.byref = &target;
            break;
        }
        case 2: {
            const uint16_t elementType = m_reader.Pick(kElementTypes);
            const uint32_t dims = m_reader.Below(4) == 0 ? 2 : 1;
            const bool nullArray = m_reader.Below(8) == 0;
            // Passes the depth unchanged, since PutElement adds one for each nested variant.
            WQVARIANT& target = Target(Array(depth, elementType, dims, nullArray, true));
            // Array returns an empty value when creation fails; `v` then stays empty as well and
            // doesn't point at a field that holds no array.
            if ((target.vt & WQVT_ARRAY) == 0) {
                break;
            }
            // Takes over the target's type code, including one that disagrees with the real
            // elements.
            v.vt = static_cast<uint16_t>(WQVT_BYREF | target.vt);
            v.byref = &target.parray;
            break;
        }
        default: {
            const uint16_t base = m_reader.Pick(kScalarTypes);
            WQVARIANT& target = Target(Scalar(base));
            v.vt = static_cast<uint16_t>(WQVT_BYREF | base);
            // The payload fields share their storage, so this address serves whichever scalar was
            // chosen.
            v.byref = &target.ullVal;
            break;
        }
    }
    return v;
}

WQVARIANT ValueMaker::UnknownType()
{
    // A type code that may stand for nothing; such a code may carry a
    // payload that no reader should follow: a small number, or the address
    // of storage of its own.
    WQVARIANT v = Empty();
    // The by-reference bit is removed, so the payload is never announced as an address.
    v.vt = static_cast<uint16_t>(m_reader.U16() & ~WQVT_BYREF);
    if (IsKnownType(v.vt)) {
        return v;  // a known code without payload: a null array or handle
    }
    switch (m_reader.Below(3)) {
        case 0:
            break;
        case 1:
            // Adding one gives 1 to 256, so the payload is never null and a reader that takes it
            // for a pointer can't skip it by a null test.
            v.ullVal = static_cast<uint64_t>(m_reader.U8()) + 1;
            break;
        default:
            v.byref = &Target(Empty());
            break;
    }
    return v;
}

// Stores one new element. Strings, references and objects are passed as the pointer itself, the
// other types by the address of the value. Whatever was created here is freed here after the call.
void ValueMaker::PutElement(WQSAFEARRAY* array, const int32_t* indices, uint16_t elementType,
                            int depth)
{
    switch (elementType) {
        case WQVT_VARIANT: {
            WQVARIANT element = depth < kMaxDepth ? Value(depth + 1) : Empty();
            WqSafeArrayPutElement(array, indices, &element);
            WqVariantClear(&element);
            break;
        }
        case WQVT_STR: {
            WQSTR text = m_reader.Below(8) == 0 ? nullptr : Text();
            WqSafeArrayPutElement(array, indices, text);
            WqDestroyString(text);
            break;
        }
        case WQVT_REF: {
            // The all-zero choice of Ref() leaves the element without
            // reference (a null row); a known all-zero reference is stored.
            bool none = false;
            const REF r = Ref(&none);
            WqSafeArrayPutElement(array, indices, none ? nullptr : &r);
            break;
        }
        case WQVT_SREF: {
            // Read whether or not it is used below. The SREF on the stack only borrows it and the
            // name, so the name is all there is to destroy.
            REF r = Ref();
            WQSTR name = m_reader.Flag() ? Text() : nullptr;
            SREF s{m_reader.Flag() ? &r : nullptr, name};
            WqSafeArrayPutElement(array, indices, &s);
            WqDestroyString(name);
            break;
        }
        case WQVT_UNKNOWN:
        case WQVT_DISPATCH:
            WqSafeArrayPutElement(array, indices, Object());
            break;
        default: {
            // Only numbers, booleans and times get here, so there is nothing to clear afterwards.
            const WQVARIANT scalar = Scalar(elementType);
            WqSafeArrayPutElement(array, indices, &scalar.ullVal);
            break;
        }
    }
}

WQVARIANT ValueMaker::Array(int depth, uint16_t elementType, uint32_t dims, bool nullArray,
                            bool mayDisagree, int64_t count)
{
    WQVARIANT v = Empty();
    // Mostly the array's own element type, sometimes another one.
    const uint16_t claimed =
        mayDisagree && m_reader.Below(6) == 0 ? m_reader.Pick(kElementTypes) : elementType;
    v.vt = static_cast<uint16_t>(WQVT_ARRAY | claimed);
    // A null array still carries its array type code.
    if (nullArray) {
        return v;
    }
    WQSAFEARRAYBOUND bounds[2] = {};
    uint32_t total = 1;
    for (uint32_t d = 0; d < dims; ++d) {
        // A count of 0 or more applies to each dimension. Otherwise a length is mostly 0 to 5, at
        // times up to 63.
        bounds[d].cElements = count >= 0               ? static_cast<uint32_t>(count)
                              : m_reader.Below(8) == 0 ? m_reader.Below(64)
                                                       : m_reader.Below(6);
        bounds[d].lLbound = m_reader.Pick(kLowerBounds);
        // Two elements from 0x7FFFFFFF would need the index 0x80000000, which doesn't fit. Three
        // times in four such a bound becomes 0; the rest keep it to try exactly this case.
        if (bounds[d].cElements > 1 && (bounds[d].lLbound > 1 || bounds[d].lLbound < -1) &&
            m_reader.Below(4) != 0) {
            // Mostly the extremes only where the last index still fits.
            bounds[d].lLbound = 0;
        }
        total *= bounds[d].cElements;
    }
    // Created with the real element type, not the claimed one, and filled by it below.
    WQSAFEARRAY* array = WqSafeArrayCreate(elementType, dims, bounds);
    if (array == nullptr) {
        return Empty();
    }
    for (uint32_t i = 0; i < total; ++i) {
        // Element i in row-major order; one whose index does not fit in 32
        // bits stays as the array made it.
        int32_t indices[2] = {0, 0};
        uint32_t rest = i;
        bool fits = true;
        // Splits the number from the last dimension to the first. With lengths 2 and 3 and lower
        // bounds 0, element 5 gives 5 % 3 = 2, then 5 / 3 = 1, so the indices are 1 and 2. No
        // length is 0 here, since the total would be 0 and the loop would not run.
        for (uint32_t d = dims; d-- > 0;) {
            // Added in 64 bits, so a bound of 0x7FFFFFFF can't overflow before the comparison.
            const int64_t index = static_cast<int64_t>(bounds[d].lLbound) +
                                  static_cast<int64_t>(rest % bounds[d].cElements);
            fits = fits && index <= INT32_MAX;
            indices[d] = fits ? static_cast<int32_t>(index) : 0;
            rest /= bounds[d].cElements;
        }
        if (fits) {
            PutElement(array, indices, elementType, depth);
        }
    }
    v.parray = array;
    return v;
}

// Of twelve choices four are scalars, six arrays, one a reference and one an arbitrary type code.
// A used-up input reads as 0, which leads to the first scalar type, WQVT_EMPTY, so whatever is
// still being built is filled with empty values.
WQVARIANT ValueMaker::Value(int depth)
{
    switch (m_reader.Below(12)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return Scalar(m_reader.Pick(kScalarTypes));
        case 4:
            return depth < kMaxDepth ? ByReference(depth) : Empty();
        case 5:
        case 6:
        case 7:
        case 8:
            return Array(depth, m_reader.Pick(kElementTypes), 1, false, true);
        case 9:
            return Array(depth, m_reader.Pick(kElementTypes), 2, false, true);
        case 10:
            return Array(depth, m_reader.Pick(kElementTypes), 1, true, true);
        default:
            return UnknownType();
    }
}

}  // namespace lumora_fuzz
