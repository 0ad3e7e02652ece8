#include "sources/core.h"

#include <cstddef>
#include <iterator>

namespace MemRuntime::internal {

namespace {

size_t Index(Source s)
{
    return static_cast<size_t>(s);
}
size_t Index(Op o)
{
    return static_cast<size_t>(o);
}

}  // namespace

Core::Core(std::unique_ptr<Plant> plant)
    : language(plant->language),
      m_plant(std::move(plant)),
      m_counted(LiveCounters().runtimes),
      m_cpmWorker(std::make_unique<Worker>("mr-cpm")),
      m_browseWorker(std::make_unique<Worker>("mr-browse")),
      m_alarmWorker(std::make_unique<Worker>("mr-alarm"))
{
}

// Harmless after an explicit Shutdown, which returns at once the second time.
Core::~Core()
{
    Shutdown();
}

Worker* Core::WorkerOf(Source s) const
{
    switch (s) {
        case Source::Browsing:
        case Source::Enum:
            return m_browseWorker.get();
        case Source::Alarm:
            return m_alarmWorker.get();
        default:
            return m_cpmWorker.get();
    }
}

AnswerPlan Core::BeginRequest(Source source, Op op)
{
    m_requests[Index(source)][Index(op)].fetch_add(1, std::memory_order_relaxed);
    if (m_stopping.load()) {
        return AnswerPlan::Refused(WQ_E_NOTINITIALIZED);
    }
    if (!m_planned.load(std::memory_order_acquire)) {
        return AnswerPlan{};
    }
    std::lock_guard<std::mutex> lock(m_planMutex);
    Plans& p = m_plans[Index(source)];
    for (auto it = p.next.begin(); it != p.next.end(); ++it) {
        if (it->op == Op::Any || it->op == op) {
            AnswerPlan plan = *it;
            p.next.erase(it);
            return plan;
        }
    }
    if (p.standing[Index(op)]) {
        return *p.standing[Index(op)];
    }
    if (p.standing[Index(Op::Any)]) {
        return *p.standing[Index(Op::Any)];
    }
    return AnswerPlan{};
}

void Core::FailNextClose(WQRESULT status, uint32_t count)
{
    std::lock_guard<std::mutex> lock(m_planMutex);
    for (uint32_t i = 0; i < count; ++i) {
        m_closeFailures.push_back(status);
    }
}

WQRESULT Core::TakeCloseFailure()
{
    std::lock_guard<std::mutex> lock(m_planMutex);
    if (m_closeFailures.empty()) {
        return WQ_S_OK;
    }
    const WQRESULT status = m_closeFailures.front();
    m_closeFailures.pop_front();
    return status;
}

void Core::Log(Source source, Op op, std::vector<std::string> args)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_log.push_back(RequestRecord{source, op, std::move(args)});
}

WQRESULT Core::Dispatch(Source source, const AnswerPlan& plan,
                        std::unique_ptr<PendingAnswer> answer)
{
    Worker* w = WorkerOf(source);
    switch (plan.delivery) {
        case Delivery::Refuse:
            return plan.status;
        case Delivery::Inline:
            answer->Deliver();
            return WQ_S_OK;
        case Delivery::Hold: {
            {
                std::lock_guard<std::mutex> lock(m_heldMutex);
                if (m_stopping.load()) {
                    return WQ_E_NOTINITIALIZED;
                }
                m_held[Index(source)].push_back(std::move(answer));
            }
            m_heldChanged.notify_all();
            return WQ_S_OK;
        }
        case Delivery::Drop:
            return w->Post(std::move(answer), 0) ? WQ_S_OK : WQ_E_NOTINITIALIZED;
        case Delivery::Twice:
            return w->Post(std::move(answer), 2) ? WQ_S_OK : WQ_E_NOTINITIALIZED;
        case Delivery::FailStatus:
            answer->Fail(plan.status);
            break;
        case Delivery::FailKeepColumns:
            answer->FailKeepingColumns(plan.status);
            break;
        case Delivery::Malformed:
            answer->Malform(plan.malformation, plan.column);
            break;
        case Delivery::Worker:
            break;
    }
    return w->Post(std::move(answer), 1) ? WQ_S_OK : WQ_E_NOTINITIALIZED;
}

// Bypasses plans, counts and holding.
bool Core::Post(Source source, std::unique_ptr<PendingAnswer> answer)
{
    return WorkerOf(source)->Post(std::move(answer), 1);
}

