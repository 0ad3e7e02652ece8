/*
 * Turns references, names and view paths into index-based items of a loaded plant, and turns items
 * back into references and qualified names. Single-item lookup and pattern browsing take the same
 * route: a text that reads as six numbers is a reference, a text with "::" is split into system,
 * view and rest, and other text is tried as a node name of the local system and then as a path in
 * its default view. The plant is read and not changed, and results are positions in its vectors,
 * so they have a meaning for that plant alone. A failed search gives kNone, an item of kind None
 * or an empty list.
 */
#include "plant/lookup.h"

#include "plant/text.h"

namespace MemRuntime::internal {

namespace {

// Accepts six decimal numbers joined by single dots and nothing more. "1.10.1.0.0.0" fills n with
// 1, 10, 1, 0, 0, 0; "1.10" returns false. *out is written on success alone.
bool ParseRefText(std::wstring_view s, REF* out)
{
    REF r{};
    size_t k = 0, i = 0;
    while (k < 6) {
        size_t start = i;
        uint64_t v = 0;
        while (i < s.size() && s[i] >= L'0' && s[i] <= L'9') {
            v = v * 10 + static_cast<uint64_t>(s[i] - L'0');
            // Tested after each digit, so v is below 2^32 before the next multiplication and the
            // 64-bit value cannot wrap, however many digits follow.
            if (v > 0xFFFFFFFFu) {
                return false;
            }
            ++i;
        }
        // No digit was read: the text starts with a dot, has two dots in a row or ends too early.
        if (i == start) {
            return false;
        }
        r.n[k++] = static_cast<uint32_t>(v);
        // A dot is required after the first five numbers and not consumed after the sixth, so a
        // trailing dot is left for the end check below.
        if (k < 6) {
            if (i >= s.size() || s[i] != L'.') {
                return false;
            }
            ++i;
        }
    }
    if (i != s.size()) {
        return false;
    }
    *out = r;
    return true;
}

// Stored paths have no leading slash, since the loader refuses empty segments, so a caller's
// slashes must go before the map lookup. "//a/b" becomes "a/b" and "/" becomes empty; a trailing
// slash stays and makes the lookup fail.
std::wstring_view StripSlash(std::wstring_view path)
{
    while (!path.empty() && path.front() == L'/') {
        path.remove_prefix(1);
    }
    return path;
}

// entry stays kNone when the node was not reached through a view path.
Item NodeItem(uint32_t sys, uint32_t node, uint32_t entry = kNone)
{
    Item it;
    it.kind = Item::Kind::Node;
    it.system = sys;
    it.index = node;
    it.entry = entry;
    return it;
}

// "Node" or "Node.Prop" in one system.
Item NodeOrProperty(const Plant& p, uint32_t sys, std::wstring_view name)
{
    const System& s = p.systems[sys];
    // The first dot separates node and property: node names cannot hold a dot, property names can.
    // "Pump.Motor.Speed" means property "Motor.Speed" of node "Pump". Without a dot, substr(0,
    // npos) below yields the whole name.
    const size_t dot = name.find(L'.');
    auto node = s.nodeByName.find(name.substr(0, dot));
    if (node == s.nodeByName.end()) {
        return {};
    }
    if (dot == std::wstring_view::npos) {
        return NodeItem(sys, node->second);
    }
    const NodeType& t = s.types[s.nodes[node->second].type];
    auto prop = t.propertyByName.find(name.substr(dot + 1));
    if (prop == t.propertyByName.end()) {
        return {};
    }
    // A property item keeps the node in index; property is the position in the list of the node's
    // type.
    Item it = NodeItem(sys, node->second);
    it.kind = Item::Kind::Property;
    it.property = prop->second;
    return it;
}

// A system without views passes kNone here and gets kind None. An empty path finds no entry
// either: the top of a view is not an item, and MatchBrowseText reports it in its own way.
Item AtPath(const Plant& p, uint32_t sys, uint32_t view, std::wstring_view path)
{
    if (view == kNone) {
        return {};
    }
    const System& s = p.systems[sys];
    path = StripSlash(path);
    auto e = s.views[view].entryByPath.find(path);
    if (e == s.views[view].entryByPath.end()) {
        return {};
    }
    // The entry is kept because a node may stand at several paths and the caller may need the one
    // that was used.
    return NodeItem(sys, s.entries[e->second].node, e->second);
}

uint32_t ViewIndex(const System& s, std::wstring_view name)
{
    auto it = s.viewByName.find(name);
    return it == s.viewByName.end() ? kNone : it->second;
}

// Splits "left::right"; the view part of "Sys.View". Returns false when
// the text has no "::".
struct Qualified {
    uint32_t system = kNone;
    uint32_t view = kNone;  // set for view paths
    bool unknown = false;   // names a system or view that does not exist
    // Points into the text given to SplitQualified and must not outlive it.
    std::wstring_view rest;
};

// Returns true as soon as there is a "::", even if the names before it are unknown, so callers
// must test unknown before they use the indexes. "S1.Main::a/b" gives system S1, view Main and
// rest "a/b".
bool SplitQualified(const Plant& p, std::wstring_view text, Qualified* q)
{
    const size_t sep = text.find(L"::");
    if (sep == std::wstring_view::npos) {
        return false;
    }
    const std::wstring_view left = text.substr(0, sep);
    q->rest = text.substr(sep + 2);
    const size_t dot = left.find(L'.');
    if (dot != std::wstring_view::npos) {
        q->system = SystemIndex(p, left.substr(0, dot));
        if (q->system != kNone) {
            q->view = ViewIndex(p.systems[q->system], left.substr(dot + 1));
        }
        q->unknown = q->system == kNone || q->view == kNone;
        return true;
    }
    // Without a dot, a system name wins over a view name. view then stays kNone, which tells the
    // callers that rest is a node name and not a path.
    q->system = SystemIndex(p, left);
    if (q->system != kNone) {
        return true;
    }
    q->system = p.localSystem;
    q->view = ViewIndex(p.Local(), left);
    q->unknown = q->view == kNone;
    return true;
}

// Entries of a view whose path matches a pattern.
void MatchPattern(const System& s, uint32_t view, std::wstring_view pattern,
                  std::vector<uint32_t>* out)
{
    // Without wildcards the whole path is one map lookup and gives at most one entry.
    if (!HasWildcards(pattern)) {
        auto e = s.views[view].entryByPath.find(pattern);
        if (e != s.views[view].entryByPath.end()) {
            out->push_back(e->second);
        }
        return;
    }
    std::vector<uint32_t> current = s.views[view].roots, next;
    size_t start = 0;
    for (;;) {
        const size_t slash = pattern.find(L'/', start);
        const std::wstring_view seg = pattern.substr(
            start, slash == std::wstring_view::npos ? std::wstring_view::npos : slash - start);
        next.clear();
        for (uint32_t e : current) {
            if (!Glob(seg, s.entries[e].browseName, false)) {
                continue;
            }
            if (slash == std::wstring_view::npos) {
                out->push_back(e);
            } else {
                next.insert(next.end(), s.entries[e].children.begin(), s.entries[e].children.end());
            }
        }
        // Ends after the last segment, or early when no entry is left to descend into.
        if (slash == std::wstring_view::npos || next.empty()) {
            return;
        }
        current.swap(next);
        start = slash + 1;
    }
}

void AddPathTargets(const Plant& p, uint32_t sys, uint32_t view, std::wstring_view pattern,
                    PathMatch* out)
{
    pattern = StripSlash(pattern);
    // Set before the empty test because the top of a view is described by these two fields and has
    // no target.
    out->system = sys;
    out->view = view;
    if (pattern.empty()) {
        out->root = true;
        return;
    }
    const System& s = p.systems[sys];
    std::vector<uint32_t> entries;
    MatchPattern(s, view, pattern, &entries);
    // One target per entry, so a node with several matching paths in the view appears several
    // times.
    for (uint32_t e : entries) {
        out->targets.push_back({sys, s.entries[e].node, e});
    }
}

// Leaves system and view of the result alone, since the targets name their own system. A node is
// added at most once, with its first entry, even if it stands in several views.
void AddNameTargets(const Plant& p, uint32_t sys, std::wstring_view pattern, PathMatch* out)
{
    const System& s = p.systems[sys];
    auto add = [&](uint32_t node) {
        const Node& n = s.nodes[node];
        out->targets.push_back({sys, node, n.entries.empty() ? kNone : n.entries.front()});
    };
    if (!HasWildcards(pattern)) {
        auto it = s.nodeByName.find(pattern);
        if (it != s.nodeByName.end()) {
            add(it->second);
        }
        return;
    }
    for (uint32_t i = 0; i < s.nodes.size(); ++i) {
        if (Glob(pattern, s.nodes[i].name, false)) {
            add(i);
        }
    }
}

}  // namespace

uint32_t SystemIndex(const Plant& p, std::wstring_view name)
{
    auto it = p.systemByName.find(name);
    return it == p.systemByName.end() ? kNone : it->second;
}

uint32_t SystemIndexById(const Plant& p, uint32_t id)
{
    auto it = p.systemById.find(id);
    return it == p.systemById.end() ? kNone : it->second;
}

// n[0] is the system id, n[1] the id of the object, n[2] its kind and n[3] a detail such as the
// property number. A mismatch at any step returns an item of kind None.
Item ItemOfRef(const Plant& p, const REF& r)
{
    Item it;
    const uint32_t sys = SystemIndexById(p, r.n[0]);
    if (sys == kNone) {
        return it;
    }
    const System& s = p.systems[sys];
    if (r.n[4] != 0 || r.n[5] != 0) {
        return it;
    }
    if (r.n[1] == 0 && r.n[2] == 0 && r.n[3] == 0) {
        it.kind = Item::Kind::System;
        it.system = sys;
        return it;
    }
    switch (r.n[2]) {
        case kRefNode: {
            if (r.n[3] != 0) {
                return it;
            }
            auto n = s.nodeById.find(r.n[1]);
            if (n != s.nodeById.end()) {
                it = NodeItem(sys, n->second);
            }
            return it;
        }
        case kRefProperty: {
            auto n = s.nodeById.find(r.n[1]);
            if (n == s.nodeById.end()) {
                return it;
            }
            const NodeType& t = s.types[s.nodes[n->second].type];
            // Property numbers in references start at 1, indexes at 0. The range test comes before
            // the subtraction, which would wrap for 0.
            if (r.n[3] < 1 || r.n[3] > t.properties.size()) {
                return it;
            }
            it = NodeItem(sys, n->second);
            it.kind = Item::Kind::Property;
            it.property = r.n[3] - 1;
            return it;
        }
        case kRefNodeType: {
            if (r.n[3] != 0) {
                return it;
            }
            auto t = s.typeById.find(r.n[1]);
            if (t == s.typeById.end()) {
                return it;
            }
            it.kind = Item::Kind::Type;
            it.system = sys;
            it.index = t->second;
            return it;
        }
        case kRefConnection:
            // Connections have no id map: the loader numbers them from 1 in file order, so id
            // minus 1 is the index. A change to that numbering must be made here too.
            if (r.n[3] != 0 || r.n[1] < 1 || r.n[1] > s.connections.size()) {
                return it;
            }
            it.kind = Item::Kind::Connection;
            it.system = sys;
            it.index = r.n[1] - 1;
            return it;
        // n[3] is not compared, so references that differ in it alone find the same alarm.
        case kRefEvent: {
            auto a = s.alarmById.find(r.n[1]);
            if (a == s.alarmById.end()) {
                return it;
            }
            it.kind = Item::Kind::Alarm;
            it.system = sys;
            it.index = a->second;
            return it;
        }
        default:
            return it;
    }
}

// Tries the forms in a fixed order, and a form that applies is final: a well-formed reference that
// names nothing is not tried again as a name. A text such as "10Pump" starts with a digit but
// fails ParseRefText and goes on as a name.
Item ItemOfName(const Plant& p, std::wstring_view name)
{
    if (name.empty()) {
        return {};
    }
    REF r;
    if (name.front() >= L'0' && name.front() <= L'9' && ParseRefText(name, &r)) {
        return ItemOfRef(p, r);
    }
    Qualified q;
    if (SplitQualified(p, name, &q)) {
        if (q.unknown) {
            return {};
        }
        if (q.view != kNone) {
            return AtPath(p, q.system, q.view, q.rest);
        }
        if (q.rest.empty()) {
            Item it;
            it.kind = Item::Kind::System;
            it.system = q.system;
            return it;
        }
        return NodeOrProperty(p, q.system, q.rest);
    }
    Item it = NodeOrProperty(p, p.localSystem, name);
    if (it.kind != Item::Kind::None) {
        return it;
    }
    // A path without a slash can still name a root of the default view, so texts that are no node
    // name end up here.
    return AtPath(p, p.localSystem, p.Local().defaultView, name);
}

Item ItemOfVariant(const Plant& p, const WQVARIANT& raw)
{
    WQVARIANT v = raw;
    if (v.vt & WQVT_BYREF) {
        return {};
    }
    switch (v.vt) {
        case WQVT_REF:
            if (!v.refVal) {
                return {};
            }
            return ItemOfRef(p, *v.refVal);
        case WQVT_SREF:
            if (!v.srefVal) {
                return {};
            }
            if (v.srefVal->ref) {
                const REF& r = *v.srefVal->ref;
                // A reference of zeros counts as not set and the name is used instead. A non-zero
                // one decides alone, even if it names nothing.
                bool zero = true;
                for (uint32_t n : r.n) {
                    zero = zero && n == 0;
                }
                if (!zero) {
                    return ItemOfRef(p, r);
                }
            }
            return ItemOfName(
                p, std::wstring_view(WqStringText(v.srefVal->name), WqStringLen(v.srefVal->name)));
        case WQVT_STR:
            return ItemOfName(p, std::wstring_view(WqStringText(v.strVal), WqStringLen(v.strVal)));
        default:
            return {};
    }
}

// The reverse of ItemOfRef. The view entry of the item is not part of a reference and is lost.
REF RefOf(const Plant& p, const Item& it)
{
    // Tested before the system is indexed, since an item of kind None holds kNone as its system.
    if (it.kind == Item::Kind::None) {
        return REF{};
    }
    const System& s = p.systems[it.system];
    switch (it.kind) {
        case Item::Kind::System:
            return SystemRef(s.id);
        case Item::Kind::Node:
            return NodeRef(s.id, s.nodes[it.index].id);
        case Item::Kind::Property:
            return PropertyRef(s.id, s.nodes[it.index].id, it.property + 1);
        case Item::Kind::Type:
            return TypeRef(s.id, s.types[it.index].id);
        case Item::Kind::Connection:
            return ConnectionRef(s.id, s.connections[it.index].id);
        case Item::Kind::Alarm:
            return EventRef(s.id, s.alarms[it.index].id, s.alarms[it.index].instance);
        default:
            return REF{};
    }
}

// ItemOfName reads the system, node and property forms back. The type, connection and alarm forms
// look like node names and would be searched among the nodes.
std::wstring FullName(const Plant& p, const Item& it)
{
    if (it.kind == Item::Kind::None) {
        return {};
    }
    const System& s = p.systems[it.system];
    std::wstring out = s.name + L"::";
    switch (it.kind) {
        case Item::Kind::System:
            break;
        case Item::Kind::Node:
            out += s.nodes[it.index].name;
            break;
        case Item::Kind::Property:
            out += s.nodes[it.index].name;
            out += L'.';
            out += s.types[s.nodes[it.index].type].properties[it.property].name;
            break;
        case Item::Kind::Type:
            out += s.types[it.index].name;
            break;
        case Item::Kind::Connection:
            out += s.connections[it.index].name;
            break;
        case Item::Kind::Alarm:
            out += s.alarms[it.index].name;
            break;
        default:
            break;
    }
    return out;
}

std::wstring ViewPathText(const Plant& p, uint32_t system, uint32_t entry)
{
    const System& s = p.systems[system];
    const ViewEntry& e = s.entries[entry];
    std::wstring out;
    // The 3 stands for the "." and the "::" between the parts.
    out.reserve(s.name.size() + s.views[e.view].name.size() + e.path.size() + 3);
    out += s.name;
    out += L'.';
    out += s.views[e.view].name;
    out += L"::";
    out += e.path;
    return out;
}

// The reference points into the system's own strings and lasts as long as they do.
const std::wstring& BrowseNameOf(const System& s, uint32_t node)
{
    const Node& n = s.nodes[node];
    return n.entries.empty() ? n.name : s.entries[n.entries.front()].browseName;
}

// True means that the text was understood, not that something was found: targets may be empty.
// Results are appended, so *out should be a fresh PathMatch.
bool MatchBrowseText(const Plant& p, std::wstring_view text, PathMatch* out)
{
    if (text.empty()) {
        return false;
    }
    REF r;
    if (text.front() >= L'0' && text.front() <= L'9' && ParseRefText(text, &r)) {
        const Item it = ItemOfRef(p, r);
        if (it.kind != Item::Kind::Node) {
            return false;
        }
        const Node& n = p.systems[it.system].nodes[it.index];
        out->targets.push_back(
            {it.system, it.index, n.entries.empty() ? kNone : n.entries.front()});
        return true;
    }
    Qualified q;
    if (SplitQualified(p, text, &q)) {
        if (q.unknown) {
            return false;
        }
        if (q.view != kNone) {
            AddPathTargets(p, q.system, q.view, q.rest, out);
        } else {
            AddNameTargets(p, q.system, q.rest, out);
        }
        return true;
    }
    const uint32_t local = p.localSystem;
    const uint32_t view = p.Local().defaultView;
    // Names come first, and the default view is searched when no node name fits. The test looks at
    // the whole target list and so relies on its being empty at the start.
    if (text.find(L'/') == std::wstring_view::npos) {
        AddNameTargets(p, local, text, out);
        if (!out->targets.empty()) {
            return true;
        }
    }
    if (view == kNone) {
        return true;
    }
    AddPathTargets(p, local, view, text, out);
    return true;
}

// Before "::" only a system name is accepted, without wildcards; an unknown one appends nothing.
// Wildcards work after it as well: "S1::Pump*" searches S1 alone. Pairs come in system order, then
// type order.
void FindTypes(const Plant& p, std::wstring_view name,
               std::vector<std::pair<uint32_t, uint32_t>>* out)
{
    auto scan = [&](uint32_t sys, std::wstring_view pattern) {
        const System& s = p.systems[sys];
        if (!HasWildcards(pattern)) {
            auto it = s.typeByName.find(pattern);
            if (it != s.typeByName.end()) {
                out->emplace_back(sys, it->second);
            }
            return;
        }
        for (uint32_t t = 0; t < s.types.size(); ++t) {
            if (Glob(pattern, s.types[t].name, false)) {
                out->emplace_back(sys, t);
            }
        }
    };
    const size_t sep = name.find(L"::");
    if (sep != std::wstring_view::npos) {
        const uint32_t sys = SystemIndex(p, name.substr(0, sep));
        if (sys != kNone) {
            scan(sys, name.substr(sep + 2));
        }
        return;
    }
    for (uint32_t sys = 0; sys < p.systems.size(); ++sys) {
        scan(sys, name);
    }
}

}  // namespace MemRuntime::internal
