// Reads sample-plant files with libxml2. The file is outside input: the
// parser runs without network access, without loading or validating against
// a DTD and without substituting entities, and a document that declares a
// document type at all is refused, so no entity can be defined. Sizes are
// bounded; every element and attribute is checked, and the first problem
// ends the load with a message naming its line.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "memruntime/plant.h"
#include "plant/alarmattributes.h"
#include "plant/text.h"

namespace MemRuntime {

namespace {

using internal::ParseSigned;
using internal::ParseTime;
using internal::ParseUnsigned;
using internal::ParseValue;
using internal::ParseValueType;

// The name and path limits count wide characters after conversion from UTF-8.
constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxPathLength = 4096;
constexpr size_t kMaxPathSegments = 64;
// Attr applies this to wide characters, Content to UTF-8 bytes, so non-ASCII element text reaches
// the limit earlier than the same text in an attribute.
constexpr size_t kMaxTextLength = 64 * 1024;

// Counts in steps of 100 nanoseconds, 10,000,000 to the second, and moves the start of the count
// by a fixed offset.
uint64_t CurrentTime()
{
    using namespace std::chrono;
    const auto unixTicks =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<uint64_t>(unixTicks) + 116444736000000000ull;
}

const char* Name(const xmlNode* n)
{
    return reinterpret_cast<const char*>(n->name);
}

// Looks at the local name only. Elements in a namespace are turned away by ReadPlant for the root
// and by Children for the rest.
bool Is(const xmlNode* n, const char* name)
{
    return n->type == XML_ELEMENT_NODE && std::strcmp(Name(n), name) == 0;
}

// A name that the sources can split and match: no separators of names and
// paths, no wildcards, no quotes, no control characters (C0, DEL and C1).
// Node names and path
// segments may hold "'" (filters quote it by doubling).
enum NameRule : uint8_t { kPlain = 0, kDotInside = 1, kQuote = 2 };
// The rule is a set of bits that loosen the check. With kDotInside "Motor.Speed" passes, but
// without it the dot is refused.
bool PlainName(const std::wstring& s, uint8_t rule = kPlain)
{
    const bool allowDot = (rule & kDotInside) != 0;
    const bool allowQuote = (rule & kQuote) != 0;
    if (s.empty() || s.size() > kMaxNameLength) {
        return false;
    }
    // Blanks are refused at the ends only; "Main Pump" passes.
    if (s.front() == L' ' || s.back() == L' ') {
        return false;
    }
    for (wchar_t c : s) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            return false;
        }
        if (c == L':' || c == L'/' || c == L'*' || c == L'?' || (c == L'\'' && !allowQuote) ||
            c == L'[' || c == L']') {
            return false;
        }
        if (c == L'.' && !allowDot) {
            return false;
        }
    }
    // Dots may stand inside but not at either end, since a name and its property are joined by a
    // dot.
    if (allowDot && (s.front() == L'.' || s.back() == L'.')) {
        return false;
    }
    return true;
}

// Loads one document and is then used up. Run parses the XML, and the Read methods walk the
// element tree and fill m_plant. Failure has one sign throughout, a non-empty m_error: methods
// returning bool also return false, but Attr has only m_error to tell an error from a missing
// attribute, so its callers must look there.
class Loader {
public:
    Loader(std::string source, uint64_t now) : m_source(std::move(source)), m_now(now) {}

    PlantLoadResult Run(std::string_view xml);

private:
    // --- Errors -------------------------------------------------------
    bool Fail(int line, const std::string& message)
    {
        // The first message stays, even if callers add their own while the failure travels up.
        // Returning false lets a caller write "return Fail(...)".
        if (m_error.empty()) {
            m_errorLine = line;
            m_error = message;
        }
        return false;
    }
    bool Fail(const xmlNode* n, const std::string& message)
    {
        return Fail(n ? LineOf(n) : 0, message);
    }
    static std::string Q(const std::wstring& s) { return "'" + Utf8FromWide(s) + "'"; }

