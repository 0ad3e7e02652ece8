// The configuration-file finder over real folders made for each test.
#include "common/configurationfilefinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "allocationfailure.h"
#include "framework/traceengine.h"
#include "livecounts.h"
#include "tempfolder.h"
#include "zephtrace/zephtrace_testing.h"

namespace {

namespace fs = std::filesystem;
using Marrowin::FindConfigurationFiles;
using Marrowin::ReplaceAll;

// One row of the table below: text is edited in place by ReplaceAll, from is searched for, to goes
// in its place, and expected is the whole text afterwards.
struct ReplaceCase {
    const wchar_t* text;
    const wchar_t* from;
    const wchar_t* to;
    const wchar_t* expected;
};

TEST(ReplaceAllTest, ReplacesEveryOccurrenceOnceAndScansOnBehindTheInsertion)
{
    // The row "aa" with a replaced by "aa" gives "aaaa": each original a is doubled once. A scan
    // that went on at the start of the insertion would find a new a there and never end. An empty
    // from leaves the text alone.
    const ReplaceCase cases[] = {
        {L"*.xml", L".", L"\\.", L"*\\.xml"},
        {L"*.xml", L"*", L".*", L".*.xml"},
        {L"a?b?", L"?", L"(.{1,1})", L"a(.{1,1})b(.{1,1})"},
        {L"aa", L"a", L"aa", L"aaaa"},
        {L"abcabc", L"abc", L"", L""},
        {L"none here", L"x", L"y", L"none here"},
        {L"", L"x", L"y", L""},
        {L"keep", L"", L"y", L"keep"},
    };
    for (const ReplaceCase& c : cases) {
        // ReplaceAll edits its argument, so each row works on a copy.
        std::wstring text = c.text;
        ReplaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.expected)
            << "'" << fs::path(c.text).string() << "' from '" << fs::path(c.from).string() << "'";
    }
}

// A fresh folder for each test.
class FinderTest : public lumora_test::LiveCountTest {
protected:
    // Takes a full path below m_root and hands Write the part behind the root. The tests rely on
    // Write to make missing parent folders.
    void Touch(const fs::path& file) { m_temp.Write(file.lexically_relative(m_root), "<x/>"); }

    // The file names the finder gives for `wildcard` in `folder`, sorted
    // (the listing's order is the platform's).
    std::vector<std::string> Names(const fs::path& folder, const wchar_t* wildcard)
    {
        std::vector<std::wstring> files;
        // The folder goes in as base and relative part, so the finder has to join the two itself.
        EXPECT_EQ(FindConfigurationFiles(m_root.wstring().c_str(),
                                         folder.lexically_relative(m_root).wstring().c_str(),
                                         wildcard, files),
                  WQ_S_OK);
        std::vector<std::string> names;
        for (const std::wstring& file : files) {
            const fs::path path(file);
            // A path from a subfolder or from a wrongly joined folder fails here, although only
            // the bare name is returned.
            EXPECT_EQ(path.parent_path(), folder) << path.string();
            names.push_back(path.filename().string());
        }
        // The order is by byte, with capitals before small letters: ".xml", "B.XML", "a.xml",
        // "c.Xml".
        std::sort(names.begin(), names.end());
        return names;
    }

    lumora_test::TempFolder m_temp;
    // Must stay declared behind m_temp, since members are initialized in the order of their
    // declaration and this one reads m_temp.
    const fs::path m_root = m_temp.Path();
};

struct WildcardCase {
    const wchar_t* wildcard;
    std::vector<std::string> files;
    std::vector<std::string> expected;  // sorted
};

