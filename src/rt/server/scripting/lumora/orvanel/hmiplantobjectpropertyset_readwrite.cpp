// CHmiPlantObjectPropertySet: reading and writing all properties in one
// request to the plant-model source, blocking (Read, Write) or through a
// promise (ReadAsync, WriteAsync), and the distribution of the reply's rows.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/resultcodes.h"
#include "framework/scriptpromise.h"
#include "framework/tracing.h"
#include "framework/wqsafearray.h"
#include "framework/zyberrorswap.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/hmiplantobjectpropertyset.h"
#include "orvanel/plantpropertynames.h"
#include "orvanel/propertyreplyrows.h"
#include "orvanel/replycolumns.h"
#include "orvanel/replyobjects.h"

// Copies the set's node references, and for writing its values, into arrays under m_setLock and
// passes them to the source after the lock is released. Each request binds a reply whose callback
// either wakes the waiting thread or settles a promise. The callback owns a notice object that
// finishes the request with a failure when it is destroyed unanswered, so that neither a waiter
// nor a promise depends on the source answering. The rows of a reply are matched to properties by
// node reference, so the set may change while a request is under way.
LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

using Set = CHmiPlantObjectPropertySet;
using ReadReply = CPlantObjectPropertyReadReply<Set>;
using WriteReply = CPlantObjectPropertyWriteReply<Set>;

constexpr const char* kRead = "CCLumora::CHmiPlantObjectPropertySet::Read";
constexpr const char* kReadPropertySet = "CCLumora::CHmiPlantObjectPropertySet::ReadPropertySet";
constexpr const char* kWritePropertySet = "CCLumora::CHmiPlantObjectPropertySet::WritePropertySet";
constexpr const char* kReadComplete =
    "CCLumora::CHmiPlantObjectPropertySet::OnPropertyReadComplete";
constexpr const char* kWriteComplete =
    "CCLumora::CHmiPlantObjectPropertySet::OnPropertyWriteComplete";

constexpr int64_t kDefaultWaitMilliseconds = 30000;
// Atomic because the test hook may store a new limit while other threads begin to wait.
std::atomic<int64_t> g_waitMilliseconds{kDefaultWaitMilliseconds};

// --- Completion state of one request -------------------------------------------

// A blocking Read or Write and its reply's callback share this. The first
// of the answer and the reply's release finishes it; the requester waits on
// `done` under `lock` and never holds the lock while it calls the source.
struct CBlockingRequest {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool answered = false;
    WQRESULT result = WQ_S_OK;
    // Set once a reply holds the callback: only then does the callback's
    // end mean a reply released unanswered.
    std::atomic<bool> bound{false};

    // The first call decides. After an answer of 0, the call from the notice's destructor with
    // WQ_E_FAIL changes nothing, so the waiter still sees 0. It must not throw, as it runs in a
    // destructor.
    void Finish(bool answer, WQRESULT completion) noexcept
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done) {
            done = true;
            answered = answer;
            result = completion;
        }
        finished.notify_all();
    }
};

// A ReadAsync or WriteAsync: its promise, the set that resolves it and the
// duration record of the request. Settled once.
struct CAsyncRequest {
    CAsyncRequest(Set* owner, const CWqString& operation) : set(owner), duration(operation) {}

    void Settle(WQRESULT result) noexcept
    {
        if (promise.ClaimSettling()) {
            set->CompleteAsync(result, promise.get(), duration);
        }
    }

    CWqInterfacePtr<Set> set;
    CScriptPromise promise;
    CDurationTrace duration;
    // As CBlockingRequest::bound.
    std::atomic<bool> bound{false};
};

// Owned by the reply's callback alone: when the callback goes (after the
// answer, or with a reply released unanswered), the request is finished
// with WQ_E_FAIL unless the answer finished it first.
struct CBlockingNotice {
    explicit CBlockingNotice(std::shared_ptr<CBlockingRequest> r) noexcept : request(std::move(r))
    {
    }
    CBlockingNotice(const CBlockingNotice&) = delete;
    CBlockingNotice& operator=(const CBlockingNotice&) = delete;
    ~CBlockingNotice()
    {
        if (request->bound) {
            request->Finish(false, WQ_E_FAIL);
        }
    }
    const std::shared_ptr<CBlockingRequest> request;
};
struct CAsyncNotice {
    explicit CAsyncNotice(std::shared_ptr<CAsyncRequest> r) noexcept : request(std::move(r)) {}
    CAsyncNotice(const CAsyncNotice&) = delete;
    CAsyncNotice& operator=(const CAsyncNotice&) = delete;
    ~CAsyncNotice()
    {
        if (request->bound) {
            request->Settle(WQ_E_FAIL);
        }
    }
    const std::shared_ptr<CAsyncRequest> request;
};

