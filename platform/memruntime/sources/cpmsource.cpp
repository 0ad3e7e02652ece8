/*
 * Answers requests against the in-memory plant: reads and writes of property values, queries over
 * nodes, node and type lookups, and attribute reads. A request is first counted by the core and
 * logged if logging is on, then refused, rejected for bad arguments, or turned into a ColumnAnswer
 * built under the plant lock. The lock is released before the answer goes to Dispatch, which
 * decides how and when the reply object is called. A reference that can't be resolved doesn't fail
 * these calls; where rows answer elements one for one, it gets an error row of its own. Column 0
 * holds the status of the whole reply, the columns after it are parallel rows.
 */
#include "sources/cpmsource.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "plant/expression.h"
#include "plant/lookup.h"
#include "plant/text.h"
#include "sources/core.h"

namespace MemRuntime::internal {

using HmiGfx::ICpmNodeAttributeReadReply;
using HmiGfx::ICpmNodePropertyReadReply;
using HmiGfx::ICpmNodePropertyWriteReply;
using HmiGfx::ICpmNodeReadReply;
using HmiGfx::ICpmNodeTypeReadReply;

// Keeps a null string apart from an empty one in the request log: null gives the bare word null,
// an empty string gives the prefix with two quotes and nothing between them.
std::string DescribeText(WQSTR s)
{
    if (!s) {
        return "null";
    }
    return "50:\"" + Utf8FromWide(std::wstring_view(WqStringText(s), WqStringLen(s))) + "\"";
}

// The address is left out on purpose of the text, so two log records of the same request compare
// equal whatever object was passed.
std::string DescribeObject(const void* p)
{
    return p ? "object" : "null";
}

namespace {

const REF kZeroRef{};

// Gives back the reference the caller sent, so that a row for an unresolved element can still be
// matched to its request. An element that carries only a name, or a null pointer, has no reference
// to echo and yields kZeroRef.
REF OwnRef(const WQVARIANT& e)
{
    if (e.vt == WQVT_REF && e.refVal) {
        return *e.refVal;
    }
    if (e.vt == WQVT_SREF && e.srefVal && e.srefVal->ref) {
        return *e.srefVal->ref;
    }
    return kZeroRef;
}

// Adds one property row in the Read/Query column layout.
struct PropertyRows {
    // The five builders are parallel: row i of each belongs to the same element. Rows must go in
    // through Add, which appends one cell to every column; filling a builder directly would shift
    // all later rows.
    ColumnBuilder refs{WQVT_REF};
    ColumnBuilder values{WQVT_VARIANT};
    ColumnBuilder qualities{WQVT_UI4};
    ColumnBuilder times{WQVT_TIME};
    ColumnBuilder results{WQVT_UI4};

