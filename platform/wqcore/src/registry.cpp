// Class registry and component configuration, both filled by the host.
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal.h"
#include "wqcore/wqhost.h"

using namespace wqcore;

namespace {

// ---------------------------------------------------------------------------
// Stored configuration of one key: immutable once published, so that the
// configuration objects handed out share it without copying or locking.
// ---------------------------------------------------------------------------

struct EntryData {
    // Tells an entry without an id from one whose id is all zero; clsid carries meaning only while
    // this is true.
    bool hasClsid = false;
    CLSID clsid = GUID_NULL;
    WQSTR className = nullptr;  // null: by id only
};

// Has no destructor, and copying one copies the handles, not what they refer to. Code that holds a
// ParamData outside KeyData::params must free its name and value on each early return.
struct ParamData {
    WQSTR name = nullptr;
    WQVARIANT value{};  // empty: the parameter has no value
};

// Owns the strings and variants in its vectors. It is filled while still private to one host call;
// once stored as a KeyPtr its elements neither change nor move, so configuration objects can keep
// plain references to them.
struct KeyData {
    WQSTR key = nullptr;
    std::vector<EntryData> entries;
    std::vector<ParamData> params;

    KeyData() = default;
    // The destructor frees raw handles, so a member-wise copy would free the same strings and
    // values twice. CloneKey makes the proper copies.
    KeyData(const KeyData&) = delete;
    KeyData& operator=(const KeyData&) = delete;
    ~KeyData()
    {
        WqDestroyString(key);
        DropEntries();
        for (ParamData& p : params) {
            WqDestroyString(p.name);
            ClearVariant(&p.value);
        }
    }

    void DropEntries()
    {
        for (EntryData& e : entries) {
            WqDestroyString(e.className);
        }
        entries.clear();
    }
};

using KeyPtr = std::shared_ptr<const KeyData>;

// The context is handed back to the factory unchanged and is not freed here; it stays the host's.
struct ClassRecord {
    WqClassFactoryFn factory;
    void* context;
    std::wstring name;  // empty: registered by id only
};

// The lock guards all three maps. classNames is an index into classes: a name leads to the id
// registered with it last, and empty names are not entered. std::less<> lets the string maps be
// searched with a wstring_view, without building a wstring.
struct HostState {
    std::mutex lock;
    std::map<GUID, ClassRecord> classes;
    std::map<std::wstring, GUID, std::less<>> classNames;
    std::map<std::wstring, KeyPtr, std::less<>> config;
};

// Never destroyed: modules release configuration objects and strings from
// their own exit code, after this library's static destructors would run.
HostState& Host()
{
    static HostState& s = *new HostState;
    return s;
}

std::wstring_view View(WQSTR s)
{
    // Borrows the characters, so the view must not outlive the string handle. A null handle gives
    // an empty view.
    return std::wstring_view(Text(s), Len(s));
}

// Host-side strings are not subject to fault injection.
WQSTR HostString(const WQCHAR* text)
{
    // A null result means out of memory. Empty text still yields a record, which keeps "" distinct
    // from "no string".
    return NewString(text, WideLen(text), false);
}

// A new key record sharing everything but the part the caller replaces.
// `withEntries`/`withParams` say whether to take over the old entries and
// parameters. Null when out of memory.
std::shared_ptr<KeyData> CloneKey(const KeyData* old, const WQCHAR* key, bool withEntries,
                                  bool withParams)
{
    // The shared_ptr owns the record from the start, so an early return or a bad_alloc further
    // down runs ~KeyData, which frees whatever was copied so far.
    std::shared_ptr<KeyData> k = std::make_shared<KeyData>();
    k->key = old != nullptr ? WqCopyString(old->key) : HostString(key);
    if (k->key == nullptr) {
        return nullptr;
    }
    if (old == nullptr) {
        return k;
    }
    if (withEntries) {
        // The copied class name is a raw handle until it sits in the vector. With the room
        // reserved, push_back cannot throw while growing and leak it.
        k->entries.reserve(old->entries.size());
        for (const EntryData& e : old->entries) {
            k->entries.push_back({e.hasClsid, e.clsid, WqCopyString(e.className)});
        }
    }
    if (withParams) {
        k->params.reserve(old->params.size());
        for (const ParamData& p : old->params) {
            ParamData copy;
            // The value comes first because this step can fail; copy owns nothing at that point,
            // so returning leaks nothing. The push below then passes ownership of both handles to
            // the vector.
            if (WQ_FAILED(CopyVariant(&copy.value, &p.value))) {
                return nullptr;
            }
            copy.name = WqCopyString(p.name);
            k->params.push_back(copy);
        }
    }
    return k;
}

// ---------------------------------------------------------------------------
// Configuration objects
// ---------------------------------------------------------------------------

// Reference counting, live counting and QueryInterface for one interface.
template <class Derived, class Interface>
class ConfigObject : public Interface {
public:
    // Relaxed order is enough: the caller already holds a reference, so the object cannot be
    // deleted while this runs.
    uint32_t AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32_t Release() override
    {
        // acq_rel makes other threads' earlier use of the object visible before the last holder
        // deletes it. The count is kept in a local because the object may be gone by the return.
        const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            // Deleting as Derived runs the full destructor. Those destructors are private with
            // this base as friend, so other code cannot delete an object directly or put one on
            // the stack.
            delete static_cast<Derived*>(this);
        }
        return left;
    }

    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        // An object answers to IWqUnknown and to its own interface. Asking an Entry for the list
        // interface, say, yields null and WQ_E_NOINTERFACE. A pointer handed out carries a
        // reference of its own.
        if (iid == IID_IWqUnknown || iid == Derived::kIid) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }

