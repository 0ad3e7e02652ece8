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

#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/resultcodes.h"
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
    // Tells a real answer from a callback that was destroyed without one; `result` counts as the
    // source's answer only when this is true.
    bool answered = false;
    WQRESULT result = WQ_S_OK;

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
        // The exchange lets exactly one caller through, however the answer, the failure path of
        // the request and the notice's destructor fall together; a promise is thus settled at most
        // once from here.
        if (!settled.exchange(true)) {
            set->CompleteAsync(result, promise.get(), duration);
        }
    }

    CWqInterfacePtr<Set> set;
    CWqInterfacePtr<HmiShd::IScriptPromise> promise;
    CDurationTrace duration;
    std::atomic<bool> settled{false};
};

// Owned by the reply's callback alone: when the callback goes (after the
// answer, or with a reply released unanswered), the request is finished
// with WQ_E_FAIL unless the answer finished it first.
struct CBlockingNotice {
    explicit CBlockingNotice(std::shared_ptr<CBlockingRequest> r) noexcept : request(std::move(r))
    {
    }
    // A copy would finish the request from its own destructor while the callback is still waiting
    // for the answer.
    CBlockingNotice(const CBlockingNotice&) = delete;
    CBlockingNotice& operator=(const CBlockingNotice&) = delete;
    ~CBlockingNotice() { request->Finish(false, WQ_E_FAIL); }
    const std::shared_ptr<CBlockingRequest> request;
};
// The counterpart for promises: a callback that goes without an answer rejects the promise instead
// of leaving the script waiting for ever.
struct CAsyncNotice {
    explicit CAsyncNotice(std::shared_ptr<CAsyncRequest> r) noexcept : request(std::move(r)) {}
    CAsyncNotice(const CAsyncNotice&) = delete;
    CAsyncNotice& operator=(const CAsyncNotice&) = delete;
    ~CAsyncNotice() { request->Settle(WQ_E_FAIL); }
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

// One check of a reply column: its element type (a value that is not an
// array counts as a one-element array of variants) and at least one
// element. False with the check's text in `*text`.
bool CheckColumn(const WQVARIANT& column, uint16_t expected, std::string* text)
{
    // These values stand for a column that is no array. Such a column passes only where variants
    // are expected, as for the values of a read; a single reference in place of a reference array
    // is turned down.
    uint16_t vt = WQVT_VARIANT;
    uint32_t count = 1;
    char line[96];
    if ((column.vt & WQVT_ARRAY) != 0) {
        WQSAFEARRAY* const array = VariantArray(column);
        // Reset so that a missing array is reported as empty and not with the variant type assumed
        // above.
        vt = WQVT_EMPTY;
        if (array == nullptr || WQ_FAILED(WqSafeArrayGetVartype(array, &vt)) || vt != expected) {
            std::snprintf(line, sizeof line, "Wrong data type. vt=0x%x, expected=0x%x", vt,
                          expected);
            *text = line;
            return false;
        }
        // Reset from the assumed 1, so that a failed count query is reported as zero elements.
        count = 0;
        if (WQ_FAILED(WqSafeArrayGetElementCount(array, 0, &count)) || count < 1) {
            std::snprintf(line, sizeof line, "Wrong element count. count=%u, min=1, max=0xFFFFFFFF",
                          count);
            *text = line;
            return false;
        }
        return true;
    }
    if (vt != expected) {
        std::snprintf(line, sizeof line, "Wrong data type. vt=0x%x, expected=0x%x", vt, expected);
        *text = line;
        return false;
    }
    return true;
}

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
// Blocking requests
// ---------------------------------------------------------------------------

WQRESULT CHmiPlantObjectPropertySet::Read()
{
    CDurationTrace duration(kReadDuration);
    // Shared with the callback, because after a timeout this method returns while the reply may
    // still come, and its callback then needs the state to be alive.
    const auto request = std::make_shared<CBlockingRequest>();
    WQRESULT code = WQ_E_OUTOFMEMORY;
    {
        CWqInterfacePtr<ReadReply> reply(new (std::nothrow) ReadReply());
        if (reply) {
            // Bound before the request goes out, as the source may answer from inside the call.
            reply->Bind(MakeSharedInterfacePtr(this), {}, BlockingCallback(request));
            code = ReadPropertySet(reply.get());
        }
        // Let go before the wait: a reply the source releases unanswered then
        // ends the wait at once.
    }
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 failed", kRead);
    } else if (!WaitFor(*request)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 :TimeOut exceeded", kRead);
        code = PROPERTYSET_E_READTIMEOUT;
    } else {
        // `answered` and `result` are guarded by this lock. A request released unanswered gives
        // WQ_E_FAIL, a failed answer keeps its own code, and any success code, such as 1, becomes
        // 0.
        std::lock_guard<std::mutex> guard(request->lock);
        code = !request->answered ? WQ_E_FAIL : WQ_FAILED(request->result) ? request->result : 0;
    }
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

// Runs like Read but reports less: a request that was not accepted, a timeout, a failed answer and
// a missing answer all become PROPERTYSET_E_WRITEFAILED, and only the first two leave a trace line
// here.
WQRESULT CHmiPlantObjectPropertySet::Write()
{
    CDurationTrace duration(kWriteDuration);
    const auto request = std::make_shared<CBlockingRequest>();
    WQRESULT code = WQ_E_OUTOFMEMORY;
    {
        // Scoped as in Read, so that this method's own reference to the reply is gone before the
        // wait begins.
        CWqInterfacePtr<WriteReply> reply(new (std::nothrow) WriteReply());
        if (reply) {
            reply->Bind(MakeSharedInterfacePtr(this), {}, BlockingCallback(request));
            code = WritePropertySet(reply.get());
        }
    }
    if (WQ_FAILED(code)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "CHmiPlantObjectPropertySet Write : WritePropertySet failed");
        code = PROPERTYSET_E_WRITEFAILED;
    } else if (!WaitFor(*request)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "CHmiPlantObjectPropertySet Write :TimeOut exceeded");
        code = PROPERTYSET_E_WRITEFAILED;
    } else {
        std::lock_guard<std::mutex> guard(request->lock);
        code = request->answered && WQ_SUCCEEDED(request->result) ? WQ_S_OK
                                                                  : PROPERTYSET_E_WRITEFAILED;
    }
    WriteDurationLine(duration);
    return ScriptCodePlant(code);
}

