// Registry of the runtime's main plug-ins by key.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "klav/klavfoundation.h"
#include "klav/klavhost.h"

namespace klav {
namespace {

// Maps string keys to factory functions and creates plug-ins through them on request. Registration
// stores a factory with its context pointer under a copy of the key; creation copies that entry
// out under the registry lock and calls the factory after the lock is released. Removing an entry
// therefore does not wait for a factory call already under way, and the context must stay valid
// until such a call returns.
struct PluginEntry {
    KlavPluginFactoryFn factory;
    void* context;
};

struct PluginRegistry {
    std::mutex lock;
    std::map<std::string, PluginEntry, std::less<>> entries;
};

// Never destroyed: modules may ask for plug-ins from their own exit code.
PluginRegistry& Registry()
{
    static PluginRegistry& registry = *new PluginRegistry;
    return registry;
}

}  // namespace
}  // namespace klav

using namespace klav;

extern "C" {

KLAV_API WQRESULT CreateMainPluginByKey(const char* key, IWqUnknown** out)
{
    if (key == nullptr || out == nullptr) {
        return WQ_E_POINTER;
    }
    PluginEntry entry;
    {
        PluginRegistry& r = Registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // The map's transparent comparison finds the key without building a std::string.
        const auto it = r.entries.find(std::string_view(key));
        if (it == r.entries.end()) {
            return WQ_E_NOTFOUND;
        }
        entry = it->second;
    }
    // The factory runs unlocked: it may itself ask for other plug-ins.
    IWqUnknown* made = nullptr;
    const WQRESULT result = entry.factory(entry.context, &made);
    // On failure the caller's `out` is left as it was.
    if (WQ_SUCCEEDED(result)) {
        *out = made;
    }
    return result;
}

KLAV_API WQRESULT KlavRegisterMainPlugin(const char* key, KlavPluginFactoryFn factory,
                                         void* context)
{
    if (key == nullptr || factory == nullptr) {
        return WQ_E_POINTER;
    }
    if (*key == '\0') {
        return WQ_E_INVALIDARG;
    }
    PluginRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // A second registration under the same key replaces the first.
    r.entries.insert_or_assign(key, PluginEntry{factory, context});
    return WQ_S_OK;
}

KLAV_API WQRESULT KlavUnregisterMainPlugin(const char* key)
{
    if (key == nullptr) {
        return WQ_E_POINTER;
    }
    PluginRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.entries.find(std::string_view(key));
    if (it == r.entries.end()) {
        return WQ_E_NOTFOUND;
    }
    r.entries.erase(it);
    return WQ_S_OK;
}

// Drops every entry; plug-ins already made are not touched.
KLAV_API void KlavResetMainPlugins()
{
    PluginRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.entries.clear();
}

}  // extern "C"
