// `watch NAME [--for SECONDS] [--children] [--filter TEXT] [--changes FILE]
// [--change LINE]...`: an HMIPlantObjectAlarmSubscription whose OnAlarm
// callback prints each alarm as it arrives; alarm changes are played while
// it runs, and it is stopped after SECONDS (default 10), once the changes
// have all been made.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "host.h"
#include "memruntime/scriptservices.h"
#include "memruntime/scriptservices_testing.h"

namespace lumora_host {

namespace {

// Held by PrintAlarms over a whole batch and its flush, so that batches arriving on different
// threads don't mix their lines.
std::mutex printMutex;

// One line per alarm: seconds since the start, system, Name, StateText,
// NotificationReason and EventText.
WQRESULT PrintAlarms(WQDISPPARAMS* args, std::chrono::steady_clock::time_point start)
{
    // Indexes 1 and 2 are read below, so fewer than three arguments are ignored. Every path
    // returns WQ_S_OK: a malformed notification is dropped, not reported to the caller.
    if (args == nullptr || args->cArgs < 3) {
        return WQ_S_OK;
    }
    const WQVARIANT& systems = args->rgvarg[1];
    const WQVARIANT& alarms = args->rgvarg[2];
    uint32_t count = 0;
    if ((alarms.vt & WQVT_ARRAY) == 0 || alarms.parray == nullptr ||
        WqSafeArrayGetElementCount(alarms.parray, 0, &count) < 0) {
        return WQ_S_OK;
    }
    // Taken once and before the lock, so all alarms of a batch carry the same time and waiting for
    // another batch isn't counted.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard<std::mutex> lock(printMutex);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        TVar alarm, system;
        WqSafeArrayGetElement(alarms.parray, &index, &alarm.v);
        // The systems array runs parallel to the alarms: the same index picks both. Without it
        // `system` stays as constructed and the alarm is still printed.
        if ((systems.vt & WQVT_ARRAY) != 0 && systems.parray != nullptr) {
            WqSafeArrayGetElement(systems.parray, &index, &system.v);
        }
        std::printf("%8.3f  %s  %s  %s  %s  %s\n", seconds, Describe(system.v).c_str(),
                    Describe(AlarmAttribute(alarm.v, L"Name").v).c_str(),
                    Describe(AlarmAttribute(alarm.v, L"StateText").v).c_str(),
                    Describe(AlarmAttribute(alarm.v, L"NotificationReason").v).c_str(),
                    Describe(AlarmAttribute(alarm.v, L"EventText").v).c_str());
    }
    // Shows the lines at once even when stdout is a pipe or a file, which would otherwise be
    // buffered.
    std::fflush(stdout);
    return WQ_S_OK;
}

// Sets a property with `value` as the single argument. Nothing is cleared here, so whatever the
// variant points at stays the caller's to release.
WQRESULT Put(IWqDispatch* object, const wchar_t* member, WQVARIANT value)
{
    TVar ignored;
    return lumora_support::CallMember(object, member, WQ_INVOKE_PROPERTYPUT, &value, 1, &ignored.v);
}

}  // namespace

