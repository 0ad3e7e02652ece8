// Framework text wrapper: sharing, assignment, appending, formatting and
// UTF-8 conversions.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/wqstring.h"
#include "livecounts.h"
#include "testobjects.h"

namespace {

using lumora_test::TextOf;

// A CWqString refers to a record, and the record holds the framework string. The tests tell the
// two levels apart: copies of a CWqString share the record, while WqStringRefCount counts the
// holders of the framework string itself.
class WqStringTest : public lumora_test::LiveCountTest {};

TEST_F(WqStringTest, NullStringReadsAsEmptyEverywhere)
{
    // A null string has no handle, yet its text can still be read as "" without a check by the
    // caller.
    const CWqString s;
    EXPECT_TRUE(s.IsNull());
    EXPECT_EQ(s.Handle(), nullptr);
    EXPECT_EQ(std::wstring(s.Text()), L"");
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(ToUtf8(s), "");
    EXPECT_EQ(WideToUtf8(s), "");
}

TEST_F(WqStringTest, CopiesShareTheTextAndOutliveTheOriginal)
{
    auto* original = new CWqString(L"shared");
    const WQSTR handle = original->Handle();
    CWqString copy(*original);
    EXPECT_EQ(copy.Handle(), handle);
    // One reference on the framework string per copy, none elsewhere.
    EXPECT_EQ(WqStringRefCount(handle), 2u);
    delete original;
    EXPECT_EQ(WqStringRefCount(handle), 1u);
    EXPECT_EQ(TextOf(copy.Handle()), L"shared");

    CWqString moved(std::move(copy));
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(moved.Handle(), handle);
}

TEST_F(WqStringTest, CopiesMadeAndDroppedOnSeveralThreads)
{
    const CWqString source(L"threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each round adds two holders to the shared record and drops both again, 20000 rounds over
        // the four threads. If counting were not atomic, a lost step could free the record while
        // `source` still uses it.
        threads.emplace_back([&source] {
            for (int i = 0; i < 5000; ++i) {
                CWqString a(source);
                CWqString b;
                b = a;
            }
        });
    }
    for (auto& thread : threads) {
        // The threads use `source` by reference, so they must end before it does. Destroying a
        // std::thread that was not joined would also end the program.
        thread.join();
    }
    EXPECT_EQ(TextOf(source.Handle()), L"threads");
}

// Assignments whose source is the string's own text or record keep the text.
TEST_F(WqStringTest, AssigningOwnTextOrSharedRecordKeepsTheText)
{
    struct Case {
        const char* name;
        void (*assign)(CWqString& s, CWqString& sharing);
    };
    // In these rows the source may belong to the record that the assignment is about to let go.
    // Releasing the old record before taking hold of the source would leave it reading freed text.
    const Case cases[] = {
        {"own handle", [](CWqString& s, CWqString&) { s = s.Handle(); }},
        {"own characters", [](CWqString& s, CWqString&) { s = s.Text(); }},
        {"itself", [](CWqString& s, CWqString&) { s = *&s; }},
        {"copy sharing the record", [](CWqString& s, CWqString& sharing) { s = sharing; }},
        {"record moved back",
         [](CWqString& s, CWqString& sharing) {
             // This leaves `s` null and `sharing` as the holder; the next line moves the record
             // back.
             sharing = std::move(s);
             s = std::move(sharing);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWqString s(L"keep me");
        CWqString sharing(s);
        c.assign(s, sharing);
        EXPECT_EQ(TextOf(s.Handle()), L"keep me");
    }
}

TEST_F(WqStringTest, AssignmentFromHandlesAndCharacters)
{
    WQSTR handle = WqCreateString(L"abc");
    CWqString s;
    s = handle;
    EXPECT_EQ(s.Handle(), handle) << "a handle is shared, not copied";
    // One count for `handle` and one for `s`. Destroying `handle` below gives back only the first.
    EXPECT_EQ(WqStringRefCount(handle), 2u);
    WqDestroyString(handle);

    // A bare nullptr would fit both the handle and the character overload. The casts, here and
    // further down, choose which one is tested.
    s = static_cast<WQSTR>(nullptr);
    EXPECT_TRUE(s.IsNull());
    s = L"wide";
    EXPECT_EQ(TextOf(s.Handle()), L"wide");
    s = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(s.IsNull());

    WqTestFailAt(WQ_FAIL_STRING_CREATE, 0, 1);
    s = L"no memory";
    // Running out of memory shows up as a null string.
    EXPECT_TRUE(s.IsNull());
}

TEST_F(WqStringTest, ConstructionFromTextAndLength)
{
    struct Case {
        const wchar_t* text;
        int32_t length;
        const wchar_t* expected;
    };
    // A length of -1 takes the whole text, and 100 stops at the end of "abc". Length 0 and a null
    // text both give an empty string that is not null, unlike assigning a null pointer.
    const Case cases[] = {
        {L"abcdef", 3, L"abc"}, {L"abcdef", -1, L"abcdef"}, {L"abc", 100, L"abc"},
        {L"abc", 0, L""},       {nullptr, 5, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length);
        const CWqString s(c.text, c.length);
        EXPECT_FALSE(s.IsNull());
        EXPECT_EQ(TextOf(s.Handle()), c.expected);
    }
}

TEST_F(WqStringTest, AssignUtf8)
{
    struct Case {
        const char* text;
        // Makes the creation of the framework string fail, although the UTF-8 itself is valid.
        bool failCreate;
        const wchar_t* expected;  // null: the string is null
    };
    // The bytes c3 a9 stand for U+00E9 and e2 82 ac for U+20AC. The byte ff cannot occur in UTF-8,
    // so that row loses the whole text, not just the one byte.
    const Case cases[] = {
        {"plain", false, L"plain"},
        {"h\xc3\xa9llo \xe2\x82\xac", false, L"h\u00e9llo \u20ac"},
        {"", false, L""},
        {nullptr, false, nullptr},
        {"bad \xff byte", false, nullptr},
        {"no memory", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // Starts with text so that a failed conversion is seen to drop the old content.
        CWqString s(L"old");
        if (c.failCreate) {
            // Set only after `s` exists; otherwise the failure would hit the creation of "old".
            WqTestFailAt(WQ_FAIL_STRING_CREATE, 0, 1);
        }
        s.AssignUtf8(c.text);
        WqTestClearFailures();
        if (c.expected == nullptr) {
            EXPECT_TRUE(s.IsNull());
        } else {
            EXPECT_EQ(TextOf(s.Handle()), c.expected);
        }
    }
}

TEST_F(WqStringTest, Append)
{
    struct Case {
        const wchar_t* left;   // null: a null string
        const wchar_t* right;  // null: a null string / handle
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"ab", L"cd", L"abcd"}, {nullptr, L"cd", L"cd"}, {L"ab", nullptr, L"ab"},
        {nullptr, nullptr, L""}, {L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.left ? c.left : L"(null)") << "+" << (c.right ? c.right : L"(null)"));
        const CWqString right = c.right ? CWqString(c.right) : CWqString();

        // The three overloads must agree for each row. Null plus null ends as an empty string that
        // is not null, while operator+ gives a null result for the same pair.
        CWqString byString = c.left ? CWqString(c.left) : CWqString();
        byString.Append(right);
        EXPECT_FALSE(byString.IsNull()) << "a null string gets a record first";
        EXPECT_EQ(TextOf(byString.Handle()), c.expected);

        CWqString byHandle = c.left ? CWqString(c.left) : CWqString();
        byHandle.Append(right.Handle());
        EXPECT_FALSE(byHandle.IsNull());
        EXPECT_EQ(TextOf(byHandle.Handle()), c.expected);

        CWqString byChars = c.left ? CWqString(c.left) : CWqString();
        byChars.Append(c.right);
        EXPECT_EQ(TextOf(byChars.Handle()), c.expected);
    }
}

TEST_F(WqStringTest, AppendMakesANewRecordAndLeavesCopiesAlone)
{
    CWqString s(L"ab");
    const CWqString copy(s);
    s.Append(L"x");
    // Source and target are the same string: "ab" becomes "abx", then "abxabx". The copy still
    // shares the first record, so appending in place would have changed it too.
    s.Append(s);
    EXPECT_EQ(TextOf(s.Handle()), L"abxabx");
    EXPECT_EQ(TextOf(copy.Handle()), L"ab");
}

TEST_F(WqStringTest, GetWQSTROfANullStringMakesItNonNull)
{
    CWqString s;
    // The call returns a null handle but gives the string a record. A null handle and IsNull
    // therefore do not mean the same thing.
    EXPECT_EQ(s.GetWQSTR(), nullptr);
    EXPECT_FALSE(s.IsNull());

    CWqString t(L"x");
    EXPECT_EQ(t.GetWQSTR(), t.Handle());
}

TEST_F(WqStringTest, Detach)
{
    // Sole owner: the record's own handle.
    CWqString sole(L"sole");
    const WQSTR own = sole.Handle();
    // Detach passes ownership to the caller, who must destroy the handle. With a sole owner the
    // count stays at 1, as nothing is copied.
    WQSTR detached = sole.Detach();
    EXPECT_EQ(detached, own);
    EXPECT_TRUE(sole.IsNull());
    EXPECT_EQ(WqStringRefCount(detached), 1u);
    WqDestroyString(detached);

    // A second copy of the record keeps its text.
    CWqString first(L"two copies");
    CWqString second(first);
    // `second` still needs the record, so `first` may only give up its own share of it.
    detached = first.Detach();
    EXPECT_TRUE(first.IsNull());
    EXPECT_EQ(TextOf(detached), L"two copies");
    WqDestroyString(detached);
    EXPECT_EQ(TextOf(second.Handle()), L"two copies");

    // The framework string itself shared elsewhere.
    WQSTR external = WqCreateString(L"external");
    CWqString wrapper(external);
    detached = wrapper.Detach();
    // One count belongs to `external` and one to `detached`; the wrapper's hold has passed to the
    // caller.
    EXPECT_EQ(WqStringRefCount(external), 2u);
    WqDestroyString(detached);
    EXPECT_EQ(TextOf(external), L"external");
    WqDestroyString(external);

    // A null string hands out a new empty text.
    CWqString none;
    detached = none.Detach();
    // Even here the caller gets a real string, and has to free it like any other.
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(TextOf(detached), L"");
    WqDestroyString(detached);
}

TEST_F(WqStringTest, LessOrdersByFrameworkComparison)
{
    struct Case {
        const wchar_t* a;  // null: a null string
        const wchar_t* b;
        bool less;
    };
    // "B" sorts before "a", so case matters. Null and "" are not less than each other in either
    // direction, which makes them the same key in an ordered container that uses this comparison.
    const Case cases[] = {
        {L"a", L"b", true},    {L"b", L"a", false},   {L"a", L"a", false},   {L"B", L"a", true},
        {nullptr, L"a", true}, {nullptr, L"", false}, {L"", nullptr, false},
    };
    const CWqStringLess less;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.a ? c.a : L"(null)") << " < " << (c.b ? c.b : L"(null)"));
        const CWqString a = c.a ? CWqString(c.a) : CWqString();
        const CWqString b = c.b ? CWqString(c.b) : CWqString();
        EXPECT_EQ(less(a, b), c.less);
    }
}

