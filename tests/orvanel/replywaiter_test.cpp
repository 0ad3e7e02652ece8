// The request runner: one exchange driven through CReplyWaiter::Run with a
// small handler, the source played by the send step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/tracing.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqinterfaceptr.h"
#include "klav/klavhost.h"
#include "livecounts.h"
#include "orvanel/replyobjects.h"
#include "orvanel/replywaiter.h"
#include "traced.h"
#include "zephtrace/zephtrace_testing.h"

namespace {

using CCLumora::CExchangeNames;
using CCLumora::CReplyRequest;
using CCLumora::CReplyWaiter;
using lumora_test::Traced;

constexpr const char* kOperation = "Test::OnReadComplete";
constexpr CExchangeNames kNames = {"Test::Wait", "%1 refused %2", "Test::Send"};
const WQRESULT kRefusal = WQ_E_NOTSUPPORTED;

// A handler whose node-read answers count through its waiter.
class WaitingHandler {
public:
    uint32_t AddRef() { return m_refCount.AddRef(); }
    uint32_t Release() { return m_refCount.Release(); }  // the test owns the object
    uint32_t Count() const { return m_refCount.Count(); }

    WQRESULT OnReadComplete(const CReplyRequest& request, const WQVARIANT&, const WQVARIANT&,
                            const WQVARIANT&, const WQVARIANT&, const WQVARIANT&, const WQVARIANT&,
                            const WQVARIANT&, const WQVARIANT&)
    {
        waiter.Complete(request, kOperation, [this] { ++answers; });
        return WQ_S_OK;
    }
    void OnReplyReleased(const CReplyRequest& request) { waiter.Released(request); }

    CReplyWaiter waiter;
    int answers = 0;

private:
    CWqAtomicRefCount m_refCount;
};

using Reply = CCLumora::CPlantObjectReadReply<WaitingHandler>;

WQRESULT Answer(HmiGfx::ICpmNodeReadReply& reply)
{
    WQVARIANT v;
    WqVariantInit(&v);
    return reply.OnReply(v, v, v, v, v, v, v, v);
}

// What the source does with the reply it is sent.
enum class Source { AnswersInside, Keeps, Refuses, DropsInside };

class ReplyWaiterTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        zephtrace::testing::SetFlagsWord("Orvanel", CCLumora::kTraceLevelNotice);
        zephtrace::testing::SetCapture(true);
    }
    void TearDown() override
    {
        KlavTestClearWaitHooks();
        zephtrace::testing::SetCapture(false);
        zephtrace::testing::SetFlagsWord("Orvanel", 0);
        EXPECT_EQ(handler.Count(), 0u) << "a reply still holds the handler";
        LiveCountTest::TearDown();
    }

    // One exchange whose source does `what`; a kept reply lands in `kept`.
    WQRESULT Exchange(Source what)
    {
        return handler.waiter.Run<Reply>(&handler, kNames, [&](Reply* reply) -> WQRESULT {
            switch (what) {
                case Source::AnswersInside:
                    Answer(*reply);
                    return WQ_S_OK;
                case Source::Keeps:
                    kept = CWqInterfacePtr<Reply>(reply);
                    return WQ_S_OK;
                case Source::Refuses:
                    return kRefusal;
                case Source::DropsInside:
                    return WQ_S_OK;  // the runner's reference is the last
            }
            return WQ_E_FAIL;
        });
    }

    WaitingHandler handler;
    CWqInterfacePtr<Reply> kept;
};

// The wait has no limit: an answer that is there already ends it at once,
// the time-out hook leaves it alone, and a refusal or a reply released
// unanswered ends it with a failure.
TEST_F(ReplyWaiterTest, WaitsForTheAnswer)
{
    const struct {
        const char* label;
        Source source;
        WQRESULT result;
        int answers;
        std::vector<std::string> traces;
    } cases[] = {
        {"answered inside the call", Source::AnswersInside, WQ_S_OK, 1, {}},
        {"refused", Source::Refuses, kRefusal, 0, {"Test::Send refused 2147483667"}},
        {"released unanswered",
         Source::DropsInside,
         WQ_E_FAIL,
         0,
         {"Test::Wait: the reply was released without an answer"}},
    };
    KlavTestSetInstantTimeouts(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zephtrace::testing::ClearCaptured();
        handler.answers = 0;
        EXPECT_EQ(Exchange(c.source), c.result);
        EXPECT_EQ(handler.answers, c.answers);
        EXPECT_EQ(Traced(), c.traces);
    }
}

// A forced wait result other than signalled fails the exchange: a time-out
// with WQ_E_TIMEOUT, anything else with WQ_E_FAIL; the next exchange is
// answered as usual.
TEST_F(ReplyWaiterTest, ForcedWaitResults)
{
    const struct {
        uint32_t forced;
        WQRESULT result;
        const char* trace;
    } cases[] = {
        {KLAV_WAIT_TIMEOUT, WQ_E_TIMEOUT, "Test::Wait has timeout!"},
        {7, WQ_E_FAIL, "Test::Wait: unexpected event result = 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        zephtrace::testing::ClearCaptured();
        KlavTestForceWaitResults(1, c.forced);
        EXPECT_EQ(Exchange(Source::AnswersInside), c.result);
        EXPECT_EQ(Traced(), std::vector<std::string>{c.trace});
        EXPECT_EQ(Exchange(Source::AnswersInside), WQ_S_OK) << "the next exchange is answered";
    }
}

}  // namespace
