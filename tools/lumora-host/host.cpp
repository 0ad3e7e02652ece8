#include "host.h"

#include <dlfcn.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "hmishd/scriptobject.h"
#include "zephtrace/zephtrace.h"

namespace lumora_host {

namespace {

// The plant model's class id, as the runtime's configuration names it.
// {F46E6C75-9E76-4942-992B-E88A8FDEEE72}
constexpr CLSID kClsidPlantModel = {
    0xF46E6C75, 0x9E76, 0x4942, {0x99, 0x2B, 0xE8, 0x8A, 0x8F, 0xDE, 0xEE, 0x72}};

// The loaded module library and its three module functions.
class Module {
public:
    using InitFn = WQRESULT (*)();
    using CreateFn = WQRESULT (*)(const CLSID*, void*, const IID*, WQSTR, void**);
    using ExitFn = WQRESULT (*)();

    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module()
    {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }

    bool Load(const std::string& path, std::string* error)
    {
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            *error = dlerror();
            return false;
        }
        m_init = reinterpret_cast<InitFn>(dlsym(m_handle, "WqInitModule"));
        m_create = reinterpret_cast<CreateFn>(dlsym(m_handle, "WqCreateInstanceModule"));
        m_exit = reinterpret_cast<ExitFn>(dlsym(m_handle, "WqExitModule"));
        if (m_init == nullptr || m_create == nullptr || m_exit == nullptr) {
            *error = path + ": not a module (the module functions are missing)";
            return false;
        }
        return true;
    }

    WQRESULT Init() const { return m_init(); }
    WQRESULT Create(const CLSID& clsid, const IID& iid, WQSTR className, void** out) const
    {
        return m_create(&clsid, nullptr, &iid, className, out);
    }
    WQRESULT Exit() const { return m_exit(); }

private:
    void* m_handle = nullptr;
    InitFn m_init = nullptr;
    CreateFn m_create = nullptr;
    ExitFn m_exit = nullptr;
};

// Creates the plant model in the loaded module, gives it the script's call
// context and runs the command.
int RunCommand(const Options& options, const Module& module, MemRuntime::Runtime& runtime)
{
    // Local to this function, so the model and the call context are released on return, before
    // RunSession calls the module's Exit.
    Ptr<IWqDispatch> plantModel;
    TStr className(L"HMIPlantModel");
    const WQRESULT created =
        module.Create(kClsidPlantModel, IID_IWqDispatch, className.s, plantModel.OutVoid());
    if (created < 0 || !plantModel) {
        return Fail("the plant model cannot be created: " + Hex(static_cast<uint32_t>(created)));
    }
    // As the script engine does: the call context of the script.
    Ptr<ISupportsCallContext> callContextTarget;
    Ptr<IWqUnknown> callContext(runtime.NewCallContext());
    // The call context is optional: a model without this interface still runs the command.
    if (plantModel->QueryInterface(IID_ISupportsCallContext, callContextTarget.OutVoid()) >= 0 &&
        callContext) {
        callContextTarget->SetCallContext(callContext.get());
    }
    // The session only borrows its pointers and is valid for this one run. A null view means that
    // none was given, which differs from an empty one.
    Session session{plantModel.get(), &runtime, options.hasView ? &options.view : nullptr};
    const int exitCode = options.command->run(session, options.args);
    std::fflush(stdout);
    return exitCode;
}

}  // namespace

const DefaultPaths& Defaults()
{
    static const DefaultPaths defaults = [] {
        namespace fs = std::filesystem;
        std::error_code failed;
        const fs::path self = fs::canonical("/proc/self/exe", failed);
        const fs::path built = fs::weakly_canonical(LUMORA_HOST_BUILT, failed);
        if (self.empty() || self == built) {
            return DefaultPaths{LUMORA_MODULE_PATH, LUMORA_EXAMPLE_PLANT, LUMORA_EXAMPLE_CONFIG};
        }
        const fs::path folder = self.parent_path();
        return DefaultPaths{(folder / LUMORA_INSTALLED_MODULE).lexically_normal(),
                            (folder / LUMORA_INSTALLED_EXAMPLES / "plant.xml").lexically_normal(),
                            (folder / LUMORA_INSTALLED_EXAMPLES / "config").lexically_normal()};
    }();
    return defaults;
}

