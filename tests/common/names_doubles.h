// Small stand-ins for the runtime's name resolvers, for the cases the
// in-memory runtime cannot produce (a resolver that reports success without
// a result, results of other element types, failures on demand).
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "framework/wqarrayinterfaceimpl.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqvariant.h"
#include "hmigfx/services.h"
#include "hmishd/services.h"
#include "wqcore/wqcore.h"

namespace names_test {

// Objects of this file alive; 0 once everything made was released.
inline std::atomic<int> g_liveDoubles{0};

inline std::wstring Text(WQSTR s)
{
    return WqStringText(s);
}

// The context's name-resolution object. A name listed in `names` resolves
// to the mapped text; any other name fails with `failure`. A query with an
// all-zero reference gives `systemResult`.
class FakeContextResolver final : public HmiShd::IContextNameResolver {
public:
    FakeContextResolver() { ++g_liveDoubles; }

    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        // Both identifiers get the same interface pointer, and the reference is counted before the
        // caller receives it. Any other identifier clears the output.
        if (iid == IID_IWqUnknown || iid == HmiShd::IID_IContextNameResolver) {
            *out = static_cast<HmiShd::IContextNameResolver*>(this);
            AddRef();
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }

    WQRESULT ResolveSRef(SREF* name, uint32_t flags, SREF** result) override
    {
        // Counted before the arguments are checked, so rejected calls are included.
        ++calls;
        if (name == nullptr || result == nullptr || flags != 0) {
            return WQ_E_INVALIDARG;
        }
        // Success with *result left unwritten. This comes before the look at the reference, so it
        // applies to both kinds of query.
        if (nullResult) {
            return WQ_S_OK;
        }
        // The choice depends only on the pointer being non-null; the contents of the reference are
        // not compared.
        if (name->ref != nullptr) {
            return MakeResult(systemResultRef, systemResultName, result);
        }
        // The match is exact and case-sensitive. An unlisted name returns the failure code and
        // leaves *result unwritten.
        const auto found = names.find(Text(name->name));
        if (found == names.end()) {
            return failure;
        }
        // A mapped name comes back with its text and no reference.
        return MakeResult(nullptr, found->second.c_str(), result);
    }

    std::map<std::wstring, std::wstring> names;
    // May be changed to another code. A success code here would give an unlisted name success
    // without a result.
    WQRESULT failure = WQ_E_NOTFOUND;
    bool nullResult = false;
    // Borrowed, like the name below: both must stay valid for as long as the resolver is called.
    // MakeResult copies them into each result.
    const REF* systemResultRef = nullptr;
    const wchar_t* systemResultName = L"";
    int calls = 0;

    uint32_t Count() const { return m_refCount.Count(); }

private:
    friend class ::CWqAtomicRefCount;  // deletes through Release
    // Private, so an instance on the stack does not compile; objects have to be made with new and
    // given up through Release.
    ~FakeContextResolver() { --g_liveDoubles; }

    // Builds a result from text and then replaces whatever reference the conversion produced, so
    // the caller sees exactly the given reference, or none.
    static WQRESULT MakeResult(const REF* ref, const wchar_t* text, SREF** result)
    {
        SREF* made = nullptr;
        WQSTR name = WqCreateString(text);
        const WQRESULT r = WqStringToSREF(name, &made);
        // Freed before the result code is looked at, so the temporary string is released on the
        // failure path too.
        WqDestroyString(name);
        if (WQ_FAILED(r)) {
            return r;
        }
        // The converted reference is released first and the pointer cleared, because with a null
        // ref nothing overwrites it and it would keep pointing at freed memory.
        WqDestroyREF(made->ref);
        made->ref = nullptr;
        if (ref != nullptr) {
            WqCopyREF(ref, &made->ref);
        }
        *result = made;
        return WQ_S_OK;
    }

    CWqAtomicRefCount m_refCount;
};

// An object that answers IWqUnknown only.
class PlainObject final : public IWqUnknown {
public:
    PlainObject() { ++g_liveDoubles; }
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IID_IWqUnknown) {
            *out = this;
            AddRef();
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }

private:
    friend class ::CWqAtomicRefCount;  // deletes through Release
    ~PlainObject() { --g_liveDoubles; }
    CWqAtomicRefCount m_refCount;
};

// One result the runtime resolver hands back.
struct ResolverAnswer {
    // Selects which of the other fields ResolveNames reads. Any type it has no branch for becomes
    // a value with this tag and the number 1.
    uint16_t vt;          // 52 (structured reference), 50 (text) or 8 (a number)
    bool withRef;         // 52: with a reference
    // Also read when vt is WQVT_REF, where it is the whole value and withRef is ignored.
    REF ref;              // 52 with a reference
    // Borrowed text: it must outlive the calls to ResolveNames, which makes a new string from it
    // each time.
    const wchar_t* name;  // 52: its name; 50: the text
};

