// Sets up an in-memory runtime: loads the plant, makes the core, registers
// the source classes, the configuration keys, the main plug-ins and the
// script services, and takes all of it down again.
#include <mutex>
#include <shared_mutex>

#include "extensions/extensionbase.h"
#include "klav/klavhost.h"
#include "memruntime/memruntime.h"
#include "memruntime/scriptservices.h"
#include "memruntime/scriptservices_testing.h"
#include "plant/lookup.h"
#include "sources/alarmplayer.h"
#include "sources/alarmsource.h"
#include "sources/browsingsource.h"
#include "sources/core.h"
#include "sources/cpmsource.h"
#include "sources/nameresolver.h"
#include "sources/systemsource.h"
#include "wqcore/wqhost.h"

namespace MemRuntime {

using internal::Core;

namespace {

// The core that the registered factories serve. The factories get a
// pointer to a descriptor that never goes away, so that a factory call
// racing with teardown finds either the core or nothing.
struct Slot {
    // Guards core. It is held only to read, set or clear the pointer, not during registration
    // calls, because the factories take it as well.
    std::mutex mutex;
    std::shared_ptr<Core> core;
};
Slot& TheSlot()
{
    // Allocated once and not deleted, so it outlives static destruction and late factory calls can
    // still lock it.
    static Slot* slot = new Slot();
    return *slot;
}

// Returns a copy of the pointer, so the core stays alive for the caller even if Shutdown empties
// the slot right afterwards.
std::shared_ptr<Core> SlotCore()
{
    Slot& s = TheSlot();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.core;
}

// One new object of a source class, as IWqUnknown with one reference.
// Null when memory runs out: a factory answers with a code, never throws.
IWqUnknown* NewObject(const std::shared_ptr<Core>& core, Source which) noexcept
try {
    switch (which) {
        case Source::Cpm:
            return new internal::CpmSource(core);
        case Source::Browsing:
            return new internal::BrowsingSource(core);
        case Source::Alarm:
            return new internal::AlarmSource(core);
        case Source::System:
            return new internal::SystemSource(core);
        case Source::NameResolver:
            return static_cast<HmiGfx::INameResolver*>(new internal::NameResolver(core));
        case Source::Localization:
            return new internal::LocalizationSource(core);
        case Source::Enum:
            return nullptr;
    }
    return nullptr;
} catch (const std::bad_alloc&) {
    return nullptr;
}

// One row per class that can be registered. The address of a row is handed out as the factory
// context, so rows must live as long as the registration does.
struct ClassInfo {
    Source which;
    const CLSID* clsid;
    const WQCHAR* className;
    const WQCHAR* configKey;  // null: not a configuration key
    bool byClassId;           // how the configuration names the class
};

// Setup and Shutdown both walk this table, so a new row is registered and undone without further
// code, provided Wanted and NewObject know its source.
const ClassInfo kClasses[] = {
    {Source::Cpm, &CLSID_MemCpmSource, kCpmSourceClassName, L"CpmSource", true},
    {Source::Browsing, &CLSID_MemBrowsingSource, kBrowsingSourceClassName, L"BrowsingSource",
     false},
    {Source::Alarm, &CLSID_MemAlarmSource, kAlarmSourceClassName, L"AlarmSource", true},
    {Source::System, &CLSID_MemSystemSource, kSystemSourceClassName, L"SystemSource", false},
    {Source::NameResolver, &CLSID_MemNameResolver, kNameResolverClassName, L"NameResolver", true},
    {Source::Localization, &CLSID_MemLocalizationSource, kLocalizationSourceClassName, nullptr,
     true},
};

// Setup asks this to register and Shutdown to unregister, so both must see the same options; the
// runtime keeps a copy for that purpose.
bool Wanted(const RuntimeOptions& o, Source which)
{
    switch (which) {
        case Source::Cpm:
            return o.cpmSource;
        case Source::Browsing:
            return o.browsingSource;
        case Source::Alarm:
            return o.alarmSource;
        case Source::System:
            return o.systemSource;
        case Source::NameResolver:
            return o.nameResolver;
        case Source::Localization:
            return o.localizationSource;
        case Source::Enum:
            return false;
    }
    return false;
}

// Builds the object on whichever core is in the slot at the time of the call, not on one fixed at
// registration.
WQRESULT ClassFactory(void* context, IWqUnknown* outer, const IID* iid, void** out)
{
    const auto* info = static_cast<const ClassInfo*>(context);
    if (!iid || !out) {
        return WQ_E_POINTER;
    }
    // Aggregation into an outer object is not supported.
    if (outer) {
        return WQ_E_NOTSUPPORTED;
    }
    // The local pointer holds the core through construction, even when teardown runs at the same
    // moment.
    std::shared_ptr<Core> core = SlotCore();
    if (!core) {
        return WQ_E_CLASSNOTAVAILABLE;
    }
    IWqUnknown* obj = NewObject(core, info->which);
    if (!obj) {
        return WQ_E_OUTOFMEMORY;
    }
    const WQRESULT r = obj->QueryInterface(*iid, out);
    // Drops the reference the object was created with. After a successful QueryInterface the
    // caller's reference remains; after a failed one this destroys the object.
    obj->Release();
    return r;
}

struct PluginInfo {
    Source which;
    const char* key;
};
const PluginInfo kPlugins[] = {
    {Source::NameResolver, "NameResolver"},
    {Source::Localization, "LocalizationSource"},
};

// Unlike ClassFactory, this passes the creation reference straight to the caller, so there is no
// Release here.
WQRESULT PluginFactory(void* context, IWqUnknown** out)
{
    const auto* info = static_cast<const PluginInfo*>(context);
    if (!out) {
        return WQ_E_POINTER;
    }
    std::shared_ptr<Core> core = SlotCore();
    if (!core) {
        return WQ_E_CLASSNOTAVAILABLE;
    }
    // The object's primary base is its own interface, so the pointer is
    // the interface pointer as well.
    *out = NewObject(core, info->which);
    return *out ? WQ_S_OK : WQ_E_OUTOFMEMORY;
}

// The main name resolver has its own option, apart from the one for the registered class, while
// localization uses one option for both. A further row in kPlugins would fall under the
// localization option unless it gets a case here.
bool PluginWanted(const RuntimeOptions& o, Source which)
{
    return which == Source::NameResolver ? o.mainNameResolver : o.localizationSource;
}

}  // namespace

// The counters are loaded one after another, so the numbers are not a single snapshot while other
// threads work. The initializer is positional and has to follow the field order of LiveCounts.
LiveCounts GetLiveCounts()
{
    const internal::Counters& c = internal::LiveCounters();
    const ExtensionCounts e = GetExtensionCounts();
    return LiveCounts{c.runtimes.load(),     c.sources.load(),
                      c.enumSources.load(),  c.subscriptions.load(),
                      c.resultArrays.load(), c.pendingAnswers.load(),
                      e.extensions,          e.values};
}

// Loading finishes before any runtime exists; a load failure travels inside the result and is
// reported by Setup.
std::unique_ptr<Runtime> Runtime::Start(const std::string& plantFile, const RuntimeOptions& options,
                                        std::string* error)
{
    return Setup(LoadPlantFile(plantFile, options.now), options, error);
}

std::unique_ptr<Runtime> Runtime::StartFromText(std::string_view plantXml,
                                                const RuntimeOptions& options, std::string* error)
{
    return Setup(LoadPlantText(plantXml, "(text)", options.now), options, error);
}

std::unique_ptr<Runtime> Runtime::Setup(PlantLoadResult loaded, const RuntimeOptions& options,
                                        std::string* error)
{
    if (!loaded.plant) {
        if (error) {
            *error = loaded.error;
        }
        return nullptr;
    }
    std::unique_ptr<Runtime> rt(new Runtime());
    rt->m_options = options;
    rt->m_core = std::make_shared<Core>(std::move(loaded.plant));
    if (options.scriptServices) {
        rt->m_scripts = std::make_unique<ScriptServices>();
        if (!options.configurationPath.empty()) {
            rt->m_scripts->SetConfigurationPath(options.configurationPath.c_str());
        }
    }
    if (!options.registerComponents) {
        return rt;
    }

    {
        Slot& s = TheSlot();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.core) {
            if (error) {
                *error = "another in-memory runtime is registered already";
            }
            return nullptr;  // the new core shuts down with rt
        }
        s.core = rt->m_core;
    }
    rt->m_registered = true;
    auto fail = [&](const std::string& what, WQRESULT r) -> std::unique_ptr<Runtime> {
        if (error) {
            *error = what + " failed: result " + std::to_string(static_cast<uint32_t>(r));
        }
        return nullptr;  // ~Runtime undoes what was done
    };
    for (const ClassInfo& c : kClasses) {
        if (!Wanted(options, c.which)) {
            continue;
        }
        WQRESULT r =
            WqRegisterClass(c.clsid, c.className, &ClassFactory, const_cast<ClassInfo*>(&c));
        if (r < 0) {
            return fail("registering a source class", r);
        }
        if (!c.configKey) {
            continue;
        }
        WqClassEntry entry{};
        entry.hasClsid = c.byClassId;
        if (c.byClassId) {
            entry.clsid = *c.clsid;
        } else {
            entry.className = c.className;
        }
        r = WqConfigSetClassEntries(c.configKey, &entry, 1);
        if (r < 0) {
            return fail("configuring a source", r);
        }
    }
    for (const PluginInfo& p : kPlugins) {
        if (!PluginWanted(options, p.which)) {
            continue;
        }
        const WQRESULT r =
            KlavRegisterMainPlugin(p.key, &PluginFactory, const_cast<PluginInfo*>(&p));
        if (r < 0) {
            return fail("registering a main plug-in", r);
        }
    }
    if (rt->m_scripts) {
        const WQRESULT r = rt->m_scripts->Register();
        if (r < 0) {
            return fail("registering the script services", r);
        }
    }
    if (const WQRESULT r = internal::RegisterExampleExtensions(rt->m_core); r < 0) {
        return fail("registering the extension classes", r);
    }
    if (options.extensionPrefix) {
        internal::Var prefix = internal::MakeString(*options.extensionPrefix);
        const WQRESULT r = WqConfigSetParameter(L"LMR", L"ObjectExtensionPrefix", &prefix.v);
        if (r < 0) {
            return fail("configuring the extension prefix", r);
        }
    }
    return rt;
}