// ---------------------------------------------------------------------------
// Requests through promises
// ---------------------------------------------------------------------------

namespace {

// Makes the promise of `request` and hands it to the script in `result` (an
// empty result without promise). False when there is none.
bool HandOutPromise(CAsyncRequest& request, WQVARIANT* result)
{
    CWqVariant value;
    // The promise has to be stored in the request before a reply is bound, since an answer may
    // settle the request from inside the call to the source.
    if (WQ_SUCCEEDED(WqCreateInstance(&HmiShd::CLSID_ScriptPromise, nullptr,
                                      &HmiShd::IID_IScriptPromise, nullptr,
                                      request.promise.receive_void())) &&
        request.promise) {
        value.Get().vt = WQVT_UNKNOWN;
        value.Get().punkVal = request.promise.get();
        // The script gets a reference of its own; the one in `request` stays for settling the
        // promise later.
        value.Get().punkVal->AddRef();
    } else {
        // Makes the final test false even if creation reported a failure but had filled in the
        // pointer.
        request.promise.reset();
    }
    // Without a `result` the promise still exists, so the request goes ahead and only the
    // hand-over is left out. The old content is cleared first because assigning the structure
    // would leak it.
    if (result != nullptr && WQ_SUCCEEDED(WqVariantClear(result))) {
        *result = value.Detach();
    }
    return static_cast<bool>(request.promise);
}

}  // namespace

