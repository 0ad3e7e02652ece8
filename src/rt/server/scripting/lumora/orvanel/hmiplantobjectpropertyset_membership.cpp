// CHmiPlantObjectPropertySet: Item, Count, the IWqArrayVariant view, Add and
// Remove.

#include <iterator>
#include <new>
#include <vector>

#include "framework/arraytypes.h"
#include "framework/resultcodes.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "framework/zyberrorswap.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/hmiplantobjectpropertyset.h"
#include "orvanel/plantpropertynames.h"

// Gives scripts lookup, counting, adding and removing of a plant object's properties. Three
// containers, by name, in order and by node reference, share ownership of the properties, and
// m_setLock guards them together. Item searches by name and then by position in inOrder, while
// both counts and ElementAt go by byRef, so the two orders need not agree. Add browses the source
// without the lock and then merges the rows under it; Remove takes a property out of all three
// containers. Both reset the cursor that ElementAt keeps, because it is an iterator into byRef.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr const char* kAddProperty = "CCLumora::CHmiPlantObjectPropertySet::AddProperty";

// Adds no reference: the pointer is good only while something else holds the property, so whoever
// keeps it must take a reference.
IWqDispatch* AsDispatch(CHmiPlantObjectProperty* property) noexcept
{
    return static_cast<IWqDispatch*>(property);
}

const CWqString kAddDuration = MakeDurationName(L"CCLumora::CHmiPlantObjectPropertySet::Add");
const CWqString kRemoveDuration = MakeDurationName(L"CCLumora::CHmiPlantObjectPropertySet::Remove");

}  // namespace

// ---------------------------------------------------------------------------
// Item and Count
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObjectPropertySet::Item(WQVARIANT key, WQVARIANT* result)
{
    if (result == nullptr) {
        return ScriptCodePlant(WQ_E_POINTER);
    }
    // Declared outside the locked block, so that the result is handed over after the lock is
    // released.
    CWqVariant found;
    WQRESULT code = WQ_E_FAIL;
    {
        std::lock_guard<std::recursive_mutex> guard(m_setLock);
        CWqVariant text;
        // The name wins over the position. A numeric key 2 is first converted to the text "2", and
        // a property of that name is returned even when another one stands at position 2.
        if (WQ_SUCCEEDED(WqVariantChangeType(text.Ptr(), &key, 0, WQVT_STR)) &&
            text.Get().vt == WQVT_STR) {
            const auto it = m_properties.byName.find(CWqString(text.Get().strVal));
            if (it != m_properties.byName.end()) {
                found.SetObject(AsDispatch(it->second.get()));
                code = WQ_S_OK;
            }
        }
        CWqVariant position;
        if (WQ_FAILED(code) &&
            WQ_SUCCEEDED(WqVariantChangeType(position.Ptr(), &key, 0, WQVT_UI8)) &&
            position.Get().vt == WQVT_UI8) {
            const uint64_t n = position.Get().ullVal;
            // Positions count from one. With three properties, 1 gives inOrder[0] and 3 gives
            // inOrder[2]; 0 and 4 match nothing, so the code stays WQ_E_FAIL and the value handed
            // over is empty.
            if (n != 0 && n <= m_properties.inOrder.size()) {
                found.SetObject(AsDispatch(m_properties.inOrder[n - 1].get()));
                code = WQ_S_OK;
            }
        }
    }
    MoveToResult(found, result);
    return ScriptCodePlant(code);
}

WQRESULT CHmiPlantObjectPropertySet::get_Count(WQVARIANT* result)
{
    if (result == nullptr) {
        return WQ_E_POINTER;
    }
    CWqVariant count;
    count.Get().vt = WQVT_UI8;
    {
        std::lock_guard<std::recursive_mutex> guard(m_setLock);
        count.Get().ullVal = m_properties.byRef.size();
    }
    MoveToResult(count, result);
    return WQ_S_OK;
}

// ---------------------------------------------------------------------------
// IWqArrayVariant
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObjectPropertySet::Count(uint32_t* out)
{
    if (out == nullptr) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 failed as pCount is nullptr",
                     "CCLumora::CHmiPlantObjectPropertySet::Count");
        return WQ_E_INVALIDARG;
    }
    std::lock_guard<std::recursive_mutex> guard(m_setLock);
    *out = static_cast<uint32_t>(m_properties.byRef.size());
    return WQ_S_OK;
}

