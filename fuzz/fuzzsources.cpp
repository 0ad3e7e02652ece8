/*
 * Answers the module's requests with replies chosen byte by byte from the current input. A request
 * to one of the sources runs through Respond, which picks an Answer, opens a ValueMaker::Scope and
 * lets a lambda build the values and call the reply. The sources share g_values and g_reader, set
 * as a pair by FuzzSources::AnswerFrom; without them requests are refused. Alarm subscriptions
 * list themselves in g_subscriptions, through which Notify and DropSinks find their sinks. Sinks
 * and replies are called with no lock held, since they may call back into this code.
 */
#include "fuzzsources.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "hmigfx/alarmsource.h"
#include "hmigfx/browsingsource.h"
#include "hmigfx/cpmsource.h"
#include "testobject.h"
#include "wqcore/wqhost.h"

namespace lumora_fuzz {

namespace {

// {5E0C2B0D-7A43-4C39-9E8B-2B1A7D5E3F01}
constexpr CLSID kFuzzCpmClsid = {
    0x5E0C2B0D, 0x7A43, 0x4C39, {0x9E, 0x8B, 0x2B, 0x1A, 0x7D, 0x5E, 0x3F, 0x01}};
// {5E0C2B0D-7A43-4C39-9E8B-2B1A7D5E3F02}
constexpr CLSID kFuzzBrowsingClsid = {
    0x5E0C2B0D, 0x7A43, 0x4C39, {0x9E, 0x8B, 0x2B, 0x1A, 0x7D, 0x5E, 0x3F, 0x02}};
// {5E0C2B0D-7A43-4C39-9E8B-2B1A7D5E3F03}
constexpr CLSID kFuzzAlarmClsid = {
    0x5E0C2B0D, 0x7A43, 0x4C39, {0x9E, 0x8B, 0x2B, 0x1A, 0x7D, 0x5E, 0x3F, 0x03}};

// Borrowed, not owned, and set together. Code here tests g_values and then uses g_reader without a
// test of its own, so one must not be set without the other.
ValueMaker* g_values = nullptr;
ByteReader* g_reader = nullptr;

// ValueMaker::Column takes the element type from the low bits and needs the array flag; a type
// without the flag would give a value of any kind instead of a column.
constexpr uint16_t kRefs = WQVT_ARRAY | WQVT_REF;
constexpr uint16_t kStrings = WQVT_ARRAY | WQVT_STR;
constexpr uint16_t kVariants = WQVT_ARRAY | WQVT_VARIANT;
constexpr uint16_t kNumbers = WQVT_ARRAY | WQVT_UI4;
constexpr uint16_t kTimes = WQVT_ARRAY | WQVT_TIME;
constexpr uint16_t kIntegers = WQVT_ARRAY | WQVT_I4;

// What a request does with its reply.
enum class Answer { Refuse, Never, Once, Twice };

// One byte decides: its remainder by 10 gives 0 refuse, 1 never, 2 twice, 3 to 9 once. Byte 12
// leaves 2, so the reply is called twice. A used-up input reads as 0, so its remaining requests
// are refused.
Answer NextAnswer()
{
    if (g_values == nullptr) {
        return Answer::Refuse;
    }
    switch (g_reader->Below(10)) {
        case 0:
            return Answer::Refuse;
        case 1:
            return Answer::Never;
        case 2:
            return Answer::Twice;
        default:
            return Answer::Once;
    }
}

// A refusal's status: mostly WQ_E_FAIL, sometimes any negative code.
WQRESULT Refusal()
{
    // Runs also without an input, hence the test of g_reader. The top bit makes the code a failure
    // whatever was read: 0x00000005 becomes 0x80000005.
    return g_reader != nullptr && g_reader->Flag()
               ? static_cast<WQRESULT>(g_reader->U32() | 0x80000000u)
               : WQ_E_FAIL;
}

// An answer's status: mostly 0, sometimes any value.
WQVARIANT& Status()
{
    // A byte divisible by 4 gives a value of any type, so the receiver can't count on a number
    // here.
    if (g_reader->Below(4) == 0) {
        return g_values->Make();
    }
    WQVARIANT status;
    WqVariantInit(&status);
    status.vt = WQVT_UI4;
    return g_values->Keep(status);
}

// Answers `reply` as the input says: refused, never, once or twice, each
// answer made by `answerOnce`.
template <class Reply, class AnswerOnce>
WQRESULT Respond(Reply* reply, const AnswerOnce& answerOnce)
{
    // Drawn before the test for a null reply, so a request takes the same byte with or without
    // one.
    const Answer answer = NextAnswer();
    if (reply == nullptr || answer == Answer::Refuse) {
        return Refusal();
    }
    // The caller is told of success although the reply was not called and won't be.
    if (answer == Answer::Never) {
        return WQ_S_OK;
    }
    // Each pass opens its own scope and reads new choices, so a second answer usually differs from
    // the first and is built after the storage of the first is gone.
    for (int i = 0; i < (answer == Answer::Twice ? 2 : 1); ++i) {
        // The answer's storage lives for the call only.
        ValueMaker::Scope call(*g_values);
        answerOnce();
    }
    return WQ_S_OK;
}

// Unpacks the array into separate arguments: three values become OnReply(*values[0], *values[1],
// *values[2]). A number of values that OnReply doesn't accept fails to compile.
template <class Reply, size_t... I>
void Deliver(Reply* reply, WQVARIANT* const (&values)[sizeof...(I)], std::index_sequence<I...>)
{
    reply->OnReply(*values[I]...);
}

// Calls `reply` with the values in order (each made before the call, in the
// order of the input, whatever the compiler's order of arguments).
template <class Reply, size_t N>
void Deliver(Reply* reply, WQVARIANT* const (&values)[N])
{
    Deliver(reply, values, std::make_index_sequence<N>());
}

// An answer of a status and new columns of the given types.
template <class Reply, class... Types>
WQRESULT RespondWithColumns(Reply* reply, Types... types)
{
    // Capturing by reference is enough because Respond runs the lambda before it returns. The
    // braced list is evaluated from left to right, which fixes which input bytes belong to which
    // column. The pointers are collected while later columns are still being made, so Keep must
    // not move earlier values.
    return Respond(reply, [&] {
        WQVARIANT* const values[] = {&Status(), &g_values->Column(types)...};
        Deliver(reply, values);
    });
}

// Plant-model source that ignores what it is asked: the arguments have no influence on the answer.
// The columns of one answer draw their lengths independently, so they may disagree on the number
// of rows.
class FuzzCpmSource final : public lumora_test::TestObject<HmiGfx::ICpmSource> {
public:
    FuzzCpmSource() : TestObject(HmiGfx::IID_ICpmSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Read(WQVARIANT, HmiGfx::ICpmNodePropertyReadReply* reply) override
    {
        return RespondWithColumns(reply, kRefs, kVariants, kNumbers, kTimes, kNumbers);
    }
    WQRESULT Write(WQVARIANT, WQVARIANT, HmiGfx::ICpmNodePropertyWriteReply* reply) override
    {
        return RespondWithColumns(reply, kRefs, kNumbers);
    }
    // Uses the same reply interface as Read and therefore the same five columns after the status.
    WQRESULT Query(WQVARIANT, WQSTR, WQSTR, WQSTR,
                   HmiGfx::ICpmNodePropertyReadReply* reply) override
    {
        return RespondWithColumns(reply, kRefs, kVariants, kNumbers, kTimes, kNumbers);
    }
    WQRESULT ReadNodes(WQVARIANT, uint32_t, HmiGfx::ICpmNodeReadReply* reply) override
    {
        // Seven columns follow the status; their order must match the parameters of OnReply, as
        // all of them are variants and the compiler would not notice a swap.
        return RespondWithColumns(reply, kRefs, kStrings, kStrings, kRefs, kStrings, kVariants,
                                  kNumbers);
    }
    WQRESULT Reserved11() override { return WQ_E_NOTIMPL; }
    WQRESULT FindNodeTypes(WQVARIANT, WQVARIANT, WQVARIANT,
                           HmiGfx::ICpmNodeTypeReadReply* reply) override
    {
        return RespondWithColumns(reply, kRefs, kStrings);
    }
    WQRESULT ReadAttributes(WQVARIANT, WQVARIANT,
                            HmiGfx::ICpmNodeAttributeReadReply* reply) override
    {
        return RespondWithColumns(reply, kVariants, kVariants, kVariants, kVariants);
    }
};

// Enumeration source, reached only through an answer of FuzzBrowsingSource and not registered as a
// class of its own.
class FuzzEnumSource final : public lumora_test::TestObject<HmiGfx::IEnumSource> {
public:
    FuzzEnumSource() : TestObject(HmiGfx::IID_IEnumSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT GetObjects(uint32_t, uint32_t, HmiGfx::IEnumSourceReadReply* reply) override
    {
        // Spelled out instead of using RespondWithColumns, because here the status comes second,
        // between a value of any kind and the columns, and another free value ends the list.
        return Respond(reply, [&] {
            WQVARIANT* const values[] = {&g_values->Make(),
                                         &Status(),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kStrings),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Make()};
            Deliver(reply, values);
        });
    }
};

class FuzzBrowsingSource final : public lumora_test::TestObject<HmiGfx::IBrowsingSource> {
public:
    FuzzBrowsingSource() : TestObject(HmiGfx::IID_IBrowsingSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT GetEnumSource(WQVARIANT, uint32_t, WQVARIANT, WQSTR, WQSTR, uint32_t, uint32_t,
                           uint32_t, uint32_t, HmiGfx::IBrowsingSourceReadReply* reply) override
    {
        // The choices are read in separate statements to keep their order fixed. The count is
        // drawn without regard to the source: half of the time 0 to 7, otherwise any 32-bit
        // number, so a huge count may come with no source at all.
        return Respond(reply, [&] {
            // An enumeration source, none, and any item count.
            FuzzEnumSource* enumSource = g_reader->Below(6) == 0 ? nullptr : new FuzzEnumSource();
            const uint32_t count = g_reader->Flag() ? g_reader->Below(8) : g_reader->U32();
            const bool more = g_reader->Flag();
            WQVARIANT& context = g_values->Make();
            WQVARIANT& status = Status();
            reply->OnReply(context, status, count, enumSource, more);
            // Gives up the reference from creation. The source lives on only if the receiver added
            // a reference of its own during OnReply.
            if (enumSource != nullptr) {
                enumSource->Release();
            }
        });
    }
};

// --- Alarm source ------------------------------------------------------------

// Attribute ids worth trying: every id with a key, the text ids, the three
// that name references, and some without a key.
constexpr uint32_t kAttributeIds[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,  14, 15,
                                      15, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 29, 31,  32, 33,
                                      35, 36, 40, 41, 42, 43, 43, 44, 45, 46, 59, 61, 62,  63, 63,
                                      64, 67, 68, 70, 71, 73, 0,  25, 28, 39, 47, 74, 1000};

// Hands the array to g_values, which frees it with the current scope. A null array, from a failed
// creation, becomes an empty value and not a null array with a type code.
WQVARIANT& Keep(WQSAFEARRAY* array, uint16_t vt)
{
    WQVARIANT v;
    WqVariantInit(&v);
    if (array != nullptr) {
        v.vt = vt;
        v.parray = array;
    }
    return g_values->Keep(v);
}

// Per alarm, an array of its attribute ids (0x2004); `counts` receives the
// number of ids of each.
WQVARIANT& AttributeIds(uint32_t alarms, std::vector<uint32_t>* counts)
{
    // Returns with `counts` still empty; AttributeValues then takes every alarm to have no ids.
    if (g_reader->Below(8) == 0) {
        return g_values->Make();
    }
    const WQSAFEARRAYBOUND bound{alarms, 0};
    WQSAFEARRAY* const column = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    for (int32_t i = 0; column != nullptr && i < static_cast<int32_t>(alarms); ++i) {
        // This alarm gets a value of any kind in place of its id array. The 0 keeps `counts` in
        // step with the alarm index, which AttributeValues uses to look up the number.
        if (g_reader->Below(10) == 0) {
            WqSafeArrayPutElement(column, &i, &g_values->Make());
            counts->push_back(0);
            continue;
        }
        // Mostly 0 to 5 ids; for a byte divisible by 8, up to 59.
        const uint32_t count = g_reader->Below(8) == 0 ? g_reader->Below(60) : g_reader->Below(6);
        const WQSAFEARRAYBOUND idBound{count, 0};
        WQSAFEARRAY* const ids = WqSafeArrayCreate(WQVT_I4, 1, &idBound);
        for (int32_t j = 0; ids != nullptr && j < static_cast<int32_t>(count); ++j) {
            // Mostly an id from the list, for one byte in 16 any 32-bit number. Pick reads a
            // single byte, so entries beyond the 256th would never be chosen. The ids listed twice
            // come up about twice as often.
            const uint32_t id =
                g_reader->Below(16) == 0 ? g_reader->U32() : g_reader->Pick(kAttributeIds);
            WqSafeArrayPutElement(ids, &j, &id);
        }
        WqSafeArrayPutElement(column, &i, &Keep(ids, kIntegers));
        counts->push_back(count);
    }
    return Keep(column, kVariants);
}

// Per alarm, an array of its attribute values (0x2030), mostly as many as it
// has ids.
WQVARIANT& AttributeValues(uint32_t alarms, const std::vector<uint32_t>& counts)
{
    if (g_reader->Below(8) == 0) {
        return g_values->Make();
    }
    const WQSAFEARRAYBOUND bound{alarms, 0};
    WQSAFEARRAY* const column = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    for (int32_t i = 0; column != nullptr && i < static_cast<int32_t>(alarms); ++i) {
        // Past the end of `counts` the number is 0. Column may still move the length by one or
        // return something else, so three ids can meet two, three or four values.
        const uint32_t ids = static_cast<size_t>(i) < counts.size() ? counts[i] : 0;
        WqSafeArrayPutElement(column, &i, &g_values->Column(kVariants, ids));
    }
    return Keep(column, kVariants);
}

// Sends one batch of mostly 0 to 3 alarms, at times up to 39. The columns are asked for the same
// length, but each may deviate by itself. AttributeIds has to stay before AttributeValues in the
// list, because it fills the counts the other one reads.
void Batch(HmiGfx::IAlarmSourceNotification* sink)
{
    const uint32_t alarms = g_reader->Below(8) == 0 ? g_reader->Below(40) : g_reader->Below(4);
    std::vector<uint32_t> counts;
    // Made in this order, whatever the compiler's order of arguments.
    WQVARIANT* const values[] = {&Status(),
                                 &g_values->Column(kRefs, alarms),
                                 &g_values->Column(kRefs, alarms),
                                 &g_values->Column(kVariants, alarms),
                                 &g_values->Column(kIntegers, alarms),
                                 &g_values->Column(kTimes, alarms),
                                 &AttributeIds(alarms, &counts),
                                 &AttributeValues(alarms, counts),
                                 &g_values->Column(kIntegers, alarms)};
    // Written out since Deliver calls OnReply and a sink has no such method here.
    sink->OnAlarmData(*values[0], *values[1], *values[2], *values[3], *values[4], *values[5],
                      *values[6], *values[7], *values[8]);
}

// One notification to `sink`, in storage freed when the call returns.
void NotifyOnce(HmiGfx::IAlarmSourceNotification* sink)
{
    ValueMaker::Scope call(*g_values);
    // Remainders 3 to 7 send a batch, so batches make up most notifications. A used-up input gives
    // 0, the end of the initial data.
    switch (g_reader->Below(8)) {
        case 0:
            sink->OnInitialDataComplete(Status());
            break;
        case 1: {
            // Made in a statement of its own, so that its bytes are read before those of the
            // second argument.
            WQVARIANT& kind = g_values->Make();
            sink->OnOtherNotification(kind, g_values->Make());
            break;
        }
        // The subscription stays listed here, so further notifications can follow the closing
        // notice.
        case 2:
            sink->OnSubscriptionClosed(Status());
            break;
        default:
            Batch(sink);
            break;
    }
}

class FuzzAlarmSubscription;

// The open subscriptions, newest last.
std::mutex g_subscriptionsLock;
// Plain pointers without a reference. The constructor adds an entry and Forget removes it; the
// destructor calls Forget too, so no entry outlives its object.
std::vector<FuzzAlarmSubscription*> g_subscriptions;

// One subscription at the alarm source: holds its sink until it is closed.
class FuzzAlarmSubscription final
    : public lumora_test::TestObject<HmiGfx::IAlarmSourceSubscription> {
public:
    // The sink must not be null; Subscribe checks that. Its reference is taken before the object
    // is listed, so Notify can't find a subscription whose sink isn't held.
    explicit FuzzAlarmSubscription(HmiGfx::IAlarmSourceNotification* sink)
        : TestObject(HmiGfx::IID_IAlarmSourceSubscription), m_sink(sink)
    {
        m_sink->AddRef();
        const std::lock_guard<std::mutex> lock(g_subscriptionsLock);
        g_subscriptions.push_back(this);
    }
    // Forget returns null when Close or DropSinks took the sink before, so its reference is
    // released once.
    ~FuzzAlarmSubscription() override
    {
        if (HmiGfx::IAlarmSourceNotification* const sink = Forget()) {
            sink->Release();
        }
    }

    WQRESULT Close() override
    {
        // Taken before the sink is called: if the closing notice makes the module call Close
        // again, that call finds no sink and fails instead of sending a second notice.
        HmiGfx::IAlarmSourceNotification* const sink = Forget();
        if (sink == nullptr) {
            return WQ_E_FAIL;
        }
        if (g_values != nullptr && g_reader->Flag()) {
            ValueMaker::Scope call(*g_values);
            sink->OnSubscriptionClosed(Status());
        }
        sink->Release();
        // The status is drawn after the subscription is closed, so a caller may be told of a
        // failure although the sink is already gone. Without an input the result is WQ_S_OK.
        return g_values != nullptr && g_reader->Below(8) == 0 ? Refusal() : WQ_S_OK;
    }

    // The sink with one reference, or null when closed.
    HmiGfx::IAlarmSourceNotification* Sink()
    {
        // The extra reference keeps the sink alive while it is being notified, even if that call
        // closes the subscription. The caller releases it.
        if (m_sink != nullptr) {
            m_sink->AddRef();
        }
        return m_sink;
    }

    // Unlists the subscription; the sink's reference goes to the caller.
    HmiGfx::IAlarmSourceNotification* Forget()
    {
        {
            // The inner block ends the lock before the caller gets the sink, because releasing it
            // may run code that needs the same lock, which is not recursive. Removing an entry
            // that is no longer listed does nothing.
            const std::lock_guard<std::mutex> lock(g_subscriptionsLock);
            g_subscriptions.erase(std::remove(g_subscriptions.begin(), g_subscriptions.end(), this),
                                  g_subscriptions.end());
        }
        return std::exchange(m_sink, nullptr);
    }

private:
    HmiGfx::IAlarmSourceNotification* m_sink;
};

class FuzzAlarmSource final : public lumora_test::TestObject<HmiGfx::IAlarmSource> {
public:
    FuzzAlarmSource() : TestObject(HmiGfx::IID_IAlarmSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Subscribe(WQVARIANT systemRefs, WQVARIANT attributeIds, WQVARIANT parameters,
                       HmiGfx::IAlarmSourceNotification* sink,
                       HmiGfx::IAlarmSourceSubscription** subscription) override
    {
        // Reads through the arguments before any choice is made, so even a refused request follows
        // the pointers the module passed.
        Touch(systemRefs);
        Touch(attributeIds);
        Touch(parameters);
        if (subscription == nullptr || sink == nullptr) {
            return WQ_E_POINTER;
        }
        *subscription = nullptr;
        // The handle is already null at this point, so a refusal leaves no stale pointer with the
        // caller.
        if (g_values == nullptr || g_reader->Below(8) == 0) {
            return Refusal();
        }
        // Mostly a handle; sometimes success without one.
        if (g_reader->Below(12) != 0) {
            *subscription = new FuzzAlarmSubscription(sink);
        }
        // Up to seven notifications arrive before Subscribe returns, also when no handle was made.
        // They go to the `sink` argument, so they continue even if the new subscription is closed
        // in between.
        const uint32_t count = g_reader->Below(8);
        for (uint32_t i = 0; i < count; ++i) {
            NotifyOnce(sink);
        }
        return WQ_S_OK;
    }
};

// Class factory for the registered sources. QueryInterface adds the caller's reference and Release
// drops the one from creation, so a failed query also destroys the object.
template <class Source>
WQRESULT Create(void*, IWqUnknown*, const IID* iid, void** out)
{
    auto* source = new Source();
    const WQRESULT hr = source->QueryInterface(*iid, out);
    source->Release();
    return hr;
}

}  // namespace

FuzzSources::FuzzSources()
{
    WqRegisterClass(&kFuzzCpmClsid, nullptr, &Create<FuzzCpmSource>, nullptr);
    WqRegisterClass(&kFuzzBrowsingClsid, nullptr, &Create<FuzzBrowsingSource>, nullptr);
    const WqClassEntry cpm{true, kFuzzCpmClsid, nullptr};
    WqConfigSetClassEntries(L"CpmSource", &cpm, 1);
    const WqClassEntry browsing{true, kFuzzBrowsingClsid, nullptr};
    WqConfigSetClassEntries(L"BrowsingSource", &browsing, 1);
    WqRegisterClass(&kFuzzAlarmClsid, nullptr, &Create<FuzzAlarmSource>, nullptr);
    const WqClassEntry alarms{true, kFuzzAlarmClsid, nullptr};
    WqConfigSetClassEntries(L"AlarmSource", &alarms, 1);
}

FuzzSources::~FuzzSources()
{
    // Comes first because the module may still hold sources after their classes are unregistered;
    // from here on they refuse and no longer reach for the input's values. The keys go before the
    // classes they name.
    AnswerFrom(nullptr, nullptr);
    WqConfigRemoveKey(L"CpmSource");
    WqConfigRemoveKey(L"BrowsingSource");
    WqConfigRemoveKey(L"AlarmSource");
    WqUnregisterClass(&kFuzzCpmClsid);
    WqUnregisterClass(&kFuzzBrowsingClsid);
    WqUnregisterClass(&kFuzzAlarmClsid);
}

// Pass both or neither. Both objects must stay alive until the next call replaces them.
void FuzzSources::AnswerFrom(ValueMaker* values, ByteReader* reader)
{
    g_values = values;
    g_reader = reader;
}

void FuzzSources::Notify(uint32_t count)
{
    for (uint32_t i = 0; i < count && g_values != nullptr; ++i) {
        HmiGfx::IAlarmSourceNotification* sink = nullptr;
        {
            // The lock covers only the choice of the sink, as the notification may close or open
            // subscriptions, and both take this lock. The newest subscription is looked up anew in
            // each pass for the same reason.
            const std::lock_guard<std::mutex> lock(g_subscriptionsLock);
            if (!g_subscriptions.empty()) {
                sink = g_subscriptions.back()->Sink();
            }
        }
        if (sink == nullptr) {
            return;
        }
        NotifyOnce(sink);
        sink->Release();
    }
}

// Sends no closing notice. A subscription the module still holds stays a valid object, but its
// Close then returns WQ_E_FAIL.
void FuzzSources::DropSinks()
{
    for (;;) {
        FuzzAlarmSubscription* open = nullptr;
        {
            const std::lock_guard<std::mutex> lock(g_subscriptionsLock);
            if (g_subscriptions.empty()) {
                return;
            }
            open = g_subscriptions.back();
            // Keeps the subscription alive once the lock is gone: releasing its sink can make the
            // module drop its own last reference. Forget unlists the entry, which is what brings
            // the loop to its end.
            open->AddRef();
        }
        if (HmiGfx::IAlarmSourceNotification* const sink = open->Forget()) {
            sink->Release();
        }
        open->Release();
    }
}

}  // namespace lumora_fuzz
