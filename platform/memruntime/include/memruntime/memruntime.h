// The in-memory runtime: data sources over a sample plant, registered in the
// framework and foundation stand-ins, for tests, benchmarks and the host.
//
//   std::string error;
//   auto rt = MemRuntime::Runtime::Start("examples/plant.xml", {}, &error);
//   ... the module creates its sources through the framework ...
//   rt->RaiseAlarm(7);                 // subscribers get a batch
//   rt->SetNextAnswer(MemRuntime::Source::Cpm,
//                     MemRuntime::AnswerPlan::Refused(WQ_E_FAIL));
//   rt.reset();                        // unregisters and stops everything
//
// Registration (while a Runtime lives; only one at a time):
//   component configuration        class
//   "CpmSource"      by class id   CLSID_MemCpmSource
//   "BrowsingSource" by class name kBrowsingSourceClassName
//   "AlarmSource"    by class id   CLSID_MemAlarmSource
//   "SystemSource"   by class name kSystemSourceClassName
//   "NameResolver"   by class id   CLSID_MemNameResolver
//   main plug-ins of the foundation library: "NameResolver" (a name
//   resolver) and "LocalizationSource";
//   the script services (context service, promise) of scriptservices.h.
//
// What each source answers, and the meaning of modes, kinds and attribute
// ids, is written down where the source is defined:
//   sources/cpmsource.h, sources/browsingsource.h, sources/alarmsource.h,
//   sources/nameresolver.h, sources/systemsource.h
//
// Replies: by default every answer comes once, on the source's own worker
// thread, after the request call has returned. AnswerPlan changes that per
// source, for the next requests or until changed. A source does its work
// (reads the plant, applies a write, takes the alarms) when the request is
// made; the plan only decides how and when the answer is delivered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "memruntime/plant.h"
#include "wqcore/wqcore.h"