    void Add(const REF& ref, Var value, uint32_t quality, uint64_t time, int32_t result)
    {
        refs.AddRef(ref);
        values.AddVariant(std::move(value));
        qualities.AddUI4(quality);
        times.AddTime(time);
        results.AddUI4(static_cast<uint32_t>(result));
    }
    // Needs an item of kind Property whose indices came from this same plant, and the plant lock
    // held, because nothing is bounds-checked here. A negative error replaces the value with an
    // empty one and the quality with 0 but keeps the time; any other error number reads as success
    // with result 0.
    void AddProperty(const Plant& p, const Item& it)
    {
        const PropertyState& st = p.systems[it.system].nodes[it.index].properties[it.property];
        if (st.error < 0) {
            Add(RefOf(p, it), Var(), 0, st.time, st.error);
        } else {
            Add(RefOf(p, it), MakeValue(st.value), st.quality, st.time, 0);
        }
    }
    // Works for an answer with at least six columns. The order must match the parameters of
    // OnReply, since ColumnAnswer passes the columns on by position.
    template <class Answer>
    void Finish(Answer& a)
    {
        a.cols[0] = MakeUI4(0);
        a.cols[1] = refs.Finish();
        a.cols[2] = values.Finish();
        a.cols[3] = qualities.Finish();
        a.cols[4] = times.Finish();
        a.cols[5] = results.Finish();
    }
};

// Returns the first entry for the language, or null, in which case callers fall back to the node's
// own texts. The pointer reaches into the node, so it may be used only while the plant lock is
// held.
const LocalText* TextFor(const Node& n, uint32_t language)
{
    for (const LocalText& t : n.texts) {
        if (t.language == language) {
            return &t;
        }
    }
    return nullptr;
}

// Splits at commas and semicolons, trims spaces (not tabs) and drops empty parts, so "Speed;
// Temp,," gives Speed and Temp. The results are copies and don't depend on the caller's string.
std::vector<std::wstring> SplitNames(std::wstring_view text)
{
    std::vector<std::wstring> out;
    size_t start = 0;
    // Once no separator is left, end becomes the text size and start moves one past it, which ends
    // the loop. For "a,b": start 0 gives "a", start 2 gives "b", start 4 exceeds size 3. The bound
    // also keeps substr from being called with a start beyond the text, which would throw.
    while (start <= text.size()) {
        size_t end = text.find_first_of(L",;", start);
        if (end == std::wstring_view::npos) {
            end = text.size();
        }
        std::wstring_view part = text.substr(start, end - start);
        while (!part.empty() && part.front() == L' ') {
            part.remove_prefix(1);
        }
        while (!part.empty() && part.back() == L' ') {
            part.remove_suffix(1);
        }
        if (!part.empty()) {
            out.emplace_back(part);
        }
        start = end + 1;
    }
    return out;
}

// With indices given, collects the property index of each name in the order of the names, repeats
// included. On false the list may be partly filled and must not be used. An empty name list fits
// every type.
bool TypeHasAll(const NodeType& t, const std::vector<std::wstring>& names,
                std::vector<uint32_t>* indices)
{
    if (indices) {
        // Callers reuse one vector for many types; without the clear, the indices of the previous
        // type would stay in front.
        indices->clear();
    }
    for (const std::wstring& n : names) {
        auto it = t.propertyByName.find(n);
        if (it == t.propertyByName.end()) {
            return false;
        }
        if (indices) {
            indices->push_back(it->second);
        }
    }
    return true;
}

}  // namespace

CpmSource::CpmSource(std::shared_ptr<Core> core)
    : m_core(std::move(core)), m_counted(LiveCounters().sources)
{
}

WQRESULT CpmSource::QueryInterface(const IID& iid, void** out)
{
    return QuerySingle<HmiGfx::ICpmSource>(this, iid, HmiGfx::IID_ICpmSource, out);
}

WQRESULT CpmSource::Read(WQVARIANT nodeRefs, ICpmNodePropertyReadReply* reply)
{
    // Comes before the argument checks, so a call that ends in WQ_E_POINTER or a refusal still
    // counts as a request.
    const AnswerPlan plan = m_core->BeginRequest(Source::Cpm, Op::Read);
    // The argument texts are built only while logging is on, which spares the normal path the
    // string work.
    if (m_core->Logging()) {
        m_core->Log(Source::Cpm, Op::Read, {Describe(nodeRefs), DescribeObject(reply)});
    }
    // Checked before the plan, so a null reply gives WQ_E_POINTER even when the plan would refuse
    // the request with another status.
    if (!reply) {
        return WQ_E_POINTER;
    }
    if (plan.delivery == Delivery::Refuse) {
        return plan.status;
    }

    // Declared outside the locked block so that it outlives the lock. On the early return below,
    // the lock is released first and only then does the answer release the reply object, whose
    // code therefore doesn't run under the plant lock.
    auto answer = std::make_unique<ColumnAnswer<ICpmNodePropertyReadReply, 6>>(reply);
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        PropertyRows rows;
        const bool ok = ForEachElement(nodeRefs, [&](const WQVARIANT& e) {
            const Item it = ItemOfVariant(p, e);
            // A node, or something that resolves to nothing, takes a WQ_E_NOTFOUND row instead of
            // failing the call. Three elements with an unknown second one give three rows with
            // results 0, WQ_E_NOTFOUND, 0.
            if (it.kind == Item::Kind::Property) {
                rows.AddProperty(p, it);
            } else {
                rows.Add(OwnRef(e), Var(), 0, 0, WQ_E_NOTFOUND);
            }
        });
        if (!ok) {
            return WQ_E_INVALIDARG;
        }
        rows.Finish(*answer);
    }
    // The lock has ended by now. A reply callback that runs on this thread may call Write, which
    // takes the same mutex exclusively and would deadlock if the shared lock were still held.
    return m_core->Dispatch(Source::Cpm, plan, std::move(answer));
}

