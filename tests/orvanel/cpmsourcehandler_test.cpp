// The plant-model source handler against the in-memory runtime's plant-model
// source (and, where an answer must have an exact shape, a small scripted
// source).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakesources.h"
#include "framework/tracing.h"
#include "klav/klavhost.h"
#include "livecounts.h"
#include "memruntime/memruntime.h"
#include "orvanel/cpmsourcehandler.h"
#include "traced.h"
#include "values.h"
#include "zephtrace/zephtrace_testing.h"

namespace {

using CCLumora::CAnswerHandOver;
using CCLumora::CAttributeReadResult;
using CCLumora::CCpmSourceHandler;
using CCLumora::CNodeReadResult;
using CCLumora::CNodeTypeReadResult;
using CCLumora::CPropertyReadResult;
using CCLumora::CPropertyWriteResult;
using lumora_test::Traced;
using MemRuntime::AnswerPlan;
using MemRuntime::Malformation;
using MemRuntime::Op;
using MemRuntime::Source;
using SourcePtr = CWqInterfacePtr<HmiGfx::ICpmSource>;

// Both tanks have a Level above zero, 42 and 7, so a query by Level finds two rows. Their
// different names show which request an answer belongs to.
constexpr const char kPlant[] = R"(<plant localSystem="Plant1" language="1033">
  <system name="Plant1" id="1">
    <nodeType name="Area"/>
    <nodeType name="Tank">
      <property name="Level" type="int32" default="0"/>
      <property name="Label" type="string" default="none"/>
    </nodeType>
    <view name="Production"/>
    <screen name="TankScreen" path="screens/tank"/>
    <node id="1" name="North" type="Area">
      <path view="Production">North</path>
    </node>
    <node id="10" name="Tank1" type="Tank">
      <path view="Production">North/Tank1</path>
      <value property="Level" value="42"/>
      <screen name="TankScreen"/>
    </node>
    <node id="11" name="Tank2" type="Tank">
      <path view="Production">North/Tank2</path>
      <value property="Level" value="7"/>
    </node>
  </system>
</plant>)";

// Unsigned because it is compared with the status payload read as unsigned. The traces print the
// same code as 2147483652.
constexpr uint32_t kInvalidArg = static_cast<uint32_t>(WQ_E_INVALIDARG);

// --- Values -------------------------------------------------------------

// An array value of strings (0x2032).
CWqVariant Strings(std::initializer_list<const wchar_t*> texts)
{
    CWqVariant v;
    // One dimension with as many elements as there are texts, counted from index 0.
    const WQSAFEARRAYBOUND bound = {static_cast<uint32_t>(texts.size()), 0};
    WQSAFEARRAY* array = WqSafeArrayCreate(WQVT_STR, 1, &bound);
    int32_t i = 0;
    for (const wchar_t* text : texts) {
        WQSTR s = WqCreateString(text);
        EXPECT_EQ(WqSafeArrayPutElement(array, &i, s), WQ_S_OK);
        // The array holds a copy of its own, so the string made for this element is destroyed
        // here.
        WqDestroyString(s);
        ++i;
    }
    v.Get().vt = WQVT_ARRAY | WQVT_STR;
    // From here on the value owns the array and frees it when it goes.
    v.Get().parray = array;
    return v;
}

// An array of variants (0x2030) holding copies of `values`.
CWqVariant Variants(std::initializer_list<WQVARIANT> values)
{
    CWqVariant v;
    const WQSAFEARRAYBOUND bound = {static_cast<uint32_t>(values.size()), 0};
    WQSAFEARRAY* array = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    int32_t i = 0;
    for (const WQVARIANT& value : values) {
        // The element is copied into the array, so the caller keeps its value and still has to
        // clear it where it owns something.
        EXPECT_EQ(WqSafeArrayPutElement(array, &i, &value), WQ_S_OK);
        ++i;
    }
    v.Get().vt = WQVT_ARRAY | WQVT_VARIANT;
    v.Get().parray = array;
    return v;
}

// Makes a raw value that owns nothing, so it can be copied freely and needs no clearing. The bits
// fill the whole 64-bit payload; a reader of 32 bits sees the lower half, which is 5 for
// 0x1'0000'0005.
WQVARIANT Scalar(uint16_t vt, uint64_t bits)
{
    WQVARIANT v;
    WqVariantInit(&v);
    v.vt = vt;
    v.ullVal = bits;
    return v;
}

CWqVariant Text(const wchar_t* text)
{
    return CWqVariant(CWqString(text));
}

// Issue also calls this for columns that were left empty, not only for arrays.
uint32_t Count(const CWqVariant& column)
{
    return VariantSafeArrayRange(column.Get()).count;
}

// Element `index` of an array of strings.
std::wstring StringAt(const CWqVariant& column, int32_t index)
{
    WQSTR s = nullptr;
    if (VariantArray(column.Get()) == nullptr ||
        WQ_FAILED(WqSafeArrayGetElement(VariantArray(column.Get()), &index, &s))) {
        return L"<none>";
    }
    std::wstring text = WqStringText(s);
    WqDestroyString(s);
    return text;
}

// An empty array value of element type `vt`.
CWqVariant EmptyArray(uint16_t vt)
{
    CWqVariant v;
    // An array without elements is still an array with an element type. It passes the handler's
    // checks, unlike a null array.
    const WQSAFEARRAYBOUND bound = {0, 0};
    v.Get().parray = WqSafeArrayCreate(vt, 1, &bound);
    v.Get().vt = static_cast<uint16_t>(WQVT_ARRAY | vt);
    return v;
}

bool Same(const CWqVariant& a, const CWqVariant& b)
{
    // Starts at 1, as 0 stands for equal. Values that cannot be compared therefore count as
    // different.
    int32_t result = 1;
    return WQ_SUCCEEDED(WqVariantCompare(&a.Get(), &b.Get(), &result)) && result == 0;
}

// A type-8 value holding `code`.
bool IsCode(const CWqVariant& column, uint32_t code)
{
    return column.Get().vt == WQVT_UI4 && column.Get().ulVal == code;
}

