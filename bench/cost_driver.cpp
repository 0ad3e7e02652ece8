// The cost driver of scripts/bench-cost.sh: runs one operation a given
// number of times under valgrind's callgrind, with instrumentation switched
// on around the measured loop only (run it with --instr-atstart=no), every
// in-memory source answering inside the call. Setup and a few calls before
// the loop stay uncounted, so that first-use work (sources made, caches
// filled, symbols bound) is not in the figures.
//
//   lumora_cost OPERATION SIZE CALLS
//
// prints "OPERATION SIZE CALLS ROWS ok" (ROWS: rows per call), or a reason
// and exit code 1. `lumora_cost list` prints every operation with its sizes.
// LUMORA_COST_ANSWERS=worker leaves the sources answering on their worker
// threads; LUMORA_COST_REQUESTS=1 prints the requests the sources received
// per measured call.
//
// The module is linked as a shared library of its own (liblumora_costmodule,
// the module's objects and the node-read entry of costmodule.cpp), so that
// its costs are those of one ELF object.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alarmsetup.h"
#include "costmodule.h"
#include "extensionsetup.h"
#include "familyplant.h"
#include "memruntime/memruntime.h"
#include "memruntime/scriptservices.h"
#include "orvanel/hmiplantmodel.h"
#include "plantmodelsetup.h"
#include "propertysetsetup.h"
#include "scriptcall.h"
#include "searchplant.h"
#include "tankplant.h"