// The callback of a blocking request's reply.
auto BlockingCallback(const std::shared_ptr<CBlockingRequest>& request)
{
    // Held through a shared pointer, so that copies of the callback share one notice and its
    // destructor runs only when the last copy is gone.
    auto notice = std::make_shared<CBlockingNotice>(request);
    return [notice](Set*, WQRESULT result) { notice->request->Finish(true, result); };
}

// The promise completer of an asynchronous request's reply.
auto PromiseCompleter(const std::shared_ptr<CAsyncRequest>& request)
{
    auto notice = std::make_shared<CAsyncNotice>(request);
    return [notice](Set*, WQRESULT result) { notice->request->Settle(result); };
}

// Waits for `request` up to the wait limit. True when it finished.
bool WaitFor(CBlockingRequest& request)
{
    // Fixed once, so that early wake-ups do not lengthen the wait, and on the steady clock, so
    // that a change of the system time does not shift it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_waitMilliseconds.load());
    std::unique_lock<std::mutex> guard(request.lock);
    // The condition is tested before sleeping, so an answer that came while the source was still
    // being called ends the wait at once.
    return request.finished.wait_until(guard, deadline, [&] { return request.done; });
}

// --- Columns ----------------------------------------------------------------------

// One check of a reply column: its element type, unless `expected` is
// kAnyColumnType (ColumnsMatch has checked it), and at least `minimum`
// elements. A value that is not an array counts as a one-element array of
// variants; an array code other than the expected one is refused before its
// array is looked at, so a code the framework does not know is never read.
// False with the check's text in `*text`.
bool CheckColumn(const WQVARIANT& column, uint16_t expected, uint32_t minimum, std::string* text)
{
    char line[96];
    const auto wrongType = [&](uint16_t found) {
        std::snprintf(line, sizeof line, "Wrong data type. vt=0x%x, expected=0x%x", found,
                      expected);
        *text = line;
        return false;
    };
    if ((column.vt & WQVT_ARRAY) == 0) {
        if (expected != kAnyColumnType && expected != WQVT_VARIANT) {
            return wrongType(WQVT_VARIANT);
        }
        if (minimum > 1) {
            std::snprintf(line, sizeof line, "Wrong element count. count=1, min=%u, max=0xFFFFFFFF",
                          minimum);
            *text = line;
            return false;
        }
        return true;
    }
    WQSAFEARRAY* array = nullptr;
    uint16_t vt = WQVT_EMPTY;
    if (expected != kAnyColumnType) {
        if ((column.vt & ~WQVT_BYREF) != (WQVT_ARRAY | expected)) {
            return wrongType(static_cast<uint16_t>(column.vt & WQVT_TYPEMASK));
        }
        array = VariantArray(column);
        if (array == nullptr || WQ_FAILED(WqSafeArrayGetVartype(array, &vt)) || vt != expected) {
            return wrongType(vt);
        }
    } else {
        array = VariantArray(column);
    }
    uint32_t count = 0;
    if (array == nullptr || WQ_FAILED(WqSafeArrayGetElementCount(array, 0, &count)) ||
        count < minimum) {
        std::snprintf(line, sizeof line, "Wrong element count. count=%u, min=%u, max=0xFFFFFFFF",
                      count, minimum);
        *text = line;
        return false;
    }
    return true;
}

// The row count of a node-reference column that ColumnsMatch accepted; false
// when it cannot be read.
bool RowCount(const WQVARIANT& nodeRefs, uint32_t* count) noexcept
{
    return nodeRefs.parray != nullptr &&
           WQ_SUCCEEDED(WqSafeArrayGetElementCount(nodeRefs.parray, 0, count));
}