namespace MemRuntime {

class ScriptServices;

namespace internal {
class Core;
class AlarmPlayer;
}  // namespace internal

// --- Class ids and names ---------------------------------------------------

// {300B3344-F73C-418C-AEF7-CC2CD15AECF9}
inline constexpr CLSID CLSID_MemCpmSource = {
    0x300B3344, 0xF73C, 0x418C, {0xAE, 0xF7, 0xCC, 0x2C, 0xD1, 0x5A, 0xEC, 0xF9}};
// {8DFF7660-688A-4100-AF65-B087365A1A08}
inline constexpr CLSID CLSID_MemBrowsingSource = {
    0x8DFF7660, 0x688A, 0x4100, {0xAF, 0x65, 0xB0, 0x87, 0x36, 0x5A, 0x1A, 0x08}};
// {94B2E1A6-8431-4A40-BA6B-6381F574F980}
inline constexpr CLSID CLSID_MemAlarmSource = {
    0x94B2E1A6, 0x8431, 0x4A40, {0xBA, 0x6B, 0x63, 0x81, 0xF5, 0x74, 0xF9, 0x80}};
// {CEFE8E3B-A165-4CFB-BADF-0F87D6BDD888}
inline constexpr CLSID CLSID_MemSystemSource = {
    0xCEFE8E3B, 0xA165, 0x4CFB, {0xBA, 0xDF, 0x0F, 0x87, 0xD6, 0xBD, 0xD8, 0x88}};
// {148AF5A5-44BE-42E3-B67C-9B7F713E845D}
inline constexpr CLSID CLSID_MemNameResolver = {
    0x148AF5A5, 0x44BE, 0x42E3, {0xB6, 0x7C, 0x9B, 0x7F, 0x71, 0x3E, 0x84, 0x5D}};
// {44DD9A2C-8CBC-4221-9AFB-DD2D2046477E}
inline constexpr CLSID CLSID_MemLocalizationSource = {
    0x44DD9A2C, 0x8CBC, 0x4221, {0x9A, 0xFB, 0xDD, 0x2D, 0x20, 0x46, 0x47, 0x7E}};

inline constexpr const WQCHAR* kCpmSourceClassName = L"MemRuntime.CpmSource";
inline constexpr const WQCHAR* kBrowsingSourceClassName = L"MemRuntime.BrowsingSource";
inline constexpr const WQCHAR* kAlarmSourceClassName = L"MemRuntime.AlarmSource";
inline constexpr const WQCHAR* kSystemSourceClassName = L"MemRuntime.SystemSource";
inline constexpr const WQCHAR* kNameResolverClassName = L"MemRuntime.NameResolver";
inline constexpr const WQCHAR* kLocalizationSourceClassName = L"MemRuntime.LocalizationSource";

// --- References --------------------------------------------------------------
// Every reference of the runtime is {system id, number, kind, a, 0, 0}:
//   system     {s, 0, 0, 0, 0, 0}
//   node       {s, node id, 1, 0, 0, 0}
//   property   {s, node id, 2, property number (1-based), 0, 0}
//   node type  {s, type id, 3, 0, 0, 0}
//   alarm      {s, alarm id, 4, instance, 0, 0} (event identifier)
//   connection {s, connection id, 5, 0, 0, 0}
enum RefKind : uint32_t {
    kRefSystem = 0,
    kRefNode = 1,
    kRefProperty = 2,
    kRefNodeType = 3,
    kRefEvent = 4,
    kRefConnection = 5,
};

inline REF MakeRef(uint32_t system, uint32_t number, uint32_t kind, uint32_t a = 0)
{
    return REF{{system, number, kind, a, 0, 0}};
}
inline REF SystemRef(uint32_t system)
{
    return MakeRef(system, 0, kRefSystem);
}
inline REF NodeRef(uint32_t system, uint32_t node)
{
    return MakeRef(system, node, kRefNode);
}
inline REF PropertyRef(uint32_t system, uint32_t node, uint32_t number)
{
    return MakeRef(system, node, kRefProperty, number);
}
inline REF TypeRef(uint32_t system, uint32_t type)
{
    return MakeRef(system, type, kRefNodeType);
}
inline REF EventRef(uint32_t system, uint32_t alarm, uint32_t instance)
{
    return MakeRef(system, alarm, kRefEvent, instance);
}
inline REF ConnectionRef(uint32_t system, uint32_t connection)
{
    return MakeRef(system, connection, kRefConnection);
}
inline bool SameRef(const REF& a, const REF& b)
{
    for (int i = 0; i < 6; ++i) {
        if (a.n[i] != b.n[i]) {
            return false;
        }
    }
    return true;
}

// --- Answer plans -----------------------------------------------------------

// The sources whose answers a test can steer. Enum is the enumeration
// source that a browse hands out; its answers share the browsing source's
// worker thread. NameResolver, System and Localization answer inside the
// call; of the deliveries below they know Refuse and Malformed only.
enum class Source : uint8_t { Cpm, Browsing, Enum, Alarm, NameResolver, System, Localization };
inline constexpr size_t kSourceCount = 7;

// Requests, for plans and counts. Any matches every request of a source.
enum class Op : uint8_t {
    Any,
    Read,
    Write,
    Query,
    ReadNodes,
    FindNodeTypes,
    ReadAttributes,
    GetEnumSource,
    GetObjects,
    Subscribe,
    ResolveNames,
    ResolveValues,
    QualifyName,
    ResolveSRef,
    GetNames,
    GetSystemId,
    GetLanguage,
};
inline constexpr size_t kOpCount = 17;

enum class Delivery : uint8_t {
    Worker,      // once, on the source's worker thread, after the call returned
    Inline,      // once, inside the request call, before it returns
    Hold,        // kept until ReleaseHeld (then answered on the worker) or
                 // DropHeld (then released unanswered); teardown drops it
    Drop,        // never answered: the reply is released on the worker
    Twice,       // twice, on the worker
    Refuse,      // the request returns `status` (negative); nothing is done
    FailStatus,  // once on the worker, with status `status` and empty columns
    Malformed,   // once on the worker, with column `column` spoilt
    // Once on the worker, with status `status` and the columns as built
    // (answers without columns: as FailStatus).
    FailKeepColumns,
};

// How a malformed answer spoils its column.
enum class Malformation : uint8_t {
    WrongType,    // another element type (0x2008 of zeros; 0x2032 for a 0x2008 column)
    ShortColumn,  // one element less than the other columns
    NullArray,    // the array type code with a null array behind it
    Scalar,       // the column's first element alone instead of the array
    // The first row's reference (a column of references, or of variants
    // holding them) replaced by one that no request element named:
    // kForeignRef.
    ForeignRow,
    // Inside one alarm of an alarm batch (`column` is the alarm's 1-based
    // place in the first initial batch): its attribute ids as 0x2008, its
    // attribute values one element short, or its system reference all zero.
    AlarmIdsOtherType,
    AlarmValuesShort,
    AlarmSystemZero,
    // The first row's reference replaced by none: a null reference in a
    // column of references, an empty element in a column of variants.
    NullRow,
    // The first row's reference replaced by the all-zero one.
    ZeroRow,
};

// The reference that Malformation::ForeignRow puts into a row.
inline constexpr REF kForeignRef = {{0xFFFFFFF0u, 0xFFFFFFF0u, 2, 1, 0, 0}};

struct AnswerPlan {
    Delivery delivery = Delivery::Worker;
    WQRESULT status = WQ_E_FAIL;                          // Refuse, FailStatus
    Malformation malformation = Malformation::WrongType;  // Malformed
    uint32_t column = 1;  // Malformed: 1-based, the status is column 0
    Op op = Op::Any;      // the requests the plan applies to