WQRESULT CpmSource::Write(WQVARIANT nodeRefs, WQVARIANT values, ICpmNodePropertyWriteReply* reply)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::Cpm, Op::Write);
    if (m_core->Logging()) {
        m_core->Log(Source::Cpm, Op::Write,
                    {Describe(nodeRefs), Describe(values), DescribeObject(reply)});
    }
    if (!reply) {
        return WQ_E_POINTER;
    }
    if (plan.delivery == Delivery::Refuse) {
        return plan.status;
    }

    // The element views borrow from the caller's arrays, which live for
    // the whole call.
    std::vector<WQVARIANT> refs, vals;
    // Both lists are gathered and their lengths compared before the plant is touched: two
    // references with three values return WQ_E_INVALIDARG and nothing is written.
    if (!ForEachElement(nodeRefs, [&](const WQVARIANT& e) { refs.push_back(e); }) ||
        !ForEachElement(values, [&](const WQVARIANT& e) { vals.push_back(e); }) ||
        refs.size() != vals.size()) {
        return WQ_E_INVALIDARG;
    }
    auto answer = std::make_unique<ColumnAnswer<ICpmNodePropertyWriteReply, 3>>(reply);
    ColumnBuilder refCol(WQVT_REF, refs.size()), results(WQVT_UI4, refs.size());
    {
        // Held exclusively for the whole batch, so a reader under the shared lock sees either none
        // or all of its changes. Elements are applied in order; if a property is listed twice, the
        // last value that converts stays.
        std::unique_lock<std::shared_mutex> lock(m_core->mutex);
        Plant& p = m_core->plant();
        // Taken once, so all properties written by one call carry the same time.
        const uint64_t now = WqGetCurrentTime();
        for (size_t i = 0; i < refs.size(); ++i) {
            const Item it = ItemOfVariant(p, refs[i]);
            if (it.kind != Item::Kind::Property) {
                refCol.AddRef(OwnRef(refs[i]));
                results.AddUI4(static_cast<uint32_t>(WQ_E_NOTFOUND));
                // Both columns have received their cell for this element at this point, which
                // keeps the rows aligned.
                continue;
            }
            refCol.AddRef(RefOf(p, it));
            System& s = p.systems[it.system];
            Node& n = s.nodes[it.index];
            // The property index is shared: entry i of the type's definitions describes entry i of
            // the node's property states.
            const PropertyDef& def = s.types[n.type].properties[it.property];
            Value v;
            // Tested before the conversion, so a read-only property reports WQ_E_NOTSUPPORTED even
            // if the value wouldn't have fitted its type either.
            if (!def.writable) {
                results.AddUI4(static_cast<uint32_t>(WQ_E_NOTSUPPORTED));
            } else if (!ValueFromVariant(vals[i], def.type, &v)) {
                results.AddUI4(static_cast<uint32_t>(WQ_E_INVALIDARG));
            } else {
                // Reached only with a converted value, so a failed element leaves value, quality
                // and time as they were.
                PropertyState& st = n.properties[it.property];
                st.value = std::move(v);
                st.quality = kQualityGood;
                st.time = now;
                results.AddUI4(0);
            }
        }
    }
    answer->cols[0] = MakeUI4(0);
    answer->cols[1] = refCol.Finish();
    answer->cols[2] = results.Finish();
    // The values are already stored here. Whatever becomes of the answer, and whatever Dispatch
    // returns, the write is not undone.
    return m_core->Dispatch(Source::Cpm, plan, std::move(answer));
}

