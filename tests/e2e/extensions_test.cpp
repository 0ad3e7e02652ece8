// Object-type extensions from end to end: configuration folders of small
// files, the extension classes of the in-memory runtime, and scripts that
// reach the configured members of plant objects through IWqDispatch.
#include <algorithm>
#include <filesystem>
#include <thread>

#include "extensiontest.h"
#include "wqcore/wqhost.h"

namespace lumora_e2e {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Begins each summary and is all of it when no entry was accepted, so it serves both as a prefix
// to search for and as a complete expected line.
const char kSummaryHead[] = "Object Extensions found:\n";

// The summary line of one accepted entry of a test class.
std::string SummaryLine(const std::string& name, const std::string& classRef, const CLSID& id)
{
    // The text takes 38 characters, 32 digits with four hyphens and two braces, and the terminator
    // makes 39.
    char guid[40];
    std::snprintf(guid, sizeof guid, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1,
                  id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                  id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return "name='" + name + "', classRef='" + classRef + "', id='" + guid + "'\n";
}

// Widens byte by byte, so it is right for ASCII text only, as in the member and class names used
// here.
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// --- The example plant with examples/config -------------------------------------

TEST_F(ExtensionTest, TheExamplePlantWithTheExampleConfiguration)
{
    // The folder config beside the plant file is used. The path is made absolute because a
    // relative one is refused and nothing would be read.
    MemRuntime::RuntimeOptions options;
    options.configurationPath =
        std::filesystem::absolute(
            std::filesystem::path(lumora_runtime_test::ExamplePlantPath()).parent_path() / "config")
            .wstring();
    module.Load();
    std::string error;
    rt = MemRuntime::Runtime::Start(lumora_runtime_test::ExamplePlantPath(), options, &error);
    ASSERT_TRUE(rt) << error;
    rt->Scripts()->ResetCounters();
    model = NewPlantModel();
    Ptr<IWqDispatch> tank = GetPlantObject(model.get(), L"NREC1-TK01");
    ASSERT_TRUE(tank);

    // Asset.Type: the member's value is an object whose properties work.
    TVar asset;
    ASSERT_EQ(Access(tank.get(), L"Asset", WQ_INVOKE_PROPERTYGET, &asset), WQ_S_OK);
    Ptr<IWqDispatch> record = Script::ObjectIn(asset);
    ASSERT_TRUE(record);
    // The properties are read through the object that came back, so this covers the way from
    // member to value to the value's own members.
    for (const auto& [member, expected] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"Type", L"Tank"},
             {L"Name", L"NREC1-TK01"},
             {L"Description", L"20000 l storage tank"},
             {L"DisplayName", L"Tank TK01 (North Receiving L1)"}}) {
        EXPECT_EQ(Script::Text(record.get(), member), expected);
    }
    // The value of Asset called (the engine calls the handler with an id
    // of its own), and the member called: both give the summary.
    const wchar_t* const expected = L"Tank TK01 (North Receiving L1) (Tank): 20000 l storage tank";
    TVar called;
    EXPECT_EQ(record->Invoke(12345, WQ_INVOKE_METHOD, nullptr, &called.v), WQ_S_OK);
    ASSERT_EQ(called.v.vt, WQVT_STR);
    EXPECT_STREQ(WqStringText(called.v.strVal), expected);
    TVar summary;
    // The spelling differs from the configured one on purpose; a member is also found in capitals
    // when it is called.
    EXPECT_EQ(Access(tank.get(), L"ASSET", WQ_INVOKE_METHOD, &summary), WQ_S_OK);
    ASSERT_EQ(summary.v.vt, WQVT_STR);
    EXPECT_STREQ(WqStringText(summary.v.strVal), expected);

