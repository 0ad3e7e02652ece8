// Framework values built from the fuzzer's choices: every type code, by
// reference or not, arrays of every element type with any count, one or two
// dimensions, a null array behind an array type, an array whose type code
// disagrees with its own element type, variants nested in arrays (also by
// reference), and type codes no value has.
//
//   lumora_fuzz::ValueMaker values(reader, {L"Tank1", L"Plant1::Tank1"});
//   const WQVARIANT& v = values.Make();
//   ... hand `v` to the code under test, lent ...
//
// The maker owns everything it made and frees it when it is destroyed; what
// it hands out is lent, as a source or a script engine lends its values.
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

    // A new value, valid until the maker is destroyed.
    WQVARIANT& Make() { return Keep(Value(0)); }
    // A value for a column that should have type `type` (an array type):
    // mostly an array of its element type with any count, sometimes any
    // value.
    WQVARIANT& Column(uint16_t type);
    // A text: one of the words or a new one.
    WQSTR Text();
    // A node reference: all zero, small numbers or any.
    REF Ref();
    // An object value: null or one of the objects.
    IWqDispatch* Object();

    void SetObjects(std::vector<IWqDispatch*> objects) { m_objects = std::move(objects); }

    // Takes `v` over; valid until the maker is destroyed.
    WQVARIANT& Keep(WQVARIANT v);

private:
    WQVARIANT Value(int depth);
    WQVARIANT Scalar(uint16_t type);
    WQVARIANT ByReference(int depth);
    WQVARIANT Array(int depth, uint16_t elementType, uint32_t dims, bool nullArray,
                    bool mayDisagree);
    void PutElement(WQSAFEARRAY* array, const int32_t* indices, uint16_t elementType, int depth);

    ByteReader& m_reader;
    std::vector<std::wstring> m_words;
    std::vector<IWqDispatch*> m_objects;
    // Values handed out, and the targets of by-reference values; freed in
    // this order at the end.
    std::deque<WQVARIANT> m_made;
    std::deque<WQVARIANT> m_targets;
};

}  // namespace lumora_fuzz
