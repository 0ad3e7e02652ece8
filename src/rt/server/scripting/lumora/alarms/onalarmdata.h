// The alarms of one subscription as a script receives them: per alarm an
// error code, the name of its system and a name-to-value map of its
// attributes ("RaiseTime", "State", "AlarmText", ...), with the node, tag
// and connection references replaced by their names.
//
// COnAlarmData collects the converted batches inside a notification sink
// until they are delivered, as the three callback arguments or as the alarm
// list of a read-once promise. It has no lock: its sink calls it one
// notification at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "framework/wqinterfaceptr.h"
#include "framework/wqref.h"
#include "framework/wqstring.h"
#include "framework/wqvariant.h"
#include "hmigfx/services.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// Attribute ids of the alarm source, by the key they are stored under.
enum AlarmAttributeId : uint32_t {
    kAlarmAttributeParameterValues = 15,
    kAlarmAttributeFirstText = 16,  // "AlarmText" index 0 ... 24 index 8
    kAlarmAttributeLastText = 24,
    kAlarmAttributeTag = 43,
    kAlarmAttributeConnection = 63,
    kAlarmAttributeNotificationReason = 70,
};

// Kinds of ISystemSource::GetNames.
inline constexpr uint32_t kNameKindReference = 0;
inline constexpr uint32_t kNameKindConnection = 20;
inline constexpr uint32_t kNameKindSystem = 22;

// The key under which attribute `id` is stored; null for an id without key
// (the text ids 16 to 24 give "AlarmText").
const wchar_t* AlarmAttributeKey(uint32_t id) noexcept;

// A pointer with a use counter.
struct COnAlarmDataRecord {
    explicit COnAlarmDataRecord(void* pointer) noexcept : pointer(pointer) {}
    // The second pointer-sized field of `pair`; null for a null pair.
    explicit COnAlarmDataRecord(void* const* pair) noexcept : pointer(pair ? pair[1] : nullptr) {}

    void* pointer;
    uint32_t counter = 0;
};

class COnAlarmData {
public:
    // Names the references inside attribute values through `systemSource`
    // (may be null: references then get "").
    explicit COnAlarmData(CWqInterfacePtr<HmiGfx::ISystemSource> systemSource = nullptr);
    ~COnAlarmData() = default;
    COnAlarmData(const COnAlarmData&) = delete;
    COnAlarmData& operator=(const COnAlarmData&) = delete;

    // Converts one batch and appends its alarms. The status is kept; a
    // negative status is returned and adds nothing, a batch without event
    // identifiers gives WQ_E_FAIL (traced). An alarm whose attribute ids or
    // values cannot be read or converted is left out of all three lists.
    // Every element is read by its array's own element type: system names
    // only from an array of strings, event identifiers from references,
    // attribute ids and values from variants, errors from 32-bit integers;
    // a column of a type code the framework does not know has no rows. What
    // is kept (the status, the attribute values) is copied by value.
    // WQ_E_OUTOFMEMORY when memory runs out (the alarms converted before
    // stay collected); 0 otherwise.
    WQRESULT AddAlarmData(const WQVARIANT& status, const WQVARIANT& systemNames,
                          const WQVARIANT& eventIds, const WQVARIANT& attributeIds,
                          const WQVARIANT& attributeValues, const WQVARIANT& errors);

    // The three callback arguments into arguments[0..2] (overwritten; the
    // caller clears them; may be null): ArrayType::kVariant arrays of the
    // errors, the system names and the attribute maps. *count is 3, or 0
    // when nothing was collected (the arguments are then untouched). The
    // collection and its status are emptied in every case.
    void GetCallbackArguments(uint32_t* count, WQVARIANT* arguments);

    // Copies of the collected attribute maps (type 25); the caller clears
    // them. The collection is unchanged. May throw std::bad_alloc.
    std::vector<WQVARIANT> GetAlarms() const;

    size_t Count() const noexcept { return m_alarms.size(); }
    const WQVARIANT& Status() const noexcept { return m_status.Get(); }
    // Empties the three lists and the status.
    void Clear() noexcept;
    void ReleaseSystemSource() noexcept { m_systemSource.reset(); }

private:
    CWqVariant m_status;
    // Parallel: index i of each belongs to one alarm.
    std::vector<CWqVariant> m_errors;       // type 4, or empty
    std::vector<CWqVariant> m_systemNames;  // type 50, or empty
    std::vector<CWqVariant> m_alarms;       // type 25: IWqMapStringToVariant
    CWqInterfacePtr<HmiGfx::ISystemSource> m_systemSource;
};

// Decides whether an attribute may be stored; false rejects the alarm.
using AlarmAttributeFilter = std::function<bool(uint32_t id, const WQVARIANT& value)>;

// One alarm's attribute map from its ids (0x2004 over an array of 32-bit
// integers) and values (ArrayType::kVariant), each also by
// reference or as a variant by reference to such a list: WQ_E_INVALIDARG
// otherwise, `*map` untouched. An id without a value (a short value list) is
// skipped. A value of a type code the framework does not know, or one that
// cannot be copied by value (VariantCopyByValue), gives its failure and no
// map; every stored value is such a copy. A filter that rejects an
// attribute gives ALARMDATA_E_FILTERED and no map; with a filter,
// NotificationReason is not stored. "AlarmText" (nine values) is always
// present. In "AlarmParameterValues" a reference that gets no name stays
// the reference. On success `*map` (when given) receives the map with one
// reference, its keys in key order.
WQRESULT CreateAlarmAttributeMap(const WQVARIANT& ids, const WQVARIANT& values,
                                 CWqInterfacePtr<HmiGfx::ISystemSource> systemSource,
                                 IWqMapStringToVariant** map,
                                 const AlarmAttributeFilter& filter = nullptr);

// Asks the system source for the name of `ref` (of `kind`). Without a
// source, or when no name comes back, `*name` is left as it was; otherwise
// it becomes the name ("" for an empty answer).
void ResolveRefToName(const CWqREF& ref, uint32_t kind,
                      const CWqInterfacePtr<HmiGfx::ISystemSource>& systemSource, CWqString* name);

}  // namespace CCLumora