    // Note: put and read back, in any letter case, also from another object
    // of the same node.
    TVar text = lumora_runtime_test::Str(L"Inlet valve sticks");
    TVar none;
    // The new text travels as the argument of the put; none only takes the place of the result.
    EXPECT_EQ(Access(tank.get(), L"note", WQ_INVOKE_PROPERTYPUT, &none, {text.v}), WQ_S_OK);
    // This object has extension objects of its own, so reading the text here shows that the note
    // belongs to the node and not to one extension object.
    Ptr<IWqDispatch> again = GetPlantObject(model.get(), L"NREC1-TK01");
    for (const wchar_t* spelling : {L"Note", L"NOTE", L"nOtE"}) {
        TVar note;
        EXPECT_EQ(Access(again.get(), spelling, WQ_INVOKE_PROPERTYGET, &note), WQ_S_OK);
        ASSERT_EQ(note.v.vt, WQVT_STR);
        EXPECT_STREQ(WqStringText(note.v.strVal), L"Inlet valve sticks");
    }
    const MemRuntime::LiveCounts before = MemRuntime::GetLiveCounts();
    EXPECT_EQ(before.extensions, 4);  // two objects, two extensions each
    // Dispose drops the extensions; the objects live on.
    Dispose(tank.get());
    // Each plant object has its own manager, so both need a Dispose before the count is zero. The
    // plant objects stay, as tank and again still hold them.
    Dispose(again.get());
    EXPECT_EQ(MemRuntime::GetLiveCounts().extensions, 0);
    EXPECT_EQ(Counter(kPlantObjectCounter), 2u);
    // The value of Asset is held twice, by record and by the variant it came in. Both must let go
    // before the count can reach zero.
    record.Reset();
    asset = TVar();
    EXPECT_EQ(MemRuntime::GetLiveCounts().extensionValues, 0);
}

// --- Where and what the configuration reader reads --------------------------------

struct ConfigCase {
    // Not only a description: the test looks for "%3" in it to decide whether to compare the full
    // summary line, so changing that label changes what is checked.
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // below the configuration folder
    // Without a value no prefix is set for the runtime, and the folder name is used bare.
    std::optional<std::wstring> prefix;
    std::vector<std::string> found;     // member names the plant object answers
    std::vector<std::string> notFound;  // names it does not
    // The whole list is compared, so an empty one demands that no level-3 line was written.
    std::vector<std::string> notices;   // level-3 lines, in order
    // The level-5 summary; "-" for none written, "" not checked.
    std::string summary;
};

