/*
 * Serves alarm subscriptions from the plant held in memory and applies changes to its alarms.
 * Subscribe turns its arguments into a SubscriptionState, collects the matching alarms into
 * batches and registers the state with the core; ChangeAlarm and AddAlarm alter the plant and post
 * a batch to each open subscription whose filters the alarm passes. Sink calls are packed as
 * SinkCalls objects and made later, on delivery, in the order they were queued. The core's mutex
 * guards the plant and the subscription list, while a subscription's callMutex guards its sink. A
 * sink may close its subscription from inside a call, so callMutex can be held when the core's
 * mutex is taken, and the reverse order must be avoided.
 */
#include "sources/alarmsource.h"

#include <algorithm>

#include "memruntime/memruntime.h"
#include "plant/alarmattributes.h"
#include "plant/lookup.h"
#include "plant/text.h"
#include "sources/core.h"
#include "sources/cpmsource.h"

namespace MemRuntime::internal {

using HmiGfx::IAlarmSourceNotification;
using HmiGfx::IAlarmSourceSubscription;

namespace {

const AlarmAttributeInfo* FindAttributeNoCase(std::wstring_view name)
{
    // Null for an unknown name, which makes ReadParameters refuse the whole subscription.
    for (const auto& a : kAlarmAttributes) {
        if (EqualsNoCase(name, a.name)) {
            return &a;
        }
    }
    return nullptr;
}

// --- Attribute values ------------------------------------------------------

const std::wstring& EventText(const Alarm& a, uint32_t language)
{
    // The first text stored for the language wins; without one the alarm's general text is used.
    // The result refers into the alarm, so it must be used while the plant is locked.
    for (const auto& t : a.localTexts) {
        if (t.first == language) {
            return t.second;
        }
    }
    return a.eventText;
}

// A plain value of an attribute (references as their full names), for
// filters and for the batches' scalar attributes.
Value ScalarAttribute(const Plant& p, uint32_t sys, const Alarm& a, uint32_t id, uint32_t language,
                      int32_t reason)
{
    const System& s = p.systems[sys];
    // A time of 0 means that the event has not happened and gives an Empty value. Raising an alarm
    // sets its acknowledge and clear times back to 0, so both read as Empty until the next such
    // change.
    auto time = [](uint64_t t) { return t ? Value::Time(t) : Value{}; };
    switch (id) {
        case kAttrInstanceId:
            return Value::UInt32(a.instance);
        case kAttrRaiseTime:
            return Value::Time(a.raiseTime);
        case kAttrAckTime:
            return time(a.ackTime);
        case kAttrClearTime:
            return time(a.clearTime);
        case kAttrResetTime:
            // No reset time is stored. ChangeAlarm stamps modificationTime when it makes the alarm
            // Normal, so that stamp serves here while the state lasts.
            return a.state == AlarmState::Normal ? Value::Time(a.modificationTime) : Value{};
        case kAttrState:
            return Value::Int32(static_cast<int32_t>(a.state));
        case kAttrEventText:
            return Value::String(EventText(a, language));
        case kAttrClassName:
            return Value::String(a.className);
        case kAttrPriority:
            return Value::Int32(a.priority);
        case kAttrOrigin: {
            // An origin given with the alarm comes before the derived one, which for node "Pump"
            // of system "Plant1" is "Plant1::Pump".
            auto it = a.attributes.find(kAttrOrigin);
            if (it != a.attributes.end()) {
                return it->second;
            }
            return Value::String(s.name + L"::" + s.nodes[a.node].name);
        }
        case kAttrArea: {
            // Only the first view entry of the node is reported, and an empty string if it has
            // none. The filter in Passes looks at all the entries instead.
            const Node& n = s.nodes[a.node];
            return Value::String(n.entries.empty() ? std::wstring()
                                                   : ViewPathText(p, sys, n.entries.front()));
        }
        case kAttrModificationTime:
            return Value::Time(a.modificationTime);
        case kAttrTag:
            if (a.tagProperty == kNone) {
                return {};
            }
            // Gives "System::Node.Property", with the name looked up in the type of the alarm's
            // node.
            return Value::String(s.name + L"::" + s.nodes[a.node].name + L"." +
                                 s.types[s.nodes[a.node].type].properties[a.tagProperty].name);
        case kAttrUserName:
            return Value::String(a.user);
        case kAttrStateText:
            return Value::String(AlarmStateText(a.state));
        case kAttrConnection:
            if (a.connection == kNone) {
                return {};
            }
            return Value::String(s.name + L"::" + s.connections[a.connection].name);
        case kAttrId:
            return Value::UInt32(a.id);
        case kAttrNotificationReason:
            return Value::Int32(reason);
        case kAttrName:
            return Value::String(a.name);
        case kAttrGroup:
            return a.group ? Value::UInt32(a.group) : Value{};
        default: {
            // An id without a case of its own is looked up among the values stored with the alarm;
            // a missing one is Empty rather than an error.
            auto it = a.attributes.find(id);
            return it == a.attributes.end() ? Value{} : it->second;
        }
    }
}

// The attribute as the batch carries it: references stay references.
Var BatchAttribute(const Plant& p, uint32_t sys, const Alarm& a, uint32_t id, uint32_t language,
                   int32_t reason)
{
    const System& s = p.systems[sys];
    switch (id) {
        case kAttrTag:
            if (a.tagProperty == kNone) {
                return Var();
            }
            // The reference carries the property's index plus one, so index 0 in the type becomes
            // 1 here.
            return MakeRef(PropertyRef(s.id, s.nodes[a.node].id, a.tagProperty + 1));
        case kAttrConnection:
            if (a.connection == kNone) {
                return Var();
            }
            return MakeRef(ConnectionRef(s.id, s.connections[a.connection].id));
        case kAttrParameterValues: {
            if (a.parameters.empty()) {
                return Var();
            }
            // One element per parameter, in order: a plain value if the parameter names no node, a
            // node reference if it names a node only, and otherwise a property reference, again
            // with the index plus one.
            ColumnBuilder b(WQVT_VARIANT, a.parameters.size());
            for (const AlarmParameter& prm : a.parameters) {
                if (prm.node == kNone) {
                    b.AddVariant(MakeValue(prm.value));
                } else if (prm.property == kNone) {
                    b.AddVariant(MakeRef(NodeRef(s.id, s.nodes[prm.node].id)));
                } else {
                    b.AddVariant(
                        MakeRef(PropertyRef(s.id, s.nodes[prm.node].id, prm.property + 1)));
                }
            }
            return b.Finish();
        }
        default:
            return MakeValue(ScalarAttribute(p, sys, a, id, language, reason));
    }
}

bool Passes(const Plant& p, const SubscriptionState& sub, uint32_t sys, const Alarm& a,
            int32_t reason)
{
    // An empty list stands for every system. Otherwise it holds one flag per system index, and an
    // index beyond its end counts as not chosen.
    if (!sub.systems.empty() && (sys >= sub.systems.size() || !sub.systems[sys])) {
        return false;
    }
    // State values count from 1, so value 3 tests bit 1 << 2 = 4. The default mask of 15 lets
    // values 1 to 4 pass.
    const auto stateBit = 1u << (static_cast<uint32_t>(a.state) - 1);
    if (!(sub.stateMask & stateBit)) {
        return false;
    }
    if (!sub.filter) {
        return true;
    }
    const uint32_t language = sub.language;
    // The filter asks for an identifier by position, and filterAttributes holds the matching
    // attribute id at the same position. An Empty attribute adds nothing to the list, so the
    // filter sees an identifier without values.
    return sub.filter->Evaluate([&](size_t ident, std::vector<Value>& out) {
        const uint32_t id = sub.filterAttributes[ident];
        if (id == kAttrArea) {
            // Every view path of the node; a node outside every view has the
            // empty area that its batches carry.
            const System& s = p.systems[sys];
            for (uint32_t e : s.nodes[a.node].entries) {
                out.push_back(Value::String(ViewPathText(p, sys, e)));
            }
            if (out.empty()) {
                out.push_back(Value::String(L""));
            }
            return;
        }
        Value v = ScalarAttribute(p, sys, a, id, language, reason);
        if (v.type != ValueType::Empty) {
            out.push_back(std::move(v));
        }
    });
}

// --- Batches -----------------------------------------------------------------

// The eight columns of a batch after its status.
struct Batch {
    // Index 0 is the status, then come systems, events, nodes, states, modification times,
    // attribute ids, attribute values and errors. Row i of each column after the status belongs to
    // the same alarm.
    std::array<Var, 9> cols;
};

// Grows the eight columns in step, one row per Add, and hands them over in Finish. It keeps
// references to the plant and the subscription, so it has to be used up while the core's mutex is
// held.
class BatchBuilder {
public:
    BatchBuilder(const Plant& p, const SubscriptionState& sub) : m_p(p), m_sub(sub) {}

