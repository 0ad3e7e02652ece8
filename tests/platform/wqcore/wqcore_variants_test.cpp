// Variants: clear, deep copy, conversion, comparison and emptiness.
#include <string>
#include <vector>

#include "wqtest_util.h"

namespace {

using namespace wqtest;

class WqVariants : public wqtest::Test {};

TEST_F(WqVariants, ClearFreesWhatTheVariantOwns)
{
    FakeObject obj;
    // A FakeObject starts with one reference, the test's own. This makes it 2, and clearing the
    // variant must bring it back to 1.
    obj.AddRef();  // the variant's reference
    WQVARIANT values[5] = {S(L"text"), R(1, 2, 3, 4, 5, 6), Empty(), Empty(), Empty()};
    ASSERT_EQ(WqCreateSREF(&values[2].srefVal), WQ_S_OK);
    values[2].vt = WQVT_SREF;
    values[3].vt = WQVT_ARRAY | WQVT_STR;
    values[3].parray = Array(WQVT_STR, 2);
    values[4].vt = WQVT_DISPATCH;
    values[4].pdispVal = &obj;
    for (WQVARIANT& v : values) {
        EXPECT_EQ(WqVariantClear(&v), WQ_S_OK);
        EXPECT_EQ(v.vt, WQVT_EMPTY);
        // Looks at the payload through ullVal whichever member was filled, so a stale pointer left
        // behind an empty type is noticed.
        EXPECT_EQ(v.ullVal, 0u);
    }
    EXPECT_EQ(obj.refs, 1u);
    // The fixture checks that every string, REF, SREF and array is gone.
}

TEST_F(WqVariants, ClearLeavesByReferenceTargetsAndRejectsBadTypes)
{
    Str target(L"kept");
    // A second name for the handle, without a reference of its own. Clearing the by-reference
    // variant must forget the address and leave the string's count at 1.
    WQSTR handle = target.get();
    WQVARIANT v = ByRef(WQVT_STR, &handle);
    EXPECT_EQ(WqVariantClear(&v), WQ_S_OK);
    EXPECT_EQ(v.vt, WQVT_EMPTY);
    EXPECT_EQ(WqStringRefCount(target.get()), 1u);

    // WQVT_VARIANT is accepted as an array's element type or behind a reference, but not as a
    // plain variant's own type. WQVT_BYREF and WQVT_ARRAY are flags and mean nothing without a
    // base type. A rejected variant keeps its type.
    const uint16_t bad[] = {WQVT_VARIANT, 2, 0x0FFF, WQVT_BYREF, WQVT_ARRAY, 0x1000 | WQVT_I4};
    for (uint16_t vt : bad) {
        SCOPED_TRACE(vt);
        WQVARIANT b = Empty();
        b.vt = vt;
        EXPECT_EQ(WqVariantClear(&b), WQ_E_INVALIDARG);
        EXPECT_EQ(b.vt, vt);
    }
    EXPECT_EQ(WqVariantClear(nullptr), WQ_E_POINTER);
}

TEST_F(WqVariants, ClearOfAnAccessedArrayFailsAndKeepsIt)
{
    WQVARIANT v = Empty();
    v.vt = WQVT_ARRAY | WQVT_I4;
    v.parray = Array(WQVT_I4, 1);
    void* data = nullptr;
    ASSERT_EQ(WqSafeArrayAccessData(v.parray, &data), WQ_S_OK);
    // Destroying the array now would leave data pointing at freed memory. Clear must therefore
    // fail, with any negative result, and leave the variant owning the array so that the second
    // Clear, after the unaccess, can free it.
    EXPECT_LT(WqVariantClear(&v), 0);
    EXPECT_EQ(v.vt, WQVT_ARRAY | WQVT_I4);
    ASSERT_EQ(WqSafeArrayUnaccessData(v.parray), WQ_S_OK);
    EXPECT_EQ(WqVariantClear(&v), WQ_S_OK);
}

TEST_F(WqVariants, CopyIsDeepAndSurvivesTheOriginal)
{
    FakeObject obj;
    // The checks below go by index: 0 number, 1 string, 2 REF, 3 SREF, 4 array of variants, 5
    // object. New kinds belong at the end.
    std::vector<WQVARIANT> originals = {I4(-7), S(L"shared"), R(9, 8, 7, 6, 5, 4)};
    {
        WQVARIANT sref = Empty();
        sref.vt = WQVT_SREF;
        ASSERT_EQ(WqCreateSREF(&sref.srefVal), WQ_S_OK);
        sref.srefVal->name = WqCreateString(L"n");
        // Gives the SREF a REF of its own; storing originals[2].refVal directly would have two
        // variants free the same REF.
        WqCopyREF(originals[2].refVal, &sref.srefVal->ref);
        originals.push_back(sref);

        WQVARIANT arr = Empty();
        arr.vt = WQVT_ARRAY | WQVT_VARIANT;
        arr.parray = Array(WQVT_VARIANT, 1);
        const int32_t at = 0;
        ASSERT_EQ(WqSafeArrayPutElement(arr.parray, &at, &originals[1]), WQ_S_OK);
        originals.push_back(arr);

        // The count goes 1 for the test, 2 with the original, 3 with the copy, then back to 2 and
        // 1 as the two loops clear them.
        obj.AddRef();
        WQVARIANT unk = Empty();
        unk.vt = WQVT_UNKNOWN;
        unk.punkVal = &obj;
        originals.push_back(unk);
    }
    std::vector<WQVARIANT> copies(originals.size());
    for (size_t i = 0; i < originals.size(); ++i) {
        ASSERT_EQ(WqVariantCopy(&copies[i], &originals[i]), WQ_S_OK);
    }
    // Strings are shared, REFs, SREFs and arrays are new, interfaces AddRef'ed.
    EXPECT_EQ(copies[1].strVal, originals[1].strVal);
    EXPECT_NE(copies[2].refVal, originals[2].refVal);
    EXPECT_NE(copies[3].srefVal, originals[3].srefVal);
    EXPECT_NE(copies[3].srefVal->ref, originals[3].srefVal->ref);
    EXPECT_NE(copies[4].parray, originals[4].parray);
    EXPECT_EQ(obj.refs, 3u);

    // The originals go first on purpose. Anything a copy still shared without holding a reference
    // would now be gone, and the reads that follow would show it.
    for (WQVARIANT& v : originals) {
        ASSERT_EQ(WqVariantClear(&v), WQ_S_OK);
    }
    EXPECT_EQ(copies[0].lVal, -7);
    EXPECT_EQ(TextOf(copies[1].strVal), L"shared");
    EXPECT_EQ(copies[2].refVal->n[0], 9u);
    EXPECT_EQ(TextOf(copies[3].srefVal->name), L"n");
    // n[5] is the last number of R(9, 8, 7, 6, 5, 4), read through the copied SREF, so the nested
    // REF was copied whole and not just its pointer.
    EXPECT_EQ(copies[3].srefVal->ref->n[5], 4u);
    TVar element;
    const int32_t at = 0;
    ASSERT_EQ(WqSafeArrayGetElement(copies[4].parray, &at, &element.v), WQ_S_OK);
    EXPECT_EQ(TextOf(element.v.strVal), L"shared");
    for (WQVARIANT& v : copies) {
        ASSERT_EQ(WqVariantClear(&v), WQ_S_OK);
    }
    EXPECT_EQ(obj.refs, 1u);
}

TEST_F(WqVariants, CopyKeepsReferencesAndCopyIndReadsThroughThem)
{
    int32_t i4 = 41;
    Str text(L"through");
    WQSTR handle = text.get();
    WQSAFEARRAY* arr = Array(WQVT_UI4, 3);
    WQVARIANT inner = UI4(5);

    // valueVt is the type expected once the reference is followed. For the first three cases it is
    // the base type; a reference to a variant gives the type of the variant inside, here WQVT_UI4
    // and not WQVT_VARIANT.
    struct Case {
        WQVARIANT ref;
        uint16_t valueVt;
    };
    const Case cases[] = {
        {ByRef(WQVT_I4, &i4), WQVT_I4},
        {ByRef(WQVT_STR, &handle), WQVT_STR},
        {ByRef(WQVT_ARRAY | WQVT_UI4, &arr), WQVT_ARRAY | WQVT_UI4},
        {ByRef(WQVT_VARIANT, &inner), WQVT_UI4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref.vt);
        WQVARIANT same = Empty();
        ASSERT_EQ(WqVariantCopy(&same, &c.ref), WQ_S_OK);
        EXPECT_EQ(same.vt, c.ref.vt);
        // A plain copy repeats the address and does not look at the target, so both variants refer
        // to the same storage.
        EXPECT_EQ(same.byref, c.ref.byref);

        TVar value;
        ASSERT_EQ(WqVariantCopyInd(&value.v, &c.ref), WQ_S_OK);
        EXPECT_EQ(value.v.vt, c.valueVt);
    }
    TVar v;
    ASSERT_EQ(WqVariantCopyInd(&v.v, &cases[0].ref), WQ_S_OK);
    EXPECT_EQ(v.v.lVal, 41);
    ASSERT_EQ(WqVariantCopyInd(&v.v, &cases[1].ref), WQ_S_OK);  // overwrites an I4
    EXPECT_EQ(v.v.strVal, text.get());
    // One reference belongs to text and one to v. The by-reference variant and handle add none.
    EXPECT_EQ(WqStringRefCount(text.get()), 2u);
    WqVariantClear(&v.v);
    ASSERT_EQ(WqVariantCopyInd(&v.v, &cases[2].ref), WQ_S_OK);
    EXPECT_NE(v.v.parray, arr) << "the array is copied";

    // The reference has a type but no target. It must be refused before the destination is
    // touched, so out still holds 3.
    WQVARIANT dangling = ByRef(WQVT_I4, nullptr);
    WQVARIANT out = I4(3);
    EXPECT_EQ(WqVariantCopyInd(&out, &dangling), WQ_E_INVALIDARG);
    EXPECT_EQ(out.lVal, 3);
    // The by-reference case only pointed at arr, so the test still owns it; the copy in v is a
    // separate array.
    EXPECT_EQ(WqSafeArrayDestroy(arr), WQ_S_OK);
}

TEST_F(WqVariants, CopyOntoItselfAddsNoReference)
{
    TVar v = Adopt(S(L"self"));
    EXPECT_EQ(WqVariantCopy(&v.v, &v.v), WQ_S_OK);
    // A copy that cleared its destination first would free the very string it is about to copy,
    // and one that copied first without noticing the overlap would leave the count at 2.
    EXPECT_EQ(WqStringRefCount(v.v.strVal), 1u);
    EXPECT_EQ(WqVariantCopy(nullptr, &v.v), WQ_E_POINTER);
}

// Every conversion that must succeed, with its exact result.
TEST_F(WqVariants, ChangeTypeConversions)
{
    bool yes = true;
    uint32_t ui4 = 77;
    Str refText(L"1.2.3.4.5.6");
    // Borrowed from refText, which must outlive the table. Clearing the by-reference cases leaves
    // this string alone, so it is freed once, by refText.
    WQSTR refHandle = refText.get();
    const REF node = {{1, 11, 1, 0, 0, 0}};

    struct Case {
        const char* label;
        WQVARIANT src;
        uint16_t vt;
        WQVARIANT want;
    };
    // Numbers convert when the value fits the target: 2147483647 is the largest that WQVT_I4
    // takes. Text may carry a sign and leading zeros, and "-0" fits an unsigned type because its
    // value is 0. For a boolean, "true" and "false" match in any case; other text must be a
    // decimal number and is true unless its digits are all zero. So "0.5" is true rather than cut
    // to 0, and a number beyond 64 bits is still true. An SREF becomes a REF through the REF it
    // holds, not through its name.
    std::vector<Case> cases = {
        // to string
        {"i4", I4(-12), WQVT_STR, S(L"-12")},
        {"i4 min", I4(INT32_MIN), WQVT_STR, S(L"-2147483648")},
        {"ui1", UI1(255), WQVT_STR, S(L"255")},
        {"ui4", UI4(4000000000u), WQVT_STR, S(L"4000000000")},
        {"ui8", UI8(UINT64_MAX), WQVT_STR, S(L"18446744073709551615")},
        {"time", Time(0), WQVT_STR, S(L"0")},
        {"true", Bool(true), WQVT_STR, S(L"true")},
        {"false", Bool(false), WQVT_STR, S(L"false")},
        {"string", S(L"same"), WQVT_STR, S(L"same")},
        {"by-ref ui4", ByRef(WQVT_UI4, &ui4), WQVT_STR, S(L"77")},
        {"by-ref string", ByRef(WQVT_STR, &refHandle), WQVT_STR, S(L"1.2.3.4.5.6")},
        // to numbers
        {"i4 to ui4", I4(5), WQVT_UI4, UI4(5)},
        {"ui8 to i4", UI8(2147483647), WQVT_I4, I4(2147483647)},
        {"ui4 to ui8", UI4(0xFFFFFFFFu), WQVT_UI8, UI8(0xFFFFFFFFu)},
        {"ui8 to ui1", UI8(200), WQVT_UI1, UI1(200)},
        {"i4 to time", I4(9), WQVT_TIME, Time(9)},
        {"time to ui4", Time(10), WQVT_UI4, UI4(10)},
        {"bool to ui4", Bool(true), WQVT_UI4, UI4(1)},
        {"bool to i4", Bool(false), WQVT_I4, I4(0)},
        {"text to ui4", S(L"4294967295"), WQVT_UI4, UI4(0xFFFFFFFFu)},
        {"text to i4", S(L"-2147483648"), WQVT_I4, I4(INT32_MIN)},
        {"text +", S(L"+15"), WQVT_I4, I4(15)},
        {"text -0", S(L"-0"), WQVT_UI4, UI4(0)},
        {"text to ui8", S(L"18446744073709551615"), WQVT_UI8, UI8(UINT64_MAX)},
        {"text to ui1", S(L"007"), WQVT_UI1, UI1(7)},
        {"by-ref bool", ByRef(WQVT_BOOL, &yes), WQVT_UI8, UI8(1)},
        // to boolean
        {"i4 -1", I4(-1), WQVT_BOOL, Bool(true)},
        {"ui8 0", UI8(0), WQVT_BOOL, Bool(false)},
        {"text true", S(L"true"), WQVT_BOOL, Bool(true)},
        {"text false", S(L"false"), WQVT_BOOL, Bool(false)},
        {"text TRUE", S(L"TRUE"), WQVT_BOOL, Bool(true)},
        {"text False", S(L"False"), WQVT_BOOL, Bool(false)},
        {"text tRuE", S(L"tRuE"), WQVT_BOOL, Bool(true)},
        {"text 1", S(L"1"), WQVT_BOOL, Bool(true)},
        {"text 0", S(L"0"), WQVT_BOOL, Bool(false)},
        {"text -2", S(L"-2"), WQVT_BOOL, Bool(true)},
        {"text +0", S(L"+0"), WQVT_BOOL, Bool(false)},
        {"text 0.000", S(L"0.000"), WQVT_BOOL, Bool(false)},
        {"text 0.5", S(L"0.5"), WQVT_BOOL, Bool(true)},
        {"text .5", S(L".5"), WQVT_BOOL, Bool(true)},
        {"text 3.", S(L"3."), WQVT_BOOL, Bool(true)},
        {"text beyond 64 bits", S(L"99999999999999999999999"), WQVT_BOOL, Bool(true)},
        {"bool", Bool(true), WQVT_BOOL, Bool(true)},
        // to REF and SREF
        {"ref text", S(L"1.2.3.4.5.6"), WQVT_REF, R(1, 2, 3, 4, 5, 6)},
        {"ref", R(6, 5, 4, 3, 2, 1), WQVT_REF, R(6, 5, 4, 3, 2, 1)},
        {"ref by-ref text", ByRef(WQVT_STR, &refHandle), WQVT_REF, R(1, 2, 3, 4, 5, 6)},
        {"sref of a node", SR(L"Plant1::Tank1", &node), WQVT_REF, R(1, 11, 1, 0, 0, 0)},
        // identity
        {"empty", Empty(), WQVT_EMPTY, Empty()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The destination starts with another value, so success has to replace both type and
        // payload. An I4 owns nothing, so nothing is lost if an assertion ends the test here.
        WQVARIANT dst = I4(123);
        ASSERT_EQ(WqVariantChangeType(&dst, &c.src, 0, c.vt), WQ_S_OK);
        ExpectValue(dst, c.want);
        EXPECT_EQ(WqVariantClear(&dst), WQ_S_OK);
    }
    for (Case& c : cases) {
        // src and want hold separate strings, REFs and SREFs even where they look equal, so both
        // are cleared.
        WqVariantClear(&c.src);
        WqVariantClear(&c.want);
    }
}

TEST_F(WqVariants, ChangeTypeToSrefParsesReferenceTexts)
{
    struct Case {
        const WQCHAR* text;
        bool hasRef;
    };
    // Any text makes an SREF; only six numbers joined by dots also give it a REF. "1.2.3" has
    // three, so it stays a mere name instead of failing as it would for WQVT_REF. The name keeps
    // the full text either way.
    const Case cases[] = {{L"Plant::Area", false}, {L"0.0.0.0.0.1", true}, {L"1.2.3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        TVar src = Adopt(S(c.text));
        TVar dst;
        ASSERT_EQ(WqVariantChangeType(&dst.v, &src.v, 0, WQVT_SREF), WQ_S_OK);
        ASSERT_EQ(dst.v.vt, WQVT_SREF);
        EXPECT_EQ(TextOf(dst.v.srefVal->name), c.text);
        EXPECT_EQ(dst.v.srefVal->ref != nullptr, c.hasRef);
        TVar again;
        ASSERT_EQ(WqVariantChangeType(&again.v, &dst.v, 0, WQVT_SREF), WQ_S_OK);
        EXPECT_NE(again.v.srefVal, dst.v.srefVal) << "identity copies the SREF";
    }
}

// Conversions that must fail; the destination keeps its value.
TEST_F(WqVariants, ChangeTypeFailures)
{
    FakeObject obj;
    struct Case {
        const char* label;
        WQVARIANT src;
        uint16_t vt;
        WQRESULT want;
    };
    WQVARIANT arr = Empty();
    arr.vt = WQVT_ARRAY | WQVT_VARIANT;
    arr.parray = Array(WQVT_VARIANT, 1);
    WQVARIANT disp = Empty();
    disp.vt = WQVT_DISPATCH;
    // Borrows obj without AddRef, so this variant must not be cleared.
    disp.pdispVal = &obj;
    // WQ_E_NOTSUPPORTED means that no conversion exists between the two types, whatever the value.
    // WQ_E_INVALIDARG means that the types fit but this value does not, or that the source type
    // itself is invalid. Several values lie just past a limit: 0x80000000 is one above the largest
    // I4, and "4294967296" one above the largest UI4. Integer text allows no blanks, hex or
    // decimal point, though a boolean accepts decimals.
    std::vector<Case> cases = {
        {"empty to string", Empty(), WQVT_STR, WQ_E_NOTSUPPORTED},
        {"empty to ui4", Empty(), WQVT_UI4, WQ_E_NOTSUPPORTED},
        {"array to string", arr, WQVT_STR, WQ_E_NOTSUPPORTED},
        {"object to string", disp, WQVT_STR, WQ_E_NOTSUPPORTED},
        {"object to unknown", disp, WQVT_UNKNOWN, WQ_E_NOTSUPPORTED},
        {"ref to string", R(1, 2, 3, 4, 5, 6), WQVT_STR, WQ_E_NOTSUPPORTED},
        {"ref to sref", R(1, 2, 3, 4, 5, 6), WQVT_SREF, WQ_E_NOTSUPPORTED},
        {"number to ref", UI4(1), WQVT_REF, WQ_E_NOTSUPPORTED},
        {"bool to ref", Bool(true), WQVT_REF, WQ_E_NOTSUPPORTED},
        {"string to array", S(L"1"), WQVT_ARRAY | WQVT_STR, WQ_E_NOTSUPPORTED},
        {"string to variant", S(L"1"), WQVT_VARIANT, WQ_E_NOTSUPPORTED},
        {"ui4 to empty", UI4(1), WQVT_EMPTY, WQ_E_NOTSUPPORTED},
        {"negative to ui4", I4(-1), WQVT_UI4, WQ_E_INVALIDARG},
        {"big to i4", UI4(0x80000000u), WQVT_I4, WQ_E_INVALIDARG},
        {"big to ui1", I4(256), WQVT_UI1, WQ_E_INVALIDARG},
        {"big to ui4", UI8(0x100000000ull), WQVT_UI4, WQ_E_INVALIDARG},
        {"negative to ui8", I4(-5), WQVT_UI8, WQ_E_INVALIDARG},
        {"text overflow ui4", S(L"4294967296"), WQVT_UI4, WQ_E_INVALIDARG},
        {"text overflow ui8", S(L"18446744073709551616"), WQVT_UI8, WQ_E_INVALIDARG},
        {"text below i4", S(L"-2147483649"), WQVT_I4, WQ_E_INVALIDARG},
        {"text empty", S(L""), WQVT_UI4, WQ_E_INVALIDARG},
        {"text sign only", S(L"-"), WQVT_I4, WQ_E_INVALIDARG},
        {"text space", S(L" 1"), WQVT_UI4, WQ_E_INVALIDARG},
        {"text junk", S(L"12a"), WQVT_UI4, WQ_E_INVALIDARG},
        {"text hex", S(L"0x10"), WQVT_UI4, WQ_E_INVALIDARG},
        {"text decimal point", S(L"1.5"), WQVT_I4, WQ_E_INVALIDARG},
        {"text yes to bool", S(L"yes"), WQVT_BOOL, WQ_E_INVALIDARG},
        {"text truer to bool", S(L"truer"), WQVT_BOOL, WQ_E_INVALIDARG},
        {"text empty to bool", S(L""), WQVT_BOOL, WQ_E_INVALIDARG},
        {"text sign to bool", S(L"-"), WQVT_BOOL, WQ_E_INVALIDARG},
        {"text point to bool", S(L"."), WQVT_BOOL, WQ_E_INVALIDARG},
        {"text 1a to bool", S(L"1a"), WQVT_BOOL, WQ_E_INVALIDARG},
        {"text 1.2.3 to bool", S(L"1.2.3"), WQVT_BOOL, WQ_E_INVALIDARG},
        {"text 0x1 to bool", S(L"0x1"), WQVT_BOOL, WQ_E_INVALIDARG},
        {"sref without ref to ref", SR(L"Plant1::Tank1"), WQVT_REF, WQ_E_INVALIDARG},
        {"text bad ref", S(L"1.2.3.4.5"), WQVT_REF, WQ_E_INVALIDARG},
        {"bad source type", UI8(1, 2), WQVT_STR, WQ_E_INVALIDARG},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        WQVARIANT dst = I4(123);
        EXPECT_EQ(WqVariantChangeType(&dst, &c.src, 0, c.vt), c.want);
        EXPECT_EQ(dst.vt, WQVT_I4);
        EXPECT_EQ(dst.lVal, 123);
    }
    for (Case& c : cases) {
        // The table holds a plain struct copy of arr, whose array is freed once after the loop.
        // The object cases own no reference, so clearing them would take away the test's own. Type
        // 2 is one that WqVariantClear rejects.
        if (c.src.vt != WQVT_ARRAY + WQVT_VARIANT && c.src.vt != WQVT_DISPATCH && c.src.vt != 2) {
            WqVariantClear(&c.src);
        }
    }
    WqVariantClear(&arr);
    // Still 1: no failed conversion kept a reference, not even the one asking for WQVT_UNKNOWN.
    EXPECT_EQ(obj.refs, 1u);
}

TEST_F(WqVariants, ChangeTypeInPlaceFreesTheOldValue)
{
    WQVARIANT v = S(L"42");
    // An extra reference keeps the string alive, so its count can be read after the variant has
    // let go: 2 before the conversion, 1 after.
    WQSTR old = WqCopyString(v.strVal);
    // Source and destination are the same variant, so the text must be read before the string is
    // released.
    ASSERT_EQ(WqVariantChangeType(&v, &v, 0, WQVT_UI4), WQ_S_OK);
    EXPECT_EQ(v.vt, WQVT_UI4);
    EXPECT_EQ(v.ulVal, 42u);
    EXPECT_EQ(WqStringRefCount(old), 1u) << "the variant's reference was dropped";
    WqDestroyString(old);

    // A failed in-place conversion keeps the value.
    WQVARIANT t = S(L"x");
    EXPECT_EQ(WqVariantChangeType(&t, &t, 0, WQVT_UI4), WQ_E_INVALIDARG);
    EXPECT_EQ(TextOf(t.strVal), L"x");
    // Identity in place keeps exactly one reference.
    ASSERT_EQ(WqVariantChangeType(&t, &t, 0, WQVT_STR), WQ_S_OK);
    EXPECT_EQ(WqStringRefCount(t.strVal), 1u);
    WqVariantClear(&t);
}

TEST_F(WqVariants, Compare)
{
    struct Case {
        const char* label;
        WQVARIANT a;
        WQVARIANT b;
        // The expected order of a against b: -1, 0 or 1.
        int sign;
    };
    uint32_t seven = 7;
    // Numbers compare by value across width and sign: I4(-1) is below UI8(0), although a cast to
    // unsigned would make it the largest value. Different kinds are never equal but still have an
    // order: booleans come before numbers and numbers before strings, so true is below 1 and "7"
    // above 7. REFs are decided by the first number that differs: 5 against 6 in fifth place
    // settles it, whatever the sixth says.
    std::vector<Case> cases = {
        {"empty", Empty(), Empty(), 0},
        {"i4 = ui4", I4(7), UI4(7), 0},
        {"i4 < ui8", I4(-1), UI8(0), -1},
        {"ui8 big", UI8(UINT64_MAX), I4(INT32_MAX), 1},
        {"ui1 = time", UI1(3), Time(3), 0},
        {"by-ref number", ByRef(WQVT_UI4, &seven), I4(7), 0},
        {"bool", Bool(false), Bool(true), -1},
        {"bool vs number", Bool(true), I4(1), -1},
        {"string", S(L"abc"), S(L"abc"), 0},
        {"string case", S(L"ABC"), S(L"abc"), -1},
        {"string vs number", S(L"7"), I4(7), 1},
        {"ref", R(1, 2, 3, 4, 5, 6), R(1, 2, 3, 4, 5, 6), 0},
        {"ref order", R(1, 2, 3, 4, 5, 6), R(1, 2, 3, 4, 6, 0), -1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        int32_t r = 99;
        ASSERT_EQ(WqVariantCompare(&c.a, &c.b, &r), WQ_S_OK);
        // Reduces the result to its sign, since its size is not part of the contract tested here.
        // Swapping the operands must flip the sign, which sorting relies on.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        ASSERT_EQ(WqVariantCompare(&c.b, &c.a, &r), WQ_S_OK);
        EXPECT_EQ((r > 0) - (r < 0), -c.sign);
        WqVariantClear(&c.a);
        WqVariantClear(&c.b);
    }
}

TEST_F(WqVariants, CompareArraysElementByElement)
{
    auto make = [](std::vector<const WQCHAR*> texts) {
        WQVARIANT v = Empty();
        v.vt = WQVT_ARRAY | WQVT_STR;
        v.parray = Array(WQVT_STR, static_cast<uint32_t>(texts.size()));
        for (int32_t i = 0; i < static_cast<int32_t>(texts.size()); ++i) {
            Str s(texts[i]);
            // A string array takes the handle itself, where a variant array takes the variant's
            // address. The array holds its own reference, because s drops its one at the end of
            // each turn.
            WqSafeArrayPutElement(v.parray, &i, s.get());
        }
        return v;
    };
    TVar a = Adopt(make({L"x", L"y"}));
    TVar b = Adopt(make({L"x", L"y"}));
    TVar c = Adopt(make({L"x", L"z"}));
    TVar d = Adopt(make({L"x"}));
    int32_t r = 99;
    ASSERT_EQ(WqVariantCompare(&a.v, &b.v, &r), WQ_S_OK);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(WqVariantCompare(&a.v, &c.v, &r), WQ_S_OK);
    // The first elements match, so "y" against "z" decides.
    EXPECT_LT(r, 0);
    ASSERT_EQ(WqVariantCompare(&a.v, &d.v, &r), WQ_S_OK);
    // Arrays of different length must not be equal; which one comes first is left open.
    EXPECT_NE(r, 0);
}

TEST_F(WqVariants, IsContentEmpty)
{
    FakeObject obj;
    int32_t i4 = 0;
    WQSTR nullStr = nullptr;
    struct Case {
        const char* label;
        WQVARIANT v;
        bool empty;
    };
    WQVARIANT nullArr = Empty();
    nullArr.vt = WQVT_ARRAY | WQVT_I4;
    WQVARIANT noElements = Empty();
    // A real array with zero elements, unlike nullArr, which has the array type but no array. Both
    // count as empty.
    noElements.vt = WQVT_ARRAY | WQVT_I4;
    noElements.parray = Array(WQVT_I4, 0);
    WQVARIANT oneElement = Empty();
    oneElement.vt = WQVT_ARRAY | WQVT_I4;
    oneElement.parray = Array(WQVT_I4, 1);
    WQVARIANT nullRef = Empty();
    nullRef.vt = WQVT_REF;
    WQVARIANT nullSref = Empty();
    nullSref.vt = WQVT_SREF;
    WQVARIANT nullObj = Empty();
    nullObj.vt = WQVT_DISPATCH;
    WQVARIANT anObj = Empty();
    anObj.vt = WQVT_DISPATCH;
    anObj.pdispVal = &obj;
    // Empty means that there is no content, not that the value is zero: 0, false and a REF of six
    // zeros all count as content. A missing pointer, a string without characters and an array
    // without elements are empty. A reference is judged by its target, so one to a null string is
    // empty and one to a zero number is not.
    std::vector<Case> cases = {
        {"empty", Empty(), true},
        {"empty string", S(L""), true},
        {"null string",
         []() {
             WQVARIANT v = Empty();
             v.vt = WQVT_STR;
             return v;
         }(),
         true},
        {"by-ref null string", ByRef(WQVT_STR, &nullStr), true},
        {"string", S(L"a"), false},
        {"zero", I4(0), false},
        {"false", Bool(false), false},
        {"by-ref zero", ByRef(WQVT_I4, &i4), false},
        {"null array", nullArr, true},
        {"no elements", noElements, true},
        {"one element", oneElement, false},
        {"null ref", nullRef, true},
        {"zero ref", R(0, 0, 0, 0, 0, 0), false},
        {"null sref", nullSref, true},
        {"null object", nullObj, true},
        {"object", anObj, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts as the opposite of the expected answer, so a call that does not write its result
        // fails the check.
        bool empty = !c.empty;
        ASSERT_EQ(WqVariantIsContentEmpty(&c.v, &empty), WQ_S_OK);
        EXPECT_EQ(empty, c.empty);
        // anObj borrows obj without a reference, so clearing it would release one it never took.
        // Clearing the table's other entries also frees the arrays made above, whose local
        // variants are therefore not cleared again.
        if (c.v.vt != WQVT_DISPATCH) {
            WqVariantClear(&c.v);
        }
    }
    bool e;
    EXPECT_EQ(WqVariantIsContentEmpty(nullptr, &e), WQ_E_POINTER);
}

}  // namespace
