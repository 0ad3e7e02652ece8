// lumora-host: runs the module the way the runtime does. It loads the built
// library with dlopen, calls WqInitModule, starts the in-memory runtime over a
// sample-plant file, creates the plant model through WqCreateInstanceModule
// and calls its script members through IWqDispatch, as a script would:
// member names to ids with GetIDsOfNames, then Invoke. At the end everything
// is released, WqExitModule is called and the library unloaded.
//
//   lumora-host [options] [get] NAME...
//
// Exit codes: 0 every look-up found its object; 1 a look-up failed or found
// nothing; 2 bad arguments, or a plant file, trace setting or module that
// cannot be used (one line on standard error).

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hmishd/scriptobject.h"
#include "memruntime/memruntime.h"
#include "wqcore/wqcore.h"
#include "zephtrace/zephtrace.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;

constexpr const char* kProgram = "lumora-host";

// The plant model's class id, as the runtime's configuration names it.
// {F46E6C75-9E76-4942-992B-E88A8FDEEE72}
constexpr CLSID kClsidPlantModel = {
    0xF46E6C75, 0x9E76, 0x4942, {0x99, 0x2B, 0xE8, 0x8A, 0x8F, 0xDE, 0xEE, 0x72}};

// --- Framework values ---------------------------------------------------------

class Variant {
public:
    Variant() { WqVariantInit(&v_); }
    ~Variant() { WqVariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    WQVARIANT* Ptr() { return &v_; }
    const WQVARIANT& Get() const { return v_; }

private:
    WQVARIANT v_;
};

// One framework string, owned.
class String {
public:
    explicit String(WQSTR s = nullptr) : s_(s) {}
    ~String() { WqDestroyString(s_); }
    String(const String&) = delete;
    String& operator=(const String&) = delete;

    static String FromUtf8(const std::string& text)
    {
        WQSTR s = nullptr;
        if (WqCreateWQSTRfromUTF8(text.c_str(), 0xFFFFFFFFu, &s) < 0) {
            return String();
        }
        return String(s);
    }
    WQSTR Get() const { return s_; }
    WQSTR* Out() { return &s_; }

    String(String&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }

private:
    WQSTR s_;
};

std::string Utf8(WQSTR s)
{
    uint32_t size = 0;
    if (WqCreateUTF8fromWQSTR(s, 0xFFFFFFFFu, nullptr, &size) < 0 || size == 0) {
        return {};
    }
    std::string text(size, '\0');
    if (WqCreateUTF8fromWQSTR(s, 0xFFFFFFFFu, text.data(), &size) < 0) {
        return {};
    }
    text.resize(size - 1);
    return text;
}

std::string Hex(uint32_t code)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", code);
    return buffer;
}

// A value as a script would print it.
std::string Describe(const WQVARIANT& v)
{
    switch (v.vt) {
        case WQVT_EMPTY:
            return "(empty)";
        case WQVT_STR:
            return Utf8(v.strVal);
        case WQVT_BOOL:
            return v.boolVal ? "true" : "false";
        case WQVT_UI4:
            return Hex(v.ulVal);
        case WQVT_I4:
            return std::to_string(v.lVal);
        default: {
            Variant text;
            if (WqVariantChangeType(text.Ptr(), &v, 0, WQVT_STR) >= 0) {
                return Utf8(text.Get().strVal);
            }
            return "(value of type " + std::to_string(v.vt) + ")";
        }
    }
}

