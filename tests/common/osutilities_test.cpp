// Operating-system look-ups against the real environment: each case sets
// the variables it needs and puts them back afterwards.
#include "common/osutilities.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Sets (or, with nullopt, unsets) one variable for the life of the object.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the string
    // literals used here do.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        // The old value is copied before the variable changes, because setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        // An empty m_old means the variable did not exist. It is removed again then, which is not
        // the same as setting it to an empty text.
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    // A copy would restore the variable a second time, possibly after another object had changed
    // it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

struct EnvCase {
    const char* label;
    std::optional<std::string> value;
    std::string expected;
};

TEST(OsUtilitiesTest, EnvironmentValueFitsTheBufferOrIsMissing)
{
    // The limit is 1024 bytes with the terminator: 1023 + 1 fits, 1024 + 1 does not. A value that
    // is too long gives an empty text, not a shortened one, and so reads like a missing variable.
    const EnvCase cases[] = {
        {"missing", std::nullopt, ""},
        {"plain", std::string("value"), "value"},
        {"1023 bytes fit with the terminator", std::string(1023, 'a'), std::string(1023, 'a')},
        {"1024 bytes do not", std::string(1024, 'b'), ""},
        {"utf-8 passes as it is", std::string("F\xc3\xbcllstand"), "F\xc3\xbcllstand"},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Needs a name: an unnamed temporary would restore the variable before the next line reads
        // it.
        const ScopedEnv env("LUMORA_OS_TEST", c.value);
        EXPECT_EQ(Marrowin::GetEnvironmentValue("LUMORA_OS_TEST"), c.expected);
    }
}

struct FolderCase {
    const char* label;
    const char* variable;  // HOME or TMPDIR
    std::string value;
    uint32_t kind;
    std::wstring folderPath;
};

TEST(OsUtilitiesTest, SpecialFoldersInForwardSlashFormWithOneTrailingSlash)
{
    // /home/op and /home/op/ both give /home/op/, so a slash is added only where none is there. In
    // the last case HOME is valid, so the empty result can only come from the kind.
    const FolderCase cases[] = {
        {"home with backslashes", "HOME", "C:\\Users\\op", Marrowin::kHomeFolder, L"C:/Users/op/"},
        {"home ending in a slash", "HOME", "/home/op/", Marrowin::kHomeFolder, L"/home/op/"},
        {"home plain", "HOME", "/home/op", Marrowin::kHomeFolder, L"/home/op/"},
        {"home not utf-8", "HOME", "/home/\xff", Marrowin::kHomeFolder, L""},
        {"home non-ascii", "HOME", "/home/J\xc3\xbcrgen", Marrowin::kHomeFolder,
         L"/home/J\u00fcrgen/"},
        {"temporary folder", "TMPDIR", "/var/tmp/lumora", Marrowin::kTempFolder,
         L"/var/tmp/lumora/"},
        {"kind 2 names no folder", "HOME", "/home/op", 2, L""},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ScopedEnv env(c.variable, c.value);
        EXPECT_EQ(Marrowin::GetSpecialFolderPath(c.kind), c.folderPath);
    }
}

TEST(OsUtilitiesTest, HomeAndTempDirectoriesComeFromTheEnvironment)
{
    // The two values differ, so a mix-up of the variables would show. Unlike the special folder
    // paths, these come back without an added slash.
    const ScopedEnv home("HOME", std::string("/home/operator"));
    const ScopedEnv tmp("TMPDIR", std::string("/srv/tmp"));
    EXPECT_EQ(Marrowin::GetHomeDirectory(), "/home/operator");
    EXPECT_EQ(Marrowin::GetTempDirectory(), "/srv/tmp");
}

class OpenFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name and the process id go into the folder name, so tests running at the same
        // time in separate processes do not remove each other's files.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::temp_directory_path() /
                (std::string("lumora-os-") + info->name() + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir / "sub");
        // The unnamed stream closes at the end of the statement, so the seven bytes are written
        // before a test opens the file.
        std::ofstream(m_dir / "sub" / "file.txt") << "content";
    }
    // Runs after a failed ASSERT as well, so the folder does not stay behind.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
};

TEST_F(OpenFileTest, OpensExistingFilesAndReportsMissingOnes)
{
    struct Case {
        const char* label;
        std::string path;
        const char* mode;
        WQRESULT expected;
    };
    const std::string dir = m_dir.native();
    // Mode wb creates a missing file but not a missing folder, which is why the two writing cases
    // differ.
    const Case cases[] = {
        {"existing file", dir + "/sub/file.txt", "r", 0},
        {"backslashes read as slashes", dir + "\\sub\\file.txt", "rb", 0},
        {"missing file", dir + "/sub/missing.txt", "r", Marrowin::kOpenFileFailed},
        {"missing folder for writing", dir + "/nowhere/new.txt", "wb", Marrowin::kOpenFileFailed},
        {"new file for writing", dir + "/sub/new.txt", "wb", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FILE* file = reinterpret_cast<FILE*>(0x1);  // must be replaced in every case
        EXPECT_EQ(Marrowin::OpenFile(&file, c.path, c.mode), c.expected);
        if (c.expected == 0) {
            // Ends the test here on a null pointer, which fclose must not be given.
            ASSERT_NE(file, nullptr);
            std::fclose(file);
        } else {
            EXPECT_EQ(file, nullptr);
        }
    }
}

TEST_F(OpenFileTest, ReadsWhatTheFileHolds)
{
    FILE* file = nullptr;
    ASSERT_EQ(Marrowin::OpenFile(&file, m_dir / "sub" / "file.txt", "r"), 0);
    // Zero-filled and read one byte short of its size, so a terminator always follows the text for
    // the string comparison.
    char text[16] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 7u);
    EXPECT_STREQ(text, "content");
    std::fclose(file);
}

TEST(OsUtilitiesTest, OpenFileWithoutOutPointerFails)
{
    // The path itself can be opened, so the failure comes from the missing out pointer.
    EXPECT_EQ(Marrowin::OpenFile(nullptr, "/dev/null", "r"), Marrowin::kOpenFileFailed);
}

}  // namespace