// Returns WQ_S_OK on every path: a request that cannot be made shows up as a rejected promise, and
// without a promise no request is sent at all.
WQRESULT CHmiPlantObjectPropertySet::ReadAsync(WQVARIANT* result)
{
    const auto request = std::make_shared<CAsyncRequest>(this, kReadAsyncDuration);
    if (!HandOutPromise(*request, result)) {
        return WQ_S_OK;
    }
    CWqInterfacePtr<ReadReply> reply(new (std::nothrow) ReadReply());
    WQRESULT code = WQ_E_OUTOFMEMORY;
    if (reply) {
        reply->Bind(MakeSharedInterfacePtr(this), {}, PromiseCompleter(request));
        code = ReadPropertySet(reply.get());
    }
    if (WQ_FAILED(code)) {
        // Has to come before the callback is removed. Removing it may destroy the notice, whose
        // destructor settles with a plain WQ_E_FAIL, and the first settlement wins. When the reply
        // could not be allocated there is no notice, and this call is the only one that settles.
        request->Settle(ScriptCodePlant(code));
        if (reply) {
            // Cuts the link from the reply to the request, in case the source kept the reply
            // despite the failure.
            reply->SetCompletionCallback(nullptr);
        }
    }
    return WQ_S_OK;
}

// Follows the same steps as ReadAsync. An empty set, or one in which no property has a value to
// send, fails in WritePropertySet and so rejects the promise.
WQRESULT CHmiPlantObjectPropertySet::WriteAsync(WQVARIANT* result)
{
    const auto request = std::make_shared<CAsyncRequest>(this, kWriteAsyncDuration);
    if (!HandOutPromise(*request, result)) {
        return WQ_S_OK;
    }
    CWqInterfacePtr<WriteReply> reply(new (std::nothrow) WriteReply());
    WQRESULT code = WQ_E_OUTOFMEMORY;
    if (reply) {
        reply->Bind(MakeSharedInterfacePtr(this), {}, PromiseCompleter(request));
        code = WritePropertySet(reply.get());
    }
    if (WQ_FAILED(code)) {
        // Settled before the callback goes, for the same reason as in ReadAsync: the specific code
        // must get there ahead of the notice's WQ_E_FAIL.
        request->Settle(ScriptCodePlant(code));
        if (reply) {
            reply->SetCompletionCallback(nullptr);
        }
    }
    return WQ_S_OK;
}