// The rows of one answer that found their property. A row whose reference
// is null, all zero or held by no property of the set is skipped. When a row
// was skipped, the properties left without a row are those it stood for
// (rows are never matched by position): each gets the error WQ_E_FAIL and
// keeps its value; for a write only properties holding a value count, as
// only those are sent.
class CRowsTaken {
public:
    // Room for `rows` rows; false when there is none.
    bool Reserve(uint32_t rows) noexcept
    {
        try {
            m_answered.reserve(rows);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // The property of a row's reference, or null for a skipped row. At most
    // as many rows as reserved.
    CHmiPlantObjectProperty* Take(const CPlantPropertyContainer::ByRef& byRef,
                                  const CWqREF& node) noexcept
    {
        const auto it = node.IsEmpty() ? byRef.end() : byRef.find(node);
        if (it == byRef.end() || m_answered.size() == m_answered.capacity()) {
            ++m_skipped;
            return nullptr;
        }
        m_answered.push_back(it->second.get());
        return it->second.get();
    }
    // Marks the properties without a row (after a skipped row); 0, or
    // WQ_E_FAIL when no row was used.
    WQRESULT Finish(const CPlantPropertyContainer::ByRef& byRef, bool write) noexcept
    {
        if (m_skipped > 0) {
            std::sort(m_answered.begin(), m_answered.end());
            for (const auto& entry : byRef) {
                CHmiPlantObjectProperty* const property = entry.second.get();
                if (std::binary_search(m_answered.begin(), m_answered.end(), property)) {
                    continue;
                }
                if (write) {
                    CWqVariant value;
                    property->get_Value(value.Ptr());
                    if (value.Get().vt == WQVT_EMPTY) {
                        continue;
                    }
                }
                property->SetRowMissing(static_cast<uint32_t>(WQ_E_FAIL));
            }
        }
        return m_answered.empty() ? WQ_E_FAIL : WQ_S_OK;
    }

private:
    std::vector<CHmiPlantObjectProperty*> m_answered;
    uint32_t m_skipped = 0;
};

// A type-51 value holding a copy of `ref`; empty when the copy fails.
WQVARIANT RefValue(const CWqREF& ref)
{
    // The caller owns the returned value. The builders below either store it in an array, which
    // then frees it, or clear it themselves.
    WQVARIANT v;
    WqVariantInit(&v);
    REF* const copy = CWqREF(ref).Detach();
    if (copy != nullptr) {
        v.vt = WQVT_REF;
        v.refVal = copy;
    }
    return v;
}

const CWqString kReadDuration = MakeDurationName(L"CCLumora::CHmiPlantObjectPropertySet::Read");
const CWqString kWriteDuration = MakeDurationName(L"CCLumora::CHmiPlantObjectPropertySet::Write");
const CWqString kReadAsyncDuration =
    MakeDurationName(L"CCLumora::CHmiPlantObjectPropertySet::ReadAsync");
const CWqString kWriteAsyncDuration =
    MakeDurationName(L"CCLumora::CHmiPlantObjectPropertySet::WriteAsync");

}  // namespace

namespace test_hooks {

void SetPropertySetWaitLimit(std::chrono::milliseconds limit) noexcept
{
    // Zero or a negative limit brings back the 30000 ms default. Waits already running keep their
    // deadline, since WaitFor loads the limit once at its start.
    g_waitMilliseconds.store(limit.count() > 0 ? limit.count() : kDefaultWaitMilliseconds);
}

}  // namespace test_hooks

// ---------------------------------------------------------------------------
// Request builders
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObjectPropertySet::ReadPropertySet(HmiGfx::ICpmNodePropertyReadReply* reply)
{
    // A missing owner is treated like a missing source. Both, and an empty set further down, end
    // with PROPERTYSET_E_NOREQUEST before the source is called.
    const CWqInterfacePtr<HmiGfx::ICpmSource> source = m_owner ? m_owner->GetCpmSource() : nullptr;
    if (!source) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 failed : PlantModel Source provider is null", kReadPropertySet);
        return PROPERTYSET_E_NOREQUEST;
    }
    CWqVariant refs;
    {
        // Held only while the references are copied. The source is called without it, so that a
        // reply delivered on another thread can enter OnPropertyReadComplete during the call.
        std::lock_guard<std::recursive_mutex> guard(m_setLock);
        const size_t count = m_properties.byRef.size();
        if (count == 0) {
            return PROPERTYSET_E_NOREQUEST;
        }
        CWqSafeArray column;
        void* data = nullptr;
        if (WQ_FAILED(column.Create(WQVT_VARIANT, 1, static_cast<uint32_t>(count), 0)) ||
            WQ_FAILED(WqSafeArrayAccessData(column.Get(), &data))) {
            return WQ_E_OUTOFMEMORY;
        }
        auto* element = static_cast<WQVARIANT*>(data);
        // Each entry keeps its place: a reference that could not be copied leaves an empty
        // element, and the array length still equals the number of properties.
        for (const auto& entry : m_properties.byRef) {
            *element++ = RefValue(entry.first);
        }
        // Access locks the array, and a locked array cannot be freed, so this has to come before
        // ownership passes to `refs`.
        WqSafeArrayUnaccessData(column.Get());
        refs.Get().vt = ArrayType::kVariant;
        refs.Get().parray = column.Detach();
    }
    // Success means only that the request was accepted; the values arrive through `reply`,
    // possibly before this call returns.
    const WQRESULT code = source->Read(refs.Get(), reply);
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 failed", kReadPropertySet);
    }
    return code;
}

