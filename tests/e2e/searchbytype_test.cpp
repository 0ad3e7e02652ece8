// HMIPlantModel.GetPlantObjectsByType from end to end: by type name alone,
// below a path with and without a type, the two browses of a path, the
// order of the result, and the failures with their codes and LastError.

#include "searchtest.h"

namespace lumora_e2e {
namespace {

using lumora_test::Str;

struct TypeCase {
    const char* what;
    const wchar_t* type;  // null: an empty variant
    const wchar_t* path;  // null: no path
    Expected expected;
};

const TypeCase kTypeCases[] = {
    {"type alone lists every node of the type",
     L"Tank",
     nullptr,
     {0, {L"Tank1", L"Tank2", L"South"}, false, 0}},
    {"type below a path keeps the nodes of that type",
     L"Tank",
     kArea1,
     {0, {L"Tank1", L"Tank2"}, false, 0}},
    {"no type below a path gives the path and its children in reference order",
     nullptr,
     kArea1,
     {0, {L"Area1", L"Tank1", L"Tank2", L"Pump1"}, false, 0}},
    {"a path without children still gives its node", L"Tank", kTank1, {0, {L"Tank1"}, false, 0}},
    {"a path of another view",
     L"Tank",
     L"Plant1.Maintenance::Building1",
     {0, {L"Tank1"}, false, 0}},
    {"a type of another system",
     L"Plant2::Tank",
     L"Plant2.Production::South",
     {0, {L"South"}, false, 0}},
    {"no node of the type below the path", L"Site", kArea1, {0, {}, false, 0}},
    {"a type the name resolver does not know leaves the result",
     L"Tnak",
     kArea1,
     {kScriptPlantModelFailed, {}, true, kScriptPlantModelFailed}},
    {"a type that lists nothing",
     L"Tnak",
     nullptr,
     {kScriptFail, {}, false, kScriptPlantModelFailed}},
    {"a path that names nothing",
     L"Tank",
     L"Plant1.Production::Nowhere",
     {kScriptFail, {}, false, kScriptPlantModelFailed}},
};

void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.what;
}

class TypeSearchTest : public SearchTest, public testing::WithParamInterface<TypeCase> {};

TEST_P(TypeSearchTest, Finds)
{
    const TypeCase& c = GetParam();
    StartSearching();
    TVar type = c.type != nullptr ? Str(c.type) : TVar();
    TVar path = c.path != nullptr ? Str(c.path) : TVar();
    const SearchOutcome got = Search(kByType, {type.v, path.v});
    ExpectOutcome(got, c.expected);
    // The search by type is not timed and writes no messages of its own.
    EXPECT_FALSE(DurationLine("CCLumora::CHmiPlantModel::GetPlantObjectsByType"));
    for (const std::string& message : Messages(kTraceError)) {
        EXPECT_EQ(message.find("CHmiPlantModel"), std::string::npos) << message;
    }
    // The map keeps nothing: only the script's objects live on.
    EXPECT_EQ(got.liveObjects, got.names.size());
}

INSTANTIATE_TEST_SUITE_P(Searches, TypeSearchTest, testing::ValuesIn(kTypeCases),
                         CaseName<TypeCase>);

class TypeSearchBrowsesTest : public SearchTest {};

TEST_F(TypeSearchBrowsesTest, TypeAloneBrowsesTheTypeNamesPathsBrowseTwice)
{
    StartSearching();
    rt->EnableRequestLog(true);
    TVar none;
    Search(kByType, {Str(L"Tank").v, none.v});
    EXPECT_EQ(Browsed(), std::vector<std::string>{"8 50:\"Tank\" 8,0,0"});

    rt->ClearRequestLog();
    Search(kByType, {Str(L"Tank").v, Str(kArea1).v});
    EXPECT_EQ(Browsed(),
              (std::vector<std::string>{"9 50:\"Plant1.Production::North/Area1\" 7,0,0",
                                        "9 50:\"Plant1.Production::North/Area1/*\" 7,0,0"}));
    // The nodes of both browses are read in one request.
    std::vector<std::string> reads;
    for (const MemRuntime::RequestRecord& record : rt->RequestLog()) {
        if (record.op == MemRuntime::Op::ReadNodes) {
            reads.push_back(record.args[0]);
        }
    }
    EXPECT_EQ(reads, std::vector<std::string>{"0x2030[51:1.2.1.0.0.0, 51:1.12.1.0.0.0, "
                                              "51:1.11.1.0.0.0, 51:1.20.1.0.0.0]"});
}

TEST_F(TypeSearchBrowsesTest, APathGivenAsANumberIsBrowsedAsGivenThenAsText)
{
    // A node named "7" lies in the view's top level.
    StartSearching(R"(<?xml version="1.0"?>
<plant>
  <system name="S" id="1">
    <nodeType name="Box"/>
    <view name="V"/>
    <node id="7" name="N7" type="Box"><path view="V">7</path></node>
    <node id="8" name="N8" type="Box"><path view="V">7/8</path></node>
  </system>
</plant>)");
    rt->EnableRequestLog(true);
    TVar none;
    const SearchOutcome got = Search(kByType, {none.v, lumora_test::UI4(7).v});
    // The number names no node itself; its text does below it.
    ExpectOutcome(got, {0, {L"N8"}, false, 0});
    EXPECT_EQ(Browsed(), (std::vector<std::string>{"9 8:7 7,0,0", "9 50:\"7/*\" 7,0,0"}));
}

}  // namespace
}  // namespace lumora_e2e