TEST_F(FinderTest, WildcardsMatchWholeNamesIgnoringCase)
{
    // The dot is literal, so "axml" fails, and the whole name has to match, so "a.xml.bak" fails.
    // A ? stands for exactly one character: "config.xml" has none and "config12.xml" has two. Plus
    // signs and brackets keep their meaning in regular expressions: "a+.xml" takes "aaa.xml" but
    // not the file really named "a+.xml".
    const WildcardCase cases[] = {
        {L"*.xml",
         {"a.xml", "B.XML", ".xml", "a.xml.bak", "axml", "a.xmlx", "c.Xml"},
         {".xml", "B.XML", "a.xml", "c.Xml"}},
        {L"config?.xml",
         {"config1.xml", "configA.XML", "config.xml", "config12.xml"},
         {"config1.xml", "configA.XML"}},
        {L"a+.xml", {"a.xml", "aa.xml", "aaa.xml", "a+.xml"}, {"a.xml", "aa.xml", "aaa.xml"}},
        {L"[ab].txt", {"a.txt", "b.txt", "c.txt"}, {"a.txt", "b.txt"}},
    };
    int n = 0;
    for (const WildcardCase& c : cases) {
        // Each row gets its own folder, so that files of one row cannot turn up in the listing of
        // another.
        const fs::path folder = m_root / ("case" + std::to_string(n++));
        for (const std::string& file : c.files) {
            Touch(folder / file);
        }
        EXPECT_EQ(Names(folder, c.wildcard), c.expected) << fs::path(c.wildcard).string();
    }
}

TEST_F(FinderTest, OnlyRegularFilesDirectlyInsideTheFolderFollowingLinks)
{
    const fs::path folder = m_root / "ext";
    Touch(folder / "plain.xml");
    Touch(m_root / "elsewhere" / "target.xml");
    // A folder whose name matches the wildcard is still not a file, and "inner.xml" would appear
    // only if the finder went down into it.
    fs::create_directories(folder / "x.xml");
    Touch(folder / "x.xml" / "inner.xml");
    Touch(folder / "sub" / "deep.xml");
    // Only the first link leads to a regular file. The second ends at a folder and the third at
    // nothing, so both are left out in spite of their matching names.
    fs::create_symlink(m_root / "elsewhere" / "target.xml", folder / "link.xml");
    fs::create_symlink(m_root / "elsewhere", folder / "dirlink.xml");
    fs::create_symlink(m_root / "missing.xml", folder / "dangling.xml");
    // A link is returned under its own path.
    EXPECT_EQ(Names(folder, L"*.xml"), (std::vector<std::string>{"link.xml", "plain.xml"}));
}

TEST_F(FinderTest, AMissingFolderGivesNothingButIsStillNamedInTheDetailLine)
{
    zephtrace::testing::SetFlagsWord("Marrowin", CCLumora::kTraceLevelDetail);
    zephtrace::testing::SetCapture(true);
    std::vector<std::wstring> files = {L"/kept/first.xml"};
    EXPECT_EQ(FindConfigurationFiles(m_root.wstring().c_str(), L"NoSuchFolder", L"*.xml", files),
              WQ_S_OK);
    const auto lines = zephtrace::testing::Captured();
    // Capture and level are reset ahead of the ASSERT below, which can leave the test early and
    // would otherwise keep them on for later tests.
    zephtrace::testing::SetCapture(false);
    zephtrace::testing::SetFlagsWord("Marrowin", 0);
    EXPECT_EQ(files, (std::vector<std::wstring>{L"/kept/first.xml"}));
    // Has to be an ASSERT, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].component, "Marrowin");
    EXPECT_EQ(lines[0].level, CCLumora::kTraceLevelDetail);
    EXPECT_EQ(lines[0].text,
              "Loading configuration files from '" + (m_root / "NoSuchFolder").string() + "'");
}

TEST_F(FinderTest, NewPathsComeAfterTheOnesTheListHolds)
{
    Touch(m_root / "ext" / "a.xml");
    std::vector<std::wstring> files = {L"first", L"second"};
    EXPECT_EQ(FindConfigurationFiles(m_root.wstring().c_str(), L"ext", L"*.xml", files), WQ_S_OK);
    EXPECT_EQ(files, (std::vector<std::wstring>{L"first", L"second",
                                                (m_root / "ext" / "a.xml").wstring()}));
}

