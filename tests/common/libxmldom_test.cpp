// The XML document wrapper over libxml2, on small files made for each test.
#include "common/libxmldom.h"

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "allocationfailure.h"
#include "livecounts.h"
#include "tempfolder.h"

namespace {

namespace fs = std::filesystem;
using CCLumora::CLibxmlDomDocument;
using CCLumora::IXMLDomElement;
using Element = std::shared_ptr<IXMLDomElement>;

// A null string becomes the visible text "<null>", so a comparison can tell it from an empty one.
// The length is passed along, so a zero character inside the string would not cut it short.
std::wstring Text(const CWqString& s)
{
    return s.IsNull() ? L"<null>" : std::wstring(s.Text(), s.Length());
}

// The text goes in through c_str(), so it ends at its first zero byte. That suits the paths and
// attribute names passed here.
CWqString Utf8(const std::string& text)
{
    CWqString s;
    s.AssignUtf8(text.c_str());
    return s;
}

// The tests write a file with Write, hand the returned path to Load and then walk the elements. A
// missing element is an object whose IsNull() is true, not a null pointer, so the tests call
// straight through the result of GetRootElement, FirstChildElement and NextSiblingElement.
class XmlDomTest : public lumora_test::LiveCountTest {
protected:
    CWqString Write(const std::string& name, const std::string& content)
    {
        return Utf8(m_temp.Write(name, content).string());
    }

    // The names of the element children of `parent`, in order.
    static std::vector<std::wstring> ChildNames(const Element& parent)
    {
        std::vector<std::wstring> names;
        // The walk ends at the null element that NextSiblingElement gives after the last child. A
        // parent without element children gives an empty list.
        for (Element e = parent->FirstChildElement(); !e->IsNull(); e = e->NextSiblingElement()) {
            names.push_back(Text(e->GetName()));
        }
        return names;
    }

    lumora_test::TempFolder m_temp;
    // Initialised from m_temp, so it must stay declared after it: members are built in the order
    // of their declaration.
    const fs::path m_root = m_temp.Path();
};

// Handlers such as a host process sets on its thread: each counts what
// reaches it. The thread's previous handlers are put back at the end.
class HostHandlers {
public:
    // The initialisers read the thread's current handlers before the body replaces them. The
    // contexts point at this object's own counters, so the object must stay where it is while its
    // handlers are installed.
    HostHandlers()
        : m_previousGeneric(xmlGenericError),
          m_previousGenericContext(xmlGenericErrorContext),
          m_previousStructured(xmlStructuredError),
          m_previousStructuredContext(xmlStructuredErrorContext)
    {
        xmlSetGenericErrorFunc(&genericCalls, &CountGeneric);
        xmlSetStructuredErrorFunc(&structuredCalls, &CountStructured);
    }
    ~HostHandlers()
    {
        // Handler and context go back as a pair. They must go back before the counters die, or a
        // later libxml2 message on this thread would write through a dangling pointer.
        xmlSetStructuredErrorFunc(m_previousStructuredContext, m_previousStructured);
        xmlSetGenericErrorFunc(m_previousGenericContext, m_previousGeneric);
    }
    // Still the host's own, with their own contexts.
    bool InPlace() const
    {
        // Function and context are both compared: a load that put the function back with another
        // context would count into the wrong place and still look right by function alone.
        return xmlGenericError == &CountGeneric && xmlGenericErrorContext == &genericCalls &&
               xmlStructuredError == &CountStructured &&
               xmlStructuredErrorContext == &structuredCalls;
    }

    int genericCalls = 0;
    int structuredCalls = 0;

private:
    static void CountGeneric(void* calls, const char*, ...) { ++*static_cast<int*>(calls); }
    static void CountStructured(void* calls, xmlErrorPtr) { ++*static_cast<int*>(calls); }