TEST_F(WqStringTest, FormatUsesFreshArgumentsForEveryAttempt)
{
    CWqStringWithBuffer s;
    s.Format(L"%d-%ls", 7, L"seven");
    EXPECT_EQ(TextOf(s.Handle()), L"7-seven");

    // 3000 characters need the second buffer; the arguments after the long
    // one must still be read correctly there.
    const std::wstring long3000(2990, L'x');
    s.Format(L"%ls|%d|%ls", long3000.c_str(), 12345, L"end");
    EXPECT_EQ(TextOf(s.Handle()), long3000 + L"|12345|end");
    EXPECT_EQ(s.Length(), 3000u);

    // A null format also drops the text of the previous call.
    s.Format(nullptr);
    EXPECT_TRUE(s.IsNull());
}

TEST_F(WqStringTest, FormatCutsTextBeyondTheLastBuffer)
{
    // Has to match the size of the largest buffer that Format uses.
    constexpr size_t kLastBuffer = 5160960;
    const std::wstring huge(kLastBuffer + 100, L'y');
    CWqStringWithBuffer s;
    s.Format(L"%ls", huge.c_str());
    // One place goes to the terminator, so 5160959 of the 5161060 characters remain and 101 are
    // cut.
    ASSERT_EQ(s.Length(), kLastBuffer - 1);
    EXPECT_EQ(std::wstring(s.Text()), huge.substr(0, kLastBuffer - 1));
}

