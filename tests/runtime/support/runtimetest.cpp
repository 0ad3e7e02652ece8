/*
 * Supplies what the runtime tests share: builders that pack strings, references and numbers into
 * variants and arrays, readers that unpack them, a log of callback calls, and the start and
 * teardown of the runtime. Calls that arrive at a reply object such as BrowseReply are copied into
 * its CallLog, and a test waits there until enough have come. The log and the reply each guard
 * their state with a mutex, so callbacks may arrive on another thread than the test's. A static
 * initializer also adds the runtime's live counters to the test library's snapshots. Teardown
 * waits for the runtime to go idle, resets it, and only then runs the base class's teardown.
 */
#include "runtimetest.h"

#include <cstdio>

#include "klav/klavhost.h"
#include "memruntime/scriptservices.h"

namespace lumora_runtime_test {

namespace {

// The runtime's live counts, those of the script services and the
// foundation library's events, in every LiveCounts snapshot.
void RuntimeCounts(std::vector<lumora_test::NamedCount>& out)
{
    // The texts serve as keys: the wiring tests look up "runtime cores" and others by exact name,
    // so renaming one here makes them fail.
    const MemRuntime::LiveCounts c = MemRuntime::GetLiveCounts();
    out.push_back({"runtime cores", c.runtimes});
    out.push_back({"runtime sources", c.sources});
    out.push_back({"runtime enumeration sources", c.enumSources});
    out.push_back({"runtime alarm subscriptions", c.subscriptions});
    out.push_back({"runtime result arrays", c.resultArrays});
    out.push_back({"runtime pending answers", c.pendingAnswers});
    MemRuntime::ScriptServiceCounts s{};
    MemRuntime::GetScriptServiceCounts(&s);
    out.push_back({"script promises", s.promises});
    out.push_back({"script continuations", s.continuations});
    out.push_back({"script engines", s.engines});
    out.push_back({"script callbacks", s.callbacks});
    out.push_back({"context services", s.contextServices});
    out.push_back({"runtime-info holders", s.holders});
    out.push_back({"call contexts", s.callContexts});
    out.push_back({"queued script callbacks", s.pendingCallbacks});
    KlavLiveCounts k{};
    KlavTestGetLiveCounts(&k);
    out.push_back({"foundation events", k.events});
}

// The initializer runs when the program loads, before a fixture takes its first snapshot.
const bool registered = lumora_test::AddCountProvider(&RuntimeCounts);

}  // namespace

std::string ExamplePlantPath()
{
    (void)registered;
    return LUMORA_EXAMPLE_PLANT;
}

// --- Arguments -------------------------------------------------------------------

TVar Str(const wchar_t* text)
{
    TVar t;
    t.v.vt = WQVT_STR;
    // The created string belongs to the variant that is returned.
    t.v.strVal = WqCreateString(text);
    return t;
}

// The variant gets its own copy of r, so the argument may be a temporary, as in RefVar(TypeRef(1,
// 4)).
TVar RefVar(const REF& r)
{
    TVar t;
    t.v.vt = WQVT_REF;
    WqCopyREF(&r, &t.v.refVal);
    return t;
}

TVar UI4(uint32_t v)
{
    TVar t;
    t.v.vt = WQVT_UI4;
    t.v.ulVal = v;
    return t;
}

TVar I4(int32_t v)
{
    TVar t;
    t.v.vt = WQVT_I4;
    t.v.lVal = v;
    return t;
}

namespace {

// Creates a one-dimensional array with lower bound 0 and calls put once for each index from 0 to n
// - 1. With n = 0 put never runs, and the result is an empty array, not an empty variant.
template <class T, class Put>
TVar Array(uint16_t vt, size_t n, Put put)
{
    WQSAFEARRAYBOUND b{static_cast<uint32_t>(n), 0};
    TVar t;
    t.v.parray = WqSafeArrayCreate(vt, 1, &b);
    // Count and At recognise an array by the WQVT_ARRAY bit; the element type stays in the other
    // bits.
    t.v.vt = static_cast<uint16_t>(vt | WQVT_ARRAY);
    for (int32_t i = 0; i < static_cast<int32_t>(n); ++i)
        put(t.v.parray, i);
    return t;
}

}  // namespace

TVar VarListOf(std::vector<TVar> items)
{
    return Array<WQVARIANT>(WQVT_VARIANT, items.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        WqSafeArrayPutElement(sa, &i, &items[static_cast<size_t>(i)].v);
    });
}

