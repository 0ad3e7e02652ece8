// The browsing source and its enumeration source: what each mode and
// option lists, the ten columns, paging, filters and refusals.
#include <gtest/gtest.h>

#include "runtimetest.h"

namespace {

using namespace lumora_runtime_test;
using namespace MemRuntime;

// Fixture for the browsing tests: each test gets a started runtime and its own browsing source.
// The helpers build on each other: Browse asks for a list and waits for the reply, Objects reads
// rows through the enumeration source that reply holds, and BrowseNames reduces the rows to their
// names.
class BrowsingTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        Start();
        source = Make<HmiGfx::IBrowsingSource>(Source::Browsing, HmiGfx::IID_IBrowsingSource);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use source
        // without checking it.
        ASSERT_TRUE(source);
    }
    void TearDown() override
    {
        // The interface is released before the base fixture tears down; left to the member's
        // destructor, it would outlive TearDown.
        source.Reset();
        RuntimeTest::TearDown();
    }

    // Browses and returns the browse reply (answered) with its enumeration
    // source kept.
    Ptr<BrowseReply> Browse(const WQVARIANT& what, uint32_t mode, uint32_t a, uint32_t b = 0,
                            uint32_t c = 0, const wchar_t* filter = L"*", uint32_t language = 1033,
                            const WQVARIANT* start = nullptr)
    {
        Ptr<BrowseReply> reply(new BrowseReply());
        TVar zero = I4(0);
        TStr f(filter), options(L"");
        // The helper takes its arguments in another order than GetEnumSource, which wants the
        // start first and the language before a, b and c. Without a start it passes the number 0,
        // which skips nothing.
        EXPECT_EQ(WQ_S_OK, source->GetEnumSource(start ? *start : zero.v, mode, what, f.s,
                                                 options.s, language, a, b, c, reply.get()));
        // The call only accepts the request; the answer arrives on a worker thread, so the reply
        // must not be read before this wait.
        EXPECT_TRUE(reply->log.WaitFor(1));
        return reply;
    }

    // All rows of an answered browse, via GetObjects.
    Ptr<EnumReply> Objects(BrowseReply* browse, uint32_t first = 0, uint32_t count = 0xFFFFFFFF)
    {
        Ptr<EnumReply> reply(new EnumReply());
        HmiGfx::IEnumSource* e = browse->Source();
        EXPECT_TRUE(e);
        // ASSERT macros cannot be used in a function that returns a value, so a missing source is
        // reported above and the null call is avoided here.
        if (!e) {
            return reply;
        }
        EXPECT_EQ(WQ_S_OK, e->GetObjects(first, count, reply.get()));
        EXPECT_TRUE(reply->log.WaitFor(1));
        return reply;
    }

    // Returns the browse names in row order. On the way it checks that the browse succeeded and
    // that the item count it announced equals the number of rows the enumeration source delivers.
    std::vector<std::wstring> BrowseNames(const WQVARIANT& what, uint32_t mode, uint32_t a,
                                          uint32_t b = 0)
    {
        Ptr<BrowseReply> browse = Browse(what, mode, a, b);
        std::vector<std::wstring> names;
        const Call& c = browse->log.At(0);
        EXPECT_EQ(0u, U32(c.args[1].v));
        // A browse without items ends here, so its reply is not asked for an enumeration source.
        if (c.itemCount == 0) {
            return names;
        }
        Ptr<EnumReply> rows = Objects(browse.get());
        const Call& r = rows->log.At(0);
        EXPECT_EQ(c.itemCount, Count(r.args[5].v));
        for (uint32_t i = 0; i < Count(r.args[5].v); ++i) {
            names.push_back(Text(At(r.args[5].v, i).v));
        }
        return names;
    }

    Ptr<HmiGfx::IBrowsingSource> source;
};

// One row of the browse table. Fill either texts or refs: when refs has entries, texts is ignored.
// Argument c is not part of a case and stays 0.
struct BrowseCase {
    // Becomes part of the gtest name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    uint32_t mode, a, b;
    std::vector<const wchar_t*> texts;  // one text: a string; several: an array of strings
    std::vector<REF> refs;              // instead of texts: an array of references
    std::vector<const wchar_t*> rows;   // expected browse names, in order
};

