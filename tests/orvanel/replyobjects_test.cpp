// Reply object templates, driven directly with a small recording handler.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/wqatomicrefcount.h"
#include "framework/wqinterfaceptr.h"
#include "livecounts.h"
#include "orvanel/replyobjects.h"

namespace {

using CCLumora::CReplyRequest;

// What a handler operation received.
struct Call {
    // Holds the name passed to Record, so a test can compare it with a case's kOp and notice an
    // answer that reached the wrong operation.
    std::string op;
    // Kept apart from args, so the same expected list serves handlers with and without a request.
    // Because 0 means none, a test that checks this field has to bind a nonzero id.
    uint64_t request = 0;  // 0 when the operation took no request
    std::vector<uint64_t> args;
};

// False for an empty argument list as well as for one that starts with another type; the partial
// specialization below turns it true only when CReplyRequest comes first.
template <class... A>
inline constexpr bool kFirstIsRequest = false;
template <class... A>
inline constexpr bool kFirstIsRequest<CReplyRequest, A...> = true;

// A reference-counted handler that records every completion. With
// kTakesRequest its operations take the request id first and it wants to
// hear about replies released unanswered; without, it has the plain
// operations only.
template <bool kTakesRequest>
class RecordingHandler {
public:
    // Exists only when the argument list fits the handler kind; otherwise substitution fails and
    // the operation is no candidate for the call. A reply that passed a request to the plain
    // handler, or left it out for the other kind, would therefore not compile. The operations take
    // const A&, so A is deduced without const or reference and matches CReplyRequest exactly.
    template <class... A>
    using Result = std::enable_if_t<kFirstIsRequest<A...> == kTakesRequest, WQRESULT>;

    // The tests keep handlers on the stack, so reaching 0 must not delete anything. The count only
    // shows who still holds the handler, and it can rise again when another reply is bound.
    uint32_t AddRef() { return m_refCount.AddRef(); }
    uint32_t Release() { return m_refCount.Release(); }  // the test owns the object
    uint32_t Count() const { return m_refCount.Count(); }

    template <class... A>
    Result<A...> OnReadComplete(const A&... a)
    {
        return Record("OnReadComplete", a...);
    }
    template <class... A>
    Result<A...> OnNodeTypeReadComplete(const A&... a)
    {
        return Record("OnNodeTypeReadComplete", a...);
    }
    template <class... A>
    Result<A...> OnPropertyReadComplete(const A&... a)
    {
        return Record("OnPropertyReadComplete", a...);
    }
    template <class... A>
    Result<A...> OnPropertyWriteComplete(const A&... a)
    {
        return Record("OnPropertyWriteComplete", a...);
    }
    template <class... A>
    Result<A...> OnAttributeReadComplete(const A&... a)
    {
        return Record("OnAttributeReadComplete", a...);
    }
    template <class... A>
    Result<A...> OnEnumSource(const A&... a)
    {
        return Record("OnEnumSource", a...);
    }
    template <class... A>
    Result<A...> OnGetObjects(const A&... a)
    {
        return Record("OnGetObjects", a...);
    }

    // The defaulted parameter makes the condition depend on this member's own template arguments.
    // With a condition on kTakesRequest alone, instantiating the class for the plain handler would
    // be an error; this way the operation is just not callable there.
    template <bool kWants = kTakesRequest>
    std::enable_if_t<kWants> OnReplyReleased(const CReplyRequest& request)
    {
        // Only the id is kept, so a test can tell which request ended without an answer and, from
        // the length of the list, how often that was reported.
        released.push_back(request.id);
    }

