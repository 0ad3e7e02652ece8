/*
 * Turns batches of alarm columns into per-alarm values for scripts and holds them until they are
 * fetched. AddAlarmData walks the columns row by row and has CreateAlarmAttributeMap build a map
 * for each alarm, which places the values by a sorted key table and has ResolveRefToName replace
 * references by names. The results go into three parallel lists, so an alarm is appended to all of
 * them or to none. GetCallbackArguments moves the lists out as arrays and empties the collection,
 * while GetAlarms hands out further references and leaves it as it is.
 */
#include "alarms/onalarmdata.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>
#include <utility>

#include "framework/arrayof.h"
#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/resultcodes.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "framework/wqarrayinterfaceimpl.h"
#include "framework/wqmapstringtovariant.h"
#include "framework/wqsafearray.h"

LUMORA_TRACE_UNIT(TessalyTraceEngine);

namespace CCLumora {

namespace {

// Ids 16 to 24 inclusive, so 24 - 16 + 1 = 9 texts; this is also the fixed length of the
// "AlarmText" array.
constexpr uint32_t kAlarmTextCount = kAlarmAttributeLastText - kAlarmAttributeFirstText + 1;

// Element i of a column whose own element type is `vt`; false when the
// column is of another type or shorter.
bool Has(const ColumnView& column, uint16_t vt, uint32_t i) noexcept
{
    // Row i exists only when the column has at least i + 1 elements. Callers keep i below a 32-bit
    // count, so the sum cannot wrap.
    return HoldsElementsOf(column, vt, i + 1);
}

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
// Must be at least the largest id in kKeyRows: slotById has kLastKeyedId + 1 entries and the
// KeyTable constructor writes to it by id without a range check. A new row with a larger id needs
// this raised with it.
constexpr uint32_t kLastKeyedId = 73;
// Every key of a map: the keyed ids and "AlarmText".
constexpr size_t kKeyCount = std::size(kKeyRows) + 1;
// Marks an id without a key. Slots are stored as uint8_t, so the number of keys has to stay below
// this value; the 38 rows and "AlarmText" use slots 0 to 38.
constexpr uint8_t kNoSlot = 0xFF;

// The keys in the order of a map (WqCompareString), worked out once, and
// for each id the place of its key in that order; read-only.
struct KeyTable {
    // Sorts row numbers instead of the keys themselves, so that each sorted place still leads back
    // to its row and therefore to its id. The number after the last row, kKeyCount - 1, stands for
    // "AlarmText", which belongs to nine ids and so gets a slot field of its own instead of an
    // entry in slotById.
    KeyTable()
    {
        std::array<CWqString, kKeyCount> keys;
        for (size_t k = 0; k < std::size(kKeyRows); ++k) {
            keys[k] = CWqString(kKeyRows[k].key);
        }
        keys[kKeyCount - 1] = CWqString(L"AlarmText");
        std::array<uint8_t, kKeyCount> order;
        for (size_t k = 0; k < kKeyCount; ++k) {
            order[k] = static_cast<uint8_t>(k);
        }
        std::sort(order.begin(), order.end(),
                  [&](uint8_t a, uint8_t b) { return CWqStringLess()(keys[a], keys[b]); });
        // Filled before the rows are entered, so ids in the gaps of the table, such as 30 or 34,
        // stay marked as having no key.
        slotById.fill(kNoSlot);
        for (size_t slot = 0; slot < kKeyCount; ++slot) {
            const uint8_t k = order[slot];
            keyBySlot[slot] = keys[k];
            if (k == kKeyCount - 1) {
                alarmTextSlot = static_cast<uint8_t>(slot);
            } else {
                slotById[kKeyRows[k].id] = static_cast<uint8_t>(slot);
            }
        }
    }
    std::array<CWqString, kKeyCount> keyBySlot;
    std::array<uint8_t, kLastKeyedId + 1> slotById;
    uint8_t alarmTextSlot = kNoSlot;
};

// Made at load, destroyed at unload.
const KeyTable kKeys;

const KeyTable& Keys()
{
    return kKeys;
}

// The value a variant by reference refers to (when it holds a value, not a
// further reference); any other value itself.
const WQVARIANT& Followed(const WQVARIANT& value) noexcept
{
    // Follows one level only. If the inner variant is itself a reference, the outer value is
    // returned unchanged and the caller's type check decides. The result refers into the caller's
    // data and lives no longer than that.
    if (value.vt == (WQVT_BYREF | WQVT_VARIANT) && value.byref != nullptr) {
        const auto& inner = *static_cast<const WQVARIANT*>(value.byref);
        if ((inner.vt & WQVT_BYREF) == 0) {
            return inner;
        }
    }
    return value;
}

// An array of the alarm's attribute ids or values: `value` (followed) of the
// array type `vt`, also by reference, over elements of that type.
bool OpenList(ColumnView& list, const WQVARIANT& value, uint16_t vt) noexcept
{
    const WQVARIANT& followed = Followed(value);
    return IsArrayOf(followed, vt, 0, ArrayReference::kOrByReference) && list.Open(followed);
}

// The empty text of names that are missing, made once and shared (texts
// never change once shared).
const CWqString kNoName(L"");

// A type-50 value sharing `name` ("" for a null name): no text is made.
CWqVariant NameValue(WQSTR name)
{
    CWqVariant value;
    value.Get().vt = WQVT_STR;
    // The variant owns the handle that WqCopyString returns, so the caller's own handle to the
    // name stays its own to release.
    value.Get().strVal = WqCopyString(name != nullptr ? name : kNoName.Handle());
    return value;
}

// "Tag" and "Connection": the name of the reference in the value, or "".
CWqVariant NamedReference(const WQVARIANT& value, uint32_t kind,
                          const CWqInterfacePtr<HmiGfx::ISystemSource>& systemSource)
{
    // Stays null if the reference counts as unnamed or the source gives no answer; NameValue then
    // turns null into "". The key is thus stored with a text in either case.
    CWqString name;
    const CWqREF ref = VariantToREF(value);
    // The two kinds have different tests for a usable reference: a connection needs only a nonzero
    // n[1], other kinds need a reference that is not empty. One that fails its test gives ""
    // without a call to the system source.
    const bool named =
        kind == kNameKindConnection ? ref.Get() != nullptr && ref.Get()->n[1] != 0 : !ref.IsEmpty();
    if (named) {
        ResolveRefToName(ref, kind, systemSource, &name);
    }
    return NameValue(name.Handle());
}

// "AlarmParameterValues" into `*out` (empty): a by-value copy of the value,
// in which an array of variants has each reference that gets a name
// replaced by the name; a reference without a name stays. The failure of
// the copy.
WQRESULT NamedParameters(const WQVARIANT& value,
                         const CWqInterfacePtr<HmiGfx::ISystemSource>& systemSource,
                         CWqVariant* out)
{
    // Copying comes first because the renaming below writes into the array; the caller's value is
    // never changed.
    CWqVariant copy;
    const WQRESULT copied = VariantCopyByValue(value, copy.Ptr());
    if (WQ_FAILED(copied)) {
        return copied;
    }
    // The copy is this code's own: the elements of a one-dimensional array
    // of variants are renamed in place, by their place in its storage (no
    // index arithmetic on its bounds).
    WQSAFEARRAY* const array = copy.Get().parray;
    // A value that is not a one-dimensional array of variants is no error: it is passed on as the
    // plain copy.
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    void* data = nullptr;
    if (copy.Get().vt != ArrayType::kVariant || array == nullptr ||
        WQ_FAILED(WqSafeArrayGetBounds(array, &dims, &bounds)) || dims != 1 || bounds == nullptr ||
        WQ_FAILED(WqSafeArrayAccessData(array, &data))) {
        *out = std::move(copy);
        return WQ_S_OK;
    }
    auto* const elements = static_cast<WQVARIANT*>(data);
    for (uint32_t i = 0; elements != nullptr && i < bounds[0].cElements; ++i) {
        WQVARIANT& element = elements[i];
        if (element.vt != WQVT_REF) {
            continue;
        }
        const CWqREF ref = VariantToREF(element);
        if (ref.IsEmpty()) {
            continue;
        }
        CWqString name;
        ResolveRefToName(ref, kNameKindReference, systemSource, &name);
        // An empty answer counts as no name here, so the script still gets the reference. This
        // differs from "Tag" and "Connection", where a missing name becomes "".
        if (name.IsNull() || name.Length() == 0) {
            continue;
        }
        CWqVariant text(name);
        // Checked before the element is touched: if the text could not be made, the original
        // reference stays in place.
        if (text.Get().vt == WQVT_STR && text.Get().strVal != nullptr) {
            // The element is a raw variant without a destructor, so the reference it holds has to
            // be released before it is overwritten.
            WqVariantClear(&element);
            element = text.Detach();
        }
    }
    WqSafeArrayUnaccessData(array);
    *out = std::move(copy);
    return WQ_S_OK;
}

// `values` moved into a new ArrayType::kVariant array in `*out` (empty);
// they are left empty. WQ_E_OUTOFMEMORY when the array cannot be made.
template <size_t N>
WQRESULT MoveIntoArray(std::array<CWqVariant, N>& values, WQVARIANT* out) noexcept
{
    // The values are detached only once the array exists and its storage is accessible, so a
    // failure leaves them with their owner. `*out` is written without being cleared first, which
    // is why it has to be empty on entry.
    CWqSafeArray array;
    void* data = nullptr;
    if (array.Create(WQVT_VARIANT, 1, static_cast<uint32_t>(N), 0) != WQ_S_OK ||
        WQ_FAILED(WqSafeArrayAccessData(array.Get(), &data)) || data == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    auto* const elements = static_cast<WQVARIANT*>(data);
    for (size_t i = 0; i < N; ++i) {
        elements[i] = values[i].Detach();
    }
    WqSafeArrayUnaccessData(array.Get());
    out->vt = ArrayType::kVariant;
    out->parray = array.Detach();
    return WQ_S_OK;
}

}  // namespace

// Searches the rows directly and does not use the sorted table. For example, 20 gives "AlarmText",
// 43 gives "Tag", and 25 or 30 gives null.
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

// The event identifiers decide how many alarms the batch has; the other columns are matched to
// them by index. With three events and two system names, the third alarm still gets in, with an
// empty name. With only two attribute lists, the third alarm is dropped, since no map can be built
// for it.
WQRESULT COnAlarmData::AddAlarmData(const WQVARIANT& status, const WQVARIANT& systemNames,
                                    const WQVARIANT& eventIds, const WQVARIANT& attributeIds,
                                    const WQVARIANT& attributeValues, const WQVARIANT& errors)
{
    // A caller may pass the reference it got from Status(); copying the member onto itself is then
    // skipped. If the copy fails, the previous status is kept, but the new one still decides the
    // result below.
    if (&status != &m_status.Get()) {
        CWqVariant copy;
        if (WQ_SUCCEEDED(VariantCopyByValue(status, copy.Ptr()))) {
            m_status = std::move(copy);
        }
    }
    // The status is converted as an unsigned number and reinterpreted as a result code, so a value
    // with the top bit set is a failure and ends the batch before any column is opened.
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
    // The identifiers themselves are not stored; the column serves to count the alarms and to
    // trace elements of another type.
    const uint32_t count = events.Count();
    if (count == 0) {
        LUMORA_TRACE(TessalyTraceEngine, kTraceLevelNotice,
                     "COnAlarmData::AddAlarmData() Received notification from AlarmService with "
                     "no alarms!");
        return WQ_E_FAIL;
    }
    // Room for the whole batch is taken in advance, so the three push_back calls at the end of the
    // loop do not reallocate. Otherwise memory could run out between two of them and leave the
    // lists with different lengths.
    try {
        m_errors.reserve(m_errors.size() + count);
        m_systemNames.reserve(m_systemNames.size() + count);
        m_alarms.reserve(m_alarms.size() + count);
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
    // Stands in for a missing id or value list. CreateAlarmAttributeMap rejects it as not being an
    // array, which is how such an alarm gets skipped.
    WQVARIANT empty;
    WqVariantInit(&empty);
    for (uint32_t i = 0; i < count; ++i) {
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
        const WQRESULT made = CreateAlarmAttributeMap(
            hasIds ? ids.At(i) : empty, hasValues ? values.At(i) : empty, m_systemSource, &map);
        // Running out of memory ends the batch, whereas other failures concern this one alarm and
        // the loop goes on with the next.
        if (made == WQ_E_OUTOFMEMORY) {
            // The alarms before this one stay collected, in line.
            return made;
        }
        if (WQ_FAILED(made)) {
            continue;
        }
        // Takes over the one reference that came with the map; it is passed on to the variant
        // below by detach, without a further AddRef.
        CWqInterfacePtr<IWqMapStringToVariant> held;
        held.attach(map);

        CWqVariant name;
        if (Has(names, WQVT_STR, i)) {
            name = NameValue(names.At(i).strVal);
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
        if (held) {
            alarm.Get().vt = WQVT_UNKNOWN;
            alarm.Get().punkVal = held.detach();
        }
        // Appended together and only after the map was made, so that a skipped alarm leaves no gap
        // and index i means the same alarm in each list.
        m_systemNames.push_back(std::move(name));
        m_errors.push_back(std::move(error));
        m_alarms.push_back(std::move(alarm));
    }
    return WQ_S_OK;
}

// Works in two stages: the arrays are first built in `made`, and only when all three exist are
// they handed to the caller. If one cannot be made, `*count` stays 0, `arguments` stays untouched
// and `made` releases what was built so far.
void COnAlarmData::GetCallbackArguments(uint32_t* count, WQVARIANT* arguments)
{
    const size_t n = m_errors.size();
    if (count != nullptr) {
        *count = 0;
    }
    if (n == 0) {
        Clear();
        return;
    }
    // This is the order in which the callback receives its arguments: errors, system names,
    // attribute maps.
    const std::array<std::vector<CWqVariant>*, 3> lists = {&m_errors, &m_systemNames, &m_alarms};
    std::array<CWqVariant, 3> made;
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
        // The array is asked for its element type; if that query fails, the preset variant type
        // stands. Combined with the array flag it forms the type code of the argument.
        uint16_t vt = WQVT_VARIANT;
        WqSafeArrayGetVartype(array.Get(), &vt);
        made[k].Get().vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
        made[k].Get().parray = array.Detach();
    }
    if (ok) {
        if (count != nullptr) {
            *count = 3;
        }
        if (arguments != nullptr) {
            // Ownership passes to the caller here. The old contents of `arguments` are not
            // cleared, so they must not hold anything that needs releasing.
            for (size_t k = 0; k < made.size(); ++k) {
                arguments[k] = made[k].Detach();
            }
        }
    }
    Clear();
}

std::vector<WQVARIANT> COnAlarmData::GetAlarms() const
{
    std::vector<WQVARIANT> out;
    // After this the loop does not allocate in the vector. A push_back that threw would lose the
    // reference held in `copy`, which is a raw variant that nothing clears.
    out.reserve(m_alarms.size());
    for (const CWqVariant& alarm : m_alarms) {
        WQVARIANT copy;
        WqVariantInit(&copy);
        // A map object this code made (type 25): the copy is one more
        // reference on it.
        WqVariantCopy(&copy, &alarm.Get());
        out.push_back(copy);
    }
    return out;
}

void COnAlarmData::Clear() noexcept
{
    // The system source is kept, so the object can collect further batches; ReleaseSystemSource is
    // the separate step that drops it.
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
    // Both views refer to the caller's arrays, which therefore have to stay unchanged until the
    // map is finished.
    ColumnView idColumn, valueColumn;
    if (!OpenList(idColumn, ids, WQVT_ARRAY | WQVT_I4) ||
        !OpenList(valueColumn, values, ArrayType::kVariant)) {
        return WQ_E_INVALIDARG;
    }
    using Enum = CWqMapStringToVariant::CWqStringToVariantEnum;
    Enum* const created = new (std::nothrow) Enum();
    if (created == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    CWqInterfacePtr<Enum> result(created);
    const KeyTable& keys = Keys();
    // Each key's value at its place in key order (a later id replaces an
    // earlier one), then appended in that order: no search per attribute.
    std::array<CWqVariant, kKeyCount> slots;
    // Tells a key whose value is empty from a key that did not occur: the first is stored in the
    // map, the second is not.
    std::array<bool, kKeyCount> present{};
    std::array<CWqVariant, kAlarmTextCount> texts;
    try {
        const uint32_t count =
            std::min(idColumn.Count(), valueColumn.Count());  // ids without a value are skipped
        for (uint32_t i = 0; i < count; ++i) {
            // A negative id becomes a large unsigned number, for instance -1 becomes 4294967295,
            // and is then ignored as lying above kLastKeyedId.
            const uint32_t id = static_cast<uint32_t>(idColumn.At(i).lVal);
            const WQVARIANT value = valueColumn.At(i);
            // Checked before the id is looked at, so a value of unknown type fails the whole map
            // even if its id has no key.
            if (!IsKnownTypeCode(value.vt)) {
                return WQ_E_INVALIDARG;
            }
            // The filter sees each attribute before it is converted, with references not yet
            // replaced by names, and also ids that are not stored. One rejection discards
            // everything gathered so far for this alarm.
            if (filter && !filter(id, value)) {
                return ALARMDATA_E_FILTERED;
            }
            CWqVariant stored;
            WQRESULT made = WQ_S_OK;
            if (id >= kAlarmAttributeFirstText && id <= kAlarmAttributeLastText) {
                made = VariantCopyByValue(value, stored.Ptr());
                if (WQ_FAILED(made)) {
                    return made;
                }
                // The id gives the index: 16 goes to element 0 and 18 to element 2. Texts that do
                // not occur stay empty, so the positions do not shift.
                texts[id - kAlarmAttributeFirstText] = std::move(stored);
                continue;
            }
            // The range test has to come first, because it guards the index into slotById.
            if (id > kLastKeyedId || keys.slotById[id] == kNoSlot ||
                (id == kAlarmAttributeNotificationReason && filter)) {
                continue;
            }
            switch (id) {
                case kAlarmAttributeTag:
                    stored = NamedReference(value, kNameKindReference, systemSource);
                    break;
                case kAlarmAttributeConnection:
                    stored = NamedReference(value, kNameKindConnection, systemSource);
                    break;
                case kAlarmAttributeParameterValues:
                    made = NamedParameters(value, systemSource, &stored);
                    break;
                default:
                    made = VariantCopyByValue(value, stored.Ptr());
                    break;
            }
            if (WQ_FAILED(made)) {
                return made;
            }
            const uint8_t slot = keys.slotById[id];
            // If an id occurs twice, the assignment releases the earlier value and the later one
            // remains.
            slots[slot] = std::move(stored);
            present[slot] = true;
        }
        // No id leads to this slot, so it is still empty, as MoveIntoArray needs. It is filled
        // even if the alarm has no texts, which gives the script an array of nine empty values.
        CWqVariant& textArray = slots[keys.alarmTextSlot];
        const WQRESULT textsMade = MoveIntoArray(texts, textArray.Ptr());
        if (WQ_FAILED(textsMade)) {
            return textsMade;
        }
        present[keys.alarmTextSlot] = true;
        // Counted first so that the map can reserve its exact size once. An alarm with only State
        // and Priority has three entries, "AlarmText" included.
        size_t entries = 0;
        for (const bool p : present) {
            entries += p ? 1 : 0;
        }
        result->Reserve(entries);
        // Slots are numbered in key order, so a rising walk meets the order that AppendInKeyOrder
        // relies on; nothing sorts the entries afterwards.
        for (size_t slot = 0; slot < kKeyCount; ++slot) {
            if (present[slot]) {
                result->AppendInKeyOrder(keys.keyBySlot[slot], slots[slot].Get());
                // The entry in the map now owns the value. Without the Detach, the destructor of
                // `slots` would release it a second time.
                slots[slot].Detach();
            }
        }
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
    // With a null `map` the caller learns only whether the conversion works; the finished map is
    // released on return.
    if (map != nullptr) {
        *map = result.detach();
    }
    return WQ_S_OK;
}

void ResolveRefToName(const CWqREF& ref, uint32_t kind,
                      const CWqInterfacePtr<HmiGfx::ISystemSource>& systemSource, CWqString* name)
{
    // Returning without touching `*name` lets callers preset a fallback; NamedReference and
    // NamedParameters start from a null name and test for that.
    if (!systemSource || name == nullptr) {
        return;
    }
    // GetNames takes and returns arrays, so the single reference is wrapped in an array of one
    // element. If it cannot be copied, the element stays empty and the source is asked all the
    // same.
    std::vector<WQVARIANT> items(1);
    WqVariantInit(&items[0]);
    REF* copy = nullptr;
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
    // The old name is dropped only once the source has returned at least one element. If reading
    // that element then fails, the name stays reset instead of going back to its former text.
    name->Reset();
    CWqVariant element;
    if (WQ_SUCCEEDED(names->ElementAt(0, element.Ptr()))) {
        *name = ValueText(element.Get());
    }
}

}  // namespace CCLumora
