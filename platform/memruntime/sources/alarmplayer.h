// Plays alarm changes on a thread of the runtime: a script of lines
//
//   SECONDS raise|clear|ack [SYSTEM::]ID [USER]
//
// SECONDS is the time after the start of the play (a decimal number, with
// an optional fraction, never below the line before); ID an alarm of the
// plant, of SYSTEM or of the local system; USER (ack only) the rest of the
// line, who acknowledged. Blank lines and text from "#" to the end of a line
// are ignored. Each change is made as Runtime::RaiseAlarm, ClearAlarm or
// AcknowledgeAlarm makes it (subscribers get their batch on the alarm
// worker); a change that finds nothing to do is skipped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sources/alarmsource.h"

namespace MemRuntime::internal {

class Core;

struct AlarmChangeStep {
    std::chrono::microseconds at{0};
    AlarmChange change = AlarmChange::Raise;
    std::wstring system;  // empty: the local system
    uint32_t id = 0;
    std::wstring user;
};

// Reads the lines and checks each against the plant. False with
// "<source>:<line>: <message>" in *error.
bool ParseAlarmChanges(std::string_view lines, const std::string& source, const Plant& plant,
                       std::vector<AlarmChangeStep>* steps, std::string* error);

class AlarmPlayer {
public:
    AlarmPlayer(std::shared_ptr<Core> core, std::vector<AlarmChangeStep> steps);
    // Stop().
    ~AlarmPlayer();
    AlarmPlayer(const AlarmPlayer&) = delete;
    AlarmPlayer& operator=(const AlarmPlayer&) = delete;

    // Ends the play at once and joins its thread.
    void Stop();
    bool WaitPlayed(std::chrono::milliseconds timeout) const;

private:
    void Run();

    std::shared_ptr<Core> m_core;
    std::vector<AlarmChangeStep> m_steps;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stop = false;    // guarded by m_mutex
    bool m_played = false;  // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace MemRuntime::internal