Runtime::~Runtime()
{
    Shutdown();
}

void Runtime::Shutdown()
{
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    StopAlarmChanges();
    if (m_registered) {
        for (const PluginInfo& p : kPlugins) {
            if (PluginWanted(m_options, p.which)) {
                KlavUnregisterMainPlugin(p.key);
            }
        }
        for (const ClassInfo& c : kClasses) {
            if (!Wanted(m_options, c.which)) {
                continue;
            }
            if (c.configKey) {
                WqConfigRemoveKey(c.configKey);
            }
            WqUnregisterClass(c.clsid);
        }
        internal::UnregisterExampleExtensions();
        if (m_options.extensionPrefix) {
            WqConfigRemoveKey(L"LMR");
        }
        Slot& s = TheSlot();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.core == m_core) {
            s.core.reset();
        }
    }
    // The sources first, so that answers still queued can reach the script
    // engines; then the script services.
    if (m_core) {
        m_core->Shutdown();
    }
    if (m_scripts) {
        m_scripts->Shutdown();
    }
}

WQRESULT Runtime::CreateInstance(Source which, const IID& iid, void** out)
{
    if (!out) {
        return WQ_E_POINTER;
    }
    IWqUnknown* obj = NewObject(m_core, which);
    if (!obj) {
        return WQ_E_INVALIDARG;
    }
    const WQRESULT r = obj->QueryInterface(iid, out);
    obj->Release();
    return r;
}

