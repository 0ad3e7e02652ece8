// Node references (REF) and structured references (SREF).
#include <new>

#include "internal.h"

namespace wqcore {

namespace {

// Used wherever a null REF is copied, printed or ordered, so that an absent reference behaves
// there like 0.0.0.0.0.0.
constexpr REF kZeroRef = {{0, 0, 0, 0, 0, 0}};

const REF& Deref(const REF* r) noexcept
{
    return r != nullptr ? *r : kZeroRef;
}

bool IsDigit(WQCHAR c) noexcept
{
    return c >= L'0' && c <= L'9';
}

}  // namespace

// A null source yields a zero reference, which is how WqCreateREF gets its result. Returns null
// when memory runs out; the live count rises only on success, so that it balances the decrement in
// FreeRef.
REF* NewRef(const REF* src) noexcept
{
    REF* r = new (std::nothrow) REF(Deref(src));
    if (r != nullptr) {
        LiveInc(kLiveRefs);
    }
    return r;
}

void FreeRef(REF* r) noexcept
{
    if (r != nullptr) {
        delete r;
        LiveDec(kLiveRefs);
    }
}

SREF* NewSrefCopy(const SREF* src) noexcept
{
    REF* ref = nullptr;
    // NewRef would turn a null ref into a zero reference, so this test is what keeps "no
    // reference" distinct from "all zeros" in the copy.
    if (src != nullptr && src->ref != nullptr) {
        ref = NewRef(src->ref);
        if (ref == nullptr) {
            return nullptr;
        }
    }
    SREF* s = new (std::nothrow) SREF{ref, nullptr};
    if (s == nullptr) {
        // The ref copy was made first and has no other owner yet, so it must be freed before
        // giving up.
        FreeRef(ref);
        return nullptr;
    }
    if (src != nullptr) {
        s->name = WqCopyString(src->name);
    }
    LiveInc(kLiveSrefs);
    return s;
}

void FreeSref(SREF* s) noexcept
{
    if (s != nullptr) {
        FreeRef(s->ref);
        WqDestroyString(s->name);
        delete s;
        LiveDec(kLiveSrefs);
    }
}

// Accepts exactly six decimal numbers separated by dots, such as "1.0.12.3.0.7". Leading zeros are
// allowed, so "007" reads as 7. `out` is written only once the whole text has matched.
bool ParseRef(const WQCHAR* text, size_t length, REF* out) noexcept
{
    REF r;
    size_t pos = 0;
    for (int field = 0; field < 6; ++field) {
        if (field > 0) {
            if (pos >= length || text[pos] != L'.') {
                return false;
            }
            ++pos;
        }
        if (pos >= length || !IsDigit(text[pos])) {
            return false;
        }
        uint64_t value = 0;
        while (pos < length && IsDigit(text[pos])) {
            value = value * 10 + static_cast<uint64_t>(text[pos] - L'0');
            // Checked after every digit: value is at most 4294967295 before the multiplication, so
            // the 64-bit product cannot wrap. "4294967296" is refused at its last digit.
            if (value > 0xFFFFFFFFu) {
                return false;
            }
            ++pos;
        }
        r.n[field] = static_cast<uint32_t>(value);
    }
    // Six fields were read; this refuses a tail such as the ".7" in "1.2.3.4.5.6.7".
    if (pos != length) {
        return false;
    }
    *out = r;
    return true;
}

}  // namespace wqcore

using namespace wqcore;