// Sends two arrays in which element i of the values belongs to element i of the references.
// Properties without a usable reference or value are left out, and if none remains, or the set is
// empty, the result is WQ_E_FAIL and nothing is sent.
WQRESULT CHmiPlantObjectPropertySet::WritePropertySet(HmiGfx::ICpmNodePropertyWriteReply* reply)
{
    const CWqInterfacePtr<HmiGfx::ICpmSource> source = m_owner ? m_owner->GetCpmSource() : nullptr;
    if (!source) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 failed : PlantModel Source provider is null", kWritePropertySet);
        return WQ_E_FAIL;
    }
    CWqVariant refs;
    CWqVariant values;
    {
        std::lock_guard<std::recursive_mutex> guard(m_setLock);
        const size_t count = m_properties.byRef.size();
        if (count == 0) {
            return WQ_E_FAIL;
        }
        CWqSafeArray refColumn;
        CWqSafeArray valueColumn;
        void* refData = nullptr;
        void* valueData = nullptr;
        if (WQ_FAILED(refColumn.Create(WQVT_VARIANT, 1, static_cast<uint32_t>(count), 0)) ||
            WQ_FAILED(valueColumn.Create(WQVT_VARIANT, 1, static_cast<uint32_t>(count), 0)) ||
            WQ_FAILED(WqSafeArrayAccessData(refColumn.Get(), &refData))) {
            return WQ_E_OUTOFMEMORY;
        }
        if (WQ_FAILED(WqSafeArrayAccessData(valueColumn.Get(), &valueData))) {
            // The first array is already locked here and must be unlocked before its destructor
            // can free it.
            WqSafeArrayUnaccessData(refColumn.Get());
            return WQ_E_OUTOFMEMORY;
        }
        auto* const refElements = static_cast<WQVARIANT*>(refData);
        auto* const valueElements = static_cast<WQVARIANT*>(valueData);
        // Counts the pairs stored and is the next free index in both arrays, so that gaps close
        // up. With three properties of which the second has an empty value, the first and third
        // land at 0 and 1 and `sent` ends at 2.
        uint32_t sent = 0;
        for (const auto& entry : m_properties.byRef) {
            WQVARIANT ref = RefValue(entry.first);
            WQVARIANT value;
            WqVariantInit(&value);
            // The return code is not used; the type left in `value` decides whether the pair is
            // sent, which is why it is initialised as empty first.
            entry.second->get_Value(&value);
            if (ref.vt != WQVT_EMPTY && value.vt != WQVT_EMPTY) {
                // Plain copies of the structures hand the contents over to the arrays. The
                // `continue` then has to skip the clearing below, which would free what the arrays
                // now own.
                refElements[sent] = ref;
                valueElements[sent] = value;
                ++sent;
                continue;
            }
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelDetail,
                         "Improper value received for PropertySet Write Operation, Property name "
                         "'%1'",
                         ref.vt == WQVT_REF ? entry.first : CWqREF());
            WqVariantClear(&ref);
            WqVariantClear(&value);
        }
        // Both arrays must be unlocked before they can be resized or passed on.
        WqSafeArrayUnaccessData(valueColumn.Get());
        WqSafeArrayUnaccessData(refColumn.Get());
        if (sent == 0) {
            return WQ_E_FAIL;
        }
        // Cuts off the unused tail, so that the source does not receive empty pairs; in the
        // example above both arrays shrink from 3 elements to 2.
        if (sent < count) {
            const WQSAFEARRAYBOUND bound{sent, 0};
            if (WQ_FAILED(WqSafeArrayRedim(refColumn.Get(), &bound)) ||
                WQ_FAILED(WqSafeArrayRedim(valueColumn.Get(), &bound))) {
                return WQ_E_OUTOFMEMORY;
            }
        }
        refs.Get().vt = ArrayType::kVariant;
        refs.Get().parray = refColumn.Detach();
        values.Get().vt = ArrayType::kVariant;
        values.Get().parray = valueColumn.Detach();
    }
    const WQRESULT code = source->Write(refs.Get(), values.Get(), reply);
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 failed", kWritePropertySet);
    }
    return code;
}

