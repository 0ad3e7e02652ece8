// Loading sample-plant files: the example plant, malformed and inconsistent
// files (each with the line of its fault), and the text forms of values.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "memruntime/plant.h"
#include "plant/text.h"
#include "runtimetest.h"

namespace {

using namespace MemRuntime;
using lumora_runtime_test::ExamplePlantPath;

// Fixture of the loading tests, those with the bad files included. A load gives back a result that
// has either a plant or an error text, and for a fault inside the document also its line.
class PlantTest : public lumora_test::LiveCountTest {};

TEST_F(PlantTest, ExamplePlantLoads)
{
    PlantLoadResult r = LoadPlantFile(ExamplePlantPath());
    // The plant is used right below, so a failed load has to end the test here, with its error
    // text.
    ASSERT_TRUE(r.plant) << r.error;
    const Plant& p = *r.plant;
    ASSERT_EQ(2u, p.systems.size());
    EXPECT_EQ(L"Plant1", p.Local().name);
    size_t nodes = 0, alarms = 0, active = 0;
    for (const System& s : p.systems) {
        nodes += s.nodes.size();
        alarms += s.alarms.size();
        for (const Alarm& a : s.alarms) {
            active += a.state != AlarmState::Normal;
        }
    }
    // Lower bounds and not exact counts, so the example can grow without a change here; the number
    // of systems and the local name are fixed.
    EXPECT_GE(nodes, 200u);
    EXPECT_GE(alarms, 20u);
    EXPECT_GT(active, 10u);
    EXPECT_GE(p.Local().views.size(), 2u);
    // Every node of the local system lies in at least one view, and every
    // view path's parent is a node.
    for (const Node& n : p.Local().nodes) {
        // entries holds indexes into the entries of the system, one for each path the node has in
        // a view.
        EXPECT_FALSE(n.entries.empty()) << Utf8FromWide(n.name);
    }
    for (const ViewEntry& e : p.Local().entries) {
        // A path without a slash is at the top of its view and is left out here. One such as
        // North/Area1 must have a parent entry.
        if (e.path.find(L'/') != std::wstring::npos) {
            EXPECT_NE(kNone, e.parent);
        }
    }
}

// A document with one system whose body lines are given: the body's first
// line is line 4 of the document.
std::string Doc(std::initializer_list<const char*> body, const char* plantAttrs = "")
{
    std::string d = "<?xml version=\"1.0\"?>\n<plant";
    d += plantAttrs;
    d += ">\n<system name=\"S\" id=\"1\">\n";
    for (const char* line : body) {
        d += line;
        d += "\n";
    }
    return d + "</system>\n</plant>\n";
}

const char* const kType = "<nodeType name=\"T\"><property name=\"P\" type=\"int32\"/></nodeType>";
const char* const kView = "<view name=\"V\"/>";

// One bad document and what the loader must say about it. The name becomes part of the test name,
// so it may hold just letters, digits and underscores and must be unique in the table.
struct BadFile {
    const char* name;
    std::string xml;
    int line;
    const char* message;  // a part of the message
};

class BadPlantTest : public PlantTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadPlantTest, NamesTheLine)
{
    const BadFile& c = GetParam();
    PlantLoadResult r = LoadPlantText(c.xml, "bad.xml");
    // A bad file gives no plant at all, not one with the faulty part left out.
    ASSERT_FALSE(r.plant);
    EXPECT_EQ(c.line, r.line) << r.error;
    EXPECT_NE(std::string::npos, r.error.find(c.message)) << r.error;
    EXPECT_EQ(0u, r.error.find("bad.xml:" + std::to_string(c.line) + ": ")) << r.error;
}

