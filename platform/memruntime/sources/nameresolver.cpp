/*
 * Translates between names and references of plant items, finds screen paths and completes partial
 * names. Each request first fetches its answer plan and logs itself; then null arguments, a
 * refusing plan and unsupported arguments are turned down in that order, so a null argument gives
 * WQ_E_POINTER even under a refusing plan. The lookups run under a shared lock on the plant and
 * collect their answer in local values, which are spoilt if the plan says so and handed out after
 * the lock is released. The list requests give one result per input element, so a caller can match
 * them by position.
 */
#include "sources/nameresolver.h"

#include "plant/lookup.h"
#include "plant/text.h"
#include "sources/core.h"
#include "sources/cpmsource.h"

namespace MemRuntime::internal {

namespace {

// The view only borrows the characters, so it must not outlive the string handle.
std::wstring_view View(WQSTR s)
{
    return std::wstring_view(WqStringText(s), WqStringLen(s));
}

// Malformed does not count as a refusal: such a request runs its normal lookup and is spoilt only
// at the end.
bool Refuses(const AnswerPlan& plan)
{
    return plan.delivery == Delivery::Refuse || plan.delivery == Delivery::FailStatus;
}

// A null pointer counts as all zero, so a caller may dereference the reference after a false
// result.
bool AllZero(const REF* r)
{
    if (!r) {
        return true;
    }
    for (uint32_t n : r->n) {
        if (n != 0) {
            return false;
        }
    }
    return true;
}

// Reads every element of a caller's IWqArrayVariant.
template <class F>
WQRESULT ForEachArrayElement(IWqArrayVariant* list, F&& each)
{
    uint32_t count = 0;
    // A failing Count ends the walk before the callback has run once; its code goes back to the
    // caller.
    const WQRESULT r = list->Count(&count);
    if (r < 0) {
        return r;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Var e;
        // An element that cannot be read is passed on as an empty value instead of being skipped.
        // With three elements and a failing second one the callback still runs three times, which
        // keeps the results aligned with the input.
        if (list->ElementAt(i, &e.v) < 0) {
            WqVariantInit(&e.v);
        }
        // The element lives for one round only, so a callback must not keep the reference or a
        // text view into it.
        each(Deref(e.v));
    }
    return WQ_S_OK;
}

// Serves the log, which is written before the null check, hence the text for a null list. With
// logging on, the caller's list is walked once more than the request itself needs. A list whose
// Count fails is shown as "list[]".
std::string DescribeList(IWqArrayVariant* list)
{
    if (!list) {
        return "null";
    }
    std::string out = "list[";
    bool first = true;
    ForEachArrayElement(list, [&](const WQVARIANT& e) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += Describe(e);
    });
    return out + "]";
}

}  // namespace

// Works on its own copy of the results and changes it only for a Malformed plan: from {a, b, c},
// ShortColumn leaves {a, b} and Scalar leaves {a}. It writes to `out` unchecked, so callers must
// have ruled out null before.
WQRESULT HandOutResults(const AnswerPlan& plan, std::vector<Var> results, IWqArrayVariant** out)
{
    if (plan.delivery == Delivery::Malformed) {
        switch (plan.malformation) {
            case Malformation::NullArray:
                *out = nullptr;
                return WQ_S_OK;
            case Malformation::ShortColumn:
                if (!results.empty()) {
                    results.pop_back();
                }
                break;
            case Malformation::Scalar:
                // Without the size test, resize would add an element to an empty list.
                if (results.size() > 1) {
                    results.resize(1);
                }
                break;
            case Malformation::WrongType:
                // Replaces the elements one by one, so the count stays right and only the type is
                // wrong.
                for (Var& r : results) {
                    r = MakeI4(0);
                }
                break;
            case Malformation::ForeignRow:
                if (!results.empty()) {
                    results.front() = MakeRef(kForeignRef);
                }
                break;
            // These cases leave the result list as it is.
            case Malformation::AlarmIdsOtherType:
            case Malformation::AlarmValuesShort:
            case Malformation::AlarmSystemZero:
                break;  // alarm batches only
            case Malformation::NullRow:
                if (!results.empty()) {
                    results.front() = Var();
                }
                break;
            case Malformation::ZeroRow:
                if (!results.empty()) {
                    results.front() = MakeRef(REF{});
                }
                break;
        }
    }
    *out = new ResultArray(std::move(results));
    return WQ_S_OK;
}

NameResolver::NameResolver(std::shared_ptr<Core> core)
    : m_core(std::move(core)), m_counted(LiveCounters().sources)
{
}