// Polls until `ready()` holds; false when it still does not after ten
// seconds (only a failing test gets that far).
template <class F>
bool Eventually(F ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tried before the clock is looked at, so one that already holds costs no
    // sleep.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A status marker that a test puts into a caller's block to see it kept.
constexpr uint32_t kUntouched = 0x1234;

// --- A scripted plant-model source ---------------------------------------
// Answers ReadNodes and ReadAttributes with whatever the test scripts,
// inside the call; everything else is refused.
class ScriptedSource final : public lumora_test::FakeCpmSource {
public:
    // Without a script the request is refused. With one, the script decides when to answer and
    // what the request returns.
    WQRESULT ReadNodes(WQVARIANT, uint32_t, HmiGfx::ICpmNodeReadReply* reply) override
    {
        return onReadNodes ? onReadNodes(reply) : WQ_E_NOTIMPL;
    }
    WQRESULT ReadAttributes(WQVARIANT, WQVARIANT,
                            HmiGfx::ICpmNodeAttributeReadReply* reply) override
    {
        return onReadAttributes ? onReadAttributes(reply) : WQ_E_NOTIMPL;
    }

    // The reply is only lent for the length of the call. A script that answers later from another
    // thread must take a reference of its own.
    std::function<WQRESULT(HmiGfx::ICpmNodeReadReply*)> onReadNodes;
    std::function<WQRESULT(HmiGfx::ICpmNodeAttributeReadReply*)> onReadAttributes;
};

// --- Fixture ------------------------------------------------------------------

enum class Kind { Read, Write, Query, ReadNodes, FindNodeTypes, ReadAttributes };

// Names the request kind in the scoped traces, so a failure inside a loop tells which request it
// was.
const char* KindName(Kind k)
{
    switch (k) {
        case Kind::Read:
            return "Read";
        case Kind::Write:
            return "Write";
        case Kind::Query:
            return "Query";
        case Kind::ReadNodes:
            return "ReadNodes";
        case Kind::FindNodeTypes:
            return "FindNodeTypes";
        case Kind::ReadAttributes:
            return "ReadAttributes";
    }
    return "?";
}

// What one request gave back: its result, the block's status (column 0's
// payload, or the attribute block's status), the columns' type codes and
// element counts.
// What the caller's block says of a rejection before a request.
constexpr WQRESULT kUntouchedRejection = static_cast<WQRESULT>(0x8000CAFEu);

// The defaults are markers that a delivered answer replaces. The two lists run in parallel: entry
// i describes column i + 1 of the answer, as the status is not among them.
struct Outcome {
    WQRESULT result = 0;
    uint32_t status = kUntouched;
    uint16_t statusType = 0;
    // Separate from the status because a source may itself report the code that the handler uses
    // for a malformed answer.
    WQRESULT rejected = kUntouchedRejection;  // the block's rejection code
    std::vector<uint16_t> types;              // columns after the status
    std::vector<uint32_t> counts;
};

// The types of the columns a well-formed answer of each kind gives the
// caller, after the status: of a node read only the columns its conversion
// reads are copied (the second names and the texts stay empty, type 0).
std::vector<uint16_t> ExpectedTypes(Kind k)
{
    // The codes are the array flag 0x2000 plus the element type: 0x2032 is an array of strings,
    // 0x2030 of variants and 0x2008 of unsigned numbers. A query has the same columns as a
    // property read.
    switch (k) {
        case Kind::Read:
        case Kind::Query:
            return {0x2033, 0x2030, 0x2008, 0x200D, 0x2008};
        case Kind::Write:
            return {0x2033, 0x2008};
        case Kind::ReadNodes:
            return {0x2033, 0x2032, 0, 0x2033, 0, 0x2030, 0x2008};
        case Kind::FindNodeTypes:
            return {0x2033, 0x2032};
        case Kind::ReadAttributes:
            return {0x2030, 0x2030, 0x2030, 0x2030};
    }
    // Reached only for a value outside the enumeration; each kind returns above.
    return {};
}

// The fixture sets up a runtime, its plant-model source and one handler, and Issue sends any of
// the six requests through them. It checks on the way out that no reply has kept the handler.
class CpmSourceHandlerTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        // The counts of the runtime and of the foundation's events are part
        // of the snapshot (platformcounts.h).
        LiveCountTest::SetUp();
        std::string error;
        m_runtime = MemRuntime::Runtime::StartFromText(kPlant, {}, &error);
        ASSERT_NE(m_runtime, nullptr) << error;
        // Asks the runtime for its source and receives the reference into m_source, which releases
        // it again.
        ASSERT_EQ(m_runtime->CreateInstance(Source::Cpm, HmiGfx::IID_ICpmSource,
                                            reinterpret_cast<void**>(m_source.receive())),
                  WQ_S_OK);
        m_handler = new CCpmSourceHandler();
        // A new handler starts at zero references; this one is the fixture's, and the single one
        // that TearDown expects to find.
        m_handler->AddRef();
        // At this level notices are not captured. Tests that look for a dropped answer raise it.
        zephtrace::testing::SetFlagsWord("Orvanel", CCLumora::kTraceLevelError);
        zephtrace::testing::SetCapture(true);
    }

    // Works backwards: capture and forced waits are switched off, the held replies are dropped,
    // and the handler is checked and released. The source goes before the runtime it came from,
    // and the base class comes last.
    void TearDown() override
    {
        zephtrace::testing::SetCapture(false);
        zephtrace::testing::SetFlagsWord("Orvanel", 0);
        // A forced wait result that no wait has used up would otherwise strike the next test.
        KlavTestClearWaitHooks();
        if (m_runtime != nullptr) {
            // A held reply has a reference to the handler, so it must go before the count below
            // can be 1.
            m_runtime->DropHeld(Source::Cpm);
            EXPECT_TRUE(m_runtime->WaitIdle());
        }
        // Null when the test has already released the handler itself.
        if (m_handler != nullptr) {
            EXPECT_EQ(CCLumora::test_hooks::RefCount(*m_handler), 1u)
                << "a reply still holds the handler";
            m_handler->Release();
        }
        // The pointer must not outlive the runtime that made the source.
        m_source.reset();
        m_runtime.reset();
        LiveCountTest::TearDown();
    }

    // Issues one request of kind `k` for `node` (or its Level) through
    // `handler` on `source`; the caller's block starts with the kUntouched
    // status.
    static Outcome Issue(CCpmSourceHandler& handler, const SourcePtr& source, Kind k,
                         const wchar_t* node = L"Tank1")
    {
        Outcome o;
        // Serves the blocks that keep their status in column 0. The attribute block has its status
        // in a field of its own and is read separately below.
        const auto take = [&o](auto& block) {
            o.rejected = block.rejected;
            o.statusType = block.column[0].Get().vt;
            o.status = block.column[0].Get().ulVal;
            // Starts at 1, as column 0 has been taken as the status.
            for (size_t i = 1; i < std::size(block.column); ++i) {
                o.types.push_back(block.column[i].Get().vt);
                o.counts.push_back(Count(block.column[i]));
            }
        };
        // A property is addressed as node and name, for instance Tank1.Level.
        const std::wstring property = std::wstring(node) + L".Level";
        switch (k) {
            case Kind::Read: {
                CPropertyReadResult block;
                // Both the status and the rejection code get a marker, so a request that returns
                // without touching the block can be told from one that writes zeros. The other
                // kinds do the same.
                block.column[0].Get() = Scalar(WQVT_UI4, kUntouched);
                block.rejected = kUntouchedRejection;
                const CWqVariant refs = Strings({property.c_str()});
                o.result = handler.Read(source, refs.Get(), &block);
                take(block);
                break;
            }
            case Kind::Write: {
                CPropertyWriteResult block;
                block.column[0].Get() = Scalar(WQVT_UI4, kUntouched);
                block.rejected = kUntouchedRejection;
                const CWqVariant refs = Strings({property.c_str()});
                const CWqVariant values = Variants({Scalar(WQVT_I4, 5)});
                o.result = handler.Write(source, refs.Get(), values.Get(), &block);
                take(block);
                break;
            }
            case Kind::Query: {
                CPropertyReadResult block;
                block.column[0].Get() = Scalar(WQVT_UI4, kUntouched);
                block.rejected = kUntouchedRejection;
                // True for both tanks, so an answered query has rows.
                const CWqVariant conditions = Strings({L"Level >= 0"});
                CWqString type(L"Tank");
                CWqString properties(L"Level");
                o.result = handler.Query(source, conditions.Get(), nullptr, type.Handle(),
                                         properties.Handle(), &block);
                take(block);
                break;
            }
            case Kind::ReadNodes: {
                CNodeReadResult block;
                block.column[0].Get() = Scalar(WQVT_UI4, kUntouched);
                block.rejected = kUntouchedRejection;
                // Not const like the arguments of the other requests, because a node read takes
                // the nodes over.
                CWqVariant nodes = Strings({node});
                o.result = handler.ReadNodes(source, nodes.Ptr(), 0, &block);
                // Checked for each node read issued here: the nodes are consumed when there is a
                // source, even if it refuses or never answers, and are left with the caller when
                // there is none.
                if (source) {
                    EXPECT_EQ(nodes.Get().vt, WQVT_EMPTY) << "the nodes are consumed";
                } else {
                    EXPECT_EQ(Count(nodes), 1u) << "without a source the nodes stay";
                }
                take(block);
                break;
            }
            case Kind::FindNodeTypes: {
                CNodeTypeReadResult block;
                block.column[0].Get() = Scalar(WQVT_UI4, kUntouched);
                block.rejected = kUntouchedRejection;
                // The temporaries last until the end of the statement. The request waits for its
                // answer inside the call, so they outlive it.
                o.result = handler.FindNodeTypes(source, CWqVariant(), Strings({L"Level"}),
                                                 Text(L"*"), &block);
                take(block);
                break;
            }
            case Kind::ReadAttributes: {
                CAttributeReadResult block;
                // This block holds its status as a signed number rather than as a variant.
                block.status = static_cast<int32_t>(kUntouched);
                block.rejected = kUntouchedRejection;
                const CWqVariant refs = Strings({node});
                const CWqVariant ids = Variants({Scalar(WQVT_UI4, 1)});
                o.result = handler.ReadAttributes(source, refs.Get(), ids.Get(), &block);
                o.status = static_cast<uint32_t>(block.status);
                // Filled in by hand so that the tests can check the status type alike for all
                // kinds.
                o.statusType = WQVT_UI4;
                o.rejected = block.rejected;
                // Starts at the first element, as none of these columns is a status.
                for (const CWqVariant& column : block.column) {
                    o.types.push_back(column.Get().vt);
                    o.counts.push_back(Count(column));
                }
                break;
            }
        }
        return o;
    }

    // The usual form, with the fixture's handler and source. The static form lets a test pass
    // another source, such as a null one.
    Outcome Issue(Kind k, const wchar_t* node = L"Tank1")
    {
        return Issue(*m_handler, m_source, k, node);
    }

    std::unique_ptr<MemRuntime::Runtime> m_runtime;
    SourcePtr m_source;
    // Holds one counted reference. A test that releases it early must set it to null for TearDown.
    CCpmSourceHandler* m_handler = nullptr;
};