// One reference on a framework object, released when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void Reset()
    {
        if (p_ != nullptr) {
            p_->Release();
        }
        p_ = nullptr;
    }
    T** Out()
    {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// --- Script calls ---------------------------------------------------------------

// The member id of `name`, or the failure of GetIDsOfNames.
WQRESULT MemberId(IWqDispatch* object, const wchar_t* name, int32_t* id)
{
    String member(WqCreateString(name));
    return object->GetIDsOfNames(member.Out(), 1, id);
}

// Reads a property as a script does.
WQRESULT GetProperty(IWqDispatch* object, const wchar_t* name, Variant* out)
{
    int32_t id = -1;
    WQRESULT hr = MemberId(object, name, &id);
    if (hr < 0) {
        return hr;
    }
    return object->Invoke(id, WQ_INVOKE_PROPERTYGET, nullptr, out->Ptr());
}

// Calls a method with the given arguments (lent for the call).
WQRESULT CallMethod(IWqDispatch* object, const wchar_t* name, std::vector<WQVARIANT>& args,
                    Variant* out)
{
    int32_t id = -1;
    WQRESULT hr = MemberId(object, name, &id);
    if (hr < 0) {
        return hr;
    }
    WQDISPPARAMS params{args.data(), nullptr, static_cast<uint32_t>(args.size())};
    return object->Invoke(id, WQ_INVOKE_METHOD, &params, out->Ptr());
}

// --- The module ---------------------------------------------------------------

class Module {
public:
    using InitFn = WQRESULT (*)();
    using CreateFn = WQRESULT (*)(const CLSID*, void*, const IID*, WQSTR, void**);
    using ExitFn = WQRESULT (*)();

    ~Module()
    {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }

    bool Load(const std::string& path, std::string* error)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            *error = dlerror();
            return false;
        }
        init_ = reinterpret_cast<InitFn>(dlsym(handle_, "WqInitModule"));
        create_ = reinterpret_cast<CreateFn>(dlsym(handle_, "WqCreateInstanceModule"));
        exit_ = reinterpret_cast<ExitFn>(dlsym(handle_, "WqExitModule"));
        if (init_ == nullptr || create_ == nullptr || exit_ == nullptr) {
            *error = path + ": not a module (the module functions are missing)";
            return false;
        }
        return true;
    }

    WQRESULT Init() const { return init_(); }
    WQRESULT Create(const CLSID& clsid, const IID& iid, WQSTR className, void** out) const
    {
        return create_(&clsid, nullptr, &iid, className, out);
    }
    WQRESULT Exit() const { return exit_(); }

private:
    void* handle_ = nullptr;
    InitFn init_ = nullptr;
    CreateFn create_ = nullptr;
    ExitFn exit_ = nullptr;
};

// --- Commands -------------------------------------------------------------------

// What a command works with: the plant model, made once.
struct Session {
    IWqDispatch* plantModel;
};

// `get NAME...`: HMIPlantModel.GetPlantObject for each name, and what a
// script sees of the object.
int RunGet(Session& session, const std::vector<std::string>& names)
{
    int exitCode = kExitOk;
    for (const std::string& name : names) {
        std::vector<WQVARIANT> args(1);
        String text = String::FromUtf8(name);
        args[0].vt = WQVT_STR;
        args[0].strVal = text.Get();
        Variant result;
        const WQRESULT hr = CallMethod(session.plantModel, L"GetPlantObject", args, &result);
        if (hr < 0) {
            std::printf("%s: failed with %s\n", name.c_str(),
                        Hex(static_cast<uint32_t>(hr)).c_str());
            exitCode = kExitNotFound;
            continue;
        }
        if (result.Get().vt != WQVT_DISPATCH || result.Get().pdispVal == nullptr) {
            std::printf("%s: not found\n", name.c_str());
            exitCode = kExitNotFound;
            continue;
        }
        IWqDispatch* object = result.Get().pdispVal;
        std::printf("%s\n", name.c_str());
        for (const wchar_t* member : {L"Name", L"CurrentPlantView"}) {
            Variant value;
            const WQRESULT got = GetProperty(object, member, &value);
            std::printf("  %-17ls %s\n", member,
                        got < 0 ? ("failed with " + Hex(static_cast<uint32_t>(got))).c_str()
                                : Describe(value.Get()).c_str());
        }
        Variant views;
        const WQRESULT gotViews = GetProperty(object, L"PlantViewPaths", &views);
        if (gotViews < 0) {
            std::printf("  %-17s failed with %s\n", "PlantViewPaths",
                        Hex(static_cast<uint32_t>(gotViews)).c_str());
        } else {
            Ref<IWqMapStringToVariant> map;
            uint32_t count = 0;
            if (views.Get().vt == WQVT_UNKNOWN && views.Get().punkVal != nullptr &&
                views.Get().punkVal->QueryInterface(IID_IWqMapStringToVariant, map.OutVoid()) >=
                    0) {
                map->Count(&count);
            }
            if (count == 0) {
                std::printf("  %-17s (none)\n", "PlantViewPaths");
            }
            for (uint32_t i = 0; i < count; ++i) {
                String key;
                Variant path;
                map->GetKeyAt(i, key.Out());
                map->ElementAt(i, path.Ptr());
                std::printf("  %-17s %s = %s\n", i == 0 ? "PlantViewPaths" : "",
                            Utf8(key.Get()).c_str(), Describe(path.Get()).c_str());
            }
        }
        Variant lastError;
        if (GetProperty(object, L"LastError", &lastError) >= 0) {
            std::printf("  %-17s %s\n", "LastError", Describe(lastError.Get()).c_str());
        }
    }
    return exitCode;
}

