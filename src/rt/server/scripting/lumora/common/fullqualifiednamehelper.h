// Full-qualified object names: scripts name plant objects and systems by the
// short names a user sees, the runtime's data sources want full-qualified
// names or structured references.
//
// CFullQualifiedNameHelper resolves names through the name-resolution object
// of the script call context (value 6 of HmiShd::ICallContext, an object
// answering HmiShd::IContextNameResolver). The free functions turn system
// names into structured references through the runtime's name resolver
// (HmiGfx::INameResolver).
//
// The helper is used on the script thread only and takes no lock.
#pragma once

#include <cstdint>

#include "framework/wqinterfaceptr.h"
#include "framework/wqref.h"
#include "framework/wqstring.h"
#include "framework/wqvariant.h"
#include "hmigfx/services.h"
#include "hmishd/services.h"
#include "wqcore/wqcore.h"

namespace Marrowin {

class CFullQualifiedNameHelper {
public:
    // No call context, no cached system id.
    CFullQualifiedNameHelper() noexcept = default;
    // Releases the call context.
    virtual ~CFullQualifiedNameHelper() = default;

    CFullQualifiedNameHelper(const CFullQualifiedNameHelper&) = delete;
    CFullQualifiedNameHelper& operator=(const CFullQualifiedNameHelper&) = delete;

    // Replaces `name` by its resolved form; how failures show is the
    // derived class's.
    virtual void Resolve(CWqString& name) = 0;

    // Holds `context` (answering HmiShd::ICallContext) with one reference and
    // releases the one held before; the same pointer again changes nothing;
    // null leaves the helper without context.
    void SetCallContext(IWqUnknown* context);

    // The full-qualified form of `name` through the context's name resolver
    // into `*out` (a new string for the caller). WQ_E_NOTINITIALIZED without
    // call context, WQ_E_INVALIDARG for a null `out`; WQ_E_NOTIMPL when
    // value 6 holds no object, WQ_E_INVALIDARG when it holds a null one;
    // otherwise the status of the failing call, of which a resolver that
    // reports success without a result gives WQ_E_FAIL. `*out` is written
    // only on success.
    WQRESULT ResolveName(WQSTR name, WQSTR* out);

    // Resolves a string (type 50) or each element of a string array (element
    // type 50, also by reference; every element of every dimension) in place; a name that does not
    // resolve stays as it was. Every other value is left untouched.
    void ResolveVariant(WQVARIANT& value);

    // `name` prefixed with "@local::" when the context's local flag (value
    // 80) is set and the name does not begin with it, and suffixed with "##"
    // and the system number (value 64) when that is not 0 and the name holds
    // no "##"; into `*out`. Preconditions and results as ResolveName; the
    // failure of reading the system number is returned.
    WQRESULT BuildFullName(WQSTR name, WQSTR* out);

    // BuildFullName, then ResolveName; each step's result replaces `name`
    // only when that step succeeds.
    void BuildAndResolveName(CWqString& name);

    // The id of the local system, found once and cached: through the
    // context's name resolver (the system of an all-zero reference), else
    // from the "SystemSource" data source; 0 when neither gives one.
    uint32_t GetSystemId();

private:
    // The name-resolution object of the call context (value 6).
    WQRESULT GetContextNameResolver(HmiShd::IContextNameResolver** out);
    // The call context as HmiShd::ICallContext.
    WQRESULT GetCallContext(HmiShd::ICallContext** out);
    uint32_t SystemIdFromContext();

    CWqInterfacePtr<IWqUnknown> m_callContext;
    uint32_t m_systemId = 0;
    bool m_systemIdCached = false;
};

// The plant model's name qualification: a name that resolves is replaced by
// its full-qualified form, any other stays as it was; nothing is reported.
class CFullQualifiedObjectNameHelper : public CFullQualifiedNameHelper {
public:
    CFullQualifiedObjectNameHelper() noexcept = default;

    // A null name is first given an empty record.
    void Resolve(CWqString& name) override;
};

// Turns system names into structured references (type 52) through the
// runtime's name resolver. The function takes over the payload of `names`
// (the caller's variant is empty afterwards) and frees it exactly once.
// `names` may be a string, any other single value or an array.
//   0                the names were empty (`*out` untouched), or every name
//                    resolved: `*out` is cleared and receives an array of
//                    element type 52 with the references in result order
//   1                some names were dropped as unresolved (the others are in
//                    `*out` as above)
//   WQ_E_INVALIDARG  no resolver, resolver failure, no result, nothing kept
//   WQ_E_POINTER     a null `out` (with names)
//   other failures   of building the name array
WQRESULT ResolveNamesToSRefs(CWqInterfacePtr<HmiGfx::INameResolver> resolver, CWqVariant&& names,
                             WQVARIANT* out);

// The names as an array object of structured references (type 52), one per
// name that is not empty and qualifies: a name ending with "::" is used as
// it is, any other goes through INameResolver::QualifyName and is skipped
// when that fails. Elements of an array are read by the array's own element
// type and converted to text; an element that does not convert is skipped.
// The function takes over the payload of `names`, as ResolveNamesToSRefs.
// WQ_E_INVALIDARG for a null resolver or `out`, or an array of more than one
// dimension; the failure of reading the array's element count as it is;
// otherwise 0 with a new array object (one reference) in `*out`, also when
// every name was skipped.
WQRESULT BuildSRefArrayFromNames(CWqInterfacePtr<HmiGfx::INameResolver> resolver,
                                 CWqVariant&& names, IWqArrayVariant** out);

// `object` asked for HmiShd::IContextNameResolver into `*out`.
// WQ_E_INVALIDARG for a null object, WQ_E_POINTER for a null `out`.
WQRESULT QueryNameResolver(IWqUnknown* object, void** out);
// The same for the object a variant holds (type 25 or 53); WQ_E_NOTIMPL for
// a variant that holds no object.
WQRESULT QueryNameResolverFromVariant(const WQVARIANT& value, void** out);

// The node reference of a structured reference: its own REF when it has
// one, else what the resolver gives for it (kind `kind`) when exactly one
// result comes back (type 51, or converted to it). WQ_E_INVALIDARG for a
// null resolver, `out` or structured reference; the resolver's failure; the
// resolver's success code when a reference was written, and WQ_E_FAIL for
// a success that gives none (no result array, not exactly one result, or
// one that is no reference). `*out` is written only when a reference was
// found.
WQRESULT SRefToRef(HmiGfx::INameResolver* resolver, const CWqSREF& name, uint32_t kind,
                   CWqREF* out);

}  // namespace Marrowin
