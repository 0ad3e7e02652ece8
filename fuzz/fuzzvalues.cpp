/*
 * Builds variants, strings, refs and arrays from the choices of a ByteReader. Value picks the kind
 * and passes on to Scalar, ByReference or Array; ByReference and PutElement call Value again one
 * level deeper, up to a fixed depth. Values given out by reference are stored in m_made, and the
 * targets of by-reference values in m_targets; both are cleared only when the maker is destroyed.
 * The same bytes give the same choices as long as the reads keep their order.
 */
#include "fuzzvalues.h"

#include <utility>

namespace lumora_fuzz {

namespace {

// Stops the recursion: at depth 3 a variant element is left empty and no by-reference value is
// made.
constexpr int kMaxDepth = 3;

constexpr uint16_t kElementTypes[] = {WQVT_BOOL,    WQVT_I4,   WQVT_UI1,     WQVT_UI4,
                                      WQVT_UI8,     WQVT_TIME, WQVT_STR,     WQVT_REF,
                                      WQVT_VARIANT, WQVT_SREF, WQVT_UNKNOWN, WQVT_DISPATCH};
constexpr uint16_t kScalarTypes[] = {WQVT_EMPTY, WQVT_BOOL, WQVT_I4,      WQVT_UI1,
                                     WQVT_UI4,   WQVT_UI8,  WQVT_TIME,    WQVT_STR,
                                     WQVT_REF,   WQVT_SREF, WQVT_UNKNOWN, WQVT_DISPATCH};
// Half of the entries are 0, so ordinary arrays stay common. The last one is written as a
// subtraction because 0x80000000 does not fit a 32-bit int.
constexpr int32_t kLowerBounds[] = {0, 0, 0, 0, 1, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1};

WQVARIANT Empty()
{
    WQVARIANT v;
    WqVariantInit(&v);
    return v;
}

}  // namespace

ValueMaker::ValueMaker(ByteReader& reader, std::vector<std::wstring> words,
                       std::vector<IWqDispatch*> objects)
    : m_reader(reader), m_words(std::move(words)), m_objects(std::move(objects))
{
}

ValueMaker::~ValueMaker()
{
    // The made values go before the targets, since they may point at them. Targets are cleared
    // newest first for the same reason: a nested target is stored before the one that refers to
    // it.
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
        WqVariantClear(&*it);
    }
    for (auto it = m_targets.rbegin(); it != m_targets.rend(); ++it) {
        WqVariantClear(&*it);
    }
}

// Takes over ownership by a plain copy of the struct, so the caller must not clear its own copy.
// The reference is valid while the maker lives.
WQVARIANT& ValueMaker::Keep(WQVARIANT v)
{
    m_made.push_back(v);
    return m_made.back();
}

WQVARIANT& ValueMaker::Column(uint16_t type)
{
    // One time in five the column is replaced by a value of any kind. Otherwise it has one
    // dimension and exactly the asked element type, though any of the offered lengths and lower
    // bounds.
    if ((type & WQVT_ARRAY) == 0 || m_reader.Below(5) == 0) {
        return Make();
    }
    return Keep(Array(0, static_cast<uint16_t>(type & WQVT_TYPEMASK), 1, false, false));
}

// Returns a new string that the caller owns. The length is passed along, so a NUL inside the text
// does not cut it short.
WQSTR ValueMaker::Text()
{
    if (!m_words.empty() && m_reader.Flag()) {
        const std::wstring& word = m_words[m_reader.Below(static_cast<uint32_t>(m_words.size()))];
        return WqCreateStringLen(word.data(), static_cast<uint32_t>(word.size()));
    }
    const std::wstring text = m_reader.Text();
    return WqCreateStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

// Gives a ref of zeros, of numbers below 16 or of full 32-bit numbers; the small ones make
// repeated refs more likely.
REF ValueMaker::Ref()
{
    REF r{};
    switch (m_reader.Below(3)) {
        case 0:
            break;
        case 1:
            for (uint32_t& n : r.n) {
                n = m_reader.Below(16);
            }
            break;
        default:
            for (uint32_t& n : r.n) {
                n = m_reader.U32();
            }
            break;
    }
    return r;
}

// Returns a borrowed pointer, so a caller that keeps it must call AddRef. With two objects the
// pick is 0 to 2: 0 gives null and 2 gives m_objects[1].
IWqDispatch* ValueMaker::Object()
{
    const uint32_t pick = m_reader.Below(static_cast<uint32_t>(m_objects.size() + 1));
    return pick == 0 ? nullptr : m_objects[pick - 1];
}

// Fills the payload first and sets the type last. The result owns its string, ref or object
// reference, so it must be kept or cleared.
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
                // r ends with this block, so the variant gets a copy of its own.
                const REF r = Ref();
                WqCopyREF(&r, &v.refVal);
            }
            break;
        }
        case WQVT_SREF: {
            SREF* s = nullptr;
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
    // The target lives as long as the maker; the value points at it.
    const uint16_t base =
        m_reader.Flag() ? static_cast<uint16_t>(WQVT_VARIANT) : m_reader.Pick(kScalarTypes);
    // The target is complete before it is stored, so targets made inside it come earlier in
    // m_targets. The address taken next must stay valid as more are added.
    m_targets.push_back(base == WQVT_VARIANT ? Value(depth + 1) : Scalar(base));
    WQVARIANT& target = m_targets.back();
    WQVARIANT v = Empty();
    v.vt = static_cast<uint16_t>(WQVT_BYREF | base);
    // A by-reference variant points at the whole target, other types at its payload; ullVal gives
    // the address that the payload members share.
    v.byref =
        base == WQVT_VARIANT ? static_cast<void*>(&target) : static_cast<void*>(&target.ullVal);
    return v;
}