TEST_F(FinderTest, ABadExpressionGivesZeroAndAppendsNothing)
{
    Touch(m_root / "ext" / "a.xml");
    // An open bracket, an open group, a trailing backslash and an open repeat count. The call
    // still returns WQ_S_OK, so a caller cannot tell a bad wildcard from one that matches nothing.
    for (const wchar_t* wildcard : {L"[.xml", L"(*.xml", L"*.xml\\", L"a{2"}) {
        std::vector<std::wstring> files = {L"kept"};
        EXPECT_EQ(FindConfigurationFiles(m_root.wstring().c_str(), L"ext", wildcard, files),
                  WQ_S_OK);
        EXPECT_EQ(files, std::vector<std::wstring>{L"kept"}) << fs::path(wildcard).string();
    }
}

TEST_F(FinderTest, OutOfMemoryAnywhereGivesZeroAndAllOrNothing)
{
    // Memory runs out at each allocation of a listing in turn, also while
    // the folder is opened and read: the finder answers, with every file or
    // none (the list it was given stays as it was).
    for (const char* name : {"a.xml", "b.xml", "c.txt"}) {
        Touch(m_root / "ext" / name);
    }
    const std::vector<std::wstring> all = {(m_root / "ext" / "a.xml").wstring(),
                                           (m_root / "ext" / "b.xml").wstring()};
    const std::wstring base = m_root.wstring();
    // n moves the failure on by one allocation per round. The loop ends with the first round in
    // which no allocation failed.
    for (uint64_t n = 0;; ++n) {
        std::vector<std::wstring> files = {L"kept"};
        // With room for eight entries, appending two paths to the one kept needs no larger buffer
        // for the list.
        files.reserve(8);
        WQRESULT code = WQ_E_FAIL;
        bool failed = false;
        {
            // Lives only in this inner block, so that the checks and copies behind it can allocate
            // again.
            lumora_test::FailingAllocation failing(n);
            code = FindConfigurationFiles(base.c_str(), L"ext", L"*.xml", files);
            failed = failing.Failed();
        }
        EXPECT_EQ(code, WQ_S_OK) << n;
        std::vector<std::wstring> found(files.begin() + 1, files.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(files[0], L"kept") << n;
        EXPECT_TRUE(found.empty() || found == all) << n;
        if (!failed) {
            // Without this check a finder that never found anything would pass every round.
            EXPECT_EQ(found, all);
            break;
        }
    }
}

TEST_F(FinderTest, NonAsciiFoldersAndNamesPassAsUtf8)
{
    // The literal is split behind \x9c because b and e are hexadecimal digits and would be read as
    // part of the escape.
    const fs::path folder = m_root /
                            "\xc3\x9c"
                            "berwachung" /
                            "HMIPlantObjectExtension";
    Touch(folder / "F\xc3\xbcllstand.xml");
    Touch(folder / "plain.xml");
    // A name that is not valid UTF-8 is left out.
    Touch(folder / "bad\xff.xml");
    std::vector<std::wstring> files;
    EXPECT_EQ(FindConfigurationFiles((m_root.wstring() + L"/\u00dcberwachung").c_str(),
                                     L"HMIPlantObjectExtension", L"*.XML", files),
              WQ_S_OK);
    std::sort(files.begin(), files.end());
    const std::wstring base = m_root.wstring() + L"/\u00dcberwachung/HMIPlantObjectExtension/";
    EXPECT_EQ(files,
              (std::vector<std::wstring>{base + L"F\u00fcllstand.xml", base + L"plain.xml"}));
}

TEST_F(FinderTest, AnEmptyBaseFolderLooksBelowTheCurrentDirectory)
{
    Touch(m_root / "HMIPlantObjectExtension" / "a.xml");
    const fs::path previous = fs::current_path();
    fs::current_path(m_root);
    std::vector<std::wstring> files;
    EXPECT_EQ(FindConfigurationFiles(L"", L"HMIPlantObjectExtension", L"*.xml", files), WQ_S_OK);
    // The current directory belongs to the whole process, so it is put back before the results are
    // compared.
    fs::current_path(previous);
    EXPECT_EQ(
        files,
        (std::vector<std::wstring>{(m_root / "HMIPlantObjectExtension" / "a.xml").wstring()}));
}

}  // namespace
