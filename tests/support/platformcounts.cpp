/*
 * Turns four groups of platform counters into named entries for the snapshots. Each function reads
 * its group's counts and appends them in a fixed order; this matters because snapshots are
 * compared position by position. AddPlatformCountProviders hands the functions to the registry.
 */
#include "platformcounts.h"

#include "klav/klavhost.h"
#include "livecounts.h"
#include "memruntime/memruntime.h"
#include "memruntime/scriptservices.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_test {

namespace {

void RuntimeCounts(std::vector<NamedCount>& out)
{
    // One reading serves all eight entries below.
    const MemRuntime::LiveCounts c = MemRuntime::GetLiveCounts();
    out.push_back({"runtime cores", c.runtimes});
    out.push_back({"runtime sources", c.sources});
    out.push_back({"runtime enumeration sources", c.enumSources});
    out.push_back({"runtime alarm subscriptions", c.subscriptions});
    out.push_back({"runtime result arrays", c.resultArrays});
    out.push_back({"runtime pending answers", c.pendingAnswers});
    out.push_back({"runtime extension objects", c.extensions});
    out.push_back({"runtime extension values", c.extensionValues});
}

void ScriptServiceCounts(std::vector<NamedCount>& out)
{
    // The MemRuntime qualifier is needed: inside this function the bare name means the function
    // itself, not the struct.
    MemRuntime::ScriptServiceCounts s{};
    MemRuntime::GetScriptServiceCounts(&s);
    out.push_back({"script promises", s.promises});
    out.push_back({"script continuations", s.continuations});
    out.push_back({"script engines", s.engines});
    out.push_back({"script callbacks", s.callbacks});
    out.push_back({"context services", s.contextServices});
    out.push_back({"runtime-info holders", s.holders});
    out.push_back({"call contexts", s.callContexts});
    out.push_back({"queued script callbacks", s.pendingCallbacks});
}

void TraceCounts(std::vector<NamedCount>& out)
{
    const zephtrace::testing::LiveTexts texts = zephtrace::testing::GetLiveTexts();
    out.push_back({"unfreed trace texts", texts.results});
    out.push_back({"uncleared trace parameter texts", texts.paramTexts});
    // Braces allow no narrowing to the int64_t value, so the conversion is spelled out.
    out.push_back({"trace engines", static_cast<int64_t>(zephtrace::testing::LiveEngineCount())});
}

void FoundationCounts(std::vector<NamedCount>& out)
{
    KlavLiveCounts k{};
    KlavTestGetLiveCounts(&k);
    out.push_back({"foundation events", k.events});
    out.push_back({"foundation trace sessions", k.threadSessions});
}

}  // namespace

void AddPlatformCountProviders()
{
    // The order here fixes the order of these entries in a snapshot; a second call adds nothing,
    // as known providers are skipped.
    AddCountProvider(&RuntimeCounts);
    AddCountProvider(&ScriptServiceCounts);
    AddCountProvider(&TraceCounts);
    AddCountProvider(&FoundationCounts);
}

}  // namespace lumora_test