    // --- Lines ----------------------------------------------------------
    // libxml2 keeps 16 bits of an element's line (XML_PARSE_BIG_LINES adds
    // the full line to text nodes only), and a text node's line is where its
    // first chunk ends. The parser's callbacks below note the lines this
    // loader reports: the start-tag line of each element from line 65 535
    // on, and the line of the first visible character of each text node.
    static constexpr unsigned kShortLineLimit = 65535;
    int LineOf(const xmlNode* n) const
    {
        if (n->line < kShortLineLimit) {
            return n->line;
        }
        const auto found = m_longLines.find(n);
        return found != m_longLines.end() ? found->second : 0;
    }
    // Yields 0 for a node without a noted character.
    int VisibleTextLine(const xmlNode* text) const
    {
        const auto found = m_textLines.find(text);
        return found != m_textLines.end() ? found->second : 0;
    }
    // Static because libxml2 calls it through a plain function pointer. The loader is found again
    // through the parser context's _private field.
    static void OnStartElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                               const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                               int attributeCount, int defaultedCount, const xmlChar** attributes);
    static void OnCharacters(void* context, const xmlChar* text, int length);

    // --- Element and attribute access ----------------------------------
    bool CheckAttributes(const xmlNode* n, std::initializer_list<const char*> allowed)
    {
        for (const xmlAttr* a = n->properties; a; a = a->next) {
            bool ok = false;
            for (const char* name : allowed) {
                if (std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0) {
                    ok = true;
                }
            }
            // An attribute with a namespace prefix is refused even if its local name is allowed,
            // because Attr reads only attributes without a namespace and would silently miss it.
            if (!ok || a->ns) {
                return Fail(n, std::string("unknown attribute '") +
                                   reinterpret_cast<const char*>(a->name) + "' on <" + Name(n) +
                                   ">");
            }
        }
        return true;
    }

    // No result means either that the attribute is missing or that it is too long. Only the second
    // sets m_error, so a caller that treats the attribute as optional has to check m_error before
    // using its default.
    std::optional<std::wstring> Attr(const xmlNode* n, const char* name)
    {
        xmlChar* v = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name));
        if (!v) {
            return std::nullopt;
        }
        std::wstring w = WideFromUtf8(reinterpret_cast<const char*>(v));
        // xmlGetNoNsProp returns a copy that belongs to the caller; it is released once converted,
        // before any way out.
        xmlFree(v);
        if (w.size() > kMaxTextLength) {
            Fail(n, std::string("attribute '") + name + "' is too long");
            return std::nullopt;
        }
        return w;
    }

    bool Required(const xmlNode* n, const char* name, std::wstring* out)
    {
        auto v = Attr(n, name);
        // Checked before the missing case, so that a value that is too long is not reported as
        // absent. An attribute that is present but empty passes.
        if (!m_error.empty()) {
            return false;
        }
        if (!v) {
            return Fail(n, std::string("<") + Name(n) + "> needs the attribute '" + name + "'");
        }
        *out = std::move(*v);
        return true;
    }

    bool Number(const xmlNode* n, const char* name, const std::wstring& text, uint64_t min,
                uint64_t max, uint64_t* out)
    {
        // The upper limit goes to the parsing call, the lower one is checked here. Ids use a
        // minimum of 1, which keeps 0 out.
        auto v = ParseUnsigned(text, max);
        if (!v || *v < min) {
            return Fail(n, std::string("bad value ") + Q(text) + " for '" + name +
                               "' (a number from " + std::to_string(min) + " to " +
                               std::to_string(max) + " is expected)");
        }
        *out = *v;
        return true;
    }

    // The text content of an element: text and CDATA only.
    bool Content(const xmlNode* n, std::wstring* out)
    {
        std::string text;
        // Comments and processing instructions split text into several nodes. The pieces are
        // joined, so "a<!-- x -->b" reads as "ab".
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                if (c->content) {
                    text += reinterpret_cast<const char*>(c->content);
                }
            } else if (c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) {
                return Fail(c, std::string("<") + Name(n) + "> may hold text only");
            }
            // Tested after each piece, so collecting stops soon after the limit is passed.
            if (text.size() > kMaxTextLength) {
                return Fail(n, std::string("<") + Name(n) + "> is too long");
            }
        }
        *out = WideFromUtf8(text);
        return true;
    }

    // Calls `each` for every element child; blank text and comments are
    // skipped, anything else is an error.
    template <class F>
    bool Children(const xmlNode* n, F&& each)
    {
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                // With namespaces refused here, the callbacks can recognise elements by local name
                // alone.
                if (c->ns) {
                    return Fail(c, std::string("unexpected element <") + Name(c) + ">");
                }
                // The callback has already recorded its message when it returns false; the walk
                // ends there and adds none.
                if (!each(c)) {
                    return false;
                }
            } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                for (const xmlChar* p = c->content; p && *p; ++p) {
                    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
                        // Uses the noted line of the first visible character, since the node
                        // itself does not give it.
                        return Fail(VisibleTextLine(c),
                                    std::string("unexpected text in <") + Name(n) + ">");
                    }
                }
            } else if (c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) {
                return Fail(c, std::string("unexpected content in <") + Name(n) + ">");
            }
        }
        return true;
    }

    // The callback refuses any element, and Children itself refuses visible text. Blanks and
    // comments are still allowed.
    bool NoChildren(const xmlNode* n)
    {
        return Children(n, [&](const xmlNode* c) {
            return Fail(c,
                        std::string("unexpected element <") + Name(c) + "> in <" + Name(n) + ">");
        });
    }

    // --- The elements --------------------------------------------------
    bool ReadPlant(const xmlNode* root);
    bool ReadSystem(const xmlNode* n, System& sys);
    bool ReadNodeType(const xmlNode* n, System& sys);
    bool ReadView(const xmlNode* n, System& sys);
    bool ReadScreen(const xmlNode* n, System& sys);
    bool ReadConnection(const xmlNode* n, System& sys);
    bool ReadNode(const xmlNode* n, System& sys);
    bool ReadPath(const xmlNode* n, System& sys, uint32_t node);
    // `given` has one flag for each property of the node's type and is shared by all <value>
    // elements of that node.
    bool ReadValue(const xmlNode* n, System& sys, Node& node, std::vector<bool>& given);
    bool ReadText(const xmlNode* n, Node& node);
    bool ReadAlarm(const xmlNode* n, System& sys);
    bool ReadAlarmText(const xmlNode* n, Alarm& alarm);
    bool ReadAlarmAttribute(const xmlNode* n, Alarm& alarm);
    bool ReadAlarmParameter(const xmlNode* n, System& sys, Alarm& alarm);
    // The value type the attribute "type" of `n` names; `fallback` without
    // one.
    bool ValueTypeAttr(const xmlNode* n, ValueType fallback, ValueType* out);
    bool LinkEntries(System& sys);

    // Only used as the start of error messages.
    std::string m_source;
    // Stands in for times the file does not give, so values and alarms of one load share the same
    // moment.
    uint64_t m_now;
    int m_errorLine = 0;
    std::string m_error;
    // Filled while the document is parsed (see LineOf).
    std::unordered_map<const xmlNode*, int> m_longLines;
    // Keyed by the address of the text node, so entries mean something only until Run frees the
    // document.
    std::unordered_map<const xmlNode*, int> m_textLines;
    // Filled step by step and moved into the result only after ReadPlant succeeds, so a half-read
    // plant does not get out.
    std::unique_ptr<Plant> m_plant;
};

// Reads the systems before it resolves localSystem, because the names it may refer to are not
// known earlier.
bool Loader::ReadPlant(const xmlNode* root)
{
    if (!Is(root, "plant") || root->ns) {
        return Fail(root, "the root element must be <plant>");
    }
    if (!CheckAttributes(root, {"localSystem", "language"})) {
        return false;
    }
    m_plant = std::make_unique<Plant>();
    if (auto lang = Attr(root, "language")) {
        uint64_t v;
        if (!Number(root, "language", *lang, 0, 0xFFFFFFFFu, &v)) {
            return false;
        }
        m_plant->language = static_cast<uint32_t>(v);
    }
    // Catches a language attribute that was too long: Attr then returned nothing and the block
    // above was skipped.
    if (!m_error.empty()) {
        return false;
    }
    const bool ok = Children(root, [&](const xmlNode* c) {
        if (!Is(c, "system")) {
            return Fail(c, std::string("unexpected element <") + Name(c) + "> in <plant>");
        }
        // Added before it is read, since ReadSystem takes its index from the size of the list. The
        // reference passed on stays valid because reading a system adds no other system.
        m_plant->systems.emplace_back();
        return ReadSystem(c, m_plant->systems.back());
    });
    if (!ok) {
        return false;
    }
    if (m_plant->systems.empty()) {
        return Fail(root, "the plant has no <system>");
    }
    auto local = Attr(root, "localSystem");
    if (!m_error.empty()) {
        return false;
    }
    if (local) {
        // An unknown name ends the load. Without the attribute, localSystem keeps the value that
        // Plant starts with.
        auto it = m_plant->systemByName.find(*local);
        if (it == m_plant->systemByName.end()) {
            return Fail(root, "localSystem names no system: " + Q(*local));
        }
        m_plant->localSystem = it->second;
    }
    return true;
}