    static AnswerPlan OnWorker() { return {}; }
    static AnswerPlan Inline() { return With(Delivery::Inline); }
    static AnswerPlan Held() { return With(Delivery::Hold); }
    static AnswerPlan Dropped() { return With(Delivery::Drop); }
    static AnswerPlan Twice() { return With(Delivery::Twice); }
    static AnswerPlan Refused(WQRESULT status)
    {
        AnswerPlan p = With(Delivery::Refuse);
        p.status = status;
        return p;
    }
    static AnswerPlan Failed(WQRESULT status)
    {
        AnswerPlan p = With(Delivery::FailStatus);
        p.status = status;
        return p;
    }
    static AnswerPlan FailedKeepingColumns(WQRESULT status)
    {
        AnswerPlan p = With(Delivery::FailKeepColumns);
        p.status = status;
        return p;
    }
    static AnswerPlan Malformed(uint32_t column, Malformation how)
    {
        AnswerPlan p = With(Delivery::Malformed);
        p.column = column;
        p.malformation = how;
        return p;
    }
    // The same plan, for one kind of request only.
    AnswerPlan For(Op which) const
    {
        AnswerPlan p = *this;
        p.op = which;
        return p;
    }

private:
    static AnswerPlan With(Delivery d)
    {
        AnswerPlan p;
        p.delivery = d;
        return p;
    }
};

// One request as a source received it (when the request log is on): the
// arguments in order, each rendered as text, variants as "type:value", for
// example "0x2030[50:\"Plant1::Tank1\"]", numbers in decimal, texts as
// 50:"...", a null text as "null", interfaces as "object"/"null".
struct RequestRecord {
    Source source;
    Op op;
    std::vector<std::string> args;
};

// --- Live counts --------------------------------------------------------------
// Process-wide; back at their starting values once everything made has been
// released and the runtime torn down.
struct LiveCounts {
    int64_t runtimes;        // Runtime objects (their cores) alive
    int64_t sources;         // source and resolver objects of every kind
    int64_t enumSources;     // enumeration sources handed out by browses
    int64_t subscriptions;   // alarm subscriptions (open or not, still referenced)
    int64_t resultArrays;    // IWqArrayVariant results of resolvers and the system source
    int64_t pendingAnswers;  // answers and notifications not yet delivered or dropped

