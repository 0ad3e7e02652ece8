// Slot order of the platform interfaces: the virtual-table position of each
// operation, as the compiler lays it out, against the "Slots:" list that the
// interface's header documents above it. A misplaced, missing or extra
// operation shows as a difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hmigfx/hmigfx.h"
#include "hmishd/hmishd.h"
#include "wqcore/wqcore.h"

namespace {

// The position (from 1) of a virtual member function in its class's table,
// from the member pointer's Itanium C++ ABI form: the table offset in bytes
// plus one. 0 for a function that is not virtual.
template <class C, class F>
size_t SlotOf(F C::*member)
{
    // An Itanium member pointer is two words: for a virtual function the first word is the table
    // offset plus one, otherwise it is the function's address. The second word is not needed here.
    struct ItaniumMemberPointer {
        uintptr_t pointerOrOffset;
        ptrdiff_t thisAdjustment;
    };
    // The memcpy below reads the member pointer as this struct, so the build must stop where the
    // two sizes differ.
    static_assert(sizeof(member) == sizeof(ItaniumMemberPointer));
    ItaniumMemberPointer raw;
    std::memcpy(&raw, &member, sizeof raw);
    // Table offsets are multiples of the pointer size, so plus one makes them odd, while a plain
    // function's address is even. This relies on the flag sitting in the first word, as on x86-64.
    if ((raw.pointerOrOffset & 1u) == 0) {
        return 0;
    }
    // With 8-byte pointers a raw value of 1 gives 0 / 8 + 1 = 1, the first slot, and 25 gives 24 /
    // 8 + 1 = 4.
    return (raw.pointerOrOffset - 1) / sizeof(void*) + 1;
}

// The name must be spelled as in the header's list, because the test compares it along with the
// position.
struct Slot {
    const char* name;
    // 0 marks a function that is not virtual, which the test reports.
    size_t position;  // as compiled
};

// One row of the table and the parameter of one test. The name serves as the key into the parsed
// header and also as the suffix of the test's name.
struct Interface {
    const char* header;  // below the platform's include folders
    const char* name;
    // Inherited operations stay out, and the header's list must leave them out too, since the two
    // sets are compared whole.
    std::vector<Slot> slots;  // the operations the interface adds
};

// Stringising the bare member name gives the word the header's list uses, without its namespace or
// class. The member must not be overloaded, as SlotOf could not deduce which function is meant.
#define SLOT(Class, member)             \
    Slot                                \
    {                                   \
#member, SlotOf(&Class::member) \
    }

// The order inside a row does not matter, because the test sorts by compiled position. A new
// interface in one of these headers needs a row here or EveryPlatformInterfaceIsChecked fails; a
// new header joins that check once one of its interfaces has a row.
const Interface kInterfaces[] = {
    {"wqcore/wqinterfaces.h",
     "IWqUnknown",
     {SLOT(IWqUnknown, AddRef), SLOT(IWqUnknown, Release), SLOT(IWqUnknown, QueryInterface)}},
    {"wqcore/wqinterfaces.h",
     "IWqDispatch",
     {SLOT(IWqDispatch, GetIDsOfNames), SLOT(IWqDispatch, Invoke)}},
    {"wqcore/wqinterfaces.h",
     "IWqArrayVariant",
     {SLOT(IWqArrayVariant, Count), SLOT(IWqArrayVariant, ElementAt),
      SLOT(IWqArrayVariant, GetPtrAt)}},
    {"wqcore/wqinterfaces.h",
     "IWqMapStringToVariant",
     {SLOT(IWqMapStringToVariant, HasKey), SLOT(IWqMapStringToVariant, GetKeyAt),
      SLOT(IWqMapStringToVariant, GetValue)}},
    {"wqcore/wqinterfaces.h",
     "IWqConfigurationEntry",
     {SLOT(IWqConfigurationEntry, GetCLSID), SLOT(IWqConfigurationEntry, GetClassName)}},
    {"wqcore/wqinterfaces.h",
     "IWqConfigurationEntryList",
     {SLOT(IWqConfigurationEntryList, GetCount), SLOT(IWqConfigurationEntryList, GetAt)}},
    {"wqcore/wqinterfaces.h",
     "IWqConfigurationParameter",
     {SLOT(IWqConfigurationParameter, GetName), SLOT(IWqConfigurationParameter, GetValue)}},
    {"wqcore/wqinterfaces.h",
     "IWqConfigurationParameters",
     {SLOT(IWqConfigurationParameters, GetCount), SLOT(IWqConfigurationParameters, GetAt),
      SLOT(IWqConfigurationParameters, GetParameter)}},
    {"wqcore/wqinterfaces.h",
     "IWqComponentConfiguration",
     {SLOT(IWqComponentConfiguration, GetKey), SLOT(IWqComponentConfiguration, GetContext),
      SLOT(IWqComponentConfiguration, GetParameters),
      SLOT(IWqComponentConfiguration, GetClassEntries)}},
    {"hmigfx/alarmsource.h",
     "IAlarmSourceNotification",
     {SLOT(HmiGfx::IAlarmSourceNotification, OnAlarmData),
      SLOT(HmiGfx::IAlarmSourceNotification, OnInitialDataComplete),
      SLOT(HmiGfx::IAlarmSourceNotification, OnOtherNotification),
      SLOT(HmiGfx::IAlarmSourceNotification, OnSubscriptionClosed)}},
    {"hmigfx/alarmsource.h",
     "IAlarmSourceSubscription",
     {SLOT(HmiGfx::IAlarmSourceSubscription, Close)}},
    {"hmigfx/alarmsource.h",
     "IAlarmSource",
     {SLOT(HmiGfx::IAlarmSource, Reserved4), SLOT(HmiGfx::IAlarmSource, Reserved5),
      SLOT(HmiGfx::IAlarmSource, Reserved6), SLOT(HmiGfx::IAlarmSource, Subscribe)}},
    {"hmigfx/browsingsource.h",
     "IBrowsingSourceReadReply",
     {SLOT(HmiGfx::IBrowsingSourceReadReply, OnReply)}},
    {"hmigfx/browsingsource.h",
     "IEnumSourceReadReply",
     {SLOT(HmiGfx::IEnumSourceReadReply, OnReply)}},
    {"hmigfx/browsingsource.h",
     "IEnumSource",
     {SLOT(HmiGfx::IEnumSource, Reserved4), SLOT(HmiGfx::IEnumSource, Reserved5),
      SLOT(HmiGfx::IEnumSource, GetObjects)}},
    {"hmigfx/browsingsource.h",
     "IBrowsingSource",
     {SLOT(HmiGfx::IBrowsingSource, Reserved4), SLOT(HmiGfx::IBrowsingSource, Reserved5),
      SLOT(HmiGfx::IBrowsingSource, GetEnumSource)}},
    {"hmigfx/cpmsource.h", "ICpmNodeReadReply", {SLOT(HmiGfx::ICpmNodeReadReply, OnReply)}},
    {"hmigfx/cpmsource.h", "ICpmNodeTypeReadReply", {SLOT(HmiGfx::ICpmNodeTypeReadReply, OnReply)}},
    {"hmigfx/cpmsource.h",
     "ICpmNodePropertyReadReply",
     {SLOT(HmiGfx::ICpmNodePropertyReadReply, OnReply)}},
    {"hmigfx/cpmsource.h",
     "ICpmNodePropertyWriteReply",
     {SLOT(HmiGfx::ICpmNodePropertyWriteReply, OnReply)}},
    {"hmigfx/cpmsource.h",
     "ICpmNodeAttributeReadReply",
     {SLOT(HmiGfx::ICpmNodeAttributeReadReply, OnReply)}},
    {"hmigfx/cpmsource.h",
     "ICpmSource",
     {SLOT(HmiGfx::ICpmSource, Reserved4), SLOT(HmiGfx::ICpmSource, Reserved5),
      SLOT(HmiGfx::ICpmSource, Reserved6), SLOT(HmiGfx::ICpmSource, Read),
      SLOT(HmiGfx::ICpmSource, Write), SLOT(HmiGfx::ICpmSource, Query),
      SLOT(HmiGfx::ICpmSource, ReadNodes), SLOT(HmiGfx::ICpmSource, Reserved11),
      SLOT(HmiGfx::ICpmSource, FindNodeTypes), SLOT(HmiGfx::ICpmSource, ReadAttributes)}},
    {"hmigfx/services.h",
     "INameResolver",
     {SLOT(HmiGfx::INameResolver, ResolveNames), SLOT(HmiGfx::INameResolver, ResolveValues),
      SLOT(HmiGfx::INameResolver, Reserved6), SLOT(HmiGfx::INameResolver, Reserved7),
      SLOT(HmiGfx::INameResolver, Reserved8), SLOT(HmiGfx::INameResolver, Reserved9),
      SLOT(HmiGfx::INameResolver, Reserved10), SLOT(HmiGfx::INameResolver, QualifyName)}},
    {"hmigfx/services.h",
     "ISystemSource",
     {SLOT(HmiGfx::ISystemSource, Reserved4), SLOT(HmiGfx::ISystemSource, Reserved5),
      SLOT(HmiGfx::ISystemSource, Reserved6), SLOT(HmiGfx::ISystemSource, Reserved7),
      SLOT(HmiGfx::ISystemSource, Reserved8), SLOT(HmiGfx::ISystemSource, Reserved9),
      SLOT(HmiGfx::ISystemSource, Reserved10), SLOT(HmiGfx::ISystemSource, Reserved11),
      SLOT(HmiGfx::ISystemSource, Reserved12), SLOT(HmiGfx::ISystemSource, Reserved13),
      SLOT(HmiGfx::ISystemSource, Reserved14), SLOT(HmiGfx::ISystemSource, GetNames),
      SLOT(HmiGfx::ISystemSource, Reserved16), SLOT(HmiGfx::ISystemSource, Reserved17),
      SLOT(HmiGfx::ISystemSource, Reserved18), SLOT(HmiGfx::ISystemSource, Reserved19),
      SLOT(HmiGfx::ISystemSource, GetSystemId)}},
    {"hmigfx/services.h",
     "ILocalizationSource",
     {SLOT(HmiGfx::ILocalizationSource, Reserved4), SLOT(HmiGfx::ILocalizationSource, Reserved5),
      SLOT(HmiGfx::ILocalizationSource, Reserved6), SLOT(HmiGfx::ILocalizationSource, Reserved7),
      SLOT(HmiGfx::ILocalizationSource, Reserved8), SLOT(HmiGfx::ILocalizationSource, Reserved9),
      SLOT(HmiGfx::ILocalizationSource, GetLanguage)}},
    {"hmishd/scriptobject.h", "IScriptDispose", {SLOT(IScriptDispose, Dispose)}},
    {"hmishd/scriptobject.h", "ISupportsCallContext", {SLOT(ISupportsCallContext, SetCallContext)}},
    {"hmishd/scripttypeinfo.h",
     "IScriptTypeInfo",
     {SLOT(HmiShd::IScriptTypeInfo, GetMemberNames), SLOT(HmiShd::IScriptTypeInfo, SetCallMode),
      SLOT(HmiShd::IScriptTypeInfo, GetCallMode), SLOT(HmiShd::IScriptTypeInfo, GetTypeName),
      SLOT(HmiShd::IScriptTypeInfo, GetClassFlag)}},
    {"hmishd/services.h",
     "IScriptCallback",
     {SLOT(HmiShd::IScriptCallback, GetScriptEngine), SLOT(HmiShd::IScriptCallback, Call)}},
    {"hmishd/services.h",
     "IScriptEngine",
     {SLOT(HmiShd::IScriptEngine, Reserved4), SLOT(HmiShd::IScriptEngine, Reserved5),
      SLOT(HmiShd::IScriptEngine, Reserved6), SLOT(HmiShd::IScriptEngine, Reserved7),
      SLOT(HmiShd::IScriptEngine, Reserved8), SLOT(HmiShd::IScriptEngine, ExecuteScriptCallback)}},
    {"hmishd/services.h",
     "IScriptPromise",
     {SLOT(HmiShd::IScriptPromise, GetScriptEngine), SLOT(HmiShd::IScriptPromise, Reserved5),
      SLOT(HmiShd::IScriptPromise, Reserved6), SLOT(HmiShd::IScriptPromise, Resolve),
      SLOT(HmiShd::IScriptPromise, Reject)}},
    {"hmishd/services.h",
     "IScriptRuntimeInfoHolder",
     {SLOT(HmiShd::IScriptRuntimeInfoHolder, Lock), SLOT(HmiShd::IScriptRuntimeInfoHolder, Unlock),
      SLOT(HmiShd::IScriptRuntimeInfoHolder, GetRuntimeInfo)}},
    {"hmishd/services.h",
     "IContextService",
     {SLOT(HmiShd::IContextService, Reserved4), SLOT(HmiShd::IContextService, GetContextValue)}},
    {"hmishd/services.h",
     "IContextNameResolver",
     {SLOT(HmiShd::IContextNameResolver, ResolveSRef)}},
    {"hmishd/services.h", "ICallContext", {SLOT(HmiShd::ICallContext, GetValue)}},
};

#undef SLOT

// GoogleTest finds this overload through the argument's namespace and uses it to print a parameter
// by its interface name instead of dumping its bytes.
void PrintTo(const Interface& iface, std::ostream* out)
{
    *out << iface.name;
}

// platform/<library>/include/<library>/<file>.h
std::string HeaderPath(const std::string& header)
{
    // The library is the text before the first slash: "hmigfx/cpmsource.h" gives "hmigfx", so the
    // path ends in /hmigfx/include/hmigfx/cpmsource.h.
    const std::string library = header.substr(0, header.find('/'));
    return std::string(LUMORA_PLATFORM_DIR) + "/" + library + "/include/" + header;
}

// A file that cannot be opened gives an empty string, not an error, so a caller that needs the
// file has to check for that.
std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The documented slots of every interface of one header: name -> (position
// -> operation). The list is the "// Slots:" comment (with its "//"
// continuation lines) right above "class <name>".
std::map<std::string, std::map<size_t, std::string>> DocumentedSlots(const std::string& text)
{
    std::map<std::string, std::map<size_t, std::string>> documented;
    std::istringstream lines(text);
    std::string line;
    // The list grows over consecutive comment lines, and inList stays true only while nothing but
    // comment lines has followed the "// Slots:" line.
    std::string list;
    bool inList = false;
    // The class must start its line, have at most one public base with an unqualified name, and
    // open its brace on the same line. A declaration in another form is passed over, and its row
    // then fails for want of documented slots.
    const std::regex classLine(R"(^class (\w+)( : public \w+)? \{)");
    // An entry is a number, one space and a word, so "4 Read" gives slot 4 with the name Read.
    // Punctuation between entries is skipped by the search.
    const std::regex entry(R"((\d+) (\w+))");
    while (std::getline(lines, line)) {
        std::smatch match;
        // This test has to come before the general comment test, since a "// Slots:" line also
        // begins with two slashes. A second such line starts the list afresh.
        if (line.rfind("// Slots:", 0) == 0) {
            // 9 is the length of "// Slots:".
            list = line.substr(9);
            inList = true;
        } else if (inList && line.rfind("//", 0) == 0) {
            // Only the slashes are cut. The blank after them keeps words of neighbouring lines
            // apart, so a line ending in "4" followed by "// Read" still joins to "4 Read".
            list += line.substr(2);
        } else if (inList && std::regex_search(line, match, classLine)) {
            // The class gets its map even if the list holds no entry; it is then found but empty,
            // and the comparison with its row fails.
            auto& slots = documented[match[1]];
            for (std::sregex_iterator it(list.begin(), list.end(), entry), end; it != end; ++it) {
                // A number listed twice keeps the later name, so the earlier operation shows up as
                // missing in the comparison.
                slots[std::stoul((*it)[1])] = (*it)[2];
            }
            // A list serves one class; the next class needs its own.
            inList = false;
        } else {
            // Any other line, even a blank one, between the list and the class discards the list,
            // which is why it must stand directly above.
            inList = false;
        }
    }
    return documented;
}

class SlotOrderTest : public ::testing::TestWithParam<Interface> {};

TEST_P(SlotOrderTest, MatchesTheDocumentedList)
{
    const Interface& iface = GetParam();
    const std::string path = HeaderPath(iface.header);
    const std::string text = Read(path);
    // Stopping here keeps an unreadable header from being reported as one without documentation.
    ASSERT_FALSE(text.empty()) << path;
    const auto documented = DocumentedSlots(text);
    const auto found = documented.find(iface.name);
    // This has to be an ASSERT, because found is dereferenced at the end of the test.
    ASSERT_NE(found, documented.end()) << iface.header << " documents no slots of " << iface.name;
    std::map<size_t, std::string> compiled;
    for (const Slot& slot : iface.slots) {
        EXPECT_NE(slot.position, 0u) << slot.name << " is not virtual";
        // emplace refuses a position that is already taken and keeps the first name, as when a row
        // lists one operation twice. Checking the result names the second operation, which would
        // otherwise vanish from the map.
        EXPECT_TRUE(compiled.emplace(slot.position, slot.name).second)
            << slot.name << " shares slot " << slot.position;
    }
    // Comparing whole maps works both ways: an operation only in the header fails as surely as one
    // only in the row.
    EXPECT_EQ(compiled, found->second);
}

// Every interface of the platform headers is in the table above.
TEST(SlotOrder, EveryPlatformInterfaceIsChecked)
{
    // Rows are grouped by header so that each file is read once and its classes are looked up
    // among that header's names only.
    std::map<std::string, std::vector<std::string>> checked;
    for (const Interface& iface : kInterfaces) {
        checked[iface.header].push_back(iface.name);
    }
    // The pattern runs over the whole text at once, so a newline marks the line start. The
    // required brace leaves out forward declarations such as "class X;", and indented classes do
    // not match.
    const std::regex anyClass(R"(\nclass (\w+)( : public \w+)? \{)");
    for (const auto& [header, names] : checked) {
        const std::string text = Read(HeaderPath(header));
        for (std::sregex_iterator it(text.begin(), text.end(), anyClass), end; it != end; ++it) {
            const std::string name = (*it)[1];
            // EXPECT lets the loop go on, so one run lists all the missing rows.
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
                << header << ": " << name << " has no row";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Platform, SlotOrderTest, ::testing::ValuesIn(kInterfaces),
                         [](const ::testing::TestParamInfo<Interface>& row) {
                             // GoogleTest wants these suffixes unique and made of letters, digits
                             // and underscores, so no two rows may share an interface name.
                             return std::string(row.param.name);
                         });

}  // namespace