// Expects `sys` to be the last system of the plant. It works in stages: definitions, then nodes,
// then the links between view entries, then alarms. Each stage looks up only what earlier ones
// have stored.
bool Loader::ReadSystem(const xmlNode* n, System& sys)
{
    if (!CheckAttributes(n, {"name", "id", "defaultView"})) {
        return false;
    }
    std::wstring idText;
    if (!Required(n, "name", &sys.name) || !Required(n, "id", &idText)) {
        return false;
    }
    if (!PlainName(sys.name)) {
        return Fail(n, "bad system name " + Q(sys.name));
    }
    uint64_t id;
    if (!Number(n, "id", idText, 1, 0xFFFFFFFFu, &id)) {
        return false;
    }
    sys.id = static_cast<uint32_t>(id);
    const auto index = static_cast<uint32_t>(m_plant->systems.size() - 1);
    // emplace leaves an existing entry alone and reports false, which is how duplicates are found
    // here and in the other maps. Names and ids each have to be unique in the whole plant.
    if (!m_plant->systemByName.emplace(sys.name, index).second) {
        return Fail(n, "duplicate system name " + Q(sys.name));
    }
    if (!m_plant->systemById.emplace(sys.id, index).second) {
        return Fail(n, "duplicate system id " + std::to_string(sys.id));
    }

    // Types, views, screens and connections first, so that nodes and alarms
    // may name them wherever they stand in the file.
    std::vector<const xmlNode*> nodes, alarms;
    const bool ok = Children(n, [&](const xmlNode* c) {
        if (Is(c, "nodeType")) {
            return ReadNodeType(c, sys);
        }
        if (Is(c, "view")) {
            return ReadView(c, sys);
        }
        if (Is(c, "screen")) {
            return ReadScreen(c, sys);
        }
        if (Is(c, "connection")) {
            return ReadConnection(c, sys);
        }
        if (Is(c, "node")) {
            // Only remembered for now; the pointers stay good because Run keeps the document until
            // reading is over.
            nodes.push_back(c);
            return true;
        }
        if (Is(c, "alarm")) {
            alarms.push_back(c);
            return true;
        }
        return Fail(c, std::string("unexpected element <") + Name(c) + "> in <system>");
    });
    if (!ok) {
        return false;
    }

    // The first view of the file is the default, and kNone stands for a system without views. The
    // attribute can override this only now that the views are known.
    sys.defaultView = sys.views.empty() ? kNone : 0;
    auto dv = Attr(n, "defaultView");
    if (!m_error.empty()) {
        return false;
    }
    if (dv) {
        auto it = sys.viewByName.find(*dv);
        if (it == sys.viewByName.end()) {
            return Fail(n, "defaultView names no view: " + Q(*dv));
        }
        sys.defaultView = it->second;
    }
    sys.nodes.reserve(nodes.size());
    for (const xmlNode* c : nodes) {
        if (!ReadNode(c, sys)) {
            return false;
        }
    }
    // Needs the paths of all nodes, because a parent path may belong to a node further down in the
    // file.
    if (!LinkEntries(sys)) {
        return false;
    }
    // Last, because an alarm names its node and its parameters may name others, wherever they
    // stand.
    for (const xmlNode* c : alarms) {
        if (!ReadAlarm(c, sys)) {
            return false;
        }
    }
    return true;
}

// Collects the type in a local object and adds it to the system at the end, after its properties
// have been read and its name found unused.
bool Loader::ReadNodeType(const xmlNode* n, System& sys)
{
    if (!CheckAttributes(n, {"name"})) {
        return false;
    }
    NodeType t;
    t.line = LineOf(n);
    if (!Required(n, "name", &t.name)) {
        return false;
    }
    if (!PlainName(t.name)) {
        return Fail(n, "bad node type name " + Q(t.name));
    }
    // Ids follow the file order and start at 1: the type at index 0 gets id 1. Moving a type in
    // the file therefore changes its id.
    t.id = static_cast<uint32_t>(sys.types.size() + 1);
    const bool ok = Children(n, [&](const xmlNode* c) {
        if (!Is(c, "property")) {
            return Fail(c, std::string("unexpected element <") + Name(c) + "> in <nodeType>");
        }
        if (!CheckAttributes(c, {"name", "type", "access", "default"}) || !NoChildren(c)) {
            return false;
        }
        PropertyDef p;
        std::wstring type;
        if (!Required(c, "name", &p.name) || !Required(c, "type", &type)) {
            return false;
        }
        // Property names may have dots inside, unlike node names.
        if (!PlainName(p.name, kDotInside)) {
            return Fail(c, "bad property name " + Q(p.name));
        }
        auto vt = ParseValueType(type);
        if (!vt) {
            return Fail(c, "unknown property type " + Q(type));
        }
        p.type = *vt;
        // Only "read" changes anything; "readwrite" or no attribute leaves the default of
        // PropertyDef.
        if (auto access = Attr(c, "access")) {
            if (*access == L"read") {
                p.writable = false;
            } else if (*access != L"readwrite") {
                return Fail(c, "bad access " + Q(*access) + " (read or readwrite)");
            }
        }
        if (!m_error.empty()) {
            return false;
        }
        if (auto def = Attr(c, "default")) {
            // The default is parsed as the property's own type, so a text that does not fit is
            // reported on this line of the file and not later at a node.
            auto v = ParseValue(p.type, *def);
            if (!v) {
                return Fail(c, "bad default value " + Q(*def) + " for a " +
                                   Utf8FromWide(internal::ValueTypeName(p.type)));
            }
            p.initial = std::move(*v);
        } else {
            // Starting values without a default: empty text, false or zero. The result is used
            // unchecked, so a new value type must be one for which ParseValue accepts "0", or it
            // needs its own text here.
            p.initial = *ParseValue(p.type, p.type == ValueType::String
                                                ? L""
                                                : (p.type == ValueType::Bool ? L"false" : L"0"));
        }
        if (!m_error.empty()) {
            return false;
        }
        // Taken before the push_back, so it is the position the property is about to get.
        const auto index = static_cast<uint32_t>(t.properties.size());
        if (!t.propertyByName.emplace(p.name, index).second) {
            return Fail(c, "duplicate property " + Q(p.name) + " in node type " + Q(t.name));
        }
        t.properties.push_back(std::move(p));
        return true;
    });
    if (!ok) {
        return false;
    }
    const auto index = static_cast<uint32_t>(sys.types.size());
    if (!sys.typeByName.emplace(t.name, index).second) {
        return Fail(n, "duplicate node type " + Q(t.name));
    }
    // Needs no duplicate check, as ids are counted up within the system.
    sys.typeById.emplace(t.id, index);
    sys.types.push_back(std::move(t));
    return true;
}