const Kind kKinds[] = {Kind::Read,      Kind::Write,         Kind::Query,
                       Kind::ReadNodes, Kind::FindNodeTypes, Kind::ReadAttributes};

// --- Answers ----------------------------------------------------------------

TEST_F(CpmSourceHandlerTest, EveryRequestOnTheWorkerAndInsideTheCall)
{
    for (const bool inside : {false, true}) {
        for (const Kind k : kKinds) {
            SCOPED_TRACE(std::string(KindName(k)) +
                         (inside ? " inside the call" : " on the worker"));
            // Without a plan the runtime answers from its worker, so only the second round needs
            // one. The answer then arrives before the handler begins to wait.
            if (inside) {
                m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Inline());
            }
            const Outcome o = Issue(k);
            EXPECT_EQ(o.result, WQ_S_OK);
            EXPECT_EQ(o.status, 0u);
            EXPECT_EQ(o.types, ExpectedTypes(k));
            for (size_t i = 0; i < o.counts.size(); ++i) {
                // Type 0 marks a column that is not copied, so no elements can be expected of it.
                if (o.types[i] != 0) {
                    EXPECT_GE(o.counts[i], 1u) << "column " << i + 1;
                }
            }
            EXPECT_EQ(CCLumora::test_hooks::LastResult(*m_handler), WQ_S_OK);
        }
    }
    // Six kinds in two rounds make twelve requests: each call asks its source exactly once.
    EXPECT_EQ(m_runtime->RequestCount(Source::Cpm), 2 * std::size(kKinds));
    EXPECT_TRUE(Traced().empty());
}

TEST_F(CpmSourceHandlerTest, NodeReadCarriesTheNodes)
{
    CNodeReadResult block;
    CWqVariant nodes = Strings({L"Tank1", L"Tank2"});
    // Two nodes in one request. The rows must come back in the order of the nodes passed in, and
    // the view paths must have one row for each of them.
    ASSERT_EQ(m_handler->ReadNodes(m_source, nodes.Ptr(), 0, &block), WQ_S_OK);
    EXPECT_EQ(StringAt(block.column[CNodeReadResult::kNames], 0), L"Tank1");
    EXPECT_EQ(StringAt(block.column[CNodeReadResult::kNames], 1), L"Tank2");
    EXPECT_EQ(Count(block.column[CNodeReadResult::kViewPaths]), 2u);
}

TEST_F(CpmSourceHandlerTest, RefusedRequests)
{
    // The traces print the code unsigned: 2147483667 is 0x80000013.
    const WQRESULT refusal = WQ_E_NOTSUPPORTED;
    const struct {
        Kind kind;
        // The whole line is compared, spacing included, so the differences in wording between the
        // requests are part of what is fixed here.
        const char* trace;
    } cases[] = {
        {Kind::Read, "CCLumora::CCpmSourceHandler::Read Received Error from DataSource 2147483667"},
        {Kind::Write,
         "CCLumora::CCpmSourceHandler::Write Received Error from DataSource 2147483667"},
        {Kind::Query,
         "CCLumora::CCpmSourceHandler::Query Query failed Received Error From DataSource "
         "2147483667"},
        {Kind::ReadNodes,
         "CCLumora::CCpmSourceHandler::ReadNodes  - Failed to ReadNodes 2147483667"},
        {Kind::FindNodeTypes,
         "CCLumora::CCpmSourceHandler::FindNodeTypes Received Error From DataSource 2147483667"},
        {Kind::ReadAttributes,
         "CCLumora::CCpmSourceHandler::ReadAttributes Received Error From DataSource 2147483667"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KindName(c.kind));
        zephtrace::testing::ClearCaptured();
        // A refused request fails in the source's own call. That code goes to the caller as the
        // result, where a failure in an answer would go into the status.
        m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Refused(refusal));
        const Outcome o = Issue(c.kind);
        EXPECT_EQ(o.result, refusal);
        EXPECT_EQ(o.status, kUntouched) << "the caller's block is untouched";
        EXPECT_EQ(Traced(), std::vector<std::string>{c.trace});
        // The handler serves the next request as if nothing had happened.
        EXPECT_EQ(Issue(c.kind).result, WQ_S_OK);
    }
}