void Core::SetAnswer(Source source, const AnswerPlan& plan)
{
    std::lock_guard<std::mutex> lock(m_planMutex);
    Plans& p = m_plans[Index(source)];
    if (plan.op == Op::Any) {
        for (auto& s : p.standing) {
            s.reset();
        }
    }
    p.standing[Index(plan.op)] = plan;
    m_planned.store(true, std::memory_order_release);
}

void Core::SetNextAnswer(Source source, const AnswerPlan& plan, uint32_t count)
{
    std::lock_guard<std::mutex> lock(m_planMutex);
    for (uint32_t i = 0; i < count; ++i) {
        m_plans[Index(source)].next.push_back(plan);
    }
    m_planned.store(true, std::memory_order_release);
}

void Core::ResetAnswers()
{
    std::lock_guard<std::mutex> lock(m_planMutex);
    for (Plans& p : m_plans) {
        for (auto& s : p.standing) {
            s.reset();
        }
        p.next.clear();
    }
    m_planned.store(false, std::memory_order_release);
}

size_t Core::HeldCount(Source source) const
{
    std::lock_guard<std::mutex> lock(m_heldMutex);
    return m_held[Index(source)].size();
}

bool Core::WaitForHeld(Source source, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_heldMutex);
    return m_heldChanged.wait_for(lock, timeout,
                                  [&] { return m_held[Index(source)].size() >= count; });
}

std::vector<std::unique_ptr<PendingAnswer>> Core::TakeHeld(Source source, size_t count)
{
    std::vector<std::unique_ptr<PendingAnswer>> taken;
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        auto& held = m_held[Index(source)];
        if (count >= held.size()) {
            taken.swap(held);
        } else {
            const auto end = held.begin() + static_cast<std::ptrdiff_t>(count);
            taken.assign(std::make_move_iterator(held.begin()), std::make_move_iterator(end));
            held.erase(held.begin(), end);
        }
    }
    m_heldChanged.notify_all();
    return taken;
}

size_t Core::ReleaseHeld(Source source, size_t count)
{
    std::vector<std::unique_ptr<PendingAnswer>> taken = TakeHeld(source, count);
    Worker* w = WorkerOf(source);
    for (auto& a : taken) {
        // A stopping worker refuses: the answer is then dropped here.
        w->Post(std::move(a), 1);
    }
    // The emptied pointers are still in the vector, so this counts what was taken, including
    // answers the worker refused.
    return taken.size();
}

size_t Core::DropHeld(Source source, size_t count)
{
    return TakeHeld(source, count).size();  // released here, outside the lock
}

bool Core::WaitIdle(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A job of one worker may post to another: go round until all are idle
    // in one pass.
    for (int round = 0; round < 16; ++round) {
        bool all = true;
        for (Worker* w : {m_cpmWorker.get(), m_browseWorker.get(), m_alarmWorker.get()}) {
            if (!w->WaitIdle(deadline)) {
                return false;
            }
        }
        for (Worker* w : {m_cpmWorker.get(), m_browseWorker.get(), m_alarmWorker.get()}) {
            if (!w->WaitIdle(std::chrono::steady_clock::now())) {
                all = false;
            }
        }
        if (all) {
            return true;
        }
    }
    return false;
}

std::thread::id Core::WorkerThread(Source source) const
{
    // Lists the sources by name because WorkerOf would map an unknown value to the cpm worker;
    // here it gives an empty id.
    switch (source) {
        case Source::Cpm:
        case Source::Browsing:
        case Source::Enum:
        case Source::Alarm:
            return WorkerOf(source)->Id();
        default:
            return {};
    }
}

uint64_t Core::RequestCount(Source source, Op op) const
{
    const auto& row = m_requests[Index(source)];
    if (op != Op::Any) {
        return row[Index(op)].load(std::memory_order_relaxed);
    }
    uint64_t sum = 0;
    for (const auto& c : row) {
        sum += c.load(std::memory_order_relaxed);
    }
    return sum;
}

void Core::EnableRequestLog(bool on)
{
    m_logging.store(on);
}

std::vector<RequestRecord> Core::RequestLog() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log;
}

void Core::ClearRequestLog()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_log.clear();
}

