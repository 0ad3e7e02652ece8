// The host program: what it prints and its exit codes.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

// Result of one shell command, filled by RunCommand and read by the tests below. Every test starts
// a new process through it, so no state of one run reaches the next except through files on disk.
struct HostRun {
    // Stays -1 when the command could not be started or did not end by a normal exit. A normal
    // exit gives 0 to 255, so -1 cannot be mistaken for a code that a case expects.
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// Runs the shell command line, its standard error with its output.
HostRun RunCommand(const std::string& commandLine)
{
    // Goes back unchanged if the pipe cannot be opened: exit code -1 and empty output.
    HostRun run;
    // The redirection is appended as text, so in a line such as "cd / && host" it applies to the
    // last command alone, which is the one whose messages matter here.
    const std::string command = commandLine + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // ADD_FAILURE marks the running test as failed and carries on. An ASSERT macro would not
        // compile here, because it returns without a value and this function has to return a
        // HostRun.
        ADD_FAILURE() << "cannot run " << command;
        return run;
    }
    char buffer[4096];
    size_t n = 0;
    // Reads until the end of the output before pclose waits for the child. Waiting first could
    // hang: a child that fills the pipe blocks until someone reads it. fread gives 0 at the end of
    // the stream, which ends the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // The length is passed because the buffer has no terminating zero; only the n bytes of
        // this read are valid.
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // pclose gives a wait status, not the exit code itself. On Linux a host that exits with 2
    // gives status 512, which WEXITSTATUS turns back into 2. WEXITSTATUS has a meaning only after
    // WIFEXITED, hence the test first.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

HostRun RunHost(const std::string& arguments)
{
    // The path is quoted so that spaces in it do not split it. The arguments are left bare on
    // purpose, since the shell has to split them and honour the quotes written inside them.
    return RunCommand(std::string("'") + LUMORA_HOST_PATH + "' " + arguments);
}

// One command line with its expected result. The pointers refer to string literals, so copies of a
// case stay valid for the whole run.
struct HostCase {
    // Serves as the printed parameter and, with other characters replaced, as the test name. It
    // must therefore stay unique after that replacement.
    const char* what;
    // Parsed by the shell, so special characters need single quotes. In 'Level > 50' they stop the
    // shell from taking > as a redirection to a file named 50, and in '(Priority' from rejecting
    // the open parenthesis.
    const char* arguments;
    int exitCode;
    const char* output;  // a part of what it prints
};

// Exit code 0 goes with a completed command, 1 with a name, member or result that was not found or
// a call that failed, and 2 with a command line or an input file the host rejects. An empty alarm
// list still counts as completed, while a query without matches gives 1. The expected texts hold
// values of the plant, such as Level 5, and so depend on its data. In the case of the bad change
// line, the second --change is the faulty one, hence the 2 in "--change:2".
const HostCase kHostCases[] = {
    {"plain name", "NREC1-TK01", 0,
     "NREC1-TK01\n"
     "  Name              NREC1-TK01\n"
     "  CurrentPlantView  Maintenance\n"
     "  PlantViewPaths    Maintenance = Plant1.Maintenance::North/ReceivingHall/NREC1-TK01\n"
     "                    Production = Plant1.Production::North/Receiving/Line1/TK01\n"
     "  LastError         0x00000000\n"},
    {"explicit get and a path of the second system",
     "get Plant2.Production::East/Boilers/Line1/TK01", 0, "  Name              EBOI1-TK01\n"},
    {"not found", "NREC1-TK01 NoSuchNode", 1, "NoSuchNode: not found\n"},
    {"help", "--help", 0, "Usage: lumora-host"},
    {"help's command table wrapped like its option table", "--help", 0,
     "  get NAME...    HMIPlantModel.GetPlantObject for each name or path (the\n"
     "                 default)\n"
     "  alarms NAME [--children] [--filter TEXT] [--language N]\n"
     "                 HMIPlantObject.GetActiveAlarms: one block per active alarm\n"
     "  watch NAME [--for SECONDS] [--children] [--filter TEXT] [--changes FILE]\n"
     "        [--change LINE]...\n"
     "                 an alarm subscription printing each alarm as it arrives, with\n"},
    {"no name", "", 2, "lumora-host: 'get' needs NAME... (try --help)\n"},
    {"unknown option", "--frobnicate X", 2, "lumora-host: unknown option '--frobnicate'"},
    {"option without value", "X --plant", 2, "lumora-host: option '--plant' needs a value"},
    {"missing plant file", "--plant /nonexistent/plant.xml X", 2,
     "lumora-host: /nonexistent/plant.xml:"},
    {"bad trace setting", "--trace 'Orvanel=x=' X", 2, "lumora-host: bad trace setting"},
    {"duration line", "--trace 'Orvanel=0,PERFORMANCE' NREC1-TK01", 0,
     "ObjectModel = CCLumora::CHmiPlantModel::GetPlantObject, duration = "},
    {"active alarms", "alarms North-Receiving --children", 0,
     "North-Receiving: 3 active alarms\n"
     "\n"
     "  Name              NREC1-TK01_4\n"
     "  StateText         Raised\n"
     "  Priority          9\n"
     "  EventText         Level high\n"
     "  Area              Plant1.Production::North/Receiving/Line1/TK01\n"
     "  Tag               Plant1::NREC1-TK01.Level\n"},
    {"no active alarms", "alarms North", 0, "North: no active alarms\n"},
    {"active alarms with a refused filter", "alarms North --children --filter '(Priority'", 1,
     "North: failed with 0x802033E9\n"},
    {"watch with changes", "watch North-Receiving-L1 --children --for 0 --change '0 ack 4 op7'", 0,
     "  Plant1  NREC1-TK01_4  Acknowledged  3  Level high\n"},
    {"objects of a type below a path", "find-type Tank Plant1.Production::North/Receiving/Line1", 0,
     "Tank Plant1.Production::North/Receiving/Line1: 3 found\n"
     "\n"
     "NREC1-TK01\n"
     "  Name              NREC1-TK01\n"
     "  CurrentPlantView  Maintenance\n"},
    {"a type that is no type", "find-type Tnak Plant1.Production::North", 1,
     "Tnak Plant1.Production::North: failed with 0x8040340B\n"},
    {"objects with property names in a view",
     "find-props Level Product --view Plant1.Production::North/Receiving/Line1", 0,
     "Level Product --view Plant1.Production::North/Receiving/Line1: 3 found\n"},
    {"property names with an unknown option", "find-props Level --frobnicate", 2,
     "lumora-host: find-props: unknown option '--frobnicate'\n"},
    {"objects of a query",
     "query 'Level > 50' --type Tank --path Plant1.Production::North/Receiving/Line1", 0,
     ": 2 found\n"
     "\n"
     "NREC1-TK02\n"},
    {"a query that finds nothing", "query 'Level > 500'", 1, "Level > 500: nothing found\n"},
    {"a query without expression", "query --type Tank", 2,
     "lumora-host: 'query' needs EXPRESSION...\n"},
    {"watch with a bad change line", "watch North --change '0 raise 4' --change 'x raise 1'", 2,
     "lumora-host: --change:2: bad time 'x'\n"},
    {"children in node-reference order", "children North-Receiving-L1", 0,
     "North-Receiving-L1\n"
     "  NREC1-TK01\n"
     "  NREC1-TK02\n"
     "  NREC1-TK03\n"
     "  NREC1-P01\n"},
    {"a leaf's children", "children NREC1-TK01", 1,
     "NREC1-TK01\n"
     "  Children          failed with 0x804033E8\n"},
    {"parent in the smallest view", "parent NREC1-TK01", 0,
     "NREC1-TK01\n"
     "  Name              North-Receiving-Hall\n"
     "  CurrentPlantView  Maintenance\n"},
    {"parent in a chosen view", "--view Production parent NREC1-TK01", 0,
     "NREC1-TK01\n"
     "  Name              North-Receiving-L1\n"
     "  CurrentPlantView  Production\n"},
    {"a top node's parent", "parent North", 1, "  Parent            failed with 0x804033E8\n"},
    {"a view the object does not have", "--view Nowhere get NREC1-TK01", 1,
     "NREC1-TK01: view 'Nowhere' failed with 0x804033E8\n"},
    {"properties read as a set", "props NREC1-TK01 Level Product", 0,
     "NREC1-TK01\n"
     "  Level\n"
     "    Value           5\n"
     "    QualityCode     192\n"},
    {"properties through a promise", "props --async NREC1-TK01 Level", 0,
     "  ReadAsync         promise resolved with the set\n"},
    {"no property of that name", "props NREC1-TK01 Pressure", 1, "  (no properties)\n"},
    {"a property's own read", "read NREC1-TK01 Temperature", 0,
     "  Temperature\n"
     "    Value           3\n"},
    {"unsigned numbers in decimal", "read NREC1-TK01 Volume", 0,
     "  Volume\n"
     "    Value           1000\n"},
    {"a 64-bit count in decimal", "props NREC1-P01 RunHours", 0,
     "  RunHours\n"
     "    Value           4098\n"},
    {"a time value as UTC text", "props NREC1-TK01 CleanedAt", 0,
     "  CleanedAt\n"
     "    Value           2026-01-04T22:00:00.0000000Z\n"},
    {"a truth value", "read NREC1-P01 Running", 0,
     "  Running\n"
     "    Value           true\n"},
    {"an alarm's raise time as UTC text", "alarms NREC1-TK01", 0,
     "  RaiseTime         2026-01-06T14:52:00.0000000Z\n"},
    {"an array element by element and result codes in hexadecimal",
     "member NREC1-TK01 InstanceScreens LastError Parent.LastError Parent", 0,
     "  InstanceScreens   [Screens/Faceplates/Tank, Screens/Trends/TankLevel]\n"
     "  LastError         0x00000000\n"
     "  Parent.LastError  0x00000000\n"
     "  Parent            (object)\n"},
    {"a write with a read-only property", "write NREC1-TK01 Level=55 Capacity=3", 1,
     "    Level           LastError 0x00000000\n"
     "    Capacity        LastError 0x804033E8\n"},
    {"a write through a promise", "write --async NREC1-TK01 Level=56", 0,
     "  WriteAsync        promise resolved with the set\n"},
    {"a write without value", "write NREC1-TK01 Level", 2,
     "lumora-host: write: 'Level' is not PROPERTY=VALUE"},
    {"child found and not found", "child North-Receiving-L1 TK01 Nope", 1,
     "North-Receiving-L1\n"
     "  TK01              NREC1-TK01\n"
     "  Nope              failed with 0x804033E8\n"},
    {"child without a child name", "child North-Receiving-L1", 2,
     "lumora-host: 'child' needs NAME CHILD... (try --help)\n"},
    {"screens and none", "screens NREC1-TK01 North", 0,
     "NREC1-TK01\n"
     "  Screens/Faceplates/Tank\n"
     "  Screens/Trends/TankLevel\n"
     "North\n"
     "  (none)\n"},
    {"extension members of the example configuration",
     "member NREC1-TK01 Asset.Type 'Asset()' 'Note=Check the inlet' NOTE Name", 0,
     "NREC1-TK01\n"
     "  Asset.Type        Tank\n"
     "  Asset()           Tank TK01 (North Receiving L1) (Tank): 20000 l storage tank\n"
     "  Note=Check the inlet (empty)\n"
     "  NOTE              Check the inlet\n"
     "  Name              NREC1-TK01\n"},
    {"a member no one answers", "member NREC1-TK01 Name Nope", 1,
     "  Nope              failed with 0x8000001C\n"},
    {"member without access", "member NREC1-TK01", 2, "lumora-host: 'member' needs NAME ACCESS"},
    {"a prefix whose folder holds nothing", "--extension-prefix Other member NREC1-TK01 Asset", 1,
     "  Asset             failed with 0x8000001C\n"},
    {"no such configuration folder", "--config /nonexistent/config X", 2,
     "lumora-host: no such configuration folder '/nonexistent/config'"},
};

// Test names carry the case; gtest prints it for the parameter too.
void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.what;
}