// To work out a line, count the strings given to Doc from 4. In DuplicatePath kType is 4, kView 5,
// node A 6, node B 7 and its path 8, so the second use is blamed and not the first. The children
// of an alarm come to 7: kType 4, node 5, alarm 6. Keeping a child on its own line tells a fault
// in it from one in its parent.
const BadFile kBadFiles[] = {
    {"NotWellFormed", "<?xml version=\"1.0\"?>\n<plant>\n<system name=\"S\" id=\"1\">\n</plant>\n",
     4, "bad XML"},
    {"Doctype",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE plant [<!ENTITY a \"aaaa\">]>\n<plant>&a;</plant>\n", 2,
     "document type"},
    {"UndefinedEntity", Doc({kType, "<node id=\"1\" name=\"&x;\" type=\"T\"/>"}), 5, "bad XML"},
    {"RootElement", "<?xml version=\"1.0\"?>\n<plants/>\n", 2, "root element must be <plant>"},
    {"NoSystem", "<?xml version=\"1.0\"?>\n<plant>\n</plant>\n", 2, "no <system>"},
    {"UnknownElement", Doc({kType, "<nodetype name=\"X\"/>"}), 5, "unexpected element <nodetype>"},
    {"UnknownAttribute", Doc({kType, "<node id=\"1\" name=\"N\" type=\"T\" colour=\"red\"/>"}), 5,
     "unknown attribute 'colour'"},
    {"StrayText", Doc({kType, "hello"}), 5, "unexpected text"},
    {"MissingAttribute", Doc({kType, "<node id=\"1\" type=\"T\"/>"}), 5,
     "needs the attribute 'name'"},
    {"UnknownType", Doc({kType, "<node id=\"1\" name=\"N\" type=\"Tank\"/>"}), 5,
     "unknown type 'Tank'"},
    {"DuplicateReference",
     Doc({kType, "<node id=\"7\" name=\"A\" type=\"T\"/>",
          "<node id=\"7\" name=\"B\" type=\"T\"/>"}),
     6, "duplicate node reference"},
    {"DuplicateName",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>",
          "<node id=\"2\" name=\"A\" type=\"T\"/>"}),
     6, "duplicate node name"},
    {"BadNodeName", Doc({kType, "<node id=\"1\" name=\"A/B\" type=\"T\"/>"}), 5, "bad node name"},
    {"ZeroId", Doc({kType, "<node id=\"0\" name=\"A\" type=\"T\"/>"}), 5, "bad value '0' for 'id'"},
    {"UnknownView",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\">", "<path view=\"W\">A</path>", "</node>"}),
     6, "unknown view 'W'"},
    {"PathNamingNoNode",
     Doc({kType, kView, "<node id=\"1\" name=\"A\" type=\"T\">", "<path view=\"V\">Top/A</path>",
          "</node>"}),
     7, "names no node"},
    {"DuplicatePath",
     Doc({kType, kView, "<node id=\"1\" name=\"A\" type=\"T\"><path view=\"V\">X</path></node>",
          "<node id=\"2\" name=\"B\" type=\"T\">", "<path view=\"V\">X</path>", "</node>"}),
     8, "already used by node 'A'"},
    {"BadSegment",
     Doc({kType, kView, "<node id=\"1\" name=\"A\" type=\"T\">", "<path view=\"V\">A//B</path>",
          "</node>"}),
     7, "bad segment"},
    {"BadValue",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\">", "<value property=\"P\" value=\"high\"/>",
          "</node>"}),
     6, "bad value 'high' for property 'P'"},
    {"ValueTooLarge",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\">",
          "<value property=\"P\" value=\"2147483648\"/>", "</node>"}),
     6, "bad value"},
    {"UnknownProperty",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\">", "<value property=\"Q\" value=\"1\"/>",
          "</node>"}),
     6, "has no property 'Q'"},
    {"BadQuality",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\">",
          "<value property=\"P\" quality=\"good\"/>", "</node>"}),
     6, "for 'quality'"},
    {"BadTime",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\">",
          "<value property=\"P\" time=\"2026-02-30T00:00:00Z\"/>", "</node>"}),
     6, "bad time"},
    {"PositiveError",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\">", "<value property=\"P\" error=\"5\"/>",
          "</node>"}),
     6, "bad error"},
    {"BadDefault",
     Doc({"<nodeType name=\"T\">", "<property name=\"P\" type=\"bool\" default=\"maybe\"/>",
          "</nodeType>"}),
     5, "bad default value"},
    {"UnknownPropertyType",
     Doc({"<nodeType name=\"T\">", "<property name=\"P\" type=\"float\"/>", "</nodeType>"}), 5,
     "unknown property type"},
    {"UnknownScreen",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\">", "<screen name=\"Faceplate\"/>",
          "</node>"}),
     6, "unknown screen"},
    {"AlarmUnknownNode", Doc({kType, "<alarm id=\"1\" node=\"Nobody\"/>"}), 5,
     "unknown node 'Nobody'"},
    {"AlarmUnknownTag",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>",
          "<alarm id=\"1\" node=\"A\" tag=\"Q\"/>"}),
     6, "has no property 'Q'"},
    {"AlarmBadState",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>",
          "<alarm id=\"1\" node=\"A\" state=\"on\"/>"}),
     6, "bad alarm state"},
    {"AlarmComputedAttribute",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<attribute name=\"Area\" value=\"x\"/>", "</alarm>"}),
     7, "set by the runtime"},
    // Each child element of an <alarm> checks its own attributes and content.
    {"AlarmUnknownChild",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">", "<note/>",
          "</alarm>"}),
     7, "unexpected element <note> in <alarm>"},
    {"AlarmTextWithoutLanguage",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<text>Level high</text>", "</alarm>"}),
     7, "<text> needs the attribute 'language'"},
    {"AlarmTextBadLanguage",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<text language=\"0\">Level high</text>", "</alarm>"}),
     7, "bad value '0' for 'language'"},
    {"AlarmTextWithElement",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<text language=\"1031\"><b/></text>", "</alarm>"}),
     7, "<text> may hold text only"},
    {"AlarmUnknownAttribute",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<attribute name=\"Colour\" value=\"x\"/>", "</alarm>"}),
     7, "unknown alarm attribute 'Colour'"},
    {"AlarmAttributeUnknownType",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<attribute name=\"InfoText\" type=\"float\" value=\"x\"/>", "</alarm>"}),
     7, "unknown value type 'float'"},
    {"AlarmAttributeBadValue",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<attribute name=\"Value\" value=\"x\"/>", "</alarm>"}),
     7, "bad value 'x' for alarm attribute 'Value'"},
    {"AlarmAttributeBadValueOfItsType",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<attribute name=\"InfoText\" type=\"bool\" value=\"x\"/>", "</alarm>"}),
     7, "bad value 'x' for alarm attribute 'InfoText'"},
    {"AlarmParameterValueAndReference",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<parameter value=\"1\" node=\"A\"/>", "</alarm>"}),
     7, "a <parameter> is a value or a reference, not both"},
    {"AlarmParameterEmpty",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<parameter type=\"int32\"/>", "</alarm>"}),
     7, "<parameter> needs a value, a node or a property"},
    {"AlarmParameterUnknownNode",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<parameter node=\"Nobody\"/>", "</alarm>"}),
     7, "unknown node 'Nobody'"},
    {"AlarmParameterUnknownProperty",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<parameter property=\"Q\"/>", "</alarm>"}),
     7, "node 'A' has no property 'Q'"},
    {"AlarmParameterUnknownType",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<parameter type=\"float\" value=\"1\"/>", "</alarm>"}),
     7, "unknown value type 'float'"},
    {"AlarmParameterBadValue",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\">",
          "<parameter type=\"int32\" value=\"x\"/>", "</alarm>"}),
     7, "bad parameter value 'x'"},
    {"AlarmDuplicate",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\"/>", "<alarm id=\"1\" node=\"A\"/>",
          "<alarm id=\"1\" node=\"A\"/>"}),
     7, "duplicate alarm id"},
    {"LocalSystemUnknown", Doc({kType}, " localSystem=\"X\""), 2, "localSystem names no system"},
    {"DuplicateSystemId",
     "<?xml version=\"1.0\"?>\n<plant>\n<system name=\"A\" id=\"1\"/>\n<system name=\"B\" "
     "id=\"1\"/>\n</plant>\n",
     4, "duplicate system id"},
    {"BadSystemName",
     "<?xml version=\"1.0\"?>\n<plant>\n<system name=\"A::B\" id=\"1\"/>\n</plant>\n", 3,
     "bad system name"},
    // C1 control characters (U+0080 to U+009F) are control characters too.
    {"C1ControlInNodeName", Doc({kType, "<node id=\"1\" name=\"A&#x85;B\" type=\"T\"/>"}), 5,
     "bad node name"},
    {"C1ControlInViewName", Doc({kType, "<view name=\"V&#x9F;\"/>"}), 5, "bad view name"},
    {"C1ControlInPathSegment",
     Doc({kType, kView, "<node id=\"1\" name=\"A\" type=\"T\">", "<path view=\"V\">A&#x80;</path>",
          "</node>"}),
     7, "bad segment"},
    {"TimeFractionOfEightDigits",
     Doc({kType, "<node id=\"1\" name=\"A\" type=\"T\">",
          "<value property=\"P\" value=\"1\" time=\"2026-01-01T10:00:00.12345678Z\"/>", "</node>"}),
     6, "bad time"},
};