// Test classes "T.A", "T.B", "T.C", "T.%3" exist; "T.Missing" does not.
const ConfigCase kConfigCases[] = {
    {"no prefix: HMIPlantObjectExtension, *.xml ignoring case, no sub-folders, no other names",
     {{"HMIPlantObjectExtension/a.XML", ExtensionFile({{"Alpha", "T.A"}})},
      {"HMIPlantObjectExtension/b.xml.bak", ExtensionFile({{"Bak", "T.B"}})},
      {"HMIPlantObjectExtension/sub/c.xml", ExtensionFile({{"Sub", "T.C"}})},
      {"HMIPlantObjectExtension/d.xml/e.xml", ExtensionFile({{"Dir", "T.C"}})},
      {"PlantHMIPlantObjectExtension/p.xml", ExtensionFile({{"Prefixed", "T.B"}})}},
     std::nullopt,
     {"Alpha"},
     {"Bak", "Sub", "Dir", "Prefixed"},
     {},
     ""},
    {"prefix Plant: PlantHMIPlantObjectExtension, root name unchanged",
     {{"HMIPlantObjectExtension/a.xml", ExtensionFile({{"Alpha", "T.A"}})},
      {"PlantHMIPlantObjectExtension/p.xml", ExtensionFile({{"Prefixed", "T.B"}})},
      {"PlantHMIPlantObjectExtension/q.xml",
       ExtensionFile({{"Plural", "T.C"}}, "PlantHMIPlantObjectExtensions")}},
     std::wstring(L"Plant"),
     {"Prefixed"},
     {"Alpha", "Plural"},
     {},
     ""},
    {"a singular root counts for nothing, silently",
     {{"HMIPlantObjectExtension/a.xml",
       ExtensionFile({{"Alpha", "T.A"}}, "HMIPlantObjectExtension")}},
     std::nullopt,
     {},
     {"Alpha"},
     {},
     kSummaryHead},
    {"children of any name count, deeper elements do not; text and comments pass",
     {{"HMIPlantObjectExtension/a.xml",
       "<HMIPlantObjectExtensions>text<!-- c --><Foo name=\"Alpha\" classRef=\"T.A\">"
       "<Inner name=\"Deep\" classRef=\"T.B\"/></Foo><?pi x?><Bar name=\"Beta\" classRef=\"T.B\" "
       "other=\"x\">t</Bar></HMIPlantObjectExtensions>"}},
     std::nullopt,
     {"Alpha", "Beta"},
     {"Deep"},
     {},
     ""},
    {"empty or missing attributes drop silently, an unknown class with one notice",
     {{"HMIPlantObjectExtension/a.xml",
       "<HMIPlantObjectExtensions><E name=\"\" classRef=\"T.A\"/><E name=\"NoClass\"/>"
       "<E classRef=\"T.A\"/><E name=\"EmptyClass\" classRef=\"\"/>"
       "<E name=\"Unknown\" classRef=\"T.Missing\"/><E name=\"Good\" classRef=\"T.C\"/>"
       "</HMIPlantObjectExtensions>"}},
     std::nullopt,
     {"Good"},
     {"NoClass", "EmptyClass", "Unknown"},
     {"Extension class 'T.Missing' not found"},
     ""},
    {"a classRef holding %3 is written whole",
     {{"HMIPlantObjectExtension/a.xml",
       ExtensionFile({{"Pct", "T.%3"}, {"Gone", "T.Missing%1%2"}})}},
     std::nullopt,
     {"Pct"},
     {"Gone"},
     {"Extension class 'T.Missing%1%2' not found"},
     ""},
    {"files that do not parse are skipped, the others read",
     {{"HMIPlantObjectExtension/bad.xml", "<HMIPlantObjectExtensions><E name="},
      {"HMIPlantObjectExtension/empty.xml", ""},
      {"HMIPlantObjectExtension/good.xml", ExtensionFile({{"Alpha", "T.A"}})}},
     std::nullopt,
     {"Alpha"},
     {},
     {},
     ""},
    {"a file with a document type is skipped silently: its entities name no class",
     {{"HMIPlantObjectExtension/dtd.xml",
       "<!DOCTYPE HMIPlantObjectExtensions [<!ENTITY cls \"T.B\">]><HMIPlantObjectExtensions>"
       "<E name=\"Entity\" classRef=\"&cls;\"/><E name=\"Plain\" classRef=\"T.C\"/>"
       "</HMIPlantObjectExtensions>"},
      {"HMIPlantObjectExtension/good.xml", ExtensionFile({{"Alpha", "T.A"}})}},
     std::nullopt,
     {"Alpha"},
     {"Entity", "Plain"},
     {},
     ""},
    {"a missing folder caches an empty list with the bare summary",
     {},
     std::nullopt,
     {},
     {"Alpha"},
     {},
     kSummaryHead},
    {"a prefix with a slash is rejected: nothing is read",
     {{"HMIPlantObjectExtension/a.xml", ExtensionFile({{"Alpha", "T.A"}})},
      {"x/HMIPlantObjectExtension/a.xml", ExtensionFile({{"Sub", "T.A"}})}},
     std::wstring(L"x/"),
     {},
     {"Alpha", "Sub"},
     {"ObjectExtensionPrefix 'x/' rejected"},
     "-"},
    {"a prefix with a backslash is rejected",
     {},
     std::wstring(L"a\\b"),
     {},
     {"Alpha"},
     {"ObjectExtensionPrefix 'a\\b' rejected"},
     "-"},
    {"a prefix with .. is rejected",
     {{"..HMIPlantObjectExtension/a.xml", ExtensionFile({{"Up", "T.A"}})}},
     std::wstring(L".."),
     {},
     {"Up"},
     {"ObjectExtensionPrefix '..' rejected"},
     "-"},
};