    void Add(uint32_t sys, const Alarm& a, int32_t reason)
    {
        const System& s = m_p.systems[sys];
        m_systems.AddRef(SystemRef(s.id));
        m_events.AddRef(EventRef(s.id, a.id, a.instance));
        m_data.AddVariant(MakeRef(NodeRef(s.id, s.nodes[a.node].id)));
        m_states.AddI4(static_cast<int32_t>(a.state));
        m_times.AddTime(a.modificationTime);
        ColumnBuilder ids(WQVT_I4, m_sub.attributeIds.size());
        ColumnBuilder values(WQVT_VARIANT, m_sub.attributeIds.size());
        for (int32_t id : m_sub.attributeIds) {
            ids.AddI4(id);
            // A negative id still gets a slot, with a default Var, so that ids and values stay the
            // same length and can be paired by position.
            values.AddVariant(id < 0 ? Var()
                                     : BatchAttribute(m_p, sys, a, static_cast<uint32_t>(id),
                                                      m_sub.language, reason));
        }
        m_ids.AddVariant(ids.Finish());
        m_values.AddVariant(values.Finish());
        m_errors.AddI4(0);
    }
    // Rows added since the last Finish, as Add puts exactly one into this column.
    size_t Size() const { return m_systems.Size(); }

    Batch Finish()
    {
        Batch b;
        b.cols[0] = MakeUI4(0);
        b.cols[1] = m_systems.Finish();
        b.cols[2] = m_events.Finish();
        b.cols[3] = m_data.Finish();
        b.cols[4] = m_states.Finish();
        b.cols[5] = m_times.Finish();
        b.cols[6] = m_ids.Finish();
        b.cols[7] = m_values.Finish();
        b.cols[8] = m_errors.Finish();
        // Fresh builders let the next Add start again at row 0. Subscribe relies on this when it
        // fills several batches from one builder.
        m_systems = ColumnBuilder(WQVT_REF);
        m_events = ColumnBuilder(WQVT_REF);
        m_data = ColumnBuilder(WQVT_VARIANT);
        m_states = ColumnBuilder(WQVT_I4);
        m_times = ColumnBuilder(WQVT_TIME);
        m_ids = ColumnBuilder(WQVT_VARIANT);
        m_values = ColumnBuilder(WQVT_VARIANT);
        m_errors = ColumnBuilder(WQVT_I4);
        return b;
    }

private:
    const Plant& m_p;
    const SubscriptionState& m_sub;
    ColumnBuilder m_systems{WQVT_REF}, m_events{WQVT_REF}, m_data{WQVT_VARIANT}, m_states{WQVT_I4},
        m_times{WQVT_TIME}, m_ids{WQVT_VARIANT}, m_values{WQVT_VARIANT}, m_errors{WQVT_I4};
};

// Spoils alarm `index` of a batch (see Malformation).
void MalformAlarm(Batch& b, Malformation how, uint32_t index)
{
    const int32_t at = static_cast<int32_t>(index);
    uint32_t count = 0;
    // The event column tells how many alarms there are. A batch without that array, such as a bare
    // status report, or an index past the end is left as it is.
    if (!b.cols[2].v.parray || WqSafeArrayGetElementCount(b.cols[2].v.parray, 0, &count) < 0 ||
        index >= count) {
        return;
    }
    if (how == Malformation::AlarmSystemZero) {
        const REF zero{};
        WqSafeArrayPutElement(b.cols[1].v.parray, &at, &zero);
        return;
    }
    // Ids are in column 6 and values in column 7. The alarm's inner array is read into element,
    // altered there and written back at the end.
    Var& column = b.cols[how == Malformation::AlarmIdsOtherType ? 6 : 7];
    Var element;
    if (WqSafeArrayGetElement(column.v.parray, &at, &element.v) < 0 ||
        !(element.v.vt & WQVT_ARRAY) || !element.v.parray) {
        return;
    }
    uint32_t n = 0;
    WqSafeArrayGetElementCount(element.v.parray, 0, &n);
    if (how == Malformation::AlarmIdsOtherType) {
        // The numbers stay the same and only the element type changes from I4 to UI4.
        ColumnBuilder ids(WQVT_UI4, n);
        for (uint32_t k = 0; k < n; ++k) {
            const int32_t i = static_cast<int32_t>(k);
            int32_t id = 0;
            WqSafeArrayGetElement(element.v.parray, &i, &id);
            ids.AddUI4(static_cast<uint32_t>(id));
        }
        element = ids.Finish();
    } else if (n > 0) {
        // Drops the last value, so that n ids face n - 1 values. With no values there is nothing
        // to drop.
        WQSAFEARRAYBOUND bound{n - 1, 0};
        WqSafeArrayRedim(element.v.parray, &bound);
    }
    WqSafeArrayPutElement(column.v.parray, &at, &element.v);
}

// Sink calls for one subscription, made in order on delivery.
class SinkCalls final : public PendingAnswer {
public:
    explicit SinkCalls(std::shared_ptr<SubscriptionState> sub) : m_sub(std::move(sub)) {}
    ~SinkCalls() override
    {
        // A column may claim an array type while its array pointer is null. Such a variant is set
        // back to empty before the Var is destroyed.
        for (Batch& b : m_batches) {
            for (Var& c : b.cols) {
                if ((c.v.vt & WQVT_ARRAY) && !c.v.parray) {
                    WqVariantInit(&c.v);
                }
            }
        }
    }

