// The text of a value: which values give a text, what an empty value and a
// null string give, and that taking it needs no memory of the module's.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "allocationfailure.h"
#include "framework/valuetext.h"
#include "livecounts.h"
#include "testobjects.h"

namespace {

using CCLumora::ValueText;
using lumora_test::TextOf;

class ValueTextTest : public lumora_test::LiveCountTest {};

// The reader, called as the tables below call it.
struct Reader {
    const char* name;
    CWqString (*read)(const WQVARIANT&);
};
const Reader kReaders[] = {
    {"ValueText", &ValueText},
};

TEST_F(ValueTextTest, TextOfEachKindOfValue)
{
    uint32_t number = 77;
    WQSTR text = WqCreateString(L"by reference");
    WQSTR empty = WqCreateString(L"");
    REF ref = {{1, 2, 3, 4, 5, 6}};
    struct Case {
        const char* name;
        WQVARIANT value;
        bool failConversion;
        const wchar_t* expected;  // null: the text is null
    };
    std::vector<Case> cases;
    WQVARIANT v{};
    cases.push_back({"empty", v, false, nullptr});
    v.vt = WQVT_STR;
    v.strVal = nullptr;
    cases.push_back({"null string", v, false, nullptr});
    v.strVal = empty;
    cases.push_back({"empty string", v, false, L""});
    v.vt = WQVT_UI4;
    v.ulVal = 42;
    cases.push_back({"number", v, false, L"42"});
    cases.push_back({"number, conversion fails", v, true, nullptr});
    v.vt = WQVT_BOOL;
    v.ullVal = 0;
    v.boolVal = true;
    cases.push_back({"boolean", v, false, L"true"});
    v.vt = WQVT_UI4 | WQVT_BYREF;
    v.byref = &number;
    cases.push_back({"number by reference", v, false, L"77"});
    v.vt = WQVT_STR | WQVT_BYREF;
    v.byref = &text;
    cases.push_back({"string by reference", v, false, L"by reference"});
    v.vt = WQVT_REF;
    v.refVal = &ref;
    cases.push_back({"no conversion", v, false, nullptr});

    for (const Reader& reader : kReaders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << reader.name << ": " << c.name);
            CWqString s(L"old");
            if (c.failConversion) {
                WqTestFailAt(WQ_FAIL_VARIANT_CHANGETYPE, 0, 1);
            }
            s = reader.read(c.value);
            WqTestClearFailures();
            if (c.expected == nullptr) {
                EXPECT_TRUE(s.IsNull());
            } else {
                ASSERT_FALSE(s.IsNull());
                EXPECT_EQ(TextOf(s.Handle()), c.expected);
            }
        }
    }
    WqDestroyString(text);
    WqDestroyString(empty);
}

TEST_F(ValueTextTest, StringValueIsShared)
{
    WQVARIANT str = lumora_test::RawStr(L"direct");
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        const CWqString s = reader.read(str);
        EXPECT_EQ(s.Handle(), str.strVal) << "a string value is shared";
    }
    lumora_test::ClearOwned(str);
}

// The text shares the framework's string: with every allocation of the
// module failing, a value still gives its text, and one without text none.
TEST_F(ValueTextTest, NeedsNoMemoryOfTheModules)
{
    WQVARIANT str = lumora_test::RawStr(L"held");
    WQVARIANT number{};
    number.vt = WQVT_UI4;
    number.ulVal = 5;
    WQVARIANT empty{};
    WQVARIANT nullString{};
    nullString.vt = WQVT_STR;
    struct Case {
        const char* name;
        const WQVARIANT* value;
        const wchar_t* text;  // null: no text
    };
    const Case cases[] = {
        {"string", &str, L"held"},
        {"converted number", &number, L"5"},
        {"empty", &empty, nullptr},
        {"null string", &nullString, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWqString text;
        {
            lumora_test::FailingAllocation failing(0, true);
            text = ValueText(*c.value);
        }
        if (c.text == nullptr) {
            EXPECT_TRUE(text.IsNull());
        } else {
            EXPECT_EQ(TextOf(text.Handle()), c.text);
        }
    }
    lumora_test::ClearOwned(str);
}

}  // namespace