class BrowseModeTest : public BrowsingTest, public ::testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseModeTest, Lists)
{
    const BrowseCase& k = GetParam();
    TVar what;
    // The three forms a selection can take: an array of references, a single plain string, or an
    // array of strings.
    if (!k.refs.empty()) {
        std::vector<TVar> items;
        for (const REF& r : k.refs) {
            items.push_back(RefVar(r));
        }
        what = VarListOf(std::move(items));
    } else if (k.texts.size() == 1) {
        what = Str(k.texts[0]);
    } else {
        std::vector<TVar> items;
        for (const wchar_t* t : k.texts) {
            items.push_back(Str(t));
        }
        what = VarListOf(std::move(items));
    }
    const std::vector<std::wstring> names = BrowseNames(what.v, k.mode, k.a, k.b);
    // Fatal, because the loop runs over names and would otherwise index k.rows past its end.
    ASSERT_EQ(k.rows.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(k.rows[i], names[i]) << "row " << i;
    }
}

const BrowseCase kBrowses[] = {
    {"PathItself", 9, 7, 1, {L"Plant1.Production::North/Area1"}, {}, {L"Area1"}},
    {"PathChildrenByPattern",
     9,
     7,
     0,
     {L"Plant1.Production::North/Area1/*"},
     {},
     {L"Tank2", L"Tank1", L"Pump1"}},
    {"PathChildren",
     9,
     5,
     0,
     {L"Plant1.Production::North/Area1"},
     {},
     {L"Tank2", L"Tank1", L"Pump1"}},
    {"ChildlessNode", 9, 7, 0, {L"Plant1.Production::North/Area1/Tank1/*"}, {}, {}},
    {"Parent", 14, 6, 1, {L"Plant1.Production::North/Area1/Tank1"}, {}, {L"Area1"}},
    {"ParentInOtherView", 14, 6, 1, {L"Plant1.Maintenance::Building1/Tank1"}, {}, {L"Building1"}},
    {"NoParentAtTheTop", 14, 6, 1, {L"Plant1.Production::North"}, {}, {}},
    {"Members",
     9,
     9,
     1,
     {},
     {NodeRef(1, 11)},
     {L"Tank1.Level", L"Tank1.Temperature", L"Tank1.Product", L"Tank1.Capacity"}},
    {"ByType", 8, 8, 0, {L"Tank"}, {}, {L"Tank2", L"Tank1", L"South"}},
    {"ByTypeNames",
     8,
     8,
     0,
     {L"Plant1::Tank", L"Pump"},
     {},
     {L"Tank2", L"Tank1", L"Pump1", L"Spare"}},
    {"ViewTopByPattern", 9, 7, 0, {L"Production::*"}, {}, {L"North"}},
    {"ViewTopChildren", 9, 5, 0, {L"Plant1.Production::"}, {}, {L"North"}},
    {"ViewTopWithSlash", 9, 7, 0, {L"Plant1.Production::/*"}, {}, {L"North"}},
    {"PlainName", 9, 7, 1, {L"Tank1"}, {}, {L"Tank1"}},
    {"PlainNamePattern", 9, 7, 0, {L"Tank*"}, {}, {L"Tank2", L"Tank1"}},
    {"DefaultViewPath", 9, 7, 0, {L"North/Area1/T*"}, {}, {L"Tank2", L"Tank1"}},
    {"QualifiedName", 9, 7, 0, {L"Plant2::South"}, {}, {L"South"}},
    {"UnknownSystem", 9, 7, 0, {L"Plant9.Production::North"}, {}, {}},
    {"References",
     9,
     7,
     0,
     {},
     {NodeRef(1, 11), NodeRef(1, 20), NodeRef(1, 99)},
     {L"Tank1", L"Pump1"}},
    {"NodeWithoutViewByReference", 9, 7, 0, {}, {NodeRef(1, 30)}, {L"Spare"}},
    {"SeveralPathsOnce",
     9,
     7,
     0,
     {L"Plant1.Production::North/Area1/Tank1", L"Tank1"},
     {},
     {L"Tank1"}},
};

INSTANTIATE_TEST_SUITE_P(Modes, BrowseModeTest, ::testing::ValuesIn(kBrowses),
                         [](const ::testing::TestParamInfo<BrowseCase>& i) {
                             return std::string(i.param.name);
                         });