TEST_F(WqStringTest, Concatenation)
{
    struct Case {
        const wchar_t* a;  // null: a null string
        const wchar_t* b;
        const wchar_t* expected;  // null: the result is null
    };
    // A null operand counts as empty, and the result is null only when both are.
    const Case cases[] = {
        {nullptr, nullptr, nullptr}, {nullptr, L"abc", L"abc"}, {L"abc", nullptr, L"abc"},
        {L"ab", L"cd", L"abcd"},     {L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.a ? c.a : L"(null)") << "+" << (c.b ? c.b : L"(null)"));
        const CWqString a = c.a ? CWqString(c.a) : CWqString();
        const CWqString b = c.b ? CWqString(c.b) : CWqString();
        const CWqStringWithBuffer joined = a + b;
        if (c.expected == nullptr) {
            EXPECT_TRUE(joined.IsNull());
        } else {
            EXPECT_EQ(TextOf(joined.Handle()), c.expected);
        }
    }
}

TEST_F(WqStringTest, Utf8Conversions)
{
    struct Case {
        const wchar_t* text;
        std::string expected;
    };
    // Half of a surrogate pair has no UTF-8 form, so the whole result is empty. It is built at run
    // time because a literal may not name such a code point, and it must outlive the table, which
    // keeps only a pointer to it.
    const std::wstring lone(1, static_cast<wchar_t>(0xD800));
    const Case cases[] = {
        {L"plain", "plain"},
        {L"h\u00e9llo \u20ac \U0001F600", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"},
        {L"", ""},
        {lone.c_str(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const CWqString s(c.text);
        // Both functions have to give the same bytes, including four of them for U+1F600.
        EXPECT_EQ(ToUtf8(s), c.expected);
        EXPECT_EQ(WideToUtf8(s), c.expected);
    }
}

}  // namespace
