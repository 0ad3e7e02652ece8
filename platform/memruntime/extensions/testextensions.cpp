// Configurable test extension classes (memruntime/extensions.h).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "extensions/extensionbase.h"
#include "sources/common.h"
#include "wqcore/wqhost.h"

namespace MemRuntime::internal {

namespace {

// One registered test class: its behaviour and what its objects record.
// Objects hold the class through a shared pointer, so that they outlive a
// new registration under the same name.
struct TestClass {
    std::wstring name;
    CLSID clsid{};
    // Filled in before the class enters the registry and only read afterwards, so objects read it
    // without taking `mutex`.
    TestExtensionSpec spec;
    // Guards `log` alone. It is not recursive, so no foreign code may be called while it is held.
    std::mutex mutex;
    TestExtensionLog log;
};

// `mutex` guards both the map and `nextId`. The map's shared pointer is one owner among several:
// each live object holds its class too.
struct Registry {
    std::mutex mutex;
    std::map<std::wstring, std::shared_ptr<TestClass>> classes;
    // Never set back, not even by UnregisterTestExtensions, so a later registration does not reuse
    // the class id of an earlier one.
    uint32_t nextId = 1;
};
Registry& TheRegistry()
{
    // Allocated once and never deleted, so no static destructor can take the registry away from
    // code that still runs at process exit.
    static Registry* registry = new Registry();
    return *registry;
}

// Renders the arguments to text at once, so the log holds no references to the caller's variants.
// They stay in `rgvarg` order, and null `params` or a null array gives an empty list. Only the low
// byte of `kind` is kept: 0x102 is recorded as 2.
ExtensionCall Record(int32_t memberId, uint32_t kind, const WQDISPPARAMS* params, bool withResult)
{
    ExtensionCall call{memberId, kind & 0xFF, {}, withResult};
    if (params && params->rgvarg) {
        for (uint32_t i = 0; i < params->cArgs; ++i) {
            call.args.push_back(Describe(params->rgvarg[i]));
        }
    }
    return call;
}

// An object without IWqDispatch.
class PlainObject final : public RefCounted<IWqUnknown> {
public:
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out) {
            return WQ_E_POINTER;
        }
        // IWqUnknown is the one interface matched, so asking for IWqDispatch fails although the
        // variant holds a live object.
        return Answer(iid == IID_IWqUnknown, this, out);
    }

private:
    Counted m_counted{ExtensionValueCount()};
};

// What a test extension's default member yields as an object.
class TestValue final : public ExtensionObject {
public:
    explicit TestValue(std::shared_ptr<TestClass> owner)
        : ExtensionObject(false, ExtensionValueCount()), m_owner(std::move(owner))
    {
    }
    WQRESULT Initialize(const REF*, IWqDispatch*) override { return WQ_E_NOTIMPL; }
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override
    {
        if (count > 0 && (!names || !ids)) {
            return WQ_E_POINTER;
        }
        // An unknown name does not end the loop: every id is filled in, and the result only tells
        // that at least one is missing. {"Text", "Other"} gives ids {1, -1} and WQ_E_NOTFOUND. A
        // `count` of 0 succeeds even with null arrays.
        WQRESULT result = WQ_S_OK;
        for (uint32_t i = 0; i < count; ++i) {
            // Zero means equal, so starting at 1 makes a comparison that writes nothing count as a
            // mismatch.
            int32_t text = 1;
            int32_t twice = 1;
            WqCompareStringW(names[i], L"Text", &text);
            WqCompareStringW(names[i], L"Twice", &twice);
            ids[i] = text == 0 ? 1 : twice == 0 ? 2 : -1;
            if (ids[i] < 0) {
                result = WQ_E_NOTFOUND;
            }
        }
        return result;
    }
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override
    {
        // Recorded before the member is looked at, so calls that fail below are in the log as
        // well.
        if (m_owner->spec.record) {
            std::lock_guard<std::mutex> lock(m_owner->mutex);
            m_owner->log.valueCalls.push_back(Record(memberId, kind, params, result != nullptr));
        }
        const uint32_t k = kind & 0xFF;
        if (memberId == 0) {
            return Store(result, MakeString(L"value default"));
        }
        if (memberId == 1 && k == WQ_INVOKE_PROPERTYGET) {
            return Store(result, MakeString(L"value text"));
        }
        if (memberId == 2 && k == WQ_INVOKE_METHOD) {
            if (!params || params->cArgs < 1 || !params->rgvarg) {
                return WQ_E_INVALIDARG;
            }
            // Converted into a local variant, which leaves the caller's argument as it was. An
            // argument of 21 gives 42; a failed conversion returns its own code.
            Var number;
            const WQRESULT converted =
                WqVariantChangeType(&number.v, &params->rgvarg[0], 0, WQVT_I4);
            if (converted < 0) {
                return converted;
            }
            return Store(result, MakeI4(number.v.lVal * 2));
        }
        // Also reached by a known member with the wrong kind, such as a get of member 2.
        return WQ_E_NOTFOUND;
    }

private:
    std::shared_ptr<TestClass> m_owner;
};