namespace {

using lumora_support::TVar;
using MemRuntime::AnswerPlan;
using MemRuntime::Source;

// Calls before the measured ones.
constexpr int kWarmUp = 3;

// The runtime of the operation, for its request log.
MemRuntime::Runtime* g_runtime = nullptr;

// Every source of `runtime` answers inside the call (on its worker threads
// instead with LUMORA_COST_ANSWERS=worker); `runtime` is the operation's.
void AnswerInline(MemRuntime::Runtime& runtime)
{
    g_runtime = &runtime;
    const char* answers = std::getenv("LUMORA_COST_ANSWERS");
    if (answers != nullptr && std::strcmp(answers, "worker") == 0) {
        return;
    }
    for (Source source : {Source::Cpm, Source::Browsing, Source::Enum, Source::Alarm}) {
        runtime.SetAnswer(source, AnswerPlan::Inline());
    }
}

// With LUMORA_COST_REQUESTS=1: the requests the sources received during the
// measured calls, per call, by source and request.
void PrintRequests(int calls)
{
    const char* wanted = std::getenv("LUMORA_COST_REQUESTS");
    if (g_runtime == nullptr || wanted == nullptr || std::strcmp(wanted, "1") != 0) {
        return;
    }
    static const char* const kSources[] = {"Cpm",          "Browsing", "Enum",        "Alarm",
                                           "NameResolver", "System",   "Localization"};
    static const char* const kOps[] = {
        "Any",           "Read",           "Write",         "Query",       "ReadNodes",
        "FindNodeTypes", "ReadAttributes", "GetEnumSource", "GetObjects",  "Subscribe",
        "ResolveNames",  "ResolveValues",  "QualifyName",   "ResolveSRef", "GetNames",
        "GetSystemId",   "GetLanguage"};
    std::map<std::string, int> counts;
    for (const MemRuntime::RequestRecord& record : g_runtime->RequestLog()) {
        ++counts[std::string(kSources[static_cast<size_t>(record.source)]) + "." +
                 kOps[static_cast<size_t>(record.op)]];
    }
    for (const auto& [request, count] : counts) {
        std::printf("request %s %.2f per call\n", request.c_str(),
                    static_cast<double>(count) / calls);
    }
}

// One operation made ready: `call(i)` makes the i-th call (false on
// failure); `prepare(calls)` makes the inputs of `calls` calls outside the
// count; `settle()`, after each call and inside the count, waits until the
// work the call left on a runtime thread is done.
struct Prepared {
    std::function<bool(int)> call;
    std::function<void(int)> prepare = [](int) {};
    std::function<void()> settle = [] {};
    uint64_t rows = 1;
    std::string error;
    std::shared_ptr<void> keep;  // what the calls use
};

// GetIDsOfNames and Invoke of `member`, as a script engine calls it.
bool Invoke(IWqDispatch* object, const wchar_t* member, uint32_t kind, WQVARIANT* args = nullptr,
            uint32_t count = 0)
{
    TVar result;
    return lumora_support::CallMember(object, member, kind, args, count, &result.v) == WQ_S_OK;
}

// HMIPlantModel.GetPlantObject(name) of `model`.
lumora_support::Ptr<IWqDispatch> PlantObject(IWqDispatch* model, const wchar_t* name)
{
    lumora_support::TStr text(name);
    WQVARIANT arg;
    WqVariantInit(&arg);
    arg.vt = WQVT_STR;
    arg.strVal = text.s;
    TVar result;
    lumora_support::CallMember(model, L"GetPlantObject", WQ_INVOKE_METHOD, &arg, 1, &result.v);
    return lumora_support::ObjectIn(result);
}

Prepared ReadNodes(uint64_t nodes)
{
    Prepared p;
    auto setup = std::make_shared<lumora_bench::SourceSetup>(lumora_bench::PlantOfTanks(10000));
    if (!setup->source) {
        p.error = setup->error;
        return p;
    }
    AnswerInline(*setup->runtime);
    auto lists = std::make_shared<lumora_bench::ListPool>(nodes);
    p.prepare = [lists](int calls) {
        lists->Reset();
        lists->Fill(calls);
    };
    p.call = [setup, lists](int) {
        return LumoraCostReadNodes(setup->source.get(), lists->Take());
    };
    p.rows = nodes;
    p.keep = std::make_shared<std::pair<decltype(setup), decltype(lists)>>(setup, lists);
    return p;
}

// A plant model over `plantXml` (or the example plant when empty), its
// sources answering inside the call.
std::shared_ptr<lumora_bench::PlantModelSetup> ModelOver(const std::string& plantXml,
                                                         std::string* error)
{
    auto setup = std::make_shared<lumora_bench::PlantModelSetup>([&](std::string* why) {
        return plantXml.empty() ? MemRuntime::Runtime::Start(LUMORA_EXAMPLE_PLANT, {}, why)
                                : MemRuntime::Runtime::StartFromText(plantXml, {}, why);
    });
    if (setup->model == nullptr) {
        *error = setup->error;
        return nullptr;
    }
    AnswerInline(*setup->runtime);
    return setup;
}

Prepared GetPlantObject()
{
    Prepared p;
    auto setup = ModelOver({}, &p.error);
    if (!setup) {
        return p;
    }
    p.call = [setup](int) { return static_cast<bool>(PlantObject(setup->model, L"NREC1-TK01")); };
    p.keep = setup;
    return p;
}

Prepared Children(uint64_t children)
{
    Prepared p;
    auto setup = ModelOver(lumora_bench::FamilyPlant(static_cast<int>(children)), &p.error);
    if (!setup) {
        return p;
    }
    auto parent =
        std::make_shared<lumora_support::Ptr<IWqDispatch>>(PlantObject(setup->model, L"Parent"));
    if (!*parent) {
        p.error = "Parent not found";
        return p;
    }
    p.call = [parent](int) { return Invoke(parent->get(), L"Children", WQ_INVOKE_PROPERTYGET); };
    p.rows = children;
    p.keep = std::make_shared<std::pair<decltype(setup), decltype(parent)>>(setup, parent);
    return p;
}

Prepared RunSearch(lumora_bench::Search search, uint64_t matching)
{
    Prepared p;
    auto setup = ModelOver(lumora_bench::SearchPlant(static_cast<uint32_t>(matching)), &p.error);
    if (!setup) {
        return p;
    }
    auto args = std::shared_ptr<std::vector<WQVARIANT>>(
        new std::vector<WQVARIANT>(lumora_bench::SearchArguments(search)),
        [](std::vector<WQVARIANT>* owned) {
            for (WQVARIANT& arg : *owned) {
                WqVariantClear(&arg);
            }
            delete owned;
        });
    const wchar_t* member = lumora_bench::SearchMember(search);
    p.call = [setup, args, member, matching](int) {
        std::vector<WQVARIANT> lent = *args;  // as a script engine lends them
        TVar result;
        uint32_t found = 0;
        if (lumora_support::CallMember(setup->model, member, WQ_INVOKE_METHOD, lent.data(),
                                       static_cast<uint32_t>(lent.size()), &result.v) == WQ_S_OK &&
            result.v.vt == (WQVT_ARRAY | WQVT_VARIANT)) {
            WqSafeArrayGetElementCount(result.v.parray, 0, &found);
        }
        return found == matching;
    };
    p.rows = matching;
    p.keep = std::make_shared<std::pair<decltype(setup), decltype(args)>>(setup, args);
    return p;
}

// A property set of `members` members with a value each; `member` is
// "Read" or "Write".
Prepared PropertySet(const wchar_t* member, uint64_t members)
{
    Prepared p;
    auto setup = std::make_shared<lumora_bench::SetSetup>(static_cast<int64_t>(members));
    if (setup->set == nullptr) {
        p.error = setup->error;
        return p;
    }
    AnswerInline(*setup->runtime);
    setup->PutValues(static_cast<int64_t>(members));
    p.call = [setup, member](int) { return Invoke(setup->set, member, WQ_INVOKE_METHOD); };
    p.rows = members;
    p.keep = setup;
    return p;
}

// HMIPlantObjectProperty.Read of the one property of a one-member set.
Prepared PropertyRead()
{
    Prepared p;
    auto setup = std::make_shared<lumora_bench::SetSetup>(1);
    if (setup->set == nullptr) {
        p.error = setup->error;
        return p;
    }
    AnswerInline(*setup->runtime);
    lumora_support::TStr name(L"P0");
    WQVARIANT key;
    WqVariantInit(&key);
    key.vt = WQVT_STR;
    key.strVal = name.s;
    TVar item;
    lumora_support::CallMember(setup->set, L"Item", WQ_INVOKE_METHOD, &key, 1, &item.v);
    auto property =
        std::make_shared<lumora_support::Ptr<IWqDispatch>>(lumora_support::ObjectIn(item));
    if (!*property) {
        p.error = "no property P0";
        return p;
    }
    p.call = [property](int) { return Invoke(property->get(), L"Read", WQ_INVOKE_METHOD); };
    p.keep = std::make_shared<std::pair<decltype(setup), decltype(property)>>(setup, property);
    return p;
}

// The area's subscription with `alarms` active alarms below it.
struct AlarmRun {
    explicit AlarmRun(uint32_t alarms) : setup(alarms)
    {
        if (setup.area) {
            AnswerInline(*setup.runtime);
            delivery = std::make_unique<lumora_bench::Delivery>(setup, alarms);
        }
    }
    ~AlarmRun() { delivery.reset(); }
    // Until the alarm worker and the script engines (where promises settle)
    // have nothing left to do.
    void Settle() const
    {
        setup.runtime->WaitIdle();
        if (setup.runtime->Scripts() != nullptr) {
            setup.runtime->Scripts()->WaitEnginesIdle(std::chrono::seconds(10));
        }
        setup.runtime->WaitIdle();
    }
    lumora_bench::AreaSetup setup;
    std::unique_ptr<lumora_bench::Delivery> delivery;
};

// What one call of an alarm operation does.
enum class AlarmCall { InitialDelivery, ChangeEvent, GetActiveAlarms };

Prepared Alarms(AlarmCall what, uint64_t alarms)
{
    Prepared p;
    auto run = std::make_shared<AlarmRun>(static_cast<uint32_t>(alarms));
    if (!run->delivery) {
        p.error = run->setup.error;
        return p;
    }
    if (what == AlarmCall::ChangeEvent) {
        run->delivery->StartOnce();
    }
    p.call = [run, what](int) {
        switch (what) {
            case AlarmCall::InitialDelivery:
                run->delivery->Initial();
                return true;
            case AlarmCall::ChangeEvent:
                run->delivery->Change();
                return true;
            case AlarmCall::GetActiveAlarms:
                break;
        }
        return run->setup.GetActiveAlarms();
    };
    p.settle = [run] { run->Settle(); };
    p.rows = what == AlarmCall::ChangeEvent ? 1 : alarms;
    p.keep = run;
    return p;
}

// Reading `member` of the extension setup's plant object, as a script does.
Prepared Member(const wchar_t* member)
{
    Prepared p;
    auto setup = std::make_shared<lumora_bench::ExtensionSetup>();
    if (!setup->object) {
        p.error = setup->error;
        return p;
    }
    AnswerInline(*setup->runtime);
    p.call = [setup, member](int) {
        return Invoke(setup->object.get(), member, WQ_INVOKE_PROPERTYGET);
    };
    p.keep = setup;
    return p;
}

// LastError of a plant model, through IWqDispatch or as a direct call.
Prepared LastError(bool dispatch)
{
    Prepared p;
    auto setup = ModelOver({}, &p.error);
    if (!setup) {
        return p;
    }
    if (dispatch) {
        p.call = [setup](int) { return Invoke(setup->model, L"LastError", WQ_INVOKE_PROPERTYGET); };
    } else {
        p.call = [setup](int) {
            auto* model = static_cast<CCLumora::IScriptHmiPlantModel*>(setup->model);
            TVar result;
            return model->get_LastError(&result.v) == WQ_S_OK;
        };
    }
    p.keep = setup;
    return p;
}

struct Operation {
    const char* name;
    std::vector<uint64_t> sizes;  // {1} for an operation of one row
    std::function<Prepared(uint64_t)> make;
};

const std::vector<Operation>& Operations()
{
    using lumora_bench::Search;
    static const std::vector<Operation> operations = {
        {"ReadNodes", {1, 100, 10000}, ReadNodes},
        {"GetPlantObject", {1}, [](uint64_t) { return GetPlantObject(); }},
        {"Property.Read", {1}, [](uint64_t) { return PropertyRead(); }},
        {"PropertySet.Read",
         {10, 1000, 100000},
         [](uint64_t n) { return PropertySet(L"Read", n); }},
        {"PropertySet.Write",
         {10, 1000, 100000},
         [](uint64_t n) { return PropertySet(L"Write", n); }},
        {"Children", {10, 1000, 10000}, Children},
        {"SearchByType",
         {10, 1000, 100000},
         [](uint64_t n) { return RunSearch(Search::ByType, n); }},
        {"SearchByPropertyNames",
         {10, 1000, 100000},
         [](uint64_t n) { return RunSearch(Search::ByPropertyNames, n); }},
        {"SearchByExpression",
         {10, 1000, 100000},
         [](uint64_t n) { return RunSearch(Search::ByExpression, n); }},
        {"Alarm.InitialDelivery",
         {10, 1000, 100000},
         [](uint64_t n) { return Alarms(AlarmCall::InitialDelivery, n); }},
        {"Alarm.ChangeEvent", {10}, [](uint64_t n) { return Alarms(AlarmCall::ChangeEvent, n); }},
        {"GetActiveAlarms", {10}, [](uint64_t n) { return Alarms(AlarmCall::GetActiveAlarms, n); }},
        {"Member.Name", {1}, [](uint64_t) { return Member(L"Name"); }},
        {"Member.ScalarExtension", {1}, [](uint64_t) { return Member(L"Scalar"); }},
        {"Member.ObjectExtension", {1}, [](uint64_t) { return Member(L"Object"); }},
        {"LastError.Dispatch", {1}, [](uint64_t) { return LastError(true); }},
        {"LastError.Direct", {1}, [](uint64_t) { return LastError(false); }},
    };
    return operations;
}

int Run(const Operation& operation, uint64_t size, int calls)
{
    Prepared p = operation.make(size);
    if (!p.call) {
        std::fprintf(stderr, "%s %llu: %s\n", operation.name, static_cast<unsigned long long>(size),
                     p.error.c_str());
        return 1;
    }
    p.prepare(kWarmUp);
    for (int i = 0; i < kWarmUp; ++i) {
        if (!p.call(i)) {
            std::fprintf(stderr, "%s %llu: the call failed\n", operation.name,
                         static_cast<unsigned long long>(size));
            return 1;
        }
    }
    p.settle();
    p.prepare(calls);
    if (g_runtime != nullptr) {
        g_runtime->ClearRequestLog();
        g_runtime->EnableRequestLog(std::getenv("LUMORA_COST_REQUESTS") != nullptr);
    }
    bool ok = true;
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < calls; ++i) {
        ok = p.call(i) && ok;
        p.settle();
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    if (!ok) {
        std::fprintf(stderr, "%s %llu: a call failed\n", operation.name,
                     static_cast<unsigned long long>(size));
        return 1;
    }
    PrintRequests(calls);
    std::printf("%s %llu %d %llu ok\n", operation.name, static_cast<unsigned long long>(size),
                calls, static_cast<unsigned long long>(p.rows));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        for (const Operation& operation : Operations()) {
            std::printf("%s", operation.name);
            for (uint64_t size : operation.sizes) {
                std::printf(" %llu", static_cast<unsigned long long>(size));
            }
            std::printf("\n");
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OPERATION SIZE CALLS | list\n", argv[0]);
        return 2;
    }
    const uint64_t size = std::strtoull(argv[2], nullptr, 10);
    const int calls = std::atoi(argv[3]);
    for (const Operation& operation : Operations()) {
        if (std::strcmp(operation.name, argv[1]) == 0 && calls > 0) {
            return Run(operation, size, calls);
        }
    }
    std::fprintf(stderr, "unknown operation %s (or no calls)\n", argv[1]);
    return 2;
}