// ---------------------------------------------------------------------------
// One request
// ---------------------------------------------------------------------------

namespace {

// Sends one request of the set: a new `Reply` bound to the set and to the
// callback that `makeCallback` makes, passed to `send` (ReadPropertySet or
// WritePropertySet), then let go. The callback is made last, so that nothing
// that fails before it is bound drops it. When the request is not sent (no
// reply, or the source refuses), `refused` runs with the code while the
// reply, and with it the callback, still lives. The code of `send`, or
// WQ_E_OUTOFMEMORY; std::bad_alloc before the request is sent.
template <class Reply, class Request, class MakeCallback, class Send, class Refused>
WQRESULT SendRequest(Set* set, Request& request, const MakeCallback& makeCallback, const Send& send,
                     const Refused& refused)
{
    CWqInterfacePtr<Reply> reply(new (std::nothrow) Reply());
    WQRESULT code = WQ_E_OUTOFMEMORY;
    if (reply) {
        std::shared_ptr<Set> owner = MakeSharedInterfacePtr(set);
        reply->Bind(std::move(owner), {}, makeCallback());
        request.bound = true;
        code = send(reply.get());
    }
    if (WQ_FAILED(code)) {
        refused(code);
        if (reply) {
            // No answer comes: what the callback holds goes now.
            reply->SetCompletionCallback(nullptr);
        }
    }
    // Let go before any wait: a reply the source releases unanswered then
    // ends the wait at once.
    return code;
}

// A blocking request sent and waited for.
struct CBlockingOutcome {
    WQRESULT sent = WQ_E_OUTOFMEMORY;  // the code of sending
    bool finished = false;             // within the wait limit
    bool answered = false;             // by an answer, not a reply released
    WQRESULT result = WQ_S_OK;         // the completion's result
};

template <class Reply, class Send>
CBlockingOutcome RunBlocking(Set* set, const Send& send)
{
    CBlockingOutcome outcome;
    try {
        const auto request = std::make_shared<CBlockingRequest>();
        outcome.sent = SendRequest<Reply>(
            set, *request, [&] { return BlockingCallback(request); }, send, [](WQRESULT) {});
        if (WQ_SUCCEEDED(outcome.sent)) {
            outcome.finished = WaitFor(*request);
            std::lock_guard<std::mutex> guard(request->lock);
            outcome.answered = request->answered;
            outcome.result = request->result;
        }
    } catch (const std::bad_alloc&) {
        outcome.sent = WQ_E_OUTOFMEMORY;
    }
    return outcome;
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocking requests
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObjectPropertySet::Read()
{
    CDurationTrace duration(kReadDuration);
    const CBlockingOutcome outcome =
        RunBlocking<ReadReply>(this, [this](ReadReply* reply) { return ReadPropertySet(reply); });
    WQRESULT code = outcome.sent;
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 failed", kRead);
    } else if (!outcome.finished) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 :TimeOut exceeded", kRead);
        code = PROPERTYSET_E_READTIMEOUT;
    } else {
        code = !outcome.answered ? WQ_E_FAIL : WQ_FAILED(outcome.result) ? outcome.result : 0;
    }
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

WQRESULT CHmiPlantObjectPropertySet::Write()
{
    CDurationTrace duration(kWriteDuration);
    const CBlockingOutcome outcome = RunBlocking<WriteReply>(
        this, [this](WriteReply* reply) { return WritePropertySet(reply); });
    WQRESULT code = WQ_S_OK;
    if (WQ_FAILED(outcome.sent)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "CHmiPlantObjectPropertySet Write : WritePropertySet failed");
        code = outcome.sent == WQ_E_OUTOFMEMORY ? WQ_E_OUTOFMEMORY : PROPERTYSET_E_WRITEFAILED;
    } else if (!outcome.finished) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "CHmiPlantObjectPropertySet Write :TimeOut exceeded");
        code = PROPERTYSET_E_WRITEFAILED;
    } else if (!outcome.answered || WQ_FAILED(outcome.result)) {
        code = PROPERTYSET_E_WRITEFAILED;
    }
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