extern "C" {

WQCORE_API WQRESULT WqCreateREF(REF** out)
{
    return WqCopyREF(nullptr, out);
}

WQCORE_API WQRESULT WqCopyREF(const REF* src, REF** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    if (ShouldFail(WQ_FAIL_REF_COPY)) {
        return WQ_E_OUTOFMEMORY;
    }
    REF* r = NewRef(src);
    if (r == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    *out = r;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqDestroyREF(REF* r)
{
    FreeRef(r);
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqCompareREF(const REF* a, const REF* b, uint8_t* equal)
{
    if (equal == nullptr) {
        return WQ_E_POINTER;
    }
    // An absent reference equals nothing, not even another absent one.
    if (a == nullptr || b == nullptr) {
        *equal = 0;
        return WQ_S_FALSE;
    }
    bool same = true;
    for (int i = 0; i < 6; ++i) {
        same = same && a->n[i] == b->n[i];
    }
    *equal = same ? 1 : 0;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqStringToREF(WQSTR text, REF** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    REF parsed;
    if (!ParseRef(Text(text), Len(text), &parsed)) {
        return WQ_E_INVALIDARG;
    }
    REF* r = NewRef(&parsed);
    if (r == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    *out = r;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqREFToString(const REF* r, WQSTR* out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    // Six numbers of at most ten digits and five dots.
    WQCHAR buf[6 * 10 + 5];
    size_t len = 0;
    const REF& x = Deref(r);
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            buf[len++] = L'.';
        }
        WQCHAR digits[10];
        size_t nd = 0;
        uint32_t v = x.n[i];
        // Digits come out lowest first, 120 giving '0', '2', '1', and the loop below reverses
        // them. The test sits at the end so that zero still prints one digit.
        do {
            digits[nd++] = static_cast<WQCHAR>(L'0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (nd > 0) {
            buf[len++] = digits[--nd];
        }
    }
    WQSTR s = NewString(buf, len, true);
    if (s == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    *out = s;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqCreateSREF(SREF** out)
{
    return WqCopySREF(nullptr, out);
}

WQCORE_API WQRESULT WqCopySREF(const SREF* src, SREF** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    if (ShouldFail(WQ_FAIL_SREF_COPY)) {
        return WQ_E_OUTOFMEMORY;
    }
    SREF* s = NewSrefCopy(src);
    if (s == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    *out = s;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqDestroySREF(SREF* s)
{
    FreeSref(s);
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqStringToSREF(WQSTR text, SREF** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    if (ShouldFail(WQ_FAIL_SREF_COPY)) {
        return WQ_E_OUTOFMEMORY;
    }
    REF parsed;
    // Text that is not a reference is no error here: ref stays null and the text is kept as the
    // name. Text that does parse fills both members.
    const bool isRef = ParseRef(Text(text), Len(text), &parsed);
    // This record merely borrows the local `parsed`; NewSrefCopy allocates a REF of its own, so
    // the result does not point into this stack frame.
    const SREF named = {isRef ? &parsed : nullptr, text};
    SREF* s = NewSrefCopy(&named);
    if (s == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    *out = s;
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqSplitRefName(WQSTR fullName, WQSTR* name, uint32_t* number)
{
    const WQCHAR* text = Text(fullName);
    const size_t len = Len(fullName);
    // The number follows the last "##" and runs to the end of the text.
    size_t digits = 0;
    while (digits < len && IsDigit(text[len - 1 - digits])) {
        ++digits;
    }
    // For "Ab##12" digits is 2 and the characters at 3 and 2 must be '#'. Text ending in no digit,
    // or with a single '#', is not a numbered name.
    if (digits == 0 || len - digits < 2 || text[len - digits - 1] != L'#' ||
        text[len - digits - 2] != L'#') {
        return WQ_E_NOTFOUND;
    }
    uint64_t value = 0;
    for (size_t i = len - digits; i < len; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
        if (value > 0xFFFFFFFFu) {
            return WQ_E_NOTFOUND;
        }
    }
    // "Ab##12" leaves 6 - 2 - 2 = 2 characters, "Ab". The result may be empty, as for "##5".
    // Either output pointer may be null when the caller does not want that part.
    const size_t nameLen = len - digits - 2;
    if (name != nullptr) {
        WQSTR s = NewString(text, nameLen, true);
        if (s == nullptr) {
            return WQ_E_OUTOFMEMORY;
        }
        *name = s;
    }
    if (number != nullptr) {
        *number = static_cast<uint32_t>(value);
    }
    return WQ_S_OK;
}

// Orders field by field, the first difference deciding, so 1.9.0.0.0.0 comes before 2.0.0.0.0.0.
// Null counts as all zeros here, unlike in WqCompareREF, and equal references give false, as a
// strict ordering requires.
WQCORE_API bool WqREFLess(const REF* a, const REF* b)
{
    const REF& x = Deref(a);
    const REF& y = Deref(b);
    for (int i = 0; i < 6; ++i) {
        if (x.n[i] != y.n[i]) {
            return x.n[i] < y.n[i];
        }
    }
    return false;
}

}  // extern "C"