IWqUnknown* Runtime::NewCallContext(uint8_t localFlag)
{
    if (!m_scripts) {
        return nullptr;
    }
    IWqUnknown* resolver = NewObject(m_core, Source::NameResolver);
    uint32_t system = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        system = m_core->plant().Local().id;
    }
    TestCallContext* ctx = CreateCallContext(resolver, system, localFlag);
    resolver->Release();
    return static_cast<HmiShd::ICallContext*>(ctx);
}

ScriptServices* Runtime::Scripts() const
{
    return m_scripts.get();
}

void Runtime::WithPlant(const std::function<void(const Plant&)>& f) const
{
    std::shared_lock<std::shared_mutex> lock(m_core->mutex);
    f(m_core->plant());
}

namespace {

// Looks up a name in a given system by building a qualified one: system "S2" and name "Pump" give
// "S2::Pump". An empty system passes the name on as it is, and an unknown system gives a default
// item. The caller must hold the core's mutex.
internal::Item FindItem(const Plant& p, std::wstring_view system, std::wstring_view name)
{
    if (system.empty()) {
        return internal::ItemOfName(p, name);
    }
    if (internal::SystemIndex(p, system) == kNone) {
        return {};
    }
    return internal::ItemOfName(p, std::wstring(system) + L"::" + std::wstring(name));
}

}  // namespace

