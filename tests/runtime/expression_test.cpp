// The condition language of queries and alarm filters, and wildcard
// matching.
#include <gtest/gtest.h>

#include <map>

#include "plant/expression.h"
#include "plant/text.h"

namespace {

using MemRuntime::Utf8FromWide;
using MemRuntime::Value;
using MemRuntime::internal::Expression;
using MemRuntime::internal::Glob;

// The values an item offers: Area has two.
const std::map<std::wstring, std::vector<Value>> kItem = {
    {L"level", {Value::Int32(72)}},
    {L"name", {Value::String(L"Tank1")}},
    {L"running", {Value::Bool(true)}},
    {L"fault", {Value::Bool(false)}},
    {L"area",
     {Value::String(L"Plant1.Production::North/Area1"), Value::String(L"Plant1.Maint::B1")}},
    {L"count", {Value::UInt64(18446744073709551615ull)}},
    {L"text", {Value::String(L"it's")}},
    {L"numtext", {Value::String(L"50")}},
};

// A text that does not parse counts as a test failure when the caller gives no error pointer. The
// returned false alone would not do, because it would satisfy the cases that expect false.
bool Eval(const wchar_t* text, std::wstring* error = nullptr)
{
    std::wstring err;
    auto e = Expression::Parse(text, &err);
    if (!e) {
        if (error) {
            *error = err;
        }
        ADD_FAILURE() << "does not parse: " << Utf8FromWide(text) << ": " << Utf8FromWide(err);
        return false;
    }
    const auto& ids = e->Identifiers();
    // Evaluate asks for values by position in Identifiers(), so the callback turns the index back
    // into a name. When the item lacks the name, the output list is left as it came, which is how
    // "Missing = 1" is tried without a value.
    return e->Evaluate([&](size_t i, std::vector<Value>& out) {
        std::wstring key;
        // The keys of kItem are in lower case, so the identifier is folded before the lookup: both
        // "Level" and "level" find the same entry.
        for (wchar_t c : ids[i]) {
            key.push_back(MemRuntime::internal::FoldChar(c));
        }
        auto it = kItem.find(key);
        if (it != kItem.end()) {
            // The whole list is handed over, so a comparison on Area sees both of its values.
            out = it->second;
        }
    });
}

struct EvalCase {
    const wchar_t* text;
    bool result;
};

TEST(ExpressionTest, Evaluates)
{
    // Some operands are picked to expose a wrong comparison. Count is one more than
    // 18446744073709551614, and both round to the same double, so the case holds only if integers
    // are compared exactly. As text "50" sorts before "9", so NumText > 9 holds only if the
    // comparison is numeric.
    const EvalCase cases[] = {
        {L"Level > 50", true},
        {L"Level >= 72 AND Level <= 72", true},
        {L"Level < 50 OR Name = 'tank1'", true},  // text ignores letter case
        {L"Level <> 72", false},
        {L"Level != 71", true},
        {L"Level == 72.0", true},
        {L"Level > -5", true},
        {L"NOT Running", false},
        {L"Running AND NOT Fault", true},
        {L"(Level > 80 OR Running) AND Name LIKE 'Tank*'", true},
        {L"Name LIKE 'T?nk?'", true},
        {L"Name NOT LIKE 'Pump*'", true},
        {L"Area LIKE 'Plant1.Maint::*'", true},  // any of several values
        {L"Area = 'nowhere'", false},
        {L"Missing = 1", false},  // no value: false
        {L"NOT Missing = 1", true},
        {L"Count > 18446744073709551614", true},
        {L"Text = 'it''s'", true},
        {L"NumText > 9", true},  // a text that reads as a number
        {L"[Level] = 72", true},
        {L"level > 50 and name like 'TANK1'", true},  // keywords in any case
        {L"TRUE", true},
        {L"FALSE OR Fault", false},
    };
    for (const EvalCase& c : cases) {
        EXPECT_EQ(c.result, Eval(c.text)) << Utf8FromWide(c.text);
    }
}

TEST(ExpressionTest, RefusesBadText)
{
    const wchar_t* const bad[] = {
        L"",          L"Level >",    L"(Level > 1", L"Level > 1)",    L"'open", L"Level > 1 AND",
        L"AND Level", L"Level >> 1", L"[]",         L"Level = 1.2.3",
    };
    // Refusal has two parts here: no expression comes back, and the error text is filled in.
    for (const wchar_t* text : bad) {
        std::wstring error;
        EXPECT_EQ(nullptr, Expression::Parse(text, &error)) << Utf8FromWide(text);
        EXPECT_FALSE(error.empty()) << Utf8FromWide(text);
    }
    // Nesting is bounded instead of exhausting the stack.
    std::wstring deep(10000, L'(');
    // The null error pointer also shows that a caller may decline the message.
    deep += L"1";
    EXPECT_EQ(nullptr, Expression::Parse(deep, nullptr));
}

TEST(ExpressionTest, IdentifiersInOrderOfFirstUse)
{
    // The third name differs from the first only in letter case, so it adds no entry: b, a, B
    // gives two identifiers, and the first spelling "b" is the one kept.
    auto e = Expression::Parse(L"b = 1 AND a = 2 OR B = 3", nullptr);
    ASSERT_TRUE(e);
    ASSERT_EQ(2u, e->Identifiers().size());
    EXPECT_EQ(L"b", e->Identifiers()[0]);
    EXPECT_EQ(L"a", e->Identifiers()[1]);
}

TEST(GlobTest, Matches)
{
    struct C {
        const wchar_t* pattern;
        const wchar_t* text;
        bool noCase;
        bool match;
    } cases[] = {
        {L"*", L"", false, true},
        {L"*", L"abc", false, true},
        {L"a*c", L"abbbc", false, true},
        {L"a*c", L"abbb", false, false},
        {L"a?c", L"abc", false, true},
        {L"a?c", L"ac", false, false},
        {L"*/*", L"North/Area1", false, true},
        {L"ABC", L"abc", false, false},
        {L"ABC", L"abc", true, true},
        {L"*a*a*a*a*b", L"aaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
    };
    for (const C& c : cases) {
        EXPECT_EQ(c.match, Glob(c.pattern, c.text, c.noCase))
            << Utf8FromWide(c.pattern) << " ~ " << Utf8FromWide(c.text);
    }
}

}  // namespace
