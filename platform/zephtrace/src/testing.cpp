// Test hooks: capture, live engines, flags words, live texts, environment.
#include "internal.h"

namespace zephtrace::testing {

ZEPHTRACE_API void SetCapture(bool on, bool alsoToSink)
{
    State& s = GetState();
    std::lock_guard<std::mutex> guard(s.captureLock);
    // Switching on starts from an empty list; switching off keeps the records, so they can still
    // be fetched with Captured.
    if (on) {
        s.captured.clear();
    }
    s.captureToSink.store(alsoToSink, std::memory_order_relaxed);
    s.capturing.store(on, std::memory_order_relaxed);
}

ZEPHTRACE_API std::vector<CapturedRecord> Captured()
{
    State& s = GetState();
    std::lock_guard<std::mutex> guard(s.captureLock);
    // The copy is made under the lock, so the caller can walk it while new records are being
    // captured.
    return {s.captured.begin(), s.captured.end()};
}

ZEPHTRACE_API void ClearCaptured()
{
    State& s = GetState();
    std::lock_guard<std::mutex> guard(s.captureLock);
    s.captured.clear();
}

ZEPHTRACE_API std::vector<EngineInfo> LiveEngines()
{
    State& s = GetState();
    // Shared access is enough to keep the engine map still while its entries are copied. The flags
    // words are atomics and may change during the walk.
    std::shared_lock<std::shared_mutex> guard(s.lock);
    std::vector<EngineInfo> out;
    out.reserve(s.engines.size());
    for (const auto& [handle, e] : s.engines) {
        EngineInfo info;
        info.handle = handle;
        info.domain = e->domain;
        info.component = e->component;
        info.configurable = e->configurable;
        info.flags = e->flags;
        info.word = e->word.load(std::memory_order_relaxed);
        out.push_back(std::move(info));
    }
    return out;
}

ZEPHTRACE_API std::vector<std::string> EngineEvents()
{
    State& s = GetState();
    std::shared_lock<std::shared_mutex> guard(s.lock);
    return s.engineEvents;
}

ZEPHTRACE_API void ClearEngineEvents()
{
    State& s = GetState();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    s.engineEvents.clear();
}

ZEPHTRACE_API size_t LiveEngineCount()
{
    State& s = GetState();
    std::shared_lock<std::shared_mutex> guard(s.lock);
    return s.engines.size();
}

ZEPHTRACE_API size_t SetFlagsWord(const char* component, uint32_t word)
{
    if (component == nullptr) {
        return 0;
    }
    State& s = GetState();
    std::shared_lock<std::shared_mutex> guard(s.lock);
    size_t n = 0;
    for (const auto& [handle, e] : s.engines) {
        // Only the component is compared, so engines of different domains that share it all get
        // the word. The result is how many were changed, zero when none matched.
        if (e->component == component) {
            e->word.store(word, std::memory_order_relaxed);
            ++n;
        }
    }
    return n;
}

ZEPHTRACE_API LiveTexts GetLiveTexts()
{
    LiveTexts t;
    // The two counters are loaded one after the other, so together they need not describe a single
    // moment.
    t.results = g_liveResults.load(std::memory_order_relaxed);
    t.paramTexts = g_liveParamTexts.load(std::memory_order_relaxed);
    return t;
}

ZEPHTRACE_API trace_result ReloadEnvironment()
{
    State& s = GetState();
    OpenEnvironmentFile(s);
    std::unique_lock<std::shared_mutex> guard(s.lock);
    // While this is set, ZEPHTRACE is ignored; resetting it makes the variable count again after
    // trace_config_apply. The forced refresh then parses the value even if it has not changed, and
    // needs the exclusive lock taken above.
    s.applied = false;
    return RefreshEnvironmentConfig(s, true);
}

}  // namespace zephtrace::testing
