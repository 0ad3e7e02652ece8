// MemRuntime.AssetInfo and MemRuntime.OperatorNote (memruntime/extensions.h).
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "extensions/extensionbase.h"
#include "plant/lookup.h"
#include "sources/common.h"
#include "sources/core.h"
#include "wqcore/wqhost.h"

namespace MemRuntime::internal {

namespace {

// The core the registered classes serve, and the notes by node reference.
struct ExampleState {
    // Guards both fields below. No code here holds it together with the core's own mutex, so the
    // two have no lock order to keep.
    std::mutex mutex;
    std::shared_ptr<Core> core;
    // Keyed by node rather than by extension object, so a note outlives the object that wrote it,
    // and a later object for the same node reads it. UnregisterExampleExtensions empties the map.
    std::map<std::array<uint32_t, 6>, std::wstring> notes;
};
ExampleState& TheState()
{
    // Allocated once and never deleted, so code that still runs during process exit finds a valid
    // mutex and map.
    static ExampleState* state = new ExampleState();
    return *state;
}

// Turns the six numbers of a reference into an array, because std::array brings the ordering that
// std::map needs.
std::array<uint32_t, 6> KeyOf(const REF& ref)
{
    std::array<uint32_t, 6> key{};
    for (int i = 0; i < 6; ++i) {
        key[i] = ref.n[i];
    }
    return key;
}

// What a script sees of one node: read from the plant on every call.
class AssetRecord final : public ExtensionObject {
public:
    AssetRecord(std::shared_ptr<Core> core, const REF& node)
        : ExtensionObject(false, ExtensionValueCount()), m_core(std::move(core)), m_node(node)
    {
    }

    WQRESULT Initialize(const REF*, IWqDispatch*) override { return WQ_E_NOTIMPL; }

