// Framework values built from the fuzzer's choices: every type code, by
// reference or not (to scalars, variants and arrays), arrays of every element
// type with any count, one or two dimensions, lower bounds at the extremes, a
// null array behind an array type, an array whose type code disagrees with
// its own element type, variants nested in arrays (also by reference), and
// type codes no value has (with or without a payload).
//
//   lumora_fuzz::ValueMaker values(reader, {L"Tank1", L"Plant1::Tank1"});
//   {
//       lumora_fuzz::ValueMaker::Scope call(values);
//       const WQVARIANT& v = values.Make();
//       ... hand `v` to the code under test, lent for this call ...
//   }   // `v` and everything it points at are freed here
//   lumora_fuzz::Touch(kept);  // reads all a kept value reaches
//
// The maker owns everything it made and frees it when it is destroyed, or
// when the scope it was made in ends; what it hands out is lent, as a source
// or a script engine lends its values. Each by-reference target and each
// payload of an unknown type code has its own allocation, so that a pointer
// kept past its scope is caught by AddressSanitizer when it is read.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fuzzbytes.h"
#include "wqcore/wqcore.h"

namespace lumora_fuzz {

class ValueMaker {
public:
    // `words` are texts worth trying (names the code under test knows);
    // `objects` are handed out as interface values (lent, not owned).
    ValueMaker(ByteReader& reader, std::vector<std::wstring> words = {},
               std::vector<IWqDispatch*> objects = {});
    ~ValueMaker();
    ValueMaker(const ValueMaker&) = delete;
    ValueMaker& operator=(const ValueMaker&) = delete;

    // Frees what the maker made during the scope's life when it ends (the
    // newest first). Scopes nest.
    class Scope {
    public:
        explicit Scope(ValueMaker& maker)
            : m_maker(maker), m_made(maker.m_made.size()), m_targets(maker.m_targets.size())
        {
        }
        ~Scope() { m_maker.FreeTo(m_made, m_targets); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ValueMaker& m_maker;
        size_t m_made;
        size_t m_targets;
    };

    // A new value, valid until the maker is destroyed (or its scope ends).
    WQVARIANT& Make() { return Keep(Value(0)); }
    // A value for a column that should have type `type` (an array type):
    // mostly an array of its element type with any count, sometimes any
    // value.
    WQVARIANT& Column(uint16_t type);
    // The same with mostly `count` elements, sometimes one more or less.
    WQVARIANT& Column(uint16_t type, uint32_t count);
    // A text: one of the words or a new one.
    WQSTR Text();
    // A node reference: all zero, small numbers, one of the known
    // references or any. With `none`, the all-zero choice sets *none (an
    // array element then gets no reference at all).
    REF Ref(bool* none = nullptr);
    // An object value: null or one of the objects.
    IWqDispatch* Object();

    void SetObjects(std::vector<IWqDispatch*> objects) { m_objects = std::move(objects); }
    // References worth trying (those the code under test asked for).
    void SetRefs(std::vector<REF> refs) { m_refs = std::move(refs); }

    // Takes `v` over; valid until the maker is destroyed.
    WQVARIANT& Keep(WQVARIANT v);

private:
    WQVARIANT Value(int depth);
    WQVARIANT Scalar(uint16_t type);
    WQVARIANT ByReference(int depth);
    // `count` < 0: any count.
    WQVARIANT Array(int depth, uint16_t elementType, uint32_t dims, bool nullArray,
                    bool mayDisagree, int64_t count = -1);
    WQVARIANT UnknownType();
    void PutElement(WQSAFEARRAY* array, const int32_t* indices, uint16_t elementType, int depth);
    // A new target of a by-reference value, valid as long as the values.
    WQVARIANT& Target(WQVARIANT v);
    void FreeTo(size_t made, size_t targets);

    ByteReader& m_reader;
    std::vector<std::wstring> m_words;
    std::vector<IWqDispatch*> m_objects;
    std::vector<REF> m_refs;
    // Values handed out, and the targets of by-reference values and payloads
    // of unknown type codes (one allocation each); freed in this order.
    std::deque<WQVARIANT> m_made;
    std::vector<std::unique_ptr<WQVARIANT>> m_targets;
};

// Reads everything `value` reaches: by-reference targets, texts, every
// element of an array by the array's own element type, and the values of
// maps and arrays behind object values, to a bounded depth. Values of type
// codes the framework does not know are not followed.
void Touch(const WQVARIANT& value);

}  // namespace lumora_fuzz