WQRESULT CpmSource::Query(WQVARIANT queryStrings, WQSTR scope, WQSTR plantType, WQSTR propertyNames,
                          ICpmNodePropertyReadReply* reply)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::Cpm, Op::Query);
    if (m_core->Logging()) {
        m_core->Log(Source::Cpm, Op::Query,
                    {Describe(queryStrings), DescribeText(scope), DescribeText(plantType),
                     DescribeText(propertyNames), DescribeObject(reply)});
    }
    if (!reply) {
        return WQ_E_POINTER;
    }
    if (plan.delivery == Delivery::Refuse) {
        return plan.status;
    }

    // Parsed before the lock is taken, so malformed text is turned down without holding up the
    // plant. Empty elements and empty texts add no condition; with no condition at all, every
    // candidate node matches.
    std::vector<std::unique_ptr<Expression>> conditions;
    bool bad = false;
    const bool listed = ForEachElement(queryStrings, [&](const WQVARIANT& e) {
        std::wstring_view text;
        if (e.vt == WQVT_EMPTY) {
            return;
        }
        if (!TextOf(e, &text)) {
            // The callback can't stop the iteration, so the failure is remembered and judged after
            // the loop.
            bad = true;
            return;
        }
        if (text.empty()) {
            return;
        }
        auto expr = Expression::Parse(text, nullptr);
        if (!expr) {
            bad = true;
            return;
        }
        conditions.push_back(std::move(expr));
    });
    if (!listed || bad) {
        return WQ_E_INVALIDARG;
    }

    const std::wstring_view scopePath(WqStringText(scope), WqStringLen(scope));
    const std::wstring_view typeName(WqStringText(plantType), WqStringLen(plantType));
    // An empty list is a mode of its own: the answer then names the matching nodes instead of
    // their property values.
    const std::vector<std::wstring> names =
        SplitNames(std::wstring_view(WqStringText(propertyNames), WqStringLen(propertyNames)));

    auto answer = std::make_unique<ColumnAnswer<ICpmNodePropertyReadReply, 6>>(reply);
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();

        // Candidate nodes, in scope order or in plant order.
        std::vector<std::pair<uint32_t, uint32_t>> nodes;
        if (!scopePath.empty()) {
            PathMatch m;
            // A scope that matches nothing leaves the candidate list empty. The caller gets a
            // reply with status 0 and no rows, not an error.
            if (MatchBrowseText(p, scopePath, &m)) {
                for (const BrowseTarget& t : m.targets) {
                    nodes.emplace_back(t.system, t.node);
                }
                // Each node once, in scope order.
                std::vector<std::pair<uint32_t, uint32_t>> unique;
                // Filters repeats without sorting the result: targets (0,4), (0,2), (0,4) become
                // (0,4), (0,2). Copying the set itself would lose the scope order.
                std::set<std::pair<uint32_t, uint32_t>> seen;
                for (const auto& n : nodes) {
                    if (seen.insert(n).second) {
                        unique.push_back(n);
                    }
                }
                nodes.swap(unique);
            }
        } else {
            for (uint32_t s = 0; s < p.systems.size(); ++s) {
                for (uint32_t n = 0; n < p.systems[s].nodes.size(); ++n) {
                    nodes.emplace_back(s, n);
                }
            }
        }
        // Pairs of system index and type index. Both parts are needed because a type index counts
        // within its own system.
        std::vector<std::pair<uint32_t, uint32_t>> types;
        if (!typeName.empty()) {
            FindTypes(p, typeName, &types);
        }

        PropertyRows rows;
        std::vector<uint32_t> indices;
        for (const auto& [si, ni] : nodes) {
            const System& s = p.systems[si];
            const Node& n = s.nodes[ni];
            // Tests the type name and not the list, so a name that finds no type excludes every
            // node rather than lifting the filter.
            if (!typeName.empty() &&
                std::find(types.begin(), types.end(), std::make_pair(si, n.type)) == types.end()) {
                continue;
            }
            const NodeType& t = s.types[n.type];
            // A node whose type lacks even one requested property is left out whole; it gets no
            // error row. This also fills indices for the rows below.
            if (!TypeHasAll(t, names, &indices)) {
                continue;
            }
            bool hit = true;
            // Conditions are joined by AND and the first that fails ends the check.
            for (const auto& c : conditions) {
                const auto& ids = c->Identifiers();
                // Evaluate asks for values by position in the condition's identifier list. A
                // property that the type doesn't have, or whose state holds a negative error,
                // supplies no value.
                hit = c->Evaluate([&](size_t id, std::vector<Value>& out) {
                    auto prop = t.propertyByName.find(ids[id]);
                    if (prop == t.propertyByName.end()) {
                        return;
                    }
                    const PropertyState& st = n.properties[prop->second];
                    if (st.error >= 0) {
                        out.push_back(st.value);
                    }
                });
                if (!hit) {
                    break;
                }
            }
            if (!hit) {
                continue;
            }
            // One row per node without names, holding the node's reference and an empty value.
            // With names, one row per property: two matching nodes and "A;B" give four rows, A and
            // B of the first node, then A and B of the second.
            if (names.empty()) {
                rows.Add(NodeRef(s.id, n.id), Var(), kQualityGood, 0, 0);
                continue;
            }
            for (uint32_t prop : indices) {
                // Put together by hand from indices that were just checked, so no lookup by
                // reference is needed. It is valid only under the lock still held here.
                Item it;
                it.kind = Item::Kind::Property;
                it.system = si;
                it.index = ni;
                it.property = prop;
                rows.AddProperty(p, it);
            }
        }
        rows.Finish(*answer);
    }
    return m_core->Dispatch(Source::Cpm, plan, std::move(answer));
}