// The reply carries the context in args[0], the result in args[1] and the ten columns in args[2]
// to args[11], so column n is args[n + 1].
TEST_F(BrowsingTest, RowsHaveTenColumns)
{
    TVar path = Str(L"Plant1.Production::North/Area1/*");
    // Of the values checked below, only the display name in args[10] depends on the language.
    for (uint32_t language : {1033u, 1031u}) {
        Ptr<BrowseReply> browse = Browse(path.v, 9, 7, 0, 0, L"*", language);
        const Call& b = browse->log.At(0);
        EXPECT_EQ(rt->WorkerThread(Source::Browsing), b.thread);
        EXPECT_EQ(WQVT_I4, b.args[0].v.vt);  // the start, back as context
        EXPECT_EQ(3u, b.itemCount);
        EXPECT_TRUE(b.hasEnumSource);
        Ptr<EnumReply> rows = Objects(browse.get());
        const Call& r = rows->log.At(0);
        // Rows are answered by the enumeration worker, not by the browsing worker that answered
        // the browse.
        EXPECT_EQ(rt->WorkerThread(Source::Enum), r.thread);
        // Fatal, since the checks below index up to args[11].
        ASSERT_EQ(12u, r.args.size());
        EXPECT_EQ(0u, U32(r.args[1].v));
        for (size_t i = 2; i < 12; ++i) {
            // The names in args[5], column 4, have an array type of their own; the other nine
            // columns share one.
            EXPECT_EQ(i == 5 ? 0x2032 : 0x2030, r.args[i].v.vt) << "column " << i - 1;
        }
        // Row 1 is Tank1.
        EXPECT_TRUE(SameRef(NodeRef(1, 11), RefIn(At(r.args[2].v, 1).v)));
        // A node row has 1 here; a member row has 2, as MemberRows checks.
        EXPECT_EQ(1u, At(r.args[3].v, 1).v.ulVal);
        EXPECT_TRUE(SameRef(NodeRef(1, 11), RefIn(At(r.args[4].v, 1).v)));
        EXPECT_EQ(L"Tank1", Text(At(r.args[5].v, 1).v));
        EXPECT_EQ(L"Plant1.Production::North/Area1/Tank1", Text(At(r.args[6].v, 1).v));
        // The parent: NodeRef(1, 2) is Area1, the node above Tank1 in the path.
        EXPECT_TRUE(SameRef(NodeRef(1, 2), RefIn(At(r.args[7].v, 1).v)));
        EXPECT_TRUE(SameRef(rt->TypeRefOf(L"Tank"), RefIn(At(r.args[8].v, 1).v)));
        EXPECT_FALSE(At(r.args[9].v, 1).v.boolVal);
        EXPECT_EQ(language == 1031 ? L"Tank 1 (Rohmilch)" : L"Tank 1", Text(At(r.args[10].v, 1).v));
        EXPECT_EQ(L"Tank", Text(At(r.args[11].v, 1).v));
    }
}

// A property row differs from a node row: its path is the system and node name with the property
// added, not a view path, its parent is the node that owns it, its type reference is empty and its
// type name is that of the value. Row 3 is Capacity, the fourth member.
TEST_F(BrowsingTest, MemberRows)
{
    TVar tank = RefVar(NodeRef(1, 11));
    Ptr<BrowseReply> browse = Browse(tank.v, 9, 9, 1);
    Ptr<EnumReply> rows = Objects(browse.get());
    const Call& r = rows->log.At(0);
    ASSERT_EQ(4u, Count(r.args[2].v));
    EXPECT_TRUE(SameRef(PropertyRef(1, 11, 4), RefIn(At(r.args[2].v, 3).v)));
    EXPECT_EQ(2u, At(r.args[3].v, 3).v.ulVal);
    EXPECT_EQ(L"Plant1::Tank1.Capacity", Text(At(r.args[6].v, 3).v));
    EXPECT_TRUE(SameRef(NodeRef(1, 11), RefIn(At(r.args[7].v, 3).v)));
    EXPECT_EQ(WQVT_EMPTY, At(r.args[8].v, 3).v.vt);
    EXPECT_EQ(L"uint32", Text(At(r.args[11].v, 3).v));
}