// Stores one new element. The temporary variants and strings are released right after the call, so
// this relies on the array holding its own copies.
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
            // Strings and object pointers are passed as they are, while the other types are passed
            // by address.
            WqSafeArrayPutElement(array, indices, text);
            WqDestroyString(text);
            break;
        }
        case WQVT_REF: {
            const REF r = Ref();
            WqSafeArrayPutElement(array, indices, &r);
            break;
        }
        case WQVT_SREF: {
            REF r = Ref();
            WQSTR name = m_reader.Flag() ? Text() : nullptr;
            // Borrows the local ref and name only for the call, so only the name needs freeing
            // afterwards.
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
            // Only plain numbers, flags and times get here, so there is nothing to clear.
            const WQVARIANT scalar = Scalar(elementType);
            WqSafeArrayPutElement(array, indices, &scalar.ullVal);
            break;
        }
    }
}

WQVARIANT ValueMaker::Array(int depth, uint16_t elementType, uint32_t dims, bool nullArray,
                            bool mayDisagree)
{
    WQVARIANT v = Empty();
    // Mostly the array's own element type, sometimes another one.
    const uint16_t claimed =
        mayDisagree && m_reader.Below(6) == 0 ? m_reader.Pick(kElementTypes) : elementType;
    v.vt = static_cast<uint16_t>(WQVT_ARRAY | claimed);
    if (nullArray) {
        return v;
    }
    WQSAFEARRAYBOUND bounds[2] = {};
    uint32_t total = 1;
    for (uint32_t d = 0; d < dims; ++d) {
        // Mostly 0 to 5 elements, one time in eight up to 63, so two dimensions hold at most 63 *
        // 63 = 3969.
        bounds[d].cElements = m_reader.Below(8) == 0 ? m_reader.Below(64) : m_reader.Below(6);
        bounds[d].lLbound = m_reader.Pick(kLowerBounds);
        if (bounds[d].cElements > 1 && (bounds[d].lLbound > 1 || bounds[d].lLbound < -1)) {
            // The extremes only where the last index still fits.
            bounds[d].lLbound = 0;
        }
        total *= bounds[d].cElements;
    }
    WQSAFEARRAY* array = WqSafeArrayCreate(elementType, dims, bounds);
    if (array == nullptr) {
        return Empty();
    }
    for (uint32_t i = 0; i < total; ++i) {
        // Element i in row-major order.
        int32_t indices[2] = {0, 0};
        // Splits i from the last dimension to the first: with 2 by 3 elements, i = 4 gives 4 % 3 =
        // 1, then 1 % 2 = 1, so offsets (1, 1). An empty dimension makes total 0, so there is no
        // division by zero.
        uint32_t rest = i;
        for (uint32_t d = dims; d-- > 0;) {
            indices[d] = bounds[d].lLbound + static_cast<int32_t>(rest % bounds[d].cElements);
            rest /= bounds[d].cElements;
        }
        PutElement(array, indices, elementType, depth);
    }
    v.parray = array;
    return v;
}

WQVARIANT ValueMaker::Value(int depth)
{
    // Of twelve choices four are scalars, five real arrays, and one each a reference, a null array
    // and a bare type code. Past the end of the input this picks the first scalar type, an empty
    // variant, so a used-up input also ends the nesting.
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
        default: {
            // A type code that may stand for nothing, without payload.
            WQVARIANT v = Empty();
            v.vt = m_reader.U16();
            // There is no target here, so the by-reference bit is removed; otherwise a reader of
            // the value would follow a pointer that was never set.
            if ((v.vt & WQVT_BYREF) != 0) {
                v.vt = static_cast<uint16_t>(v.vt & ~WQVT_BYREF);
            }
            return v;
        }
    }
}

}  // namespace lumora_fuzz