WQRESULT CpmSource::ReadNodes(WQVARIANT nodes, uint32_t language, ICpmNodeReadReply* reply)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::Cpm, Op::ReadNodes);
    if (m_core->Logging()) {
        m_core->Log(Source::Cpm, Op::ReadNodes,
                    {Describe(nodes), std::to_string(language), DescribeObject(reply)});
    }
    if (!reply) {
        return WQ_E_POINTER;
    }
    if (plan.delivery == Delivery::Refuse) {
        return plan.status;
    }
    // Zero selects the runtime's current language. It is read once, so all rows of the reply use
    // the same language even if the setting changes meanwhile.
    if (language == 0) {
        language = m_core->language.load();
    }

    auto answer = std::make_unique<ColumnAnswer<ICpmNodeReadReply, 8>>(reply);
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        const size_t count = ElementCount(nodes);
        ColumnBuilder refs(WQVT_REF, count), names(WQVT_STR, count), displays(WQVT_STR, count),
            typeRefs(WQVT_REF, count), texts(WQVT_STR, count), paths(WQVT_VARIANT, count),
            results(WQVT_UI4, count);
        const bool ok = ForEachElement(
            nodes,
            [&](const WQVARIANT& e) {
                const Item it = ItemOfVariant(p, e);
                if (it.kind != Item::Kind::Node) {
                    // Each builder gets a placeholder, so row i still answers element i. The
                    // caller's reference is not echoed here as Read does; the position alone ties
                    // the row to the request.
                    refs.AddRef(kZeroRef);
                    names.AddString(L"");
                    displays.AddString(L"");
                    typeRefs.AddRef(kZeroRef);
                    texts.AddString(L"");
                    paths.AddVariant(Var());
                    // Tells an empty element, which names nothing, from one that names something
                    // that is not a node.
                    results.AddUI4(static_cast<uint32_t>(e.vt == WQVT_EMPTY ? WQ_E_INVALIDARG
                                                                            : WQ_E_NOTFOUND));
                    return;
                }
                const System& s = p.systems[it.system];
                const Node& n = s.nodes[it.index];
                const LocalText* t = TextFor(n, language);
                refs.AddRef(NodeRef(s.id, n.id));
                names.AddString(n.name);
                // The localized entry is used as it stands once found: an empty displayName in it
                // is returned as empty and does not fall back to the node's own. The description
                // below follows the same rule.
                displays.AddString(t ? t->displayName : n.displayName);
                typeRefs.AddRef(TypeRef(s.id, s.types[n.type].id));
                texts.AddString(t ? t->description : n.description);
                // Each cell of this column is itself an array of strings, one path for each of the
                // node's entries, since a node can appear in several places.
                ColumnBuilder own(WQVT_STR, n.entries.size());
                for (uint32_t entry : n.entries) {
                    own.AddString(ViewPathText(p, it.system, entry));
                }
                paths.AddVariant(own.Finish());
                results.AddUI4(0);
            },
            false);
        if (!ok) {
            return WQ_E_INVALIDARG;
        }
        answer->cols[0] = MakeUI4(0);
        answer->cols[1] = refs.Finish();
        answer->cols[2] = names.Finish();
        answer->cols[3] = displays.Finish();
        answer->cols[4] = typeRefs.Finish();
        answer->cols[5] = texts.Finish();
        answer->cols[6] = paths.Finish();
        answer->cols[7] = results.Finish();
    }
    return m_core->Dispatch(Source::Cpm, plan, std::move(answer));
}