TEST_F(CpmSourceHandlerTest, NullSource)
{
    for (const Kind k : kKinds) {
        SCOPED_TRACE(KindName(k));
        // Issue also checks that a node read leaves its nodes with the caller in this case.
        const Outcome o = Issue(*m_handler, SourcePtr(), k);
        // Returned without a trace and without writing to the block.
        EXPECT_EQ(o.result, WQ_E_POINTER);
        EXPECT_EQ(o.status, kUntouched);
    }
    EXPECT_TRUE(Traced().empty());
}

TEST_F(CpmSourceHandlerTest, NegativeStatusReplacesOnlyTheStatus)
{
    const WQRESULT failure = WQ_E_NOTFOUND;
    for (const Kind k : kKinds) {
        SCOPED_TRACE(KindName(k));
        // The source accepts the request and then answers with an error status, which the handler
        // passes on in the block.
        m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Failed(failure));
        const Outcome o = Issue(k);
        EXPECT_EQ(o.result, WQ_S_OK) << "the answer's status is not the request's result";
        EXPECT_EQ(o.statusType, WQVT_UI4);
        EXPECT_EQ(o.status, static_cast<uint32_t>(failure));
        // Together with the status this separates the source's own error from an answer that the
        // handler threw out.
        EXPECT_EQ(o.rejected, WQ_S_OK) << "the status is the source's own";
        // The kinds share one handler here, and each of them fails, so no earlier answer is left
        // that could show through.
        for (const uint16_t type : o.types) {
            EXPECT_EQ(type, WQVT_EMPTY) << "a fresh handler has no earlier columns";
        }
        // The last result follows the answer's status, not the WQ_S_OK that the call returned.
        EXPECT_EQ(CCLumora::test_hooks::LastResult(*m_handler), failure);
    }
    EXPECT_TRUE(Traced().empty());
}

// --- Malformed answers ----------------------------------------------------------

struct MalformedCase {
    Kind kind;
    // Position in the source's answer, where 0 is the status. For attribute reads it is one more
    // than the index in the block, which has no status column.
    uint32_t column;
    Malformation how;
    // False where the answer is accepted as it is.
    bool rejected;
};

TEST_F(CpmSourceHandlerTest, MalformedColumns)
{
    // Indexed by the request kind, so the order must follow the enumeration. A query is completed
    // by the same method as a property read and appears under its name.
    const char* const completions[] = {
        "CCLumora::CCpmSourceHandler::OnPropertyReadComplete",
        "CCLumora::CCpmSourceHandler::OnPropertyWriteComplete",
        "CCLumora::CCpmSourceHandler::OnPropertyReadComplete",
        "CCLumora::CCpmSourceHandler::OnReadComplete",
        "CCLumora::CCpmSourceHandler::OnNodeTypeReadComplete",
        "CCLumora::CCpmSourceHandler::OnAttributeReadComplete",
    };
    // Covers wrong element types, null arrays and plain values in place of an array. The short
    // column is accepted: only the types are checked, not whether the columns have equal lengths.
    const MalformedCase cases[] = {
        {Kind::Read, 4, Malformation::WrongType, true},  // time stamps as 0x2008
        {Kind::Read, 1, Malformation::NullArray, true},
        {Kind::Read, 2, Malformation::ShortColumn, false},
        {Kind::Write, 2, Malformation::WrongType, true},
        {Kind::Write, 1, Malformation::Scalar, true},
        {Kind::Query, 5, Malformation::NullArray, true},
        {Kind::ReadNodes, 6, Malformation::WrongType, true},  // view paths
        {Kind::ReadNodes, 3, Malformation::NullArray, true},  // unused, yet checked
        {Kind::ReadNodes, 7, Malformation::Scalar, true},
        {Kind::FindNodeTypes, 2, Malformation::WrongType, true},
        {Kind::FindNodeTypes, 1, Malformation::NullArray, true},
        {Kind::ReadAttributes, 3, Malformation::NullArray, true},
        {Kind::ReadAttributes, 4, Malformation::WrongType, true},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(std::string(KindName(c.kind)) + " column " + std::to_string(c.column) +
                     " malformation " + std::to_string(static_cast<int>(c.how)));
        zephtrace::testing::ClearCaptured();
        m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Malformed(c.column, c.how));
        const Outcome o = Issue(c.kind);
        // The request succeeds even if its answer is thrown out; the caller has to look at the
        // block.
        EXPECT_EQ(o.result, WQ_S_OK);
        if (c.rejected) {
            EXPECT_EQ(o.statusType, WQVT_UI4);
            EXPECT_EQ(o.status, kInvalidArg);
            EXPECT_EQ(Traced(),
                      std::vector<std::string>{std::string(completions[static_cast<int>(c.kind)]) +
                                               " Invalid Argument 2147483652"});
        } else {
            EXPECT_EQ(o.status, 0u);
            EXPECT_TRUE(Traced().empty());
        }
        // Set to the error only when the handler itself found the fault.
        EXPECT_EQ(o.rejected, c.rejected ? WQ_E_INVALIDARG : WQ_S_OK);
        EXPECT_EQ(CCLumora::test_hooks::LastResult(*m_handler), WQ_S_OK)
            << "the answer's own status stays the last result";
    }
}

TEST_F(CpmSourceHandlerTest, SecondQueryMalformedKeepsTheFirstColumns)
{
    CPropertyReadResult first;
    CPropertyReadResult second;
    const CWqVariant conditions = Strings({L"Level > 0"});
    CWqString type(L"Tank");
    CWqString properties(L"Level");
    // Fills the columns that the handler keeps: two rows, as both tanks have a Level above zero.
    ASSERT_EQ(m_handler->Query(m_source, conditions.Get(), nullptr, type.Handle(),
                               properties.Handle(), &first),
              WQ_S_OK);
    ASSERT_EQ(Count(first.column[CPropertyReadResult::kNodeRefs]), 2u);

    // The plan is tied to queries, so a request of another kind would not use it up.
    m_runtime->SetNextAnswer(Source::Cpm,
                             AnswerPlan::Malformed(4, Malformation::WrongType).For(Op::Query));
    ASSERT_EQ(m_handler->Query(m_source, conditions.Get(), nullptr, type.Handle(),
                               properties.Handle(), &second),
              WQ_S_OK);
    // Only the status changes. The loop below finds the other columns equal to the first answer's,
    // although this answer was rejected.
    EXPECT_TRUE(IsCode(second.column[0], kInvalidArg));
    for (size_t i = 1; i < CPropertyReadResult::kColumnCount; ++i) {
        EXPECT_TRUE(Same(second.column[i], first.column[i])) << "column " << i;
    }
    EXPECT_EQ(first.rejected, WQ_S_OK);
    EXPECT_EQ(second.rejected, WQ_E_INVALIDARG) << "told apart from a status of the source";
    // The next answer taken clears the rejection.
    CPropertyReadResult third;
    // A well-formed answer after the rejected one. Without a reset the old rejection code would
    // stick to good answers.
    ASSERT_EQ(m_handler->Query(m_source, conditions.Get(), nullptr, type.Handle(),
                               properties.Handle(), &third),
              WQ_S_OK);
    EXPECT_EQ(third.rejected, WQ_S_OK);
}