// ---------------------------------------------------------------------------
// Requests through promises
// ---------------------------------------------------------------------------

namespace {

// ReadAsync and WriteAsync: the promise handed out, then the request sent;
// a request not sent rejects the promise at once with its converted code.
// 0; the converted WQ_E_OUTOFMEMORY when memory ran out before a promise
// was handed out (after, the promise is rejected with it).
template <class Reply, class Send>
WQRESULT RunAsync(Set* set, const CWqString& operation, WQVARIANT* result, const Send& send)
{
    std::shared_ptr<CAsyncRequest> request;
    try {
        request = std::make_shared<CAsyncRequest>(set, operation);
        request->promise.Create();
        request->promise.HandOut(result);
        if (!request->promise) {
            return WQ_S_OK;
        }
        SendRequest<Reply>(
            set, *request, [&] { return PromiseCompleter(request); }, send,
            [&](WQRESULT code) { request->Settle(ScriptCodePlant(code)); });
    } catch (const std::bad_alloc&) {
        if (!request || !request->promise) {
            return ScriptCodePlant(WQ_E_OUTOFMEMORY);
        }
        request->Settle(ScriptCodePlant(WQ_E_OUTOFMEMORY));
    }
    return WQ_S_OK;
}

}  // namespace

WQRESULT CHmiPlantObjectPropertySet::ReadAsync(WQVARIANT* result)
{
    return RunAsync<ReadReply>(this, kReadAsyncDuration, result,
                               [this](ReadReply* reply) { return ReadPropertySet(reply); });
}

WQRESULT CHmiPlantObjectPropertySet::WriteAsync(WQVARIANT* result)
{
    return RunAsync<WriteReply>(this, kWriteAsyncDuration, result,
                                [this](WriteReply* reply) { return WritePropertySet(reply); });
}

void CHmiPlantObjectPropertySet::CompleteAsync(WQRESULT result, HmiShd::IScriptPromise* promise,
                                               const CDurationTrace& duration)
{
    const CWqInterfacePtr<HmiShd::IScriptEngine> engine = ScriptEngineOf(promise);
    if (engine) {
        CWqVariant settled;
        if (WQ_SUCCEEDED(result)) {
            settled.SetObject(static_cast<IScriptHmiPlantObjectPropertySet*>(this));
        }
        SettleScriptPromise(*promise, *engine.get(), result, settled.Get(),
                            static_cast<uint32_t>(ScriptCodePlant(WQ_E_OUTOFMEMORY)));
    }
    WriteDurationLine(duration);
}