// Runs the one test below for each configuration case, on a fixture and a folder of its own.
class ConfigurationTest : public ExtensionTest, public testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigurationTest, ReadsWhatTheFolderHolds)
{
    const ConfigCase& c = GetParam();
    // The files must be there before the first look-up, as the configuration is read once and
    // later files are not seen.
    for (const auto& file : c.files) {
        Write(file.first, file.second);
    }
    MemRuntime::RuntimeOptions options;
    options.extensionPrefix = c.prefix;
    StartExtensions(options);
    std::map<std::string, CLSID> ids;
    // The ids are kept because the summary line names the class by its id, which only the
    // registration gives out. All four classes are registered in each case, so a name that is not
    // found is down to the configuration.
    for (const char* name : {"T.A", "T.B", "T.C", "T.%3"}) {
        ASSERT_EQ(RegisterTestExtension(Wide(name), {}, &ids[name]), WQ_S_OK);
    }
    Ptr<IWqDispatch> object = PlantObject();
    ASSERT_TRUE(object);
    for (const std::string& name : c.found) {
        int32_t id = -1;
        EXPECT_EQ(Lookup(object.get(), Wide(name).c_str(), &id), WQ_S_OK) << name;
        // An id in this range comes from an extension and not from the plant object's own members.
        EXPECT_GE(id, kFirstExtensionId) << name;
    }
    for (const std::string& name : c.notFound) {
        // Starts at 0, so the -1 checked below must have been written by the look-up.
        int32_t id = 0;
        EXPECT_EQ(Lookup(object.get(), Wide(name).c_str(), &id), WQ_E_NOTFOUND) << name;
        EXPECT_EQ(id, -1) << name;
    }
    // Read after the look-ups, because it is the first of them that loads the configuration and
    // writes the notices.
    EXPECT_EQ(OrvanelLines(3), c.notices);
    const std::vector<std::string> details = OrvanelLines(5);
    std::vector<std::string> summaries;
    // Level 5 also carries lines about single extension objects, so only those that begin with the
    // summary head are taken.
    std::copy_if(details.begin(), details.end(), std::back_inserter(summaries),
                 [](const std::string& line) { return line.rfind(kSummaryHead, 0) == 0; });
    // A rejected prefix ends the reading before any summary. A missing folder differs: it counts
    // as read and empty, and leaves the bare head.
    if (c.summary == "-") {
        EXPECT_TRUE(summaries.empty());
    } else {
        // There is one summary however many names were looked up. The test must stop on any other
        // count, because the first element is used below.
        ASSERT_EQ(summaries.size(), 1u);
        if (!c.summary.empty()) {
            EXPECT_EQ(summaries[0], c.summary);
        }
    }
    if (std::string(c.label).find("%3") != std::string::npos) {
        // Pct is the only line expected: the entry with the unknown class gives a notice but no
        // summary line. The %3 must come out as written and not be taken for a placeholder.
        EXPECT_EQ(summaries[0], kSummaryHead + SummaryLine("Pct", "T.%3", ids["T.%3"]));
    }
}

// The labels hold characters a test name must not have, so the cases are numbered: Case0 is the
// one without a prefix.
INSTANTIATE_TEST_SUITE_P(Folders, ConfigurationTest, testing::ValuesIn(kConfigCases),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST_F(ExtensionTest, AFileOverSixteenMebibytesIsSkippedWithANotice)
{
    Write("HMIPlantObjectExtension/a.xml", ExtensionFile({{"Alpha", "T.A"}}));
    // Takes no room on disk: the entry, then zeros.
    Write("HMIPlantObjectExtension/big.xml", ExtensionFile({{"Big", "T.A"}}));
    const std::filesystem::path big = config.Path() / "HMIPlantObjectExtension/big.xml";
    std::filesystem::resize_file(big, (uint64_t{16} << 20) + 1);
    StartExtensions();
    ASSERT_EQ(RegisterTestExtension(L"T.A", {}), WQ_S_OK);
    Ptr<IWqDispatch> object = PlantObject();
    int32_t id = 0;
    EXPECT_EQ(Lookup(object.get(), L"Alpha", &id), WQ_S_OK);
    EXPECT_EQ(Lookup(object.get(), L"Big", &id), WQ_E_NOTFOUND);
    EXPECT_EQ(OrvanelLines(3), std::vector<std::string>{"Extension file '" + big.string() +
                                                        "' is larger than 16 MiB and was skipped"});
}

// --- The configuration path ----------------------------------------------------------

TEST_F(ExtensionTest, AConfigurationPathThatIsNotAbsoluteReadsNothing)
{
    // This file would give Alpha if the folder were read, so "not found" below means the path was
    // refused.
    Write("HMIPlantObjectExtension/a.xml", ExtensionFile({{"Alpha", "MemRuntime.OperatorNote"}}));
    const std::filesystem::path previous = std::filesystem::current_path();
    // With the configuration folder as current directory, the path "." leads to the very file
    // written above. Only the check for an absolute path keeps it from being read.
    std::filesystem::current_path(config.Path());
    struct PathCase {
        const char* label;
        // Changes the running runtime's services before the first look-up, which is when the path
        // is asked for.
        std::function<void(MemRuntime::ScriptServices&)> set;
        std::string notice;
    };
    const PathCase cases[] = {
        {"relative", [](auto& s) { s.SetConfigurationPath(L"."); },
         "ConfigurationPath '.' is not absolute"},
        {"empty", [](auto& s) { s.SetConfigurationPath(L""); },
         "ConfigurationPath '' is not absolute"},
        {"missing", [](auto& s) { s.SetConfigurationPath(nullptr); }, "GetContextValue failed"},
        {"a number",
         [](auto& s) {
             // A number is turned into text first and then judged like any other path, so the
             // notice shows '5'.
             TVar five = lumora_runtime_test::I4(5);
             s.SetContextValue(GUID_NULL, L"ConfigurationPath", &five.v);
         },
         "ConfigurationPath '5' is not absolute"},
        {"context service not created", [](auto& s) { s.FailContextServiceCreation(WQ_E_FAIL); },
         "GetContextValue failed"},
        {"value refused", [](auto& s) { s.FailGetContextValue(WQ_E_FAIL); },
         "GetContextValue failed"},
    };
    // The cases differ in the notice alone: an empty path is a value and fails the check for an
    // absolute one, while a null path counts as a failed read.
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.label);
        StartExtensions();
        c.set(*rt->Scripts());
        Ptr<IWqDispatch> object = PlantObject();
        int32_t id = 0;
        EXPECT_EQ(Lookup(object.get(), L"Alpha", &id), WQ_E_NOTFOUND);
        // Exactly one notice and no summary: without a usable path the reading ends there.
        EXPECT_EQ(OrvanelLines(3), std::vector<std::string>{c.notice});
        EXPECT_TRUE(OrvanelLines(5).empty());
        object.Reset();
        model.Reset();
        // The configuration is loaded once, so each case needs a fresh start. The object and the
        // model are released first, and the SetUp after it leaves the fixture ready for the next
        // round or for the framework's own TearDown.
        TearDown();
        SetUp();
    }
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(previous);
}