// A handler made for one request of each kind hands its block over instead
// of copying it: the caller gets the same columns, and the handler keeps
// none (a later failed answer of that kind shows no earlier columns).
TEST_F(CpmSourceHandlerTest, HandedOverAnswerEqualsTheCopiedOne)
{
    CNodeReadResult copied;
    CWqVariant nodes = Strings({L"Tank1", L"Tank2"});
    // The fixture's handler copies its block and so gives the reference that the moved block is
    // measured against.
    ASSERT_EQ(m_handler->ReadNodes(m_source, nodes.Ptr(), 0, &copied), WQ_S_OK);

    // Made with the option that moves the answer out. The pointer holds the reference and releases
    // the handler at the end of the test.
    CWqInterfacePtr<CCpmSourceHandler> once(new CCpmSourceHandler(CAnswerHandOver::kMove));
    CNodeReadResult moved;
    // The first read consumed the nodes, so they are made anew for each request.
    nodes = Strings({L"Tank1", L"Tank2"});
    ASSERT_EQ(once->ReadNodes(m_source, nodes.Ptr(), 0, &moved), WQ_S_OK);
    for (size_t i = 0; i < CNodeReadResult::kColumnCount; ++i) {
        EXPECT_TRUE(Same(moved.column[i], copied.column[i])) << "column " << i;
    }

    // Fails the second node read of the same handler, the point where kept columns would come back
    // into view.
    m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Failed(WQ_E_FAIL).For(Op::ReadNodes));
    CNodeReadResult failed;
    nodes = Strings({L"Tank1"});
    ASSERT_EQ(once->ReadNodes(m_source, nodes.Ptr(), 0, &failed), WQ_S_OK);
    EXPECT_TRUE(IsCode(failed.column[0], static_cast<uint32_t>(WQ_E_FAIL)));
    // Empty because the first answer was moved away. A handler that copies would show the earlier
    // names here.
    EXPECT_EQ(failed.column[CNodeReadResult::kNames].Get().vt, WQVT_EMPTY);
}

// A status value of any type is taken by its 32-bit payload; an accepted
// one is kept as it came. The source's values are lent: the handler copies
// them and leaves them intact.
TEST_F(CpmSourceHandlerTest, StatusOfAnyTypeAndLentColumns)
{
    const struct {
        WQVARIANT status;
        // Decided by the sign of the lower 32 bits alone. 0x1'0000'0005 counts as 5 and is
        // accepted; 0xFFFFFFFB is -5, and 0x8000'0000 is negative as well.
        bool accepted;
    } cases[] = {
        {Scalar(WQVT_UI4, 0), true},
        {Scalar(WQVT_I4, 7), true},
        {Scalar(WQVT_BOOL, 0), true},
        {Scalar(WQVT_TIME, 0x1'0000'0005ull), true},  // payload 5
        {Scalar(WQVT_EMPTY, 0), true},
        {Scalar(WQVT_I4, 0xFFFFFFFBull), false},  // -5
        {Scalar(WQVT_TIME, 0x8000'0000ull), false},
    };
    ScriptedSource scripted;
    const SourcePtr source(&scripted);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status.vt) + ":" + std::to_string(c.status.ullVal));
        // Starts at 1, which none of the cases expects, so a script that does not run would be
        // noticed.
        WQRESULT toSource = 1;
        scripted.onReadNodes = [&](HmiGfx::ICpmNodeReadReply* reply) {
            // The columns belong to the script and go when it returns, which is before the test
            // looks at the block. What the block shows later must be the handler's own copy.
            const CWqVariant refs = EmptyArray(WQVT_REF);
            const CWqVariant names = Strings({L"a"});
            const CWqVariant paths = EmptyArray(WQVT_VARIANT);
            const CWqVariant results = EmptyArray(WQVT_UI4);
            toSource = reply->OnReply(c.status, refs.Get(), names.Get(), names.Get(), refs.Get(),
                                      names.Get(), paths.Get(), results.Get());
            EXPECT_EQ(StringAt(names, 0), L"a") << "the lent column is intact";
            return WQ_S_OK;
        };
        CNodeReadResult block;
        CWqVariant nodes = Strings({L"x"});
        ASSERT_EQ(m_handler->ReadNodes(source, nodes.Ptr(), 0, &block), WQ_S_OK);
        // The source gets the status back from OnReply as a signed 32-bit number: 5 for the time
        // value, -5 for 0xFFFFFFFB.
        EXPECT_EQ(toSource, static_cast<WQRESULT>(c.status.lVal));
        if (c.accepted) {
            EXPECT_EQ(block.column[0].Get().vt, c.status.vt) << "the status is kept as it came";
            EXPECT_EQ(block.column[0].Get().ullVal, c.status.ullVal);
        } else {
            // A failing status is not kept in its own type; the block gets it as an unsigned code.
            EXPECT_TRUE(IsCode(block.column[0], c.status.ulVal));
        }
        // Holds for the failing cases too, because they come last: the handler still has the
        // columns of the accepted answers before them.
        EXPECT_EQ(StringAt(block.column[CNodeReadResult::kNames], 0), L"a");
    }
    EXPECT_TRUE(Traced().empty());
}

// What the source's by-reference values point at; it goes as soon as the
// answer has returned.
struct SourceStorage {
    // A string value, so that a reference to it can be made both to the string and to the variant
    // around it.
    CWqVariant text = Text(L"Area1/Tank1");
    CWqVariant paths = Strings({L"Plant1.Production::North/Tank1"});
};

// An array value tagged as an array of `tag` that holds one element of
// `element` (zeroed).
CWqVariant Mislabelled(uint16_t tag, uint16_t element)
{
    CWqVariant v = EmptyArray(element);
    // Gives back the empty array, as an array of one element takes its place.
    v.Clear();
    const WQSAFEARRAYBOUND bound = {1, 0};
    v.Get().parray = WqSafeArrayCreate(element, 1, &bound);
    // The tag in the value and the element type in the array now disagree. A reader that went by
    // the tag would take the element for something it is not.
    v.Get().vt = static_cast<uint16_t>(WQVT_ARRAY | tag);
    return v;
}