bool Loader::ReadView(const xmlNode* n, System& sys)
{
    if (!CheckAttributes(n, {"name"}) || !NoChildren(n)) {
        return false;
    }
    View v;
    if (!Required(n, "name", &v.name)) {
        return false;
    }
    if (!PlainName(v.name)) {
        return Fail(n, "bad view name " + Q(v.name));
    }
    // The current size is the index of the view added below, so map and list must grow together.
    if (!sys.viewByName.emplace(v.name, static_cast<uint32_t>(sys.views.size())).second) {
        return Fail(n, "duplicate view " + Q(v.name));
    }
    sys.views.push_back(std::move(v));
    return true;
}

bool Loader::ReadScreen(const xmlNode* n, System& sys)
{
    if (!CheckAttributes(n, {"name", "path"}) || !NoChildren(n)) {
        return false;
    }
    Screen s;
    if (!Required(n, "name", &s.name) || !Required(n, "path", &s.path)) {
        return false;
    }
    if (!PlainName(s.name, kDotInside)) {
        return Fail(n, "bad screen name " + Q(s.name));
    }
    // The path is checked for length only, not against the name rules; it may contain characters
    // that PlainName refuses.
    if (s.path.empty() || s.path.size() > kMaxPathLength) {
        return Fail(n, "bad screen path " + Q(s.path));
    }
    if (!sys.screenByName.emplace(s.name, static_cast<uint32_t>(sys.screens.size())).second) {
        return Fail(n, "duplicate screen " + Q(s.name));
    }
    sys.screens.push_back(std::move(s));
    return true;
}

bool Loader::ReadConnection(const xmlNode* n, System& sys)
{
    if (!CheckAttributes(n, {"name"}) || !NoChildren(n)) {
        return false;
    }
    Connection c;
    if (!Required(n, "name", &c.name)) {
        return false;
    }
    if (!PlainName(c.name)) {
        return Fail(n, "bad connection name " + Q(c.name));
    }
    // Numbered from 1 in file order, while the map holds the index from 0: the first connection
    // has id 1 and index 0.
    c.id = static_cast<uint32_t>(sys.connections.size() + 1);
    if (!sys.connectionByName.emplace(c.name, static_cast<uint32_t>(sys.connections.size()))
             .second) {
        return Fail(n, "duplicate connection " + Q(c.name));
    }
    sys.connections.push_back(std::move(c));
    return true;
}

// Checks the node's own attributes, stores it with the starting values of its type, and only then
// reads its children. They need the node in place: paths record its index, and values overwrite
// its properties.
bool Loader::ReadNode(const xmlNode* n, System& sys)
{
    if (!CheckAttributes(n, {"id", "name", "type", "displayName", "description"})) {
        return false;
    }
    Node node;
    node.line = LineOf(n);
    std::wstring idText, typeName;
    if (!Required(n, "id", &idText) || !Required(n, "name", &node.name) ||
        !Required(n, "type", &typeName)) {
        return false;
    }
    uint64_t id;
    if (!Number(n, "id", idText, 1, 0xFFFFFFFFu, &id)) {
        return false;
    }
    node.id = static_cast<uint32_t>(id);
    if (!PlainName(node.name, kQuote)) {
        return Fail(n, "bad node name " + Q(node.name));
    }
    // Types were read in the first stage, so the node may stand before its type in the file.
    auto t = sys.typeByName.find(typeName);
    if (t == sys.typeByName.end()) {
        return Fail(n, "node " + Q(node.name) + " has the unknown type " + Q(typeName));
    }
    node.type = t->second;
    // The display name falls back to the node name, the description to empty text. A value that
    // was too long would fall back as well, which the check of m_error below prevents.
    node.displayName = Attr(n, "displayName").value_or(node.name);
    node.description = Attr(n, "description").value_or(L"");
    if (!m_error.empty()) {
        return false;
    }

    const auto index = static_cast<uint32_t>(sys.nodes.size());
    // Id and name are each unique within the system, not within the whole plant.
    if (!sys.nodeById.emplace(node.id, index).second) {
        return Fail(n, "duplicate node reference: id " + std::to_string(node.id) + " of node " +
                           Q(node.name) + " is already used");
    }
    if (!sys.nodeByName.emplace(node.name, index).second) {
        return Fail(n, "duplicate node name " + Q(node.name));
    }

    // The reference stays valid while children are read, because no types are added any more.
    const NodeType& type = sys.types[node.type];
    node.properties.resize(type.properties.size());
    for (size_t i = 0; i < type.properties.size(); ++i) {
        // Gives each property a value and a time, so a <value> element only has to state what
        // differs.
        node.properties[i].value = type.properties[i].initial;
        node.properties[i].time = m_now;
    }
    sys.nodes.push_back(std::move(node));
    // Tells a repeated <value> from the first one, which the stored starting value could not show.
    std::vector<bool> given(type.properties.size(), false);

    return Children(n, [&](const xmlNode* c) {
        // Fetched by index, since the local `node` was moved from when it was stored.
        Node& self = sys.nodes[index];
        if (Is(c, "path")) {
            return ReadPath(c, sys, index);
        }
        if (Is(c, "value")) {
            return ReadValue(c, sys, self, given);
        }
        if (Is(c, "text")) {
            return ReadText(c, self);
        }
        if (Is(c, "screen")) {
            if (!CheckAttributes(c, {"name"}) || !NoChildren(c)) {
                return false;
            }
            std::wstring name;
            if (!Required(c, "name", &name)) {
                return false;
            }
            auto s = sys.screenByName.find(name);
            if (s == sys.screenByName.end()) {
                return Fail(c, "unknown screen " + Q(name));
            }
            // Screens are kept by index in the order given.
            self.screens.push_back(s->second);
            return true;
        }
        return Fail(c, std::string("unexpected element <") + Name(c) + "> in <node>");
    });
}