// Returns the usage exit code, so that callers can print and leave in one step with `return
// Fail(...)`.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kExitUsage;
}

bool WideOf(const std::string& text, std::wstring* out)
{
    TStr converted = TStr::FromUtf8(text);
    // A null string is an error only when there was text to convert; empty input gives an empty
    // result.
    if (converted.s == nullptr && !text.empty()) {
        return false;
    }
    out->assign(WqStringText(converted.s), WqStringLen(converted.s));
    return true;
}

namespace {

// The configuration folder made absolute, and the extension prefix; false
// with a message when the folder is no folder.
bool RuntimeOptionsOf(const Options& options, MemRuntime::RuntimeOptions* out, std::string* error)
{
    // The error_code overloads report problems through `failed` and don't throw. WideOf comes last
    // in the condition, so configurationPath is filled only for a folder that exists.
    std::error_code failed;
    const std::filesystem::path folder = std::filesystem::absolute(options.config, failed);
    if (failed || !std::filesystem::is_directory(folder, failed) ||
        !WideOf(folder.native(), &out->configurationPath)) {
        *error = "no such configuration folder '" + options.config + "'";
        return false;
    }
    if (options.hasExtensionPrefix) {
        std::wstring prefix;
        if (!WideOf(options.extensionPrefix, &prefix)) {
            *error = "the extension prefix is not valid UTF-8";
            return false;
        }
        out->extensionPrefix = prefix;
    }
    return true;
}

}  // namespace

int RunSession(const Options& options)
{
    // Checked in full before it is applied, and before anything is started that would need
    // stopping.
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
    MemRuntime::RuntimeOptions runtimeOptions;
    if (!RuntimeOptionsOf(options, &runtimeOptions, &error)) {
        return Fail(error);
    }
    std::unique_ptr<MemRuntime::Runtime> runtime =
        MemRuntime::Runtime::Start(options.plant, runtimeOptions, &error);
    if (!runtime) {
        return Fail(error);
    }

    // Declared after `runtime` and therefore destroyed before it; on the normal path Shutdown has
    // already run when the library is closed.
    Module module;
    if (!module.Load(options.module, &error)) {
        return Fail(error);
    }
    if (module.Init() < 0) {
        return Fail("WqInitModule failed");
    }
    const int exitCode = RunCommand(options, module, *runtime);
    // Called even when the command failed. Its own result is ignored so that the command's exit
    // code is the one returned.
    module.Exit();
    // Every answer delivered and every reply released before the module
    // goes.
    runtime->Shutdown();
    return exitCode;
}

// --- Printing -----------------------------------------------------------------

std::string Utf8(WQSTR s)
{
    // The first call, without a buffer, only asks for the size. That size counts the terminator:
    // "abc" gives 4, the buffer gets 4 bytes, and the resize below cuts it to 3. A failed
    // conversion gives an empty string.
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

std::string UtcText(uint64_t stamp)
{
    // 100-ns units between 1601-01-01 and 1970-01-01.
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;
    if (stamp < kUnixEpoch) {
        return std::to_string(stamp);
    }
    const uint64_t since = stamp - kUnixEpoch;
    const std::time_t seconds = static_cast<std::time_t>(since / 10000000u);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07uZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<unsigned>(since % 10000000u));
    return text;
}