    xmlGenericErrorFunc m_previousGeneric;
    void* m_previousGenericContext;
    xmlStructuredErrorFunc m_previousStructured;
    void* m_previousStructuredContext;
};

TEST_F(XmlDomTest, FilesThatGiveNoDocumentLeaveItEmptyAndReachNoHostHandler)
{
    using namespace std::string_literals;
    // The optional separates a file that does not exist from one with no bytes. The UTF-16 case
    // needs the s suffix: as a plain literal it would end at its first zero byte, after the byte
    // order mark and "<", and would fail for the wrong reason.
    const struct {
        const char* label;
        std::optional<std::string> content;  // none: no such file
    } cases[] = {
        {"missing", std::nullopt},
        {"not well-formed", "<a><b></a>"},
        {"empty file", ""},
        {"text only", "just text"},
        {"two roots", "<a/><b/>"},
        {"undecodable text", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>\xff\xff\xff\xff</a>"},
        {"undecodable declaration",
         "<?xml version=\"1.0\" encoding=\"UTF-32\"?>\xff\xff\xff\xff<a/>"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such-code\"?><a/>"},
        {"undefined entity", "<a b=\"&nothere;\">&alsonot;</a>"},
        // A document type declaration refuses the document: an internal
        // entity would reach the attribute values.
        {"internal entity",
         "<!DOCTYPE r [<!ENTITY cls \"T.Class\">]><r name=\"E\" classRef=\"&cls;\"/>"},
        {"bare document type", "<!DOCTYPE r><r/>"},
        {"external document type", "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>"},
        {"document type after a comment", "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE r []><r/>"},
        {"document type in UTF-16", "\xff\xfe<\0!\0D\0O\0C\0T\0Y\0P\0E\0 \0r\0>\0<\0r\0/\0>\0"s},
    };
    for (const auto& c : cases) {
        const CWqString path =
            c.content ? Write("f.xml", *c.content) : Utf8((m_root / "missing.xml").string());
        CLibxmlDomDocument document;
        // Installed before Load and removed at the end of the round, so the counters cover a
        // single case and start at zero for the next one.
        const HostHandlers host;
        // The counters miss text that is written straight to stderr, so that is captured as well.
        testing::internal::CaptureStderr();
        // A missing file and a refused or broken one give the same code, so a caller cannot tell
        // them apart by it.
        EXPECT_EQ(document.Load(path), WQ_E_NOTFOUND) << c.label;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.label;
        EXPECT_EQ(host.genericCalls, 0) << c.label;
        EXPECT_EQ(host.structuredCalls, 0) << c.label;
        EXPECT_TRUE(host.InPlace()) << c.label;
        const Element root = document.GetRootElement();
        EXPECT_TRUE(root->IsNull()) << c.label;
    }
}

TEST_F(XmlDomTest, ElementsAreWalkedPastTextCommentsAndInstructions)
{
    const CWqString path = Write("ext.xml", R"(<?xml version="1.0"?>
<!-- before -->
<HMIPlantObjectExtensions>
  text <?pi data?>
  <Extension name="Asset" classRef="MemRuntime.AssetInfo"><inner/></Extension>
  <!-- between -->
  <Foo name="Note" classRef="MemRuntime.OperatorNote">only text</Foo>
  <!-- after -->
</HMIPlantObjectExtensions>)");
    CLibxmlDomDocument document;
    ASSERT_EQ(document.Load(path), WQ_S_OK);
    const Element root = document.GetRootElement();
    ASSERT_FALSE(root->IsNull());
    EXPECT_EQ(Text(root->GetName()), L"HMIPlantObjectExtensions");
    EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"Extension", L"Foo"}));
    EXPECT_TRUE(root->NextSiblingElement()->IsNull());

    const Element first = root->FirstChildElement();
    // The first child has an element of its own, yet the list of the root's children above does
    // not contain it: the walk stays on one level.
    EXPECT_EQ(ChildNames(first), std::vector<std::wstring>{L"inner"});
    const Element second = first->NextSiblingElement();
    EXPECT_EQ(Text(second->GetText()), L"only text");
    // Holding only text, followed only by a comment.
    EXPECT_TRUE(second->FirstChildElement()->IsNull());
    EXPECT_TRUE(second->NextSiblingElement()->IsNull());
    EXPECT_EQ(Text(first->GetAttribute(CWqString(L"classRef"))), L"MemRuntime.AssetInfo");
}

TEST_F(XmlDomTest, AttributesAbsentOrEmptyReadAsEmptyAndLongNamesPassWhole)
{
    // The two names share their first 254 characters. If the lookup cut names at that length, the
    // 300-character name would find "short" instead of "long".
    const std::string longName(300, 'n');
    // The literal is split before the "e" because a hex escape takes in all hex digits that
    // follow: \x9f and "e" together would be read as one escape.
    const CWqString path =
        Write("a.xml",
              "<r empty=\"\" name=\"Gr\xc3\xbc\xc3\x9f"
              "e\" " +
                  longName + "=\"long\" " + longName.substr(0, 254) + "=\"short\"/>");
    CLibxmlDomDocument document;
    ASSERT_EQ(document.Load(path), WQ_S_OK);
    const Element root = document.GetRootElement();
    const struct {
        CWqString name;
        std::wstring expected;
    } cases[] = {
        {CWqString(L"name"), L"Gr\u00fc\u00dfe"},
        {CWqString(L"empty"), L""},
        {CWqString(L"absent"), L""},
        {CWqString(), L""},
        {Utf8(longName), L"long"},
        {Utf8(longName.substr(0, 254)), L"short"},
    };
    for (const auto& c : cases) {
        const CWqString value = root->GetAttribute(c.name);
        // On an element that exists, an absent attribute gives an empty string that is not null. A
        // null string is what the null element gives, as the next test shows.
        EXPECT_FALSE(value.IsNull());
        EXPECT_EQ(Text(value), c.expected) << ToUtf8(c.name);
    }
}

