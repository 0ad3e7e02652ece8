// Finding things in the plant by reference, by name and by view path, and
// the names under which the sources report them.
//
// Name forms (a "plain" name has no "::"):
//   "Sys::"               the system Sys
//   "Sys::Node"           a node by name;  "Sys::Node.Prop" one of its properties
//   "Sys.View::a/b/c"     the node at path a/b/c of view View of system Sys
//   "View::a/b/c"         the same in the local system
//   "Node", "Node.Prop"   a node (property) of the local system
//   "a/b/c"               a path in the local system's default view
//   "1.10.1.0.0.0"        a reference in text form
// A system name is tried before a view name. A path may start with "/";
// "Sys.View::" (empty path) is the top of the view.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "memruntime/memruntime.h"
#include "memruntime/plant.h"
#include "wqcore/wqtypes.h"

namespace MemRuntime::internal {

struct Item {
    enum class Kind : uint8_t { None, System, Node, Property, Type, Connection, Alarm };
    Kind kind = Kind::None;
    uint32_t system = kNone;    // system index
    uint32_t index = kNone;     // node, type, connection or alarm index
    uint32_t property = kNone;  // property index (0-based)
    uint32_t entry = kNone;     // the view entry, when named by a view path

    bool IsNode() const { return kind == Kind::Node; }
};

uint32_t SystemIndex(const Plant& p, std::wstring_view name);
uint32_t SystemIndexById(const Plant& p, uint32_t id);

// Item of a reference (kind None when it names nothing).
Item ItemOfRef(const Plant& p, const REF& ref);
// Item of a name in one of the forms above.
Item ItemOfName(const Plant& p, std::wstring_view name);
// Item of a caller's element: a reference (51), a structured reference (52:
// its reference when set, else its name) or a text (50).
Item ItemOfVariant(const Plant& p, const WQVARIANT& v);

REF RefOf(const Plant& p, const Item& item);
// The full-qualified name: "Sys::", "Sys::Node", "Sys::Node.Prop",
// "Sys::Type", "Sys::Connection"; empty for None.
std::wstring FullName(const Plant& p, const Item& item);
// "Sys.View::path" of a view entry.
std::wstring ViewPathText(const Plant& p, uint32_t system, uint32_t entry);
// The node's name in its first view (its first entry's browse name), else
// the node name.
const std::wstring& BrowseNameOf(const System& s, uint32_t node);

// What a browse text names: nodes (each with the view entry by which it was
// found, or kNone when it was named without a view), or the top of a view.
struct BrowseTarget {
    uint32_t system;
    uint32_t node;
    uint32_t entry;
};
struct PathMatch {
    bool root = false;  // the top of view `view` of system `system`
    uint32_t system = kNone;
    uint32_t view = kNone;
    std::vector<BrowseTarget> targets;
};
// Resolves a browse text; a path pattern may use '*' and '?' within its
// segments. A plain name without "/" matches node names of the local system
// (wildcards allowed), each node with its first view entry. Returns false
// when the text cannot name anything (an unknown system or view).
bool MatchBrowseText(const Plant& p, std::wstring_view text, PathMatch* out);

// Node types by name for searches: "Sys::Type" exactly, a plain name (or
// pattern) in every system. Appends (system, type) pairs.
void FindTypes(const Plant& p, std::wstring_view name,
               std::vector<std::pair<uint32_t, uint32_t>>* out);

}  // namespace MemRuntime::internal