protected:
    // The live count rises and falls with the object, so a count that stays above zero after use
    // points to a reference that was not released.
    explicit ConfigObject(KeyPtr data) : m_data(std::move(data)) { LiveInc(kLiveConfig); }
    ~ConfigObject() { LiveDec(kLiveConfig); }

    // Hands out a new object with one reference; false when out of memory.
    template <class T, class Out, class... Args>
    static WQRESULT Make(Out** out, Args&&... args)
    {
        // nothrow turns a failed allocation into WQ_E_OUTOFMEMORY instead of an exception leaving
        // an interface method; the out pointer is not written in that case.
        T* obj = new (std::nothrow) T(std::forward<Args>(args)...);
        if (obj == nullptr) {
            return WQ_E_OUTOFMEMORY;
        }
        *out = obj;
        return WQ_S_OK;
    }

    // Keeps the key's data alive. After the host replaces or removes the key, or resets
    // everything, the object still shows the data as it was when queried.
    KeyPtr m_data;

private:
    // Starts at 1 for the caller's reference, which is why Make does not call AddRef.
    std::atomic<uint32_t> m_refs{1};
};

class Entry final : public ConfigObject<Entry, IWqConfigurationEntry> {
public:
    static constexpr const IID& kIid = IID_IWqConfigurationEntry;

    // The referenced entry lives in the KeyData that data shares, not in the pointer itself, so
    // moving data into the base leaves the reference valid.
    Entry(KeyPtr data, const EntryData& e) : ConfigObject(std::move(data)), m_entry(e) {}

    WQRESULT GetCLSID(CLSID* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        // Tested after the null check, so a call with a null out pointer uses up none of the
        // injected skips or failures.
        if (ShouldFail(WQ_FAIL_ENTRY_GETCLSID)) {
            return WQ_E_FAIL;
        }
        // The entry names its class by name alone; callers then go by GetClassName.
        if (!m_entry.hasClsid) {
            return WQ_E_NOTFOUND;
        }
        *out = m_entry.clsid;
        return WQ_S_OK;
    }

    WQRESULT GetClassName(WQSTR* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (ShouldFail(WQ_FAIL_ENTRY_GETCLASSNAME)) {
            return WQ_E_FAIL;
        }
        // The entry has an id but no name. Otherwise the caller receives a shared copy, which it
        // has to destroy itself.
        if (m_entry.className == nullptr) {
            return WQ_E_NOTFOUND;
        }
        *out = WqCopyString(m_entry.className);
        return WQ_S_OK;
    }

private:
    friend class ConfigObject<Entry, IWqConfigurationEntry>;
    ~Entry() = default;

