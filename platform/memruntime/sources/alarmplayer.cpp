/*
 * Turns script text into checked steps, then plays them against the plant at their set times.
 * ParseAlarmChanges hands over either the whole list or nothing, so the player can be given steps
 * whose systems and alarms were found in the plant. Construction starts the thread, which sleeps
 * until a step is due and makes the change through ChangeAlarm. The thread and its callers share
 * two flags under one mutex and one condition variable: one ends the play early, the other tells
 * that the last step is done.
 */
#include "sources/alarmplayer.h"

#include <cstdlib>

#include "memruntime/memruntime.h"
#include "plant/lookup.h"
#include "sources/core.h"

namespace MemRuntime::internal {

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The next blank-separated word of `s`, taken off its front.
std::string_view NextWord(std::string_view* s)
{
    *s = Trim(*s);
    size_t end = 0;
    while (end < s->size() && (*s)[end] != ' ' && (*s)[end] != '\t') {
        ++end;
    }
    std::string_view word = s->substr(0, end);
    s->remove_prefix(end);
    return word;
}

// Decimal seconds with an optional fraction of up to six digits.
bool ParseSeconds(std::string_view text, std::chrono::microseconds* out)
{
    const size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // At least one digit must stand before the dot and, if there is a dot, one to six after it, so
    // "5." and ".5" are refused. Nine whole digits still fit 64 bits once scaled to microseconds.
    if (whole.empty() || whole.size() > 9 || (dot != std::string_view::npos && fraction.empty()) ||
        fraction.size() > 6) {
        return false;
    }
    int64_t us = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') {
            return false;
        }
        us = us * 10 + (c - '0');
    }
    us *= 1000000;
    // The first fraction digit is worth 100000 us, the next a tenth of that: "1.25" gives 1000000
    // + 200000 + 50000 = 1250000.
    int64_t scale = 100000;
    for (char c : fraction) {
        if (c < '0' || c > '9') {
            return false;
        }
        us += (c - '0') * scale;
        scale /= 10;
    }
    *out = std::chrono::microseconds(us);
    return true;
}

bool ParseId(std::string_view text, uint32_t* out)
{
    // Ten digits cannot overflow the 64-bit sum, so the range check can wait until after the loop:
    // 4294967295 is taken, 4294967296 and 0 are not.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0 || v > 0xFFFFFFFFu) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool ParseAlarmChanges(std::string_view lines, const std::string& source, const Plant& plant,
                       std::vector<AlarmChangeStep>* steps, std::string* error)
{
    // Collected apart from *steps, which a bad line therefore leaves as it was.
    std::vector<AlarmChangeStep> parsed;
    std::chrono::microseconds last{0};
    size_t lineNo = 0;
    while (!lines.empty() || lineNo == 0) {
        ++lineNo;
        const size_t nl = lines.find('\n');
        std::string_view line = lines.substr(0, nl);
        lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
        auto fail = [&](const std::string& message) {
            if (error) {
                *error = source + ":" + std::to_string(lineNo) + ": " + message;
            }
            return false;
        };
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        line = Trim(line);
        if (line.empty()) {
            if (lines.empty()) {
                break;
            }
            continue;
        }
        AlarmChangeStep step;
        const std::string_view seconds = NextWord(&line);
        if (!ParseSeconds(seconds, &step.at)) {
            return fail("bad time '" + std::string(seconds) + "'");
        }
        if (step.at < last) {
            return fail("time " + std::string(seconds) + " lies before the line above");
        }
        last = step.at;
        const std::string_view verb = NextWord(&line);
        if (verb == "raise") {
            step.change = AlarmChange::Raise;
        } else if (verb == "clear") {
            step.change = AlarmChange::Clear;
        } else if (verb == "ack") {
            step.change = AlarmChange::Acknowledge;
        } else if (verb.empty()) {
            return fail("missing change (raise, clear or ack)");
        } else {
            return fail("unknown change '" + std::string(verb) + "' (raise, clear or ack)");
        }
        std::string_view alarm = NextWord(&line);
        if (alarm.empty()) {
            return fail("missing alarm id");
        }
        const std::string alarmText(alarm);
        uint32_t sys = plant.localSystem;
        // The last "::" splits, so "A::B::7" means alarm 7 of system "A::B". Without one,
        // step.system stays empty, which ChangeAlarm takes as the local system.
        const size_t sep = alarm.rfind("::");
        if (sep != std::string_view::npos) {
            step.system = WideFromUtf8(alarm.substr(0, sep));
            sys = SystemIndex(plant, step.system);
            if (sys == kNone) {
                return fail("unknown system '" + std::string(alarm.substr(0, sep)) + "'");
            }
            alarm.remove_prefix(sep + 2);
        }
        if (!ParseId(alarm, &step.id)) {
            return fail("bad alarm id '" + alarmText + "'");
        }
        if (!plant.systems[sys].alarmById.count(step.id)) {
            return fail("unknown alarm '" + alarmText + "'");
        }
        // Whatever is left is the user, inner blanks included: "ack 7 shift lead" gives "shift
        // lead".
        line = Trim(line);
        if (!line.empty()) {
            if (step.change != AlarmChange::Acknowledge) {
                return fail("only ack takes a user");
            }
            step.user = WideFromUtf8(line);
        }
        parsed.push_back(std::move(step));
    }
    *steps = std::move(parsed);
    return true;
}

AlarmPlayer::AlarmPlayer(std::shared_ptr<Core> core, std::vector<AlarmChangeStep> steps)
    : m_core(std::move(core)), m_steps(std::move(steps))
{
    // Started in the body, once the members that Run() uses have been constructed.
    m_thread = std::thread([this] { Run(); });
}

AlarmPlayer::~AlarmPlayer()
{
    Stop();
}

void AlarmPlayer::Stop()
{
    {
        // Set under the mutex, so that Run() cannot miss it between testing the flag and going to
        // sleep. A change already under way is finished before the join returns; a second call
        // finds nothing to join.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool AlarmPlayer::WaitPlayed(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A play ended by Stop() leaves m_played false, so the wait then runs to its timeout and
    // returns false.
    return m_changed.wait_for(lock, timeout, [this] { return m_played; });
}

void AlarmPlayer::Run()
{
    const auto start = std::chrono::steady_clock::now();
    for (const AlarmChangeStep& step : m_steps) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Deadlines count from the common start, so delays do not add up: after a slow step at
            // 1 s, the one at 3 s still comes at 3 s. A step already overdue is played at once.
            // The lock is dropped before ChangeAlarm, which keeps Stop() and WaitPlayed() from
            // waiting on the mutex meanwhile.
            if (m_changed.wait_until(lock, start + step.at, [this] { return m_stop; })) {
                return;
            }
        }
        ChangeAlarm(*m_core, step.system, step.id, step.change, step.user);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_played = true;
    }
    m_changed.notify_all();
}

}  // namespace MemRuntime::internal
