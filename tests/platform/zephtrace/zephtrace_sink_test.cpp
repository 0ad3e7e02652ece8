// The line sink: files, standard error, environment, several threads.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trace_fixture.h"

namespace zephtrace_test {
namespace {

// A temporary file name, removed at the end of the test.
class TempFile {
public:
    // mkstemp replaces the six X in the string it is given, so the path is taken after the call.
    // The descriptor is closed at once, as the sink opens the file by name.
    TempFile()
    {
        std::string pattern = ::testing::TempDir() + "zephtrace_XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            ::close(fd);
        }
        m_path = pattern;
    }
    ~TempFile() { ::unlink(m_path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const char* path() const { return m_path.c_str(); }

    // Reads the file through a stream of its own, in several tests while the sink still has it as
    // its output; those tests need a line to be in the file when the write call returns.
    std::vector<std::string> Lines() const
    {
        std::ifstream in(m_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string m_path;
};

// Time stamp (UTC, microseconds), thread id, domain/component, level.
const std::regex kLinePrefix(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z \d+ Lumora/Orvanel )");

class ZephSinkTest : public TraceTest {
protected:
    // Capture is switched off after the base set-up, so that the lines go to the sink. The flags
    // are registered so that bit 5 prints as PERFORMANCE and not as a number.
    void SetUp() override
    {
        TraceTest::SetUp();
        zephtrace::testing::SetCapture(false);
        m_engine.RegisterStandardFlags();
    }

    void Write(uint32_t level, const char* text)
    {
        EXPECT_EQ(trace_engine_write(m_engine.handle(), 0, 0, level, text, 0, 0, nullptr),
                  TRACE_OK);
    }

    ScopedEngine m_engine{"Lumora", "Orvanel"};
};

TEST_F(ZephSinkTest, FileGetsOneCompleteLinePerWriteAppended)
{
    TempFile file;
    // The temporary stream closes at the end of the statement, so this line is in the file before
    // the sink opens it. It must survive, as the sink appends.
    std::ofstream(file.path()) << "earlier line\n";
    ASSERT_EQ(trace_output_set_file(file.path()), TRACE_OK);
    Write((1u << 5) | 5, "ObjectModel = X, duration = 12 microseconds");
    Write(2, "two\nlines");
    // A null path puts the output back to standard error, so the write after it must not add a
    // fourth line.
    ASSERT_EQ(trace_output_set_file(nullptr), TRACE_OK);
    Write(2, "to standard error, not to the file");

    const auto lines = file.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_TRUE(std::regex_search(lines[1], kLinePrefix)) << lines[1];
    EXPECT_TRUE(std::regex_search(
        lines[1], std::regex(R"( 5\|PERFORMANCE ObjectModel = X, duration = 12 microseconds$)")))
        << lines[1];
    EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"( 2 two\\nlines$)"))) << lines[2];
}

TEST_F(ZephSinkTest, UnopenableFileKeepsTheCurrentOutput)
{
    TempFile file;
    ASSERT_EQ(trace_output_set_file(file.path()), TRACE_OK);
    // The new file is refused and the old one stays in use, so a wrong path loses no lines.
    EXPECT_EQ(trace_output_set_file("/nonexistent-dir/trace.log"), TRACE_E_IO);
    Write(3, "still here");
    const auto lines = file.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(" 3 still here$"))) << lines[0];
}

TEST_F(ZephSinkTest, CaptureCanAlsoWriteToTheSink)
{
    TempFile file;
    ASSERT_EQ(trace_output_set_file(file.path()), TRACE_OK);
    zephtrace::testing::SetCapture(true, /*alsoToSink=*/false);
    Write(2, "captured only");
    // Starting capture again empties the records. That leaves one record, and one line in the
    // file, and the two must be the same text.
    zephtrace::testing::SetCapture(true, /*alsoToSink=*/true);
    Write(2, "captured and written");
    const auto records = zephtrace::testing::Captured();
    ASSERT_EQ(records.size(), 1u);
    const auto lines = file.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], records[0].line);
}

TEST_F(ZephSinkTest, EnvironmentNamesTheFile)
{
    TempFile file;
    setenv("ZEPHTRACE_FILE", file.path(), 1);
    zephtrace::testing::ReloadEnvironment();
    Write(5, "via the environment");
    unsetenv("ZEPHTRACE_FILE");
    zephtrace::testing::ReloadEnvironment();
    Write(5, "to standard error again");
    const auto lines = file.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(" 5 via the environment$"))) << lines[0];
}

TEST_F(ZephSinkTest, LinesFromSeveralThreadsDoNotMix)
{
    TempFile file;
    ASSERT_EQ(trace_output_set_file(file.path()), TRACE_OK);
    constexpr int kThreads = 8;
    constexpr int kLines = 250;
    const std::string payload(300, 'p');  // long enough to show torn lines
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string text = "t" + std::to_string(t) + " " + payload;
            for (int i = 0; i < kLines; ++i) {
                Write(2, text.c_str());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const auto lines = file.Lines();
    // 8 * 250 = 2000 lines. The count shows that no line is lost, and the full match below that
    // none is cut or mixed with another.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex whole(R"(^\S+ \d+ Lumora/Orvanel 2 t[0-7] p{300}$)");
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
}

// Another library may trace from its exit code, after this thread's
// thread-local objects are gone.
std::string g_exitFile;
// A global, because a function given to atexit takes no arguments.
trace_engine_handle g_exitEngine = 0;

// Runs inside std::exit. g_exitFile was constructed before this function was registered, so it is
// destroyed later and can still be read here. std::_Exit ends the process with its own status, 0
// if the line is in the file and 3 if not, and runs no further exit code.
void WriteAtExit()
{
    const uint32_t value = 42;
    trace_param param;
    trace_param_init(&param, TRACE_PARAM_UINT32, &value);
    trace_engine_write(g_exitEngine, 0, 0, 2, "at exit %1", 0, 1, &param);
    trace_param_clear(&param, 1);
    trace_engine_destroy(g_exitEngine);
    std::ifstream in(g_exitFile);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::_Exit(all.find(" 2 at exit 42\n") != std::string::npos ? 0 : 3);
}

using ZephSinkDeathTest = ZephSinkTest;

TEST_F(ZephSinkDeathTest, EnginesStillWriteFromExitCode)
{
    TempFile file;
    // The statement runs in a child process, so its exit does not end the test program. std::exit
    // does not unwind the stack, so the destructor of file does not run in the child and
    // WriteAtExit still finds the file.
    EXPECT_EXIT(
        {
            trace_output_set_file(file.path());
            const trace_flags_word* word = nullptr;
            trace_engine_create("Lumora", "Orvanel", nullptr, nullptr, true, &g_exitEngine, &word);
            Write(2, "during the run");
            g_exitFile = file.path();
            std::atexit(WriteAtExit);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zephtrace_test