// Reached through CAsyncRequest::Settle, which makes sure that it runs once for a request, on
// whichever thread settles it.
void CHmiPlantObjectPropertySet::CompleteAsync(WQRESULT result, HmiShd::IScriptPromise* promise,
                                               const CDurationTrace& duration)
{
    CWqInterfacePtr<HmiShd::IScriptEngine> engine;
    // The engine is fetched before settling because the callback that settling may return has to
    // be run through it.
    if (promise != nullptr && WQ_SUCCEEDED(promise->GetScriptEngine(engine.receive())) && engine) {
        CWqVariant settled;
        if (WQ_FAILED(result)) {
            // A rejected promise carries the code as an unsigned 32-bit number; a resolved one
            // carries the set itself, whose properties the script can then read.
            settled.Get().vt = WQVT_UI4;
            settled.Get().ulVal = static_cast<uint32_t>(result);
        } else {
            settled.SetObject(static_cast<IScriptHmiPlantObjectPropertySet*>(this));
        }
        HmiShd::IScriptCallback* callback = nullptr;
        if (WQ_FAILED(result)) {
            promise->Reject(settled.Get(), &callback);
        } else {
            promise->Resolve(settled.Get(), &callback);
        }
        // Settling may return no callback. When there is one, its reference belongs to this method
        // and is released after the call.
        if (callback != nullptr) {
            engine->ExecuteScriptCallback(0, callback, nullptr, 0, nullptr);
            callback->Release();
        }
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
    // The three columns tested here must be arrays of exactly these types before anything else is
    // looked at. Qualities and time stamps are tested further down, with a trace line that names
    // the column.
    const WQVARIANT* const typed[] = {&nodeRefs, &values, &errors};
    static constexpr uint16_t kTypes[] = {ArrayType::kRef, ArrayType::kVariant, ArrayType::kNumber};
    if (!ColumnsMatch(typed, kTypes)) {
        return WQ_E_FAIL;
    }
    const int32_t replyStatus = AnswerStatus(status);
    // A failed read stops here and leaves the properties as they were, whereas a failed write is
    // still passed on to each property found.
    if (WQ_FAILED(replyStatus)) {
        return replyStatus;
    }
    std::lock_guard<std::recursive_mutex> guard(m_setLock);
    struct Check {
        const WQVARIANT& column;
        uint16_t expected;
        const char* format;
    };
    // All the checks run before the first row is applied, so a reply with one bad column changes
    // no property. Each format takes the method's name as %1 and the text from CheckColumn as %2.
    const Check checks[] = {
        {nodeRefs, WQVT_REF, "%1, itemIDArray: %2"},
        {values, WQVT_VARIANT, "%1, valuesArray: %2"},
        {qualities, WQVT_UI4, "%1, qualitiesArray: %2"},
        {timeStamps, WQVT_TIME, "%1, timeStampsArray: %2"},
    };
    for (const Check& check : checks) {
        std::string text;
        if (!CheckColumn(check.column, check.expected, &text)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, check.format, kReadComplete, text);
            return WQ_E_INVALIDARG;
        }
    }
    if (!ColumnView().Open(nodeRefs)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "GetElementCount failed for itemIDArray");
        return WQ_S_OK;
    }
    const CPropertyReadRows rows(nodeRefs, values, qualities, timeStamps, errors);
    CPropertyReadRow row;
    for (uint32_t i = 0; i < rows.Count(); ++i) {
        // A row that cannot be read is passed over, and the rows after it are still applied.
        if (WQ_FAILED(rows.Row(i, &row))) {
            continue;
        }
        // Matched by node and not by position, so the source may answer in any order, and a row
        // for a property removed since the request is ignored.
        const auto it = m_properties.byRef.find(row.node);
        if (it == m_properties.byRef.end()) {
            continue;
        }
        // Only the low 16 bits of the quality are kept: 0x000100C0 becomes 0x00C0, which is 192.
        // The reply's status goes to each property along with the row's own error.
        it->second->SetReadResult(static_cast<uint32_t>(replyStatus), row.node, row.value.Get(),
                                  static_cast<int16_t>(row.quality & 0xFFFFu), row.timeStamp,
                                  row.error);
    }
    return WQ_S_OK;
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
    // Not tested yet: even when the whole write failed, the rows are distributed first, so that
    // each property found records the status together with its own error.
    const int32_t replyStatus = AnswerStatus(status);
    std::lock_guard<std::recursive_mutex> guard(m_setLock);
    std::string text;
    // Both columns are checked before any row is applied, so a malformed reply leaves all
    // properties untouched.
    if (!CheckColumn(nodeRefs, WQVT_REF, &text)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1, idArray: %2", kWriteComplete, text);
        return WQ_E_INVALIDARG;
    }
    if (!CheckColumn(errors, WQVT_UI4, &text)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1, errorArray: %2", kWriteComplete,
                     text);
        return WQ_E_INVALIDARG;
    }
    if (!ColumnView().Open(nodeRefs)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "GetElementCount failed for idArray");
        return WQ_FAILED(replyStatus) ? replyStatus : WQ_S_OK;
    }
    const CPropertyWriteRows rows(nodeRefs, errors);
    CWqREF node;
    uint32_t error = 0;
    for (uint32_t i = 0; i < rows.Count(); ++i) {
        rows.Row(i, &node, &error);
        // As in reading, rows whose node is no longer in the set are passed over.
        const auto it = m_properties.byRef.find(node);
        if (it != m_properties.byRef.end()) {
            it->second->SetWriteResult(static_cast<uint32_t>(replyStatus), node, error);
        }
    }
    // Only the status of the whole reply decides the return value. An error in a single row is
    // stored in its property and does not make this call fail.
    return WQ_FAILED(replyStatus) ? replyStatus : WQ_S_OK;
}

}  // namespace CCLumora