    void AddBatch(Batch b) { m_batches.push_back(std::move(b)); }
    void SetComplete() { m_complete = true; }
    void SetClosing() { m_closing = true; }

    void Deliver() override
    {
        // Keeps the calls of one subscription from overlapping. The mutex must be recursive,
        // because a sink that closes its subscription from inside a call can reach the locking
        // branch of CloseState on the same thread.
        std::lock_guard<std::recursive_mutex> lock(m_sub->callMutex);
        IAlarmSourceNotification* sink = m_sub->sink;
        if (!sink) {
            return;
        }
        // This comes before any test of the closed flag, since that flag is already set when the
        // notice is queued. Release gives back the reference that Subscribe took.
        if (m_closing) {
            // Taken out first: nothing reaches the sink after this notice.
            m_sub->sink = nullptr;
            Var status = MakeUI4(0);
            sink->OnSubscriptionClosed(status.v);
            sink->Release();
            return;
        }
        // Our own reference for the calls: a sink may close (and so let go
        // of) its subscription from inside a call.
        sink->AddRef();
        for (Batch& b : m_batches) {
            // Tested before each batch, so a close made during one call, or from another thread,
            // stops those that follow.
            if (m_sub->closed.load()) {
                break;
            }
            sink->OnAlarmData(b.cols[0].v, b.cols[1].v, b.cols[2].v, b.cols[3].v, b.cols[4].v,
                              b.cols[5].v, b.cols[6].v, b.cols[7].v, b.cols[8].v);
        }
        // Follows the last batch, and is sent even if there were none, unless the subscription has
        // been closed.
        if (m_complete && !m_sub->closed.load()) {
            Var status = MakeUI4(0);
            sink->OnInitialDataComplete(status.v);
        }
        sink->Release();
    }
    void Fail(WQRESULT status) override
    {
        // One report without columns replaces all the batches. m_complete is left alone, so the
        // completion call for initial data still follows.
        m_batches.clear();
        Batch report;
        report.cols[0] = MakeUI4(static_cast<uint32_t>(status));
        m_batches.push_back(std::move(report));
    }
    // The batches as built, then a status report with `status`.
    void FailKeepingColumns(WQRESULT status) override
    {
        Batch report;
        report.cols[0] = MakeUI4(static_cast<uint32_t>(status));
        m_batches.push_back(std::move(report));
    }
    void Malform(Malformation how, uint32_t column) override
    {
        // For these kinds `column` picks an alarm, counted from 1, in the first batch only: 3
        // means index 2, while 0 and 1 both mean index 0.
        if (how == Malformation::AlarmIdsOtherType || how == Malformation::AlarmValuesShort ||
            how == Malformation::AlarmSystemZero) {
            if (!m_batches.empty()) {
                MalformAlarm(m_batches.front(), how, column < 1 ? 0 : column - 1);
            }
            return;
        }
        // For the other kinds the number is forced into 1 to 8, so the status in column 0 is never
        // touched, and the column is altered in each batch.
        if (column < 1) {
            column = 1;
        }
        if (column > 8) {
            column = 8;
        }
        for (Batch& b : m_batches) {
            MalformColumn(b.cols[column], how);
        }
    }

private:
    std::shared_ptr<SubscriptionState> m_sub;
    std::vector<Batch> m_batches;
    bool m_complete = false;
    bool m_closing = false;
};

// Closes a subscription: the closing notice goes to the worker, which
// releases the sink after it.
void CloseState(Core& core, const std::shared_ptr<SubscriptionState>& state)
{
    // Callers set the closed flag first, which makes batches still waiting in the queue fall away
    // when their turn comes.
    auto calls = std::make_unique<SinkCalls>(state);
    calls->SetClosing();
    if (!core.Post(Source::Alarm, std::move(calls))) {
        // The worker has stopped: let the sink go here, unannounced.
        IAlarmSourceNotification* sink = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(state->callMutex);
            // Swapped out under callMutex, so that neither a delivery nor the destructor can use
            // or release the sink again. The release itself happens outside the lock, as it may
            // run code of the sink.
            std::swap(sink, state->sink);
        }
        if (sink) {
            sink->Release();
        }
    }
}

// --- Subscribe arguments ----------------------------------------------------

bool ReadParameters(const WQVARIANT& parameters, SubscriptionState* sub)
{
    std::vector<WQVARIANT> prm;
    const WQVARIANT v = Deref(parameters);
    // Parameters go by position: 0 version, 1 language, 2 initial data, 3 state mask, 4 filter, 5
    // to be left empty, 6 batch size, 7 changes.
    if (v.vt != WQVT_EMPTY && v.vt != (WQVT_ARRAY | WQVT_VARIANT)) {
        return false;
    }
    if (!ForEachElement(v, [&](const WQVARIANT& e) { prm.push_back(e); })) {
        return false;
    }
    // A slot that is empty or beyond the end takes the default, so callers may pass a short array.
    // A filled slot that does not convert refuses the call.
    auto number = [&](size_t i, uint32_t def, uint32_t* out) {
        if (i >= prm.size() || prm[i].vt == WQVT_EMPTY) {
            *out = def;
            return true;
        }
        return UInt32Of(prm[i], out);
    };
    uint32_t version, initial, changes;
    // Only version 1 is accepted, which is also the default.
    if (!number(0, 1, &version) || version != 1) {
        return false;
    }
    if (!number(1, 0, &sub->language) || !number(2, 1, &initial) ||
        !number(3, 15, &sub->stateMask) || !number(6, 1000, &sub->batchSize) ||
        !number(7, 1, &changes) || initial > 1 || changes > 1) {
        return false;
    }
    sub->sendInitial = initial == 1;
    sub->sendChanges = changes == 1;
    if (prm.size() > 5 && prm[5].vt != WQVT_EMPTY) {
        return false;
    }
    if (prm.size() > 4 && prm[4].vt != WQVT_EMPTY) {
        std::wstring_view text;
        if (!TextOf(prm[4], &text)) {
            return false;
        }
        if (!text.empty()) {
            sub->filter = Expression::Parse(text, nullptr);
            if (!sub->filter) {
                return false;
            }
            // Filled in the order of Identifiers(), because Passes uses the position of an
            // identifier to find its attribute id. One unknown name refuses the whole filter.
            for (const std::wstring& name : sub->filter->Identifiers()) {
                const AlarmAttributeInfo* info = FindAttributeNoCase(name);
                if (!info) {
                    return false;
                }
                sub->filterAttributes.push_back(info->id);
            }
        }
    }
    return true;
}

bool ReadSystems(const WQVARIANT& systemRefs, SubscriptionState* sub, const Plant& p)
{
    // Records that the caller named something, even if it is not found. A list of unknown systems
    // thus yields no alarms, while an empty list yields those of every system.
    bool any = false;
    std::vector<bool> chosen(p.systems.size(), false);
    const bool ok = ForEachElement(systemRefs, [&](const WQVARIANT& e) {
        any = true;
        uint32_t sys = kNone;
        const REF* ref = nullptr;
        std::wstring_view name;
        if (e.vt == WQVT_REF) {
            ref = e.refVal;
        } else if (e.vt == WQVT_SREF && e.srefVal) {
            ref = e.srefVal->ref;
            name = std::wstring_view(WqStringText(e.srefVal->name), WqStringLen(e.srefVal->name));
            // A missing reference or one made up of zeros does not count, and the name decides
            // instead. Otherwise the reference wins and the name is ignored.
            bool zero = true;
            if (ref) {
                for (uint32_t n : ref->n) {
                    zero = zero && n == 0;
                }
            }
            if (zero) {
                ref = nullptr;
            }
        } else {
            TextOf(e, &name);
        }
        if (ref) {
            sys = SystemIndexById(p, ref->n[0]);
        } else if (!name.empty()) {
            // A name may end in the separator: "Plant1::" is looked up as "Plant1".
            if (name.size() > 2 && name.substr(name.size() - 2) == L"::") {
                name.remove_suffix(2);
            }
            sys = SystemIndex(p, name);
        }
        if (sys != kNone) {
            chosen[sys] = true;
        }
    });
    if (!ok) {
        return false;
    }
    if (any) {
        sub->systems = std::move(chosen);
        // In a plant without systems the flags would be empty, which Passes reads as "every
        // system". One false entry keeps the meaning "none".
        if (sub->systems.empty()) {
            sub->systems.push_back(false);
        }
    }
    return true;
}

bool ReadAttributeIds(const WQVARIANT& ids, SubscriptionState* sub)
{
    const WQVARIANT v = Deref(ids);
    if (v.vt != (WQVT_ARRAY | WQVT_I4) && v.vt != (WQVT_ARRAY | WQVT_UI4)) {
        return false;
    }
    // Ids are not checked against the known attributes; one that is not found gets an empty value
    // in the batches. An unsigned id above 2147483647 turns negative here and is treated by
    // BatchBuilder::Add as having no value.
    return ForEachElement(v, [&](const WQVARIANT& e) {
        sub->attributeIds.push_back(e.vt == WQVT_I4 ? e.lVal : static_cast<int32_t>(e.ulVal));
    });
}

uint32_t SystemOf(const Plant& p, std::wstring_view system)
{
    // An unknown name gives kNone, which callers must test before they index the systems.
    return system.empty() ? p.localSystem : SystemIndex(p, system);
}

// Posts one batch of `a` to every open subscription that it passes.
void Notify(Core& core, uint32_t sys, const Alarm& a, int32_t reason)
{
    // Called with the core's mutex held, which keeps the list and the alarm steady and makes the
    // queue follow the order of the changes.
    const Plant& p = core.plant();
    for (const auto& sub : core.subscriptions) {
        if (sub->closed.load() || !sub->sendChanges || !Passes(p, *sub, sys, a, reason)) {
            continue;
        }
        // Built anew per subscription, since attribute list and language differ from one to the
        // next.
        BatchBuilder b(p, *sub);
        b.Add(sys, a, reason);
        auto calls = std::make_unique<SinkCalls>(sub);
        calls->AddBatch(b.Finish());
        core.Post(Source::Alarm, std::move(calls));
    }
}

}  // namespace

