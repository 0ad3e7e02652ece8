/*
 * Answers a browse in two steps: GetEnumSource works out the complete list of rows, and the
 * enumeration source it hands to the reply then gives those rows out page by page. The names or
 * references are resolved against the plant under a shared lock, and RowMaker copies what it needs
 * into BrowseRow values, so later paging never goes back to the plant. The pattern and the start
 * offset are applied after the lock is released. Both requests first fetch their answer plan from
 * the core and finish by passing a pending answer to Core::Dispatch.
 */
#include "sources/browsingsource.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "plant/lookup.h"
#include "plant/text.h"
#include "sources/core.h"
#include "sources/cpmsource.h"

namespace MemRuntime::internal {

using HmiGfx::IBrowsingSourceReadReply;
using HmiGfx::IEnumSourceReadReply;

namespace {

// The rows that one resolved target yields. Types also changes how pathOrRefs is read: its texts
// are then type names instead of browse texts.
enum class What { Self, Children, Members, Parent, Types };

// Writes *out only when it returns true, so the caller must not read it after a refusal. Mode 9
// with a 5, b 1, c 0 gives Children; the same call with c 1 is refused.
bool Selection(uint32_t mode, uint32_t a, uint32_t b, uint32_t c, What* out)
{
    if (b > 1 || c != 0) {
        return false;
    }
    if (mode == 9 && a == 7) {
        *out = What::Self;
    } else if (mode == 9 && a == 5) {
        *out = What::Children;
    } else if (mode == 9 && a == 9) {
        *out = What::Members;
    } else if (mode == 14 && a == 6) {
        *out = What::Parent;
    } else if (mode == 8 && a == 8) {
        *out = What::Types;
    } else {
        return false;
    }
    return true;
}

// Owns one reference to the reply and one to the enumeration source until it is destroyed, because
// it may outlive the GetEnumSource call that created it. The source's reference is taken over from
// the creator, whereas the reply's is added here.
class BrowseAnswer final : public PendingAnswer {
public:
    BrowseAnswer(IBrowsingSourceReadReply* reply, uint32_t context, EnumSource* source)
        : m_reply(reply), m_source(source), m_count(source->Size())
    {
        m_reply->AddRef();
        m_context = MakeI4(static_cast<int32_t>(context));
        m_status = MakeUI4(0);
    }
    ~BrowseAnswer() override
    {
        // Null once Fail or Malform has dropped the source.
        if (m_source) {
            m_source->Release();
        }
        m_reply->Release();
    }
    // Keeps its own reference to the source, so a receiver that wants to page after OnReply
    // returns has to add one during the call.
    void Deliver() override { m_reply->OnReply(m_context.v, m_status.v, m_count, m_source, false); }
    // Turns the answer into a status report: the status bits as an unsigned value, no rows and no
    // source.
    void Fail(WQRESULT status) override
    {
        m_status = MakeUI4(static_cast<uint32_t>(status));
        m_count = 0;
        DropSource();
    }
    // Leaves m_count as it was, unlike Fail. The kind of malformation and the column make no
    // difference here.
    void Malform(Malformation, uint32_t) override { DropSource(); }

private:
    // Clearing the pointer keeps the destructor, or a second call, from releasing the same
    // reference again.
    void DropSource()
    {
        if (m_source) {
            m_source->Release();
        }
        m_source = nullptr;
    }
    IBrowsingSourceReadReply* m_reply;
    EnumSource* m_source;
    uint32_t m_count;
    Var m_context, m_status;
};

// Builds the rows of one browse.
class RowMaker {
public:
    // Keeps a reference to the plant, not a copy, so the maker may only be used while the caller
    // holds the core's lock.
    RowMaker(const Plant& p, uint32_t language) : m_p(p), m_language(language) {}

