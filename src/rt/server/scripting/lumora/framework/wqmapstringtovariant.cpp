#include "framework/wqmapstringtovariant.h"

#include <algorithm>
#include <new>

#include "framework/queryinterface.h"
#include "framework/wqvariant.h"

namespace {

int32_t Compare(WQSTR a, WQSTR b) noexcept
{
    // Starts at 1 so that a comparison which writes no result reads as "a above b" and not as a
    // match.
    int32_t result = 1;
    WqCompareString(a, b, &result);
    return result;
}

// `*out` is cleared (kept, and the failure returned, when it cannot be) and
// receives a copy of `value`.
WQRESULT CopyOut(const WQVARIANT& value, WQVARIANT* out)
{
    // `out` has to be an initialized variant, because its old value is cleared first.
    const WQRESULT result = WqVariantClear(out);
    if (WQ_FAILED(result)) {
        return result;
    }
    WqVariantInit(out);
    // `value` is a stored entry, a by-value copy: its copy shares nothing
    // with the caller's storage.
    return WqVariantCopy(out, &value);
}

// Replaces `stored` by a by-value copy of `value` (empty when that fails).
WQRESULT StoreCopy(WQVARIANT& stored, const WQVARIANT& value)
{
    if (&stored == &value) {
        return WQ_S_OK;
    }
    WQRESULT result = WqVariantClear(&stored);
    if (WQ_FAILED(result)) {
        return result;
    }
    WqVariantInit(&stored);
    return VariantCopyByValue(value, &stored);
}

}  // namespace

// ---------------------------------------------------------------------------
// CWqMapStringToVariant
// ---------------------------------------------------------------------------

CWqMapStringToVariant& CWqMapStringToVariant::operator=(CWqMapStringToVariant&& other) noexcept
{
    if (&other != this) {
        // The own values are cleared before the swap, so `other` is left with an empty map.
        Clear();
        m_map.swap(other.m_map);
    }
    return *this;
}

WQRESULT CWqMapStringToVariant::SetValue(const CWqString& name, const WQVARIANT& value)
{
    WQVARIANT empty;
    WqVariantInit(&empty);
    // The empty variant goes in only when the name is new; a present entry keeps its old value
    // until StoreCopy clears it. Both cases then take the same path.
    auto inserted = m_map.try_emplace(name, empty);
    return StoreCopy(inserted.first->second, value);
}

const WQVARIANT* CWqMapStringToVariant::Find(const CWqString& name) const
{
    auto it = m_map.find(name);
    return it != m_map.end() ? &it->second : nullptr;
}

void CWqMapStringToVariant::Clear() noexcept
{
    for (auto& entry : m_map) {
        WqVariantClear(&entry.second);
    }
    m_map.clear();
}

// ---------------------------------------------------------------------------
// Snapshot
// ---------------------------------------------------------------------------

using Enum = CWqMapStringToVariant::CWqStringToVariantEnum;

Enum::~CWqStringToVariantEnum()
{
    ClearEntries();
}

void Enum::ClearEntries() noexcept
{
    for (Entry& entry : m_entries) {
        WqVariantClear(&entry.second);
    }
    m_entries.clear();
}

WQRESULT Enum::Create(const CWqMapStringToVariant& map, IWqMapStringToVariant** out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    auto* snapshot = new (std::nothrow) CWqStringToVariantEnum();
    if (snapshot == nullptr) {
        return WQ_E_OUTOFMEMORY;
    }
    // No reference has been taken yet, so a failed snapshot is deleted directly. A single value
    // that cannot be copied makes the whole creation fail, and `*out` stays as it was.
    const WQRESULT result = snapshot->CopyFromMap(map);
    if (WQ_FAILED(result)) {
        delete snapshot;
        return result;
    }
    snapshot->AddRef();
    *out = snapshot;
    return WQ_S_OK;
}

WQRESULT Enum::CopyFromMap(const CWqMapStringToVariant& map)
{
    ClearEntries();
    m_entries.reserve(map.Size());
    WQRESULT first = WQ_S_OK;
    for (const auto& pair : map) {
        WQVARIANT copy;
        WqVariantInit(&copy);
        // The map's values were stored by value.
        const WQRESULT result = WqVariantCopy(&copy, &pair.second);
        if (WQ_FAILED(result)) {
            // The entry is added empty and the loop goes on, so every key of the map is present
            // even when a value is not.
            WqVariantInit(&copy);
            if (WQ_SUCCEEDED(first)) {
                first = result;
            }
        }
        m_entries.emplace_back(pair.first, copy);
    }
    return first;
}