// Values inside the columns of a node-read answer, driven through the reply
// as a source calls it: every array is checked by its own element type
// before it is read (an array tagged with another type is rejected), and
// what is kept holds no pointer into the source's storage.
TEST_F(CpmSourceHandlerTest, ValuesInsideTheColumns)
{
    const struct {
        const char* label;
        size_t column;  // replaced in the well-formed answer
        // Gets the storage because the by-reference cases must point into something that dies with
        // the answer.
        CWqVariant (*make)(SourceStorage&);
        bool rejected;
        // Zero in the rejected cases, where it is not looked at.
        uint16_t kept;  // type of the view-path value kept, when accepted
    } cases[] = {
        {"names that hold numbers", CNodeReadResult::kNames,
         [](SourceStorage&) { return Mislabelled(WQVT_STR, WQVT_UI4); }, true, 0},
        {"node references that hold strings", CNodeReadResult::kNodeRefs,
         [](SourceStorage&) { return Mislabelled(WQVT_REF, WQVT_STR); }, true, 0},
        {"results that hold times", CNodeReadResult::kResults,
         [](SourceStorage&) { return Mislabelled(WQVT_UI4, WQVT_TIME); }, true, 0},
        {"a view-path value of strings that holds numbers", CNodeReadResult::kViewPaths,
         [](SourceStorage&) {
             // The fault sits one level down: the column is a proper array of variants, and only
             // the value inside it is mislabelled. The check has to look into the elements to find
             // it.
             const CWqVariant paths = Mislabelled(WQVT_STR, WQVT_UI4);
             return Variants({paths.Get()});
         },
         true, 0},
        {"a view-path value of strings that holds references", CNodeReadResult::kViewPaths,
         [](SourceStorage&) {
             const CWqVariant paths = Mislabelled(WQVT_STR, WQVT_REF);
             return Variants({paths.Get()});
         },
         true, 0},
        {"a view-path value by reference to a string", CNodeReadResult::kViewPaths,
         [](SourceStorage& s) {
             // Refers to the string pointer itself. The copy must be a string of its own.
             return Variants({lumora_test::RawByRef(WQVT_STR, &s.text.Get().strVal)});
         },
         false, WQVT_STR},
        {"a view-path value by reference to a variant", CNodeReadResult::kViewPaths,
         [](SourceStorage& s) {
             // Refers to a variant that holds the string, so the copy has to go one step further
             // and ends as a string too.
             return Variants({lumora_test::RawByRef(WQVT_VARIANT, s.text.Ptr())});
         },
         false, WQVT_STR},
        {"a view-path value by reference to an array of strings", CNodeReadResult::kViewPaths,
         [](SourceStorage& s) {
             // Refers to the array pointer. The copy must be a complete array, strings included.
             return Variants({lumora_test::RawByRef(WQVT_ARRAY | WQVT_STR, &s.paths.Get().parray)});
         },
         false, WQVT_ARRAY | WQVT_STR},
    };
    ScriptedSource scripted;
    const SourcePtr source(&scripted);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zephtrace::testing::ClearCaptured();
        scripted.onReadNodes = [&](HmiGfx::ICpmNodeReadReply* reply) {
            // Local to the script, so all that the by-reference values point at is gone before the
            // request's block is examined.
            SourceStorage storage;
            // A complete, well-formed answer is built first, so the one column replaced further
            // down is the only possible reason for a rejection.
            CWqVariant columns[CNodeReadResult::kColumnCount];
            columns[CNodeReadResult::kStatus].Get() = Scalar(WQVT_UI4, 0);
            columns[CNodeReadResult::kNodeRefs] = EmptyArray(WQVT_REF);
            columns[CNodeReadResult::kNames] = Strings({L"Tank1"});
            columns[CNodeReadResult::kSecondNames] = Strings({L"Tank1"});
            columns[CNodeReadResult::kTypeRefs] = EmptyArray(WQVT_REF);
            columns[CNodeReadResult::kTexts] = Strings({L""});
            columns[CNodeReadResult::kViewPaths] = Variants({storage.paths.Get()});
            columns[CNodeReadResult::kResults] = EmptyArray(WQVT_UI4);
            columns[c.column] = c.make(storage);
            reply->OnReply(columns[0].Get(), columns[1].Get(), columns[2].Get(), columns[3].Get(),
                           columns[4].Get(), columns[5].Get(), columns[6].Get(), columns[7].Get());
            // The storage goes with the answer's return.
            return WQ_S_OK;
        };
        CNodeReadResult block;
        CWqVariant nodes = Strings({L"Tank1"});
        ASSERT_EQ(m_handler->ReadNodes(source, nodes.Ptr(), 0, &block), WQ_S_OK);
        if (c.rejected) {
            EXPECT_TRUE(IsCode(block.column[CNodeReadResult::kStatus], kInvalidArg));
            EXPECT_EQ(Traced(), std::vector<std::string>{"CCLumora::CCpmSourceHandler::"
                                                         "OnReadComplete Invalid Argument "
                                                         "2147483652"});
            // A rejected answer delivers no view paths to examine.
            continue;
        }
        EXPECT_EQ(block.column[CNodeReadResult::kStatus].Get().ulVal, 0u);
        CWqVariant kept;
        const int32_t first = 0;
        // Reads the kept value after the source's storage has gone. Its type is the plain one,
        // without a by-reference mark, so it owns what it shows.
        ASSERT_EQ(WqSafeArrayGetElement(block.column[CNodeReadResult::kViewPaths].Get().parray,
                                        &first, kept.Ptr()),
                  WQ_S_OK);
        EXPECT_EQ(kept.Get().vt, c.kept) << "copied as the value it refers to";
        EXPECT_TRUE(Traced().empty());
    }
}

// An attribute read answers 0 to the source, whatever it made of the answer.
TEST_F(CpmSourceHandlerTest, AttributeReadAlwaysAnswersZero)
{
    ScriptedSource scripted;
    const SourcePtr source(&scripted);
    const struct {
        WQVARIANT status;
        bool wellFormed;
        // The source's own error is stored as it came, even though OnReply answers 0. A malformed
        // answer gets the handler's invalid-argument code.
        uint32_t blockStatus;
    } cases[] = {
        {Scalar(WQVT_UI4, 0), true, 0},
        {Scalar(WQVT_UI4, 0x80000005u), true, 0x80000005u},
        {Scalar(WQVT_UI4, 0), false, kInvalidArg},
    };
    for (const auto& c : cases) {
        // Starts at 1 so that the 0 expected below must really have been returned.
        WQRESULT toSource = 1;
        scripted.onReadAttributes = [&](HmiGfx::ICpmNodeAttributeReadReply* reply) {
            const CWqVariant good = Variants({Scalar(WQVT_UI4, 1)});
            const CWqVariant bad = Strings({L"b"});
            toSource = reply->OnReply(c.status, good.Get(), good.Get(),
                                      c.wellFormed ? good.Get() : bad.Get(), good.Get());
            return WQ_S_OK;
        };
        CAttributeReadResult block;
        // The scripted source ignores its arguments, so empty values will do.
        ASSERT_EQ(
            m_handler->ReadAttributes(source, Scalar(WQVT_EMPTY, 0), Scalar(WQVT_EMPTY, 0), &block),
            WQ_S_OK);
        EXPECT_EQ(toSource, WQ_S_OK);
        EXPECT_EQ(static_cast<uint32_t>(block.status), c.blockStatus);
    }
}

