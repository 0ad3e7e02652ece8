/*
 * Turns batches of alarm columns into three parallel lists (errors, system names, attribute maps)
 * and hands them out as callback arguments or as copies. AddAlarmData walks the rows and lets
 * CreateAlarmAttributeMap build a map for a row from its ids and values; tag, connection and
 * parameter references met there pass through ResolveRefToName, which asks the system source, and
 * are stored as strings. The keys come from one table built at load and indexed by attribute id.
 * GetCallbackArguments moves the lists out and empties the object, so GetAlarms sees the collected
 * maps only when it is called first.
 */
#include "alarms/onalarmdata.h"

#include <array>
#include <new>
#include <utility>

#include "framework/columnview.h"
#include "framework/resultcodes.h"
#include "framework/tracing.h"
#include "framework/wqarrayinterfaceimpl.h"
#include "framework/wqmapstringtovariant.h"
#include "framework/wqsafearray.h"

LUMORA_TRACE_UNIT(TessalyTraceEngine);

namespace CCLumora {

namespace {

// 24 - 16 + 1 = 9, the number of "AlarmText" slots.
constexpr uint32_t kAlarmTextCount = kAlarmAttributeLastText - kAlarmAttributeFirstText + 1;

// Element i of a column whose own element type is `vt`; false when the
// column is of another type or shorter.
bool Has(const ColumnView& column, uint16_t vt, uint32_t i) noexcept
{
    // AddAlarmData reads strVal or lVal of an element without looking at a type tag, so the
    // column's element type has to be checked before the element is touched.
    return column.ElementType() == vt && i < column.Count();
}

// The rows feed both the id-indexed KeyTable and the search in AlarmAttributeKey, so a row added
// to kKeyRows takes effect in both.
struct KeyRow {
    uint32_t id;
    const wchar_t* key;
};

// Ids stored under a key of their own; the text ids 16 to 24 and
// NotificationReason are handled apart.
constexpr KeyRow kKeyRows[] = {
    {1, L"InstanceID"},
    {2, L"RaiseTime"},
    {3, L"AcknowledgmentTime"},
    {4, L"ClearTime"},
    {5, L"ResetTime"},
    {6, L"State"},
    {7, L"TextColor"},
    {8, L"BackColor"},
    {9, L"Flashing"},
    {10, L"EventText"},
    {11, L"SourceType"},
    {12, L"AlarmClassName"},
    {13, L"StateMachine"},
    {14, L"Priority"},
    {kAlarmAttributeParameterValues, L"AlarmParameterValues"},
    {29, L"InfoText"},
    {31, L"Origin"},
    {32, L"Area"},
    {33, L"LoopInAlarm"},
    {35, L"SuppressionState"},
    {36, L"ModificationTime"},
    {40, L"Value"},
    {41, L"ValueQuality"},
    {42, L"ValueLimit"},
    {kAlarmAttributeTag, L"Tag"},
    {44, L"HostName"},
    {45, L"UserName"},
    {46, L"StateText"},
    {59, L"ChangeReason"},
    {61, L"AlarmClassSymbol"},
    {62, L"SystemSeverity"},
    {kAlarmAttributeConnection, L"Connection"},
    {64, L"DeadBand"},
    {67, L"ID"},
    {68, L"SourceID"},
    {kAlarmAttributeNotificationReason, L"NotificationReason"},
    {71, L"Name"},
    {73, L"AlarmGroupID"},
};
// Must be the highest id in kKeyRows: it sizes byId (74 entries, 0 to 73), which the KeyTable
// constructor fills without a range check, and it bounds the incoming ids before they index the
// table.
constexpr uint32_t kLastKeyedId = 73;

// The keys as framework strings, by id; read-only.
struct KeyTable {
    // Ids without a row, such as 30 or 34, keep a default string; CreateAlarmAttributeMap
    // recognises them with IsNull and skips the attribute.
    KeyTable()
    {
        for (const KeyRow& row : kKeyRows) {
            byId[row.id] = CWqString(row.key);
        }
        alarmText = CWqString(L"AlarmText");
    }
    std::array<CWqString, kLastKeyedId + 1> byId;
    CWqString alarmText;
};

// Made at load, destroyed at unload.
const KeyTable kKeys;

const KeyTable& Keys()
{
    return kKeys;
}

// A type-50 value holding `name` ("" for a null name).
CWqVariant NameValue(const CWqString& name)
{
    return CWqVariant(name.IsNull() ? CWqString(L"") : name);
}

// The text of a name answer: a string directly, nothing for an empty value,
// any other value only when it converts to a string.
bool TextOf(const WQVARIANT& value, CWqString* text)
{
    if (value.vt == WQVT_STR) {
        *text = value.strVal;
        return true;
    }
    // Stops an empty value before the conversion below and leaves *text alone, so ResolveRefToName
    // ends with the name it has just reset.
    if (value.vt == WQVT_EMPTY) {
        return false;
    }
    CWqVariant converted;
    if (WQ_SUCCEEDED(WqVariantChangeType(converted.Ptr(), &value, 0, WQVT_STR)) &&
        converted.Get().vt == WQVT_STR) {
        *text = converted.Get().strVal;
        return true;
    }
    return false;
}

// "Tag" and "Connection": the name of the reference in the value, or "".
CWqVariant NamedReference(const WQVARIANT& value, uint32_t kind,
                          const CWqInterfacePtr<HmiGfx::ISystemSource>& systemSource)
{
    CWqString name;
    const CWqREF ref = VariantToREF(value);
    // A connection counts as set by n[1] alone, after a null check that guards the access; the
    // other kind is judged by IsEmpty. A reference that is not set gets "" without a call to the
    // system source.
    const bool named =
        kind == kNameKindConnection ? ref.Get() != nullptr && ref.Get()->n[1] != 0 : !ref.IsEmpty();
    if (named) {
        ResolveRefToName(ref, kind, systemSource, &name);
    }
    return NameValue(name);
}

// "AlarmParameterValues": an array of variants gets its references named;
// anything else is stored as it is.
CWqVariant NamedParameters(const WQVARIANT& value,
                           const CWqInterfacePtr<HmiGfx::ISystemSource>& systemSource)
{
    CWqVariant out;
    uint16_t vt = WQVT_EMPTY;
    WQSAFEARRAY* copy = nullptr;
    // The variant's tag and the array's own element type must both say variant, because the loop
    // below reads and writes elements as variants. The copy comes last in the chain, so a failed
    // earlier test leaves nothing to free, and the caller's array is never modified.
    if (value.vt != (WQVT_ARRAY | WQVT_VARIANT) || value.parray == nullptr ||
        WQ_FAILED(WqSafeArrayGetVartype(value.parray, &vt)) || vt != WQVT_VARIANT ||
        WQ_FAILED(WqSafeArrayCopy(value.parray, &copy)) || copy == nullptr) {
        WqVariantCopy(out.Ptr(), &value);
        return out;
    }
    CWqSafeArray array(copy);
    uint32_t count = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    uint32_t dims = 0;
    // An array with more than one dimension leaves count at 0 and is passed on as a plain copy,
    // its references not named.
    if (WQ_SUCCEEDED(WqSafeArrayGetBounds(array.Get(), &dims, &bounds)) && dims == 1 &&
        bounds != nullptr) {
        count = bounds[0].cElements;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Indices follow the array's own lower bound: with lLbound 1 and three elements, i runs
        // from 0 to 2 and index from 1 to 3.
        const int32_t index = bounds[0].lLbound + static_cast<int32_t>(i);
        CWqVariant element;
        if (WQ_FAILED(WqSafeArrayGetElement(array.Get(), &index, element.Ptr())) ||
            element.Get().vt != WQVT_REF) {
            continue;
        }
        const CWqREF ref = VariantToREF(element.Get());
        // An empty reference stays in the array as a reference, whereas NamedReference turns one
        // into "".
        if (ref.IsEmpty()) {
            continue;
        }
        CWqString name;
        ResolveRefToName(ref, kNameKindReference, systemSource, &name);
        const CWqVariant text = NameValue(name);
        WqSafeArrayPutElement(array.Get(), &index, &text.Get());
    }
    WqSafeArrayGetVartype(array.Get(), &vt);
    out.Get().vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
    out.Get().parray = array.Detach();
    return out;
}

}  // namespace

// Searches the constant rows instead of kKeys, so it depends on no load-time construction and
// allocates nothing. The result is a string literal or null and is not to be freed.
const wchar_t* AlarmAttributeKey(uint32_t id) noexcept
{
    if (id >= kAlarmAttributeFirstText && id <= kAlarmAttributeLastText) {
        return L"AlarmText";
    }
    for (const KeyRow& row : kKeyRows) {
        if (row.id == id) {
            return row.key;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// COnAlarmData
// ---------------------------------------------------------------------------

COnAlarmData::COnAlarmData(CWqInterfacePtr<HmiGfx::ISystemSource> systemSource)
    : m_systemSource(std::move(systemSource))
{
}

WQRESULT COnAlarmData::AddAlarmData(const WQVARIANT& status, const WQVARIANT& systemNames,
                                    const WQVARIANT& eventIds, const WQVARIANT& attributeIds,
                                    const WQVARIANT& attributeValues, const WQVARIANT& errors)
{
    // Skips the copy when the caller passes back the reference it got from Status(). Otherwise the
    // copy is made aside first, so a failed copy leaves the previous status in place.
    if (&status != &m_status.Get()) {
        CWqVariant copy;
        if (WQ_SUCCEEDED(WqVariantCopy(copy.Ptr(), &status))) {
            m_status = std::move(copy);
        }
    }
    // The status is taken as a 32-bit pattern: 0x80000001 read as unsigned becomes a negative code
    // through the cast and ends the call. The status has already been stored by then, so Status()
    // still reports it.
    const WQRESULT code = static_cast<WQRESULT>(VariantToUInt32(status));
    if (WQ_FAILED(code)) {
        return code;
    }
    // Columns that cannot be opened have no rows.
    ColumnView names, events, ids, values, codes;
    names.Open(systemNames);
    events.Open(eventIds);
    ids.Open(attributeIds);
    values.Open(attributeValues);
    codes.Open(errors);
    // The event identifiers alone set the number of rows; the other columns may be shorter and are
    // checked row by row.
    const uint32_t count = events.Count();
    if (count == 0) {
        LUMORA_TRACE(TessalyTraceEngine, kTraceLevelNotice,
                     "COnAlarmData::AddAlarmData() Received notification from AlarmService with "
                     "no alarms!");
        return WQ_E_FAIL;
    }
    try {
        // Room for the whole batch is reserved before the first row, so the three push_back calls
        // at the end of a row cannot reallocate and fail halfway, which would leave the lists with
        // different lengths.
        m_errors.reserve(m_errors.size() + count);
        m_systemNames.reserve(m_systemNames.size() + count);
        m_alarms.reserve(m_alarms.size() + count);
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
    // Takes the place of missing ids or values. Its type is not an array, so
    // CreateAlarmAttributeMap answers WQ_E_INVALIDARG and the row is dropped.
    WQVARIANT empty;
    WqVariantInit(&empty);
    for (uint32_t i = 0; i < count; ++i) {
        // Only traced: the identifier is not stored anywhere, so the alarm is still converted and
        // kept.
        if (!Has(events, WQVT_REF, i)) {
            LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError,
                         "COnAlarmData::AddAlarmData - eventIDArray GetElement failed");
        }
        const bool hasIds = Has(ids, WQVT_VARIANT, i);
        if (!hasIds) {
            LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError,
                         "COnAlarmData::OnAlarm - attributeIDArray GetElement failed");
        }
        const bool hasValues = Has(values, WQVT_VARIANT, i);
        if (!hasValues) {
            LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError,
                         "COnAlarmData::OnAlarm - attrValuesArray GetElement failed");
        }
        IWqMapStringToVariant* map = nullptr;
        if (WQ_FAILED(CreateAlarmAttributeMap(hasIds ? ids.At(i) : empty,
                                              hasValues ? values.At(i) : empty, m_systemSource,
                                              &map))) {
            // Leaves before anything is appended, so the lists stay parallel; the remaining rows
            // are still converted.
            continue;
        }
        CWqInterfacePtr<IWqMapStringToVariant> held;
        held.attach(map);

        // A name or error of the wrong type leaves an empty variant that is appended all the same,
        // so an index still means the same alarm in each list.
        CWqVariant name;
        if (Has(names, WQVT_STR, i)) {
            name = NameValue(CWqString(names.At(i).strVal));
        } else {
            LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError,
                         "COnAlarmData::AddAlarmData - sysIDArray GetElement failed");
        }
        CWqVariant error;
        if (Has(codes, WQVT_I4, i)) {
            error.Get().vt = WQVT_I4;
            error.Get().lVal = codes.At(i).lVal;
        } else {
            LUMORA_TRACE(TessalyTraceEngine, kTraceLevelError,
                         "COnAlarmData::AddAlarmData - errorArray GetElement failed");
        }
        CWqVariant alarm;
        // The map's single reference moves from the pointer into the variant, so no further AddRef
        // is needed and clearing the variant gives it up.
        if (held) {
            alarm.Get().vt = WQVT_UNKNOWN;
            alarm.Get().punkVal = held.detach();
        }
        m_systemNames.push_back(std::move(name));
        m_errors.push_back(std::move(error));
        m_alarms.push_back(std::move(alarm));
    }
    return WQ_S_OK;
}

void COnAlarmData::GetCallbackArguments(uint32_t* count, WQVARIANT* arguments)
{
    // One list's size serves for all three, since AddAlarmData appends to them together.
    const size_t n = m_errors.size();
    if (count != nullptr) {
        *count = 0;
    }
    if (n == 0) {
        // Without alarms there may still be a status, kept from a batch that failed, and it has to
        // go too.
        Clear();
        return;
    }
    const std::array<std::vector<CWqVariant>*, 3> lists = {&m_errors, &m_systemNames, &m_alarms};
    std::array<CWqVariant, 3> made;
    // All or nothing: if one array cannot be made, those already finished are freed with `made`,
    // *count stays 0 and the arguments are not written.
    bool ok = true;
    for (size_t k = 0; k < lists.size() && ok; ++k) {
        CWqSafeArray array;
        ok = array.Create(WQVT_VARIANT, 1, static_cast<uint32_t>(n), 0) == WQ_S_OK;
        void* data = nullptr;
        if (!ok || WQ_FAILED(WqSafeArrayAccessData(array.Get(), &data)) || data == nullptr) {
            ok = false;
            break;
        }
        auto* elements = static_cast<WQVARIANT*>(data);
        // The collection is emptied below: its values move into the arrays.
        std::vector<CWqVariant>& list = *lists[k];
        for (size_t i = 0; i < n; ++i) {
            elements[i] = list[i].Detach();
        }
        WqSafeArrayUnaccessData(array.Get());
        uint16_t vt = WQVT_VARIANT;
        WqSafeArrayGetVartype(array.Get(), &vt);
        made[k].Get().vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
        made[k].Get().parray = array.Detach();
    }
    if (ok) {
        if (count != nullptr) {
            *count = 3;
        }
        // Detach passes ownership of the arrays to the caller. With null arguments the arrays are
        // freed on return, although *count still says 3.
        if (arguments != nullptr) {
            for (size_t k = 0; k < made.size(); ++k) {
                arguments[k] = made[k].Detach();
            }
        }
    }
    // Also needed after a failure, when some lists may already hold only variants emptied by
    // Detach.
    Clear();
}

std::vector<WQVARIANT> COnAlarmData::GetAlarms() const
{
    std::vector<WQVARIANT> out;
    // The copies are raw variants without a destructor; reserving first means push_back cannot
    // throw while a copy has no owner.
    out.reserve(m_alarms.size());
    for (const CWqVariant& alarm : m_alarms) {
        WQVARIANT copy;
        WqVariantInit(&copy);
        WqVariantCopy(&copy, &alarm.Get());
        out.push_back(copy);
    }
    return out;
}

// The system source is kept, so the object can collect further batches afterwards.
void COnAlarmData::Clear() noexcept
{
    m_status.Clear();
    m_errors.clear();
    m_systemNames.clear();
    m_alarms.clear();
}

// ---------------------------------------------------------------------------
// Attribute maps
// ---------------------------------------------------------------------------

WQRESULT CreateAlarmAttributeMap(const WQVARIANT& ids, const WQVARIANT& values,
                                 CWqInterfacePtr<HmiGfx::ISystemSource> systemSource,
                                 IWqMapStringToVariant** map, const AlarmAttributeFilter& filter)
{
    if (ids.vt != (WQVT_ARRAY | WQVT_I4) || values.vt != (WQVT_ARRAY | WQVT_VARIANT) ||
        ids.parray == nullptr || values.parray == nullptr) {
        return WQ_E_INVALIDARG;
    }
    ColumnView idColumn, valueColumn;
    // A variant's tag and its array's element type are stored separately and could differ. Since
    // lVal is read directly below, the element types are checked as well as the tags.
    if (!idColumn.Open(ids) || idColumn.ElementType() != WQVT_I4 || !valueColumn.Open(values) ||
        valueColumn.ElementType() != WQVT_VARIANT) {
        return WQ_E_INVALIDARG;
    }
    using Enum = CWqMapStringToVariant::CWqStringToVariantEnum;
    Enum* const created = new (std::nothrow) Enum();
    if (created == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    CWqInterfacePtr<Enum> result(created);
    // Texts may arrive in any order or not at all, so they are gathered by slot and stored after
    // the loop.
    std::array<CWqVariant, kAlarmTextCount> texts;
    const KeyTable& keys = Keys();
    try {
        for (uint32_t i = 0; i < idColumn.Count(); ++i) {
            if (i >= valueColumn.Count()) {
                break;  // ids without a value
            }
            const uint32_t id = static_cast<uint32_t>(idColumn.At(i).lVal);
            const WQVARIANT element = valueColumn.At(i);
            const WQVARIANT* const value = &element;
            // The filter runs before the key lookup, so it also sees text ids and ids that are
            // never stored, and it gets references before they are named. On a rejection the
            // partly filled map is dropped with `result`.
            if (filter && !filter(id, *value)) {
                return ALARMDATA_E_FILTERED;
            }
            if (id >= kAlarmAttributeFirstText && id <= kAlarmAttributeLastText) {
                CWqVariant copy;
                if (WQ_SUCCEEDED(WqVariantCopy(copy.Ptr(), value))) {
                    // Id 18 goes to slot 18 - 16 = 2. If an id occurs twice, the later value wins.
                    texts[id - kAlarmAttributeFirstText] = std::move(copy);
                }
                continue;
            }
            // The range test must come before the table access. It also stops a negative id, which
            // the cast to unsigned has turned into a very large number.
            if (id > kLastKeyedId || keys.byId[id].IsNull() ||
                (id == kAlarmAttributeNotificationReason && filter)) {
                continue;
            }
            const CWqString& key = keys.byId[id];
            switch (id) {
                case kAlarmAttributeTag:
                    result->AddEntry(
                        key, NamedReference(*value, kNameKindReference, systemSource).Get());
                    break;
                case kAlarmAttributeConnection:
                    result->AddEntry(
                        key, NamedReference(*value, kNameKindConnection, systemSource).Get());
                    break;
                case kAlarmAttributeParameterValues:
                    result->AddEntry(key, NamedParameters(*value, systemSource).Get());
                    break;
                // Other attributes are stored unchanged, even when the value is a reference.
                default:
                    result->AddEntry(key, *value);
                    break;
            }
        }
        // Built even when no text arrived: ids 16 and 18 alone give nine values with indices 0 and
        // 2 filled. After Detach the raw variants own the texts and nothing frees them
        // automatically, hence the clearing loop once the array is made.
        std::vector<WQVARIANT> textValues;
        textValues.reserve(texts.size());
        for (CWqVariant& text : texts) {
            textValues.push_back(text.Detach());
        }
        CWqVariant textArray;
        VariantFromVariantVector(textValues, textArray.Ptr());
        for (WQVARIANT& text : textValues) {
            WqVariantClear(&text);
        }
        result->AddEntry(keys.alarmText, textArray.Get());
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
    // With a null `map` the finished map is released on return and only the result code remains.
    if (map != nullptr) {
        *map = result.detach();
    }
    return WQ_S_OK;
}

// GetNames works on lists, so the single reference is wrapped in an array of one and only element
// 0 of the answer is read.
void ResolveRefToName(const CWqREF& ref, uint32_t kind,
                      const CWqInterfacePtr<HmiGfx::ISystemSource>& systemSource, CWqString* name)
{
    if (!systemSource || name == nullptr) {
        return;
    }
    std::vector<WQVARIANT> items(1);
    WqVariantInit(&items[0]);
    REF* copy = nullptr;
    // The array created below takes over `items`, so it needs a REF of its own; the caller's
    // reference stays untouched.
    if (WqCopyREF(ref.Get(), &copy) == WQ_S_OK) {
        items[0].vt = WQVT_REF;
        items[0].refVal = copy;
    }
    CWqInterfacePtr<IWqArrayVariant> refs;
    if (WQ_FAILED(
            WqInternal::CWqArrayInterfaceImplVariant::Create(std::move(items), refs.receive()))) {
        return;
    }
    CWqInterfacePtr<IWqArrayVariant> names;
    uint32_t count = 0;
    if (WQ_FAILED(systemSource->GetNames(kind, refs.get(), names.receive())) || !names ||
        WQ_FAILED(names->Count(&count)) || count == 0) {
        return;
    }
    // From here on the source has answered, so the old name is dropped even if element 0 yields no
    // text; NameValue then makes "" of it.
    name->Reset();
    CWqVariant element;
    CWqString text;
    if (WQ_SUCCEEDED(names->ElementAt(0, element.Ptr())) && TextOf(element.Get(), &text)) {
        *name = std::move(text);
    }
}

}  // namespace CCLumora