// --- The prefix ------------------------------------------------------------------------

TEST_F(ExtensionTest, EachFailingStepOfThePrefixReadKeepsTheEmptyPrefix)
{
    // Three folders with one differently named member each: the name that answers tells which
    // prefix was in force, Plain for none, Prefixed for "Plant" and Seven for "7".
    Write("HMIPlantObjectExtension/a.xml", ExtensionFile({{"Plain", "MemRuntime.OperatorNote"}}));
    Write("PlantHMIPlantObjectExtension/a.xml",
          ExtensionFile({{"Prefixed", "MemRuntime.OperatorNote"}}));
    Write("7HMIPlantObjectExtension/a.xml", ExtensionFile({{"Seven", "MemRuntime.OperatorNote"}}));
    struct PrefixCase {
        const char* label;
        // The enumerator that counts the fail points is not one itself, so it can stand for
        // "nothing fails".
        WqFailPoint failing;  // WQ_FAIL_COUNT_: none
        bool number;          // the value is the number 7
        // The one member name that must be found; the loop below demands that the other two are
        // not.
        const wchar_t* answered;
    };
    const PrefixCase cases[] = {
        {"read", WQ_FAIL_COUNT_, false, L"Prefixed"},
        {"section", WQ_FAIL_QUERY_CONFIGURATION, false, L"Plain"},
        {"parameters", WQ_FAIL_CONFIG_GETPARAMETERS, false, L"Plain"},
        {"parameter", WQ_FAIL_PARAMETERS_GETPARAMETER, false, L"Plain"},
        {"value", WQ_FAIL_PARAMETER_GETVALUE, false, L"Plain"},
        {"a number converts", WQ_FAIL_COUNT_, true, L"Seven"},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.label);
        MemRuntime::RuntimeOptions options;
        // The prefix is set in each case, so Plain can only answer when reading it failed.
        options.extensionPrefix = L"Plant";
        StartExtensions(options);
        if (c.number) {
            TVar seven = lumora_runtime_test::I4(7);
            // Replaces "Plant" by the number after the start but before the first look-up. It is
            // read as the text "7", which leads to 7HMIPlantObjectExtension.
            ASSERT_EQ(WqConfigSetParameter(L"LMR", L"ObjectExtensionPrefix", &seven.v), WQ_S_OK);
        }
        // Made before the failure is armed, so that the failure meets the look-up and not the
        // making of the object.
        Ptr<IWqDispatch> object = PlantObject();
        if (c.failing != WQ_FAIL_COUNT_) {
            WqTestFailAt(c.failing, 0, 1);
        }
        int32_t id = 0;
        EXPECT_EQ(Lookup(object.get(), c.answered, &id), WQ_S_OK);
        // From here on the prefix could be read without error. Prefixed still goes unanswered in
        // the failing cases, so the empty prefix was kept and not read again.
        WqTestClearFailures();
        for (const wchar_t* other : {L"Plain", L"Prefixed", L"Seven"}) {
            if (std::wstring(other) != c.answered) {
                EXPECT_EQ(Lookup(object.get(), other, &id), WQ_E_NOTFOUND);
            }
        }
        // The prefix is read once: a second object asks nothing again.
        Ptr<IWqDispatch> second = PlantObject(L"Tank2");
        EXPECT_EQ(Lookup(second.get(), c.answered, &id), WQ_S_OK);
        // Both objects and the model go before the runtime is torn down. The restart clears the
        // prefix and the entries already read, which would otherwise decide the next case.
        object.Reset();
        second.Reset();
        model.Reset();
        TearDown();
        SetUp();
    }
}

