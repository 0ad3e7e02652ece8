// CHmiPlantObject: GetProperties, and the conversion of a member browse into
// properties that GetProperties and the property set's Add share.

#include <algorithm>
#include <iterator>
#include <new>
#include <string_view>
#include <vector>

#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/resultcodes.h"
#include "framework/tracing.h"
#include "framework/zyberrorswap.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/hmiplantobjectpropertyset.h"
#include "orvanel/plantpropertynames.h"
#include "orvanel/replycolumns.h"

// Turns a browse of the plant node's members into property objects and returns them to the script
// as a property set. GetProperties stores the filter, browses, and lets ReadPlantNodeMembers fill
// the shared container row by row, with CMemberFilter deciding how often each name is admitted.
// The container is cleared only once a browse has succeeded, and its ordered vector is emptied
// again after the set is built. When nothing was admitted the script gets an empty value and not
// an empty set.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr const char* kGetProperties = "CCLumora::CHmiPlantObject::GetProperties";
constexpr const char* kReadPlantNodeMembers = "CCLumora::CHmiPlantObject::ReadPlantNodeMembers";

// Values that cannot be compared count as different.
bool SameValue(const WQVARIANT& a, const WQVARIANT& b) noexcept
{
    int32_t order = 1;
    return WQ_SUCCEEDED(WqVariantCompare(&a, &b, &order)) && order == 0;
}

// How often a filter admits the name `name` (a string variant): the filter
// is empty (once), a string (once when equal), or the elements of an array
// of variants (once per equal element); anything else admits nothing.
class CMemberFilter {
public:
    // Reads an array filter once; its failure code, else 0.
    WQRESULT Open(const WQVARIANT& filter)
    {
        // Only the address is kept, so the filter has to outlive this object.
        m_filter = &filter;
        if (filter.vt == ArrayType::kVariant) {
            m_isArray = true;
            return ReadVariantElements(filter, &m_elements);
        }
        return WQ_S_OK;
    }
    bool IsArray() const noexcept { return m_isArray; }

    uint32_t Admissions(const WQVARIANT& name) const noexcept
    {
        if (m_isArray) {
            // Duplicates count: the filter array A, B, A admits the name A twice.
            uint32_t count = 0;
            for (const CWqVariant& element : m_elements) {
                count += SameValue(element.Get(), name) ? 1 : 0;
            }
            return count;
        }
        switch (m_filter->vt) {
            case WQVT_EMPTY:
                return 1;
            case WQVT_STR:
                return SameValue(*m_filter, name) ? 1 : 0;
            // A by-reference string ends here too, because its type carries the extra flag.
            default:
                return 0;
        }
    }

private:
    const WQVARIANT* m_filter = nullptr;
    bool m_isArray = false;
    std::vector<CWqVariant> m_elements;
};

// True for a reference value (type 51) that names a node: not null, not all
// zero.
bool HoldsReference(const WQVARIANT& value) noexcept
{
    return value.vt == WQVT_REF && value.refVal != nullptr &&
           std::any_of(std::begin(value.refVal->n), std::end(value.refVal->n),
                       [](uint32_t n) { return n != 0; });
}

const CWqString kGetPropertiesDuration =
    MakeDurationName(L"CCLumora::CHmiPlantObject::GetProperties");

}  // namespace

CWqString CHmiPlantObject::GetPropertyNameFromBrowseName(const WQVARIANT& browseName)
{
    WQSTR text = nullptr;
    if (browseName.vt == WQVT_STR) {
        text = browseName.strVal;
    } else if (browseName.vt == (WQVT_BYREF | WQVT_STR) && browseName.byref != nullptr) {
        text = *static_cast<const WQSTR*>(browseName.byref);
    }
    if (text == nullptr) {
        return CWqString();
    }
    const std::wstring_view whole(WqStringText(text), WqStringLen(text));
    const size_t dot = whole.find(L'.');
    if (dot == std::wstring_view::npos) {
        return CWqString();
    }
    CWqString name(whole.data() + dot + 1, static_cast<int32_t>(whole.size() - dot - 1));
    if (name.IsNull()) {
        // A name that could not be made is not a row without name.
        throw std::bad_alloc();
    }
    return name;
}