std::string Describe(const WQVARIANT& v)
{
    if (v.vt == (WQVT_ARRAY | WQVT_VARIANT)) {
        std::string text;
        for (const TVar& element : ElementsOf(v)) {
            text += (text.empty() ? "[" : ", ") + Describe(element.v);
        }
        return text.empty() ? "[]" : text + "]";
    }
    switch (v.vt) {
        case WQVT_EMPTY:
            return "(empty)";
        case WQVT_STR:
            return Utf8(v.strVal);
        case WQVT_BOOL:
            return v.boolVal ? "true" : "false";
        case WQVT_UI1:
            return std::to_string(v.bVal);
        case WQVT_I4:
            return std::to_string(v.lVal);
        case WQVT_UI4:
            return std::to_string(v.ulVal);
        case WQVT_UI8:
            return std::to_string(v.ullVal);
        case WQVT_TIME:
            return UtcText(v.ullVal);
        case WQVT_DISPATCH:
            return v.pdispVal != nullptr ? "(object)" : "(no object)";
        default: {
            TVar text;
            if (WqVariantChangeType(&text.v, &v, 0, WQVT_STR) >= 0) {
                return Utf8(text.v.strVal);
            }
            return "(value of type " + std::to_string(v.vt) + ")";
        }
    }
}

std::string DescribeCode(const WQVARIANT& v)
{
    if (v.vt == WQVT_UI4 || v.vt == WQVT_I4) {
        return Hex(v.ulVal);
    }
    return Describe(v);
}

std::string FailedWith(WQRESULT code)
{
    return "failed with " + Hex(static_cast<uint32_t>(code));
}

void PrintLine(const char* label, const std::string& text)
{
    // The label is padded to 17 columns, so an empty label lines its text up under the row above.
    std::printf("  %-17s %s\n", label, text.c_str());
}

void PrintNameAndView(IWqDispatch* object)
{
    for (const wchar_t* member : {L"Name", L"CurrentPlantView"}) {
        TVar value;
        const WQRESULT got = lumora_support::GetMember(object, member, &value.v);
        // The strings are temporaries, but they live until the end of the whole printf statement,
        // so c_str() stays valid. A member that fails doesn't stop the other from being printed.
        std::printf("  %-17ls %s\n", member,
                    got < 0 ? FailedWith(got).c_str() : Describe(value.v).c_str());
    }
}

std::vector<TVar> ElementsOf(const WQVARIANT& value)
{
    std::vector<TVar> elements;
    uint32_t dims = 0;
    const WQSAFEARRAYBOUND* bounds = nullptr;
    if (value.vt != (WQVT_ARRAY | WQVT_VARIANT) || value.parray == nullptr ||
        WqSafeArrayGetBounds(value.parray, &dims, &bounds) < 0 || dims != 1 || bounds == nullptr) {
        return elements;
    }
    for (uint32_t i = 0; i < bounds[0].cElements; ++i) {
        const int32_t index = bounds[0].lLbound + static_cast<int32_t>(i);
        TVar element;
        if (WqSafeArrayGetElement(value.parray, &index, &element.v) >= 0) {
            elements.push_back(std::move(element));
        }
    }
    return elements;
}

std::string NameOf(const TVar& value)
{
    Ptr<IWqDispatch> object = lumora_support::ObjectIn(value);
    TVar name;
    // The order matters: the object is tested before it is called, and the type is looked at only
    // after a successful read.
    if (!object || lumora_support::GetMember(object.get(), L"Name", &name.v) < 0 ||
        name.v.vt != WQVT_STR) {
        return "(no object)";
    }
    return Utf8(name.v.strVal);
}

void PrintPlantObject(IWqDispatch* object)
{
    PrintNameAndView(object);
    TVar views;
    const WQRESULT gotViews = lumora_support::GetMember(object, L"PlantViewPaths", &views.v);
    if (gotViews < 0) {
        PrintLine("PlantViewPaths", FailedWith(gotViews));
    } else {
        Ptr<IWqMapStringToVariant> map;
        uint32_t count = 0;
        if (views.v.vt == WQVT_UNKNOWN && views.v.punkVal != nullptr &&
            views.v.punkVal->QueryInterface(IID_IWqMapStringToVariant, map.OutVoid()) >= 0) {
            map->Count(&count);
        }
        if (count == 0) {
            PrintLine("PlantViewPaths", "(none)");
        }
        for (uint32_t i = 0; i < count; ++i) {
            TStr key;
            TVar path;
            map->GetKeyAt(i, &key.s);
            map->ElementAt(i, &path.v);
            PrintLine(i == 0 ? "PlantViewPaths" : "", Utf8(key.s) + " = " + Describe(path.v));
        }
    }
    TVar lastError;
    if (lumora_support::GetMember(object, L"LastError", &lastError.v) >= 0) {
        PrintLine("LastError", DescribeCode(lastError.v));
    }
}