    // Adds the row of a node as seen through one view entry; kNone stands for a node named without
    // any entry. Such a row takes its names from the node itself and keeps hasParent and
    // hasChildren false.
    void Node(uint32_t sys, uint32_t node, uint32_t entry)
    {
        // Nodes are keyed with kNone in the last place and members with kNone in the third, so the
        // two kinds share one set without clashing. A node reached through entries 7 and 9 gives
        // two rows; reached twice through 7 it gives one.
        if (!m_seen.insert(std::make_tuple(sys, node, entry, kNone)).second) {
            return;
        }
        const System& s = m_p.systems[sys];
        const MemRuntime::Node& n = s.nodes[node];
        BrowseRow r;
        r.ref = NodeRef(s.id, n.id);
        r.kind = 1;
        if (entry != kNone) {
            const ViewEntry& e = s.entries[entry];
            r.browseName = e.browseName;
            r.fullName = ViewPathText(m_p, sys, entry);
            if (e.parent != kNone) {
                r.parent = NodeRef(s.id, s.nodes[s.entries[e.parent].node].id);
                r.hasParent = true;
            }
            r.hasChildren = !e.children.empty();
        } else {
            r.browseName = n.name;
            r.fullName = s.name + L"::" + n.name;
        }
        r.displayName = n.displayName;
        // The node's own display name stays when no text has the language; if several have it, the
        // last one wins.
        for (const LocalText& t : n.texts) {
            if (t.language == m_language) {
                r.displayName = t.displayName;
            }
        }
        r.type = TypeRef(s.id, s.types[n.type].id);
        r.hasType = true;
        r.typeName = s.types[n.type].name;
        rows.push_back(std::move(r));
    }

    void Members(uint32_t sys, uint32_t node)
    {
        const System& s = m_p.systems[sys];
        const NodeType& t = s.types[s.nodes[node].type];
        for (uint32_t i = 0; i < t.properties.size(); ++i) {
            Member(sys, node, i);
        }
    }

    // prop counts from 0, but the number in the property reference counts from 1, so the first
    // property gets 1. Property "Level" of node "Tank1" in "Plant1" gets the browse name
    // "Tank1.Level" and the full name "Plant1::Tank1.Level".
    void Member(uint32_t sys, uint32_t node, uint32_t prop)
    {
        if (!m_seen.insert(std::make_tuple(sys, node, kNone, prop)).second) {
            return;
        }
        const System& s = m_p.systems[sys];
        const MemRuntime::Node& n = s.nodes[node];
        const PropertyDef& d = s.types[n.type].properties[prop];
        BrowseRow r;
        r.ref = PropertyRef(s.id, n.id, prop + 1);
        r.kind = 2;
        r.browseName = n.name + L"." + d.name;
        r.fullName = s.name + L"::" + r.browseName;
        r.displayName = d.name;
        r.typeName = ValueTypeName(d.type);
        r.parent = NodeRef(s.id, n.id);
        r.hasParent = true;
        rows.push_back(std::move(r));
    }