// --- Late, missing and repeated answers ---------------------------------------

TEST_F(CpmSourceHandlerTest, LateAnswerEndsTheWait)
{
    m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Held());
    Outcome o;
    // The request blocks until its answer comes, so it needs a thread of its own while this one
    // releases the answer.
    std::thread request([&] { o = Issue(Kind::ReadNodes); });
    ASSERT_TRUE(m_runtime->WaitForHeld(Source::Cpm, 1, std::chrono::seconds(10)));
    EXPECT_EQ(m_runtime->ReleaseHeld(Source::Cpm), 1u);
    // The outcome is written by the other thread and may be read only after this.
    request.join();
    EXPECT_EQ(o.result, WQ_S_OK);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.types, ExpectedTypes(Kind::ReadNodes));
}

TEST_F(CpmSourceHandlerTest, ReplyReleasedUnanswered)
{
    // Released by the source on its worker, and released by the test while
    // the request waits.
    for (const bool whileWaiting : {false, true}) {
        SCOPED_TRACE(whileWaiting ? "dropped while waiting" : "dropped on the worker");
        zephtrace::testing::ClearCaptured();
        // Dropped lets the source release the reply by itself; Held leaves that to DropHeld below,
        // at a moment the test chooses.
        m_runtime->SetNextAnswer(Source::Cpm,
                                 whileWaiting ? AnswerPlan::Held() : AnswerPlan::Dropped());
        Outcome o;
        std::thread request([&] { o = Issue(Kind::Read); });
        if (whileWaiting) {
            ASSERT_TRUE(m_runtime->WaitForHeld(Source::Cpm, 1, std::chrono::seconds(10)));
            EXPECT_EQ(m_runtime->DropHeld(Source::Cpm), 1u);
        }
        request.join();
        // The release of the reply ends the request with a plain failure, so the caller does not
        // have to sit out the timeout.
        EXPECT_EQ(o.result, WQ_E_FAIL);
        EXPECT_EQ(o.status, kUntouched);
        EXPECT_EQ(Traced(), std::vector<std::string>{
                                "CCLumora::CCpmSourceHandler::Read: the reply was released "
                                "without an answer"});
    }
    EXPECT_EQ(Issue(Kind::Read).result, WQ_S_OK) << "the next request is answered normally";
}

// A kept reply leaves the wait to the foundation's result; its answer, when
// it comes at last, is dropped and reaches no later request: neither when it
// comes between the requests (the next one must not find the event already
// signalled) nor while the next one waits.
TEST_F(CpmSourceHandlerTest, KeptReplyAndForcedWaitResults)
{
    const struct {
        // What the forced wait returns. The timeout has a result and a text of its own; any other
        // unexpected value is a failure with its number in the trace.
        uint32_t wait;
        WQRESULT result;
        const char* trace;
    } cases[] = {
        {KLAV_WAIT_TIMEOUT, WQ_E_TIMEOUT, "CCpmSourceHandler::ReadNodes has timeout!"},
        {7, WQ_E_FAIL, "CCpmSourceHandler::ReadNodes: unexpected event result = 7"},
        {KLAV_WAIT_FAILED, WQ_E_FAIL,
         "CCpmSourceHandler::ReadNodes: unexpected event result = 4294967295"},
    };
    const std::string dropped =
        "CCLumora::CCpmSourceHandler::OnReadComplete dropped an answer to an earlier request";
    // Dropped answers are reported as notices, which the fixture's level would hide.
    zephtrace::testing::SetFlagsWord("Orvanel", CCLumora::kTraceLevelNotice);
    for (const bool whileNextWaits : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.trace) + (whileNextWaits
                                                     ? ", late answer while the next waits"
                                                     : ", late answer in between"));
            zephtrace::testing::ClearCaptured();
            m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Held());
            // Ends the next wait at once while the reply is still held, so the request is over
            // before its answer exists.
            KlavTestForceWaitResults(1, c.wait);
            const Outcome late = Issue(Kind::ReadNodes, L"Tank1");
            EXPECT_EQ(late.result, c.result);
            EXPECT_EQ(late.status, kUntouched);
            EXPECT_EQ(Traced(), std::vector<std::string>{c.trace});
            if (!whileNextWaits) {
                // Delivers the late answer while no request is open. It must be dropped without
                // leaving the event signalled.
                EXPECT_EQ(m_runtime->ReleaseHeld(Source::Cpm), 1u);
                ASSERT_TRUE(m_runtime->WaitIdle());
                EXPECT_EQ(Traced(), (std::vector<std::string>{c.trace, dropped}));
            }

            // Held as well, so the next request cannot be finished rightly before the release
            // below. If it ends sooner, something stale has ended it.
            m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Held());
            CNodeReadResult block;
            WQRESULT result = 1;
            // Atomic because this thread polls it while the request runs. The result and the block
            // are read only after the join.
            std::atomic<bool> done{false};
            std::thread next([&] {
                CWqVariant nodes = Strings({L"Tank2"});
                result = m_handler->ReadNodes(m_source, nodes.Ptr(), 0, &block);
                done = true;
            });
            // Two replies are held when the late one has not been released yet, otherwise only the
            // new one.
            ASSERT_TRUE(m_runtime->WaitForHeld(Source::Cpm, whileNextWaits ? 2 : 1,
                                               std::chrono::seconds(10)));
            // Passes when the request has reached its wait, or when it has wrongly finished; the
            // next line tells the two apart.
            EXPECT_TRUE(Eventually([&] { return done || KlavTestWaitingThreads(nullptr) > 0; }));
            EXPECT_FALSE(done) << "the next request waits for its own answer";
            // In the second round this sends out the late answer and the right one together. The
            // first must be dropped and the second taken.
            EXPECT_EQ(m_runtime->ReleaseHeld(Source::Cpm), whileNextWaits ? 2u : 1u);
            next.join();
            EXPECT_EQ(result, WQ_S_OK);
            // The late answer was for Tank1, so its name here would show that the wrong one was
            // taken.
            EXPECT_EQ(StringAt(block.column[CNodeReadResult::kNames], 0), L"Tank2");
            // Exactly one dropped answer, whichever way it came.
            EXPECT_EQ(Traced(), (std::vector<std::string>{c.trace, dropped}));
        }
    }
}

// The handler outlives its creator while a late answer is still on its way.
TEST_F(CpmSourceHandlerTest, LateAnswerAfterTheCreatorLetGo)
{
    m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Held());
    KlavTestForceWaitResults(1, KLAV_WAIT_TIMEOUT);
    EXPECT_EQ(Issue(Kind::Read).result, WQ_E_TIMEOUT);
    // The fixture's reference and the one of the held reply.
    EXPECT_EQ(CCLumora::test_hooks::RefCount(*m_handler), 2u) << "the held reply keeps the handler";
    m_handler->Release();
    m_handler = nullptr;
    // The answer arrives when the reply is the handler's only holder, so the handler must last
    // until the call has ended.
    EXPECT_EQ(m_runtime->ReleaseHeld(Source::Cpm), 1u);
    EXPECT_TRUE(m_runtime->WaitIdle());
}