    // Extension objects (memruntime/extensions.h) and the objects their
    // default members yielded.
    int64_t extensions;
    int64_t extensionValues;
};
LiveCounts GetLiveCounts();

// --- The runtime ----------------------------------------------------------------

struct RuntimeOptions {
    // Each source can be left out: its configuration key stays unconfigured
    // and its class unregistered.
    bool cpmSource = true;
    bool browsingSource = true;
    bool alarmSource = true;
    bool systemSource = true;
    bool nameResolver = true;        // configuration key "NameResolver"
    bool mainNameResolver = true;    // main plug-in "NameResolver"
    bool localizationSource = true;  // main plug-in "LocalizationSource"
    bool scriptServices = true;      // context service and promise classes
    // False: nothing is registered at all (sources are reached through
    // CreateInstance only); several such runtimes may live at once.
    bool registerComponents = true;
    // "ConfigurationPath" of the context service; empty leaves it unset.
    std::wstring configurationPath;
    // The value "ObjectExtensionPrefix" of the configuration section "LMR";
    // unset leaves the section unconfigured.
    std::optional<std::wstring> extensionPrefix;
    // Load time for times the plant file leaves out (0: now).
    uint64_t now = 0;
};

// An alarm added at run time (AddAlarm); names as in the plant file.
struct AlarmSpec {
    uint32_t id = 0;
    std::wstring node;
    std::wstring system;  // empty: the local system
    std::wstring name;    // empty: "<node>_<id>"
    std::wstring tag;     // a property of the node, or empty
    std::wstring className = L"Alarm";
    int32_t priority = 0;
    std::wstring text;
    std::map<std::wstring, Value> attributes;  // by attribute name
};

class Runtime {
public:
    // Loads the plant and sets everything up. Null on failure, with the
    // reason in *error (for a bad plant file "<file>:<line>: <message>").
    static std::unique_ptr<Runtime> Start(const std::string& plantFile,
                                          const RuntimeOptions& options = {},
                                          std::string* error = nullptr);
    static std::unique_ptr<Runtime> StartFromText(std::string_view plantXml,
                                                  const RuntimeOptions& options = {},
                                                  std::string* error = nullptr);
    // Shutdown().
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Unregisters everything, closes the open alarm subscriptions (their
    // sinks get OnSubscriptionClosed), delivers what the workers still have
    // queued, releases held answers unanswered and joins the workers. Source
    // objects that outlive it refuse new requests with WQ_E_NOTINITIALIZED.
    // Must not be called from a reply callback.
    void Shutdown();

    // --- Objects ------------------------------------------------------
    // A new object of a source class (as the framework would create it),
    // asked for `iid`. Source::Enum gives WQ_E_INVALIDARG.
    WQRESULT CreateInstance(Source which, const IID& iid, void** out);
    // A call context (scriptservices.h) whose value 6 is a new name
    // resolver of this runtime, value 64 the local system's id, value 80
    // `localFlag`. One reference for the caller; null without script
    // services.
    IWqUnknown* NewCallContext(uint8_t localFlag = 0);
    // The script services, or null when left out. Owned by the runtime.
    ScriptServices* Scripts() const;

    // --- Plant --------------------------------------------------------
    // Runs `f` with the plant under the runtime's lock (do not call back
    // into the runtime from it).
    void WithPlant(const std::function<void(const Plant&)>& f) const;
    // References by name; `system` empty means the local system. An
    // all-zero reference when there is no such item.
    REF NodeRefOf(std::wstring_view node, std::wstring_view system = {}) const;
    REF PropertyRefOf(std::wstring_view node, std::wstring_view property,
                      std::wstring_view system = {}) const;
    REF TypeRefOf(std::wstring_view type, std::wstring_view system = {}) const;
    std::optional<PropertyState> GetProperty(std::wstring_view node, std::wstring_view property,
                                             std::wstring_view system = {}) const;
    // Sets a property as the process would (no access check); the value must
    // have the property's type (else WQ_E_INVALIDARG); `time` 0 is now.
    WQRESULT SetProperty(std::wstring_view node, std::wstring_view property, const Value& value,
                         uint32_t quality = kQualityGood, uint64_t time = 0,
                         std::wstring_view system = {});
    // Makes reads of the property fail with `error` (0 heals it).
    WQRESULT SetPropertyError(std::wstring_view node, std::wstring_view property, int32_t error,
                              std::wstring_view system = {});
    // The language of the localization source (the plant file's at start).
    void SetLanguage(uint32_t language);

    // --- Alarms (subscribers get a batch on the alarm worker) ------------
    // Raises an alarm of the plant again: state Raised, a new instance,
    // raise time now. WQ_E_NOTFOUND for an unknown alarm.
    WQRESULT RaiseAlarm(uint32_t id, std::wstring_view system = {});
    // Raised -> Cleared, Acknowledged -> Normal (no longer active);
    // WQ_S_FALSE when there was nothing to clear.
    WQRESULT ClearAlarm(uint32_t id, std::wstring_view system = {});
    // Raised -> Acknowledged, Cleared -> Normal; WQ_S_FALSE otherwise.
    WQRESULT AcknowledgeAlarm(uint32_t id, std::wstring_view user = {},
                              std::wstring_view system = {});
    // Adds a raised alarm; WQ_E_INVALIDARG for a duplicate id, an unknown
    // node, tag or attribute.
    WQRESULT AddAlarm(const AlarmSpec& spec);
    // The next `count` IAlarmSourceSubscription::Close calls return `status`
    // (negative) and leave their subscription open; releasing its last
    // reference still closes it.
    void FailNextClose(WQRESULT status, uint32_t count = 1);

    // Alarm changes played on a runtime thread (alarmplayer.h has the line
    // format). Checks every line against the plant; false with
    // "<source>:<line>: <message>" in *error, nothing played. Otherwise the
    // changes start at once, each at its time after the start; a running
    // play is stopped first. Teardown stops the play.
    bool PlayAlarmChanges(std::string_view lines, const std::string& source,
                          std::string* error = nullptr);
    // Only the checks of PlayAlarmChanges; nothing is played.
    bool CheckAlarmChanges(std::string_view lines, const std::string& source,
                           std::string* error = nullptr) const;
    // Stops the play; the changes not yet made are dropped.
    void StopAlarmChanges();
    // True once every change of the play has been made.
    bool WaitAlarmChangesPlayed(std::chrono::milliseconds timeout) const;

    // --- Answer plans -------------------------------------------------
    // The plan for every later request of `source` (for plan.op only, when
    // it is not Op::Any), until changed.
    void SetAnswer(Source source, const AnswerPlan& plan);
    // The plan for the next `count` requests of `source` that match plan.op;
    // queued plans are used before the standing one, in order.
    void SetNextAnswer(Source source, const AnswerPlan& plan, uint32_t count = 1);
    // Every source back to its default plan; queued plans are dropped.
    void ResetAnswers();

    // Held answers (Delivery::Hold), in request order.
    size_t HeldCount(Source source) const;
    // Waits until at least `count` answers of `source` are held.
    bool WaitForHeld(Source source, size_t count, std::chrono::milliseconds timeout) const;
    // Answers the oldest `count` of them (all by default) on the worker
    // thread; the number released.
    size_t ReleaseHeld(Source source, size_t count = SIZE_MAX);
    // Releases the oldest `count` of them (all by default) unanswered; the
    // number dropped.
    size_t DropHeld(Source source, size_t count = SIZE_MAX);

    // True once no worker has anything queued or running.
    bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The thread that delivers the answers of `source` (Cpm, Browsing and
    // Enum, Alarm); a default id for the others.
    std::thread::id WorkerThread(Source source) const;

    // --- Requests -----------------------------------------------------
    // Requests received, refused ones included.
    uint64_t RequestCount(Source source, Op op = Op::Any) const;
    // Off at start; while on, every request is recorded.
    void EnableRequestLog(bool on);
    std::vector<RequestRecord> RequestLog() const;
    void ClearRequestLog();

    // The core shared with the runtime's objects (for the runtime's own
    // code).
    const std::shared_ptr<internal::Core>& CoreState() const { return m_core; }

private:
    Runtime() = default;
    static std::unique_ptr<Runtime> Setup(PlantLoadResult loaded, const RuntimeOptions& options,
                                          std::string* error);

    std::shared_ptr<internal::Core> m_core;
    std::unique_ptr<internal::AlarmPlayer> m_player;
    std::unique_ptr<ScriptServices> m_scripts;
    RuntimeOptions m_options;
    bool m_registered = false;
    bool m_stopped = false;
};

}  // namespace MemRuntime
