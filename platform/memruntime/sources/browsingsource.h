// The browsing source of the in-memory runtime (HmiGfx::IBrowsingSource)
// and the enumeration source (HmiGfx::IEnumSource) that each browse hands
// out. Requests are checked as in sources/cpmsource.h (WQ_E_POINTER for a
// null reply, WQ_E_INVALIDARG for bad arguments, nothing follows a negative
// result); reserved slots answer WQ_E_NOTIMPL.
//
// GetEnumSource(start, mode, pathOrRefs, filter, options, language, a, b, c,
//               reply)
//   mode and a select what is listed for each named node:
//     mode 9, a 7   the node itself
//     mode 9, a 5   its children in the view by which it was named (for the
//                   top of a view, "Sys.View::", the view's top nodes)
//     mode 9, a 9   its members: one row per property of its node type
//     mode 14, a 6  its parent in that view (none at the top)
//     mode 8, a 8   the nodes of the named node types (pathOrRefs holds type
//                   names or patterns, "Tank", "Plant1::Tank", or type
//                   references)
//   b must be 0 or 1 (it changes nothing here), c must be 0; any other
//   combination refuses with WQ_E_INVALIDARG.
//   pathOrRefs: a list (as the plant-model source takes them) of browse
//   texts or node references. A browse text is a name form of
//   plant/lookup.h whose path may hold '*' and '?' within segments:
//   "Plant1.Production::North/Area1" names that node, ".../Area1/*" its
//   children, "Production::*" the top nodes of a view of the local system;
//   a plain name ("Tank*") matches node names of the local system. A node
//   named by reference, by plain name or by type counts with its first view
//   entry (a node without entry has no children and no parent here).
//   start: an integer (4 or 8; empty: 0), the number of rows left out at
//   the front; the reply gets it back as its context. filter: a pattern on
//   the rows' browse names (null or empty: "*"). options: not used.
//   language: for the display names (0: the runtime's language).
//   Each node appears once per view entry that reaches it, members once.
// Reply: OnReply(context, status 0 (type 8), item count, enumeration source
//   (lent for the call), more = false). A browse that lists nothing still
//   answers, with item count 0.
// Malformed (AnswerPlan) for this request: the reply carries a null
//   enumeration source with the real item count.
//
// IEnumSource::GetObjects(first, count, reply): rows first .. first+count-1
//   (clipped to the end; none when first lies beyond it). Reply:
//   OnReply(context (type 4: first), status 0, ten columns), each an array
//   of variants (0x2030) with one element per row, except column 4:
//     1  the row's reference (51): the node, or the member's property
//     2  the row's kind (8): 1 node, 2 member
//     3  the row's reference again (51)
//     4  browse names (0x2032): a node's last path segment (its name
//        without view entry); a member's "<node name>.<property name>"
//     5  full name (50): "Sys.View::path" (a node without entry
//        "Sys::Node"), for a member "Sys::Node.Prop"
//     6  parent reference (51; empty at the top; a member's node)
//     7  node type reference (51; empty for members)
//     8  has children in that view (1)
//     9  display name in the language (50; a member's property name)
//     10 type name (50): the node type's name, the member's value type
//   Answer plans of Source::Enum apply to GetObjects.
#pragma once

#include <memory>
#include <vector>

#include "hmigfx/browsingsource.h"
#include "sources/common.h"

namespace MemRuntime::internal {

class Core;

// One listed row, taken from the plant when the browse was made.
struct BrowseRow {
    REF ref{};
    uint32_t kind = 1;
    std::wstring browseName;
    std::wstring fullName;
    std::wstring displayName;
    std::wstring typeName;
    REF parent{};
    bool hasParent = false;
    REF type{};
    bool hasType = false;
    bool hasChildren = false;
};

class BrowsingSource final : public RefCounted<HmiGfx::IBrowsingSource> {
public:
    explicit BrowsingSource(std::shared_ptr<Core> core);

    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT GetEnumSource(WQVARIANT start, uint32_t mode, WQVARIANT pathOrRefs, WQSTR filter,
                           WQSTR options, uint32_t language, uint32_t a, uint32_t b, uint32_t c,
                           HmiGfx::IBrowsingSourceReadReply* reply) override;

private:
    ~BrowsingSource() override = default;
    std::shared_ptr<Core> m_core;
    Counted m_counted;
};

class EnumSource final : public RefCounted<HmiGfx::IEnumSource> {
public:
    EnumSource(std::shared_ptr<Core> core, std::vector<BrowseRow> rows);

    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT GetObjects(uint32_t firstItem, uint32_t count,
                        HmiGfx::IEnumSourceReadReply* reply) override;

    uint32_t Size() const { return static_cast<uint32_t>(m_rows.size()); }

private:
    ~EnumSource() override = default;
    std::shared_ptr<Core> m_core;
    std::vector<BrowseRow> m_rows;
    Counted m_counted;
};

}  // namespace MemRuntime::internal
