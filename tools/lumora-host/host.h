// The host program's shared pieces: the loaded module, the session that a
// command works in, and printing what a script sees.
//
// A command is one function `int Run<Name>(Session&, const Args&)` in its own
// file m_commands<name>.cpp, declared and listed in the command table of
// main.cpp. It returns the program's exit code: kExitOk when everything it
// was asked for was found, kExitNotFound otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "memruntime/memruntime.h"
#include "ownedvalues.h"
#include "scriptcall.h"
#include "wqcore/wqcore.h"

namespace lumora_host {

using lumora_support::Ptr;
using lumora_support::TStr;
using lumora_support::TVar;

constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;

constexpr const char* kProgram = "lumora-host";

using Args = std::vector<std::string>;

// What a command works with, made once per run: the plant model with the
// script's call context set, over the started runtime. Neither is owned.
// `view`, when not null, is the view that every found object selects
// (CurrentPlantView) before the command uses it.
struct Session {
    IWqDispatch* plantModel;
    MemRuntime::Runtime* runtime;
    const std::string* view = nullptr;
};

// A command of the command table.
struct Command {
    const char* name;
    const char* arguments;  // as the help text shows them
    const char* summary;
    int (*run)(Session& session, const Args& args);
};

// Where the module, the example plant and its configuration are unless
// options name others: run from its place in the build tree, the program
// takes the built library and the source tree's examples; installed (any
// other place), those of its installation, found from its own folder.
struct DefaultPaths {
    std::string module;
    std::string plant;
    std::string config;
};
const DefaultPaths& Defaults();

// What the program was asked to do.
struct Options {
    std::string plant = Defaults().plant;
    std::string module = Defaults().module;
    std::string trace;
    bool hasTrace = false;
    std::string view;
    bool hasView = false;
    // The runtime's ConfigurationPath (made absolute) and the extension
    // prefix ("LMR" / "ObjectExtensionPrefix").
    std::string config = Defaults().config;
    std::string extensionPrefix;
    bool hasExtensionPrefix = false;
    bool help = false;
    const Command* command = nullptr;
    Args args;
};

// Writes "lumora-host: message" to standard error; returns kExitUsage.
int Fail(const std::string& message);

// Applies the trace setting, starts the runtime over the plant file, loads
// the module, creates the plant model and runs the command in that session;
// releases everything, calls WqExitModule and unloads the module at the end.
// Returns the command's exit code, or kExitUsage when something cannot be
// used.
int RunSession(const Options& options);

// --- Printing -----------------------------------------------------------------

std::string Utf8(WQSTR s);
// The wide text of UTF-8 `text` through the framework's conversion; false
// when it is not valid UTF-8.
bool WideOf(const std::string& text, std::wstring* out);
// "0x%08X": how a result code is shown.
std::string Hex(uint32_t code);
// A time (100-ns units since 1601-01-01 UTC) as "YYYY-MM-DDThh:mm:ss.fffffffZ";
// one before 1970 as its number ("0" for no time).
std::string UtcText(uint64_t stamp);
// A value as a user reads it, by its type: numbers in decimal, times as
// UtcText, an array of variants as "[first, second, ...]" of its elements,
// a script object as "(object)".
std::string Describe(const WQVARIANT& v);
// A result code (type 8 or 4) in hexadecimal; any other value as Describe.
std::string DescribeCode(const WQVARIANT& v);
// "failed with 0x...".
std::string FailedWith(WQRESULT code);

// One line "  <label> <text>", the label padded to the value column.
void PrintLine(const char* label, const std::string& text);

// What `get` prints of a plant object below its name: Name,
// CurrentPlantView, PlantViewPaths and LastError.
void PrintPlantObject(IWqDispatch* object);
// Its first two lines: Name and CurrentPlantView.
void PrintNameAndView(IWqDispatch* object);
// The Name of the plant object a result holds ("(no object)" for any other
// value).
std::string NameOf(const TVar& value);

// The elements of a one-dimensional array of variants, as copies; none for
// any other value.
std::vector<TVar> ElementsOf(const WQVARIANT& value);

// --- Script calls ---------------------------------------------------------------

// HMIPlantModel.GetPlantObject(name), then the session's view selected. On
// success *object is the found object and kExitOk is returned; otherwise
// "<name>: not found", "<name>: failed with 0x..." or "<name>: view
// '<view>' failed with 0x..." is printed and kExitNotFound returned.
int LookUpPlantObject(Session& session, const std::string& name, Ptr<IWqDispatch>* object);

// --- Alarms ----------------------------------------------------------------------

// Attribute `key` of an alarm as a script receives it (a type-25 value
// holding its attribute map); empty when it has none.
TVar AlarmAttribute(const WQVARIANT& alarm, const wchar_t* key);
// Reads the alarm options shared by `alarms` and `watch` (--children,
// --filter TEXT) off `args`, leaving the others; false with a message for
// an option without its value.
struct AlarmOptions {
    bool children = false;
    bool hasFilter = false;
    std::string filter;
};
bool TakeAlarmOptions(Args* args, AlarmOptions* options, std::string* error);
// For each name: the look-up, then the name on a line of its own and `use`
// with the found object. kExitOk when every look-up and every `use` gave
// kExitOk, else kExitNotFound.
template <class Use>
int ForEachPlantObject(Session& session, const Args& names, Use use)
{
    int exitCode = kExitOk;
    for (const std::string& name : names) {
        Ptr<IWqDispatch> object;
        if (LookUpPlantObject(session, name, &object) != kExitOk) {
            exitCode = kExitNotFound;
            continue;
        }
        std::printf("%s\n", name.c_str());
        if (use(object.get()) != kExitOk) {
            exitCode = kExitNotFound;
        }
    }
    return exitCode;
}

}  // namespace lumora_host
