/*
 * Implements the call recording and the fixture steps shared by the runtime tests. Replies
 * arriving on other threads are stored in a CallLog, whose condition variable wakes a test blocked
 * in WaitFor. The fixture ends by draining and destroying the runtime before the base class
 * compares live counts.
 */
#include "runtimetest.h"

namespace lumora_runtime_test {

std::string ExamplePlantPath()
{
    return LUMORA_EXAMPLE_PLANT;
}

// --- CallLog ------------------------------------------------------------------------

void CallLog::Add(Call c)
{
    // Each call gets its own heap block, so the references given to the hook and returned by At
    // stay valid when the vector grows.
    auto stored = std::make_unique<Call>(std::move(c));
    const Call* seen = stored.get();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(stored));
    }
    // Called without the mutex, so a hook may use Size or At. Its own call isn't counted as
    // finished yet, so waiting for that one here would time out.
    if (hook) {
        hook(*seen);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_finished;
    }
    m_changed.notify_all();
}

size_t CallLog::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
}

bool CallLog::WaitFor(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_finished >= count; });
}

const Call& CallLog::At(size_t i) const
{
    static const Call none;
    std::lock_guard<std::mutex> lock(m_mutex);
    return i < m_calls.size() ? *m_calls[i] : none;
}

// --- BrowseReply ------------------------------------------------------------------------

WQRESULT BrowseReply::OnReply(WQVARIANT context, WQVARIANT status, uint32_t itemCount,
                              HmiGfx::IEnumSource* source, bool more)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken before the old reference is released, in case the same source arrives twice and
        // the kept reference is its last.
        if (source) {
            source->AddRef();
        }
        if (m_source) {
            m_source->Release();
        }
        m_source = source;
    }
    Call c;
    c.what = more ? "OnReply+more" : "OnReply";
    c.thread = std::this_thread::get_id();
    c.args.push_back(TVar::CopyOf(context));
    c.args.push_back(TVar::CopyOf(status));
    c.itemCount = itemCount;
    c.hasEnumSource = source != nullptr;
    // Logged after the source is stored, so a test woken by WaitFor finds it through Source().
    log.Add(std::move(c));
    return result;
}

HmiGfx::IEnumSource* BrowseReply::Source() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_source;
}

BrowseReply::~BrowseReply()
{
    if (m_source) {
        m_source->Release();
    }
}

// --- Fixture --------------------------------------------------------------------------

void RuntimeTest::Start(const char* plantXml, const MemRuntime::RuntimeOptions& options)
{
    std::string error;
    rt = MemRuntime::Runtime::StartFromText(plantXml, options, &error);
    // Leaves only this function on failure; the test body carries on with a null `rt`, which
    // TearDown allows for.
    ASSERT_TRUE(rt) << error;
}

void RuntimeTest::TearDown()
{
    if (rt) {
        // Pending replies may still hold counted objects, so the workers finish first, then the
        // runtime goes, and only then are the counts compared.
        EXPECT_TRUE(rt->WaitIdle());
        rt.reset();
    }
    lumora_test::LiveCountTest::TearDown();
}

}  // namespace lumora_runtime_test