class TestExtension final : public ExtensionObject {
public:
    // The base is initialized before `m_owner`, so `owner->spec` is read while `owner` still holds
    // the class; the move comes after.
    explicit TestExtension(std::shared_ptr<TestClass> owner)
        : ExtensionObject(owner->spec.implementsExtension, ExtensionObjectCount()),
          m_owner(std::move(owner))
    {
        std::lock_guard<std::mutex> lock(m_owner->mutex);
        ++m_owner->log.created;
    }
    ~TestExtension() override
    {
        if (m_kept) {
            m_kept->Release();
        }
    }

    WQRESULT Initialize(const REF* node, IWqDispatch* object) override
    {
        const TestExtensionSpec& spec = m_owner->spec;
        WQRESULT callBack = WQ_S_OK;
        // The look-up runs before the lock is taken. The extended object is foreign code, and if
        // it came back to an object of this class, recording that call would block on the same
        // mutex.
        if (spec.callBack && object) {
            WQSTR name = WqCreateString(spec.callBackName.c_str());
            int32_t id = -1;
            callBack = object->GetIDsOfNames(&name, 1, &id);
            WqDestroyString(name);
        }
        // Only the first object is kept. A second Initialize neither replaces it nor adds a
        // reference, so the single Release in the destructor balances.
        if (spec.keepObject && object && !m_kept) {
            object->AddRef();
            m_kept = object;
        }
        // One entry goes to each list under one lock, so the same index in `initialized` and
        // `objectGiven` means the same call. A null node is logged as an all-zero reference. With
        // `callBack` set but no object, the logged code stays WQ_S_OK.
        std::lock_guard<std::mutex> lock(m_owner->mutex);
        m_owner->log.initialized.push_back(node ? *node : REF{});
        m_owner->log.objectGiven.push_back(object != nullptr);
        if (spec.callBack) {
            m_owner->log.callBacks.push_back(callBack);
        }
        return spec.initializeResult;
    }

    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override
    {
        const TestExtensionSpec& spec = m_owner->spec;
        if (spec.record) {
            std::lock_guard<std::mutex> lock(m_owner->mutex);
            m_owner->log.calls.push_back(Record(memberId, kind, params, result != nullptr));
        }
        if (memberId != 0) {
            return WQ_E_NOTFOUND;
        }
        const uint32_t k = kind & 0xFF;
        // Any kind that is not exactly a get or a put takes `failCall`. Only negative codes fail,
        // so a positive one such as WQ_S_FALSE is passed over and the value is still delivered.
        const WQRESULT failure = k == WQ_INVOKE_PROPERTYGET   ? spec.failGet
                                 : k == WQ_INVOKE_PROPERTYPUT ? spec.failPut
                                                              : spec.failCall;
        if (failure < 0) {
            return failure;
        }
        Var value;
        // Reached by puts and calls too: a put stores nothing and yields the same value as a get.
        // The first reference of a new object goes to the variant, so no AddRef is needed here.
        switch (spec.value) {
            case ExtensionValue::Scalar:
                value = MakeI4(spec.scalar);
                break;
            case ExtensionValue::Unknown:
                value.v.vt = WQVT_UNKNOWN;
                // The object has two interface bases; the cast picks the IWqDispatch one as its
                // IWqUnknown.
                value.v.punkVal = static_cast<IWqDispatch*>(new TestValue(m_owner));
                break;
            case ExtensionValue::Dispatch:
                value.v.vt = WQVT_DISPATCH;
                value.v.pdispVal = new TestValue(m_owner);
                break;
            case ExtensionValue::NullObject:
                value.v.vt = WQVT_DISPATCH;
                value.v.pdispVal = nullptr;
                break;
            case ExtensionValue::NotDispatch:
                value.v.vt = WQVT_UNKNOWN;
                value.v.punkVal = new PlainObject();
                break;
        }
        return Store(result, std::move(value));
    }

private:
    std::shared_ptr<TestClass> m_owner;
    IWqDispatch* m_kept = nullptr;
};