    std::vector<Call> calls;
    std::vector<uint64_t> released;
    // Returned by every recorded operation. A test sets it to a recognizable value, such as 5 or a
    // failure code, to see that the reply hands the handler's result back to whoever answered.
    WQRESULT answer = 0;

private:
    // Overload resolution picks one Add per argument. This one fills the separate field instead of
    // args, so the request never shifts the positions of the values that follow it.
    static void Add(Call& c, const CReplyRequest& r) { c.request = r.id; }
    // Reads ulVal without looking at the type code, so cases have to pass values made by N.
    static void Add(Call& c, const WQVARIANT& v) { c.args.push_back(v.ulVal); }
    static void Add(Call& c, uint32_t n) { c.args.push_back(n); }
    static void Add(Call& c, bool b) { c.args.push_back(b ? 1 : 0); }
    // Records only whether a source was passed, not which one: null gives 0, anything else 1.
    static void Add(Call& c, HmiGfx::IEnumSource* e) { c.args.push_back(e != nullptr ? 1 : 0); }

    // Collects one call and returns the preset answer. The fold over the comma operator runs left
    // to right, so args keeps the order in which the reply passed them: N(1), N(2), 3u, nullptr,
    // true becomes 1, 2, 3, 0, 1. An empty argument list leaves args empty.
    template <class... A>
    WQRESULT Record(const char* op, const A&... a)
    {
        Call c;
        c.op = op;
        (Add(c, a), ...);
        calls.push_back(std::move(c));
        return answer;
    }

    CWqAtomicRefCount m_refCount;
};

// A type-8 value holding `n`.
WQVARIANT N(uint32_t n)
{
    WQVARIANT v;
    WqVariantInit(&v);
    v.vt = WQVT_UI4;
    v.ulVal = n;
    return v;
}

// Every reply interface id, to check that a reply answers only its own.
const IID* const kReplyIids[] = {
    &HmiGfx::IID_ICpmNodeReadReply,          &HmiGfx::IID_ICpmNodeTypeReadReply,
    &HmiGfx::IID_ICpmNodePropertyReadReply,  &HmiGfx::IID_ICpmNodePropertyWriteReply,
    &HmiGfx::IID_ICpmNodeAttributeReadReply, &HmiGfx::IID_IBrowsingSourceReadReply,
    &HmiGfx::IID_IEnumSourceReadReply};

// One case per template: how to answer it and what the handler then sees.
struct NodeRead {
    // An alias template rather than a fixed type, so the fixture can build the same reply over
    // both the recording and the plain handler.
    template <class H>
    using Reply = CCLumora::CPlantObjectReadReply<H>;
    static constexpr const char* kOp = "OnReadComplete";
    static const IID& Iid() { return HmiGfx::IID_ICpmNodeReadReply; }
    // Each position gets a different number, so a dropped, repeated or swapped argument makes the
    // recorded list differ from Expected.
    template <class R>
    static WQRESULT Answer(R& r)
    {
        return r.OnReply(N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8));
    }
    static std::vector<uint64_t> Expected() { return {1, 2, 3, 4, 5, 6, 7, 8}; }
};
struct NodeTypeRead {
    template <class H>
    using Reply = CCLumora::CPlantObjectTypeReadReply<H>;
    // NodeTypeRead and PropertyWrite both answer with 1, 2, 3; only the operation name tells a
    // mix-up of the two apart.
    static constexpr const char* kOp = "OnNodeTypeReadComplete";
    static const IID& Iid() { return HmiGfx::IID_ICpmNodeTypeReadReply; }
    template <class R>
    static WQRESULT Answer(R& r)
    {
        return r.OnReply(N(1), N(2), N(3));
    }
    static std::vector<uint64_t> Expected() { return {1, 2, 3}; }
};
struct PropertyRead {
    template <class H>
    using Reply = CCLumora::CPlantObjectPropertyReadReply<H>;
    static constexpr const char* kOp = "OnPropertyReadComplete";
    static const IID& Iid() { return HmiGfx::IID_ICpmNodePropertyReadReply; }
    template <class R>
    static WQRESULT Answer(R& r)
    {
        return r.OnReply(N(1), N(2), N(3), N(4), N(5), N(6));
    }
    static std::vector<uint64_t> Expected() { return {1, 2, 3, 4, 5, 6}; }
};
struct PropertyWrite {
    template <class H>
    using Reply = CCLumora::CPlantObjectPropertyWriteReply<H>;
    static constexpr const char* kOp = "OnPropertyWriteComplete";
    static const IID& Iid() { return HmiGfx::IID_ICpmNodePropertyWriteReply; }
    template <class R>
    static WQRESULT Answer(R& r)
    {
        return r.OnReply(N(1), N(2), N(3));
    }
    static std::vector<uint64_t> Expected() { return {1, 2, 3}; }
};
struct AttributeRead {
    template <class H>
    using Reply = CCLumora::CPlantObjectAttributeReadReply<H>;
    static constexpr const char* kOp = "OnAttributeReadComplete";
    static const IID& Iid() { return HmiGfx::IID_ICpmNodeAttributeReadReply; }
    template <class R>
    static WQRESULT Answer(R& r)
    {
        return r.OnReply(N(1), N(2), N(3), N(4), N(5));
    }
    static std::vector<uint64_t> Expected() { return {1, 2, 3, 4, 5}; }
};
struct BrowseRead {
    template <class H>
    using Reply = CCLumora::CBrowseSourceReadReply<H>;
    static constexpr const char* kOp = "OnEnumSource";
    static const IID& Iid() { return HmiGfx::IID_IBrowsingSourceReadReply; }
    template <class R>
    static WQRESULT Answer(R& r)
    {
        // The one case with mixed argument types: two variants, a plain number, a source pointer
        // and a flag. The null source is recorded as 0 and the flag as 1, hence the 3, 0, 1 at the
        // end of Expected.
        return r.OnReply(N(1), N(2), 3u, nullptr, true);
    }
    static std::vector<uint64_t> Expected() { return {1, 2, 3, 0, 1}; }
};
struct EnumRead {
    template <class H>
    using Reply = CCLumora::CEnumSourceReply<H>;
    static constexpr const char* kOp = "OnGetObjects";
    static const IID& Iid() { return HmiGfx::IID_IEnumSourceReadReply; }
    template <class R>
    static WQRESULT Answer(R& r)
    {
        return r.OnReply(N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8), N(9), N(10), N(11), N(12));
    }
    static std::vector<uint64_t> Expected() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; }
};