REF Runtime::NodeRefOf(std::wstring_view node, std::wstring_view system) const
{
    std::shared_lock<std::shared_mutex> lock(m_core->mutex);
    const Plant& p = m_core->plant();
    const internal::Item it = FindItem(p, system, node);
    return it.kind == internal::Item::Kind::Node ? internal::RefOf(p, it) : REF{};
}

REF Runtime::PropertyRefOf(std::wstring_view node, std::wstring_view property,
                           std::wstring_view system) const
{
    std::shared_lock<std::shared_mutex> lock(m_core->mutex);
    const Plant& p = m_core->plant();
    const internal::Item it =
        FindItem(p, system, std::wstring(node) + L"." + std::wstring(property));
    return it.kind == internal::Item::Kind::Property ? internal::RefOf(p, it) : REF{};
}

REF Runtime::TypeRefOf(std::wstring_view type, std::wstring_view system) const
{
    std::shared_lock<std::shared_mutex> lock(m_core->mutex);
    const Plant& p = m_core->plant();
    const uint32_t sys = system.empty() ? p.localSystem : internal::SystemIndex(p, system);
    if (sys == kNone) {
        return REF{};
    }
    const System& s = p.systems[sys];
    auto it = s.typeByName.find(type);
    return it == s.typeByName.end() ? REF{} : TypeRef(s.id, s.types[it->second].id);
}

std::optional<PropertyState> Runtime::GetProperty(std::wstring_view node,
                                                  std::wstring_view property,
                                                  std::wstring_view system) const
{
    std::shared_lock<std::shared_mutex> lock(m_core->mutex);
    const Plant& p = m_core->plant();
    const internal::Item it =
        FindItem(p, system, std::wstring(node) + L"." + std::wstring(property));
    if (it.kind != internal::Item::Kind::Property) {
        return std::nullopt;
    }
    return p.systems[it.system].nodes[it.index].properties[it.property];
}

WQRESULT Runtime::SetProperty(std::wstring_view node, std::wstring_view property,
                              const Value& value, uint32_t quality, uint64_t time,
                              std::wstring_view system)
{
    std::unique_lock<std::shared_mutex> lock(m_core->mutex);
    Plant& p = m_core->plant();
    const internal::Item it =
        FindItem(p, system, std::wstring(node) + L"." + std::wstring(property));
    if (it.kind != internal::Item::Kind::Property) {
        return WQ_E_NOTFOUND;
    }
    System& s = p.systems[it.system];
    Node& n = s.nodes[it.index];
    if (s.types[n.type].properties[it.property].type != value.type) {
        return WQ_E_INVALIDARG;
    }
    PropertyState& st = n.properties[it.property];
    st.value = value;
    st.quality = quality;
    st.time = time ? time : WqGetCurrentTime();
    return WQ_S_OK;
}

