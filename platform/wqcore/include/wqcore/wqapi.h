// Component framework: functions.
//
// Ownership: a function that hands out a string, array, REF or SREF hands out
// a new reference or copy that the caller frees with the matching destroy
// function. Functions never free what they are given unless they say so.
#pragma once

#include "wqcore/wqinterfaces.h"
#include "wqcore/wqtypes.h"

extern "C" {

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------
// Strings are immutable, reference-counted handles, except that a string made
// by WqCreateStringLen with a null source is writable through WqStringBuffer
// until it is shared. A null handle is a valid empty text for every reader.

// New string holding a copy of `text` (up to its NUL); null gives "".
// Returns null when out of memory.
WQCORE_API WQSTR WqCreateString(const WQCHAR* text);
// New string of `length` characters: copied from `text`, or, with a null
// `text`, zero-filled and writable. Always NUL-terminated after `length`.
WQCORE_API WQSTR WqCreateStringLen(const WQCHAR* text, uint32_t length);
// Shares `s`: raises its reference count and returns the same handle.
// Null gives null.
WQCORE_API WQSTR WqCopyString(WQSTR s);
// Drops one reference; the last one frees the string. Null is accepted.
WQCORE_API WQRESULT WqDestroyString(WQSTR s);
// Number of references to `s` (0 for null).
WQCORE_API uint32_t WqStringRefCount(WQSTR s);
// Length in characters (0 for null).
WQCORE_API uint32_t WqStringLen(WQSTR s);
// The characters, NUL-terminated; "" for null. Valid while `s` lives.
WQCORE_API const WQCHAR* WqStringText(WQSTR s);
// Writable characters of a string made by WqCreateStringLen(nullptr, n)
// while it holds its only reference; null for a null handle, for any other
// string and once the string is shared.
WQCORE_API WQCHAR* WqStringBuffer(WQSTR s);
// New string: `a` followed by `b` (nulls read as ""). Null when out of memory.
WQCORE_API WQSTR WqAppendStrings(WQSTR a, WQSTR b);
// Ordinal, case-sensitive comparison; *result < 0, 0 or > 0.
// WQ_E_POINTER when `result` is null.
WQCORE_API WQRESULT WqCompareString(WQSTR a, WQSTR b, int32_t* result);
// The same against a plain NUL-terminated wide text (null reads as "").
WQCORE_API WQRESULT WqCompareStringW(WQSTR a, const WQCHAR* b, int32_t* result);

// UTF-8 -> string. `length` is in bytes; 0xFFFFFFFF means up to the NUL.
// Invalid UTF-8 (overlong forms, surrogates, values above U+10FFFF,
// truncated sequences) gives WQ_E_INVALIDARG and leaves *out untouched. A
// null `utf8` gives "" with a length of 0 or 0xFFFFFFFF, else WQ_E_POINTER.
WQCORE_API WQRESULT WqCreateWQSTRfromUTF8(const char* utf8, uint32_t length, WQSTR* out);
// String -> UTF-8. `length` is in characters; 0xFFFFFFFF, or any length
// beyond the string, means the whole string. With a null `buffer`, *size
// receives the bytes needed including the terminating NUL. With a buffer,
// *size is its capacity on entry and the bytes written (including the NUL)
// on return; a buffer that is too small gives WQ_E_INVALIDARG. Characters
// that are not Unicode scalar values give WQ_E_INVALIDARG.
WQCORE_API WQRESULT WqCreateUTF8fromWQSTR(WQSTR s, uint32_t length, char* buffer, uint32_t* size);
// Plain wide text -> string. `length` in characters; 0xFFFFFFFF: up to NUL.
WQCORE_API WQRESULT WqCreateWQSTRfromWCHAR(const wchar_t* text, uint32_t length, WQSTR* out);

// ---------------------------------------------------------------------------
// Variants
// ---------------------------------------------------------------------------

// Sets `v` to empty without looking at what it held.
WQCORE_API void WqVariantInit(WQVARIANT* v);
// Frees what `v` holds (strings, arrays, REFs and SREFs destroyed, interfaces
// released; by-reference values are not freed) and sets it to empty. An
// unknown type code (WQ_E_INVALIDARG) or an array whose data is accessed
// (WQ_E_FAIL) fails and leaves `v` as it was.
WQCORE_API WQRESULT WqVariantClear(WQVARIANT* v);
// Deep copy of `src` over `dst` (strings shared, arrays, REFs and SREFs
// copied, interfaces AddRef'ed). `dst` is overwritten, not cleared first.
// A by-reference source is copied as the same reference. Copying a variant
// onto itself changes nothing. On failure `dst` is untouched.
WQCORE_API WQRESULT WqVariantCopy(WQVARIANT* dst, const WQVARIANT* src);
// As WqVariantCopy, but a by-reference source is copied as its value (a
// null reference gives WQ_E_INVALIDARG).
WQCORE_API WQRESULT WqVariantCopyInd(WQVARIANT* dst, const WQVARIANT* src);
// Converts `src` (by-reference values read through their pointer) to type
// `vt` into `dst`; `dst` may be `src`. On success what `dst` held is freed;
// on failure `dst` is untouched. Conversions:
//   to 50 (string)  from numbers (decimal), booleans ("true"/"false"), strings
//   to 8, 9, 4, 6, 13 from numbers, booleans and decimal text (an optional
//                   sign and digits, nothing else); out of range fails
//   to 1 (boolean)  from numbers (non-zero is true), booleans, "true"/"false"
//                   in any letter case, and decimal text (an optional sign,
//                   digits with an optional fraction; zero is false)
//   to 51 (REF)     from REFs, their text form "%u.%u.%u.%u.%u.%u", and SREFs
//                   that hold a REF (that REF; an SREF without one fails)
//   to 52 (SREF)    from SREFs and strings (as WqStringToSREF)
// Numbers are types 4, 6, 8, 9 and 13. Converting a value to its own type
// always succeeds (a copy). Any other conversion gives WQ_E_NOTSUPPORTED;
// text that does not parse and numbers out of range give WQ_E_INVALIDARG.
// `flags` is not used.
WQCORE_API WQRESULT WqVariantChangeType(WQVARIANT* dst, const WQVARIANT* src, uint16_t flags,
                                        uint16_t vt);
// Compares two values: *result 0 when equal. Different types are unequal,
// except numbers, which compare by value. Strings compare as WqCompareString.
// By-reference values are read through their pointer. Otherwise values order
// by type code; REFs as WqREFLess; SREFs by REF, then name; arrays by
// element type, shape, then element by element; interfaces by identity.
WQCORE_API WQRESULT WqVariantCompare(const WQVARIANT* a, const WQVARIANT* b, int32_t* result);
// *empty is true for an empty variant, an empty or null string, a null
// array, REF, SREF or interface, and an array without elements.
WQCORE_API WQRESULT WqVariantIsContentEmpty(const WQVARIANT* v, bool* empty);

// ---------------------------------------------------------------------------
// Safe arrays
// ---------------------------------------------------------------------------
// Element storage by element type:
//   1 bool, 4 int32_t, 6 uint8_t, 8 uint32_t, 9 uint64_t, 13 uint64_t,
//   25 IWqUnknown*, 48 WQVARIANT, 50 WQSTR, 51 REF*, 52 SREF*, 53 IWqDispatch*.
// Elements start zeroed (empty variants, null handles and pointers).
// Element access takes one index per dimension, each within
// [lower bound, lower bound + count); the first dimension comes first.
// WqSafeArrayAccessData exposes the elements in row-major order.

// Null when the type is not supported, `dims` is 0, or out of memory. Zero
// elements are allowed.
WQCORE_API WQSAFEARRAY* WqSafeArrayCreate(uint16_t vt, uint32_t dims,
                                          const WQSAFEARRAYBOUND* bounds);
// Frees the array and its elements. Null is accepted. Fails (WQ_E_FAIL) while
// the data is accessed.
WQCORE_API WQRESULT WqSafeArrayDestroy(WQSAFEARRAY* psa);
// Deep copy into *out; a null `src` gives a null *out.
WQCORE_API WQRESULT WqSafeArrayCopy(const WQSAFEARRAY* src, WQSAFEARRAY** out);
// Copies one element out. `out` points at storage of the element type
// (WQVARIANT*, WQSTR*, REF**, ...), which is overwritten: variants are
// deep-copied, strings shared, REFs and SREFs copied, interfaces AddRef'ed.
// WQ_E_INVALIDARG for a bad index or a null argument.
WQCORE_API WQRESULT WqSafeArrayGetElement(WQSAFEARRAY* psa, const int32_t* indices, void* out);
// Stores a copy of one element, freeing the element it replaces. `value` is
// the handle itself for 25, 50, 51, 52 and 53 (IWqUnknown*, WQSTR, const
// REF*, const SREF*, IWqDispatch*; null allowed) and a pointer to the value
// for every other type (const WQVARIANT*, const uint32_t*, ...).
WQCORE_API WQRESULT WqSafeArrayPutElement(WQSAFEARRAY* psa, const int32_t* indices,
                                          const void* value);
// Direct access to the element storage; pair with WqSafeArrayUnaccessData.
// Accesses nest (a count); an unaccess without access fails. The data
// pointer is not null, also for an array without elements.
WQCORE_API WQRESULT WqSafeArrayAccessData(WQSAFEARRAY* psa, void** data);
WQCORE_API WQRESULT WqSafeArrayUnaccessData(WQSAFEARRAY* psa);
WQCORE_API WQRESULT WqSafeArrayGetVartype(const WQSAFEARRAY* psa, uint16_t* vt);
// Number of elements of dimension `dim` (0-based).
WQCORE_API WQRESULT WqSafeArrayGetElementCount(const WQSAFEARRAY* psa, uint32_t dim,
                                               uint32_t* count);
// Number of dimensions and the array's own bounds records (valid while the
// array lives and is not redimensioned).
WQCORE_API WQRESULT WqSafeArrayGetBounds(const WQSAFEARRAY* psa, uint32_t* dims,
                                         const WQSAFEARRAYBOUND** bounds);
// New bounds for a one-dimensional array: elements beyond the new count are
// freed, new elements start zeroed. Fails while the data is accessed
// (WQ_E_FAIL); WQ_E_NOTSUPPORTED for an array of several dimensions.
WQCORE_API WQRESULT WqSafeArrayRedim(WQSAFEARRAY* psa, const WQSAFEARRAYBOUND* bound);

// ---------------------------------------------------------------------------
// Node references
// ---------------------------------------------------------------------------

// New all-zero REF.
WQCORE_API WQRESULT WqCreateREF(REF** out);
// New copy of `src` (null gives an all-zero REF). *out is overwritten.
WQCORE_API WQRESULT WqCopyREF(const REF* src, REF** out);
// Null is accepted.
WQCORE_API WQRESULT WqDestroyREF(REF* r);
// *equal is 1 when both hold the same six numbers. A null reference equals
// nothing: *equal 0 and WQ_S_FALSE (not all zero, unlike elsewhere).
WQCORE_API WQRESULT WqCompareREF(const REF* a, const REF* b, uint8_t* equal);
// Parses "%u.%u.%u.%u.%u.%u" into a new REF: exactly six decimal numbers of
// 32 bits separated by dots, nothing else; WQ_E_INVALIDARG otherwise.
WQCORE_API WQRESULT WqStringToREF(WQSTR text, REF** out);
// Writes the text form of `r` (null reads as all zero) into a new string.
WQCORE_API WQRESULT WqREFToString(const REF* r, WQSTR* out);

// New SREF without REF and without name.
WQCORE_API WQRESULT WqCreateSREF(SREF** out);
// New deep copy of `src`; null gives a new empty SREF.
WQCORE_API WQRESULT WqCopySREF(const SREF* src, SREF** out);
// Frees the SREF, its REF and its name. Null is accepted.
WQCORE_API WQRESULT WqDestroySREF(SREF* s);
// New SREF named `text` (the name shares the handle); when the text is a
// REF's text form its REF is set too.
WQCORE_API WQRESULT WqStringToSREF(WQSTR text, SREF** out);
// Splits a full name of the form "<name>##<number>": `name` (may be null)
// receives a new string with the part before the last "##", `number` (may be
// null) the decimal number after it, which runs to the end and fits 32 bits.
// WQ_E_NOTFOUND when the name has no such suffix (outputs untouched).
WQCORE_API WQRESULT WqSplitRefName(WQSTR fullName, WQSTR* name, uint32_t* number);

// Lexicographic order over the six numbers; null reads as all zero.
WQCORE_API bool WqREFLess(const REF* a, const REF* b);

// ---------------------------------------------------------------------------
// Critical sections
// ---------------------------------------------------------------------------

// Recursive: the owning thread may enter again and leaves as often. Leaving
// a section the calling thread does not hold, and deleting a held one, fail.
WQCORE_API WQRESULT WqInitializeCriticalSection(WQCRITICAL_SECTION* cs);
WQCORE_API WQRESULT WqDeleteCriticalSection(WQCRITICAL_SECTION* cs);
WQCORE_API WQRESULT WqEnterCriticalSection(WQCRITICAL_SECTION* cs);
WQCORE_API WQRESULT WqLeaveCriticalSection(WQCRITICAL_SECTION* cs);

// ---------------------------------------------------------------------------
// Error texts and time
// ---------------------------------------------------------------------------

// Short name (such as "WQ_E_INVALIDARG") and one-line description of a
// framework result code. A code without text gives WQ_E_NOTFOUND and leaves
// *out untouched.
WQCORE_API WQRESULT WqErrorInfoGetText(WQRESULT code, WQSTR* out);
WQCORE_API WQRESULT WqErrorInfoGetDescription(WQRESULT code, WQSTR* out);

// The current time in 100 ns units since 1601-01-01 UTC (the unit of type 13).
WQCORE_API uint64_t WqGetCurrentTime();

// ---------------------------------------------------------------------------
// Objects and configuration
// ---------------------------------------------------------------------------

// Creates an instance of a registered class: by `clsid` when it is not null
// and not all zero, otherwise by `className`. WQ_E_CLASSNOTAVAILABLE when no
// such class is registered; otherwise the class's own result (for example
// WQ_E_NOINTERFACE). *out is written only on success.
WQCORE_API WQRESULT WqCreateInstance(const CLSID* clsid, IWqUnknown* outer, const IID* iid,
                                     WQSTR className, void** out);
// The class id registered under a class name; WQ_E_CLASSNOTAVAILABLE when
// none is.
WQCORE_API WQRESULT WqCLSIDFromClassName(WQSTR className, CLSID* out);
// The configuration object of `key` under `context` (the all-zero GUID is
// the runtime's own context, the only one the host configures; keys compare
// exactly). The object is a snapshot: later host changes do not reach it.
// WQ_E_NOTFOUND when nothing is configured for the key; *out is written only
// on success and holds one reference.
WQCORE_API WQRESULT WqQueryComponentConfiguration(const GUID* context, WQSTR key,
                                                  IWqComponentConfiguration** out);

}  // extern "C"