    const EntryData& m_entry;  // owned by m_data
};

class EntryList final : public ConfigObject<EntryList, IWqConfigurationEntryList> {
public:
    static constexpr const IID& kIid = IID_IWqConfigurationEntryList;

    explicit EntryList(KeyPtr data) : ConfigObject(std::move(data)) {}

    WQRESULT GetCount(uint32_t* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (ShouldFail(WQ_FAIL_ENTRYLIST_GETCOUNT)) {
            return WQ_E_FAIL;
        }
        *out = static_cast<uint32_t>(m_data->entries.size());
        return WQ_S_OK;
    }

    WQRESULT GetAt(uint32_t index, IWqConfigurationEntry** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (ShouldFail(WQ_FAIL_ENTRYLIST_GETAT)) {
            return WQ_E_FAIL;
        }
        // Valid indices run from 0 to count - 1: with two entries, index 2 gives WQ_E_INVALIDARG.
        if (index >= m_data->entries.size()) {
            return WQ_E_INVALIDARG;
        }
        // Creates a new object per call, so asking twice for the same index gives two objects over
        // the same stored entry, each to be released.
        return Make<Entry>(out, m_data, m_data->entries[index]);
    }

private:
    friend class ConfigObject<EntryList, IWqConfigurationEntryList>;
    ~EntryList() = default;
};

class Parameter final : public ConfigObject<Parameter, IWqConfigurationParameter> {
public:
    static constexpr const IID& kIid = IID_IWqConfigurationParameter;

    Parameter(KeyPtr data, const ParamData& p) : ConfigObject(std::move(data)), m_param(p) {}

    WQRESULT GetName(WQSTR* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        *out = WqCopyString(m_param.name);
        return WQ_S_OK;
    }

    WQRESULT GetValue(WQVARIANT defaultValue, uint16_t vt, WQVARIANT* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (ShouldFail(WQ_FAIL_PARAMETER_GETVALUE)) {
            return WQ_E_FAIL;
        }
        // The default is copied with its own type and vt is not applied. Asked for WQVT_STR with a
        // WQVT_I4 default of 5, a parameter without a value returns the WQVT_I4 5.
        if (m_param.value.vt == WQVT_EMPTY) {
            return CopyVariant(out, &defaultValue);
        }
        // Writes over out without freeing it, so out must not hold an owned value on entry. The
        // stored value is shared with other objects and stays unchanged.
        return ConvertVariant(out, &m_param.value, vt);
    }

private:
    friend class ConfigObject<Parameter, IWqConfigurationParameter>;
    ~Parameter() = default;

    const ParamData& m_param;  // owned by m_data
};

class Parameters final : public ConfigObject<Parameters, IWqConfigurationParameters> {
public:
    static constexpr const IID& kIid = IID_IWqConfigurationParameters;

    explicit Parameters(KeyPtr data) : ConfigObject(std::move(data)) {}

    WQRESULT GetCount(uint32_t* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        *out = static_cast<uint32_t>(m_data->params.size());
        return WQ_S_OK;
    }

    WQRESULT GetAt(uint32_t index, IWqConfigurationParameter** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (index >= m_data->params.size()) {
            return WQ_E_INVALIDARG;
        }
        return Make<Parameter>(out, m_data, m_data->params[index]);
    }

    WQRESULT GetParameter(WQSTR name, IWqConfigurationParameter** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (ShouldFail(WQ_FAIL_PARAMETERS_GETPARAMETER)) {
            return WQ_E_FAIL;
        }
        // The match is exact, case included, and a null name reads as "". WqConfigSetParameter
        // replaces a parameter of the same name, so there is at most one match.
        for (const ParamData& p : m_data->params) {
            if (View(p.name) == View(name)) {
                return Make<Parameter>(out, m_data, p);
            }
        }
        return WQ_E_NOTFOUND;
    }

private:
    friend class ConfigObject<Parameters, IWqConfigurationParameters>;
    ~Parameters() = default;
};

