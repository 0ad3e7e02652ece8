// The XML document wrapper over libxml2, on small files made for each test.
#include "common/libxmldom.h"

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "livecounts.h"
#include "tempfolder.h"

namespace {

namespace fs = std::filesystem;
using CCLumora::CLibxmlDomDocument;
using CCLumora::IXMLDomElement;
using Element = std::shared_ptr<IXMLDomElement>;

// A null string becomes the marker <null>, so a comparison can tell null from empty. Otherwise the
// copy is made from pointer and length together.
std::wstring Text(const CWqString& s)
{
    return s.IsNull() ? L"<null>" : std::wstring(s.Text(), s.Length());
}

CWqString Utf8(const std::string& text)
{
    CWqString s;
    s.AssignUtf8(text.c_str());
    return s;
}

class XmlDomTest : public lumora_test::LiveCountTest {
protected:
    // Puts a file into the test's own temporary folder and returns its full path in the string
    // type that Load takes.
    CWqString Write(const std::string& name, const std::string& content)
    {
        return Utf8(temp_.Write(name, content).string());
    }

    // The names of the element children of `parent`, in order.
    static std::vector<std::wstring> ChildNames(const Element& parent)
    {
        std::vector<std::wstring> names;
        // The end of the list is an element whose IsNull() is true, not a null pointer, so e can
        // be dereferenced on every pass, including the last check.
        for (Element e = parent->FirstChildElement(); !e->IsNull(); e = e->NextSiblingElement()) {
            names.push_back(Text(e->GetName()));
        }
        return names;
    }

    lumora_test::TempFolder temp_;
    // Initialised from temp_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const fs::path root_ = temp_.Path();
};

TEST_F(XmlDomTest, FilesThatGiveNoDocumentLeaveItEmptyAndWriteNothing)
{
    // The cases fail at different stages: opening the file, parsing content that is not one
    // well-formed root element, and decoding bytes that do not fit the declared encoding. All must
    // end in the same result code.
    const struct {
        const char* label;
        const char* content;  // null: no such file
    } cases[] = {
        {"missing", nullptr},
        {"not well-formed", "<a><b></a>"},
        {"empty file", ""},
        {"text only", "just text"},
        {"two roots", "<a/><b/>"},
        {"undecodable text", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>\xff\xff\xff\xff</a>"},
        {"undecodable declaration",
         "<?xml version=\"1.0\" encoding=\"UTF-32\"?>\xff\xff\xff\xff<a/>"},
    };
    // Taken before the first load, so a handler that one case left behind would also show up in
    // the cases after it.
    const xmlGenericErrorFunc handler = xmlGenericError;
    void* const context = xmlGenericErrorContext;
    for (const auto& c : cases) {
        // The null entry writes nothing and uses a name that no case creates. The others overwrite
        // the same f.xml, one after the other.
        const CWqString path = c.content != nullptr ? Write("f.xml", c.content)
                                                    : Utf8((root_ / "missing.xml").string());
        CLibxmlDomDocument document;
        // The capture has to start before Load and be fetched before the next pass, since only one
        // capture of stderr can run at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(document.Load(path), WQ_E_NOTFOUND) << c.label;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.label;
        const Element root = document.GetRootElement();
        EXPECT_TRUE(root->IsNull()) << c.label;
        // The thread's own handler is back.
        EXPECT_EQ(xmlGenericError, handler) << c.label;
        EXPECT_EQ(xmlGenericErrorContext, context) << c.label;
    }
}

TEST_F(XmlDomTest, ElementsAreWalkedPastTextCommentsAndInstructions)
{
    // Every kind of node that is not an element stands somewhere a walk could trip over it: a
    // comment before the root, text and an instruction before the first child, a comment between
    // the children and one after the last.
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
    // Only direct children count: <inner/> sits one level deeper and must not appear in this list.
    EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"Extension", L"Foo"}));
    EXPECT_TRUE(root->NextSiblingElement()->IsNull());

    const Element first = root->FirstChildElement();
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
    // The 254-character name is a prefix of the 300-character one and both are attributes of the
    // same element. A lookup that cut names to 254 characters would answer "short" where "long" is
    // expected.
    const std::string longName(300, 'n');
    // The literal is split after \x9f because a hex escape takes in all hex digits that follow,
    // and the next letter, e, is one.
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
        // On a real element an absent attribute, and even a null name, reads as an empty text that
        // is not null. Only the null element answers with null.
        EXPECT_FALSE(value.IsNull());
        EXPECT_EQ(Text(value), c.expected) << ToUtf8(c.name);
    }
}