    // Unknown names get -1 and turn the overall result into WQ_E_NOTFOUND, but the loop goes on,
    // so the known names in the same request still receive their ids.
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override
    {
        static const wchar_t* const kNames[] = {L"Name", L"DisplayName", L"Type", L"Description",
                                                L"Reference"};
        if (count > 0 && (!names || !ids)) {
            return WQ_E_POINTER;
        }
        WQRESULT result = WQ_S_OK;
        for (uint32_t i = 0; i < count; ++i) {
            ids[i] = -1;
            for (int32_t k = 0; k < 5; ++k) {
                int32_t order = 1;
                if (WqCompareStringW(names[i], kNames[k], &order) >= 0 && order == 0) {
                    // Ids start at 1 because 0 is the default member. "Type" sits at index 2, gets
                    // id 3, and Invoke answers 3 with the type name; the table order and the
                    // switch must stay in step.
                    ids[i] = k + 1;
                }
            }
            if (ids[i] < 0) {
                result = WQ_E_NOTFOUND;
            }
        }
        return result;
    }

    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS*, WQVARIANT* result) override
    {
        const uint32_t k = kind & 0xFF;
        // The summary answers a get and a call; the fields are read-only.
        if (memberId < 0 || memberId > 5 || k == WQ_INVOKE_PROPERTYPUT ||
            (memberId > 0 && k != WQ_INVOKE_PROPERTYGET)) {
            return WQ_E_NOTFOUND;
        }
        std::wstring text;
        {
            // Held while s, n and type refer into the plant. The answer is copied into text, so
            // Store runs after the lock is gone.
            std::shared_lock<std::shared_mutex> lock(m_core->mutex);
            const Plant& p = m_core->plant();
            // The node is looked up afresh on each call, so a record held by a script after its
            // node has gone answers WQ_E_NOTFOUND instead of using a stale index.
            const Item item = ItemOfRef(p, m_node);
            if (!item.IsNode()) {
                return WQ_E_NOTFOUND;
            }
            const System& s = p.systems[item.system];
            const Node& n = s.nodes[item.index];
            const std::wstring& type = s.types[n.type].name;
            switch (memberId) {
                case 0:
                    // With display name "Pump 1", type "Motor" and description "Main feed" this
                    // gives "Pump 1 (Motor): Main feed"; an empty description leaves "Pump 1
                    // (Motor)".
                    text = n.displayName + L" (" + type + L")";
                    if (!n.description.empty()) {
                        text += L": " + n.description;
                    }
                    break;
                case 1:
                    text = n.name;
                    break;
                case 2:
                    text = n.displayName;
                    break;
                case 3:
                    text = type;
                    break;
                case 4:
                    text = n.description;
                    break;
                // Only id 5, "Reference", gets here, since the range check above has refused
                // everything outside 0 to 5.
                default:
                    text = FullName(p, item);
                    break;
            }
        }
        return Store(result, MakeString(text));
    }

private:
    std::shared_ptr<Core> m_core;
    REF m_node;
};

// The base of both example classes: remembers the node.
class NodeExtension : public ExtensionObject {
public:
    explicit NodeExtension(std::shared_ptr<Core> core)
        : ExtensionObject(true, ExtensionObjectCount()), m_core(std::move(core))
    {
    }
    // Copies the reference because the caller's node is valid only during this call. The extended
    // object is ignored, so no reference to it is kept.
    WQRESULT Initialize(const REF* node, IWqDispatch*) override
    {
        if (!node) {
            return WQ_E_POINTER;
        }
        m_node = *node;
        return WQ_S_OK;
    }

protected:
    std::shared_ptr<Core> m_core;
    REF m_node{};
};

class AssetInfo final : public NodeExtension {
public:
    using NodeExtension::NodeExtension;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS*, WQVARIANT* result) override
    {
        const uint32_t k = kind & 0xFF;
        if (memberId != 0 || k == WQ_INVOKE_PROPERTYPUT) {
            return WQ_E_NOTFOUND;
        }
        {
            // The inner scope ends this lock before record->Invoke below locks the same mutex; one
            // thread must not lock a std::shared_mutex twice.
            std::shared_lock<std::shared_mutex> lock(m_core->mutex);
            if (!ItemOfRef(m_core->plant(), m_node).IsNode()) {
                return WQ_E_NOTFOUND;
            }
        }
        auto* record = new AssetRecord(m_core, m_node);
        if (k == WQ_INVOKE_METHOD) {
            // A call gives the summary itself.
            const WQRESULT r = record->Invoke(0, WQ_INVOKE_PROPERTYGET, nullptr, result);
            record->Release();
            return r;
        }
        // A property get hands out the record itself, whose fields the script can then read one by
        // one. Its creation reference goes into value, so there is no Release on this path.
        Var value;
        value.v.vt = WQVT_DISPATCH;
        value.v.pdispVal = record;
        return Store(result, std::move(value));
    }
};

class OperatorNote final : public NodeExtension {
public:
    using NodeExtension::NodeExtension;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override
    {
        const uint32_t k = kind & 0xFF;
        const uint32_t argc = params ? params->cArgs : 0;
        if (memberId != 0) {
            return WQ_E_NOTFOUND;
        }
        // A method call is sorted by its argument count: one argument writes the note, none reads
        // it, and two or more match neither case and end in WQ_E_NOTFOUND.
        const bool put = k == WQ_INVOKE_PROPERTYPUT || (k == WQ_INVOKE_METHOD && argc == 1);
        const bool get = k == WQ_INVOKE_PROPERTYGET || (k == WQ_INVOKE_METHOD && argc == 0);
        ExampleState& state = TheState();
        if (put) {
            if (argc < 1 || !params->rgvarg) {
                return WQ_E_INVALIDARG;
            }
            Var text;
            // Conversion comes before the lock and the map access, so a value that can't become a
            // string leaves the earlier note as it was.
            const WQRESULT converted =
                WqVariantChangeType(&text.v, &params->rgvarg[0], 0, WQVT_STR);
            if (converted < 0) {
                return converted;
            }
            std::lock_guard<std::mutex> lock(state.mutex);
            // Creates the entry on the first write and replaces its text on later ones.
            state.notes[KeyOf(m_node)].assign(WqStringText(text.v.strVal),
                                              WqStringLen(text.v.strVal));
            return WQ_S_OK;
        }
        if (!get) {
            return WQ_E_NOTFOUND;
        }
        // Stays empty when the node has no note, so reading an unwritten note succeeds with an
        // empty string.
        std::wstring note;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            auto it = state.notes.find(KeyOf(m_node));
            if (it != state.notes.end()) {
                note = it->second;
            }
        }
        return Store(result, MakeString(note));
    }
};