WQRESULT CHmiPlantObject::ReadPlantNodeMembers(const CBrowseResult& rows, const WQVARIANT& filter,
                                               CPlantPropertyContainer& properties)
{
    const WQRESULT status = AnswerStatus(rows.column[CBrowseResult::kStatus].Get());
    if (WQ_FAILED(status)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Got ErrorCode %2",
                     kReadPlantNodeMembers, static_cast<uint32_t>(status));
        return status;
    }
    ColumnView refs;
    ColumnView names;
    if (!refs.Open(rows.column[CBrowseResult::kNodeRefs].Get()) ||
        !names.Open(rows.column[CBrowseResult::kBrowseNames].Get())) {
        // An answer without data is no answer: it is not an empty node.
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 unable to access safearray",
                     kReadPlantNodeMembers);
        return WQ_E_INVALIDARG;
    }
    CMemberFilter admits;
    const WQRESULT filterRead = admits.Open(filter);
    if (WQ_FAILED(filterRead)) {
        return filterRead;
    }
    // A short column bounds the rows read, and fails the call.
    const uint32_t count = std::min(refs.Count(), names.Count());
    const bool complete = refs.Count() == names.Count();
    if (!complete) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 Columns of unequal length: %2 of %3 rows read", kReadPlantNodeMembers,
                     count, std::max(refs.Count(), names.Count()));
    }
    // One owner for every property made here: each holds this object.
    std::shared_ptr<CHmiPlantObject> owner;
    try {
        for (uint32_t row = 0; row < count; ++row) {
            CWqString name = GetPropertyNameFromBrowseName(names.At(row));
            if (name.IsNull() || name.Length() == 0) {
                continue;
            }
            const CWqVariant nameValue(name);
            const uint32_t admissions = admits.Admissions(nameValue.Get());
            if (admissions == 0) {
                continue;
            }
            const WQVARIANT refValue = refs.At(row);
            const CWqREF ref = VariantToREF(refValue);
            if (ref.IsEmpty() && HoldsReference(refValue)) {
                // The copy failed: not a row without reference.
                throw std::bad_alloc();
            }
            if (ref.IsEmpty()) {
                LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                             "%1 Row %2 without node reference skipped", kReadPlantNodeMembers,
                             row);
                continue;
            }
            if (!owner) {
                owner = MakeSharedInterfacePtr(this);
            }
            auto* const made =
                new (std::nothrow) CHmiPlantObjectProperty(owner, nameValue.Get(), ref);
            if (made == nullptr) {
                return WQ_E_OUTOFMEMORY;
            }
            const CPlantPropertyPtr property(made);
            for (uint32_t k = 0; k < admissions; ++k) {
                properties.Admit(property, ref, name);
            }
        }
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
    if (!complete) {
        return WQ_E_INVALIDARG;
    }
    return admits.IsArray() ? filterRead : status;
}

WQRESULT CHmiPlantObject::GetProperties(WQVARIANT filter, WQVARIANT* result)
{
    if (!m_plantModel) {
        return PLANTOBJECT_E_NOMODEL;
    }
    if (result == nullptr) {
        return ScriptCodePlant(WQ_E_POINTER);
    }
    CDurationTrace duration(kGetPropertiesDuration);

    // Kept by value: a by-reference filter, or one inside an array, is the
    // caller's storage. A filter that cannot be copied so is not kept. The
    // members are filtered by the argument itself (by reference it admits
    // nothing).
    CWqVariant kept;
    VariantCopyByValue(filter, kept.Ptr());  // stays empty when it fails
    m_propertyFilter = std::move(kept);

    WQRESULT code = WQ_S_OK;
    CWqVariant collected;
    try {
        CWqVariant browsed;
        REF* const node = CWqREF(m_nodeRef).Detach();
        if (node != nullptr) {
            browsed.Get().vt = WQVT_REF;
            browsed.Get().refVal = node;
        }
        // One request: the answer is handed over, not copied.
        CWqInterfacePtr<CBrowsingSourceHandler> handler(
            new (std::nothrow) CBrowsingSourceHandler(m_plantModel, CAnswerHandOver::kMove));
        CBrowseResult rows;
        code = handler ? handler->GetBrowsingSourceObjects(GetLanguage(), kBrowseMembers,
                                                           browsed.Ptr(), &rows)
                       : WQ_E_OUTOFMEMORY;
        if (WQ_SUCCEEDED(code)) {
            m_properties.Clear();
            code = ReadPlantNodeMembers(rows, filter, m_properties);
            if (WQ_FAILED(code)) {
                LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                             "%1 Failed , Browsing source Return ErrCode %2", kGetProperties,
                             static_cast<uint32_t>(code));
            } else if (!m_properties.byRef.empty()) {
                auto* const set = new (std::nothrow)
                    CHmiPlantObjectPropertySet(m_properties, MakeSharedInterfacePtr(this));
                if (set == nullptr) {
                    code = WQ_E_OUTOFMEMORY;
                } else {
                    collected.SetObject(static_cast<IScriptHmiPlantObjectPropertySet*>(set));
                    code = WQ_S_OK;
                }
            }
            // The maps stay until the next query or Dispose; the vector
            // was the call's own.
            m_properties.inOrder.clear();
        }
    } catch (const std::bad_alloc&) {
        m_properties.inOrder.clear();
        collected.Clear();
        code = WQ_E_OUTOFMEMORY;
    }
    if (WQ_SUCCEEDED(WqVariantClear(result))) {
        *result = collected.Detach();
    }
    m_lastResult = code;
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

}  // namespace CCLumora