// Adds one entry to a view for the node. A node may have several paths, in one view or in many,
// but a path names one entry in its view. Parents are not looked up here; LinkEntries does that
// later.
bool Loader::ReadPath(const xmlNode* n, System& sys, uint32_t node)
{
    if (!CheckAttributes(n, {"view"})) {
        return false;
    }
    std::wstring viewName, path;
    if (!Required(n, "view", &viewName) || !Content(n, &path)) {
        return false;
    }
    auto v = sys.viewByName.find(viewName);
    if (v == sys.viewByName.end()) {
        return Fail(n, "unknown view " + Q(viewName));
    }
    if (path.empty() || path.size() > kMaxPathLength) {
        return Fail(n, "bad view path " + Q(path));
    }
    size_t segments = 0, start = 0;
    // Takes one segment per round. "a/b/c" checks a, b and c in turn; the last has no slash after
    // it, so c becomes the browse name and the entry is stored with the full path.
    for (;;) {
        const size_t slash = path.find(L'/', start);
        const std::wstring segment =
            path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
        // An empty segment fails this check, so a slash at the start or end, or two in a row, is
        // refused.
        if (!PlainName(segment, kQuote)) {
            return Fail(n, "bad view path " + Q(path) + ": bad segment " + Q(segment));
        }
        // Counts before comparing: 64 segments pass and the 65th is refused.
        if (++segments > kMaxPathSegments) {
            return Fail(n, "view path " + Q(path) + " is too deep");
        }
        if (slash == std::wstring::npos) {
            ViewEntry e;
            e.view = v->second;
            e.node = node;
            e.browseName = segment;
            e.path = path;
            e.line = LineOf(n);
            const auto index = static_cast<uint32_t>(sys.entries.size());
            View& view = sys.views[e.view];
            // Looked up before anything is stored, so that the message can name the node that
            // already has the path.
            auto dup = view.entryByPath.find(path);
            if (dup != view.entryByPath.end()) {
                return Fail(n, "view path " + Q(viewName + L"::" + path) +
                                   " is already used by node " +
                                   Q(sys.nodes[sys.entries[dup->second].node].name));
            }
            // The same index goes to the view's map, for finding by path, and to the node's list,
            // for finding its paths.
            view.entryByPath.emplace(path, index);
            sys.entries.push_back(std::move(e));
            sys.nodes[node].entries.push_back(index);
            return true;
        }
        start = slash + 1;
    }
}

// Each attribute apart from the property name is optional and overrides one field; without it the
// field keeps what ReadNode set. A <value> with only a quality thus keeps the default value and
// the load time.
bool Loader::ReadValue(const xmlNode* n, System& sys, Node& node, std::vector<bool>& given)
{
    if (!CheckAttributes(n, {"property", "value", "quality", "time", "error"}) || !NoChildren(n)) {
        return false;
    }
    std::wstring name;
    if (!Required(n, "property", &name)) {
        return false;
    }
    const NodeType& type = sys.types[node.type];
    auto p = type.propertyByName.find(name);
    if (p == type.propertyByName.end()) {
        return Fail(n, "node type " + Q(type.name) + " has no property " + Q(name));
    }
    // The flag index is the property's position in the type, the same one used for
    // node.properties.
    if (given[p->second]) {
        return Fail(n, "a second value for property " + Q(name));
    }
    given[p->second] = true;
    const PropertyDef& def = type.properties[p->second];
    PropertyState& state = node.properties[p->second];
    if (auto text = Attr(n, "value")) {
        // The declared property type decides how the text is read; the element has no type of its
        // own.
        auto v = ParseValue(def.type, *text);
        if (!v) {
            return Fail(n, "bad value " + Q(*text) + " for property " + Q(name) + " (a " +
                               Utf8FromWide(internal::ValueTypeName(def.type)) + ")");
        }
        state.value = std::move(*v);
    }
    if (auto q = Attr(n, "quality")) {
        uint64_t v;
        if (!Number(n, "quality", *q, 0, 0xFFFFFFFFu, &v)) {
            return false;
        }
        state.quality = static_cast<uint32_t>(v);
    }
    if (auto t = Attr(n, "time")) {
        auto v = ParseTime(*t);
        if (!v) {
            return Fail(n, "bad time " + Q(*t));
        }
        state.time = *v;
    }
    if (auto e = Attr(n, "error")) {
        auto v = ParseSigned(*e, INT32_MIN, INT32_MAX);
        // Positive numbers are refused, so a stored error is 0 or negative.
        if (!v || *v > 0) {
            return Fail(n, "bad error " + Q(*e) + " (0 or a negative result code)");
        }
        state.error = static_cast<int32_t>(*v);
    }
    // Covers the optional attributes above in one go: one that is too long skips its block and
    // leaves only m_error as a trace.
    return m_error.empty();
}

bool Loader::ReadText(const xmlNode* n, Node& node)
{
    if (!CheckAttributes(n, {"language", "displayName", "description"}) || !NoChildren(n)) {
        return false;
    }
    std::wstring lang;
    if (!Required(n, "language", &lang)) {
        return false;
    }
    uint64_t id;
    if (!Number(n, "language", lang, 1, 0xFFFFFFFFu, &id)) {
        return false;
    }
    // Compares with the texts read so far, so the second one for a language is the one reported.
    for (const LocalText& t : node.texts) {
        if (t.language == id) {
            return Fail(n, "a second text for language " + std::to_string(id));
        }
    }
    LocalText t;
    t.language = static_cast<uint32_t>(id);
    // A translation may give just one of the two texts; the other comes from the node. ReadNode
    // has already filled both, so there is something to fall back to.
    t.displayName = Attr(n, "displayName").value_or(node.displayName);
    t.description = Attr(n, "description").value_or(node.description);
    if (!m_error.empty()) {
        return false;
    }
    node.texts.push_back(std::move(t));
    return true;
}