TEST_F(XmlDomTest, TheNullElementKeepsGivingNullElementsAndNullTexts)
{
    CLibxmlDomDocument document;
    const Element none = document.GetRootElement();
    ASSERT_TRUE(none->IsNull());
    EXPECT_TRUE(none->FirstChildElement()->IsNull());
    // Steps can be chained without a check in between, since a step from the null element leads to
    // another null element.
    EXPECT_TRUE(none->NextSiblingElement()->FirstChildElement()->IsNull());
    EXPECT_TRUE(none->GetName().IsNull());
    EXPECT_TRUE(none->GetText().IsNull());
    EXPECT_TRUE(none->GetAttribute(CWqString(L"name")).IsNull());
}

TEST_F(XmlDomTest, ElementsStayValidAfterASecondLoadAndAfterTheirDocument)
{
    const CWqString one = Write("one.xml", "<One><Child a=\"1\"/></One>");
    const CWqString two = Write("two.xml", "<Two/>");
    auto document = std::make_unique<CLibxmlDomDocument>();
    ASSERT_EQ(document->Load(one), WQ_S_OK);
    // The root is a temporary that is gone after this statement. From here on the child alone has
    // to keep the tree of one.xml alive, through the second load, the failed load and the end of
    // the document object.
    const Element child = document->GetRootElement()->FirstChildElement();
    ASSERT_EQ(document->Load(two), WQ_S_OK);
    EXPECT_EQ(Text(document->GetRootElement()->GetName()), L"Two");
    EXPECT_EQ(Text(child->GetName()), L"Child");
    // A failed load empties the document; the element still holds its own.
    EXPECT_EQ(document->Load(Utf8((m_root / "none.xml").string())), WQ_E_NOTFOUND);
    EXPECT_TRUE(document->GetRootElement()->IsNull());
    document.reset();
    EXPECT_EQ(Text(child->GetAttribute(CWqString(L"a"))), L"1");
    EXPECT_TRUE(child->NextSiblingElement()->IsNull());
}