WQRESULT Enum::AddEntry(const CWqString& key, const WQVARIANT& value)
{
    auto it = m_entries.end();
    if (!m_entries.empty() && Compare(m_entries.back().first.Handle(), key.Handle()) >= 0) {
        it = LowerBound(key.Handle());
        if (it != m_entries.end() && Compare(it->first.Handle(), key.Handle()) == 0) {
            return StoreCopy(it->second, value);
        }
    }
    WQVARIANT copy;
    WqVariantInit(&copy);
    const WQRESULT result = VariantCopyByValue(value, &copy);
    try {
        m_entries.emplace(it, key, copy);
    } catch (...) {
        WqVariantClear(&copy);
        throw;
    }
    return result;
}

std::vector<Enum::Entry>::iterator Enum::LowerBound(WQSTR name)
{
    return std::lower_bound(
        m_entries.begin(), m_entries.end(), name,
        [](const Entry& entry, WQSTR key) { return Compare(entry.first.Handle(), key) < 0; });
}

Enum::Entry* Enum::Find(WQSTR name)
{
    // The lower bound may be the next larger key, so equality is checked separately: looking for b
    // among a and c lands on c and gives null.
    auto it = LowerBound(name);
    if (it != m_entries.end() && Compare(it->first.Handle(), name) == 0) {
        return &*it;
    }
    return nullptr;
}

WQRESULT Enum::QueryInterface(const IID& iid, void** out)
{
    // The array id is answered with the map interface too, so a caller that knows only arrays can
    // walk the values by index.
    static constexpr CCLumora::InterfaceEntry<Enum> kInterfaces[] = {
        CCLumora::InterfaceRow<Enum, IWqMapStringToVariant>(IID_IWqUnknown),
        CCLumora::InterfaceRow<Enum, IWqMapStringToVariant>(IID_IWqMapStringToVariant),
        CCLumora::InterfaceRow<Enum, IWqMapStringToVariant>(IID_IWqArrayVariant),
    };
    return CCLumora::QueryInterfaceFromTable(this, kInterfaces, iid, out);
}

WQRESULT Enum::Count(uint32_t* out)
{
    if (out == nullptr) {
        return WQ_E_FAIL;
    }
    *out = static_cast<uint32_t>(m_entries.size());
    return WQ_S_OK;
}

WQRESULT Enum::ElementAt(uint32_t index, WQVARIANT* out)
{
    if (out == nullptr || index >= m_entries.size()) {
        return WQ_E_FAIL;
    }
    return CopyOut(m_entries[index].second, out);
}

WQRESULT Enum::GetPtrAt(uint32_t index, WQVARIANT** out)
{
    // The variant stays owned by the snapshot; adding or clearing entries would invalidate the
    // pointer.
    if (out == nullptr || index >= m_entries.size()) {
        return WQ_E_FAIL;
    }
    *out = &m_entries[index].second;
    return WQ_S_OK;
}

WQRESULT Enum::HasKey(WQSTR name, bool* out)
{
    // A missing name is a success with false here, whereas GetValue fails for it.
    if (name == nullptr || out == nullptr) {
        return WQ_E_FAIL;
    }
    *out = Find(name) != nullptr;
    return WQ_S_OK;
}

WQRESULT Enum::GetKeyAt(uint32_t index, WQSTR* out)
{
    if (out == nullptr || index >= m_entries.size()) {
        return WQ_E_FAIL;
    }
    const WQSTR key = m_entries[index].first.Handle();
    *out = key != nullptr ? WqCopyString(key) : WqCreateString(L"");
    return WQ_S_OK;
}

WQRESULT Enum::GetValue(WQSTR name, WQVARIANT* out)
{
    if (name == nullptr || out == nullptr) {
        return WQ_E_FAIL;
    }
    const Entry* entry = Find(name);
    if (entry == nullptr) {
        return WQ_E_FAIL;
    }
    return CopyOut(entry->second, out);
}
