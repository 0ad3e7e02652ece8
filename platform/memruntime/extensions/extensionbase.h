// Shared pieces of the in-memory runtime's extension classes: the object
// base with IWqDispatch and IScriptHmiObjectTypeExtension, the live counts,
// and registration of the classes while a runtime lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hmishd/objecttypeextension.h"
#include "internal/refcounted.h"
#include "memruntime/extensions.h"
#include "sources/common.h"
#include "wqcore/wqcore.h"

namespace MemRuntime::internal {

class Core;

// Puts `value` into the caller's result variant, clearing what it held; a
// null `result` takes nothing.
inline WQRESULT Store(WQVARIANT* result, Var value)
{
    if (!result) {
        return WQ_S_OK;
    }
    const WQRESULT cleared = WqVariantClear(result);
    if (cleared < 0) {
        return cleared;
    }
    *result = value.Detach();
    return WQ_S_OK;
}

std::atomic<int64_t>& ExtensionObjectCount();
std::atomic<int64_t>& ExtensionValueCount();

// Reference counting (RefCounted: first reference for the creator) and
// QueryInterface for IWqUnknown, IWqDispatch and, when `extension` is set,
// IScriptHmiObjectTypeExtension.
class ExtensionObject : public RefCounted<IWqDispatch>, public IScriptHmiObjectTypeExtension {
public:
    // IWqUnknown, for both interfaces.
    uint32_t AddRef() override { return RefCounted<IWqDispatch>::AddRef(); }
    uint32_t Release() override { return RefCounted<IWqDispatch>::Release(); }
    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;

protected:
    // Counted in `counter` for its life (ExtensionObjectCount or
    // ExtensionValueCount).
    ExtensionObject(bool extension, std::atomic<int64_t>& counter)
        : m_counted(counter), m_extension(extension)
    {
    }
    ~ExtensionObject() override = default;

private:
    Counted m_counted;
    bool m_extension;
};

// Registers the example classes over `core`, and removes them (with every
// test class and every note) again.
WQRESULT RegisterExampleExtensions(const std::shared_ptr<Core>& core);
void UnregisterExampleExtensions();

}  // namespace MemRuntime::internal
