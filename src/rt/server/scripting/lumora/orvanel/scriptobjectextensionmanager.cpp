#include "orvanel/scriptobjectextensionmanager.h"

#include <new>
#include <unordered_map>
#include <utility>

#include "common/scriptproxyobject.h"
#include "framework/moduleglobals.h"
#include "framework/scriptdispatch.h"
#include "framework/tracing.h"
#include "framework/wqvariant.h"
#include "hmishd/objecttypeextension.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

// Only "A" to "Z" fold, whatever the locale.
constexpr WQCHAR Fold(WQCHAR c) noexcept
{
    return c >= L'A' && c <= L'Z' ? static_cast<WQCHAR>(c + (L'a' - L'A')) : c;
}

// A name of the table: its own shared handle, or a caller's borrowed one
// for a look-up. Hash and comparison cover the same WqStringLen units.
struct NameKey {
    WQSTR text;
};

struct NameHash {
    size_t operator()(const NameKey& key) const noexcept
    {
        const WQCHAR* const units = WqStringText(key.text);
        const uint32_t length = WqStringLen(key.text);
        uint64_t h = 0xcbf29ce484222325ull;
        for (uint32_t i = 0; i < length; ++i) {
            h = (h ^ (static_cast<uint64_t>(Fold(units[i])) & 0xFFFFu)) * 0x100000001b3ull;
        }
        return static_cast<size_t>(h);
    }
};

struct NameEqual {
    bool operator()(const NameKey& a, const NameKey& b) const noexcept
    {
        const uint32_t length = WqStringLen(a.text);
        if (WqStringLen(b.text) != length) {
            return false;
        }
        const WQCHAR* const x = WqStringText(a.text);
        const WQCHAR* const y = WqStringText(b.text);
        for (uint32_t i = 0; i < length; ++i) {
            if (Fold(x[i]) != Fold(y[i])) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

// The process-wide name table: a slot per distinct folded name of the
// cached configuration list, and the slot of every list position. Built
// once, read-only afterwards, destroyed at module exit.
class ExtensionNameTable {
public:
    // Out of memory: throws std::bad_alloc and keeps no name.
    explicit ExtensionNameTable(const ExtensionConfigList& list) : m_slots(8)
    {
        try {
            m_slots.max_load_factor(1.0f);
            m_slotOfPosition.reserve(list.size());
            for (const ExtensionConfigEntry& entry : list) {
                auto found = m_slots.find(NameKey{entry.name.Handle()});
                if (found == m_slots.end()) {
                    const NameKey copy{WqCopyString(entry.name.Handle())};
                    try {
                        found = m_slots.emplace(copy, static_cast<uint32_t>(m_slots.size())).first;
                    } catch (...) {
                        WqDestroyString(copy.text);
                        throw;
                    }
                }
                m_slotOfPosition.push_back(found->second);
            }
        } catch (...) {
            DestroyNames();
            throw;
        }
    }
    ~ExtensionNameTable()
    {
        DestroyNames();
        NoteModuleObjectDestroyed(CModuleObject::kExtensionNameTable);
    }
    ExtensionNameTable(const ExtensionNameTable&) = delete;
    ExtensionNameTable& operator=(const ExtensionNameTable&) = delete;

    // The slot of `name`, or -1.
    int32_t Find(WQSTR name) const noexcept
    {
        const auto found = m_slots.find(NameKey{name});
        return found != m_slots.end() ? static_cast<int32_t>(found->second) : -1;
    }
    uint32_t SlotOf(size_t position) const noexcept { return m_slotOfPosition[position]; }
    size_t SlotCount() const noexcept { return m_slots.size(); }

private:
    void DestroyNames() noexcept
    {
        for (const auto& slot : m_slots) {
            WqDestroyString(slot.first.text);
        }
    }

    std::unordered_map<NameKey, uint32_t, NameHash, NameEqual> m_slots;
    std::vector<uint32_t> m_slotOfPosition;
};

namespace {

// Built by the first manager of the process from the cached list, which is
// the same for every later manager.
const ExtensionNameTable& NameTable(const ExtensionConfigList& list)
{
    static const ExtensionNameTable table(list);
    return table;
}

// The object a value holds when it can be called through a handler: type
// 25 or 53, not null.
IWqUnknown* ObjectOf(const WQVARIANT& value) noexcept
{
    if (value.vt == WQVT_DISPATCH) {
        return value.pdispVal;
    }
    return value.vt == WQVT_UNKNOWN ? value.punkVal : nullptr;
}

}  // namespace

CScriptObjectExtensionManager::CScriptObjectExtensionManager(const REF* node,
                                                             const CWqString& typeName,
                                                             const CWqString& prefixedTypeName,
                                                             IWqDispatch* object)
{
    const std::shared_ptr<const ExtensionConfigList> list = LoadExtensionConfiguration(
        std::wstring(typeName.Text(), typeName.Length()),
        std::wstring(prefixedTypeName.Text(), prefixedTypeName.Length()));
    m_names = &NameTable(*list);
    m_idBySlot.assign(m_names->SlotCount(), -1);
    m_members.reserve(list->size());

    // The node reference copy and the object are held only while the
    // extensions are made.
    REF* nodeCopy = nullptr;
    if (WQ_FAILED(WqCopyREF(node, &nodeCopy))) {
        nodeCopy = nullptr;
    }
    const CWqInterfacePtr<IWqDispatch> held(object);
    try {
        for (size_t position = 0; position < list->size(); ++position) {
            CreateExtension((*list)[position], position, nodeCopy, object);
        }
    } catch (...) {
        WqDestroyREF(nodeCopy);
        throw;
    }
    WqDestroyREF(nodeCopy);
}

void CScriptObjectExtensionManager::CreateExtension(const ExtensionConfigEntry& entry,
                                                    size_t position, const REF* node,
                                                    IWqDispatch* object)
{
    CWqInterfacePtr<IWqDispatch> created;
    if (WQ_FAILED(WqCreateInstance(&entry.classId, nullptr, &IID_IWqDispatch, nullptr,
                                   created.receive_void()))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelNotice,
                     "Create of Plant Object extension failed (name='%1', clsid='%2')", entry.name,
                     entry.classId);
        return;
    }
    CWqInterfacePtr<IScriptHmiObjectTypeExtension> extension;
    if (!created ||
        WQ_FAILED(
            created->QueryInterface(IID_IScriptHmiObjectTypeExtension, extension.receive_void())) ||
        !extension) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelDetail,
                     "Extension object (name='%1', clsid='%2') doesn't implement the "
                     "IScriptHmiObjectTypeExtension interface",
                     entry.name, entry.classId);
    } else if (WQ_FAILED(extension->Initialize(node, object))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelDetail,
                     "Extension object initialization failed (name='%1', clsid='%2')", entry.name,
                     entry.classId);
    }
    const int32_t id = kFirstExtensionId + static_cast<int32_t>(m_members.size());
    m_members.push_back({entry.name, id, std::move(created)});
    // Of names equal ignoring case, the last created one answers.
    m_idBySlot[m_names->SlotOf(position)] = id;
}

