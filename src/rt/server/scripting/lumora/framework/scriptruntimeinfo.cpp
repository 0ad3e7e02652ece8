/*
 * Counts live script objects in a block that is reached through a context service, under a name
 * built from the process id. Each update asks the service afresh for the value, takes the object
 * out of it, gets the holder interface and changes the block between Lock and Unlock. The
 * increment and decrement calls hand in a small lambda, which the header's template turns into a
 * function pointer and a context pointer. Updates share one atomic switch: a failed service
 * creation or lookup clears it, and later updates then return early.
 */
#include "framework/scriptruntimeinfo.h"

#include <unistd.h>

#include <atomic>
#include <cwchar>

#include "framework/tracing.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqvariant.h"
#include "wqcore/wqcore.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

// The highest index is 24, so the array needs at least 25 elements; the updates index it without a
// range check of their own.
static_assert(sizeof(ScriptRuntimeInfo::counters) / sizeof(ScriptRuntimeInfo::counters[0]) >
                  static_cast<uint32_t>(ScriptRuntimeCounter::PropertySets),
              "the counter block holds every counter of the module");

namespace {

// True at load; set to false for good by the first failure of the context
// service.
std::atomic<bool> g_countingEnabled{true};

// "ScriptRuntimeInfo<pid>", made once by whichever thread counts first.
struct ContextName {
    wchar_t text[64];
};

const ContextName& GetContextName() noexcept
{
    static const ContextName name = [] {
        ContextName n{};
        // swprintf takes the capacity in wchar_t elements, not bytes. The 17 letters, at most 11
        // characters of a 32-bit int and the terminator need 29 of the 64.
        std::swprintf(n.text, sizeof n.text / sizeof n.text[0], L"ScriptRuntimeInfo%i",
                      static_cast<int>(::getpid()));
        return n;
    }();
    return name;
}

// The object a context value holds: a plain object value (types 25 and 53,
// also by reference); arrays and every other type give null.
IWqUnknown* ObjectOf(const WQVARIANT& value) noexcept
{
    if ((value.vt & WQVT_ARRAY) != 0) {
        return nullptr;
    }
    const uint16_t type = value.vt & WQVT_TYPEMASK;
    if (type != WQVT_UNKNOWN && type != WQVT_DISPATCH) {
        return nullptr;
    }
    // Without the by-reference bit the pointer sits in the value itself; with it, byref is the
    // address of such a pointer and is read once more below. No reference is added on either path,
    // so the result is borrowed from the value.
    if ((value.vt & WQVT_BYREF) == 0) {
        return type == WQVT_UNKNOWN ? value.punkVal : value.pdispVal;
    }
    if (value.byref == nullptr) {
        return nullptr;
    }
    if (type == WQVT_UNKNOWN) {
        return *static_cast<IWqUnknown* const*>(value.byref);
    }
    // Read as the dispatch pointer it is and only then converted to its base.
    return *static_cast<IWqDispatch* const*>(value.byref);
}

// Unlocks the holder whatever the update does.
class HolderLock {
public:
    explicit HolderLock(HmiShd::IScriptRuntimeInfoHolder* holder) noexcept : m_holder(holder)
    {
        m_holder->Lock();
    }
    ~HolderLock() { m_holder->Unlock(); }
    HolderLock(const HolderLock&) = delete;
    HolderLock& operator=(const HolderLock&) = delete;

private:
    HmiShd::IScriptRuntimeInfoHolder* m_holder;
};

void Disable() noexcept
{
    // Relaxed order is enough because the flag guards no other data. An update already past the
    // check still runs to its end.
    g_countingEnabled.store(false, std::memory_order_relaxed);
}

}  // namespace

namespace detail {

void UpdateScriptRuntimeInfo(ScriptRuntimeInfoUpdate update, void* context)
{
    const ContextName& name = GetContextName();
    if (!g_countingEnabled.load(std::memory_order_relaxed)) {
        return;
    }
    // Lives outside the inner block because the object taken from it later is borrowed, while the
    // service can be released at the end of that block.
    CWqVariant value;
    {
        CWqInterfacePtr<HmiShd::IContextService> service;
        // The extra null test catches a success code that comes without an interface.
        if (WQ_FAILED(WqCreateInstance(&HmiShd::CLSID_ContextService, nullptr,
                                       &HmiShd::IID_IContextService, nullptr,
                                       service.receive_void())) ||
            !service) {
            Disable();
            return;
        }
        const WQSTR text = WqCreateString(name.text);
        if (text == nullptr) {
            return;  // out of memory: this update is skipped
        }
        const WQRESULT hr =
            service->GetContextValue(HmiShd::GUID_ScriptRuntimeInfoContext, text, value.Ptr());
        // Freed before the result is looked at, so the failure path needs no clean-up of its own.
        WqDestroyString(text);
        if (WQ_FAILED(hr)) {
            Disable();
            return;
        }
    }
    // From here on a missing object or interface skips this one update and leaves the switch on,
    // so the next call tries again.
    IWqUnknown* object = ObjectOf(value.Get());
    if (object == nullptr) {
        return;
    }
    CWqInterfacePtr<HmiShd::IScriptRuntimeInfoHolder> holder;
    if (WQ_FAILED(
            object->QueryInterface(HmiShd::IID_IScriptRuntimeInfoHolder, holder.receive_void())) ||
        !holder) {
        return;
    }
    // Declared after the holder pointer: destruction runs in reverse, so Unlock comes before the
    // holder is released.
    HolderLock lock(holder.get());
    ScriptRuntimeInfo* info = nullptr;
    holder->GetRuntimeInfo(&info);
    if (info != nullptr) {
        update(context, info);
    }
}

}  // namespace detail

void IncrementScriptRuntimeCounter(ScriptRuntimeCounter counter) noexcept
{
    const auto index = static_cast<uint32_t>(counter);
    UpdateScriptRuntimeInfo([index](ScriptRuntimeInfo* info) noexcept { ++info->counters[index]; });
}

void DecrementScriptRuntimeCounter(ScriptRuntimeCounter counter) noexcept
{
    const auto index = static_cast<uint32_t>(counter);
    // Set under the lock but read after it, so the trace line is written with the block unlocked.
    // It also stays false when the update was skipped, so an unreachable block is not reported as
    // an imbalance.
    bool atZero = false;
    UpdateScriptRuntimeInfo([index, &atZero](ScriptRuntimeInfo* info) noexcept {
        uint64_t& value = info->counters[index];
        if (value > 0) {
            --value;
        } else {
            atZero = true;
        }
    });
    if (atZero) {
        // More objects went than came: the imbalance shows in the trace
        // instead of hiding in a counter that stays at zero.
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 counter %2 is already 0",
                     "CCLumora::DecrementScriptRuntimeCounter", index);
    }
}

namespace test_hooks {

void ResetScriptRuntimeCounting() noexcept
{
    g_countingEnabled.store(true, std::memory_order_relaxed);
}

bool ScriptRuntimeCountingEnabled() noexcept
{
    return g_countingEnabled.load(std::memory_order_relaxed);
}

}  // namespace test_hooks

}  // namespace CCLumora
