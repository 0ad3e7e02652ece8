// lumora-host: runs the module the way the runtime does. It loads the built
// library with dlopen, calls WqInitModule, starts the in-memory runtime over a
// sample-plant file, creates the plant model through WqCreateInstanceModule
// and calls its script members through IWqDispatch, as a script would:
// member names to ids with GetIDsOfNames, then Invoke. At the end everything
// is released, WqExitModule is called and the library unloaded.
//
//   lumora-host [options] [command] ARGUMENTS...
//
// Exit codes: 0 every look-up found its object; 1 a look-up or a member
// failed, or a look-up found nothing; 2 bad arguments, or a plant file, trace setting or module
// that cannot be used (one line on standard error).
//
// This file holds the options, the command table and the help text; each
// command lives in its own m_commands<name>.cpp.

#include <cstdio>
#include <string>
#include <vector>

#include "host.h"

namespace lumora_host {

// The commands, one declaration and one table row each.
int RunGet(Session& session, const Args& names);
int RunAlarms(Session& session, const Args& args);
int RunWatch(Session& session, const Args& args);
int RunParent(Session& session, const Args& names);
int RunChildren(Session& session, const Args& names);
int RunChild(Session& session, const Args& args);
int RunScreens(Session& session, const Args& names);
int RunFindType(Session& session, const Args& args);
int RunFindProps(Session& session, const Args& args);
int RunQuery(Session& session, const Args& args);
int RunProps(Session& session, const Args& args);
int RunRead(Session& session, const Args& args);
int RunWrite(Session& session, const Args& args);
int RunMember(Session& session, const Args& args);

// The first command is the default.
const Command kCommands[] = {
    {"get", "NAME...", "HMIPlantModel.GetPlantObject for each name or path (the default)", &RunGet},
    {"alarms", "NAME [--children] [--filter TEXT] [--language N]",
     "HMIPlantObject.GetActiveAlarms: one block per active alarm", &RunAlarms},
    {"watch",
     "NAME [--for SECONDS] [--children] [--filter TEXT] [--changes FILE] [--change LINE]...",
     "an alarm subscription printing each alarm as it arrives, with alarm changes played",
     &RunWatch},
    {"parent", "NAME...", "HMIPlantObject.Parent of each object", &RunParent},
    {"children", "NAME...", "HMIPlantObject.Children of each object", &RunChildren},
    {"child", "NAME CHILD...", "HMIPlantObject.GetChild for each child name", &RunChild},
    {"screens", "NAME...", "HMIPlantObject.InstanceScreens of each object", &RunScreens},
    {"find-type", "TYPE [PATH]",
     "HMIPlantModel.GetPlantObjectsByType(TYPE, PATH): the nodes of TYPE; with PATH the node "
     "at PATH and its children of TYPE",
     &RunFindType},
    {"find-props", "NAME... [--view VIEW]",
     "HMIPlantModel.GetPlantObjectsByPropertyNames(NAMEs, VIEW): the nodes whose type has "
     "every NAME; with --view only those at the path VIEW or directly below it",
     &RunFindProps},
    {"query", "EXPRESSION... [--type T] [--props P] [--path PATH]",
     "HMIPlantModel.GetPlantObjectsByExpression(EXPRESSIONs, T, P, PATH): the query strings, "
     "--type the plant type (2nd argument), --props the property names (3rd), --path the "
     "4th (searched, then below it)",
     &RunQuery},
    {"props", "NAME [--async] [PROPERTY...]",
     "HMIPlantObject.GetProperties, then the set's Read: each property's members", &RunProps},
    {"read", "NAME PROPERTY...", "each property's own Read", &RunRead},
    {"write", "NAME [--async] PROPERTY=VALUE...",
     "each Value put as text, then the set's Write: each LastError", &RunWrite},
    {"member", "NAME ACCESS...",
     "members of one plant object: M (get), M.S (get on the value), M() (call), M=TEXT (put)",
     &RunMember},
};

}  // namespace lumora_host