WQRESULT CScriptObjectExtensionManager::GetIDsOfNames(WQSTR* names, uint32_t count,
                                                      int32_t* ids) const noexcept
{
    if (count == 0) {
        return WQ_S_OK;
    }
    if (names == nullptr || ids == nullptr || m_names == nullptr) {
        return WQ_E_NOTFOUND;
    }
    WQRESULT result = WQ_S_OK;
    for (uint32_t i = 0; i < count; ++i) {
        // An entry the plant object's own table filled is its built-in
        // member: an extension of the same name never hides it.
        if (ids[i] != ScriptDispatch::kUnknownMemberId) {
            result = WQ_E_NOTFOUND;
            continue;
        }
        const int32_t slot = m_names->Find(names[i]);
        const int32_t id = slot >= 0 ? m_idBySlot[static_cast<size_t>(slot)] : -1;
        if (id < 0) {
            result = WQ_E_NOTFOUND;
            continue;
        }
        ids[i] = id;
    }
    return result;
}

WQRESULT CScriptObjectExtensionManager::Invoke(int32_t memberId, uint32_t kind,
                                               WQDISPPARAMS* params, WQVARIANT* result) const
{
    if (memberId < kFirstExtensionId ||
        static_cast<size_t>(memberId - kFirstExtensionId) >= m_members.size()) {
        return WQ_E_NOTFOUND;
    }
    IWqDispatch* const object =
        m_members[static_cast<size_t>(memberId - kFirstExtensionId)].object.get();
    if (object == nullptr) {
        return WQ_E_POINTER;
    }
    CWqVariant value;
    const WQRESULT code = object->Invoke(0, kind, params, value.Ptr());
    if (WQ_FAILED(code)) {
        // A read of a member without default member gives the extension
        // object itself, so that the script can go on to its other members.
        if ((kind & 0xFF) != WQ_INVOKE_PROPERTYGET) {
            return code;
        }
        if (result == nullptr) {
            return WQ_S_OK;
        }
        CWqVariant itself;
        itself.SetObject(object);
        const WQRESULT cleared = MoveToResult(itself, result);
        return WQ_FAILED(cleared) ? cleared : WQ_S_OK;
    }
    if (result == nullptr) {
        return code;
    }
    // An object that can be called goes out in a handler over it; a null
    // object, or one without IWqDispatch, goes out as it is.
    CWqVariant answer;
    if (IWqUnknown* const valueObject = ObjectOf(value.Get())) {
        auto* const handler = new (std::nothrow) CScriptPropertyAsFunctionHandler();
        if (handler == nullptr) {
            return WQ_E_OUTOFMEMORY;
        }
        const CWqInterfacePtr<CScriptPropertyAsFunctionHandler> owned(handler);
        handler->SetTargetObject(valueObject, 0);
        if (handler->Target() != nullptr) {
            answer.SetObject(handler);
        }
    }
    if (answer.Get().vt == WQVT_EMPTY) {
        answer = std::move(value);
    }
    const WQRESULT cleared = MoveToResult(answer, result);
    return WQ_FAILED(cleared) ? cleared : WQ_S_OK;
}

}  // namespace CCLumora