WQRESULT NameResolver::QueryInterface(const IID& iid, void** out)
{
    if (!out) {
        return WQ_E_POINTER;
    }
    if (iid == IID_IWqUnknown || iid == HmiGfx::IID_INameResolver) {
        *out = static_cast<HmiGfx::INameResolver*>(this);
    } else if (iid == HmiShd::IID_IContextNameResolver) {
        *out = static_cast<HmiShd::IContextNameResolver*>(this);
    } else {
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    // Reached only when an interface was handed out. Both interfaces share one reference count.
    AddRef();
    return WQ_S_OK;
}

WQRESULT NameResolver::ResolveNames(uint32_t kind, IWqArrayVariant* names,
                                    IWqArrayVariant** results)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::NameResolver, Op::ResolveNames);
    if (m_core->Logging()) {
        m_core->Log(Source::NameResolver, Op::ResolveNames,
                    {std::to_string(kind), DescribeList(names), DescribeObject(results)});
    }
    if (!names || !results) {
        return WQ_E_POINTER;
    }
    if (Refuses(plan)) {
        return plan.status;
    }
    if (kind != 0 && kind != 53) {
        return WQ_E_INVALIDARG;
    }
    std::vector<Var> out;
    {
        // The lock stays held while Count and ElementAt of the caller's list run, so these must
        // not do anything that needs the plant's mutex exclusively.
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        // A return inside the callback ends only the current element. Each path must add exactly
        // one result before it, or later results would move to the wrong position.
        const WQRESULT r = ForEachArrayElement(names, [&](const WQVARIANT& e) {
            if (kind == 53) {
                std::vector<std::pair<uint32_t, uint32_t>> types;
                std::wstring_view text;
                Item it = ItemOfVariant(p, e);
                if (it.kind == Item::Kind::Type) {
                    out.push_back(MakeRef(RefOf(p, it)));
                    return;
                }
                // Patterns are kept out, so "Tank*" gives the all-zero reference even when just
                // one type matches it.
                if (TextOf(e, &text) && !HasWildcards(text)) {
                    // A name without "::" is looked up in the local system only; a type that
                    // exists solely in another system is not found by its plain name.
                    if (text.find(L"::") == std::wstring_view::npos) {
                        const System& local = p.Local();
                        auto t = local.typeByName.find(text);
                        if (t != local.typeByName.end()) {
                            out.push_back(MakeRef(TypeRef(local.id, local.types[t->second].id)));
                            return;
                        }
                    } else {
                        FindTypes(p, text, &types);
                        // The pairs hold system index and type index, not ids. Only a single match
                        // is accepted; an ambiguous name counts as unknown.
                        if (types.size() == 1) {
                            const System& s = p.systems[types[0].first];
                            out.push_back(MakeRef(TypeRef(s.id, s.types[types[0].second].id)));
                            return;
                        }
                    }
                }
                out.push_back(MakeRef(REF{}));
                return;
            }
            const Item it = ItemOfVariant(p, e);
            // Any kind of item is accepted here, not only nodes and properties.
            if (it.kind == Item::Kind::None) {
                out.push_back(MakeSRef(nullptr, L"0.0.0.0.0.0"));
                return;
            }
            const REF ref = RefOf(p, it);
            out.push_back(MakeSRef(&ref, FullName(p, it)));
        });
        // Results gathered so far are dropped and `results` stays untouched.
        if (r < 0) {
            return r;
        }
    }
    return HandOutResults(plan, std::move(out), results);
}

WQRESULT NameResolver::ResolveValues(uint32_t kind, IWqArrayVariant* values,
                                     IWqArrayVariant** results)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::NameResolver, Op::ResolveValues);
    if (m_core->Logging()) {
        m_core->Log(Source::NameResolver, Op::ResolveValues,
                    {std::to_string(kind), DescribeList(values), DescribeObject(results)});
    }
    if (!values || !results) {
        return WQ_E_POINTER;
    }
    if (Refuses(plan)) {
        return plan.status;
    }
    if (kind != 30) {
        return WQ_E_INVALIDARG;
    }
    std::vector<Var> out;
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        const WQRESULT r = ForEachArrayElement(values, [&](const WQVARIANT& e) {
            std::wstring_view name;
            if (TextOf(e, &name)) {
                // Screens of the local system first, then of the others.
                for (uint32_t k = 0; k < p.systems.size(); ++k) {
                    const uint32_t sys =
                        (p.localSystem + k) % static_cast<uint32_t>(p.systems.size());
                    const System& s = p.systems[sys];
                    auto it = s.screenByName.find(name);
                    if (it != s.screenByName.end()) {
                        out.push_back(MakeString(s.screens[it->second].path));
                        return;
                    }
                }
            }
            // Reached for an element that is no text as well as for an unknown screen name.
            out.push_back(Var());
        });
        if (r < 0) {
            return r;
        }
    }
    return HandOutResults(plan, std::move(out), results);
}

