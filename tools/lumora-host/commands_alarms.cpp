// `alarms NAME [--children] [--filter TEXT] [--language N]`:
// HMIPlantObject.GetActiveAlarms, waiting for its promise, and one block per
// alarm.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host.h"
#include "memruntime/scriptservices_testing.h"

namespace lumora_host {

namespace {

// The attributes each block shows, in this order.
constexpr const wchar_t* kShown[] = {L"Name", L"StateText", L"Priority", L"EventText",
                                     L"Area", L"Tag",       L"RaiseTime"};

// The reject code that RunAlarms takes as an answer, not as a failure: it prints "no active
// alarms" and returns kExitOk.
constexpr uint32_t kNoActiveAlarms = 0x802033F2u;

}  // namespace

// Reads the options, looks the object up, calls GetActiveAlarms and waits for the promise it
// returns, then prints the array the promise resolved with.
int RunAlarms(Session& session, const Args& given)
{
    Args args = given;
    AlarmOptions options;
    std::string error;
    if (!TakeAlarmOptions(&args, &options, &error)) {
        return Fail(error);
    }
    uint32_t language = 0;
    std::string name;
    for (size_t i = 0; i < args.size(); ++i) {
        // As the last argument, with no value after it, --language falls through to the next
        // branch and is reported as unexpected.
        if (args[i] == "--language" && i + 1 < args.size()) {
            char* end = nullptr;
            language = static_cast<uint32_t>(std::strtoul(args[++i].c_str(), &end, 10));
            // strtoul stops at the first character it can't use, so "10x" leaves `end` on the x
            // and is refused.
            if (end == nullptr || *end != '\0') {
                return Fail("--language needs a number");
            }
        } else if (args[i].rfind("--", 0) == 0 || !name.empty()) {
            return Fail("alarms: unexpected '" + args[i] + "'");
        } else {
            name = args[i];
        }
    }
    if (name.empty()) {
        return Fail("'alarms' needs NAME");
    }
    Ptr<IWqDispatch> object;
    if (LookUpPlantObject(session, name, &object) != kExitOk) {
        return kExitNotFound;
    }
    TVar languageArg, children, filter;
    languageArg.v.vt = WQVT_UI4;
    languageArg.v.ulVal = language;
    children.v.vt = WQVT_BOOL;
    children.v.boolVal = options.children;
    // Declared outside the `if` because the third argument only borrows its string, which has to
    // live until the call returns.
    TStr filterText = TStr::FromUtf8(options.filter);
    // Plain bitwise copies that clear nothing: the TVars and filterText keep the ownership.
    // Without --filter the third argument stays an empty variant.
    WQVARIANT callArgs[3] = {languageArg.v, children.v, {}};
    WqVariantInit(&callArgs[2]);
    if (options.hasFilter) {
        callArgs[2].vt = WQVT_STR;
        callArgs[2].strVal = filterText.s;
    }
    TVar result;
    const WQRESULT called = lumora_support::CallMember(object.get(), L"GetActiveAlarms",
                                                       WQ_INVOKE_METHOD, callArgs, 3, &result.v);
    // The type is tested first, so punkVal is read only from a variant that holds an object.
    // `result` stays in scope while the promise is used.
    auto* promise =
        result.v.vt == WQVT_UNKNOWN ? MemRuntime::AsTestPromise(result.v.punkVal) : nullptr;
    if (promise == nullptr || !promise->WaitSettled(std::chrono::seconds(40))) {
        std::printf("%s: %s\n", name.c_str(), FailedWith(called).c_str());
        return kExitNotFound;
    }
    const MemRuntime::PromiseSnapshot settled = promise->Snapshot();
    if (settled.state == MemRuntime::PromiseState::Rejected) {
        if (settled.rejectCode == kNoActiveAlarms) {
            std::printf("%s: no active alarms\n", name.c_str());
            return kExitOk;
        }
        std::printf("%s: %s\n", name.c_str(),
                    FailedWith(static_cast<WQRESULT>(settled.rejectCode)).c_str());
        return kExitNotFound;
    }
    TVar alarms;
    promise->CopyValue(&alarms.v);
    // A value that is not an array leaves the count at 0, which prints as "0 active alarms".
    uint32_t count = 0;
    if ((alarms.v.vt & WQVT_ARRAY) != 0 && alarms.v.parray != nullptr) {
        WqSafeArrayGetElementCount(alarms.v.parray, 0, &count);
    }
    std::printf("%s: %u active alarm%s\n", name.c_str(), count, count == 1 ? "" : "s");
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        TVar alarm;
        WqSafeArrayGetElement(alarms.v.parray, &index, &alarm.v);
        std::printf("\n");
        for (const wchar_t* key : kShown) {
            // Narrows the key one wide character at a time, which works only because the names in
            // kShown are plain ASCII.
            const std::string label(key, key + std::char_traits<wchar_t>::length(key));
            PrintLine(label.c_str(), Describe(AlarmAttribute(alarm.v, key).v));
        }
    }
    return kExitOk;
}

}  // namespace lumora_host