// ---------------------------------------------------------------------------
// Completions
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObjectPropertySet::OnPropertyReadComplete(
    const WQVARIANT& status, const WQVARIANT& nodeRefs, const WQVARIANT& values,
    const WQVARIANT& qualities, const WQVARIANT& timeStamps, const WQVARIANT& errors)
{
    const WQVARIANT* const typed[] = {&nodeRefs, &values, &errors};
    static constexpr uint16_t kTypes[] = {ArrayType::kRef, ArrayType::kVariant, ArrayType::kNumber};
    if (!ColumnsMatch(typed, kTypes)) {
        return WQ_E_FAIL;
    }
    const int32_t replyStatus = AnswerStatus(status);
    if (WQ_FAILED(replyStatus)) {
        return replyStatus;
    }
    std::lock_guard<std::recursive_mutex> guard(m_setLock);
    uint32_t rowCount = 0;
    if (!RowCount(nodeRefs, &rowCount)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "GetElementCount failed for itemIDArray");
        return WQ_E_INVALIDARG;
    }
    // The references give the rows; no other column may be shorter. Types
    // ColumnsMatch has checked are not checked again.
    struct Check {
        const WQVARIANT& column;
        uint16_t expected;
        uint32_t minimum;
        const char* format;
    };
    const Check checks[] = {
        {nodeRefs, kAnyColumnType, 1, "%1, itemIDArray: %2"},
        {values, kAnyColumnType, rowCount, "%1, valuesArray: %2"},
        {qualities, WQVT_UI4, rowCount, "%1, qualitiesArray: %2"},
        {timeStamps, WQVT_TIME, rowCount, "%1, timeStampsArray: %2"},
        {errors, kAnyColumnType, rowCount, "%1, errorsArray: %2"},
    };
    for (const Check& check : checks) {
        std::string text;
        if (!CheckColumn(check.column, check.expected, check.minimum, &text)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, check.format, kReadComplete, text);
            return WQ_E_INVALIDARG;
        }
    }
    // Every row is taken (its value copied by value) before any is stored:
    // a value that does not hold what its type says rejects the answer.
    const CPropertyReadRows rows(nodeRefs, values, qualities, timeStamps, errors);
    std::vector<CPropertyReadRow> taken;
    try {
        taken.resize(rows.Count());
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
    for (uint32_t i = 0; i < rows.Count(); ++i) {
        const WQRESULT copied = rows.Row(i, &taken[i]);
        if (WQ_FAILED(copied)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1, valuesArray: %2", kReadComplete,
                         copied == WQ_E_INVALIDARG ? "Invalid value" : "Copy failed");
            return copied;
        }
    }
    CRowsTaken used;
    if (!used.Reserve(rows.Count())) {
        return WQ_E_OUTOFMEMORY;
    }
    for (CPropertyReadRow& row : taken) {
        CHmiPlantObjectProperty* const property = used.Take(m_properties.byRef, row.node);
        if (property != nullptr) {
            property->SetReadResult(
                static_cast<uint32_t>(replyStatus), row.node, std::move(row.value),
                static_cast<int16_t>(row.quality & 0xFFFFu), row.timeStamp, row.error);
        }
    }
    return used.Finish(m_properties.byRef, false);
}

WQRESULT CHmiPlantObjectPropertySet::OnPropertyWriteComplete(const WQVARIANT& status,
                                                             const WQVARIANT& nodeRefs,
                                                             const WQVARIANT& errors)
{
    const WQVARIANT* const typed[] = {&nodeRefs, &errors};
    static constexpr uint16_t kTypes[] = {ArrayType::kRef, ArrayType::kNumber};
    if (!ColumnsMatch(typed, kTypes)) {
        return WQ_E_FAIL;
    }
    const int32_t replyStatus = AnswerStatus(status);
    std::lock_guard<std::recursive_mutex> guard(m_setLock);
    uint32_t rowCount = 0;
    if (!RowCount(nodeRefs, &rowCount)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "GetElementCount failed for idArray");
        return WQ_FAILED(replyStatus) ? replyStatus : WQ_E_INVALIDARG;
    }
    std::string text;
    if (!CheckColumn(nodeRefs, kAnyColumnType, 1, &text)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1, idArray: %2", kWriteComplete, text);
        return WQ_E_INVALIDARG;
    }
    if (!CheckColumn(errors, kAnyColumnType, rowCount, &text)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1, errorArray: %2", kWriteComplete,
                     text);
        return WQ_E_INVALIDARG;
    }
    const CPropertyWriteRows rows(nodeRefs, errors);
    CRowsTaken used;
    if (!used.Reserve(rows.Count())) {
        return WQ_E_OUTOFMEMORY;
    }
    CWqREF node;
    uint32_t error = 0;
    for (uint32_t i = 0; i < rows.Count(); ++i) {
        rows.Row(i, &node, &error);
        CHmiPlantObjectProperty* const property = used.Take(m_properties.byRef, node);
        if (property != nullptr) {
            property->SetWriteResult(static_cast<uint32_t>(replyStatus), node, error);
        }
    }
    const WQRESULT distributed = used.Finish(m_properties.byRef, true);
    return WQ_FAILED(replyStatus) ? replyStatus : distributed;
}

}  // namespace CCLumora