WQRESULT NameResolver::QualifyName(WQSTR name, WQSTR scope, uint32_t flags, WQSTR prefix,
                                   WQSTR suffix, WQSTR* qualified)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::NameResolver, Op::QualifyName);
    if (m_core->Logging()) {
        m_core->Log(Source::NameResolver, Op::QualifyName,
                    {DescribeText(name), DescribeText(scope), std::to_string(flags),
                     DescribeText(prefix), DescribeText(suffix), DescribeObject(qualified)});
    }
    if (!qualified) {
        return WQ_E_POINTER;
    }
    if (Refuses(plan)) {
        return plan.status;
    }
    if (flags != 0) {
        return WQ_E_INVALIDARG;
    }
    if (prefix || suffix) {
        return WQ_E_NOTSUPPORTED;
    }
    const std::wstring_view text = View(name);
    if (text.empty()) {
        return WQ_E_INVALIDARG;
    }
    std::wstring result;
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        uint32_t sys = p.localSystem;
        // The scope is checked even when the name already holds "::", so an unknown scope fails
        // the call in that case too.
        if (scope) {
            sys = SystemIndex(p, View(scope));
            if (sys == kNone) {
                return WQ_E_NOTFOUND;
            }
        }
        // The order matters: a qualified name is kept before anything else is tried, and a system
        // name is recognised before the scope is put in front. With scope "Plant1", "Plant2"
        // becomes "Plant2::" if that system exists, while "Tank9" becomes "Plant1::Tank9" without
        // a check that such an item exists.
        if (text.find(L"::") != std::wstring_view::npos) {
            result = text;
        } else if (SystemIndex(p, text) != kNone) {
            result = std::wstring(text) + L"::";
        } else {
            result = p.systems[sys].name + L"::" + std::wstring(text);
        }
    }
    // Any malformation has the same effect here, as there is no list to spoil.
    if (plan.delivery == Delivery::Malformed) {
        result.clear();
    }
    WQSTR out = NewString(result);
    if (!out) {
        return WQ_E_OUTOFMEMORY;
    }
    *qualified = out;
    return WQ_S_OK;
}

WQRESULT NameResolver::ResolveSRef(SREF* name, uint32_t flags, SREF** result)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::NameResolver, Op::ResolveSRef);
    if (m_core->Logging()) {
        std::string arg = "null";
        if (name) {
            Var v = MakeSRef(name->ref, View(name->name));
            arg = Describe(v.v);
        }
        m_core->Log(Source::NameResolver, Op::ResolveSRef,
                    {arg, std::to_string(flags), DescribeObject(result)});
    }
    if (!name || !result) {
        return WQ_E_POINTER;
    }
    if (Refuses(plan)) {
        return plan.status;
    }
    if (flags != 0) {
        return WQ_E_INVALIDARG;
    }

    REF ref{};
    bool hasRef = false;
    std::wstring full;
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        const std::wstring_view text = View(name->name);
        // A set reference wins and the name beside it is ignored. If the reference names nothing,
        // the call fails and does not fall back to the name.
        if (!AllZero(name->ref)) {
            const Item it = ItemOfRef(p, *name->ref);
            if (it.kind == Item::Kind::None) {
                return WQ_E_NOTFOUND;
            }
            ref = RefOf(p, it);
            hasRef = true;
            full = FullName(p, it);
        } else if (text.empty()) {
            ref = SystemRef(p.Local().id);
            hasRef = true;
            full = p.Local().name + L"::";
        } else if (text.find(L"::") != std::wstring_view::npos) {
            full = text;
            // A qualified name succeeds even when it matches nothing; the answer then has the text
            // but no reference.
            const Item it = HasWildcards(text) ? Item{} : ItemOfName(p, text);
            if (it.kind != Item::Kind::None) {
                ref = RefOf(p, it);
                hasRef = true;
            }
        } else {
            const System& local = p.Local();
            Item it = ItemOfName(p, text);
            // Without a view entry the item was not found through a view path, so its own full
            // name is used. These tests come before the one for "/", which would otherwise claim
            // such names as paths.
            if (it.kind == Item::Kind::Node && it.entry == kNone) {
                full = FullName(p, it);
            } else if (it.kind == Item::Kind::Property) {
                full = FullName(p, it);
            } else if (text.find(L'/') != std::wstring_view::npos && local.defaultView != kNone) {
                // The path need not exist: "North/New" becomes "Plant1.Production::North/New" if
                // these are the local system and its default view, and it gets a reference only if
                // a node was found.
                full = local.name + L"." + local.views[local.defaultView].name + L"::" +
                       std::wstring(text);
            } else if (it.kind == Item::Kind::Node) {
                full = ViewPathText(p, it.system, it.entry);
            } else {
                // Items of other kinds, such as a type, end here too when no path could be formed.
                return WQ_E_NOTFOUND;
            }
            if (it.kind != Item::Kind::None) {
                ref = RefOf(p, it);
                hasRef = true;
            }
        }
    }
    if (plan.delivery == Delivery::Malformed) {
        hasRef = false;
        full.clear();
    }
    Var out = MakeSRef(hasRef ? &ref : nullptr, full);
    // A failed creation shows only in the variant's type, so it is tested before the pointer is
    // taken.
    if (out.v.vt != WQVT_SREF) {
        return WQ_E_OUTOFMEMORY;
    }
    *result = out.v.srefVal;
    // The structured reference now belongs to the caller. Emptying the variant keeps its
    // destructor from destroying it.
    WqVariantInit(&out.v);
    return WQ_S_OK;
}

}  // namespace MemRuntime::internal