TEST_F(XmlDomTest, TheNullElementKeepsGivingNullElementsAndNullTexts)
{
    // Nothing is loaded here, so the root asked for below comes from a document that never held a
    // tree.
    CLibxmlDomDocument document;
    const Element none = document.GetRootElement();
    ASSERT_TRUE(none->IsNull());
    EXPECT_TRUE(none->FirstChildElement()->IsNull());
    // Calls can be chained without a check at each step, because a null element hands out further
    // null elements instead of null pointers.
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
    // The root handle is a temporary that ends with this statement, so from here on child is the
    // only element held from the first tree.
    const Element child = document->GetRootElement()->FirstChildElement();
    ASSERT_EQ(document->Load(two), WQ_S_OK);
    EXPECT_EQ(Text(document->GetRootElement()->GetName()), L"Two");
    EXPECT_EQ(Text(child->GetName()), L"Child");
    // A failed load empties the document; the element still holds its own.
    EXPECT_EQ(document->Load(Utf8((root_ / "none.xml").string())), WQ_E_NOTFOUND);
    EXPECT_TRUE(document->GetRootElement()->IsNull());
    document.reset();
    // Read after the document object is gone: the value 1 can only come from the tree that child
    // keeps alive.
    EXPECT_EQ(Text(child->GetAttribute(CWqString(L"a"))), L"1");
    EXPECT_TRUE(child->NextSiblingElement()->IsNull());
}

TEST_F(XmlDomTest, NoExternalEntityOrDtdIsLoaded)
{
    // Both files really exist beside e.xml, so a parser that followed the relative names would
    // find them. Each temporary stream closes at the end of its statement, which puts the content
    // on disk before Load runs.
    std::ofstream(root_ / "secret.txt") << "SECRET";
    std::ofstream(root_ / "ext.dtd") << "<!ENTITY fromdtd \"DTDTEXT\">";
    const CWqString path = Write("e.xml", R"(<?xml version="1.0"?>
<!DOCTYPE r SYSTEM "ext.dtd" [
  <!ENTITY secret SYSTEM "secret.txt">
]>
<r>&secret;&fromdtd;<c/></r>)");
    CLibxmlDomDocument document;
    testing::internal::CaptureStderr();
    const WQRESULT loaded = document.Load(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Refusing the document and loading it without the outside content are both accepted. The
    // search is case-sensitive, so the entity names secret and fromdtd in the file itself cannot
    // match.
    if (loaded == WQ_S_OK) {
        const Element root = document.GetRootElement();
        const std::wstring text = Text(root->GetText());
        EXPECT_EQ(text.find(L"SECRET"), std::wstring::npos);
        EXPECT_EQ(text.find(L"DTDTEXT"), std::wstring::npos);
    }
}

TEST_F(XmlDomTest, PathsWithNonAsciiCharactersAreOpened)
{
    // The folder is made before the file in it. The names are UTF-8 bytes: \xc3\x9c is U+00DC and
    // \xc3\xa4 is U+00E4.
    fs::create_directories(root_ / "\xc3\x9c");
    const CWqString path = Write("\xc3\x9c/\xc3\xa4.xml", "<R\xc3\xa4/>");
    CLibxmlDomDocument document;
    ASSERT_EQ(document.Load(path), WQ_S_OK);
    EXPECT_EQ(Text(document.GetRootElement()->GetName()), L"R\u00e4");
}

}  // namespace
