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

// Reference counting (first reference for the creator) and QueryInterface
// for IWqUnknown, IWqDispatch and, when `extension` is set,
// IScriptHmiObjectTypeExtension.
class ExtensionObject : public IWqDispatch, public IScriptHmiObjectTypeExtension {
public:
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override
    {
        const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;

protected:
    // Counted in `counter` for its life (ExtensionObjectCount or
    // ExtensionValueCount).
    ExtensionObject(bool extension, std::atomic<int64_t>& counter)
        : counted_(counter), extension_(extension)
    {
    }
    virtual ~ExtensionObject() = default;

private:
    std::atomic<uint32_t> refs_{1};
    Counted counted_;
    bool extension_;
};

// Registers the example classes over `core`, and removes them (with every
// test class and every note) again.
WQRESULT RegisterExampleExtensions(const std::shared_ptr<Core>& core);
void UnregisterExampleExtensions();

}  // namespace MemRuntime::internal