// `context` is the raw TestClass pointer given to WqRegisterClass. It is only compared with the
// registered classes, never dereferenced, so a class replaced or removed meanwhile gives
// WQ_E_CLASSNOTAVAILABLE. The shared pointer copied under the lock then keeps the class alive
// during creation.
WQRESULT TestFactory(void* context, IWqUnknown* outer, const IID* iid, void** out)
{
    if (!iid || !out) {
        return WQ_E_POINTER;
    }
    if (outer) {
        return WQ_E_NOTSUPPORTED;
    }
    std::shared_ptr<TestClass> owner;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const auto& entry : registry.classes) {
            if (entry.second.get() == context) {
                owner = entry.second;
            }
        }
    }
    if (!owner) {
        return WQ_E_CLASSNOTAVAILABLE;
    }
    switch (owner->spec.creation) {
        case ExtensionCreation::Fail:
            return owner->spec.createResult;
        case ExtensionCreation::Null:
            *out = nullptr;
            return WQ_S_OK;
        case ExtensionCreation::Object:
            break;
    }
    IWqDispatch* object = new TestExtension(owner);
    const WQRESULT r = object->QueryInterface(*iid, out);
    // Gives up the creator's reference. After a successful QueryInterface the caller's reference
    // remains; after a failed one this destroys the object, though `created` has already counted
    // it.
    object->Release();
    return r;
}

}  // namespace

}  // namespace MemRuntime::internal

namespace MemRuntime {

using internal::TestClass;

WQRESULT RegisterTestExtension(const std::wstring& className, const TestExtensionSpec& spec,
                               CLSID* clsid)
{
    internal::Registry& registry = internal::TheRegistry();
    auto created = std::make_shared<TestClass>();
    created->name = className;
    created->spec = spec;
    std::lock_guard<std::mutex> lock(registry.mutex);
    // {5E57E710-0000-4000-8000-00000000nnnn}: one id per registration.
    const uint32_t n = registry.nextId++;
    // The registration number fills the last four bytes, highest first: number 258 ends in 00 00
    // 01 02.
    created->clsid = {
        0x5E57E710,
        0x0000,
        0x4000,
        {0x80, 0x00, 0x00, 0x00, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}};
    auto& slot = registry.classes[className];
    // The old class must be unregistered before the slot is overwritten, because its id is found
    // only there. Its living objects keep it and go on writing to its own log, which can no longer
    // be reached by name.
    if (slot) {
        WqUnregisterClass(&slot->clsid);
    }
    slot = created;
    if (clsid) {
        *clsid = created->clsid;
    }
    return WqRegisterClass(&created->clsid, className.c_str(), &internal::TestFactory,
                           created.get());
}

void UnregisterTestExtensions()
{
    internal::Registry& registry = internal::TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // The ids are read from the entries, so this comes before the clear. Objects still alive keep
    // their class through their own pointers.
    for (const auto& entry : registry.classes) {
        WqUnregisterClass(&entry.second->clsid);
    }
    registry.classes.clear();
}

// The registry lock is released before the class's lock is taken, so the two are never held
// together. The result is a copy made under the class's lock; later calls do not change it. An
// unknown name gives an empty log.
TestExtensionLog TestExtensionLogOf(const std::wstring& className)
{
    std::shared_ptr<TestClass> owner;
    {
        internal::Registry& registry = internal::TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.classes.find(className);
        if (it != registry.classes.end()) {
            owner = it->second;
        }
    }
    if (!owner) {
        return {};
    }
    std::lock_guard<std::mutex> lock(owner->mutex);
    return owner->log;
}

}  // namespace MemRuntime
