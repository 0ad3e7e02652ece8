// The name resolver of the in-memory runtime.
//
// HmiGfx::INameResolver is its primary base: the object that the framework
// hands out for the configuration key "NameResolver" (asked for
// IWqUnknown) and that the foundation library hands out as the main plug-in
// "NameResolver" (as IWqUnknown) is therefore usable as INameResolver
// without a query - the two pointers are one. The same object also answers
// HmiShd::IContextNameResolver; the call contexts of Runtime::NewCallContext
// hand one out as their value 6.
//
// Every call answers inside the call (answer plans of Source::NameResolver:
// Refuse and FailStatus make the call return `status`; Malformed spoils the
// result array: WrongType gives type-4 elements, ShortColumn one element
// less, NullArray success with a null result, Scalar only the first
// element, ForeignRow, NullRow and ZeroRow the first result replaced by
// kForeignRef, an empty value or the all-zero reference). Null array or out arguments give
// WQ_E_POINTER; reserved slots WQ_E_NOTIMPL.
//
// ResolveNames(kind, names, results): one result per element, in order.
//   kind 0  names (50 texts in the name forms of plant/lookup.h, 52
//           structured references, 51 references) -> 52: the item's
//           reference with its full-qualified name ("Plant1::" for a
//           system, "Plant1::Tank1", "Plant1::Tank1.Level"); a name that
//           names nothing -> an SREF without reference named "0.0.0.0.0.0".
//   kind 53 node type names ("Tank": the local system; "Plant2::Tank") or
//           type references -> 51: the type's reference, all zero when
//           unknown.
//   Any other kind: WQ_E_INVALIDARG.
// ResolveValues(kind 30, values, results): instance screen names (as
//   ReadAttributes id 4 gives them, 50) -> their screen paths (50), an empty
//   value for a name of no screen. Other kinds: WQ_E_INVALIDARG.
// QualifyName(name, scope, flags, prefix, suffix, qualified): `scope` a
//   system name (null: the local system; an unknown one: WQ_E_NOTFOUND),
//   `flags` 0 (else WQ_E_INVALIDARG), `prefix` and `suffix` null (else
//   WQ_E_NOTSUPPORTED). A name holding "::" stays as it is; the name of a
//   system becomes "Sys::"; any other name "Sys::name". An empty name gives
//   WQ_E_INVALIDARG. The caller owns *qualified.
// IContextNameResolver::ResolveSRef(name, flags 0, result): *result is a
//   new SREF (the caller destroys it):
//   - a reference that names something: that reference and its full name;
//   - no reference (or an all-zero one) and no name: the local system,
//     {id,0,0,0,0,0} "Sys::";
//   - a name holding "::": the same name, with the reference of what it
//     names exactly (none for a pattern);
//   - a plain name of a node or property of the local system: "Sys::Node"
//     ("Sys::Node.Prop") with its reference;
//   - a plain path ("North/Area1"): "Sys.DefaultView::North/Area1", with the
//     reference of its node when there is one;
//   - anything else: WQ_E_NOTFOUND, *result untouched.
#pragma once

#include <memory>

#include "hmigfx/services.h"
#include "hmishd/services.h"
#include "memruntime/memruntime.h"
#include "sources/common.h"

namespace MemRuntime::internal {

class Core;

class NameResolver final : public RefCounted<HmiGfx::INameResolver>,
                           public HmiShd::IContextNameResolver {
public:
    explicit NameResolver(std::shared_ptr<Core> core);

    // IWqUnknown, for both interfaces.
    uint32_t AddRef() override { return RefCounted<HmiGfx::INameResolver>::AddRef(); }
    uint32_t Release() override { return RefCounted<HmiGfx::INameResolver>::Release(); }
    WQRESULT QueryInterface(const IID& iid, void** out) override;

    // HmiGfx::INameResolver
    WQRESULT ResolveNames(uint32_t kind, IWqArrayVariant* names,
                          IWqArrayVariant** results) override;
    WQRESULT ResolveValues(uint32_t kind, IWqArrayVariant* values,
                           IWqArrayVariant** results) override;
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved9() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved10() override { return WQ_E_NOTIMPL; }
    WQRESULT QualifyName(WQSTR name, WQSTR scope, uint32_t flags, WQSTR prefix, WQSTR suffix,
                         WQSTR* qualified) override;

    // HmiShd::IContextNameResolver
    WQRESULT ResolveSRef(SREF* name, uint32_t flags, SREF** result) override;

private:
    ~NameResolver() override = default;
    std::shared_ptr<Core> m_core;
    Counted m_counted;
};

// Hands a result list to the caller as a ResultArray, spoilt as `plan` says.
WQRESULT HandOutResults(const AnswerPlan& plan, std::vector<Var> results, IWqArrayVariant** out);

}  // namespace MemRuntime::internal