// --- The cache -------------------------------------------------------------------------

TEST_F(ExtensionTest, TheConfigurationIsReadOncePerProcess)
{
    Write("HMIPlantObjectExtension/a.xml", ExtensionFile({{"Alpha", "MemRuntime.OperatorNote"}}));
    StartExtensions();
    Ptr<IWqDispatch> first = PlantObject();
    int32_t id = 0;
    // This look-up loads the configuration; the changes to the folder must come after it to mean
    // anything.
    EXPECT_EQ(Lookup(first.get(), L"Alpha", &id), WQ_S_OK);
    // A file added later is not seen, nor a removed one missed.
    Write("HMIPlantObjectExtension/b.xml", ExtensionFile({{"Beta", "MemRuntime.OperatorNote"}}));
    std::filesystem::remove(config.Path() / "HMIPlantObjectExtension/a.xml");
    Ptr<IWqDispatch> second = PlantObject(L"Tank2");
    EXPECT_EQ(Lookup(second.get(), L"Beta", &id), WQ_E_NOTFOUND);
    // The second object creates its own extension from the remembered entry, although the file
    // that named it is gone.
    EXPECT_EQ(Lookup(second.get(), L"Alpha", &id), WQ_S_OK);
    // One summary stands for one load, whatever the number of objects.
    EXPECT_EQ(OrvanelLines(5).size(), 1u);
}

TEST_F(ExtensionTest, TwoThreadsFirstLoadsGiveOneLoad)
{
    Write("HMIPlantObjectExtension/a.xml", ExtensionFile({{"Alpha", "T.A"}}));
    StartExtensions();
    ASSERT_EQ(RegisterTestExtension(L"T.A", {}), WQ_S_OK);
    // Each thread gets an object of its own, so the configuration is what the two look-ups share.
    Ptr<IWqDispatch> objects[2] = {PlantObject(L"Tank1"), PlantObject(L"Tank2")};
    // Preset to a failure, so a look-up that did not run cannot pass for a success.
    WQRESULT codes[2] = {WQ_E_FAIL, WQ_E_FAIL};
    {
        std::thread a([&] {
            int32_t id = 0;
            // Each thread writes its own element, and both are joined before the codes are read,
            // so no lock is needed.
            codes[0] = Lookup(objects[0].get(), L"Alpha", &id);
        });
        std::thread b([&] {
            int32_t id = 0;
            codes[1] = Lookup(objects[1].get(), L"Alpha", &id);
        });
        a.join();
        b.join();
    }
    EXPECT_EQ(codes[0], WQ_S_OK);
    EXPECT_EQ(codes[1], WQ_S_OK);
    size_t summaries = 0;
    for (const std::string& line : OrvanelLines(5)) {
        summaries += line.rfind(kSummaryHead, 0) == 0 ? 1 : 0;
    }
    // The thread that came second used the entries of the first and did not read the folder again.
    EXPECT_EQ(summaries, 1u);
    // The entries are shared but the extension objects are not: one was created for each plant
    // object.
    EXPECT_EQ(TestExtensionLogOf(L"T.A").created, 2u);
}

}  // namespace
}  // namespace lumora_e2e