SubscriptionState::~SubscriptionState()
{
    // Reached with a sink only if no closing notice was delivered and CloseState did not take it,
    // as both set the pointer to null.
    if (sink) {
        sink->Release();
    }
}

void CloseSubscriptionForShutdown(Core& core, const std::shared_ptr<SubscriptionState>& state)
{
    // The exchange lets one closer through. Unlike CloseNow, this leaves the state in the core's
    // subscription list.
    if (state->closed.exchange(true)) {
        return;
    }
    CloseState(core, state);
}

// --- AlarmSource -----------------------------------------------------------------

AlarmSource::AlarmSource(std::shared_ptr<Core> core)
    : m_core(std::move(core)), m_counted(LiveCounters().sources)
{
}

WQRESULT AlarmSource::QueryInterface(const IID& iid, void** out)
{
    return QuerySingle<HmiGfx::IAlarmSource>(this, iid, HmiGfx::IID_IAlarmSource, out);
}

WQRESULT AlarmSource::Subscribe(WQVARIANT systemRefs, WQVARIANT attributeIds, WQVARIANT parameters,
                                IAlarmSourceNotification* sink,
                                IAlarmSourceSubscription** subscription)
{
    // Taken before the arguments are checked, so that calls with bad arguments count as requests
    // too.
    const AnswerPlan plan = m_core->BeginRequest(Source::Alarm, Op::Subscribe);
    if (m_core->Logging()) {
        m_core->Log(Source::Alarm, Op::Subscribe,
                    {Describe(systemRefs), Describe(attributeIds), Describe(parameters),
                     DescribeObject(sink), DescribeObject(subscription)});
    }
    if (!sink || !subscription) {
        return WQ_E_POINTER;
    }
    if (plan.delivery == Delivery::Refuse) {
        return plan.status;
    }

    auto state = std::make_shared<SubscriptionState>();
    {
        // The systems of the plant do not change: a shared lock will do.
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        if (!ReadSystems(systemRefs, state.get(), m_core->plant()) ||
            !ReadAttributeIds(attributeIds, state.get()) ||
            !ReadParameters(parameters, state.get())) {
            return WQ_E_INVALIDARG;
        }
    }
    if (state->language == 0) {
        // Read once: a later change of the runtime's language does not reach this subscription.
        state->language = m_core->language.load();
    }
    // This reference belongs to the state and is given back by the closing notice, by CloseState
    // or by the state's destructor.
    sink->AddRef();
    state->sink = sink;
    // The caller holds the subscription before the first sink call can come.
    auto* handle = new AlarmSubscription(m_core, state);
    *subscription = handle;
    auto fail = [&](WQRESULT r) {
        // Must come before the Release, whose destructor calls CloseNow: that would otherwise
        // queue a closing notice for a subscription that never came about.
        state->closed.store(true);  // the handle then closes nothing
        *subscription = nullptr;
        handle->Release();
        return r;
    };

    auto initial = std::make_unique<SinkCalls>(state);
    {
        // Held exclusively over both the collecting and the registering, so that no change can
        // fall between them and be missed or reported twice.
        std::unique_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        if (state->sendInitial) {
            BatchBuilder b(p, *state);
            for (uint32_t sys = 0; sys < p.systems.size(); ++sys) {
                for (const Alarm& a : p.systems[sys].alarms) {
                    // Normal alarms stay in the plant but are not part of the initial data.
                    if (a.state == AlarmState::Normal ||
                        !Passes(p, *state, sys, a, kReasonInitial)) {
                        continue;
                    }
                    b.Add(sys, a, kReasonInitial);
                    // A batch size of 0 sets no limit. With 1000, 2500 alarms make batches of
                    // 1000, 1000 and 500, and the last one is added after the loops.
                    if (state->batchSize && b.Size() >= state->batchSize) {
                        initial->AddBatch(b.Finish());
                    }
                }
            }
            if (b.Size() > 0) {
                initial->AddBatch(b.Finish());
            }
        }
        // Set even without initial data, so the sink gets the completion call in either case.
        initial->SetComplete();
        m_core->subscriptions.push_back(state);
        // Posted under the lock, so that no change of an alarm can be
        // delivered before the initial data.
        if (plan.delivery != Delivery::Inline) {
            const WQRESULT r = m_core->Dispatch(Source::Alarm, plan, std::move(initial));
            if (r < 0) {
                // The lock has been held since the push, so the last entry is still this one. It
                // is dropped before fail() releases the handle.
                m_core->subscriptions.pop_back();
                lock.unlock();
                return fail(r);
            }
        }
    }
    // Only inline delivery leaves `initial` set. It waits until the lock is gone, because a sink
    // that closes the subscription during the call gets to CloseNow, which takes the same mutex.
    if (initial) {
        m_core->Dispatch(Source::Alarm, plan, std::move(initial));
    }
    return WQ_S_OK;
}