// Arguments and changes are checked before any object is looked up, so those mistakes end in Fail;
// from the lookup on, failures return kExitNotFound.
int RunWatch(Session& session, const Args& given)
{
    Args args = given;
    AlarmOptions options;
    std::string error;
    if (!TakeAlarmOptions(&args, &options, &error)) {
        return Fail(error);
    }
    std::string name, changesFile, changeLines;
    double seconds = 10;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option in last place has no value and falls through to the "unexpected" branch:
        // `watch P --for` reports '--for'.
        const bool hasValue = i + 1 < args.size();
        if (a == "--for" && hasValue) {
            char* end = nullptr;
            seconds = std::strtod(args[++i].c_str(), &end);
            // Text after the number, as in "10s", is refused. The negated comparison also catches
            // NaN, for which `seconds < 0` would be false.
            if (end == nullptr || *end != '\0' || !(seconds >= 0) || seconds > 86400) {
                return Fail("--for needs a number of seconds");
            }
        } else if (a == "--changes" && hasValue) {
            changesFile = args[++i];
        } else if (a == "--change" && hasValue) {
            // Each --change becomes one line, so repeated ones build the text a file would hold: A
            // and B give "A\nB\n".
            changeLines += args[++i] + "\n";
        } else if (a.rfind("--", 0) == 0 || !name.empty()) {
            return Fail("watch: unexpected '" + a + "'");
        } else {
            name = a;
        }
    }
    if (name.empty()) {
        return Fail("'watch' needs NAME");
    }
    if (!changesFile.empty() && !changeLines.empty()) {
        return Fail("watch: use either --changes or --change");
    }
    std::string changes = changeLines;
    // Passed along with the text to both the check and the playing, naming where the changes came
    // from.
    std::string source = "--change";
    if (!changesFile.empty()) {
        std::ifstream in(changesFile);
        if (!in) {
            return Fail("cannot read " + changesFile);
        }
        std::ostringstream text;
        text << in.rdbuf();
        changes = text.str();
        source = changesFile;
    }

    if (!changes.empty() && !session.runtime->CheckAlarmChanges(changes, source, &error)) {
        return Fail(error);
    }
    Ptr<IWqDispatch> object;
    if (LookUpPlantObject(session, name, &object) != kExitOk) {
        return kExitNotFound;
    }
    TVar made;
    lumora_support::CallMember(object.get(), L"CreateAlarmSubscription", WQ_INVOKE_METHOD, nullptr,
                               0, &made.v);
    Ptr<IWqDispatch> subscription = lumora_support::ObjectIn(made);
    if (!subscription) {
        std::printf("%s: no alarm subscription\n", name.c_str());
        return kExitNotFound;
    }
    // Children, filter and callback are all set before Start, so they already apply to the first
    // notification.
    if (options.children) {
        TVar on;
        on.v.vt = WQVT_BOOL;
        on.v.boolVal = true;
        Put(subscription.get(), L"IncludeChildren", on.v);
    }
    if (options.hasFilter) {
        TStr text = TStr::FromUtf8(options.filter);
        // A plain variant, because it only borrows the string; `text` keeps ownership and outlives
        // the call.
        WQVARIANT value;
        WqVariantInit(&value);
        value.vt = WQVT_STR;
        value.strVal = text.s;
        const WQRESULT put = Put(subscription.get(), L"Filter", value);
        if (put < 0) {
            std::printf("%s: Filter %s\n", name.c_str(), FailedWith(put).c_str());
            return kExitNotFound;
        }
    }
    MemRuntime::ScriptServices* scripts = session.runtime->Scripts();
    const auto start = std::chrono::steady_clock::now();
    Ptr<MemRuntime::RecordingCallback> callback(
        MemRuntime::CreateRecordingCallback(scripts->Engine()));
    // Captures `start` by value, so the hook doesn't depend on this function's local variable.
    callback->SetCallHook([start](WQDISPPARAMS* a) { return PrintAlarms(a, start); });
    TVar function;
    function.v.vt = WQVT_UNKNOWN;
    function.v.punkVal = callback.get();
    // The variant needs a reference of its own, besides the one `callback` holds until the hook is
    // removed.
    callback->AddRef();
    Put(subscription.get(), L"OnAlarm", function.v);

    TVar result;
    const WQRESULT started = lumora_support::CallMember(subscription.get(), L"Start",
                                                        WQ_INVOKE_METHOD, nullptr, 0, &result.v);
    if (started < 0) {
        std::printf("%s: Start %s\n", name.c_str(), FailedWith(started).c_str());
    } else {
        // A failure here doesn't end the watch, but `error` stays filled and turns the final exit
        // code into kExitNotFound.
        if (!changes.empty() && !session.runtime->PlayAlarmChanges(changes, source, &error)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        }
        // This is the shortest running time: with `--for 2` and changes that take five seconds,
        // the wait below extends it to about five.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // Not stopped before the changes have all been made.
        if (!changes.empty()) {
            session.runtime->WaitAlarmChangesPlayed(std::chrono::hours(24));
        }
        session.runtime->StopAlarmChanges();
    }
    // Lets notifications already under way reach the callback before Stop. This part, Stop
    // included, also runs when Start failed.
    session.runtime->WaitIdle();
    scripts->WaitEnginesIdle(std::chrono::seconds(10));
    const WQRESULT stopped = lumora_support::CallMember(subscription.get(), L"Stop",
                                                        WQ_INVOKE_METHOD, nullptr, 0, &result.v);
    if (started >= 0 && stopped < 0) {
        std::printf("%s: Stop %s\n", name.c_str(), FailedWith(stopped).c_str());
    }
    // Waits once more, for what was still delivered around Stop, before the hook goes.
    session.runtime->WaitIdle();
    scripts->WaitEnginesIdle(std::chrono::seconds(10));
    // Should something still hold the callback after this, a late call no longer reaches
    // PrintAlarms.
    callback->SetCallHook(nullptr);
    return started >= 0 && stopped >= 0 && error.empty() ? kExitOk : kExitNotFound;
}

}  // namespace lumora_host