// Each row becomes a test of its own, so one failure does not hide the others. The function puts
// the name of the row in place of an index, for example Files/BadPlantTest.NamesTheLine/Doctype.
INSTANTIATE_TEST_SUITE_P(Files, BadPlantTest, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& i) {
                             return std::string(i.param.name);
                         });

// Errors past line 65 535 name their own line: libxml2 keeps only 16 bits
// of a line unless asked. Each document has `kPadding` blank lines before
// the body.
struct FarLine {
    // Goes into failure messages only, so unlike the names in BadFile it may hold spaces.
    const char* name;
    const char* body;  // starts at line kFirst
    // Counted from 1, so offset 1 is line kFirst itself.
    int offset;        // of the faulty line within the body
    const char* message;
};

TEST_F(PlantTest, ErrorLinesPastSixteenBits)
{
    constexpr int kPadding = 70000;
    constexpr int kFirst = 4 + kPadding;
    // Stray text is blamed on the line of its first visible character: two newlines come before
    // hello, so offset 3 gives 70004 + 3 - 1 = 70006. The row without a newline at its end puts
    // the system end tag on the same line as the faulty element.
    const FarLine cases[] = {
        {"element", "<node id=\"1\" name=\"N\" type=\"Tank\"/>\n", 1, "unknown type"},
        {"element with content",
         "<node id=\"1\" name=\"N\" type=\"T\">\n<path view=\"W\">N</path>\n</node>\n", 2,
         "unknown view"},
        {"last element before the end tag", "<node id=\"1\" name=\"N\" type=\"Tank\"/>", 1,
         "unknown type"},
        {"stray text", "\n\n  hello\n", 3, "unexpected text"},
        {"stray text after an element", "<view name=\"V\"/>hello\n", 1, "unexpected text"},
        {"not well-formed", "\n<node id=\"1\" name=\"N\" type=\"T\">\n</system>\n", 3, "bad XML"},
    };
    for (const FarLine& c : cases) {
        std::string xml = "<?xml version=\"1.0\"?>\n<plant>\n<system name=\"S\" id=\"1\">\n";
        xml += kType;
        xml.append(kPadding, '\n');
        xml += c.body;
        xml += "</system>\n</plant>\n";
        PlantLoadResult r = LoadPlantText(xml, "far.xml");
        ASSERT_FALSE(r.plant) << c.name;
        EXPECT_EQ(kFirst + c.offset - 1, r.line) << c.name << ": " << r.error;
        EXPECT_NE(std::string::npos, r.error.find(c.message)) << c.name << ": " << r.error;
    }
}