// --- AlarmSubscription -------------------------------------------------------------

AlarmSubscription::AlarmSubscription(std::shared_ptr<Core> core,
                                     std::shared_ptr<SubscriptionState> state)
    : m_core(std::move(core)), m_state(std::move(state)), m_counted(LiveCounters().subscriptions)
{
}

AlarmSubscription::~AlarmSubscription()
{
    // Calls CloseNow and not Close, so that a planned close failure cannot keep a subscription
    // open after its handle has gone.
    CloseNow();
}

WQRESULT AlarmSubscription::QueryInterface(const IID& iid, void** out)
{
    return QuerySingle<HmiGfx::IAlarmSourceSubscription>(this, iid,
                                                         HmiGfx::IID_IAlarmSourceSubscription, out);
}

WQRESULT AlarmSubscription::Close()
{
    // A planned failure is used up only by a close of an open subscription. It leaves the
    // subscription open, so the caller can try again.
    if (!m_state->closed.load()) {
        const WQRESULT failure = m_core->TakeCloseFailure();
        if (failure < 0) {
            return failure;
        }
    }
    return CloseNow();
}

WQRESULT AlarmSubscription::CloseNow()
{
    // Of several closers only the first goes on; the others get WQ_S_FALSE. The flag is set before
    // the list is locked, so Notify and Deliver skip this subscription from here on.
    if (m_state->closed.exchange(true)) {
        return WQ_S_FALSE;
    }
    {
        // The scope ends before CloseState, which may take callMutex. Holding both in this order
        // could deadlock with a delivery whose sink is closing its subscription.
        std::unique_lock<std::shared_mutex> lock(m_core->mutex);
        auto& list = m_core->subscriptions;
        list.erase(std::remove(list.begin(), list.end(), m_state), list.end());
    }
    CloseState(*m_core, m_state);
    return WQ_S_OK;
}