TVar StrList(std::initializer_list<const wchar_t*> texts)
{
    std::vector<const wchar_t*> v(texts);
    return Array<WQSTR>(WQVT_STR, v.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        WQSTR s = WqCreateString(v[static_cast<size_t>(i)]);
        // A string is passed as the handle itself, where the other builders pass the element's
        // address. The array stores its own copy, so the temporary string is destroyed in every
        // round.
        WqSafeArrayPutElement(sa, &i, s);
        WqDestroyString(s);
    });
}

TVar RefList(std::initializer_list<REF> refs)
{
    std::vector<REF> v(refs);
    return Array<REF>(WQVT_REF, v.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        WqSafeArrayPutElement(sa, &i, &v[static_cast<size_t>(i)]);
    });
}

TVar I4List(std::initializer_list<int32_t> values)
{
    std::vector<int32_t> v(values);
    return Array<int32_t>(WQVT_I4, v.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        WqSafeArrayPutElement(sa, &i, &v[static_cast<size_t>(i)]);
    });
}

TVar UI4List(std::initializer_list<uint32_t> values)
{
    std::vector<uint32_t> v(values);
    return Array<uint32_t>(WQVT_UI4, v.size(), [&](WQSAFEARRAY* sa, int32_t i) {
        WqSafeArrayPutElement(sa, &i, &v[static_cast<size_t>(i)]);
    });
}

namespace {

// A reference-counted list over variants that the tests pass as input. It starts with one
// reference, which belongs to the caller of NewListOf, and the private destructor leaves Release
// as the way to end it.
class TestList final : public IWqArrayVariant {
public:
    explicit TestList(std::vector<TVar> items) : items_(std::move(items)) {}
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override
    {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const uint32_t left = --refs_;
        if (!left)
            delete this;
        return left;
    }
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return WQ_E_POINTER;
        if (iid == IID_IWqUnknown || iid == IID_IWqArrayVariant) {
            AddRef();
            *out = this;
            return WQ_S_OK;
        }
        *out = nullptr;
        return WQ_E_NOINTERFACE;
    }
    WQRESULT Count(uint32_t* out) override
    {
        *out = static_cast<uint32_t>(items_.size());
        return WQ_S_OK;
    }
    // Hands out a copy that the caller owns, unlike GetPtrAt, which lends a pointer to the list's
    // own element that is valid only as long as the list.
    WQRESULT ElementAt(uint32_t i, WQVARIANT* out) override
    {
        if (i >= items_.size())
            return WQ_E_INVALIDARG;
        return WqVariantCopy(out, &items_[i].v);
    }
    WQRESULT GetPtrAt(uint32_t i, WQVARIANT** out) override
    {
        if (i >= items_.size())
            return WQ_E_INVALIDARG;
        *out = &items_[i].v;
        return WQ_S_OK;
    }

private:
    ~TestList() = default;
    std::vector<TVar> items_;
    std::atomic<uint32_t> refs_{1};
};

}  // namespace

IWqArrayVariant* NewListOf(std::vector<TVar> items)
{
    return new TestList(std::move(items));
}

// --- Reading ------------------------------------------------------------------------

uint32_t Count(const WQVARIANT& v)
{
    uint32_t n = 0;
    // Anything that is not an array, and a null array, counts as 0.
    if ((v.vt & WQVT_ARRAY) && v.parray)
        WqSafeArrayGetElementCount(v.parray, 0, &n);
    return n;
}

// Returns element i as a variant of its own, or an empty one if v is no array or the index is out
// of range. Elements of a variant array carry their own type; others are bare values, so the
// array's element type is put on them: for UI4List({7, 9}), index 1 reads 9 and tags it WQVT_UI4.
TVar At(const WQVARIANT& v, uint32_t i)
{
    TVar out;
    if (!(v.vt & WQVT_ARRAY) || !v.parray)
        return out;
    uint16_t vt = 0;
    WqSafeArrayGetVartype(v.parray, &vt);
    const int32_t index = static_cast<int32_t>(i);
    if (vt == WQVT_VARIANT) {
        WqSafeArrayGetElement(v.parray, &index, &out.v);
    } else {
        WQVARIANT tmp{};
        if (WqSafeArrayGetElement(v.parray, &index, &tmp.ullVal) >= 0) {
            tmp.vt = vt;
            // A plain assignment hands what tmp holds over to out; tmp is never cleared itself.
            out.v = tmp;
        }
    }
    return out;
}