// Connects each entry with the one above it, using the path text alone. It runs once per system,
// after the last node, and walks in file order, so roots and children keep that order.
bool Loader::LinkEntries(System& sys)
{
    for (uint32_t i = 0; i < sys.entries.size(); ++i) {
        ViewEntry& e = sys.entries[i];
        View& view = sys.views[e.view];
        // The last slash splits off the parent: "a/b/c" looks for "a/b" in the same view. A path
        // without a slash is a root and keeps the parent it was created with.
        const size_t slash = e.path.rfind(L'/');
        if (slash == std::wstring::npos) {
            view.roots.push_back(i);
            continue;
        }
        const std::wstring parent = e.path.substr(0, slash);
        auto p = view.entryByPath.find(parent);
        if (p == view.entryByPath.end()) {
            // Parents are not made up: "a/b/c" needs an entry "a/b", which in turn needs "a". The
            // line was saved in the entry because the XML element is not at hand here.
            return Fail(e.line, "view path " + Q(view.name + L"::" + e.path) + " of node " +
                                    Q(sys.nodes[e.node].name) +
                                    " names no node: nothing has the path " + Q(parent));
        }
        e.parent = p->second;
        sys.entries[p->second].children.push_back(i);
    }
    return true;
}

// Builds the alarm in a local object and stores it last, so it is added only when its children
// were read without error and its id is new. Names of the node, tag and connection are turned into
// indexes on the way.
bool Loader::ReadAlarm(const xmlNode* n, System& sys)
{
    if (!CheckAttributes(n, {"id", "node", "name", "tag", "class", "priority", "state", "time",
                             "text", "connection", "group", "user"})) {
        return false;
    }
    Alarm a;
    a.line = LineOf(n);
    std::wstring idText, nodeName;
    if (!Required(n, "id", &idText) || !Required(n, "node", &nodeName)) {
        return false;
    }
    uint64_t id;
    if (!Number(n, "id", idText, 1, 0xFFFFFFFFu, &id)) {
        return false;
    }
    a.id = static_cast<uint32_t>(id);
    auto node = sys.nodeByName.find(nodeName);
    if (node == sys.nodeByName.end()) {
        return Fail(n, "alarm " + std::to_string(a.id) + " names the unknown node " + Q(nodeName));
    }
    a.node = node->second;
    // The tag below is looked up in the type of the alarm's node, so it can name only a property
    // that node has.
    const NodeType& type = sys.types[sys.nodes[a.node].type];
    // Without a name, alarm 7 of node Pump is called "Pump_7".
    a.name = Attr(n, "name").value_or(nodeName + L"_" + std::to_wstring(a.id));
    a.className = Attr(n, "class").value_or(L"Alarm");
    a.eventText = Attr(n, "text").value_or(L"");
    a.user = Attr(n, "user").value_or(L"");
    if (!m_error.empty()) {
        return false;
    }
    if (auto tag = Attr(n, "tag")) {
        auto p = type.propertyByName.find(*tag);
        if (p == type.propertyByName.end()) {
            return Fail(n, "node " + Q(nodeName) + " has no property " + Q(*tag));
        }
        a.tagProperty = p->second;
    }
    if (auto c = Attr(n, "connection")) {
        auto it = sys.connectionByName.find(*c);
        if (it == sys.connectionByName.end()) {
            return Fail(n, "unknown connection " + Q(*c));
        }
        a.connection = it->second;
    }
    if (auto p = Attr(n, "priority")) {
        auto v = ParseSigned(*p, INT32_MIN, INT32_MAX);
        if (!v) {
            return Fail(n, "bad priority " + Q(*p));
        }
        a.priority = static_cast<int32_t>(*v);
    }
    if (auto g = Attr(n, "group")) {
        uint64_t v;
        if (!Number(n, "group", *g, 1, 0xFFFFFFFFu, &v)) {
            return false;
        }
        a.group = static_cast<uint32_t>(v);
    }
    // The words are matched exactly, in lower case. Without the attribute the state is the one
    // Alarm starts with.
    if (auto s = Attr(n, "state")) {
        if (*s == L"raised") {
            a.state = AlarmState::Raised;
        } else if (*s == L"cleared") {
            a.state = AlarmState::Cleared;
        } else if (*s == L"acknowledged") {
            a.state = AlarmState::Acknowledged;
        } else if (*s == L"normal") {
            a.state = AlarmState::Normal;
        } else {
            return Fail(n,
                        "bad alarm state " + Q(*s) + " (raised, cleared, acknowledged or normal)");
        }
    }
    a.raiseTime = m_now;
    if (auto t = Attr(n, "time")) {
        auto v = ParseTime(*t);
        if (!v) {
            return Fail(n, "bad time " + Q(*t));
        }
        a.raiseTime = *v;
    }
    // One check for the optional attributes since the previous one; a value that was too long must
    // not pass as a missing one.
    if (!m_error.empty()) {
        return false;
    }
    // The file has a single time, so the others are derived from it and the state. Acknowledged
    // sets the acknowledgment time, Cleared the clear time, Normal both and Raised neither.
    a.modificationTime = a.raiseTime;
    if (a.state == AlarmState::Acknowledged || a.state == AlarmState::Normal) {
        a.ackTime = a.raiseTime;
    }
    if (a.state == AlarmState::Cleared || a.state == AlarmState::Normal) {
        a.clearTime = a.raiseTime;
    }

    const bool ok = Children(n, [&](const xmlNode* c) {
        if (Is(c, "text")) {
            return ReadAlarmText(c, a);
        }
        if (Is(c, "attribute")) {
            return ReadAlarmAttribute(c, a);
        }
        if (Is(c, "parameter")) {
            return ReadAlarmParameter(c, sys, a);
        }
        return Fail(c, std::string("unexpected element <") + Name(c) + "> in <alarm>");
    });
    if (!ok) {
        return false;
    }
    // The id must be unique within the system. The index is taken from the size before the
    // push_back below.
    if (!sys.alarmById.emplace(a.id, static_cast<uint32_t>(sys.alarms.size())).second) {
        return Fail(n, "duplicate alarm id " + std::to_string(a.id));
    }
    sys.alarms.push_back(std::move(a));
    return true;
}