// --- Changes -------------------------------------------------------------------------

WQRESULT ChangeAlarm(Core& core, std::wstring_view system, uint32_t id, AlarmChange change,
                     std::wstring_view user)
{
    // Raise works from any state, while an alarm gets back to Normal once it is both cleared and
    // acknowledged, in either order: Raised, Clear, Acknowledge passes through Cleared to Normal.
    // A change that does not fit the state returns WQ_S_FALSE with nothing altered and nobody
    // notified.
    std::unique_lock<std::shared_mutex> lock(core.mutex);
    Plant& p = core.plant();
    const uint32_t sys = SystemOf(p, system);
    if (sys == kNone) {
        return WQ_E_NOTFOUND;
    }
    System& s = p.systems[sys];
    auto it = s.alarmById.find(id);
    if (it == s.alarmById.end()) {
        return WQ_E_NOTFOUND;
    }
    Alarm& a = s.alarms[it->second];
    const uint64_t now = WqGetCurrentTime();
    int32_t reason = kReasonChanged;
    switch (change) {
        case AlarmChange::Raise:
            a.state = AlarmState::Raised;
            // Raising an alarm that is already active also counts as a new instance and wipes the
            // times and user of the last one.
            a.instance += 1;
            a.raiseTime = now;
            a.ackTime = 0;
            a.clearTime = 0;
            a.user.clear();
            reason = kReasonRaised;
            break;
        case AlarmChange::Clear:
            if (a.state == AlarmState::Raised) {
                a.state = AlarmState::Cleared;
            } else if (a.state == AlarmState::Acknowledged) {
                a.state = AlarmState::Normal;
            } else {
                return WQ_S_FALSE;
            }
            a.clearTime = now;
            break;
        case AlarmChange::Acknowledge:
            if (a.state == AlarmState::Raised) {
                a.state = AlarmState::Acknowledged;
            } else if (a.state == AlarmState::Cleared) {
                a.state = AlarmState::Normal;
            } else {
                return WQ_S_FALSE;
            }
            a.ackTime = now;
            a.user = std::wstring(user);
            break;
    }
    a.modificationTime = now;
    // Overrides the reason chosen above. Passes tests this new state, so a subscription whose mask
    // leaves out Normal is not told of the removal.
    if (a.state == AlarmState::Normal) {
        reason = kReasonRemoved;
    }
    Notify(core, sys, a, reason);
    return WQ_S_OK;
}