TEST_F(PlantTest, FileErrors)
{
    PlantLoadResult missing = LoadPlantFile("/nonexistent/plant.xml");
    EXPECT_FALSE(missing.plant);
    EXPECT_NE(std::string::npos, missing.error.find("cannot open")) << missing.error;

    PlantLoadResult broken = LoadPlantFile(std::string(LUMORA_RUNTIME_FIXTURES) + "/broken.xml");
    ASSERT_FALSE(broken.plant);
    EXPECT_EQ(9, broken.line) << broken.error;
    // The path in front depends on where the fixtures lie, so the file name is searched for
    // anywhere in the error and not at its start as in NamesTheLine.
    EXPECT_NE(std::string::npos, broken.error.find("broken.xml:9: ")) << broken.error;

    // One byte over the limit. Blanks alone are no XML document either, so the expected message
    // also shows that the size is checked before the text is parsed.
    std::string huge(kMaxPlantFileBytes + 1, ' ');
    PlantLoadResult big = LoadPlantText(huge);
    EXPECT_FALSE(big.plant);
    EXPECT_NE(std::string::npos, big.error.find("larger than")) << big.error;
}

TEST_F(PlantTest, DefaultsAndReferences)
{
    // Handing in the load time makes it a fixed number, which the test can then look for in the
    // times that the file leaves out.
    const uint64_t now = 133000000000000000ull;
    PlantLoadResult r = LoadPlantText(lumora_runtime_test::kSmallPlant, "(small)", now);
    ASSERT_TRUE(r.plant) << r.error;
    const System& s = r.plant->Local();
    // The maps give indexes, not objects: nodeByName leads into nodes, tank.type into types, and
    // propertyByName into both type.properties and tank.properties, which run in parallel. at
    // throws if the name is absent, which fails the test.
    const Node& tank = s.nodes[s.nodeByName.at(L"Tank1")];
    const NodeType& type = s.types[tank.type];
    EXPECT_EQ(11u, tank.id);
    EXPECT_EQ(L"Tank 1", tank.displayName);
    // One node with two paths has two entries. The browse name is the last segment of the path,
    // here Tank1 of North/Area1/Tank1.
    ASSERT_EQ(2u, tank.entries.size());
    EXPECT_EQ(L"North/Area1/Tank1", s.entries[tank.entries[0]].path);
    EXPECT_EQ(L"Tank1", s.entries[tank.entries[0]].browseName);
    // A property without a value takes its type's default and the load time.
    const uint32_t capacity = type.propertyByName.at(L"Capacity");
    EXPECT_EQ(Value::UInt32(5000), tank.properties[capacity].value);
    EXPECT_EQ(now, tank.properties[capacity].time);
    EXPECT_FALSE(type.properties[capacity].writable);
    const uint32_t level = type.propertyByName.at(L"Level");
    EXPECT_EQ(Value::Int32(72), tank.properties[level].value);
    // The load time is just for what the file leaves open, so Level must show another time.
    EXPECT_NE(now, tank.properties[level].time);
    // Children in file order, parents linked.
    const ViewEntry& area = s.entries[s.views[0].entryByPath.at(L"North/Area1")];
    ASSERT_EQ(3u, area.children.size());
    // Tank2 comes first although Tank1 sorts before it: children are not put in order of name.
    EXPECT_EQ(L"Tank2", s.entries[area.children[0]].browseName);
    // Alarm defaults.
    const Alarm& a2 = s.alarms[s.alarmById.at(2)];
    EXPECT_EQ(AlarmState::Acknowledged, a2.state);
    EXPECT_EQ(L"Pump1_2", a2.name);
    // Raise and acknowledge time both fall back to the load time handed in above.
    EXPECT_EQ(now, a2.raiseTime);
    EXPECT_EQ(now, a2.ackTime);
}