struct Command {
    const char* name;
    const char* arguments;
    const char* summary;
    int (*run)(Session& session, const std::vector<std::string>& args);
};

// Later members (navigation, properties, alarms) add their commands here.
const Command kCommands[] = {
    {"get", "NAME...", "HMIPlantModel.GetPlantObject for each name or path (the default)", &RunGet},
};

const Command* FindCommand(const std::string& name)
{
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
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
        std::printf("  %s %-10s %s\n", command.name, command.arguments, command.summary);
    }
    std::printf(
        "\n"
        "Options:\n"
        "  --plant FILE   sample-plant file (default: %s)\n"
        "  --module FILE  the module library (default: %s)\n"
        "  --trace SPEC   trace levels and flags, e.g. \"Lumora/*=5,PERFORMANCE\"\n"
        "  --help         this text\n"
        "\n"
        "Exit codes: 0 every look-up found its object, 1 a look-up failed or found\n"
        "nothing, 2 bad arguments or a plant file, trace setting or module that\n"
        "cannot be used.\n",
        LUMORA_EXAMPLE_PLANT, LUMORA_MODULE_PATH);
}

struct Options {
    std::string plant = LUMORA_EXAMPLE_PLANT;
    std::string module = LUMORA_MODULE_PATH;
    std::string trace;
    bool hasTrace = false;
    bool help = false;
    const Command* command = nullptr;
    std::vector<std::string> args;
};

int Fail(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kExitUsage;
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

int Run(const Options& options)
{
    if (options.hasTrace) {
        char message[256] = {};
        if (trace_config_check(options.trace.c_str(), message, sizeof message) != TRACE_OK) {
            return Fail("bad trace setting '" + options.trace + "': " + message);
        }
        trace_config_apply(options.trace.c_str());
    }

    std::string error;
    // The runtime is started first (the module's objects find its sources
    // through the framework) and stopped only after everything of the
    // module is released, so that no answer is delivered into unloaded code.
    std::unique_ptr<MemRuntime::Runtime> runtime =
        MemRuntime::Runtime::Start(options.plant, {}, &error);
    if (!runtime) {
        return Fail(error);
    }

    int exitCode = kExitUsage;
    {
        Module module;
        if (!module.Load(options.module, &error)) {
            return Fail(error);
        }
        if (module.Init() < 0) {
            return Fail("WqInitModule failed");
        }
        {
            Ref<IWqDispatch> plantModel;
            String className(WqCreateString(L"HMIPlantModel"));
            const WQRESULT created = module.Create(kClsidPlantModel, IID_IWqDispatch,
                                                   className.Get(), plantModel.OutVoid());
            if (created < 0 || !plantModel) {
                module.Exit();
                return Fail("the plant model cannot be created: " +
                            Hex(static_cast<uint32_t>(created)));
            }
            // As the script engine does: the call context of the script.
            Ref<ISupportsCallContext> callContextTarget;
            Ref<IWqUnknown> callContext;
            *callContext.Out() = runtime->NewCallContext();
            if (plantModel->QueryInterface(IID_ISupportsCallContext, callContextTarget.OutVoid()) >=
                    0 &&
                callContext) {
                callContextTarget->SetCallContext(callContext.get());
            }

            Session session{plantModel.get()};
            exitCode = options.command->run(session, options.args);
            std::fflush(stdout);
        }
        module.Exit();
        // Every answer delivered and every reply released before the
        // module goes.
        runtime->Shutdown();
    }
    return exitCode;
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
    return Run(options);
}
