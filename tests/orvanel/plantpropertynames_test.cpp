// Reading the elements of a name list a script passes.

#include <gtest/gtest.h>

#include <vector>

#include "framework/wqvariant.h"
#include "orvanel/plantpropertynames.h"
#include "runtimetest.h"

namespace {

using lumora_runtime_test::Str;
using lumora_runtime_test::TVar;
using lumora_runtime_test::VarList;

// Name lists are script values: an array code whose element type the
// framework does not know holds no array pointer, and an array whose indices
// pass the 32-bit range is refused before any element is read.
TEST(PropertyNamesTest, ReadVariantElementsRefusesWhatItCannotRead)
{
    WQVARIANT unknown;
    WqVariantInit(&unknown);
    unknown.vt = WQVT_ARRAY | 0x0FFF;
    unknown.ullVal = 0x10;  // not a pointer
    WQVARIANT unknownByRef = unknown;
    unknownByRef.vt |= WQVT_BYREF;
    WQSAFEARRAYBOUND bound{2, 0x7FFFFFFF};
    TVar highBound;
    highBound.v.vt = WQVT_ARRAY | WQVT_VARIANT;
    highBound.v.parray = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    ASSERT_NE(highBound.v.parray, nullptr);
    const TVar names = VarList(Str(L"A"), Str(L"B"));
    const struct {
        const char* what;
        const WQVARIANT& value;
        WQRESULT code;
        size_t elements;
    } cases[] = {
        {"an unknown element type", unknown, WQ_E_INVALIDARG, 0},
        {"the same by reference", unknownByRef, WQ_E_INVALIDARG, 0},
        {"indices past the 32-bit range", highBound.v, WQ_E_INVALIDARG, 0},
        {"an array of variants", names.v, WQ_S_OK, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CWqVariant> elements;
        EXPECT_EQ(CCLumora::ReadVariantElements(c.value, &elements), c.code);
        EXPECT_EQ(elements.size(), c.elements);
    }
}

}  // namespace