// Needs no members of its own: the case arrives through GetParam and each run is a separate
// process.
class HostTest : public testing::TestWithParam<HostCase> {};

TEST_P(HostTest, Run)
{
    const HostCase& c = GetParam();
    const HostRun run = RunHost(c.arguments);
    // Both checks are non-fatal and print the whole output, so a wrong code and a wrong text show
    // up together in one run.
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // The expected text may stand anywhere in the output, but has to match as one unbroken piece,
    // with its column spaces and line ends. A text of several lines thereby also checks their
    // order.
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
}

// The third argument builds the name of each test. gtest accepts letters, digits and underscores
// there and refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Host, HostTest, testing::ValuesIn(kHostCases),
                         [](const testing::TestParamInfo<HostCase>& param) {
                             std::string name;
                             for (const char* p = param.param.what; *p != 0; ++p) {
                                 // For example, "a 64-bit count in decimal" becomes
                                 // "a_64_bit_count_in_decimal". The cast matters because isalnum
                                 // is undefined for negative values, which a plain char can hold.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Every line of the help fits 80 columns, but for one holding a single word
// that is longer (a default path).
TEST(HostHelp, LinesFitEightyColumns)
{
    const HostRun run = RunHost("--help");
    // Fatal, because the lines of an error message would say nothing about the help text.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        // A last line without a line end runs to the end of the output. start then becomes size +
        // 1, which ends the loop before substr could be called with it.
        if (end == std::string::npos) {
            end = run.output.size();
        }
        const std::string line = run.output.substr(start, end - start);
        // Looks for a space after the first character that is not one. In "  get NAME" the indent
        // ends at 2 and a space follows at 5, so it has several words; "  /a/long/path" has none
        // after the indent and may exceed 80. A blank line finds neither and passes as well.
        const bool oneWord = line.find(' ', line.find_first_not_of(' ')) == std::string::npos;
        EXPECT_TRUE(line.size() <= 80 || oneWord) << line;
        start = end + 1;
    }
}

// `cmake --install` of the build tree the host was built in, into a fresh
// prefix: the installed host, run from elsewhere, loads the installed module
// over the installed example plant and configuration; the stand-in
// libraries sit only in its private folder.
TEST(HostInstall, InstalledHostRunsTheInstalledExample)
{
    // Climbs from the folder of the host to the nearest one holding CMakeCache.txt, such as from
    // /w/build/tools to /w/build. The loop also has to stop at the root, whose parent is the root
    // itself, and at an empty path, where a relative path ends.
    std::filesystem::path build = std::filesystem::path(LUMORA_HOST_PATH).parent_path();
    while (!build.empty() && build != build.root_path() &&
           !std::filesystem::exists(build / "CMakeCache.txt")) {
        build = build.parent_path();
    }
    ASSERT_TRUE(std::filesystem::exists(build / "CMakeCache.txt")) << LUMORA_HOST_PATH;
    // A writable array, since mkdtemp replaces the X characters in place with the name of the
    // folder it creates.
    char pattern[] = "/tmp/lumora-install-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path prefix = pattern;

    const HostRun installed =
        RunCommand("cmake --install '" + build.string() + "' --prefix '" + prefix.string() + "'");
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    for (const char* present :
         {"bin/lumora-host", "lib/liblumora.so", "include/hmishd/objecttypeextension.h",
          "lib/lumora/libWqCore.so", "share/lumora/examples/plant.xml",
          "share/lumora/examples/config/HMIPlantObjectExtension"}) {
        // Non-fatal here and in the checks below, so that the test still reaches the removal of
        // the folder at its end.
        EXPECT_TRUE(std::filesystem::exists(prefix / present)) << present;
    }
    // libWqCore.so is expected in lib/lumora above and must be missing from lib itself.
    for (const char* absent : {"lib/libWqCore.so", "lib/libmemruntime.so", "include/wqcore/wqapi.h",
                               "include/memruntime"}) {
        EXPECT_FALSE(std::filesystem::exists(prefix / absent)) << absent;
    }
    // Starting in / means that no relative path can lead back into the source or build tree. The
    // prefix is absolute, so the host is still found after the change of folder.
    const HostRun run = RunCommand("cd / && '" + (prefix / "bin/lumora-host").string() +
                                   "' member NREC1-TK01 Asset.Type");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Asset.Type is an extension member, so this line needs the installed configuration as well as
    // the plant.
    EXPECT_NE(run.output.find("  Asset.Type        Tank\n"), std::string::npos) << run.output;
    std::error_code ignored;
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::filesystem::remove_all(prefix, ignored);
}

}  // namespace