WQRESULT Runtime::SetPropertyError(std::wstring_view node, std::wstring_view property,
                                   int32_t error, std::wstring_view system)
{
    if (error > 0) {
        return WQ_E_INVALIDARG;
    }
    std::unique_lock<std::shared_mutex> lock(m_core->mutex);
    Plant& p = m_core->plant();
    const internal::Item it =
        FindItem(p, system, std::wstring(node) + L"." + std::wstring(property));
    if (it.kind != internal::Item::Kind::Property) {
        return WQ_E_NOTFOUND;
    }
    p.systems[it.system].nodes[it.index].properties[it.property].error = error;
    return WQ_S_OK;
}

void Runtime::SetLanguage(uint32_t language)
{
    m_core->language.store(language);
}

WQRESULT Runtime::RaiseAlarm(uint32_t id, std::wstring_view system)
{
    return internal::ChangeAlarm(*m_core, system, id, internal::AlarmChange::Raise, {});
}

WQRESULT Runtime::ClearAlarm(uint32_t id, std::wstring_view system)
{
    return internal::ChangeAlarm(*m_core, system, id, internal::AlarmChange::Clear, {});
}

WQRESULT Runtime::AcknowledgeAlarm(uint32_t id, std::wstring_view user, std::wstring_view system)
{
    return internal::ChangeAlarm(*m_core, system, id, internal::AlarmChange::Acknowledge, user);
}

WQRESULT Runtime::AddAlarm(const AlarmSpec& spec)
{
    return internal::AddAlarm(*m_core, spec);
}

void Runtime::FailNextClose(WQRESULT status, uint32_t count)
{
    m_core->FailNextClose(status, count);
}

bool Runtime::PlayAlarmChanges(std::string_view lines, const std::string& source,
                               std::string* error)
{
    std::vector<internal::AlarmChangeStep> steps;
    bool ok = false;
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        ok = internal::ParseAlarmChanges(lines, source, m_core->plant(), &steps, error);
    }
    if (!ok) {
        return false;
    }
    StopAlarmChanges();
    m_player = std::make_unique<internal::AlarmPlayer>(m_core, std::move(steps));
    return true;
}

bool Runtime::CheckAlarmChanges(std::string_view lines, const std::string& source,
                                std::string* error) const
{
    std::vector<internal::AlarmChangeStep> steps;
    std::shared_lock<std::shared_mutex> lock(m_core->mutex);
    return internal::ParseAlarmChanges(lines, source, m_core->plant(), &steps, error);
}

void Runtime::StopAlarmChanges()
{
    if (m_player) {
        m_player->Stop();
        m_player.reset();
    }
}

bool Runtime::WaitAlarmChangesPlayed(std::chrono::milliseconds timeout) const
{
    return m_player && m_player->WaitPlayed(timeout);
}

void Runtime::SetAnswer(Source source, const AnswerPlan& plan)
{
    m_core->SetAnswer(source, plan);
}

void Runtime::SetNextAnswer(Source source, const AnswerPlan& plan, uint32_t count)
{
    m_core->SetNextAnswer(source, plan, count);
}

void Runtime::ResetAnswers()
{
    m_core->ResetAnswers();
}

size_t Runtime::HeldCount(Source source) const
{
    return m_core->HeldCount(source);
}

bool Runtime::WaitForHeld(Source source, size_t count, std::chrono::milliseconds timeout) const
{
    return m_core->WaitForHeld(source, count, timeout);
}

size_t Runtime::ReleaseHeld(Source source, size_t count)
{
    return m_core->ReleaseHeld(source, count);
}

size_t Runtime::DropHeld(Source source, size_t count)
{
    return m_core->DropHeld(source, count);
}

bool Runtime::WaitIdle(std::chrono::milliseconds timeout) const
{
    return m_core->WaitIdle(timeout);
}

std::thread::id Runtime::WorkerThread(Source source) const
{
    return m_core->WorkerThread(source);
}

uint64_t Runtime::RequestCount(Source source, Op op) const
{
    return m_core->RequestCount(source, op);
}

void Runtime::EnableRequestLog(bool on)
{
    m_core->EnableRequestLog(on);
}

std::vector<RequestRecord> Runtime::RequestLog() const
{
    return m_core->RequestLog();
}

void Runtime::ClearRequestLog()
{
    m_core->ClearRequestLog();
}

}  // namespace MemRuntime