WQRESULT CpmSource::FindNodeTypes(WQVARIANT scope, WQVARIANT propertyNames, WQVARIANT pattern,
                                  ICpmNodeTypeReadReply* reply)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::Cpm, Op::FindNodeTypes);
    if (m_core->Logging()) {
        m_core->Log(
            Source::Cpm, Op::FindNodeTypes,
            {Describe(scope), Describe(propertyNames), Describe(pattern), DescribeObject(reply)});
    }
    if (!reply) {
        return WQ_E_POINTER;
    }
    if (plan.delivery == Delivery::Refuse) {
        return plan.status;
    }

    // A type must have all of these properties to be listed; with no names this filter lets every
    // type through.
    std::vector<std::wstring> names;
    bool bad = false;
    if (!ForEachElement(propertyNames,
                        [&](const WQVARIANT& e) {
                            std::wstring_view text;
                            if (!TextOf(e, &text)) {
                                bad = true;
                                return;
                            }
                            names.emplace_back(text);
                        }) ||
        bad) {
        return WQ_E_INVALIDARG;
    }
    // An empty variant and an empty text both mean every type name.
    std::wstring_view glob = L"*";
    const WQVARIANT pat = Deref(pattern);
    if (pat.vt != WQVT_EMPTY) {
        if (!TextOf(pat, &glob)) {
            return WQ_E_INVALIDARG;
        }
        if (glob.empty()) {
            glob = L"*";
        }
    }

    auto answer = std::make_unique<ColumnAnswer<ICpmNodeTypeReadReply, 3>>(reply);
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        bool all = false;
        // One flag per system instead of a list, so a system named twice is still listed once, and
        // the output follows the plant's order, not the order of the scope.
        std::vector<bool> inScope(p.systems.size(), false);
        size_t elements = 0;
        if (!ForEachElement(scope, [&](const WQVARIANT& e) {
                ++elements;
                // A string reference with neither a reference nor a name. Like an empty element it
                // stands for the whole plant, and one such element widens the scope however many
                // systems the others name.
                const bool nullName = e.vt == WQVT_SREF && e.srefVal && !e.srefVal->ref &&
                                      WqStringLen(e.srefVal->name) == 0;
                if (e.vt == WQVT_EMPTY || (e.vt == WQVT_SREF && !e.srefVal) || nullName) {
                    all = true;
                    return;
                }
                // A system by name ("Plant1", "Plant1::"), else the system of
                // whatever the element names.
                std::wstring_view name;
                if (e.vt == WQVT_SREF && e.srefVal && !e.srefVal->ref) {
                    name = std::wstring_view(WqStringText(e.srefVal->name),
                                             WqStringLen(e.srefVal->name));
                } else {
                    TextOf(e, &name);
                }
                // "Plant1::" is cut to "Plant1" before the lookup. The length test leaves a bare
                // "::" alone, which would otherwise turn into an empty name.
                if (name.size() > 2 && name.substr(name.size() - 2) == L"::") {
                    name.remove_suffix(2);
                }
                Item it;
                // An element without text skips the name lookup and goes straight to
                // ItemOfVariant, as does a name that is no system. If that finds nothing either,
                // the element adds no system and raises no error.
                it.system = name.empty() ? kNone : SystemIndex(p, name);
                if (it.system == kNone) {
                    it = ItemOfVariant(p, e);
                }
                if (it.system != kNone) {
                    inScope[it.system] = true;
                }
            })) {
            return WQ_E_INVALIDARG;
        }
        // No elements means the whole plant, whereas elements that all fail to resolve give an
        // empty result.
        if (elements == 0) {
            all = true;
        }
        ColumnBuilder refs(WQVT_REF), typeNames(WQVT_STR);
        for (uint32_t si = 0; si < p.systems.size(); ++si) {
            if (!all && !inScope[si]) {
                continue;
            }
            const System& s = p.systems[si];
            for (const NodeType& t : s.types) {
                // The pattern is matched against the bare type name; the system prefix is added
                // only to the name in the reply. A pattern that includes "Plant1::" is therefore
                // not compared with that prefix.
                if (!Glob(glob, t.name, false) || !TypeHasAll(t, names, nullptr)) {
                    continue;
                }
                refs.AddRef(TypeRef(s.id, t.id));
                typeNames.AddString(s.name + L"::" + t.name);
            }
        }
        answer->cols[0] = MakeUI4(0);
        answer->cols[1] = refs.Finish();
        answer->cols[2] = typeNames.Finish();
    }
    return m_core->Dispatch(Source::Cpm, plan, std::move(answer));
}