struct TextCase {
    ValueType type;
    const wchar_t* text;
    bool ok;
    // The raw 64 bits of the expected value; not looked at when ok is false.
    uint64_t bits;
};

TEST(PlantValueText, ParsesEachType)
{
    // Int32 values are widened with their sign, so -2147483648 is stored as 0xFFFFFFFF80000000.
    // Hexadecimal may give the full 32-bit pattern, which is why 0x80000000 is accepted while
    // decimal 2147483648 is out of range. Times count steps of 100 ns from the start of 1601: a
    // fraction of .5 adds 5000000, seven digits are the finest that fit, and an eighth is refused
    // even if it is 0. A bare number is taken as such a count.
    const TextCase cases[] = {
        {ValueType::Bool, L"true", true, 1},
        {ValueType::Bool, L"0", true, 0},
        {ValueType::Bool, L"yes", false, 0},
        {ValueType::Int32, L"-2147483648", true, static_cast<uint64_t>(int64_t{INT32_MIN})},
        {ValueType::Int32, L"0x80000000", true, static_cast<uint64_t>(int64_t{INT32_MIN})},
        {ValueType::Int32, L"2147483648", false, 0},
        {ValueType::Int32, L"12a", false, 0},
        {ValueType::UInt8, L"255", true, 255},
        {ValueType::UInt8, L"256", false, 0},
        {ValueType::UInt32, L"0xFFFFFFFF", true, 0xFFFFFFFFu},
        {ValueType::UInt32, L"-1", false, 0},
        {ValueType::UInt64, L"18446744073709551615", true, UINT64_MAX},
        {ValueType::UInt64, L"18446744073709551616", false, 0},
        {ValueType::Time, L"1601-01-01T00:00:00Z", true, 0},
        {ValueType::Time, L"1970-01-01T00:00:00Z", true, 116444736000000000ull},
        {ValueType::Time, L"2024-02-29T12:00:00.5Z", true, 133536816000000000ull + 5000000},
        {ValueType::Time, L"2024-02-29T12:00:00.1234567Z", true, 133536816000000000ull + 1234567},
        {ValueType::Time, L"2024-02-29T12:00:00.12345670Z", false, 0},
        {ValueType::Time, L"2024-02-29T12:00:00.Z", false, 0},
        {ValueType::Time, L"2023-02-29T12:00:00Z", false, 0},
        {ValueType::Time, L"2026-01-01T10:00:00", false, 0},
        {ValueType::Time, L"42", true, 42},
    };
    for (const TextCase& c : cases) {
        auto v = internal::ParseValue(c.type, c.text);
        EXPECT_EQ(c.ok, v.has_value()) << Utf8FromWide(c.text);
        if (c.ok && v) {
            EXPECT_EQ(c.bits, v->bits) << Utf8FromWide(c.text);
        }
    }
}

TEST(PlantValueText, Utf8RoundTripAndMalformedBytes)
{
    // Its characters take one, two, three and four bytes in UTF-8, so the round trip covers each
    // length.
    const std::wstring w = L"F\u00fcllstand \u6c34 \U0001F600";
    EXPECT_EQ(w, WideFromUtf8(Utf8FromWide(w)));
    // A truncated sequence gives U+FFFD and never reads past the end.
    const std::wstring cut = WideFromUtf8(std::string_view("ab\xE6\xB0", 4));
    // The byte E6 announces three bytes and the view ends after two. These two together give one
    // replacement character, not one each.
    EXPECT_EQ(std::wstring(L"ab\uFFFD"), cut);
}

}  // namespace