bool Loader::ReadAlarmText(const xmlNode* n, Alarm& alarm)
{
    if (!CheckAttributes(n, {"language"})) {
        return false;
    }
    std::wstring lang, text;
    if (!Required(n, "language", &lang) || !Content(n, &text)) {
        return false;
    }
    uint64_t v;
    if (!Number(n, "language", lang, 1, 0xFFFFFFFFu, &v)) {
        return false;
    }
    // Texts are kept as pairs of language and text in file order.
    alarm.localTexts.emplace_back(static_cast<uint32_t>(v), std::move(text));
    return true;
}

// Accepts only names from the alarm attribute table that are not marked as computed, and stores
// the value under the attribute's id.
bool Loader::ReadAlarmAttribute(const xmlNode* n, Alarm& alarm)
{
    if (!CheckAttributes(n, {"name", "type", "value"}) || !NoChildren(n)) {
        return false;
    }
    std::wstring name, text;
    if (!Required(n, "name", &name) || !Required(n, "value", &text)) {
        return false;
    }
    const auto* info = internal::FindAlarmAttribute(name);
    if (!info) {
        return Fail(n, "unknown alarm attribute " + Q(name));
    }
    // Values the runtime works out from the alarm's own fields are refused, so that the file
    // cannot contradict them.
    if (info->computed) {
        return Fail(n, "alarm attribute " + Q(name) + " is set by the runtime");
    }
    ValueType vt;
    // A type given in the file wins over the one in the table.
    if (!ValueTypeAttr(n, info->type, &vt)) {
        return false;
    }
    auto v = ParseValue(vt, text);
    if (!v) {
        return Fail(n, "bad value " + Q(text) + " for alarm attribute " + Q(name));
    }
    if (!alarm.attributes.emplace(info->id, std::move(*v)).second) {
        return Fail(n, "a second value for alarm attribute " + Q(name));
    }
    return true;
}

// A parameter has one of two forms: a fixed value, or a reference to a node, a property or both.
// The form follows from which attributes are present, and mixing them is an error.
bool Loader::ReadAlarmParameter(const xmlNode* n, System& sys, Alarm& alarm)
{
    if (!CheckAttributes(n, {"type", "value", "node", "property"}) || !NoChildren(n)) {
        return false;
    }
    AlarmParameter p;
    auto pn = Attr(n, "node");
    auto pp = Attr(n, "property");
    auto pv = Attr(n, "value");
    if (!m_error.empty()) {
        return false;
    }
    if (pn || pp) {
        if (pv) {
            return Fail(n, "a <parameter> is a value or a reference, not both");
        }
        // A property without a node refers to the alarm's own node. A node without a property
        // leaves the property field as AlarmParameter starts it.
        p.node = alarm.node;
        if (pn) {
            auto it = sys.nodeByName.find(*pn);
            if (it == sys.nodeByName.end()) {
                return Fail(n, "unknown node " + Q(*pn));
            }
            p.node = it->second;
        }
        if (pp) {
            // Looked up in the type of the node chosen just above, which need not be the alarm's
            // node.
            const NodeType& pt = sys.types[sys.nodes[p.node].type];
            auto it = pt.propertyByName.find(*pp);
            if (it == pt.propertyByName.end()) {
                return Fail(n, "node " + Q(sys.nodes[p.node].name) + " has no property " + Q(*pp));
            }
            p.property = it->second;
        }
    } else {
        if (!pv) {
            return Fail(n, "<parameter> needs a value, a node or a property");
        }
        ValueType vt;
        // Fixed values are text unless a type is given, so "5" stays text without one.
        if (!ValueTypeAttr(n, ValueType::String, &vt)) {
            return false;
        }
        auto v = ParseValue(vt, *pv);
        if (!v) {
            return Fail(n, "bad parameter value " + Q(*pv));
        }
        p.value = std::move(*v);
    }
    alarm.parameters.push_back(std::move(p));
    return true;
}

bool Loader::ValueTypeAttr(const xmlNode* n, ValueType fallback, ValueType* out)
{
    auto t = Attr(n, "type");
    // Has to come before the fallback, or a type attribute that is too long would quietly be taken
    // as not given.
    if (!m_error.empty()) {
        return false;
    }
    if (!t) {
        *out = fallback;
        return true;
    }
    auto parsed = ParseValueType(*t);
    if (!parsed) {
        return Fail(n, "unknown value type " + Q(*t));
    }
    *out = *parsed;
    return true;
}

// Line of the first "<!DOCTYPE", or 0.
int DoctypeLine(std::string_view xml)
{
    // Searches the raw bytes, so the same characters inside a comment or CDATA section also lead
    // to a refusal.
    const size_t at = xml.find("<!DOCTYPE");
    if (at == std::string_view::npos) {
        return 0;
    }
    // Lines count from 1: with two line breaks before the match the result is 3. That leaves 0
    // free to mean "none".
    int line = 1;
    for (size_t i = 0; i < at; ++i) {
        if (xml[i] == '\n') {
            ++line;
        }
    }
    return line;
}

// The first error the parser reports (it goes on after a fatal one, and
// its context keeps only the last).
struct FirstError {
    // Tells "no error" apart from an error whose line or text is unknown.
    bool set = false;
    int line = 0;
    std::string message;
};

void KeepFirstError(void* context, xmlErrorPtr e)
{
    auto* first = static_cast<FirstError*>(context);
    // Warnings are let through. Later errors are dropped because they are often only consequences
    // of the first.
    if (first->set || !e || e->level < XML_ERR_ERROR) {
        return;
    }
    first->set = true;
    first->line = e->line;
    // Copied, because the text belongs to libxml2 and does not last beyond the next error.
    first->message = e->message ? e->message : "not well-formed";
    // libxml2 ends its messages with a line break, which would split the one-line error built in
    // Run.
    while (!first->message.empty() &&
           (first->message.back() == '\n' || first->message.back() == ' ')) {
        first->message.pop_back();
    }
}

void Loader::OnStartElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                            const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                            int attributeCount, int defaultedCount, const xmlChar** attributes)
{
    // The library's own handler must run first: it creates the element and makes it the current
    // node, which is the key used below.
    xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces,
                          attributeCount, defaultedCount, attributes);
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    // The parser has read the whole start tag; the new element is current.
    if (ctxt->node != nullptr && ctxt->input != nullptr && ctxt->input->line > 0 &&
        static_cast<unsigned>(ctxt->input->line) >= kShortLineLimit) {
        // Elements below the limit are not noted, so the map stays empty for files shorter than
        // that.
        static_cast<Loader*>(ctxt->_private)->m_longLines[ctxt->node] = ctxt->input->line;
    }
}