enum class Example : uint8_t { Asset, Note };

// Serves both classes; context points to the Example value given at registration and selects which
// one to make.
WQRESULT ExampleFactory(void* context, IWqUnknown* outer, const IID* iid, void** out)
{
    if (!iid || !out) {
        return WQ_E_POINTER;
    }
    if (outer) {
        return WQ_E_NOTSUPPORTED;
    }
    std::shared_ptr<Core> core;
    {
        ExampleState& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        // The copied shared_ptr is passed to the new object, which therefore keeps the core alive
        // even if the classes are unregistered meanwhile.
        core = state.core;
    }
    if (!core) {
        return WQ_E_CLASSNOTAVAILABLE;
    }
    ExtensionObject* object = nullptr;
    if (*static_cast<const Example*>(context) == Example::Asset) {
        object = new AssetInfo(core);
    } else {
        object = new OperatorNote(core);
    }
    // A successful query takes its own reference for the caller, and the Release after it drops
    // the creation reference. If the query fails, that Release destroys the object.
    const WQRESULT r = static_cast<IWqDispatch*>(object)->QueryInterface(*iid, out);
    static_cast<IWqDispatch*>(object)->Release();
    return r;
}

// The addresses of these two constants are the registration contexts, so they need to live as long
// as the classes stay registered.
const Example kAsset = Example::Asset;
const Example kNote = Example::Note;

}  // namespace

std::atomic<int64_t>& ExtensionObjectCount()
{
    static std::atomic<int64_t> count{0};
    return count;
}

std::atomic<int64_t>& ExtensionValueCount()
{
    static std::atomic<int64_t> count{0};
    return count;
}

WQRESULT ExtensionObject::QueryInterface(const IID& iid, void** out)
{
    if (!out) {
        return WQ_E_POINTER;
    }
    if (m_extension && iid == IID_IScriptHmiObjectTypeExtension) {
        return Answer(true, static_cast<IScriptHmiObjectTypeExtension*>(this), out);
    }
    // IWqUnknown is always answered through the IWqDispatch base, so repeated queries give one
    // identity pointer although the object has two interface bases.
    return Answer(iid == IID_IWqUnknown || iid == IID_IWqDispatch, static_cast<IWqDispatch*>(this),
                  out);
}

// Default for classes without named members: each id becomes -1, and only an empty request
// succeeds.
WQRESULT ExtensionObject::GetIDsOfNames(WQSTR*, uint32_t count, int32_t* ids)
{
    if (count > 0 && !ids) {
        return WQ_E_POINTER;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ids[i] = -1;
    }
    return count > 0 ? WQ_E_NOTFOUND : WQ_S_OK;
}

WQRESULT RegisterExampleExtensions(const std::shared_ptr<Core>& core)
{
    {
        ExampleState& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        // Set before the classes are registered, because ExampleFactory refuses to create anything
        // while the core is null.
        state.core = core;
    }
    WQRESULT r = WqRegisterClass(&CLSID_MemAssetInfo, kAssetInfoClassName, &ExampleFactory,
                                 const_cast<Example*>(&kAsset));
    if (r >= 0) {
        r = WqRegisterClass(&CLSID_MemOperatorNote, kOperatorNoteClassName, &ExampleFactory,
                            const_cast<Example*>(&kNote));
    }
    return r;
}

void UnregisterExampleExtensions()
{
    WqUnregisterClass(&CLSID_MemAssetInfo);
    WqUnregisterClass(&CLSID_MemOperatorNote);
    UnregisterTestExtensions();
    // Declared outside the locked scope so that, if this is the last reference, the core is
    // destroyed after the mutex has been released.
    std::shared_ptr<Core> core;
    {
        ExampleState& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        core.swap(state.core);
        state.notes.clear();
    }
}

}  // namespace MemRuntime::internal

namespace MemRuntime {

ExtensionCounts GetExtensionCounts()
{
    // The counters are loaded one after the other, so the pair is no single snapshot while other
    // threads create or release objects.
    return {internal::ExtensionObjectCount().load(), internal::ExtensionValueCount().load()};
}

}  // namespace MemRuntime