TEST_F(CpmSourceHandlerTest, AnswerDeliveredTwiceIsTakenOnce)
{
    // The second delivery finds its request already answered. It must neither replace columns nor
    // leave a signal for the next request.
    m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Twice());
    EXPECT_EQ(Issue(Kind::ReadNodes, L"Tank1").result, WQ_S_OK);
    ASSERT_TRUE(m_runtime->WaitIdle());
    CNodeReadResult block;
    CWqVariant nodes = Strings({L"Tank2"});
    ASSERT_EQ(m_handler->ReadNodes(m_source, nodes.Ptr(), 0, &block), WQ_S_OK);
    // Tank1 here would mean that the repeated answer had ended this request.
    EXPECT_EQ(StringAt(block.column[CNodeReadResult::kNames], 0), L"Tank2");
    EXPECT_TRUE(Traced().empty());
}

// An element of an answer column whose copy (its AddRef, made while the
// handler copies the column) holds up until the requesting thread has left
// its event wait, and a little longer: the request is awake before its
// answer is stored.
class StallingElement final : public IWqUnknown {
public:
    uint32_t AddRef() override
    {
        // Disarms itself with the first call, so only one copy stalls and later copies pass
        // straight through.
        if (armed.exchange(false)) {
            // Runs on the answering thread, in the middle of the copy, and goes on once no thread
            // waits on an event any more.
            EXPECT_TRUE(Eventually([] { return KlavTestWaitingThreads(nullptr) == 0; }));
            // Leaves a request that returns too early the time to do so, before `copied` is set.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            copied = true;
        }
        return ++m_count;
    }
    uint32_t Release() override { return --m_count; }  // the test owns the object
    WQRESULT QueryInterface(const IID&, void** out) override
    {
        *out = nullptr;
        // The element is only copied and counted, so it offers no interface.
        return WQ_E_NOINTERFACE;
    }

    // Set when the request is known to wait. The copy made while the test builds its columns thus
    // does not stall.
    std::atomic<bool> armed{false};
    // Written by the answering thread and read by the requesting one, hence atomic.
    std::atomic<bool> copied{false};

private:
    // The test's own reference. The count is kept but frees nothing, as the object lives on the
    // stack.
    std::atomic<uint32_t> m_count{1};
};

TEST_F(CpmSourceHandlerTest, WaitEndsOnlyOnceTheAnswerIsStored)
{
    StallingElement element;
    WQVARIANT object;
    WqVariantInit(&object);
    object.vt = WQVT_UNKNOWN;
    object.punkVal = &element;
    // Copies the element into the array. It is not armed yet, so this passes at once.
    const CWqVariant paths = Variants({object});
    const CWqVariant refs = EmptyArray(WQVT_REF);
    const CWqVariant names = Strings({L"Tank1"});
    const CWqVariant results = EmptyArray(WQVT_UI4);
    ScriptedSource scripted;
    const SourcePtr source(&scripted);
    std::thread answering;
    // The source answers on a thread of its own once the request waits.
    scripted.onReadNodes = [&](HmiGfx::ICpmNodeReadReply* reply) {
        // The reply is used after this script has returned, so the answering thread needs a
        // reference, which it releases when done.
        reply->AddRef();
        // The reply pointer is captured by value because the parameter ends with the script. The
        // columns are captured by reference and last until the join at the end of the test.
        answering = std::thread([&, reply] {
            // Makes sure the request is really in its event wait; otherwise the stall would find
            // no waiting thread from the start and prove nothing.
            EXPECT_TRUE(Eventually([] { return KlavTestWaitingThreads(nullptr) == 1; }));
            element.armed = true;
            reply->OnReply(Scalar(WQVT_UI4, 0), refs.Get(), names.Get(), names.Get(), refs.Get(),
                           names.Get(), paths.Get(), results.Get());
            reply->Release();
        });
        return WQ_S_OK;
    };
    // A handler that hands its block over keeps nothing of the element.
    const CWqInterfacePtr<CCpmSourceHandler> handler(new CCpmSourceHandler(CAnswerHandOver::kMove));
    CNodeReadResult block;
    CWqVariant nodes = Strings({L"Tank1"});
    ASSERT_EQ(handler->ReadNodes(source, nodes.Ptr(), 0, &block), WQ_S_OK);
    // Read as soon as the request has returned: if the wait ended on the signal alone, the stalled
    // copy would not be finished yet.
    EXPECT_TRUE(element.copied) << "the request returned before its answer was stored";
    EXPECT_EQ(StringAt(block.column[CNodeReadResult::kNames], 0), L"Tank1");
    EXPECT_EQ(Count(block.column[CNodeReadResult::kViewPaths]), 1u);
    // The thread uses the columns, the element and the reply's reference, so it must end before
    // they do.
    answering.join();
    EXPECT_TRUE(Traced().empty());
}

// --- Two threads on one handler -----------------------------------------------

TEST_F(CpmSourceHandlerTest, SecondRequestWaitsForTheFirst)
{
    // Holds one answer only, that of the first request. The second is answered normally once it
    // gets through.
    m_runtime->SetNextAnswer(Source::Cpm, AnswerPlan::Held());
    CNodeReadResult first;
    CNodeReadResult second;
    std::atomic<bool> firstDone{false};
    std::thread a([&] {
        CWqVariant nodes = Strings({L"Tank1"});
        EXPECT_EQ(m_handler->ReadNodes(m_source, nodes.Ptr(), 0, &first), WQ_S_OK);
        firstDone = true;
    });
    ASSERT_TRUE(m_runtime->WaitForHeld(Source::Cpm, 1, std::chrono::seconds(10)));
    std::thread b([&] {
        CWqVariant nodes = Strings({L"Tank2"});
        EXPECT_EQ(m_handler->ReadNodes(m_source, nodes.Ptr(), 0, &second), WQ_S_OK);
    });
    // Give the second thread time to run into the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The second request has not reached the source at all, so the handler serves one whole
    // request at a time.
    EXPECT_EQ(m_runtime->RequestCount(Source::Cpm, Op::ReadNodes), 1u)
        << "the second request waits for the first";
    EXPECT_FALSE(firstDone);
    // Lets the first request finish, after which the second can start.
    EXPECT_EQ(m_runtime->ReleaseHeld(Source::Cpm), 1u);
    a.join();
    b.join();
    // Each block has the name its own request asked for, so the two answers were not mixed up.
    EXPECT_EQ(StringAt(first.column[CNodeReadResult::kNames], 0), L"Tank1");
    EXPECT_EQ(StringAt(second.column[CNodeReadResult::kNames], 0), L"Tank2");
}

}  // namespace