namespace {

using namespace lumora_host;

const Command* FindCommand(const std::string& name)
{
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// An option of the help text.
struct OptionHelp {
    const char* name;
    const char* argument;  // "" for none
    std::string summary;
};

std::vector<OptionHelp> OptionTable()
{
    const DefaultPaths& defaults = Defaults();
    return {
        {"--plant", "FILE", "sample-plant file (default: " + defaults.plant + ")"},
        {"--module", "FILE", "the module library (default: " + defaults.module + ")"},
        {"--trace", "SPEC", "trace levels and flags, e.g. \"Lumora/*=5,PERFORMANCE\""},
        {"--view", "VIEW",
         "the view (CurrentPlantView) each found object selects first; for find-props the "
         "view path whose nodes it keeps"},
        {"--config", "DIR",
         "the runtime's configuration path, below which the extension configuration lies "
         "(default: " +
             defaults.config + ")"},
        {"--extension-prefix", "TEXT", "the extension folder prefix (\"LMR\" section)"},
        {"--help", "", "this text"},
    };
}

constexpr size_t kHelpWidth = 80;
// The column at which every summary starts.
constexpr size_t kSummaryColumn = 17;

// Appends `words` to `lines`, each line at most kHelpWidth wide: the last
// line first (`indent` wide or holding words already), further lines
// starting with `indent` spaces. A word longer than a line stands on a line
// of its own.
void WrapInto(std::vector<std::string>* lines, const std::string& words, size_t indent)
{
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos) {
            end = words.size();
        }
        const std::string word = words.substr(start, end - start);
        start = end + 1;
        if (word.empty()) {
            continue;
        }
        // The last line is exactly `indent` wide until it holds a word.
        std::string& last = lines->back();
        const bool lineHasWord = last.size() > indent;
        if (lineHasWord && last.size() + 1 + word.size() > kHelpWidth) {
            lines->push_back(std::string(indent, ' ') + word);
        } else {
            last += (lineHasWord ? " " : "") + word;
        }
    }
}

// One entry of the command or option table: "  NAME ARGUMENT", wrapped below
// the argument, and the summary at kSummaryColumn, on the same line when the
// head leaves room, wrapped at that column.
void PrintEntry(const std::string& name, const std::string& argument, const std::string& summary)
{
    std::vector<std::string> lines{"  " + name + " "};
    WrapInto(&lines, argument, 3 + name.size());
    if (lines.back().size() + 2 > kSummaryColumn) {
        lines.push_back({});
    }
    lines.back().resize(kSummaryColumn, ' ');
    WrapInto(&lines, summary, kSummaryColumn);
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
}

void PrintHelp()
{
    std::printf(
        "Usage: %s [options] [command] ARGUMENTS...\n"
        "\n"
        "Loads the module, starts the in-memory runtime over a sample-plant file and\n"
        "calls the plant model's script members as a script would.\n"
        "\n"
        "Commands:\n",
        kProgram);
    for (const Command& command : kCommands) {
        PrintEntry(command.name, command.arguments, command.summary);
    }
    std::printf("\nOptions:\n");
    for (const OptionHelp& option : OptionTable()) {
        PrintEntry(option.name, option.argument, option.summary);
    }
    std::printf(
        "\n"
        "Exit codes: 0 every look-up found its object, 1 a look-up or a member\n"
        "failed or a look-up found nothing, 2 bad arguments or a plant file, trace\n"
        "setting or module that cannot be used.\n");
}

// Returns false with a message in *error.
bool ParseArguments(int argc, char** argv, Options* options, std::string* error)
{
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsDone && arg == "--") {
            optionsDone = true;
            continue;
        }
        if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--help" || arg == "-h") {
                options->help = true;
                continue;
            }
            std::string* value = nullptr;
            if (arg == "--plant") {
                value = &options->plant;
            } else if (arg == "--module") {
                value = &options->module;
            } else if (arg == "--trace") {
                value = &options->trace;
                options->hasTrace = true;
            } else if (arg == "--view") {
                value = &options->view;
                options->hasView = true;
            } else if (arg == "--config") {
                value = &options->config;
            } else if (arg == "--extension-prefix") {
                value = &options->extensionPrefix;
                options->hasExtensionPrefix = true;
            } else if (options->command != nullptr) {
                // The named command reads its own options.
                options->args.push_back(arg);
                continue;
            } else {
                *error = "unknown option '" + arg + "' (try --help)";
                return false;
            }
            if (i + 1 >= argc) {
                *error = "option '" + arg + "' needs a value (try --help)";
                return false;
            }
            *value = argv[++i];
            continue;
        }
        // The first argument that is no option may name a command; anything
        // else is an argument of the default command.
        if (options->command == nullptr && options->args.empty()) {
            options->command = FindCommand(arg);
            if (options->command != nullptr) {
                continue;
            }
        }
        options->args.push_back(arg);
    }
    if (options->command == nullptr) {
        options->command = &kCommands[0];
    }
    if (!options->help && options->args.empty()) {
        *error = std::string("'") + options->command->name + "' needs " +
                 options->command->arguments + " (try --help)";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseArguments(argc, argv, &options, &error)) {
        return Fail(error);
    }
    if (options.help) {
        PrintHelp();
        return kExitOk;
    }
    return RunSession(options);
}