// Checks the whole spec before it touches the plant, so a refused alarm leaves no trace. Unknown
// system, node or tag, an id of 0 or one already taken, and an unusable attribute all give
// WQ_E_INVALIDARG.
WQRESULT AddAlarm(Core& core, const AlarmSpec& spec)
{
    std::unique_lock<std::shared_mutex> lock(core.mutex);
    Plant& p = core.plant();
    const uint32_t sys = SystemOf(p, spec.system);
    if (sys == kNone || spec.id == 0) {
        return WQ_E_INVALIDARG;
    }
    System& s = p.systems[sys];
    if (s.alarmById.count(spec.id)) {
        return WQ_E_INVALIDARG;
    }
    auto node = s.nodeByName.find(spec.node);
    if (node == s.nodeByName.end()) {
        return WQ_E_INVALIDARG;
    }
    Alarm a;
    a.id = spec.id;
    a.node = node->second;
    // Without a name, alarm 12 of node "Pump" becomes "Pump_12".
    a.name = spec.name.empty() ? spec.node + L"_" + std::to_wstring(spec.id) : spec.name;
    a.className = spec.className;
    a.priority = spec.priority;
    a.eventText = spec.text;
    if (!spec.tag.empty()) {
        const NodeType& t = s.types[s.nodes[a.node].type];
        auto prop = t.propertyByName.find(spec.tag);
        if (prop == t.propertyByName.end()) {
            return WQ_E_INVALIDARG;
        }
        a.tagProperty = prop->second;
    }
    for (const auto& [name, value] : spec.attributes) {
        const AlarmAttributeInfo* info = FindAlarmAttribute(name);
        // Computed attributes are refused along with unknown ones.
        if (!info || info->computed) {
            return WQ_E_INVALIDARG;
        }
        a.attributes[info->id] = value;
    }
    a.state = AlarmState::Raised;
    a.raiseTime = a.modificationTime = WqGetCurrentTime();
    // The size before the push is the index that the new alarm will have: with 3 alarms present it
    // is 3. Both steps must stay together, as ChangeAlarm finds alarms through this map.
    s.alarmById.emplace(a.id, static_cast<uint32_t>(s.alarms.size()));
    s.alarms.push_back(std::move(a));
    // Uses the stored alarm, since `a` has been moved from. Growing the vector may move the
    // alarms, so references to them must not be kept beyond the lock.
    Notify(core, sys, s.alarms.back(), kReasonRaised);
    return WQ_S_OK;
}

}  // namespace MemRuntime::internal