template <class Case>
class ReplyTemplateTest : public lumora_test::LiveCountTest {
protected:
    using Handler = RecordingHandler<true>;
    using PlainHandler = RecordingHandler<false>;
    using Reply = typename Case::template Reply<Handler>;
    using PlainReply = typename Case::template Reply<PlainHandler>;

    // A new reply with one reference for the test, bound to `handler`.
    template <class R, class H>
    static CWqInterfacePtr<R> Bound(H& handler, uint64_t request,
                                    typename R::CompletionCallback callback = {})
    {
        // A new reply starts with a count of 0, so the pointer's reference is the only one and
        // resetting the pointer destroys the reply.
        CWqInterfacePtr<R> reply(new R());
        // The temporary shared pointer is gone once Bind returns; what remains in the handler's
        // count is the reference the reply keeps. An omitted callback arrives as an empty
        // function.
        reply->Bind(MakeSharedInterfacePtr(&handler), CReplyRequest{request}, std::move(callback));
        return reply;
    }
};

using ReplyCases = ::testing::Types<NodeRead, NodeTypeRead, PropertyRead, PropertyWrite,
                                    AttributeRead, BrowseRead, EnumRead>;
TYPED_TEST_SUITE(ReplyTemplateTest, ReplyCases);

// Follows one reply through its states: bound, answered, answered again, destroyed. The handler's
// count goes from 1 to 0 at the first answer, while the reply itself is still alive.
TYPED_TEST(ReplyTemplateTest, DeliversOnceInOrderWithTheRequest)
{
    typename TestFixture::Handler handler;
    handler.answer = 5;
    auto reply = TestFixture::template Bound<typename TestFixture::Reply>(handler, 7);
    EXPECT_EQ(handler.Count(), 1u) << "the reply holds the handler";

    EXPECT_EQ(TypeParam::Answer(*reply.get()), 5);
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls[0].op, TypeParam::kOp);
    EXPECT_EQ(handler.calls[0].request, 7u);
    EXPECT_EQ(handler.calls[0].args, TypeParam::Expected());
    EXPECT_EQ(handler.Count(), 0u) << "the handler is dropped after the answer";
    EXPECT_FALSE(CCLumora::test_hooks::IsBound(*reply.get()));

    EXPECT_EQ(TypeParam::Answer(*reply.get()), WQ_E_FAIL) << "a second answer reaches no handler";
    EXPECT_EQ(handler.calls.size(), 1u);
    // Destroys the reply before released is checked, since a report of an unanswered reply would
    // come only at that point.
    reply.reset();
    EXPECT_TRUE(handler.released.empty()) << "an answered reply is not reported as released";
}