// Uses the stored length, so embedded null characters survive. Any other type gives empty text, so
// a test that cares must check vt as well.
std::wstring Text(const WQVARIANT& v)
{
    if (v.vt != WQVT_STR)
        return L"";
    return std::wstring(WqStringText(v.strVal), WqStringLen(v.strVal));
}

REF RefIn(const WQVARIANT& v)
{
    if (v.vt == WQVT_REF && v.refVal)
        return *v.refVal;
    return REF{};
}

// Reads the field without looking at vt; the caller has to know that the variant holds an unsigned
// 32-bit value.
uint32_t U32(const WQVARIANT& v)
{
    return v.ulVal;
}

std::wstring RefText(const REF& r)
{
    wchar_t buf[80];
    // Six numbers of up to ten digits and five dots make 65 characters, so 80 is enough with the
    // terminator.
    std::swprintf(buf, 80, L"%u.%u.%u.%u.%u.%u", r.n[0], r.n[1], r.n[2], r.n[3], r.n[4], r.n[5]);
    return buf;
}

// --- CallLog ------------------------------------------------------------------------

void CallLog::Add(Call c)
{
    // Each call gets its own allocation, so the references that At returns, and seen below, stay
    // valid when the vector grows.
    auto stored = std::make_unique<Call>(std::move(c));
    const Call* seen = stored.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(stored));
    }
    changed_.notify_all();
    // The hook runs outside the lock so that it may use the log itself. Waiters have been notified
    // by then, so a test can wake up before the hook has finished.
    if (hook)
        hook(*seen);
}

size_t CallLog::Size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

bool CallLog::WaitFor(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate counts all calls in the log, not those since WaitFor began, so calls that came
    // earlier satisfy it at once. On timeout the result is false.
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

const Call& CallLog::At(size_t i) const
{
    // An index past the end gives this shared empty call instead of failing.
    static const Call none;
    std::lock_guard<std::mutex> lock(mutex_);
    return i < calls_.size() ? *calls_[i] : none;
}

// --- BrowseReply ------------------------------------------------------------------------

WQRESULT BrowseReply::OnReply(WQVARIANT context, WQVARIANT status, uint32_t itemCount,
                              HmiGfx::IEnumSource* source, bool more)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The new source gets its reference before the old one is released, so being given the
        // same source twice can't destroy it in between.
        if (source)
            source->AddRef();
        if (source_)
            source_->Release();
        source_ = source;
    }
    Call c;
    c.what = more ? "OnReply+more" : "OnReply";
    c.thread = std::this_thread::get_id();
    c.args.push_back(TVar::CopyOf(context));
    c.args.push_back(TVar::CopyOf(status));
    c.itemCount = itemCount;
    c.hasEnumSource = source != nullptr;
    // Logging comes last because it wakes the waiting test, which may then call Source at once and
    // must find the new one.
    log.Add(std::move(c));
    return result;
}

// The pointer is lent without a reference and holds only until the next OnReply or the end of the
// reply.
HmiGfx::IEnumSource* BrowseReply::Source() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return source_;
}

BrowseReply::~BrowseReply()
{
    if (source_)
        source_->Release();
}

// --- Fixture --------------------------------------------------------------------------

void RuntimeTest::Start(const char* plantXml, const MemRuntime::RuntimeOptions& options)
{
    std::string error;
    rt = MemRuntime::Runtime::StartFromText(plantXml, options, &error);
    ASSERT_TRUE(rt) << error;
}

void RuntimeTest::TearDown()
{
    // Some tests reset rt themselves or never start one; they go straight to the base teardown.
    if (rt) {
        EXPECT_TRUE(rt->WaitIdle());
        rt.reset();
    }
    lumora_test::LiveCountTest::TearDown();
}

}  // namespace lumora_runtime_test