// The runtime's name resolver. QualifyName makes "Sys::<name>" unless the
// name is listed in `unqualifiable` (fails) or `qualifiesToNull` is set;
// ResolveNames records the names it was given and hands back `answers`.
class FakeNameResolver final : public HmiGfx::INameResolver {
public:
    FakeNameResolver() { ++g_liveDoubles; }

    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IID_IWqUnknown || iid == HmiGfx::IID_INameResolver) {
            *out = static_cast<HmiGfx::INameResolver*>(this);
            AddRef();
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }

    // Works in three steps: record the request, leave early if a failure or a missing result is
    // wanted, then build the answers. A test can therefore check what was asked even when the call
    // fails.
    WQRESULT ResolveNames(uint32_t kind, IWqArrayVariant* input, IWqArrayVariant** results) override
    {
        kinds.push_back(kind);
        uint32_t count = 0;
        input->Count(&count);
        for (uint32_t i = 0; i < count; ++i) {
            CWqVariant element;
            input->ElementAt(i, element.Ptr());
            // Anything without a structured reference is still recorded, as its type number: an
            // element with vt 8 gives "<type 8>". The entries thus stay in step with the input
            // positions.
            if (element.Get().vt == WQVT_SREF && element.Get().srefVal != nullptr) {
                resolved.push_back(Text(element.Get().srefVal->name));
            } else {
                resolved.push_back(L"<type " + std::to_wstring(element.Get().vt) + L">");
            }
        }
        // Neither case writes *results. With nullResults and a success code the caller sees
        // success without an array.
        if (WQ_FAILED(resolveResult) || nullResults) {
            return resolveResult;
        }
        std::vector<WQVARIANT> items;
        // The answers do not depend on the input, so a test can return more or fewer results than
        // names were asked for.
        for (const ResolverAnswer& answer : answers) {
            WQVARIANT item;
            WqVariantInit(&item);
            if (answer.vt == WQVT_SREF) {
                SREF* made = nullptr;
                // A new structure for each answer, with its own copies of name and reference, so
                // the same answers can be handed out again by a later call.
                WqCreateSREF(&made);
                made->name = WqCreateString(answer.name);
                if (answer.withRef) {
                    WqCopyREF(&answer.ref, &made->ref);
                }
                item.vt = WQVT_SREF;
                item.srefVal = made;
            } else if (answer.vt == WQVT_REF) {
                WqCopyREF(&answer.ref, &item.refVal);
                item.vt = WQVT_REF;
            } else if (answer.vt == WQVT_STR) {
                item.vt = WQVT_STR;
                item.strVal = WqCreateString(answer.name);
            } else {
                item.vt = answer.vt;
                item.ulVal = 1;
            }
            items.push_back(item);
        }
        // A failure to create the array takes precedence. Otherwise resolveResult is returned as
        // it is, so a success code other than WQ_S_OK can accompany real results.
        WQRESULT made = WqInternal::CWqArrayInterfaceImplVariant::Create(std::move(items), results);
        return WQ_FAILED(made) ? made : resolveResult;
    }
    // This and the reserved methods report not implemented, so a caller that strays to them gets a
    // failure instead of made-up data.
    WQRESULT ResolveValues(uint32_t, IWqArrayVariant*, IWqArrayVariant**) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved9() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved10() override { return WQ_E_NOTIMPL; }
    WQRESULT QualifyName(WQSTR name, WQSTR scope, uint32_t flags, WQSTR prefix, WQSTR suffix,
                         WQSTR* qualified) override
    {
        // Recorded before any check, so names that are then refused are listed too.
        qualifyCalls.push_back(Text(name));
        // Only the plain form of the call is accepted; any scope, flag, prefix or suffix fails it.
        if (scope != nullptr || flags != 0 || prefix != nullptr || suffix != nullptr) {
            return WQ_E_INVALIDARG;
        }
        // Checked before qualifiesToNull, so a listed name fails even when that flag is set.
        // *qualified is not written then.
        for (const std::wstring& bad : unqualifiable) {
            if (bad == Text(name)) {
                return WQ_E_NOTFOUND;
            }
        }
        if (qualifiesToNull) {
            *qualified = nullptr;
            return WQ_S_OK;
        }
        *qualified = WqCreateString((L"Sys::" + Text(name)).c_str());
        return WQ_S_OK;
    }

    // From here to nullResults are the settings a test makes before the call.
    std::vector<std::wstring> unqualifiable;
    bool qualifiesToNull = false;
    std::vector<ResolverAnswer> answers;
    WQRESULT resolveResult = WQ_S_OK;
    bool nullResults = false;

    // These three lists are the record of calls. They grow over the life of the object, so a
    // second call appends to the entries of the first.
    std::vector<std::wstring> qualifyCalls;
    std::vector<std::wstring> resolved;
    std::vector<uint32_t> kinds;

private:
    friend class ::CWqAtomicRefCount;  // deletes through Release
    ~FakeNameResolver() { --g_liveDoubles; }
    CWqAtomicRefCount m_refCount;
};

}  // namespace names_test