class ComponentConfiguration final
    : public ConfigObject<ComponentConfiguration, IWqComponentConfiguration> {
public:
    static constexpr const IID& kIid = IID_IWqComponentConfiguration;

    ComponentConfiguration(KeyPtr data, const GUID& context)
        : ConfigObject(std::move(data)), m_context(context)
    {
    }

    WQRESULT GetKey(WQSTR* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        *out = WqCopyString(m_data->key);
        return WQ_S_OK;
    }

    WQRESULT GetContext(GUID* out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        *out = m_context;
        return WQ_S_OK;
    }

    WQRESULT GetParameters(IWqConfigurationParameters** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (ShouldFail(WQ_FAIL_CONFIG_GETPARAMETERS)) {
            return WQ_E_FAIL;
        }
        // Shares m_data with GetClassEntries, so parameters and entries taken from one
        // configuration object belong to the same state of the key, even if the host changes it
        // between the calls.
        return Make<Parameters>(out, m_data);
    }

    WQRESULT GetClassEntries(IWqConfigurationEntryList** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (ShouldFail(WQ_FAIL_CONFIG_GETCLASSENTRIES)) {
            return WQ_E_FAIL;
        }
        return Make<EntryList>(out, m_data);
    }

    // Make is protected in the base; this gives WqQueryComponentConfiguration a way to it.
    static WQRESULT Create(KeyPtr data, const GUID& context, IWqComponentConfiguration** out)
    {
        return Make<ComponentConfiguration>(out, std::move(data), context);
    }

private:
    friend class ConfigObject<ComponentConfiguration, IWqComponentConfiguration>;
    ~ComponentConfiguration() = default;

    GUID m_context;
};

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Class registry
// ---------------------------------------------------------------------------