TEST_F(BrowsingTest, PagingStartAndFilter)
{
    TVar path = Str(L"Plant1.Production::North/Area1/*");
    // Lists Tank2, Tank1 and Pump1, in that order; the pages below are cut from these three rows.
    Ptr<BrowseReply> browse = Browse(path.v, 9, 7);
    {
        Ptr<EnumReply> page = Objects(browse.get(), 1, 1);
        const Call& r = page->log.At(0);
        EXPECT_EQ(1, r.args[0].v.lVal);  // the first item, back as context
        ASSERT_EQ(1u, Count(r.args[5].v));
        EXPECT_EQ(L"Tank1", Text(At(r.args[5].v, 0).v));
    }
    {
        // A first item past the end is not refused: with three rows, asking from 7 succeeds and
        // gives empty columns.
        Ptr<EnumReply> beyond = Objects(browse.get(), 7, 5);
        EXPECT_EQ(0u, Count(beyond->log.At(0).args[5].v));
    }
    // Starting at 1 leaves out Tank2, so 3 - 1 = 2 items are announced, and the start comes back
    // as the context.
    TVar one = I4(1);
    Ptr<BrowseReply> started = Browse(path.v, 9, 7, 0, 0, L"*", 1033, &one.v);
    EXPECT_EQ(2u, started->log.At(0).itemCount);
    EXPECT_EQ(1, started->log.At(0).args[0].v.lVal);
    // The filter narrows what the path selected: T* keeps Tank2 and Tank1 and drops Pump1.
    Ptr<BrowseReply> filtered = Browse(path.v, 9, 7, 0, 0, L"T*");
    EXPECT_EQ(2u, filtered->log.At(0).itemCount);
    // A browse that lists nothing still answers, with no items.
    TVar nowhere = Str(L"Plant1.Production::Nowhere");
    Ptr<BrowseReply> none = Browse(nowhere.v, 9, 7);
    EXPECT_EQ(0u, none->log.At(0).itemCount);
    EXPECT_EQ(0u, U32(none->log.At(0).args[1].v));
}

// A bad selection is refused by the return value of the call itself, and the reply is then never
// called.
TEST_F(BrowsingTest, RefusesUnknownSelections)
{
    struct Bad {
        // The first two take the valid pair 9/7 and spoil b or c; the other four are pairs of mode
        // and a that the browse table does not contain.
        uint32_t mode, a, b, c;
    } bad[] = {{9, 7, 2, 0}, {9, 7, 0, 1}, {8, 7, 0, 0}, {14, 5, 0, 0}, {1, 1, 0, 0}, {9, 6, 0, 0}};
    TVar path = Str(L"Tank1");
    TVar zero = I4(0);
    // One reply serves all the refused calls, so a single look at its log at the end covers them
    // all.
    Ptr<BrowseReply> reply(new BrowseReply());
    for (const Bad& k : bad) {
        EXPECT_EQ(WQ_E_INVALIDARG, source->GetEnumSource(zero.v, k.mode, path.v, nullptr, nullptr,
                                                         0, k.a, k.b, k.c, reply.get()))
            << k.mode << "/" << k.a << "/" << k.b << "/" << k.c;
    }
    // The start must be a number; a string is refused.
    TVar text = Str(L"x");
    EXPECT_EQ(WQ_E_INVALIDARG,
              source->GetEnumSource(text.v, 9, path.v, nullptr, nullptr, 0, 7, 0, 0, reply.get()));
    // The selection must be text or references; a plain number is refused.
    TVar number = UI4(3);
    EXPECT_EQ(WQ_E_INVALIDARG, source->GetEnumSource(zero.v, 9, number.v, nullptr, nullptr, 0, 7, 0,
                                                     0, reply.get()));
    EXPECT_EQ(WQ_E_POINTER,
              source->GetEnumSource(zero.v, 9, path.v, nullptr, nullptr, 0, 7, 0, 0, nullptr));
    EXPECT_EQ(WQ_E_NOTIMPL, source->Reserved4());
    // Waits for the workers first, so that a wrongly queued answer would show up in the log.
    Settle();
    EXPECT_EQ(0u, reply->log.Size());
    // Only the test's own reference may be left; a refused call must not keep one.
    EXPECT_EQ(1u, reply->Refs());
}

TEST_F(BrowsingTest, EnumerationSourceLivesWhileHeld)
{
    // Compared as a difference, so the test does not depend on how many enumeration sources
    // already exist.
    const int64_t start = GetLiveCounts().enumSources;
    TVar path = Str(L"Plant1.Production::North/*");
    Ptr<BrowseReply> browse = Browse(path.v, 9, 7);
    Settle();
    EXPECT_EQ(start + 1, GetLiveCounts().enumSources) << "the reply keeps it";
    Ptr<EnumReply> rows = Objects(browse.get());
    EXPECT_EQ(WQ_E_POINTER, browse->Source()->GetObjects(0, 1, nullptr));
    EXPECT_EQ(WQ_E_NOTIMPL, browse->Source()->Reserved5());
}

}  // namespace