// --- Script calls ---------------------------------------------------------------

int LookUpPlantObject(Session& session, const std::string& name, Ptr<IWqDispatch>* object)
{
    TStr text = TStr::FromUtf8(name);
    TVar arg;
    arg.v.vt = WQVT_STR;
    arg.v.strVal = text.s;
    TVar result;
    const WQRESULT hr = lumora_support::CallMember(session.plantModel, L"GetPlantObject",
                                                   WQ_INVOKE_METHOD, &arg.v, 1, &result.v);
    // The argument is lent: the string stays the TStr's.
    WqVariantInit(&arg.v);
    if (hr < 0) {
        std::printf("%s: %s\n", name.c_str(), FailedWith(hr).c_str());
        return kExitNotFound;
    }
    *object = lumora_support::ObjectIn(result);
    // The call succeeded but returned no object, which is reported differently from a failed call.
    if (!*object) {
        std::printf("%s: not found\n", name.c_str());
        return kExitNotFound;
    }
    // With a view given, the object is switched to it before the caller sees it, so what is read
    // afterwards belongs to that view.
    if (session.view != nullptr) {
        TStr viewText = TStr::FromUtf8(*session.view);
        TVar view;
        view.v.vt = WQVT_STR;
        view.v.strVal = viewText.s;
        TVar none;
        const WQRESULT selected = lumora_support::CallMember(
            object->get(), L"CurrentPlantView", WQ_INVOKE_PROPERTYPUT, &view.v, 1, &none.v);
        WqVariantInit(&view.v);
        if (selected < 0) {
            std::printf("%s: view '%s' %s\n", name.c_str(), session.view->c_str(),
                        FailedWith(selected).c_str());
            // Drops the object so that the caller can't go on with it in the wrong view.
            object->Reset();
            return kExitNotFound;
        }
    }
    return kExitOk;
}

// Reads one entry of an alarm, which is expected to be a map. If it isn't one, the value comes
// back as constructed, so PrintAlarms can describe the result without a check.
TVar AlarmAttribute(const WQVARIANT& alarm, const wchar_t* key)
{
    TVar value;
    if (alarm.vt != WQVT_UNKNOWN || alarm.punkVal == nullptr) {
        return value;
    }
    Ptr<IWqMapStringToVariant> map;
    if (alarm.punkVal->QueryInterface(IID_IWqMapStringToVariant, map.OutVoid()) < 0) {
        return value;
    }
    TStr name(key);
    map->GetValue(name.s, &value.v);
    return value;
}

// Takes the alarm options out wherever they stand and keeps the order of the rest: `P --filter x
// --children` leaves `P`. On failure `args` is unchanged, though `options` may already be partly
// filled.
bool TakeAlarmOptions(Args* args, AlarmOptions* options, std::string* error)
{
    Args rest;
    for (size_t i = 0; i < args->size(); ++i) {
        const std::string& a = (*args)[i];
        if (a == "--children") {
            options->children = true;
        } else if (a == "--filter") {
            if (i + 1 >= args->size()) {
                *error = "--filter needs a text";
                return false;
            }
            options->hasFilter = true;
            // The next argument is taken as it is, even if it starts with "--". When --filter is
            // repeated, the last one counts.
            options->filter = (*args)[++i];
        } else {
            rest.push_back(a);
        }
    }
    args->swap(rest);
    return true;
}

}  // namespace lumora_host