WQCORE_API WQRESULT WqRegisterClass(const CLSID* clsid, const WQCHAR* className,
                                    WqClassFactoryFn factory, void* context)
{
    if (clsid == nullptr || factory == nullptr) {
        return WQ_E_POINTER;
    }
    try {
        HostState& h = Host();
        std::lock_guard<std::mutex> guard(h.lock);
        // Copies the name before any map is touched, so running out of memory here leaves the
        // registry as it was.
        ClassRecord rec{factory, context, className != nullptr ? className : L""};
        auto old = h.classes.find(*clsid);
        // Registering an id again retires its earlier name: after "X" and then "Y" for one id, "X"
        // no longer resolves, unless another class has taken it over.
        if (old != h.classes.end() && !old->second.name.empty()) {
            auto n = h.classNames.find(old->second.name);
            if (n != h.classNames.end() && n->second == *clsid) {
                h.classNames.erase(n);
            }
        }
        // Must come before the move below, which empties rec.name. A name already in use passes to
        // this id.
        if (!rec.name.empty()) {
            h.classNames[rec.name] = *clsid;
        }
        h.classes[*clsid] = std::move(rec);
        return WQ_S_OK;
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
}

WQCORE_API WQRESULT WqUnregisterClass(const CLSID* clsid)
{
    if (clsid == nullptr) {
        return WQ_E_POINTER;
    }
    HostState& h = Host();
    std::lock_guard<std::mutex> guard(h.lock);
    auto it = h.classes.find(*clsid);
    if (it == h.classes.end()) {
        return WQ_E_NOTFOUND;
    }
    if (!it->second.name.empty()) {
        auto n = h.classNames.find(it->second.name);
        // The name may belong to another class by now. If A and then B register as "X", the index
        // holds B; unregistering A must leave "X" in place, and this comparison does that.
        if (n != h.classNames.end() && n->second == *clsid) {
            h.classNames.erase(n);
        }
    }
    h.classes.erase(it);
    return WQ_S_OK;
}

WQCORE_API WQRESULT WqCreateInstance(const CLSID* clsid, IWqUnknown* outer, const IID* iid,
                                     WQSTR className, void** out)
{
    if (out == nullptr || iid == nullptr) {
        return WQ_E_POINTER;
    }
    if (ShouldFail(WQ_FAIL_CREATE_INSTANCE)) {
        return WQ_E_FAIL;
    }
    // Copied out under the lock so the factory can be called after it is released; the mutex is
    // not recursive. An unregistration in between does not stop this call, so a context the
    // factory uses must outlive running calls.
    WqClassFactoryFn factory = nullptr;
    void* context = nullptr;
    {
        HostState& h = Host();
        std::lock_guard<std::mutex> guard(h.lock);
        // end() stands for "not found" on all paths: unknown id, unknown name, or neither given.
        auto it = h.classes.end();
        // A non-zero id decides alone: if it is not registered, the class name is not tried as a
        // fallback. The name counts only when the id is null or all zero.
        if (clsid != nullptr && !WqIsNullGuid(*clsid)) {
            it = h.classes.find(*clsid);
        } else if (Len(className) > 0) {
            auto n = h.classNames.find(View(className));
            if (n != h.classNames.end()) {
                it = h.classes.find(n->second);
            }
        }
        if (it == h.classes.end()) {
            return WQ_E_CLASSNOTAVAILABLE;
        }
        factory = it->second.factory;
        context = it->second.context;
    }
    // The factory runs without the lock: it may create further instances.
    void* obj = nullptr;
    const WQRESULT hr = factory(context, outer, iid, &obj);
    // The caller's pointer is written on success only. WQ_S_FALSE (1) is success too, and the
    // factory's code is returned as it came.
    if (WQ_SUCCEEDED(hr)) {
        *out = obj;
    }
    return hr;
}

WQCORE_API WQRESULT WqCLSIDFromClassName(WQSTR className, CLSID* out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    HostState& h = Host();
    std::lock_guard<std::mutex> guard(h.lock);
    // A null or empty name finds nothing, because registration never enters an empty one.
    auto n = h.classNames.find(View(className));
    if (n == h.classNames.end()) {
        return WQ_E_CLASSNOTAVAILABLE;
    }
    *out = n->second;
    return WQ_S_OK;
}

// ---------------------------------------------------------------------------
// Component configuration
// ---------------------------------------------------------------------------

WQCORE_API WQRESULT WqQueryComponentConfiguration(const GUID* context, WQSTR key,
                                                  IWqComponentConfiguration** out)
{
    if (context == nullptr || out == nullptr) {
        return WQ_E_POINTER;
    }
    if (ShouldFail(WQ_FAIL_QUERY_CONFIGURATION)) {
        return WQ_E_FAIL;
    }
    // Only the runtime's own context is configured through the host.
    if (!WqIsNullGuid(*context)) {
        return WQ_E_NOTFOUND;
    }
    // Taking a share of the data under the lock is enough: the object can be built after
    // unlocking, even if the host replaces the key meanwhile.
    KeyPtr data;
    {
        HostState& h = Host();
        std::lock_guard<std::mutex> guard(h.lock);
        auto it = h.config.find(View(key));
        if (it == h.config.end()) {
            return WQ_E_NOTFOUND;
        }
        data = it->second;
    }
    return ComponentConfiguration::Create(std::move(data), *context, out);
}

WQCORE_API WQRESULT WqConfigSetClassEntries(const WQCHAR* key, const WqClassEntry* entries,
                                            uint32_t count)
{
    // A null list with count 0 is allowed. The key then exists with no entries, so a query for it
    // succeeds and GetCount reports 0.
    if (key == nullptr || (entries == nullptr && count != 0)) {
        return WQ_E_POINTER;
    }
    try {
        HostState& h = Host();
        std::lock_guard<std::mutex> guard(h.lock);
        auto it = h.config.find(std::wstring_view(key));
        // Parameters are carried over and the old entries left out, since the new list replaces
        // them whole. Work happens on the clone, so an error return leaves the published
        // configuration in force.
        std::shared_ptr<KeyData> k =
            CloneKey(it != h.config.end() ? it->second.get() : nullptr, key, false, true);
        if (k == nullptr) {
            return WQ_E_OUTOFMEMORY;
        }
        // As in CloneKey, reserving keeps push_back from throwing while e holds a class name that
        // nothing else would free.
        k->entries.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            // Without hasClsid the caller's id bytes are ignored and zero is stored.
            EntryData e{entries[i].hasClsid, entries[i].hasClsid ? entries[i].clsid : GUID_NULL,
                        nullptr};
            // If the string cannot be made, e owns nothing yet and the entries already added are
            // freed with k.
            if (entries[i].className != nullptr &&
                (e.className = HostString(entries[i].className)) == nullptr) {
                return WQ_E_OUTOFMEMORY;
            }
            k->entries.push_back(e);
        }
        // Publishes the finished record, which becomes const here. Objects handed out earlier keep
        // their share of the old one.
        if (it != h.config.end()) {
            it->second = std::move(k);
        } else {
            h.config.emplace(key, std::move(k));
        }
        return WQ_S_OK;
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
}

WQCORE_API WQRESULT WqConfigSetParameter(const WQCHAR* key, const WQCHAR* name,
                                         const WQVARIANT* value)
{
    if (key == nullptr || name == nullptr) {
        return WQ_E_POINTER;
    }
    try {
        HostState& h = Host();
        std::lock_guard<std::mutex> guard(h.lock);
        auto it = h.config.find(std::wstring_view(key));
        const KeyData* old = it != h.config.end() ? it->second.get() : nullptr;
        // Each call copies the key's whole contents: setting three new parameters in turn copies
        // 0, 1 and then 2 existing ones.
        std::shared_ptr<KeyData> k = CloneKey(old, key, true, true);
        if (k == nullptr) {
            return WQ_E_OUTOFMEMORY;
        }
        k->params.reserve(k->params.size() + 1);  // the push below cannot throw
        ParamData fresh;
        // A null value leaves the variant empty. The parameter is still stored and can be found,
        // and its GetValue then returns the caller's default.
        if (value != nullptr) {
            const WQRESULT hr = CopyVariant(&fresh.value, value);
            if (WQ_FAILED(hr)) {
                return hr;
            }
        }
        ParamData* slot = nullptr;
        for (ParamData& p : k->params) {
            if (View(p.name) == std::wstring_view(name)) {
                slot = &p;
            }
        }
        if (slot != nullptr) {
            // Clears the clone's own copy, not the published value. The assignment then hands over
            // what fresh.value holds, so fresh must not be cleared afterwards.
            ClearVariant(&slot->value);
            slot->value = fresh.value;
        } else {
            // ParamData frees nothing by itself, so the copied value has to be cleared by hand
            // when the name cannot be made.
            if ((fresh.name = HostString(name)) == nullptr) {
                ClearVariant(&fresh.value);
                return WQ_E_OUTOFMEMORY;
            }
            k->params.push_back(fresh);
        }
        if (it != h.config.end()) {
            it->second = std::move(k);
        } else {
            h.config.emplace(key, std::move(k));
        }
        return WQ_S_OK;
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
}

WQCORE_API WQRESULT WqConfigRemoveKey(const WQCHAR* key)
{
    if (key == nullptr) {
        return WQ_E_POINTER;
    }
    KeyPtr dropped;  // released after the lock
    HostState& h = Host();
    // Locals are destroyed in reverse order: declared after dropped, the guard unlocks first, and
    // the strings and values are freed outside the lock.
    std::lock_guard<std::mutex> guard(h.lock);
    auto it = h.config.find(std::wstring_view(key));
    if (it == h.config.end()) {
        return WQ_E_NOTFOUND;
    }
    // Drops the registry's share only; the data lives on while configuration objects still hold
    // it.
    dropped = std::move(it->second);
    h.config.erase(it);
    return WQ_S_OK;
}

WQCORE_API void WqHostReset()
{
    // Declared ahead of the guard so that the swapped-out configuration is freed after unlocking.
    std::map<std::wstring, KeyPtr, std::less<>> config;
    HostState& h = Host();
    std::lock_guard<std::mutex> guard(h.lock);
    config.swap(h.config);
    // The two maps are emptied under one lock, so no other thread sees a name whose class is gone.
    // Instances already created are not tracked here and live on.
    h.classes.clear();
    h.classNames.clear();
}

}  // extern "C"
