#include "common/fullqualifiednamehelper.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/datasourcefactory.h"
#include "framework/arraytypes.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "framework/wqarrayinterfaceimpl.h"
#include "framework/wqsafearray.h"

LUMORA_TRACE_UNIT(MarrowinTraceEngine);

namespace Marrowin {

namespace {

// Values of the call context.
constexpr uint32_t kNameResolverValue = 6;
constexpr uint32_t kSystemNumberValue = 64;
constexpr uint32_t kLocalFlagValue = 80;

constexpr std::wstring_view kLocalPrefix = L"@local::";
constexpr std::wstring_view kSystemSeparator = L"##";
constexpr std::wstring_view kScopeEnd = L"::";
// The text of an all-zero node reference: a resolver's "no such name".
constexpr const WQCHAR* kNoReferenceText = L"0.0.0.0.0.0";

// The view borrows the storage of the string, so the string must outlive it. AppendNameReference
// keeps its text in a local for as long as it uses the view.
std::wstring_view View(WQSTR text) noexcept
{
    return {WqStringText(text), WqStringLen(text)};
}

bool IsAllZero(const REF& ref) noexcept
{
    for (uint32_t n : ref.n) {
        if (n != 0) {
            return false;
        }
    }
    return true;
}

// `name` resolved by `resolver` into `*result`. A resolver that reports
// success without a result fails.
WQRESULT ResolveSRefWith(HmiShd::IContextNameResolver* resolver, SREF* name, CWqSREF* result)
{
    SREF* resolved = nullptr;
    const WQRESULT status = resolver->ResolveSRef(name, 0, &resolved);
    if (WQ_FAILED(status)) {
        return status;
    }
    if (resolved == nullptr) {
        return WQ_E_FAIL;
    }
    // Ownership passes to the holder only after both checks, so a caller that gets a failure finds
    // its holder as it was.
    result->Attach(resolved);
    return status;
}

// A value of the call context converted to `vt`; the failure of reading or
// converting it.
WQRESULT ReadContextValue(HmiShd::ICallContext* context, uint32_t id, uint16_t vt,
                          CWqVariant* value)
{
    WQRESULT result = context->GetValue(id, value->Ptr());
    if (WQ_FAILED(result)) {
        return result;
    }
    // The conversion runs in place, source and target being the same variant. The type is checked
    // again afterwards because callers go straight to the matching union member, as BuildFullName
    // does with ulVal for WQVT_UI4.
    if (value->Get().vt != vt) {
        result = WqVariantChangeType(value->Ptr(), value->Ptr(), 0, vt);
        if (WQ_FAILED(result)) {
            return result;
        }
        if (value->Get().vt != vt) {
            return WQ_E_FAIL;
        }
    }
    return WQ_S_OK;
}

// One element of a one-dimensional array of element type `vt`, read as that
// type, into the empty `element`.
WQRESULT ReadElement(WQSAFEARRAY* array, uint16_t vt, int32_t index, CWqVariant& element)
{
    if (vt == WQVT_VARIANT) {
        return WqSafeArrayGetElement(array, &index, element.Ptr());
    }
    // Every other element type fits the variant's 8-byte value storage.
    WQVARIANT& value = element.Get();
    // Clearing all 8 bytes first leaves no stale bytes beside a narrower element, such as a 2-byte
    // integer. The type is set only after a successful read, so after a failure the variant is
    // still empty and its destructor has nothing to free.
    value.ullVal = 0;
    const WQRESULT result = WqSafeArrayGetElement(array, &index, &value.ullVal);
    if (WQ_SUCCEEDED(result)) {
        value.vt = vt;
    }
    return result;
}

// Appends the structured reference of one name to `items`, unless the name
// is empty or cannot be qualified.
void AppendNameReference(HmiGfx::INameResolver* resolver, const WQVARIANT& value,
                         std::vector<WQVARIANT>& items)
{
    const CWqString text = CCLumora::ValueText(value);
    const std::wstring_view name = View(text.Handle());
    if (name.empty()) {
        return;
    }
    CWqString qualified;
    if (name.size() >= kScopeEnd.size() &&
        name.substr(name.size() - kScopeEnd.size()) == kScopeEnd) {
        // Already a scope: used as it is.
        qualified = text;
    } else {
        WQSTR result = nullptr;
        if (WQ_FAILED(
                resolver->QualifyName(text.Handle(), nullptr, 0, nullptr, nullptr, &result)) ||
            result == nullptr) {
            return;
        }
        qualified.Attach(result);
        if (qualified.IsNull()) {
            return;
        }
    }
    WQVARIANT item;
    WqVariantInit(&item);
    SREF* reference = nullptr;
    if (WqStringToSREF(qualified.Handle(), &reference) == WQ_S_OK && reference != nullptr) {
        item.vt = WQVT_SREF;
        item.srefVal = reference;
    } else if (reference != nullptr) {
        WqDestroySREF(reference);
    }
    items.push_back(item);
}

// Clears the variants of a vector that has not been handed on.
struct VariantVectorGuard {
    // Held by reference, so the guard must be declared after its vector: locals are destroyed in
    // reverse order, and the guard then runs while the vector still exists. A vector of raw
    // WQVARIANT frees no payloads by itself, so the early returns rely on this guard.
    std::vector<WQVARIANT>& items;
    ~VariantVectorGuard()
    {
        for (WQVARIANT& item : items) {
            WqVariantClear(&item);
        }
    }
};

// Whether a resolver's result names a system: a reference that is not all
// zero, or without reference a name other than the all-zero text.
bool IsResolved(const SREF* reference)
{
    if (reference == nullptr) {
        return false;
    }
    // When a reference is present it decides alone: with all numbers 0 the result is unresolved,
    // whatever the name says. The name counts only without a reference, and a comparison that
    // fails is treated as unresolved.
    if (reference->ref != nullptr) {
        return !IsAllZero(*reference->ref);
    }
    if (WqStringLen(reference->name) == 0) {
        return false;
    }
    int32_t order = 0;
    return WQ_SUCCEEDED(WqCompareStringW(reference->name, kNoReferenceText, &order)) && order != 0;
}

// The structured reference a result element holds (type 52) or converts to,
// taken over from the element; empty when there is none.
CWqSREF TakeReference(CWqVariant& element)
{
    CWqSREF reference;
    if (element.Get().vt != WQVT_SREF) {
        CWqVariant converted;
        if (WQ_FAILED(WqVariantChangeType(converted.Ptr(), element.Ptr(), 0, WQVT_SREF)) ||
            converted.Get().vt != WQVT_SREF) {
            return reference;
        }
        element = std::move(converted);
    }
    // Detach empties the element, so its destructor does not free the reference that now belongs
    // to the holder. A null srefVal gives an empty holder, which IsResolved rejects.
    reference.Attach(element.Detach().srefVal);
    return reference;
}

}  // namespace

// ---------------------------------------------------------------------------
// CFullQualifiedNameHelper
// ---------------------------------------------------------------------------

void CFullQualifiedNameHelper::SetCallContext(IWqUnknown* context)
{
    if (context == m_callContext.get()) {
        return;
    }
    m_callContext = CWqInterfacePtr<IWqUnknown>(context);
}

WQRESULT CFullQualifiedNameHelper::GetCallContext(HmiShd::ICallContext** out)
{
    if (!m_callContext) {
        return WQ_E_NOTINITIALIZED;
    }
    // The context is held as IWqUnknown; its values are read through its own
    // interface.
    const WQRESULT result =
        m_callContext->QueryInterface(HmiShd::IID_ICallContext, reinterpret_cast<void**>(out));
    // A success without a pointer is turned into a failure, so callers can use the pointer after
    // checking the status alone.
    if (WQ_SUCCEEDED(result) && *out == nullptr) {
        return WQ_E_NOINTERFACE;
    }
    return result;
}

WQRESULT CFullQualifiedNameHelper::GetContextNameResolver(HmiShd::IContextNameResolver** out)
{
    CWqInterfacePtr<HmiShd::ICallContext> context;
    WQRESULT result = GetCallContext(context.receive());
    if (WQ_FAILED(result)) {
        return result;
    }
    CWqVariant value;
    result = context->GetValue(kNameResolverValue, value.Ptr());
    if (WQ_FAILED(result)) {
        return result;
    }
    // QueryInterface gives the resolver a reference of its own, so it stays valid after the local
    // variant has released the object it was read from.
    result = QueryNameResolverFromVariant(value.Get(), reinterpret_cast<void**>(out));
    if (WQ_SUCCEEDED(result) && *out == nullptr) {
        return WQ_E_NOINTERFACE;
    }
    return result;
}

WQRESULT CFullQualifiedNameHelper::ResolveName(WQSTR name, WQSTR* out)
{
    if (!m_callContext) {
        return WQ_E_NOTINITIALIZED;
    }
    if (out == nullptr) {
        return WQ_E_INVALIDARG;
    }
    CWqInterfacePtr<HmiShd::IContextNameResolver> resolver;
    WQRESULT result = GetContextNameResolver(resolver.receive());
    if (WQ_FAILED(result)) {
        return result;
    }
    SREF* query = nullptr;
    result = WqStringToSREF(name, &query);
    CWqSREF queryHolder;
    // The holder takes the query before the status is looked at, so that whatever WqStringToSREF
    // wrote is freed on the failure path too.
    queryHolder.Attach(query);
    if (WQ_FAILED(result)) {
        return result;
    }
    CWqSREF resolved;
    // ResolveSRefWith does not succeed with a null reference, so the name can be read after the
    // status check. It is copied for the caller because the structure around it is given up when
    // this method ends.
    result = ResolveSRefWith(resolver.get(), queryHolder.Get(), &resolved);
    if (WQ_FAILED(result)) {
        return result;
    }
    *out = WqCopyString(resolved.Get()->name);
    return result;
}

void CFullQualifiedNameHelper::ResolveVariant(WQVARIANT& value)
{
    if (value.vt == WQVT_STR) {
        // The local starts from the same handle as the value, so comparing handles, not
        // characters, shows whether Resolve put something new in place. A null text does not take
        // the early return and is stored as what WqCreateString makes of an empty text.
        CWqString text(value.strVal);
        Resolve(text);
        if (text.Handle() == value.strVal && !text.IsNull()) {
            return;  // not resolved: the value stays as it is
        }
        // The replacement is made before the old value is cleared. It has no owner until it is
        // stored below, so a failing clear must destroy it here.
        WQSTR resolved = text.IsNull() ? WqCreateString(L"") : WqCopyString(text.Handle());
        if (WQ_FAILED(WqVariantClear(&value))) {
            WqDestroyString(resolved);
            return;
        }
        WqVariantInit(&value);
        value.vt = WQVT_STR;
        value.strVal = resolved;
        return;
    }
    WQSAFEARRAY* array = VariantArray(value);
    if (array == nullptr) {
        return;
    }
    uint16_t vt = WQVT_EMPTY;
    // The storage is walked below as a row of WQSTR handles, so an array of another element type
    // has to be turned away first.
    if (WQ_FAILED(WqSafeArrayGetVartype(array, &vt)) || vt != WQVT_STR) {
        return;
    }
    // Every element, over all dimensions (the storage holds them in a row).
    uint64_t count = SafeArrayTotalCount(array);
    void* data = nullptr;
    if (count == 0 || WQ_FAILED(WqSafeArrayAccessData(array, &data))) {
        return;
    }
    auto* elements = static_cast<WQSTR*>(data);
    // Setting the count to 0 instead of returning lets control reach WqSafeArrayUnaccessData,
    // which must pair with the successful access.
    if (elements == nullptr) {
        count = 0;
    }
    for (uint64_t i = 0; i < count; ++i) {
        // A shared copy of the element's handle: the element keeps its own
        // until it is replaced.
        CWqString name(elements[i]);
        Resolve(name);
        if (name.Handle() == elements[i]) {
            continue;  // not resolved, or resolved to the same text
        }
        // The slot owns its handle: the old string is destroyed first, then the slot takes over
        // the one that the local gives up through Detach.
        WqDestroyString(elements[i]);
        elements[i] = name.Detach();
    }
    WqSafeArrayUnaccessData(array);
}

WQRESULT CFullQualifiedNameHelper::BuildFullName(WQSTR name, WQSTR* out)
{
    if (!m_callContext) {
        return WQ_E_NOTINITIALIZED;
    }
    if (out == nullptr) {
        return WQ_E_INVALIDARG;
    }
    CWqInterfacePtr<HmiShd::ICallContext> context;
    WQRESULT result = GetCallContext(context.receive());
    if (WQ_FAILED(result)) {
        return result;
    }
    CWqVariant systemNumber;
    result = ReadContextValue(context.get(), kSystemNumberValue, WQVT_UI4, &systemNumber);
    if (WQ_FAILED(result)) {
        return result;
    }
    CWqVariant localFlag;
    // Unlike the system number, the flag is optional: when it cannot be read or converted, the
    // name is treated as not local and no failure is reported.
    const bool local =
        WQ_SUCCEEDED(ReadContextValue(context.get(), kLocalFlagValue, WQVT_UI1, &localFlag)) &&
        localFlag.Get().bVal != 0;

    const std::wstring_view given = View(name);
    // With the flag set and system number 3, "Pump" becomes "@local::Pump##3", while
    // "@local::Pump##7" stays as it is because both parts are present. A name shorter than the
    // prefix needs no test of its own, since substr stops at the end of the text.
    std::wstring full;
    if (local && given.substr(0, kLocalPrefix.size()) != kLocalPrefix) {
        full.append(kLocalPrefix);
    }
    full.append(given);
    const uint32_t number = systemNumber.Get().ulVal;
    if (number != 0 && given.find(kSystemSeparator) == std::wstring_view::npos) {
        full.append(kSystemSeparator);
        full.append(std::to_wstring(number));
    }
    WQSTR built = WqCreateStringLen(full.data(), static_cast<uint32_t>(full.size()));
    if (built == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    *out = built;
    return WQ_S_OK;
}

void CFullQualifiedNameHelper::BuildAndResolveName(CWqString& name)
{
    // The steps do not depend on each other: if building fails, the name as given is still
    // resolved, and if resolving fails, the name keeps its built form, such as "Pump##3".
    WQSTR built = nullptr;
    if (WQ_SUCCEEDED(BuildFullName(name.GetWQSTR(), &built))) {
        name.Attach(built);
    }
    WQSTR resolved = nullptr;
    if (WQ_SUCCEEDED(ResolveName(name.GetWQSTR(), &resolved))) {
        name.Attach(resolved);
    }
}

uint32_t CFullQualifiedNameHelper::SystemIdFromContext()
{
    CWqInterfacePtr<HmiShd::IContextNameResolver> resolver;
    if (WQ_FAILED(GetContextNameResolver(resolver.receive()))) {
        return 0;
    }
    // The system of an all-zero reference is the local one.
    CWqSREF query;
    SREF* created = nullptr;
    if (WQ_FAILED(WqCreateSREF(&created))) {
        return 0;
    }
    // The holder takes the structure at once, so the returns below free it. The REF is created
    // straight into its ref member and gets no holder of its own.
    query.Attach(created);
    if (WQ_FAILED(WqCreateREF(&query.Get()->ref))) {
        return 0;
    }
    CWqSREF resolved;
    if (WQ_FAILED(ResolveSRefWith(resolver.get(), query.Get(), &resolved))) {
        return 0;
    }
    const SREF* result = resolved.Get();
    // The first number of the reference is the system id. Without a reference the id is split out
    // of the textual name; a name that cannot be split gives 0, which GetSystemId takes as no
    // answer.
    if (result->ref != nullptr) {
        return result->ref->n[0];
    }
    uint32_t id = 0;
    if (WQ_FAILED(WqSplitRefName(result->name, nullptr, &id))) {
        return 0;
    }
    return id;
}

uint32_t CFullQualifiedNameHelper::GetSystemId()
{
    // A separate flag marks the finished look-up, since 0 is a possible outcome. That 0 is cached
    // as well, so later calls ask neither the resolver nor the data source again, even after
    // SetCallContext.
    if (m_systemIdCached) {
        return m_systemId;
    }
    uint32_t id = m_callContext ? SystemIdFromContext() : 0;
    // The data source is created only when the context gave 0; an id of 5 from the context, for
    // example, is cached directly. A failed creation is traced and leaves the id at 0.
    if (id == 0) {
        const CWqString key(L"SystemSource");
        CWqInterfacePtr<HmiGfx::ISystemSource> source;
        const WQRESULT created =
            CCLumora::CreateSourceFromConfiguration(key.Handle(), source.receive());
        if (WQ_FAILED(created) || !source) {
            LUMORA_TRACE(CCLumora::MarrowinTraceEngine, CCLumora::kTraceLevelNotice,
                         "CFullQualifiedNameHelper -> failed to create system source, err: 0x%1:x",
                         static_cast<uint32_t>(created));
        } else {
            uint32_t fromSource = 0;
            if (WQ_SUCCEEDED(source->GetSystemId(&fromSource))) {
                id = fromSource;
            }
        }
    }
    m_systemId = id;
    m_systemIdCached = true;
    return m_systemId;
}

// ---------------------------------------------------------------------------
// CFullQualifiedObjectNameHelper
// ---------------------------------------------------------------------------

void CFullQualifiedObjectNameHelper::Resolve(CWqString& name)
{
    WQSTR resolved = nullptr;
    // The failure status is dropped here. ResolveVariant recognises an unresolved name by its
    // unchanged handle instead.
    if (WQ_SUCCEEDED(ResolveName(name.GetWQSTR(), &resolved))) {
        name.Attach(resolved);
    }
}

// ---------------------------------------------------------------------------
// Names to structured references
// ---------------------------------------------------------------------------

WQRESULT BuildSRefArrayFromNames(CWqInterfacePtr<HmiGfx::INameResolver> resolver,
                                 CWqVariant&& names, IWqArrayVariant** out)
{
    // The payload is ours from here on, whatever happens.
    CWqVariant owned(std::move(names));
    // These checks come after the move, so the payload is taken from the caller and freed even
    // when the call is refused.
    if (!resolver || out == nullptr) {
        return WQ_E_INVALIDARG;
    }
    std::vector<WQVARIANT> items;
    VariantVectorGuard guard{items};

    if ((owned.Get().vt & WQVT_ARRAY) == 0) {
        AppendNameReference(resolver.get(), owned.Get(), items);
    } else {
        // The array is only read: no copy of it is needed.
        WQSAFEARRAY* array = VariantArray(owned.Get());
        uint32_t count = 0;
        WQRESULT result = WqSafeArrayGetElementCount(array, 0, &count);
        if (WQ_FAILED(result)) {
            return result;
        }
        uint16_t vt = WQVT_EMPTY;
        uint32_t dims = 0;
        const WQSAFEARRAYBOUND* bounds = nullptr;
        result = WqSafeArrayGetVartype(array, &vt);
        if (WQ_SUCCEEDED(result)) {
            result = WqSafeArrayGetBounds(array, &dims, &bounds);
        }
        if (WQ_FAILED(result)) {
            return result;
        }
        // The loop below passes one index per element, which fits a single dimension only.
        if (dims != 1 || bounds == nullptr) {
            return WQ_E_INVALIDARG;
        }
        items.reserve(count);
        // Indexes start at the array's own lower bound: with bound -2 and count 3 the loop reads
        // -2, -1 and 0. Forming the sum in 64 bits keeps the negative bound from being turned into
        // an unsigned number by the unsigned counter.
        const int64_t first = bounds[0].lLbound;
        for (uint32_t i = 0; i < count; ++i) {
            CWqVariant element;
            // An element that cannot be read is skipped, as are empty and unqualified names, so
            // positions in the result need not match positions in the input.
            if (WQ_SUCCEEDED(ReadElement(array, vt, static_cast<int32_t>(first + i), element))) {
                AppendNameReference(resolver.get(), element.Get(), items);
            }
        }
    }
    return WqInternal::CWqArrayInterfaceImplVariant::Create(std::move(items), out);
}

WQRESULT ResolveNamesToSRefs(CWqInterfacePtr<HmiGfx::INameResolver> resolver, CWqVariant&& names,
                             WQVARIANT* out)
{
    CWqVariant owned(std::move(names));
    // Tested before the other arguments: without names, a null resolver or a null out is accepted
    // too.
    if (owned.Get().vt == WQVT_EMPTY) {
        return WQ_S_OK;
    }
    if (!resolver) {
        return WQ_E_INVALIDARG;
    }
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    CWqInterfacePtr<IWqArrayVariant> array;
    // The resolver is passed as a copy because it is needed again below, while the names are
    // handed on for good.
    WQRESULT result = BuildSRefArrayFromNames(resolver, std::move(owned), array.receive());
    if (WQ_FAILED(result)) {
        return result;
    }
    uint32_t count = 0;
    // An array without entries, for example because no name could be qualified, ends as a success
    // that leaves the caller's variant untouched.
    if (!array || WQ_FAILED(array->Count(&count)) || count == 0) {
        return WQ_S_OK;
    }
    CWqInterfacePtr<IWqArrayVariant> results;
    const WQRESULT status = resolver->ResolveNames(0, array.get(), results.receive());
    uint32_t resultCount = 0;
    // The resolver's own failure code is not passed on: a failure, a missing array and an empty
    // array all become WQ_E_INVALIDARG.
    if (WQ_FAILED(status) || !results || WQ_FAILED(results->Count(&resultCount)) ||
        resultCount == 0) {
        return WQ_E_INVALIDARG;
    }

    // The resolver's success code stands until an entry is dropped. With three results of which
    // the second is all zero, the first and third are kept in that order and the call returns
    // WQ_S_FALSE.
    result = status;
    std::vector<CWqSREF> kept;
    kept.reserve(resultCount);
    for (uint32_t i = 0; i < resultCount; ++i) {
        CWqVariant element;
        CWqSREF reference;
        if (WQ_SUCCEEDED(results->ElementAt(i, element.Ptr()))) {
            reference = TakeReference(element);
        }
        if (IsResolved(reference.Get())) {
            kept.push_back(std::move(reference));
        } else {
            result = WQ_S_FALSE;
        }
    }
    if (kept.empty()) {
        return WQ_E_INVALIDARG;
    }

    CWqSafeArray references;
    // Any status other than WQ_S_OK counts as a failure here and is reported as lack of memory.
    if (references.Create(WQVT_SREF, 1, static_cast<uint32_t>(kept.size()), 0) != WQ_S_OK) {
        return WQ_E_OUTOFMEMORY;
    }
    void* data = nullptr;
    WQRESULT stored = WqSafeArrayAccessData(references.Get(), &data);
    if (WQ_FAILED(stored)) {
        return stored;
    }
    auto* elements = static_cast<SREF**>(data);
    if (elements == nullptr) {
        WqSafeArrayUnaccessData(references.Get());
        return WQ_E_FAIL;
    }
    // The kept references move into the (null) elements as they are.
    for (size_t i = 0; i < kept.size(); ++i) {
        // Detach makes the array the sole owner; otherwise the vector would free the same
        // reference when it is destroyed.
        elements[i] = kept[i].Detach();
    }
    WqSafeArrayUnaccessData(references.Get());
    // The caller's old value is cleared only once the new array is complete, so the failures above
    // leave it as it was. If the clear fails, the local still owns the array and frees it.
    stored = WqVariantClear(out);
    if (WQ_FAILED(stored)) {
        return stored;
    }
    out->vt = CCLumora::ArrayType::kSref;
    out->parray = references.Detach();
    return result;
}

// ---------------------------------------------------------------------------
// Resolver look-up and node references
// ---------------------------------------------------------------------------

WQRESULT QueryNameResolver(IWqUnknown* object, void** out)
{
    if (object == nullptr) {
        return WQ_E_INVALIDARG;
    }
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    return object->QueryInterface(HmiShd::IID_IContextNameResolver, out);
}

WQRESULT QueryNameResolverFromVariant(const WQVARIANT& value, void** out)
{
    // The whole type is compared, flags included, so an array or by-reference variant falls to the
    // default even if it refers to an object.
    switch (value.vt) {
        case WQVT_UNKNOWN:
            return QueryNameResolver(value.punkVal, out);
        case WQVT_DISPATCH:
            return QueryNameResolver(value.pdispVal, out);
        default:
            return WQ_E_NOTIMPL;
    }
}

WQRESULT SRefToRef(HmiGfx::INameResolver* resolver, const CWqSREF& name, uint32_t kind, CWqREF* out)
{
    if (resolver == nullptr || out == nullptr || name.Get() == nullptr) {
        return WQ_E_INVALIDARG;
    }
    if (name.Get()->ref != nullptr) {
        // The reference itself (its text form read back is the same).
        *out = name.Get()->ref;
        return WQ_S_OK;
    }
    std::vector<WQVARIANT> items(1);
    VariantVectorGuard guard{items};
    WqVariantInit(&items[0]);
    SREF* copy = nullptr;
    // The query array takes over its items while the given name stays with the caller, so a copy
    // goes in. The type is set only after the copy succeeded; until then the guard finds an empty
    // variant.
    WQRESULT result = WqCopySREF(name.Get(), &copy);
    if (WQ_FAILED(result)) {
        return result;
    }
    items[0].vt = WQVT_SREF;
    items[0].srefVal = copy;
    CWqInterfacePtr<IWqArrayVariant> query;
    result = WqInternal::CWqArrayInterfaceImplVariant::Create(std::move(items), query.receive());
    if (WQ_FAILED(result)) {
        return result;
    }
    CWqInterfacePtr<IWqArrayVariant> results;
    const WQRESULT status = resolver->ResolveNames(kind, query.get(), results.receive());
    if (WQ_FAILED(status)) {
        return status;
    }
    if (!results) {
        return WQ_E_FAIL;
    }
    // A success names one reference; any other answer wrote none.
    uint32_t count = 0;
    if (WQ_FAILED(results->Count(&count)) || count != 1) {
        return WQ_E_FAIL;
    }
    CWqVariant element;
    if (WQ_FAILED(results->ElementAt(0, element.Ptr()))) {
        return WQ_E_FAIL;
    }
    if (element.Get().vt != WQVT_REF &&
        (WQ_FAILED(WqVariantChangeType(element.Ptr(), element.Ptr(), 0, WQVT_REF)) ||
         element.Get().vt != WQVT_REF)) {
        return WQ_E_FAIL;
    }
    // The type alone does not prove that a reference is there, so the pointer is tested before it
    // is used.
    if (element.Get().refVal == nullptr) {
        return WQ_E_FAIL;
    }
    *out = element.Get().refVal;
    // The resolver's status is returned instead of a fixed 0, so that a success code other than
    // WQ_S_OK reaches the caller.
    return status;
}

}  // namespace Marrowin