TYPED_TEST(ReplyTemplateTest, PlainHandlerGetsOnlyTheAnswer)
{
    typename TestFixture::PlainHandler handler;
    // Bound with request 7 although this handler cannot take one; the recorded 0 shows that the id
    // was left out and did not slip into args.
    auto reply = TestFixture::template Bound<typename TestFixture::PlainReply>(handler, 7);
    EXPECT_EQ(TypeParam::Answer(*reply.get()), 0);
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls[0].request, 0u);
    EXPECT_EQ(handler.calls[0].args, TypeParam::Expected());
    EXPECT_EQ(handler.Count(), 0u);
}

TYPED_TEST(ReplyTemplateTest, AnswersOnlyItsOwnInterface)
{
    typename TestFixture::Handler handler;
    auto reply = TestFixture::template Bound<typename TestFixture::Reply>(handler, 1);
    // Baseline for the checks below: a successful query adds exactly one reference, a refused one
    // adds none.
    const uint32_t count = CCLumora::test_hooks::RefCount(*reply.get());

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(reply->QueryInterface(TypeParam::Iid(), nullptr), WQ_E_POINTER);
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*reply.get()), count);

    for (const IID* iid : {&IID_IWqUnknown, &TypeParam::Iid()}) {
        out = nullptr;
        ASSERT_EQ(reply->QueryInterface(*iid, &out), WQ_S_OK);
        // The same address is expected for both ids. The Release below depends on it, because it
        // casts the untyped pointer straight to IWqUnknown.
        EXPECT_EQ(out, static_cast<void*>(reply.get()));
        EXPECT_EQ(CCLumora::test_hooks::RefCount(*reply.get()), count + 1);
        static_cast<IWqUnknown*>(out)->Release();
    }
    for (const IID* iid : kReplyIids) {
        if (*iid == TypeParam::Iid()) {
            continue;
        }
        // A non-null start value, so that the null found afterwards must have been written by the
        // refused query.
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(reply->QueryInterface(*iid, &out), WQ_E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(reply->QueryInterface(IID_IWqDispatch, &out), WQ_E_NOINTERFACE);
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*reply.get()), count);
}

TYPED_TEST(ReplyTemplateTest, ReleasedUnansweredReturnsTheHandler)
{
    typename TestFixture::Handler handler;
    // The callback holds a copy of this pointer. Once the test drops its own, the weak pointer
    // expires exactly when the callback is destroyed, which makes the callback's lifetime visible.
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = captured;
    bool called = false;
    auto reply = TestFixture::template Bound<typename TestFixture::Reply>(
        handler, 9,
        [&called, captured](typename TestFixture::Handler*, WQRESULT) { called = true; });
    captured.reset();
    // Drops the last reference without an answer: the handler hears of request 9 through
    // OnReplyReleased, no completion is recorded and the callback is destroyed without being run.
    reply.reset();

    EXPECT_TRUE(handler.calls.empty());
    EXPECT_FALSE(called);
    EXPECT_TRUE(watch.expired()) << "the callback went with the reply";
    EXPECT_EQ(handler.released, std::vector<uint64_t>{9});
    EXPECT_EQ(handler.Count(), 0u);

    // This handler has no OnReplyReleased, so the reply must both compile without it and still
    // give its reference back.
    typename TestFixture::PlainHandler plain;
    TestFixture::template Bound<typename TestFixture::PlainReply>(plain, 9).reset();
    EXPECT_TRUE(plain.calls.empty());
    EXPECT_EQ(plain.Count(), 0u);
}

