/*
 * Makes variants for tests to pass in and reads the ones that come back. The scalar makers set a
 * type tag and the matching union member of a TVar; the list makers share the Array template,
 * which creates the array and has a callback put each element. NewListOf puts the same kind of
 * values behind a reference-counted list object. The variant readers check the type tag before
 * they touch the payload, except U32, and the Raw makers return a plain WQVARIANT that nothing
 * clears by itself.
 */
#include "values.h"

#include <cstdio>

#include "testobject.h"

namespace lumora_test {

// --- Arguments -------------------------------------------------------------------

TVar Str(const wchar_t* text)
{
    TVar t;
    t.v.vt = WQVT_STR;
    t.v.strVal = WqCreateString(text);
    return t;
}

TVar RefVar(const REF& r)
{
    TVar t;
    t.v.vt = WQVT_REF;
    WqCopyREF(&r, &t.v.refVal);
    return t;
}

TVar UI4(uint32_t v)
{
    TVar t;
    t.v.vt = WQVT_UI4;
    t.v.ulVal = v;
    return t;
}

TVar I4(int32_t v)
{
    TVar t;
    t.v.vt = WQVT_I4;
    t.v.lVal = v;
    return t;
}

namespace {

// `put` is called once per index from 0 to n - 1, matching the lower bound of 0, and not at all
// for an empty list. The array bit in the tag is what Count and At test for.
template <class T, class Put>
TVar Array(uint16_t vt, size_t n, Put put)
{
    WQSAFEARRAYBOUND b{static_cast<uint32_t>(n), 0};
    TVar t;
    t.v.parray = WqSafeArrayCreate(vt, 1, &b);
    t.v.vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
    for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
        put(t.v.parray, i);
    }
    return t;
}

}  // namespace

TVar VarListOf(std::vector<TVar> items)
{
    return Array<WQVARIANT>(WQVT_VARIANT, items.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        WqSafeArrayPutElement(sa, &i, &items[static_cast<size_t>(i)].v);
    });
}

TVar StrList(std::initializer_list<const wchar_t*> texts)
{
    std::vector<const wchar_t*> v(texts);
    return Array<WQSTR>(WQVT_STR, v.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        // The string is passed as the WQSTR itself, where the number and reference lists pass an
        // element's address. The array holds its own copy, so the temporary is destroyed here.
        WQSTR s = WqCreateString(v[static_cast<size_t>(i)]);
        WqSafeArrayPutElement(sa, &i, s);
        WqDestroyString(s);
    });
}

TVar RefList(std::initializer_list<REF> refs)
{
    std::vector<REF> v(refs);
    return Array<REF>(WQVT_REF, v.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        WqSafeArrayPutElement(sa, &i, &v[static_cast<size_t>(i)]);
    });
}

TVar I4List(std::initializer_list<int32_t> values)
{
    std::vector<int32_t> v(values);
    return Array<int32_t>(WQVT_I4, v.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        WqSafeArrayPutElement(sa, &i, &v[static_cast<size_t>(i)]);
    });
}

TVar UI4List(std::initializer_list<uint32_t> values)
{
    std::vector<uint32_t> v(values);
    return Array<uint32_t>(WQVT_UI4, v.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        WqSafeArrayPutElement(sa, &i, &v[static_cast<size_t>(i)]);
    });
}

namespace {

class TestList final : public TestObject<IWqArrayVariant> {
public:
    explicit TestList(std::vector<TVar> items)
        : TestObject(IID_IWqArrayVariant), m_items(std::move(items))
    {
    }
    WQRESULT Count(uint32_t* out) override
    {
        *out = static_cast<uint32_t>(m_items.size());
        return WQ_S_OK;
    }
    WQRESULT ElementAt(uint32_t i, WQVARIANT* out) override
    {
        if (i >= m_items.size()) {
            return WQ_E_INVALIDARG;
        }
        return WqVariantCopy(out, &m_items[i].v);
    }
    // Lends a pointer into m_items, where ElementAt hands out a copy. It stays good while the list
    // lives, since m_items is not resized after construction.
    WQRESULT GetPtrAt(uint32_t i, WQVARIANT** out) override
    {
        if (i >= m_items.size()) {
            return WQ_E_INVALIDARG;
        }
        *out = &m_items[i].v;
        return WQ_S_OK;
    }

private:
    std::vector<TVar> m_items;
};

}  // namespace

// The object is born with one reference, so the caller's matching Release deletes it and the
// values with it.
IWqArrayVariant* NewListOf(std::vector<TVar> items)
{
    return new TestList(std::move(items));
}

// --- Reading ------------------------------------------------------------------------

uint32_t Count(const WQVARIANT& v)
{
    uint32_t n = 0;
    if ((v.vt & WQVT_ARRAY) && v.parray) {
        WqSafeArrayGetElementCount(v.parray, 0, &n);
    }
    return n;
}

TVar At(const WQVARIANT& v, uint32_t i)
{
    TVar out;
    if (!(v.vt & WQVT_ARRAY) || !v.parray) {
        return out;
    }
    uint16_t vt = 0;
    WqSafeArrayGetVartype(v.parray, &vt);
    const int32_t index = static_cast<int32_t>(i);
    if (vt == WQVT_VARIANT) {
        WqSafeArrayGetElement(v.parray, &index, &out.v);
    } else {
        // Elements that are not variants carry no tag of their own, so the bare value is read into
        // the payload and the array's element type is added. The tag is set only after a
        // successful read; a failed one returns `out` untouched.
        WQVARIANT tmp{};
        if (WqSafeArrayGetElement(v.parray, &index, &tmp.ullVal) >= 0) {
            tmp.vt = vt;
            out.v = tmp;
        }
    }
    return out;
}

std::wstring Text(const WQVARIANT& v)
{
    if (v.vt != WQVT_STR) {
        return L"";
    }
    // The explicit length keeps characters after an embedded null.
    return std::wstring(WqStringText(v.strVal), WqStringLen(v.strVal));
}

REF RefIn(const WQVARIANT& v)
{
    if (v.vt == WQVT_REF && v.refVal) {
        return *v.refVal;
    }
    return REF{};
}

uint32_t U32(const WQVARIANT& v)
{
    return v.ulVal;
}

std::wstring RefText(const REF& r)
{
    // Six numbers of at most 10 digits, five dots and the terminator need 66 characters, so 80 is
    // enough.
    wchar_t buf[80];
    std::swprintf(buf, 80, L"%u.%u.%u.%u.%u.%u", r.n[0], r.n[1], r.n[2], r.n[3], r.n[4], r.n[5]);
    return buf;
}

// To give the result an owner, pass it to Adopt; the raw variant must not be cleared as well after
// that, because both then name the same string.
WQVARIANT RawStr(const wchar_t* text)
{
    WQVARIANT v;
    WqVariantInit(&v);
    v.vt = WQVT_STR;
    v.strVal = WqCreateString(text);
    return v;
}

WQVARIANT RawUI4(uint32_t value)
{
    WQVARIANT v;
    WqVariantInit(&v);
    v.vt = WQVT_UI4;
    v.ulVal = value;
    return v;
}

// Only the address is stored, so `target` must outlive the use of the variant.
WQVARIANT RawByRef(uint16_t vt, void* target)
{
    WQVARIANT v;
    WqVariantInit(&v);
    v.vt = static_cast<uint16_t>(vt | WQVT_BYREF);
    v.byref = target;
    return v;
}

}  // namespace lumora_test