WQRESULT CHmiPlantObjectPropertySet::ElementAt(uint32_t index, WQVARIANT* out)
{
    // A unique_lock, so that the failure branch can let go of the lock before it traces. The index
    // counts from zero here, unlike the position in Item.
    std::unique_lock<std::recursive_mutex> guard(m_setLock);
    if (out == nullptr || index >= m_properties.byRef.size()) {
        guard.unlock();
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 failed due to invalid argumnet",
                     "CCLumora::CHmiPlantObjectPropertySet::ElementAt");
        return WQ_E_INVALIDARG;
    }
    // Walks on from the last position when the index lies at or behind it,
    // so that reading the view in index order is linear.
    if (m_cursor == m_properties.byRef.end() || index < m_cursorIndex) {
        m_cursor = m_properties.byRef.begin();
        m_cursorIndex = 0;
    }
    // The difference cannot wrap, as the index is now at or behind the cursor. After a read of
    // index 4, index 6 takes two steps; index 3 starts again at the beginning and takes three.
    std::advance(m_cursor, index - m_cursorIndex);
    m_cursorIndex = index;
    if (WQ_SUCCEEDED(WqVariantClear(out))) {
        out->vt = WQVT_DISPATCH;
        out->pdispVal = AsDispatch(m_cursor->second.get());
        // The caller owns this reference and gives it back by clearing the variant, so the element
        // outlives a later Remove.
        out->pdispVal->AddRef();
    }
    return WQ_S_OK;
}

WQRESULT CHmiPlantObjectPropertySet::GetPtrAt(uint32_t, WQVARIANT**)
{
    // The set stores properties, not variants, so there is no element whose address could be
    // given; ElementAt builds each value on demand.
    return WQ_E_NOTSUPPORTED;
}

// ---------------------------------------------------------------------------
// Add
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObjectPropertySet::Add(WQVARIANT names, WQVARIANT* result)
{
    CDurationTrace duration(kAddDuration);
    WQRESULT code = WQ_E_OUTOFMEMORY;
    // AddProperty grows vectors and strings that may throw. Catching here keeps the exception from
    // leaving the interface method, and the duration line is still written.
    try {
        code = AddProperty(names, result);
    } catch (const std::bad_alloc&) {
        code = WQ_E_OUTOFMEMORY;
    }
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

WQRESULT CHmiPlantObjectPropertySet::AddProperty(const WQVARIANT& names, WQVARIANT* result)
{
    if (names.vt == WQVT_EMPTY) {
        if (result != nullptr && WQ_SUCCEEDED(WqVariantClear(result))) {
            WqVariantInit(result);
        }
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Property Name is Empty ErrCode: %2",
                     kAddProperty, static_cast<uint32_t>(WQ_E_INVALIDARG));
        return WQ_E_INVALIDARG;
    }
    // One request: the answer is handed over, not copied.
    CWqInterfacePtr<CBrowsingSourceHandler> handler(
        new (std::nothrow) CBrowsingSourceHandler(m_plantModel, CAnswerHandOver::kMove));
    CWqVariant browsed;
    if (m_owner) {
        // Detach passes the copied reference to `browsed`, which owns it from then on. Without a
        // reference, `browsed` stays empty.
        REF* const node = CWqREF(m_owner->NodeReference()).Detach();
        if (node != nullptr) {
            browsed.Get().vt = WQVT_REF;
            browsed.Get().refVal = node;
        }
    }
    CBrowseResult rows;
    // Stands when the handler could not be allocated or there is no owner. The return on failure
    // below therefore also guarantees that m_owner is set where it is used under the lock.
    WQRESULT code = WQ_E_OUTOFMEMORY;
    if (handler && m_owner) {
        code = handler->GetBrowsingSourceObjects(m_owner->GetLanguage(), kBrowseMembers,
                                                 browsed.Ptr(), &rows);
    }
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "CHmiPlantObjectPropertySet::Add() Failed.");
        return code;
    }

    // The names asked for, in the order given.
    std::vector<CWqString> wanted;
    // An argument that is neither a variant array nor a string leaves `wanted` empty; if the read
    // succeeds, the result is then an empty value.
    if (names.vt == ArrayType::kVariant) {
        std::vector<CWqVariant> elements;
        ReadVariantElements(names, &elements);
        for (const CWqVariant& element : elements) {
            wanted.push_back(ValueText(element.Get()));
        }
    } else if (names.vt == WQVT_STR) {
        wanted.push_back(ValueText(names));
    }

    // Borrowed pointers without references: they stay valid because the set holds the properties
    // and the lock is kept until the list has been built.
    std::vector<IWqDispatch*> answer;
    {
        std::lock_guard<std::recursive_mutex> guard(m_setLock);
        ResetCursor();
        // The filter is the argument itself, lent for this call: nothing of
        // it is kept (a by-reference one admits nothing).
        const WQRESULT read = m_owner->ReadPlantNodeMembers(rows, names, m_properties);
        // Done before the failure check, so that a read that changed byRef and then failed leaves
        // no stale cursor. The lock is recursive, so a call on this thread during the read could
        // also have set the cursor again.
        ResetCursor();
        if (WQ_FAILED(read)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                         "CHmiPlantObjectPropertySet::Add() ReadPlantNode Failed");
            return PROPERTYSET_E_READPLANTNODE;
        }
        // The search runs over the whole set after the merge, so properties that were already
        // members are answered too. An unknown name is traced and skipped: for "A", "X", "A" with
        // only "A" present, the answer holds "A" twice.
        for (const CWqString& name : wanted) {
            const auto it =
                name.IsNull() ? m_properties.byName.end() : m_properties.byName.find(name);
            if (it == m_properties.byName.end()) {
                LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice, "%1 Invalid Property Name %2",
                             kAddProperty, ToUtf8(name));
                continue;
            }
            answer.push_back(AsDispatch(it->second.get()));
        }
        CWqVariant list;
        if (!answer.empty()) {
            // Each element takes a reference of its own.
            VariantFromObjectVector(answer, list.Ptr());
            // An empty list after a non-empty answer means the array could not be built. The
            // properties just read stay in the set, and the result is not touched.
            if (list.Get().vt == WQVT_EMPTY) {
                return WQ_E_OUTOFMEMORY;
            }
        }
        if (result != nullptr) {
            MoveToResult(list, result);
        }
    }
    return WQ_S_OK;
}