class ReplyObjectTest : public lumora_test::LiveCountTest {};

using Handler = RecordingHandler<true>;
using NodeReply = CCLumora::CPlantObjectReadReply<Handler>;

TEST_F(ReplyObjectTest, CallbackRunsOnceWithAFailingResult)
{
    Handler handler;
    handler.answer = WQ_E_INVALIDARG;
    std::vector<std::pair<Handler*, WQRESULT>> seen;
    // Starts at 0, so the 1 expected later proves both that the callback ran and that the reply
    // still held the handler at that moment.
    uint32_t heldDuringCallback = 0;
    CWqInterfacePtr<NodeReply> reply(new NodeReply());
    reply->Bind(MakeSharedInterfacePtr(&handler), CReplyRequest{3},
                [&seen, &heldDuringCallback](Handler* h, WQRESULT r) {
                    seen.emplace_back(h, r);
                    heldDuringCallback = h->Count();
                });

    EXPECT_EQ(NodeRead::Answer(*reply.get()), WQ_E_INVALIDARG);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, &handler);
    EXPECT_EQ(seen[0].second, WQ_E_INVALIDARG);
    EXPECT_EQ(heldDuringCallback, 1u) << "the callback runs before the reply drops the handler";
    EXPECT_EQ(handler.Count(), 0u) << "a failing completion still drops the handler";

    EXPECT_EQ(NodeRead::Answer(*reply.get()), WQ_E_FAIL);
    EXPECT_EQ(seen.size(), 1u) << "the callback was emptied";
}

TEST_F(ReplyObjectTest, CallbackCapturesGoWithTheReply)
{
    Handler handler;
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = captured;
    CWqInterfacePtr<NodeReply> answered(new NodeReply());
    // The lambda copies the pointer, and an empty request is enough because nothing here looks at
    // the id.
    answered->Bind(MakeSharedInterfacePtr(&handler), {}, [captured](Handler*, WQRESULT) {});
    captured.reset();
    EXPECT_FALSE(watch.expired());
    // The reply is still referenced here, so an expired watch can only come from the answer
    // emptying the callback, not from the reply's destruction.
    NodeRead::Answer(*answered.get());
    EXPECT_TRUE(watch.expired()) << "the callback is emptied after its call";
    answered.reset();
}

TEST_F(ReplyObjectTest, UnboundReplyFails)
{
    CWqInterfacePtr<NodeReply> reply(new NodeReply());
    EXPECT_FALSE(CCLumora::test_hooks::IsBound(*reply.get()));
    // With no handler bound the answer is refused with the same code as a second answer to a reply
    // already used.
    EXPECT_EQ(NodeRead::Answer(*reply.get()), WQ_E_FAIL);
}

TEST_F(ReplyObjectTest, CountsAndDestroysItselfAtZero)
{
    Handler handler;
    // A raw pointer, so that the test does all the counting itself; a smart pointer would add a
    // reference of its own and hide the initial 0.
    NodeReply* reply = new NodeReply();
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*reply), 0u);
    EXPECT_EQ(reply->AddRef(), 1u);
    EXPECT_EQ(reply->AddRef(), 2u);
    reply->Bind(MakeSharedInterfacePtr(&handler), CReplyRequest{4});
    // One reference is left, so the reply lives on and keeps its handler.
    EXPECT_EQ(reply->Release(), 1u);
    EXPECT_EQ(handler.Count(), 1u);
    // The last Release destroys the reply, so the pointer must not be used after this line; what
    // follows looks only at the handler, which sees request 4 reported as released.
    EXPECT_EQ(reply->Release(), 0u);
    EXPECT_EQ(handler.Count(), 0u) << "the destroyed reply gave its handler back";
    EXPECT_EQ(handler.released, std::vector<uint64_t>{4});
}

}  // namespace