    std::vector<BrowseRow> rows;

private:
    const Plant& m_p;
    uint32_t m_language;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> m_seen;
};

}  // namespace

BrowsingSource::BrowsingSource(std::shared_ptr<Core> core)
    : m_core(std::move(core)), m_counted(LiveCounters().sources)
{
}

WQRESULT BrowsingSource::QueryInterface(const IID& iid, void** out)
{
    return QuerySingle<HmiGfx::IBrowsingSource>(this, iid, HmiGfx::IID_IBrowsingSource, out);
}

WQRESULT BrowsingSource::GetEnumSource(WQVARIANT start, uint32_t mode, WQVARIANT pathOrRefs,
                                       WQSTR filter, WQSTR options, uint32_t language, uint32_t a,
                                       uint32_t b, uint32_t c, IBrowsingSourceReadReply* reply)
{
    // Comes before every check, so rejected calls also pass through BeginRequest and the log.
    const AnswerPlan plan = m_core->BeginRequest(Source::Browsing, Op::GetEnumSource);
    if (m_core->Logging()) {
        m_core->Log(
            Source::Browsing, Op::GetEnumSource,
            {Describe(start), std::to_string(mode), Describe(pathOrRefs), DescribeText(filter),
             DescribeText(options), std::to_string(language), std::to_string(a), std::to_string(b),
             std::to_string(c), DescribeObject(reply)});
    }
    if (!reply) {
        return WQ_E_POINTER;
    }
    // A planned refusal wins over bad arguments, but not over a null reply, which is checked
    // first.
    if (plan.delivery == Delivery::Refuse) {
        return plan.status;
    }
    What what;
    if (!Selection(mode, a, b, c, &what)) {
        return WQ_E_INVALIDARG;
    }
    uint32_t first = 0;
    const WQVARIANT s0 = Deref(start);
    // An empty start leaves first at 0. Booleans are turned down before UInt32Of is asked to
    // convert the value.
    if (s0.vt != WQVT_EMPTY && (s0.vt == WQVT_BOOL || !UInt32Of(s0, &first))) {
        return WQ_E_INVALIDARG;
    }
    // Only a view into the caller's string, so it must not be kept beyond this call.
    std::wstring_view pattern(WqStringText(filter), WqStringLen(filter));
    if (pattern.empty()) {
        pattern = L"*";
    }
    if (language == 0) {
        language = m_core->language.load();
    }

    std::vector<BrowseRow> rows;
    {
        // Held only for this block. The rows that leave it are copies, and Dispatch runs without
        // the lock.
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        RowMaker maker(p, language);
        // Applies the selection to one resolved target. Children and Parent depend on a view
        // entry, so a target without one adds nothing for them.
        auto listFor = [&](uint32_t sys, uint32_t node, uint32_t entry) {
            const System& s = p.systems[sys];
            switch (what) {
                case What::Self:
                case What::Types:
                    maker.Node(sys, node, entry);
                    break;
                case What::Members:
                    maker.Members(sys, node);
                    break;
                case What::Children:
                    if (entry == kNone) {
                        break;
                    }
                    for (uint32_t child : s.entries[entry].children) {
                        maker.Node(sys, s.entries[child].node, child);
                    }
                    break;
                case What::Parent:
                    if (entry == kNone || s.entries[entry].parent == kNone) {
                        break;
                    }
                    maker.Node(sys, s.entries[s.entries[entry].parent].node,
                               s.entries[entry].parent);
                    break;
            }
        };
        auto firstEntry = [&](uint32_t sys, uint32_t node) {
            const Node& n = p.systems[sys].nodes[node];
            return n.entries.empty() ? kNone : n.entries.front();
        };
        // The callback returns nothing, so it reports an element of the wrong type through this
        // flag; the whole request is then refused and the rows already made are discarded.
        bool bad = false;
        const bool ok = ForEachElement(pathOrRefs, [&](const WQVARIANT& e) {
            std::wstring_view text;
            if (what == What::Types) {
                std::vector<std::pair<uint32_t, uint32_t>> types;
                if (TextOf(e, &text)) {
                    FindTypes(p, text, &types);
                } else {
                    const Item it = ItemOfVariant(p, e);
                    if (it.kind == Item::Kind::Type) {
                        // A reference that does not lead to a type just lists nothing; only a
                        // value that is neither text, reference nor empty is an error.
                        types.emplace_back(it.system, it.index);
                    } else if (e.vt != WQVT_REF && e.vt != WQVT_SREF && e.vt != WQVT_EMPTY) {
                        bad = true;
                    }
                }
                for (const auto& [sys, type] : types) {
                    const System& s = p.systems[sys];
                    for (uint32_t n = 0; n < s.nodes.size(); ++n) {
                        if (s.nodes[n].type == type) {
                            listFor(sys, n, firstEntry(sys, n));
                        }
                    }
                }
                return;
            }
            if (TextOf(e, &text)) {
                PathMatch m;
                // A text that matches nothing adds no rows and is not an error.
                if (!MatchBrowseText(p, text, &m)) {
                    return;
                }
                // The top of a view has no entry whose children could be listed, so its root
                // entries are taken directly from the view.
                if (m.root && what == What::Children) {
                    const System& s = p.systems[m.system];
                    for (uint32_t root : s.views[m.view].roots) {
                        maker.Node(m.system, s.entries[root].node, root);
                    }
                }
                for (const BrowseTarget& t : m.targets) {
                    listFor(t.system, t.node, t.entry);
                }
                return;
            }
            if (e.vt == WQVT_EMPTY) {
                return;
            }
            if (e.vt != WQVT_REF && e.vt != WQVT_SREF) {
                bad = true;
                return;
            }
            const Item it = ItemOfVariant(p, e);
            if (it.kind == Item::Kind::Node) {
                // A node reference carries no view, so the node's first entry decides its path,
                // parent and children. A property reference gives a row only for Self.
                listFor(it.system, it.index, firstEntry(it.system, it.index));
            } else if (it.kind == Item::Kind::Property && what == What::Self) {
                maker.Member(it.system, it.index, it.property);
            }
        });
        if (!ok || bad) {
            return WQ_E_INVALIDARG;
        }
        rows = std::move(maker.rows);
    }
    // Tested against the whole browse name, which for a member is "Tank1.Level" and not just
    // "Level".
    if (pattern != L"*") {
        rows.erase(
            std::remove_if(rows.begin(), rows.end(),
                           [&](const BrowseRow& r) { return !Glob(pattern, r.browseName, false); }),
            rows.end());
    }
    // Counts rows left after the pattern: of 5 matches, start 2 keeps 3 and start 9 keeps none.
    // Index 0 of the enumeration source is then the first row kept.
    if (first > 0) {
        rows.erase(rows.begin(), rows.begin() + std::min<size_t>(first, rows.size()));
    }

    // The rows must be final here, since BrowseAnswer reads the item count from the source when it
    // is constructed.
    auto* source = new EnumSource(m_core, std::move(rows));
    auto answer = std::make_unique<BrowseAnswer>(reply, first, source);  // takes the reference
    return m_core->Dispatch(Source::Browsing, plan, std::move(answer));
}

// The rows are set here and only read afterwards, which is why GetObjects takes no lock.
EnumSource::EnumSource(std::shared_ptr<Core> core, std::vector<BrowseRow> rows)
    : m_core(std::move(core)), m_rows(std::move(rows)), m_counted(LiveCounters().enumSources)
{
}

WQRESULT EnumSource::QueryInterface(const IID& iid, void** out)
{
    return QuerySingle<HmiGfx::IEnumSource>(this, iid, HmiGfx::IID_IEnumSource, out);
}

WQRESULT EnumSource::GetObjects(uint32_t firstItem, uint32_t count, IEnumSourceReadReply* reply)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::Enum, Op::GetObjects);
    if (m_core->Logging()) {
        m_core->Log(Source::Enum, Op::GetObjects,
                    {std::to_string(firstItem), std::to_string(count), DescribeObject(reply)});
    }
    if (!reply) {
        return WQ_E_POINTER;
    }
    if (plan.delivery == Delivery::Refuse) {
        return plan.status;
    }

    // Clipping count against the rows that remain avoids the overflow that firstItem + count could
    // have. With 10 rows, first 8 and count 5 give rows 8 and 9; first 12 gives begin 10 and no
    // rows.
    const size_t begin = std::min<size_t>(firstItem, m_rows.size());
    const size_t end = begin + std::min<size_t>(count, m_rows.size() - begin);
    const size_t n = end - begin;
    ColumnBuilder c1(WQVT_VARIANT, n), c2(WQVT_VARIANT, n), c3(WQVT_VARIANT, n), c4(WQVT_STR, n),
        c5(WQVT_VARIANT, n), c6(WQVT_VARIANT, n), c7(WQVT_VARIANT, n), c8(WQVT_VARIANT, n),
        c9(WQVT_VARIANT, n), c10(WQVT_VARIANT, n);
    // Each pass adds exactly one element to every column, an empty variant where a parent or type
    // is absent, so that index i means the same row in all ten.
    for (size_t i = begin; i < end; ++i) {
        const BrowseRow& r = m_rows[i];
        c1.AddVariant(MakeRef(r.ref));
        c2.AddVariant(MakeUI4(r.kind));
        c3.AddVariant(MakeRef(r.ref));
        c4.AddString(r.browseName);
        c5.AddVariant(MakeString(r.fullName));
        c6.AddVariant(r.hasParent ? MakeRef(r.parent) : Var());
        c7.AddVariant(r.hasType ? MakeRef(r.type) : Var());
        c8.AddVariant(MakeBool(r.hasChildren));
        c9.AddVariant(MakeString(r.displayName));
        c10.AddVariant(MakeString(r.typeName));
    }
    auto answer = std::make_unique<ColumnAnswer<IEnumSourceReadReply, 12, 1>>(reply);
    // The context returns firstItem as requested, even when it was clipped. Context and status
    // take the first two places, so column k of the reply sits in cols[k + 1].
    answer->cols[0] = MakeI4(static_cast<int32_t>(firstItem));
    answer->cols[1] = MakeUI4(0);
    answer->cols[2] = c1.Finish();
    answer->cols[3] = c2.Finish();
    answer->cols[4] = c3.Finish();
    answer->cols[5] = c4.Finish();
    answer->cols[6] = c5.Finish();
    answer->cols[7] = c6.Finish();
    answer->cols[8] = c7.Finish();
    answer->cols[9] = c8.Finish();
    answer->cols[10] = c9.Finish();
    answer->cols[11] = c10.Finish();
    return m_core->Dispatch(Source::Enum, plan, std::move(answer));
}

}  // namespace MemRuntime::internal
