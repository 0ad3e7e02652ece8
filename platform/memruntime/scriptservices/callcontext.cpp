// Call context of a script call: a small table of values by id.

#include <map>
#include <mutex>
#include <new>

#include "memruntime/scriptservices_testing.h"
#include "scriptservices/common.h"
#include "wqcore/wqapi.h"

namespace MemRuntime::detail {
namespace {

class CallContext final : public RefCounted<TestCallContext> {
public:
    CallContext() = default;

    ~CallContext() override
    {
        for (auto& entry : m_values) {
            WqVariantClear(&entry.second);
        }
    }

    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        return Answer(
            iid == IID_IWqUnknown || iid == HmiShd::IID_ICallContext || iid == IID_ITestCallContext,
            static_cast<TestCallContext*>(this), out);
    }

    WQRESULT GetValue(uint32_t id, WQVARIANT* value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_getValueCalls;
        if (value == nullptr) {
            return WQ_E_POINTER;
        }
        WQRESULT code;
        if (m_fail.Take(&code)) {
            return code;
        }
        const auto found = m_values.find(id);
        if (found == m_values.end()) {
            return WQ_E_NOTFOUND;
        }
        return WqVariantCopy(value, &found->second);
    }

    WQRESULT SetValue(uint32_t id, const WQVARIANT* value) override
    {
        WQVARIANT copy;
        WqVariantInit(&copy);
        if (value != nullptr) {
            const WQRESULT hr = WqVariantCopyInd(&copy, value);
            if (WQ_FAILED(hr)) {
                return hr;
            }
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto found = m_values.find(id);
        if (value == nullptr) {
            if (found == m_values.end()) {
                return WQ_S_OK;
            }
            copy = found->second;
            m_values.erase(found);
        } else if (found == m_values.end()) {
            m_values.emplace(id, copy);
            return WQ_S_OK;
        } else {
            std::swap(copy, found->second);
        }
        lock.unlock();
        WqVariantClear(&copy);  // the replaced or removed value
        return WQ_S_OK;
    }

    void FailGetValue(WQRESULT code, uint32_t count) override { m_fail.Arm(code, count); }

    uint32_t GetValueCalls() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_getValueCalls;
    }

private:
    LiveToken m_live{g_liveCounters.callContexts};
    mutable std::mutex m_mutex;
    std::map<uint32_t, WQVARIANT> m_values;
    uint32_t m_getValueCalls = 0;
    FailHook m_fail;
};

}  // namespace
}  // namespace MemRuntime::detail

namespace MemRuntime {

TestCallContext* CreateCallContext(IWqUnknown* nameResolver, uint32_t systemNumber,
                                   uint8_t localFlag)
{
    auto* context = new (std::nothrow) detail::CallContext();
    if (context == nullptr) {
        return nullptr;
    }
    WQVARIANT v;
    // `v` is reused for each entry and never cleared: it only borrows nameResolver, and clearing
    // it would release a reference this function does not own. Without a resolver, id 6 is left
    // out and GetValue(6) gives WQ_E_NOTFOUND.
    if (nameResolver != nullptr) {
        WqVariantInit(&v);
        v.vt = WQVT_UNKNOWN;
        v.punkVal = nameResolver;
        context->SetValue(6, &v);  // the copy takes its own reference
    }
    WqVariantInit(&v);
    v.vt = WQVT_UI4;
    v.ulVal = systemNumber;
    context->SetValue(64, &v);
    WqVariantInit(&v);
    v.vt = WQVT_UI1;
    v.bVal = localFlag;
    context->SetValue(80, &v);
    return context;
}

TestCallContext* AsTestCallContext(IWqUnknown* object)
{
    void* view = nullptr;
    if (object == nullptr || WQ_FAILED(object->QueryInterface(IID_ITestCallContext, &view))) {
        return nullptr;
    }
    auto* context = static_cast<TestCallContext*>(view);
    context->Release();  // borrowed: the caller holds the object
    return context;
}

}  // namespace MemRuntime