// ---------------------------------------------------------------------------
// Remove
// ---------------------------------------------------------------------------

void CHmiPlantObjectPropertySet::RemoveName(const CWqString& name,
                                            CPlantPropertyContainer::InOrder& dropped)
{
    // Expects the caller to hold m_setLock and to have reserved three free places in `dropped`. A
    // name given twice finds nothing the second time and returns here.
    const auto named = m_properties.byName.find(name);
    if (named == m_properties.byName.end()) {
        return;
    }
    // Keeps the property usable while its entries are moved away. Letting go of this copy under
    // the lock does not end the property, since `dropped` still holds it.
    const CPlantPropertyPtr property = named->second;
    auto& order = m_properties.inOrder;
    for (auto it = order.begin(); it != order.end(); ++it) {
        // Compares identity, not names. The entry is moved to `dropped` before the erase, and the
        // loop ends at once because the erase invalidates the iterator.
        if (it->get() == property.get()) {
            dropped.push_back(std::move(*it));
            order.erase(it);
            break;
        }
    }
    // The key it was admitted under: a reply may have changed its reference.
    const auto byRef = m_properties.byRef.find(property->Key());
    if (byRef != m_properties.byRef.end()) {
        dropped.push_back(std::move(byRef->second));
        m_properties.byRef.erase(byRef);
    }
    dropped.push_back(std::move(named->second));
    m_properties.byName.erase(named);
}

WQRESULT CHmiPlantObjectPropertySet::Remove(WQVARIANT names)
{
    CDurationTrace duration(kRemoveDuration);
    // Names of a string, or of the elements of arrays (nested ones too), in
    // order.
    std::vector<CWqString> removed;
    try {
        // The lambda receives itself as `self` because it cannot name itself. For ("A", ("B",
        // "C")) it collects A, B, C; values that are neither strings nor arrays are passed over.
        const auto collect = [&](const WQVARIANT& value, auto& self) -> void {
            if (value.vt == WQVT_STR) {
                removed.emplace_back(value.strVal);
            } else if ((value.vt & WQVT_ARRAY) != 0) {
                std::vector<CWqVariant> elements;
                ReadVariantElements(value, &elements);
                for (const CWqVariant& element : elements) {
                    self(element.Get(), self);
                }
            }
        };
        collect(names, collect);
    } catch (const std::bad_alloc&) {
        // What was collected is removed.
    }
    // Outlives the locked block, so the last references to the removed properties are not released
    // under the lock.
    CPlantPropertyContainer::InOrder dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(m_setLock);
        ResetCursor();
        try {
            // At most three entries per name; reserved first, so that no
            // removal stops half way.
            dropped.reserve(removed.size() * 3);
            for (const CWqString& name : removed) {
                RemoveName(name, dropped);
            }
        } catch (const std::bad_alloc&) {
            // The names removed so far stay removed.
        }
    }
    dropped.clear();  // released outside the lock
    WriteDurationLine(duration);
    // Names that match no property are no error, so the call reports success even when nothing was
    // removed.
    return ScriptCodePlant(WQ_S_OK);
}

}  // namespace CCLumora
