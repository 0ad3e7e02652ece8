// Ordered name-to-value map, and the read-only snapshot of it that is handed
// out as an IWqMapStringToVariant object.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "framework/wqatomicrefcount.h"
#include "framework/wqstring.h"
#include "wqcore/wqcore.h"

class CWqMapStringToVariant {
public:
    class CWqStringToVariantEnum;
    using Map = std::map<CWqString, WQVARIANT, CWqStringLess>;

    CWqMapStringToVariant() = default;
    CWqMapStringToVariant(CWqMapStringToVariant&& other) noexcept : m_map(std::move(other.m_map))
    {
        other.m_map.clear();
    }
    CWqMapStringToVariant& operator=(CWqMapStringToVariant&& other) noexcept;
    // Clears every value.
    ~CWqMapStringToVariant() { Clear(); }

    CWqMapStringToVariant(const CWqMapStringToVariant&) = delete;
    CWqMapStringToVariant& operator=(const CWqMapStringToVariant&) = delete;

    // Stores a by-value copy of `value` (VariantCopyByValue) under `name`,
    // replacing the value stored there.
    // The status of clearing the old value (kept when that fails) or of the
    // copy (the entry is empty when that fails).
    WQRESULT SetValue(const CWqString& name, const WQVARIANT& value);
    // The value stored under `name`, or null.
    const WQVARIANT* Find(const CWqString& name) const;
    void Clear() noexcept;

    size_t Size() const noexcept { return m_map.size(); }
    bool Empty() const noexcept { return m_map.empty(); }
    Map::const_iterator begin() const noexcept { return m_map.begin(); }
    Map::const_iterator end() const noexcept { return m_map.end(); }

private:
    Map m_map;
};

// The snapshot: entries sorted by key, keys shared with the map, values owned
// copies. Immutable once handed out. Every bad argument, an index out of
// range and a missing name give WQ_E_FAIL.
class CWqMapStringToVariant::CWqStringToVariantEnum final : public IWqMapStringToVariant {
public:
    CWqStringToVariantEnum() noexcept = default;

    // A new snapshot of `map` with one reference in `*out` (overwritten).
    static WQRESULT Create(const CWqMapStringToVariant& map, IWqMapStringToVariant** out);

    // Replaces the entries by the map's, in its (key) order. A value whose
    // copy fails stays empty; the first such failure is returned.
    WQRESULT CopyFromMap(const CWqMapStringToVariant& map);
    // Adds a by-value copy of `value` under `key` at its place in key order
    // (entries
    // added in key order are appended); a present key gets the new value.
    WQRESULT AddEntry(const CWqString& key, const WQVARIANT& value);
    // Room for `count` entries in all.
    void Reserve(size_t count) { m_entries.reserve(count); }
    // Appends `key` with `value`, which the snapshot takes over (the caller
    // no longer clears it). The caller appends in key order: `key` sorts
    // after every key present. May throw std::bad_alloc; `value` is then
    // still the caller's.
    void AppendInKeyOrder(const CWqString& key, const WQVARIANT& value)
    {
        m_entries.emplace_back(key, value);
    }

    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    // IWqUnknown, IWqMapStringToVariant and IWqArrayVariant.
    WQRESULT QueryInterface(const IID& iid, void** out) override;

    WQRESULT Count(uint32_t* out) override;
    // `*out` is cleared and receives a copy of the entry's value; when it
    // cannot be cleared it keeps its value and that failure is returned.
    WQRESULT ElementAt(uint32_t index, WQVARIANT* out) override;
    WQRESULT GetPtrAt(uint32_t index, WQVARIANT** out) override;

    WQRESULT HasKey(WQSTR name, bool* out) override;
    // The caller owns the returned string ("" for a null key).
    WQRESULT GetKeyAt(uint32_t index, WQSTR* out) override;
    // As ElementAt for the value stored under `name`.
    WQRESULT GetValue(WQSTR name, WQVARIANT* out) override;

    virtual ~CWqStringToVariantEnum();

private:
    using Entry = std::pair<CWqString, WQVARIANT>;

    void ClearEntries() noexcept;
    // First entry whose key does not compare below `name`.
    std::vector<Entry>::iterator LowerBound(WQSTR name);
    // The entry whose key equals `name`, or null.
    Entry* Find(WQSTR name);

    std::vector<Entry> m_entries;
    CWqAtomicRefCount m_refCount;
};