WQRESULT CpmSource::ReadAttributes(WQVARIANT nodeRefs, WQVARIANT attributeIds,
                                   ICpmNodeAttributeReadReply* reply)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::Cpm, Op::ReadAttributes);
    if (m_core->Logging()) {
        m_core->Log(Source::Cpm, Op::ReadAttributes,
                    {Describe(nodeRefs), Describe(attributeIds), DescribeObject(reply)});
    }
    if (!reply) {
        return WQ_E_POINTER;
    }
    if (plan.delivery == Delivery::Refuse) {
        return plan.status;
    }

    // Checked and copied before the lock, since the list is walked again for every node. One
    // element that isn't a number rejects the whole call.
    std::vector<uint32_t> ids;
    bool bad = false;
    if (!ForEachElement(attributeIds,
                        [&](const WQVARIANT& e) {
                            uint32_t id;
                            if (!UInt32Of(e, &id)) {
                                bad = true;
                                return;
                            }
                            ids.push_back(id);
                        }) ||
        bad) {
        return WQ_E_INVALIDARG;
    }
    auto answer = std::make_unique<ColumnAnswer<ICpmNodeAttributeReadReply, 5>>(reply);
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        // Read once for the whole reply; this call has no language parameter of its own.
        const uint32_t language = m_core->language.load();
        ColumnBuilder refs(WQVT_VARIANT), idCol(WQVT_VARIANT), values(WQVT_VARIANT),
            results(WQVT_VARIANT);
        const bool ok = ForEachElement(nodeRefs, [&](const WQVARIANT& e) {
            const Item it = ItemOfVariant(p, e);
            const bool node = it.kind == Item::Kind::Node;
            // Builds a row for each pair of node and attribute, node by node: two nodes with ids 1
            // and 5 give (first,1), (first,5), (second,1), (second,5). Repeated ids give repeated
            // rows, and an empty id list gives none.
            for (uint32_t id : ids) {
                refs.AddVariant(node ? MakeRef(RefOf(p, it)) : MakeRef(OwnRef(e)));
                idCol.AddVariant(MakeUI4(id));
                Var value;
                int32_t result = 0;
                // An unresolved node still gets one row per id, with an empty value, so the row
                // count is always elements times ids.
                if (!node) {
                    result = WQ_E_NOTFOUND;
                } else {
                    const System& s = p.systems[it.system];
                    const Node& n = s.nodes[it.index];
                    const LocalText* t = TextFor(n, language);
                    switch (id) {
                        case 1:
                            value = MakeString(n.name);
                            break;
                        case 2:
                            value = MakeRef(TypeRef(s.id, s.types[n.type].id));
                            break;
                        case 3:
                            value = MakeString(t ? t->description : n.description);
                            break;
                        case 4: {
                            // An array also without screens: an empty list.
                            ColumnBuilder screens(WQVT_STR, n.screens.size());
                            // The node stores indices into its own system's screen list, so they
                            // must be looked up in s and not in another system.
                            for (uint32_t sc : n.screens) {
                                screens.AddString(s.screens[sc].name);
                            }
                            value = screens.Finish();
                            break;
                        }
                        case 5:
                            value = MakeString(t ? t->displayName : n.displayName);
                            break;
                        case 6: {
                            ColumnBuilder own(WQVT_STR, n.entries.size());
                            for (uint32_t entry : n.entries) {
                                own.AddString(ViewPathText(p, it.system, entry));
                            }
                            value = own.Finish();
                            break;
                        }
                        // An unknown id fails only its own row: the value stays empty while the
                        // reference and id are still filled in.
                        default:
                            result = WQ_E_NOTFOUND;
                            break;
                    }
                }
                values.AddVariant(std::move(value));
                results.AddVariant(MakeUI4(static_cast<uint32_t>(result)));
            }
        });
        if (!ok) {
            return WQ_E_INVALIDARG;
        }
        answer->cols[0] = MakeUI4(0);
        answer->cols[1] = refs.Finish();
        answer->cols[2] = idCol.Finish();
        answer->cols[3] = values.Finish();
        answer->cols[4] = results.Finish();
    }
    // As in the other calls, the columns own their contents and the lock is gone, so the answer
    // can be delivered later without touching the plant.
    return m_core->Dispatch(Source::Cpm, plan, std::move(answer));
}

}  // namespace MemRuntime::internal
