// The sample plant of the in-memory runtime: systems with their node types,
// plant views, nodes (properties, view paths, instance screens), connections,
// screens and alarms, as read from a sample-plant file (format: README,
// section "Sample-plant file format").
//
// Names are kept as wide text, the framework's character type, so that the
// sources compare them without converting. Indices (uint32_t) point into the
// vectors of the owning system; kNone marks "no index".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace MemRuntime {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

// Index from a name to a position, looked up with string views (no copy of
// the name per look-up).
using NameIndex = std::map<std::wstring, uint32_t, std::less<>>;

// Value types of properties and alarm attributes. The framework has no
// floating-point type, so measurements are integers.
enum class ValueType : uint8_t { Empty, Bool, Int32, UInt8, UInt32, UInt64, Time, String };

// A typed value. `bits` holds booleans (0/1), integers (signed ones sign
// extended) and time stamps (100 ns units since 1601-01-01 UTC); `text`
// holds strings.
struct Value {
    ValueType type = ValueType::Empty;
    uint64_t bits = 0;
    std::wstring text;

    static Value Bool(bool b) { return {ValueType::Bool, b ? 1u : 0u, {}}; }
    static Value Int32(int32_t v)
    {
        return {ValueType::Int32, static_cast<uint64_t>(int64_t{v}), {}};
    }
    static Value UInt8(uint8_t v) { return {ValueType::UInt8, v, {}}; }
    static Value UInt32(uint32_t v) { return {ValueType::UInt32, v, {}}; }
    static Value UInt64(uint64_t v) { return {ValueType::UInt64, v, {}}; }
    static Value Time(uint64_t t) { return {ValueType::Time, t, {}}; }
    static Value String(std::wstring s) { return {ValueType::String, 0, std::move(s)}; }

    bool operator==(const Value& o) const
    {
        return type == o.type && bits == o.bits && text == o.text;
    }
    bool operator!=(const Value& o) const { return !(*this == o); }
};

// Quality code of a good value (written values get it).
inline constexpr uint32_t kQualityGood = 0xC0;

struct PropertyDef {
    std::wstring name;
    ValueType type = ValueType::Int32;
    bool writable = true;
    Value initial;  // value of nodes that give none
};

struct NodeType {
    uint32_t id = 0;  // second number of the type's reference
    std::wstring name;
    std::vector<PropertyDef> properties;  // index + 1 is the property number
    NameIndex propertyByName;
    int line = 0;
};

// Current state of one property of one node.
struct PropertyState {
    Value value;
    uint32_t quality = kQualityGood;
    uint64_t time = 0;
    int32_t error = 0;  // a negative code: reads of the property fail with it
};

// Display name and description of a node in one language.
struct LocalText {
    uint32_t language = 0;
    std::wstring displayName;
    std::wstring description;
};

// One place of a node in a plant view.
struct ViewEntry {
    uint32_t view = 0;
    uint32_t node = 0;
    std::wstring path;               // inside the view, segments separated by "/"
    std::wstring browseName;         // the last segment
    uint32_t parent = kNone;         // entry of the parent path; kNone at the top
    std::vector<uint32_t> children;  // entries, in file order
    int line = 0;
};

struct View {
    std::wstring name;
    std::vector<uint32_t> roots;  // top-level entries, in file order
    NameIndex entryByPath;
};

struct Node {
    uint32_t id = 0;  // second number of the node's reference
    std::wstring name;
    uint32_t type = 0;
    std::wstring displayName;
    std::wstring description;
    std::vector<LocalText> texts;
    std::vector<uint32_t> entries;          // view entries, in file order
    std::vector<PropertyState> properties;  // parallel to the type's properties
    std::vector<uint32_t> screens;          // instance screens (screen indices)
    int line = 0;
};

struct Screen {
    std::wstring name;
    std::wstring path;
};

struct Connection {
    uint32_t id = 0;  // second number of the connection's reference
    std::wstring name;
};

enum class AlarmState : uint8_t {
    Raised = 1,        // active, not acknowledged
    Cleared = 2,       // no longer active, not acknowledged yet
    Acknowledged = 3,  // active and acknowledged
    Normal = 4,        // cleared and acknowledged: no longer listed as active
};

// One element of an alarm's parameter values: a value, or a reference to a
// node or to one of its properties (delivered as a node reference).
struct AlarmParameter {
    Value value;
    uint32_t node = kNone;      // node index when it is a reference
    uint32_t property = kNone;  // property index of that node, or kNone
};

struct Alarm {
    uint32_t id = 0;
    uint32_t node = 0;
    uint32_t tagProperty = kNone;  // property of the node, or kNone
    uint32_t connection = kNone;
    uint32_t group = 0;  // 0: none
    std::wstring name;
    std::wstring className;
    int32_t priority = 0;
    std::wstring eventText;
    std::vector<std::pair<uint32_t, std::wstring>> localTexts;  // language, text
    AlarmState state = AlarmState::Raised;
    uint32_t instance = 1;
    uint64_t raiseTime = 0;
    uint64_t ackTime = 0;
    uint64_t clearTime = 0;
    uint64_t modificationTime = 0;
    std::wstring user;                     // who acknowledged
    std::map<uint32_t, Value> attributes;  // further attributes by id
    std::vector<AlarmParameter> parameters;
    int line = 0;
};

struct System {
    uint32_t id = 0;  // first number of every reference of the system
    std::wstring name;
    uint32_t defaultView = 0;
    std::vector<NodeType> types;
    std::vector<View> views;
    std::vector<Node> nodes;
    std::vector<ViewEntry> entries;
    std::vector<Screen> screens;
    std::vector<Connection> connections;
    std::vector<Alarm> alarms;

    NameIndex typeByName;
    NameIndex viewByName;
    NameIndex nodeByName;
    std::unordered_map<uint32_t, uint32_t> nodeById;
    std::unordered_map<uint32_t, uint32_t> typeById;
    NameIndex screenByName;
    NameIndex connectionByName;
    std::unordered_map<uint32_t, uint32_t> alarmById;
};

struct Plant {
    std::vector<System> systems;
    uint32_t localSystem = 0;  // index
    uint32_t language = 1033;
    NameIndex systemByName;
    std::unordered_map<uint32_t, uint32_t> systemById;

    const System& Local() const { return systems[localSystem]; }
};

// Outcome of loading a plant. On failure `plant` is null, `line` the line of
// the offending element (0 when the file itself is at fault) and `error`
// reads "<source>:<line>: <message>".
struct PlantLoadResult {
    std::unique_ptr<Plant> plant;
    int line = 0;
    std::string error;
};

// Largest plant file that is accepted.
inline constexpr size_t kMaxPlantFileBytes = 16u * 1024u * 1024u;

// Reads a sample-plant file. Times that the file leaves out are set to
// `now` (100 ns units since 1601-01-01 UTC; 0 takes the current time).
PlantLoadResult LoadPlantFile(const std::string& path, uint64_t now = 0);
// The same for a document in memory; `sourceName` names it in errors.
PlantLoadResult LoadPlantText(std::string_view xml, const std::string& sourceName = "(text)",
                              uint64_t now = 0);

// Text helpers shared by the loader and the sources.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace MemRuntime
