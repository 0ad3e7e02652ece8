// Shared pieces of the end-to-end tests of the plant model's searches: a
// fixture that traces the module's messages and duration lines, a search
// called as a script calls it, and what the script then sees of its result.
#pragma once

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "klav/klavhost.h"
#include "moduletest.h"
#include "traced.h"
#include "zephtrace/zephtrace.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_e2e {

// What a search left the script with.
struct SearchOutcome {
    WQRESULT code = WQ_E_FAIL;
    // The result variant still holds what it held before the call.
    bool untouched = false;
    // The result is an array of script objects; `names` are their Names in
    // array order.
    bool array = false;
    std::vector<std::wstring> names;
    // The model's LastError afterwards.
    uint32_t lastError = 0;
    // Plant objects alive while the script held the result.
    uint64_t liveObjects = 0;
};

// Message levels.
inline constexpr uint32_t kTraceError = 2;
inline constexpr uint32_t kTraceDetail = 5;

// The three searches, by script member name.
inline constexpr const wchar_t* kByType = L"GetPlantObjectsByType";
inline constexpr const wchar_t* kByPropertyNames = L"GetPlantObjectsByPropertyNames";
inline constexpr const wchar_t* kByExpression = L"GetPlantObjectsByExpression";

class SearchTest : public ModuleTest {
protected:
    void TearDown() override
    {
        KlavTestClearWaitHooks();
        if (rt) {
            rt->DropHeld(MemRuntime::Source::Cpm);
            rt->DropHeld(MemRuntime::Source::Browsing);
            rt->DropHeld(MemRuntime::Source::Enum);
        }
        zephtrace::testing::SetCapture(false);
        trace_config_apply("");
        model.Reset();
        ModuleTest::TearDown();
    }

    // Starts the module and a runtime (the small plant by default), makes
    // the plant model and captures Orvanel's messages of every level with
    // the duration lines.
    void StartSearching(const char* plantXml = lumora_runtime_test::kSmallPlant,
                        const MemRuntime::RuntimeOptions& options = {})
    {
        Start(plantXml, options);
        model = NewPlantModel();
        ASSERT_EQ(trace_config_apply("Lumora/*=5,PERFORMANCE"), TRACE_OK);
        zephtrace::testing::SetCapture(true);
    }

    // Calls `member` with `args` (lent) as a script does, over a result
    // variant that holds a marker before the call.
    SearchOutcome Search(const wchar_t* member, std::vector<WQVARIANT> args)
    {
        zephtrace::testing::ClearCaptured();
        TVar result = lumora_runtime_test::UI4(kMarker);
        SearchOutcome out;
        out.code = Script::Call(model.get(), member, std::move(args), &result);
        out.untouched = result.v.vt == WQVT_UI4 && result.v.ulVal == kMarker;
        out.array = result.v.vt == (WQVT_ARRAY | WQVT_VARIANT);
        for (uint32_t i = 0; out.array && i < lumora_runtime_test::Count(result.v); ++i) {
            TVar element = lumora_runtime_test::At(result.v, i);
            EXPECT_EQ(element.v.vt, WQVT_DISPATCH) << "element " << i;
            Ptr<IWqDispatch> object = Script::ObjectIn(element);
            out.names.push_back(object ? Script::Text(object.get(), L"Name") : L"?");
        }
        out.lastError = Script::LastError(model.get());
        out.liveObjects = Counter(kPlantObjectCounter);
        return out;
    }

    // Orvanel's message texts of `level` since the last search.
    // (The duration lines carry the "PERFORMANCE" bit: they are not among them.)
    static std::vector<std::string> Messages(uint32_t level)
    {
        return lumora_test::TracedAt(level);
    }
    static bool Traced(uint32_t level, const std::string& text)
    {
        for (const std::string& message : Messages(level)) {
            if (message == text) {
                return true;
            }
        }
        return false;
    }
    // True when the last search wrote the duration line of `operation`.
    static bool DurationLine(const char* operation)
    {
        const std::string prefix = std::string("ObjectModel = ") + operation + ", duration = ";
        for (const std::string& text : lumora_test::Traced()) {
            if (text.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // The path arguments of the browses since the request log was cleared.
    std::vector<std::string> Browsed() const
    {
        std::vector<std::string> paths;
        for (const MemRuntime::RequestRecord& record : rt->RequestLog()) {
            if (record.op == MemRuntime::Op::GetEnumSource && record.args.size() > 6) {
                paths.push_back(record.args[1] + " " + record.args[2] + " " + record.args[6] + "," +
                                record.args[7] + "," + record.args[8]);
            }
        }
        return paths;
    }

    static constexpr uint32_t kMarker = 0x5EA7C4u;

    Ptr<IWqDispatch> model;
};

// The names a search should find, for the tables.
using Names = std::vector<std::wstring>;

// A table's expectation of one search.
struct Expected {
    uint32_t code;   // what the script sees
    Names found;     // the objects of the result array; none: no array
    bool untouched;  // the result keeps what it held (else it is cleared
                     // or holds the array)
    uint32_t lastError;
};

inline void ExpectOutcome(const SearchOutcome& got, const Expected& want)
{
    EXPECT_EQ(static_cast<uint32_t>(got.code), want.code);
    EXPECT_EQ(got.untouched, want.untouched);
    EXPECT_EQ(got.array, !want.found.empty());
    EXPECT_EQ(got.names, want.found);
    EXPECT_EQ(got.lastError, want.lastError);
}

// Test names from a table's `what`.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.what; *p != 0; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
    }
    return name;
}

// Plant paths the tables use.
inline constexpr const wchar_t* kArea1 = L"Plant1.Production::North/Area1";
inline constexpr const wchar_t* kTank1 = L"Plant1.Production::North/Area1/Tank1";

}  // namespace lumora_e2e