TEST_F(XmlDomTest, NoExternalEntityOrDtdIsLoaded)
{
    // Both files exist beside the document, so a parser that followed the references would find
    // them. Each stream is a temporary, closed and flushed at the end of its statement, before the
    // load.
    std::ofstream(m_root / "secret.txt") << "SECRET";
    std::ofstream(m_root / "ext.dtd") << "<!ENTITY fromdtd \"DTDTEXT\">";
    const CWqString path = Write("e.xml", R"(<?xml version="1.0"?>
<!DOCTYPE r SYSTEM "ext.dtd" [
  <!ENTITY secret SYSTEM "secret.txt">
]>
<r a="&secret;">&secret;&fromdtd;<c/></r>)");
    CLibxmlDomDocument document;
    testing::internal::CaptureStderr();
    EXPECT_EQ(document.Load(path), WQ_E_NOTFOUND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(document.GetRootElement()->IsNull());

    // Without a document type the predefined entities and character
    // references are read as ever.
    ASSERT_EQ(document.Load(Write("p.xml", "<r a=\"x&amp;&#65;&lt;\">&gt;</r>")), WQ_S_OK);
    const Element root = document.GetRootElement();
    EXPECT_EQ(Text(root->GetAttribute(CWqString(L"a"))), L"x&A<");
    EXPECT_EQ(Text(root->GetText()), L">");
}

// A file of `size` bytes that takes no room on disk: `head`, then zeros.
fs::path SparseFile(const fs::path& path, const std::string& head, uint64_t size)
{
    // The stream is a temporary, so the head is on disk before the file is resized. Opening it
    // also truncates what an earlier round left under this name.
    std::ofstream(path, std::ios::binary) << head;
    fs::resize_file(path, size);
    return path;
}

TEST_F(XmlDomTest, FilesOverTheSizeLimitAreNotRead)
{
    const std::string head = "<r/>";
    const struct {
        uint64_t size;
        WQRESULT code;
    } cases[] = {
        // Read (libxml2 ends the input at the first zero byte).
        {CCLumora::kMaxXmlDocumentBytes, WQ_S_OK},
        {CCLumora::kMaxXmlDocumentBytes + 1, WQ_E_NOTSUPPORTED},
        {uint64_t{64} << 20, WQ_E_NOTSUPPORTED},
    };
    for (const auto& c : cases) {
        CLibxmlDomDocument document;
        // A good document is loaded first, so that an empty root after the refusal shows that the
        // refused load cleared it, and not that nothing was ever loaded.
        ASSERT_EQ(document.Load(Write("ok.xml", head)), WQ_S_OK);
        const HostHandlers host;
        EXPECT_EQ(document.Load(Utf8(SparseFile(m_root / "big.xml", head, c.size).string())),
                  c.code)
            << c.size;
        EXPECT_EQ(document.GetRootElement()->IsNull(), c.code != WQ_S_OK) << c.size;
        EXPECT_EQ(host.genericCalls + host.structuredCalls, 0) << c.size;
    }
}

TEST_F(XmlDomTest, AnInputThatGrowsPastTheLimitWhileReadIsRefused)
{
    // A pipe has no size to check beforehand: the bound holds while reading.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The writer needs its own thread: the content is larger than a pipe holds, so writing blocks
    // until someone reads. The descriptor is captured by value and closed by this thread.
    std::thread writer([fd = ends[1]] {
        const std::string chunk(1 << 16, ' ');
        bool ok = write(fd, "<r>", 3) == 3;
        // Only the blanks are counted, and the loop goes on while the count is still at the limit,
        // so the blanks alone exceed it by at least one byte.
        for (uint64_t sent = 0; ok && sent <= CCLumora::kMaxXmlDocumentBytes;
             sent += chunk.size()) {
            ok = write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
        }
        ok = ok && write(fd, "</r>", 4) == 4;
        close(fd);
    });
    CLibxmlDomDocument document;
    // The path opens the pipe a second time. The test's own read end stays open, so the writer is
    // not hit by a broken pipe when the load gives up early.
    EXPECT_EQ(document.Load(Utf8("/proc/self/fd/" + std::to_string(ends[0]))), WQ_E_NOTSUPPORTED);
    // What the parse left unread, up to the writer's end.
    char rest[1 << 16];
    // Without this the writer could stay blocked on a full pipe and join would never return. The
    // loop ends when the writer has closed its end.
    while (read(ends[0], rest, sizeof rest) > 0) {
    }
    writer.join();
    close(ends[0]);
    EXPECT_TRUE(document.GetRootElement()->IsNull());
}

TEST_F(XmlDomTest, OutOfMemoryDuringALoadKeepsThePreviousDocument)
{
    const CWqString first = Write("first.xml", "<First/>");
    const CWqString second = Write("second.xml", "<Second a=\"1\"><c/></Second>");
    // Each round moves the failing allocation one further, until a load runs through without
    // meeting it. That round must succeed, and it ends the loop.
    for (uint64_t n = 0;; ++n) {
        CLibxmlDomDocument document;
        ASSERT_EQ(document.Load(first), WQ_S_OK);
        WQRESULT code = WQ_S_OK;
        bool failed = false;
        {
            // The block holds the load and nothing else, so the checks and their strings allocate
            // normally. Failed() has to be read before the object goes.
            lumora_test::FailingAllocation failing(n);
            code = document.Load(second);
            failed = failing.Failed();
        }
        if (!failed) {
            EXPECT_EQ(code, WQ_S_OK);
            EXPECT_EQ(Text(document.GetRootElement()->GetName()), L"Second");
            break;
        }
        // Running out of memory differs from a bad file in two ways: the code is WQ_E_FAIL, and
        // the document loaded before is kept instead of being emptied.
        EXPECT_EQ(code, WQ_E_FAIL) << n;
        EXPECT_EQ(Text(document.GetRootElement()->GetName()), L"First") << n;
    }
}

TEST_F(XmlDomTest, PathsWithNonAsciiCharactersAreOpened)
{
    // Folder and file name both hold a two-byte UTF-8 character, so the path must survive the way
    // from UTF-8 into CWqString and back to the file system.
    fs::create_directories(m_root / "\xc3\x9c");
    const CWqString path = Write("\xc3\x9c/\xc3\xa4.xml", "<R\xc3\xa4/>");
    CLibxmlDomDocument document;
    ASSERT_EQ(document.Load(path), WQ_S_OK);
    EXPECT_EQ(Text(document.GetRootElement()->GetName()), L"R\u00e4");
}

}  // namespace