void Loader::OnCharacters(void* context, const xmlChar* text, int length)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    // Runs first so that the text is already in the tree and parent->last is the node it went
    // into.
    xmlSAX2Characters(context, text, length);
    const xmlNode* parent = ctxt->node;
    if (parent == nullptr || parent->last == nullptr || parent->last->type != XML_TEXT_NODE ||
        ctxt->input == nullptr) {
        return;
    }
    auto& lines = static_cast<Loader*>(ctxt->_private)->m_textLines;
    // The parser may deliver one text in several chunks that end up in the same node. Once a
    // visible character is noted, later chunks must not replace its line. A blank chunk notes
    // nothing, so the next one is still examined.
    if (lines.count(parent->last) != 0) {
        return;
    }
    // The parser's line is where this chunk ends: count back from there to
    // the chunk's first visible character.
    for (int i = 0; i < length; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
            int line = ctxt->input->line;
            for (int j = i; j < length; ++j) {
                line -= text[j] == '\n';
            }
            lines.emplace(parent->last, line > 0 ? line : 0);
            return;
        }
    }
}

// Goes through the size check, the search for a document type, parsing and ReadPlant, and leaves
// through `finish` in each case. The document and the parser context are freed on each path that
// created them.
PlantLoadResult Loader::Run(std::string_view xml)
{
    PlantLoadResult result;
    auto finish = [&]() {
        // The error decides about the result: the plant is dropped and the message becomes
        // "source:line: text". Without an error the plant is handed on as it is.
        if (!m_error.empty()) {
            result.plant.reset();
            result.line = m_errorLine;
            result.error = m_source + ":" + std::to_string(m_errorLine) + ": " + m_error;
        }
        // The lambda holds `result` by reference, so without the explicit move the return would be
        // a copy.
        return std::move(result);
    };
    // Checked here as well as in LoadPlantFile, since text can also come straight from
    // LoadPlantText.
    if (xml.size() > kMaxPlantFileBytes) {
        Fail(0, "the file is larger than " + std::to_string(kMaxPlantFileBytes) + " bytes");
        return finish();
    }
    // Done before libxml2 sees any of the text, so a declaration is refused without being parsed.
    if (int line = DoctypeLine(xml)) {
        Fail(line, "document type declarations are not allowed");
        return finish();
    }
    static std::once_flag init;
    // call_once keeps two threads that load their first plant at the same time from initialising
    // the library twice.
    std::call_once(init, [] { xmlInitParser(); });

    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        Fail(0, "out of memory");
        return finish();
    }
    // The context's own handler block: elements and text note their lines.
    ctxt->_private = this;
    ctxt->sax->startElementNs = &Loader::OnStartElement;
    ctxt->sax->characters = &Loader::OnCharacters;
    // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR or
    // XML_PARSE_HUGE: entities stay unexpanded, nothing external is read and
    // the parser's own size limits hold.
    const int options =
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    // The structured handler is per thread; the caller's one is put back.
    FirstError first;
    // Saved before the handler is replaced; `first` lives on this stack frame, so the library must
    // not keep pointing to it after the parse.
    const xmlStructuredErrorFunc oldHandler = xmlStructuredError;
    void* const oldContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&first, &KeepFirstError);
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr,
                                      nullptr, options);
    // Restored right after the parse and ahead of the early return below, so a failed load leaves
    // the caller's handler in place too.
    xmlSetStructuredErrorFunc(oldContext, oldHandler);
    // A document can come back in spite of a reported error, because the parser recovers from some
    // of them. Such a document is refused as well.
    if (!doc || first.set) {
        if (!first.set) {
            // Used when parsing failed without the handler being called. If there is no last error
            // either, the message is just "not well-formed".
            const xmlError* e = xmlCtxtGetLastError(ctxt);
            KeepFirstError(&first, const_cast<xmlErrorPtr>(e));
        }
        Fail(first.line, "bad XML: " + (first.message.empty() ? std::string("not well-formed")
                                                              : first.message));
        if (doc) {
            xmlFreeDoc(doc);
        }
        xmlFreeParserCtxt(ctxt);
        return finish();
    }
    // Looks at the parsed document, which also covers encodings such as UTF-16, where the byte
    // search above does not find the declaration.
    if (doc->intSubset || doc->extSubset) {
        Fail(1, "document type declarations are not allowed");
    } else {
        const xmlNode* root = xmlDocGetRootElement(doc);
        if (!root) {
            Fail(0, "the document has no root element");
        } else if (ReadPlant(root)) {
            // The move happens only when ReadPlant returns true; otherwise m_error is set and
            // `finish` reports it.
            result.plant = std::move(m_plant);
        }
    }
    // Comes after ReadPlant, because elements, the saved node pointers and the line maps all refer
    // to the document. The plant holds copies of its texts. Freeing the context alone would not
    // free the document.
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return finish();
}

}  // namespace

// A `now` of 0 means the current time; any other value is used as given, which makes the times of
// a load repeatable. Each call has its own Loader, so no state passes from one load to the next.
PlantLoadResult LoadPlantText(std::string_view xml, const std::string& sourceName, uint64_t now)
{
    Loader loader(sourceName, now ? now : CurrentTime());
    return loader.Run(xml);
}

PlantLoadResult LoadPlantFile(const std::string& path, uint64_t now)
{
    PlantLoadResult result;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = path + ":0: cannot open the file";
        return result;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg returns -1 when the position cannot be found, and this must be caught before the value
    // is turned into an unsigned size.
    if (size < 0) {
        result.error = path + ":0: cannot read the file";
        return result;
    }
    // Checked before the buffer is made, so a file that is too large costs no memory.
    if (static_cast<uint64_t>(size) > kMaxPlantFileBytes) {
        result.error =
            path + ":0: the file is larger than " + std::to_string(kMaxPlantFileBytes) + " bytes";
        return result;
    }
    std::string text(static_cast<size_t>(size), '\0');
    in.seekg(0, std::ios::beg);
    // An empty file skips the read and goes on as empty text, which then fails as XML. A read that
    // delivers fewer bytes than the size counts as an error.
    if (size > 0 && !in.read(text.data(), size)) {
        result.error = path + ":0: cannot read the file";
        return result;
    }
    return LoadPlantText(text, path, now);
}

}  // namespace MemRuntime