void Core::Shutdown()
{
    std::lock_guard<std::mutex> once(m_shutdownMutex);
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    m_stopping.store(true);

    std::vector<std::shared_ptr<SubscriptionState>> open;
    {
        std::unique_lock<std::shared_mutex> lock(mutex);
        open.swap(subscriptions);
    }
    for (const auto& s : open) {
        CloseSubscriptionForShutdown(*this, s);
    }
    open.clear();

    std::array<std::vector<std::unique_ptr<PendingAnswer>>, kSourceCount> held;
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        held.swap(m_held);
    }
    m_heldChanged.notify_all();
    for (auto& h : held) {
        h.clear();
    }

    m_cpmWorker->Stop();
    m_browseWorker->Stop();
    m_alarmWorker->Stop();
}

// Works on the finished column. A column that is no array counts as one element of type 0.
void MalformColumn(Var& col, Malformation how)
{
    uint32_t count = 1;
    const bool array = (col.v.vt & WQVT_ARRAY) && col.v.parray;
    uint16_t elementType = 0;
    if (array) {
        WqSafeArrayGetElementCount(col.v.parray, 0, &count);
        WqSafeArrayGetVartype(col.v.parray, &elementType);
    }
    switch (how) {
        // Keeps the row count and changes just the type: UI4 becomes strings, anything else
        // becomes UI4 zeros.
        case Malformation::WrongType: {
            ColumnBuilder b(elementType == WQVT_UI4 ? WQVT_STR : WQVT_UI4, count);
            for (uint32_t i = 0; i < count; ++i) {
                if (elementType == WQVT_UI4) {
                    b.AddString(L"");
                } else {
                    b.AddUI4(0);
                }
            }
            col = b.Finish();
            break;
        }
        // Drops the last row, so 3 rows become 2. An empty array stays as it is, and a scalar
        // becomes empty.
        case Malformation::ShortColumn:
            if (array && count > 0) {
                WQSAFEARRAYBOUND bound{count - 1, 0};
                WqSafeArrayRedim(col.v.parray, &bound);
            } else if (!array) {
                col.Reset();
            }
            break;
        case Malformation::NullArray: {
            // Saved before Reset clears it. The result has the array flag but no array, a state
            // the ColumnAnswer destructor defuses before the variant is cleared.
            const uint16_t vt = array ? col.v.vt : static_cast<uint16_t>(WQVT_ARRAY | WQVT_VARIANT);
            col.Reset();
            col.v.vt = vt;
            col.v.parray = nullptr;
            break;
        }
        // Replaces row 0 alone, and just in columns of refs or variants.
        case Malformation::ForeignRow:
            if (array && count > 0) {
                const int32_t index = 0;
                if (elementType == WQVT_REF) {
                    WqSafeArrayPutElement(col.v.parray, &index, &kForeignRef);
                } else if (elementType == WQVT_VARIANT) {
                    Var foreign = MakeRef(kForeignRef);
                    WqSafeArrayPutElement(col.v.parray, &index, &foreign.v);
                }
            }
            break;
        case Malformation::AlarmIdsOtherType:
        case Malformation::AlarmValuesShort:
        case Malformation::AlarmSystemZero:
            // Alarm batches only (alarmsource.cpp).
            break;
        case Malformation::NullRow:
        case Malformation::ZeroRow:
            if (array && count > 0) {
                const int32_t index = 0;
                const REF zero{};
                // ZeroRow puts an all-zero ref in row 0; NullRow passes a null pointer, or an
                // empty variant in a variant column.
                const REF* const replacement = how == Malformation::ZeroRow ? &zero : nullptr;
                if (elementType == WQVT_REF) {
                    WqSafeArrayPutElement(col.v.parray, &index, replacement);
                } else if (elementType == WQVT_VARIANT) {
                    Var row = replacement != nullptr ? MakeRef(zero) : Var();
                    WqSafeArrayPutElement(col.v.parray, &index, &row.v);
                }
            }
            break;
        // The first element takes the place of the array. An empty array or a column that was
        // already scalar ends up as an empty variant.
        case Malformation::Scalar: {
            Var first;
            if (array && count > 0) {
                const int32_t index = 0;
                if (elementType == WQVT_VARIANT) {
                    WqSafeArrayGetElement(col.v.parray, &index, &first.v);
                } else {
                    // Read the element into storage of its own type, then wrap it.
                    WQVARIANT tmp{};
                    if (WqSafeArrayGetElement(col.v.parray, &index, &tmp.ullVal) >= 0) {
                        tmp.vt = elementType;
                        first.v = tmp;
                    }
                }
            }
            col = std::move(first);
            break;
        }
    }
}

}  // namespace MemRuntime::internal
