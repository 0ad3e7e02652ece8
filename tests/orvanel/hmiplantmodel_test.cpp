// The plant model object and GetPlantObject, linked with the module's
// objects: construction from the runtime's sources, interfaces, Dispose, the
// call context, and GetPlantObject against the in-memory runtime and against
// a small scripted plant-model source where a node read must have an exact
// shape.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "alarms/alarmingsubscription.h"
#include "fakesources.h"
#include "framework/resultcodes.h"
#include "framework/scriptruntimeinfo.h"
#include "framework/traceengine.h"
#include "framework/wqinterfaceptr.h"
#include "memruntime/scriptservices.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/hmiplantobject.h"
#include "runtimetest.h"
#include "traced.h"
#include "wqcore/wqhost.h"
#include "wqcore/wqtesting.h"
#include "zephtrace/zephtrace_testing.h"

namespace {

using CCLumora::CHmiPlantModel;
using CCLumora::CHmiPlantObject;
using lumora_runtime_test::I4;
using lumora_runtime_test::RefVar;
using lumora_runtime_test::Str;
using lumora_runtime_test::StrList;
using lumora_runtime_test::TVar;
using lumora_test::Traced;
using MemRuntime::AnswerPlan;
using MemRuntime::Op;
using MemRuntime::Source;

constexpr const char* kGetPlantObject = "CCLumora::CHmiPlantModel::GetPlantObject";
constexpr uint32_t kPlantModelFailed = static_cast<uint32_t>(PLANTMODEL_E_FAILED);

// --- A scripted plant-model source ---------------------------------------------
// Answers each ReadNodes inside the call with the next scripted node block;
// records what it was asked for. Registered under "CpmSource" in place of the
// runtime's own source.

// {5D7C3C1E-0B7A-4C52-9B5E-3A1C2B7E9F10}
constexpr CLSID kScriptedCpmClsid = {
    0x5D7C3C1E, 0x0B7A, 0x4C52, {0x9B, 0x5E, 0x3A, 0x1C, 0x2B, 0x7E, 0x9F, 0x10}};

// One row serves one answer: ReadNodes moves the view paths out of it. The name is a borrowed
// pointer that must last until the answer is built, which string literals do.
struct NodeRow {
    REF ref;
    const wchar_t* name;
    TVar viewPaths;  // the row's view-path value
};

// The runtime makes the source from its class id, so a test has no pointer to the instance. That
// is why answers and requests are static: a test queues an answer with Script, calls
// GetPlantObject, and ReadNodes takes the oldest answer from the queue.
class ScriptedCpmSource final : public lumora_test::FakeCpmSource {
public:
    WQRESULT ReadNodes(WQVARIANT nodes, uint32_t, HmiGfx::ICpmNodeReadReply* reply) override;

    // The next answer: one row per node.
    template <class... Rows>
    static void Script(Rows&&... rows)
    {
        // The fold over the comma operator pushes the rows in argument order and moves each one,
        // where an initializer list would copy them. The block is built before the lock is taken,
        // so the lock covers only the queue.
        std::vector<NodeRow> answer;
        (answer.push_back(std::forward<Rows>(rows)), ...);
        std::lock_guard<std::mutex> lock(Mutex());
        Answers().push_back(std::move(answer));
    }
    // Element 0 of each ReadNodes request, as it arrived.
    static std::vector<TVar>& Requests() { return RequestList(); }
    // Drops unused answers as well as recorded requests. Both are static and would otherwise be
    // met by the next test in the same process.
    static void Reset()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Answers().clear();
        RequestList().clear();
    }

    // Class factory for WqRegisterClass. It gives back its own reference after QueryInterface, so
    // on success the caller's reference is the one that keeps the source alive, and on failure
    // nothing does.
    static WQRESULT Create(void*, IWqUnknown*, const IID* iid, void** out)
    {
        auto* source = new ScriptedCpmSource();
        const WQRESULT hr = source->QueryInterface(*iid, out);
        source->Release();
        return hr;
    }

private:
    // Private, so that a test can neither put a source on the stack nor delete it directly; its
    // life goes by the reference count.
    ~ScriptedCpmSource() = default;

    static std::mutex& Mutex()
    {
        // The function-local statics are made on first use, so they do not depend on the order in
        // which other static objects are initialized.
        static std::mutex m;
        return m;
    }
    static std::deque<std::vector<NodeRow>>& Answers()
    {
        static std::deque<std::vector<NodeRow>> answers;
        return answers;
    }
    static std::vector<TVar>& RequestList()
    {
        static std::vector<TVar> requests;
        return requests;
    }
};

// Answers synchronously: OnReply has run before this returns. The columns are parallel arrays, so
// index i in each of them describes the same node.
WQRESULT ScriptedCpmSource::ReadNodes(WQVARIANT nodes, uint32_t, HmiGfx::ICpmNodeReadReply* reply)
{
    std::vector<NodeRow> rows;
    {
        // The lock ends with this block. The arrays are built and OnReply is called without it, so
        // code reached from the reply can use Script or Requests without a deadlock.
        std::lock_guard<std::mutex> lock(Mutex());
        RequestList().push_back(lumora_runtime_test::At(nodes, 0));
        // Without a scripted answer the read is refused and OnReply is not called. The request has
        // been recorded by then, so Requests() shows refused reads too.
        if (Answers().empty()) {
            return WQ_E_FAIL;
        }
        rows = std::move(Answers().front());
        Answers().pop_front();
    }
    std::vector<TVar> paths;
    TVar refs;
    TVar names;
    TVar types;
    TVar results;
    {
        const size_t n = rows.size();
        // Element count first, then the lower bound 0, so the loop index below is also the array
        // index.
        WQSAFEARRAYBOUND bound{static_cast<uint32_t>(n), 0};
        // The variant type has to name the same element type as the array created on the next
        // line, plus the array flag; each column below keeps to this pairing.
        refs.v.vt = WQVT_REF | WQVT_ARRAY;
        refs.v.parray = WqSafeArrayCreate(WQVT_REF, 1, &bound);
        names.v.vt = WQVT_STR | WQVT_ARRAY;
        names.v.parray = WqSafeArrayCreate(WQVT_STR, 1, &bound);
        types.v.vt = WQVT_REF | WQVT_ARRAY;
        types.v.parray = WqSafeArrayCreate(WQVT_REF, 1, &bound);
        results.v.vt = WQVT_UI4 | WQVT_ARRAY;
        results.v.parray = WqSafeArrayCreate(WQVT_UI4, 1, &bound);
        for (size_t i = 0; i < n; ++i) {
            const int32_t index = static_cast<int32_t>(i);
            WqSafeArrayPutElement(refs.v.parray, &index, &rows[i].ref);
            TVar name = Str(rows[i].name);
            // A string element is passed as the string pointer itself, whereas the references and
            // numbers around it are passed by address.
            WqSafeArrayPutElement(names.v.parray, &index, name.v.strVal);
            // The rows carry no type, so each node gets the same type reference, and below it a
            // result of 0.
            const REF type = MemRuntime::TypeRef(1, 3);
            WqSafeArrayPutElement(types.v.parray, &index, &type);
            const uint32_t ok = 0;
            WqSafeArrayPutElement(results.v.parray, &index, &ok);
            paths.push_back(std::move(rows[i].viewPaths));
        }
    }
    // The reply wants three text columns but a row has a single name, so all three carry the same
    // texts. A test can therefore not tell from the answer which of them the model read.
    TVar texts = TVar::CopyOf(names.v);
    TVar second = TVar::CopyOf(names.v);
    TVar viewPaths = lumora_runtime_test::VarListOf(std::move(paths));
    // This status stands for the whole answer; the result column holds one code per node.
    TVar status = lumora_runtime_test::UI4(0);
    reply->OnReply(status.v, refs.v, names.v, second.v, types.v, texts.v, viewPaths.v, results.v);
    return WQ_S_OK;
}

// --- Fixture ------------------------------------------------------------------

class PlantModelTest : public lumora_runtime_test::RuntimeTest {
protected:
    // Capture is switched on here, before a test starts its runtime or makes a model, so that
    // messages from construction are available as well.
    void SetUp() override
    {
        RuntimeTest::SetUp();
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
        zephtrace::testing::SetCapture(true);
    }

    void TearDown() override
    {
        m_model.Reset();
        zephtrace::testing::SetCapture(false);
        zephtrace::testing::SetFlagsWord("Orvanel", 0);
        if (m_scripted) {
            WqConfigRemoveKey(L"CpmSource");
            WqUnregisterClass(&kScriptedCpmClsid);
            ScriptedCpmSource::Reset();
        }
        RuntimeTest::TearDown();
        CCLumora::test_hooks::ResetScriptRuntimeCounting();
    }

    // The small plant, its runtime's plant-model source replaced by the
    // scripted one.
    void StartWithScriptedSource()
    {
        MemRuntime::RuntimeOptions options;
        options.cpmSource = false;
        Start(lumora_runtime_test::kSmallPlant, options);
        m_scripted = true;
        ASSERT_EQ(WqRegisterClass(&kScriptedCpmClsid, nullptr, &ScriptedCpmSource::Create, nullptr),
                  WQ_S_OK);
        const WqClassEntry entry{true, kScriptedCpmClsid, nullptr};
        ASSERT_EQ(WqConfigSetClassEntries(L"CpmSource", &entry, 1), WQ_S_OK);
    }

    // A new plant model with the first reference; the Orvanel engine at
    // level 2, the construction's messages dropped unless asked for.
    CHmiPlantModel& NewModel(bool keepMessages = false)
    {
        zephtrace::testing::SetFlagsWord("Orvanel", CCLumora::kTraceLevelError);
        if (!keepMessages) {
            zephtrace::testing::ClearCaptured();
        }
        auto* model = new CHmiPlantModel();
        model->AddRef();
        *m_model.Out() = model;
        if (!keepMessages) {
            zephtrace::testing::ClearCaptured();
        }
        return *model;
    }

    // GetPlantObject with `name`; the object found (one reference), or null.
    lumora_runtime_test::Ptr<CHmiPlantObject> Find(const WQVARIANT& name, WQRESULT* code = nullptr)
    {
        WQVARIANT arg = name;  // lent, as the dispatcher lends it
        TVar result;
        const WQRESULT hr = m_model->GetPlantObject(&arg, &result.v);
        if (code != nullptr) {
            *code = hr;
        } else {
            EXPECT_EQ(hr, WQ_S_OK);
        }
        if (result.v.vt != WQVT_DISPATCH || result.v.pdispVal == nullptr) {
            EXPECT_EQ(result.v.vt, WQVT_EMPTY);
            return {};
        }
        auto* object = static_cast<CHmiPlantObject*>(
            static_cast<CCLumora::IScriptHmiPlantObject*>(result.v.pdispVal));
        object->AddRef();
        return lumora_runtime_test::Ptr<CHmiPlantObject>(object);
    }

    // Reads from the running runtime's script services, so it must be called before rt is reset.
    uint64_t Counter(CCLumora::ScriptRuntimeCounter counter) const
    {
        return rt->Scripts()->Counter(static_cast<uint32_t>(counter));
    }

    // The path argument of each browse the runtime received.
    std::vector<std::string> Browsed() const
    {
        std::vector<std::string> paths;
        for (const MemRuntime::RequestRecord& record : rt->RequestLog()) {
            // The path is argument 2, and the size check guards that index. The tests switch the
            // request log on before the calls they want to see here.
            if (record.op == Op::GetEnumSource && record.args.size() > 2) {
                paths.push_back(record.args[2]);
            }
        }
        return paths;
    }

    lumora_runtime_test::Ptr<CHmiPlantModel> m_model;
    bool m_scripted = false;
};

// Built from the stored length, so a null character inside the text would not cut it short in a
// comparison.
std::wstring Wide(const CWqString& s)
{
    return std::wstring(s.Text(), s.Length());
}

// --- Construction and interfaces ------------------------------------------------

struct ConstructionCase {
    const char* what;
    bool MemRuntime::RuntimeOptions::*leftOut;  // null: everything there
    const char* message;                        // the level-2 message, or null
    // 1033 where a localization source answers, and 0 where it is the one left out.
    uint32_t language;
};

// Each row after the first leaves out a single source. The message list is compared as a whole, so
// a second message for the same gap would fail the test too.
const ConstructionCase kConstructionCases[] = {
    {"every source", nullptr, nullptr, 1033},
    {"no plant-model source", &MemRuntime::RuntimeOptions::cpmSource,
     "CCLumora::CHmiPlantModel::CHmiPlantModel Failed to get PlantModelSource", 1033},
    {"no browsing source", &MemRuntime::RuntimeOptions::browsingSource,
     "CCLumora::CHmiPlantModel::CHmiPlantModel Failed to get BrowsingSource", 1033},
    {"no name resolver", &MemRuntime::RuntimeOptions::mainNameResolver,
     "CCLumora::CHmiPlantModel::CHmiPlantModel: Failed to create NameResolver source", 1033},
    {"no localization source", &MemRuntime::RuntimeOptions::localizationSource,
     "CCLumora::CHmiPlantModel::CHmiPlantModel: Failed to create LocalizationSource source", 0},
};

TEST_F(PlantModelTest, ConstructionTakesWhatTheRuntimeHas)
{
    for (const ConstructionCase& c : kConstructionCases) {
        SCOPED_TRACE(c.what);
        MemRuntime::RuntimeOptions options;
        if (c.leftOut != nullptr) {
            options.*c.leftOut = false;
        }
        Start(lumora_runtime_test::kSmallPlant, options);
        zephtrace::testing::ClearCaptured();
        CHmiPlantModel& model = NewModel(true);
        EXPECT_EQ(Counter(CCLumora::ScriptRuntimeCounter::PlantModels), 1u);
        const std::vector<std::string> traced = Traced();
        if (c.message == nullptr) {
            EXPECT_TRUE(traced.empty());
        } else {
            EXPECT_EQ(traced, std::vector<std::string>{c.message});
        }
        EXPECT_EQ(static_cast<bool>(model.GetCpmSource()),
                  c.leftOut != &MemRuntime::RuntimeOptions::cpmSource);
        EXPECT_EQ(static_cast<bool>(model.GetBrowsingSource()),
                  c.leftOut != &MemRuntime::RuntimeOptions::browsingSource);
        EXPECT_EQ(static_cast<bool>(model.GetNameResolver()),
                  c.leftOut != &MemRuntime::RuntimeOptions::mainNameResolver);
        EXPECT_EQ(model.GetLanguage(), c.language);
        m_model.Reset();
        EXPECT_EQ(Counter(CCLumora::ScriptRuntimeCounter::PlantModels), 0u);
        ASSERT_TRUE(rt->WaitIdle());
        rt.reset();
    }
}

TEST_F(PlantModelTest, LanguageComesFromTheLocalizationSource)
{
    Start();
    // Set before the model is made. 1031 differs from the 1033 seen in the construction test, so a
    // model that ignored the source would fail here.
    rt->SetLanguage(1031);
    EXPECT_EQ(NewModel().GetLanguage(), 1031u);
    rt->EnableRequestLog(true);
    Find(Str(L"Tank1").v);
    // Node reads and browses are made in that language.
    bool sawReadNodes = false;
    for (const MemRuntime::RequestRecord& record : rt->RequestLog()) {
        if (record.op == Op::ReadNodes) {
            ASSERT_EQ(record.args.size(), 3u);
            EXPECT_EQ(record.args[1], "1031");
            sawReadNodes = true;
        }
        if (record.op == Op::GetEnumSource) {
            ASSERT_GT(record.args.size(), 5u);
            EXPECT_EQ(record.args[5], "1031");
        }
    }
    // The checks in the loop say nothing if the log holds no node read, so this makes sure that
    // one was seen.
    EXPECT_TRUE(sawReadNodes);
}

TEST_F(PlantModelTest, QueryInterface)
{
    Start();
    CHmiPlantModel& model = NewModel();
    struct Case {
        const IID* iid;
        void* part;  // null: not answered
    };
    const Case cases[] = {
        {&IID_IWqUnknown, static_cast<CCLumora::IScriptHmiPlantModel*>(&model)},
        {&CCLumora::IID_IScriptHmiPlantModel, static_cast<CCLumora::IScriptHmiPlantModel*>(&model)},
        {&IID_IWqDispatch, static_cast<CCLumora::IScriptHmiPlantModel*>(&model)},
        {&IID_IScriptDispose, static_cast<IScriptDispose*>(&model)},
        {&IID_ISupportsCallContext, static_cast<ISupportsCallContext*>(&model)},
        {&HmiShd::IID_IScriptTypeInfo, static_cast<HmiShd::IScriptTypeInfo*>(&model)},
        {&CCLumora::IID_IAlarmingSubscription, nullptr},
        {&IID_IWqArrayVariant, nullptr},
    };
    for (const Case& c : cases) {
        void* out = &model;
        if (c.part != nullptr) {
            EXPECT_EQ(model.QueryInterface(*c.iid, &out), WQ_S_OK);
            EXPECT_EQ(out, c.part);
            EXPECT_EQ(CCLumora::test_hooks::RefCount(model), 2u);
            model.Release();
        } else {
            EXPECT_EQ(model.QueryInterface(*c.iid, &out), WQ_E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(CCLumora::test_hooks::RefCount(model), 1u);
        }
    }
    EXPECT_EQ(model.QueryInterface(IID_IWqUnknown, nullptr), WQ_E_POINTER);

    // Every part shares the one count.
    auto* dispose = static_cast<IScriptDispose*>(&model);
    EXPECT_EQ(dispose->AddRef(), 2u);
    EXPECT_EQ(static_cast<HmiShd::IScriptTypeInfo*>(&model)->Release(), 1u);
    TVar typeName;
    EXPECT_EQ(static_cast<HmiShd::IScriptTypeInfo*>(&model)->GetTypeName(&typeName.v), WQ_S_OK);
    EXPECT_EQ(std::wstring(WqStringText(typeName.v.strVal)), L"HMIPlantModel");
}

// --- GetPlantObject against the in-memory runtime ---------------------------------

struct NameCase {
    const char* what;
    // A function rather than a value, so the variant is made while the test runs and not during
    // static initialization.
    TVar (*name)();
    const wchar_t* nodeName;  // null: nothing found
    const wchar_t* browseName;
};

const NameCase kNameCases[] = {
    {"plain name", [] { return Str(L"Tank1"); }, L"Tank1", L"Tank1"},
    {"full name", [] { return Str(L"Plant1::Tank1"); }, L"Tank1", L"Tank1"},
    // A path without "/" counts as a plain name: the node is browsed under
    // its first view path, and named as there.
    {"top of the second view", [] { return Str(L"Plant1.Maintenance::Building1"); }, L"North",
     L"North"},
    {"path in the second view", [] { return Str(L"Plant1.Maintenance::Building1/Tank1"); },
     L"Tank1", L"Tank1"},
    {"node without views", [] { return Str(L"Spare"); }, L"Spare", L"Spare"},
    // A reference cannot become a string: it is browsed as it is.
    {"reference", [] { return RefVar(MemRuntime::NodeRef(1, 11)); }, L"Tank1", L"Tank1"},
    {"unknown name", [] { return Str(L"NoSuchNode"); }, nullptr, nullptr},
    {"empty name", [] { return Str(L""); }, nullptr, nullptr},
    {"empty value", [] { return TVar(); }, nullptr, nullptr},
    {"number", [] { return I4(11); }, nullptr, nullptr},
};

TEST_F(PlantModelTest, NameForms)
{
    Start();
    NewModel();
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.what);
        zephtrace::testing::ClearCaptured();
        const TVar name = c.name();
        const auto object = Find(name.v);
        EXPECT_EQ(CCLumora::test_hooks::LastErrorCode(*m_model.get()), 0u);
        if (c.nodeName == nullptr) {
            EXPECT_FALSE(object);
            EXPECT_EQ(Traced().back(),
                      std::string(kGetPlantObject) + "  Failed to get node from PlantModel source");
            EXPECT_EQ(Counter(CCLumora::ScriptRuntimeCounter::PlantObjects), 0u);
            continue;
        }
        ASSERT_TRUE(object);
        EXPECT_EQ(Wide(object->Name()), c.nodeName);
        EXPECT_EQ(Wide(object->BrowseName()), c.browseName);
        EXPECT_EQ(object->PlantModel().get(), m_model.get());
        // The objects the browse made besides are gone with the call.
        EXPECT_EQ(Counter(CCLumora::ScriptRuntimeCounter::PlantObjects), 1u);
        EXPECT_TRUE(Traced().empty());
    }
}

TEST_F(PlantModelTest, CallContextQualifiesTheBrowsedName)
{
    Start();
    CHmiPlantModel& model = NewModel();
    rt->EnableRequestLog(true);
    // "Spare" has no views, so the name itself is browsed and the context's prefix shows in it.
    // For a node such as Tank1 the first view path would take the name's place.
    Find(Str(L"Spare").v);
    lumora_runtime_test::Ptr<IWqUnknown> context(rt->NewCallContext());
    EXPECT_EQ(model.SetCallContext(context.get()), WQ_S_OK);
    Find(Str(L"Spare").v);
    EXPECT_EQ(Browsed(), (std::vector<std::string>{"50:\"Spare\"", "50:\"Plant1::Spare\""}));
    // The model holds the context until it goes.
    EXPECT_EQ(model.SetCallContext(nullptr), WQ_S_OK);
}

TEST_F(PlantModelTest, WithoutPlantModelSourceNothingIsAskedOrTraced)
{
    for (bool disposed : {false, true}) {
        SCOPED_TRACE(disposed ? "disposed" : "never made");
        MemRuntime::RuntimeOptions options;
        options.cpmSource = disposed;
        Start(lumora_runtime_test::kSmallPlant, options);
        CHmiPlantModel& model = NewModel();
        if (disposed) {
            EXPECT_TRUE(Find(Str(L"Tank1").v));
            EXPECT_EQ(model.Dispose(), WQ_S_OK);
            EXPECT_FALSE(model.GetCpmSource());
            // The browsing source and the name resolver stay.
            EXPECT_TRUE(model.GetBrowsingSource());
            EXPECT_TRUE(model.GetNameResolver());
        }
        zephtrace::testing::ClearCaptured();
        const uint64_t reads = rt->RequestCount(Source::Cpm);
        TVar name = Str(L"Tank1");
        TVar result = I4(7);
        EXPECT_EQ(model.GetPlantObject(&name.v, &result.v), WQ_S_OK);
        EXPECT_EQ(result.v.vt, WQVT_I4);  // untouched
        EXPECT_EQ(rt->RequestCount(Source::Cpm), reads);
        EXPECT_TRUE(Traced().empty());
        EXPECT_EQ(CCLumora::test_hooks::LastErrorCode(model), 0u);
        m_model.Reset();
        ASSERT_TRUE(rt->WaitIdle());
        rt.reset();
    }
}

struct FailureCase {
    const char* what;
    AnswerPlan plan;
    // What GetPlantObject returns. It differs between the two failures, while LastErrorCode() is
    // the same for both.
    uint32_t code;
    const char* message;
};

// In the first row the read call itself returns an error; in the second it is accepted and the
// answer carries the error. The model reports the two with different codes and messages.
const FailureCase kFailureCases[] = {
    {"refused", AnswerPlan::Refused(WQ_E_FAIL), 0x804033E8u,
     "CCLumora::CHmiPlantModel::GetPlantObject ReadNodes Return Error 2147483648"},
    {"failed answer", AnswerPlan::Failed(WQ_E_INVALIDARG), 0x804033E9u,
     "CCLumora::CHmiPlantModel::GetPlantObject  Failed to get reply from PlantModel source"},
};

TEST_F(PlantModelTest, FailedNodeReads)
{
    Start();
    NewModel();
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.what);
        zephtrace::testing::ClearCaptured();
        rt->SetNextAnswer(Source::Cpm, c.plan.For(Op::ReadNodes));
        WQRESULT code = WQ_S_OK;
        EXPECT_FALSE(Find(Str(L"Tank1").v, &code));
        EXPECT_EQ(static_cast<uint32_t>(code), c.code);
        EXPECT_EQ(CCLumora::test_hooks::LastErrorCode(*m_model.get()), kPlantModelFailed);
        const std::vector<std::string> traced = Traced();
        EXPECT_NE(std::find(traced.begin(), traced.end(), c.message), traced.end());
        // No browse after a failed node read.
        EXPECT_EQ(rt->RequestCount(Source::Browsing), 0u);
    }
}

// The found name is browsed as the node itself: mode 9 with 7, 1, 0, as the
// browsing source receives them.
TEST_F(PlantModelTest, TheFoundNameIsBrowsedAsTheNodeItself)
{
    Start();
    NewModel();
    rt->EnableRequestLog(true);
    ASSERT_TRUE(Find(Str(L"Tank1").v));
    std::vector<MemRuntime::RequestRecord> browses;
    for (MemRuntime::RequestRecord& record : rt->RequestLog()) {
        if (record.op == Op::GetEnumSource) {
            browses.push_back(std::move(record));
        }
    }
    // Exactly one browse: the found node leads to a single request, whose arguments are checked
    // below.
    ASSERT_EQ(browses.size(), 1u);
    const std::vector<std::string>& args = browses[0].args;
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[1], "9") << "mode";
    // Takes arguments 6, 7 and 8, as the end iterator is exclusive. The size check above makes
    // this range valid.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.begin() + 9),
              (std::vector<std::string>{"7", "1", "0"}));
}

// Without an object to hand out the script's result stays as it was: when
// nothing is found, and when the node read fails.
TEST_F(PlantModelTest, TheResultIsNotTouchedWithoutObject)
{
    Start();
    NewModel();
    const struct {
        const char* what;
        const wchar_t* name;
        bool failedRead;
        uint32_t code;
    } cases[] = {
        {"nothing found", L"NoSuchNode", false, 0},
        {"failed node read", L"Tank1", true, 0x804033E9u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failedRead) {
            rt->SetNextAnswer(Source::Cpm, AnswerPlan::Failed(WQ_E_INVALIDARG).For(Op::ReadNodes));
        }
        TVar name = Str(c.name);
        TVar result = I4(7);
        EXPECT_EQ(static_cast<uint32_t>(m_model->GetPlantObject(&name.v, &result.v)), c.code);
        EXPECT_EQ(result.v.vt, WQVT_I4);
        EXPECT_EQ(result.v.lVal, 7);
    }
}

TEST_F(PlantModelTest, NullArgumentsFailTheCall)
{
    Start();
    CHmiPlantModel& model = NewModel();
    TVar name = Str(L"Tank1");
    TVar result;
    EXPECT_EQ(static_cast<uint32_t>(model.GetPlantObject(&name.v, nullptr)), 0x8040340Eu);
    EXPECT_EQ(CCLumora::test_hooks::LastErrorCode(model), kPlantModelFailed);
    EXPECT_EQ(static_cast<uint32_t>(model.GetPlantObject(nullptr, &result.v)), 0x8040340Eu);
    EXPECT_EQ(model.get_LastError(nullptr), WQ_E_POINTER);
    EXPECT_EQ(rt->RequestCount(Source::Cpm), 0u);
}

TEST_F(PlantModelTest, DurationLineWithThePerformanceFlag)
{
    Start();
    NewModel();
    const uint32_t performance = lumora_test::PerformanceFlag();
    ASSERT_NE(performance, 0u);
    zephtrace::testing::SetFlagsWord("Orvanel", performance);
    zephtrace::testing::ClearCaptured();
    Find(Str(L"NoSuchNode").v);
    Find(Str(L"Tank1").v);
    const std::vector<std::string> traced = Traced();
    ASSERT_EQ(traced.size(), 2u);
    for (const std::string& line : traced) {
        EXPECT_EQ(line.rfind(std::string("ObjectModel = ") + kGetPlantObject + ", duration = ", 0),
                  0u)
            << line;
    }
}

// --- GetPlantObject against the scripted plant-model source ------------------------

TVar Paths(std::initializer_list<const wchar_t*> paths)
{
    return StrList(paths);
}

struct ScriptedCase {
    const char* what;
    TVar (*name)();
    // Made anew for each case, because the scripted row gives its view paths away when it is
    // answered.
    TVar (*viewPaths)();
    const char* browsed;  // the path argument of the browse
    const wchar_t* view;  // the current view afterwards
};

const ScriptedCase kScriptedCases[] = {
    // A number becomes its text, which holds no "/": the node's first view
    // path takes its place.
    {"number", [] { return I4(11); },
     [] {
         // A view's name stands between the dot and the "::", so these paths give Production and
         // Maintenance. The browse uses the first path, yet the view expected afterwards is that
         // of the second.
         return Paths({L"Plant1.Production::North/Area1/Tank1", L"Plant1.Maintenance::B/T"});
     },
     "50:\"Plant1.Production::North/Area1/Tank1\"", L"Maintenance"},
    // Without view paths the name stays.
    {"no view paths", [] { return Str(L"Tank1"); }, [] { return Paths({}); }, "50:\"Tank1\"", L""},
    {"view paths that are no array of strings", [] { return Str(L"Tank1"); },
     [] { return Str(L"Plant1.Production::North/Area1/Tank1"); }, "50:\"Tank1\"", L""},
    // A name that is one of the object's view names selects that view.
    {"name of a view", [] { return Str(L"Z/x"); },
     [] {
         // "Z/x" contains a "/", so it is browsed as it stands and not replaced by "S.A::p". It
         // equals the view name in the second path, and that view becomes the current one.
         return Paths({L"S.A::p", L"S.Z/x::q"});
     },
     "50:\"Z/x\"", L"Z/x"},
};

TEST_F(PlantModelTest, NameAndViewFromTheNodeRead)
{
    StartWithScriptedSource();
    NewModel();
    rt->EnableRequestLog(true);
    for (const ScriptedCase& c : kScriptedCases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so Browsed() holds just the one browse of this round.
        rt->ClearRequestLog();
        // One answer per look-up, queued before it: with an empty queue the source refuses the
        // read.
        ScriptedCpmSource::Script(NodeRow{MemRuntime::NodeRef(1, 11), L"Tank1", c.viewPaths()});
        const TVar name = c.name();
        const auto object = Find(name.v);
        ASSERT_TRUE(object);
        EXPECT_EQ(Wide(object->CurrentView()), c.view);
        EXPECT_EQ(Browsed(), std::vector<std::string>{c.browsed});
        // The node read received the name as the script gave it.
        ASSERT_FALSE(ScriptedCpmSource::Requests().empty());
        // Starts as 1, so the 0 that stands for equal must come from the comparison. For the
        // number case this shows that the source received the number itself, although the browse
        // used text.
        int32_t same = 1;
        EXPECT_EQ(WqVariantCompare(&ScriptedCpmSource::Requests().back().v, &name.v, &same),
                  WQ_S_OK);
        EXPECT_EQ(same, 0);
    }
}

TEST_F(PlantModelTest, ViewPathsOfOneCallDoNotReachTheNext)
{
    StartWithScriptedSource();
    NewModel();
    rt->EnableRequestLog(true);
    ScriptedCpmSource::Script(NodeRow{MemRuntime::NodeRef(1, 11), L"Tank1",
                                      Paths({L"Plant1.Production::North/Area1/Tank1"})});
    ASSERT_TRUE(Find(Str(L"Tank1").v));
    // The next node carries no view paths of its own: its name stays.
    ScriptedCpmSource::Script(NodeRow{MemRuntime::NodeRef(1, 30), L"Spare", TVar()});
    ASSERT_TRUE(Find(Str(L"Spare").v));
    // View paths kept from the first read would show here as Tank1's path in the second entry.
    EXPECT_EQ(Browsed(), (std::vector<std::string>{"50:\"Plant1.Production::North/Area1/Tank1\"",
                                                   "50:\"Spare\""}));
}

TEST_F(PlantModelTest, SeveralNodesAreNoResult)
{
    StartWithScriptedSource();
    NewModel();
    ScriptedCpmSource::Script(NodeRow{MemRuntime::NodeRef(1, 11), L"Tank1", Paths({})},
                              NodeRow{MemRuntime::NodeRef(1, 12), L"Tank2", Paths({})});
    WQRESULT code = WQ_E_FAIL;
    EXPECT_FALSE(Find(Str(L"Tank*").v, &code));
    EXPECT_EQ(code, WQ_S_OK);
    EXPECT_EQ(CCLumora::test_hooks::LastErrorCode(*m_model.get()), 0u);
    EXPECT_EQ(Traced(), std::vector<std::string>{std::string(kGetPlantObject) +
                                                 "  Failed to get node from PlantModel source"});
    EXPECT_EQ(Counter(CCLumora::ScriptRuntimeCounter::PlantObjects), 0u);
    EXPECT_EQ(rt->RequestCount(Source::Browsing), 0u);

    // The script's result stays as it was.
    ScriptedCpmSource::Script(NodeRow{MemRuntime::NodeRef(1, 11), L"Tank1", Paths({})},
                              NodeRow{MemRuntime::NodeRef(1, 12), L"Tank2", Paths({})});
    TVar name = Str(L"Tank*");
    TVar result = I4(7);
    EXPECT_EQ(m_model->GetPlantObject(&name.v, &result.v), WQ_S_OK);
    EXPECT_EQ(result.v.vt, WQVT_I4);
    EXPECT_EQ(result.v.lVal, 7);
}

// A copy that fails for want of memory, wherever it falls in the call,
// never passes for "not found": the call either fails (with the last error
// set) or hands out the object, browsed under the name it was asked for.
TEST_F(PlantModelTest, FailedCopiesNeverPassForNotFound)
{
    StartWithScriptedSource();
    NewModel();
    rt->EnableRequestLog(true);
    bool lastFound = false;
    for (uint32_t skip = 0; skip < 64; ++skip) {
        SCOPED_TRACE("copy " + std::to_string(skip) + " fails");
        ScriptedCpmSource::Script(NodeRow{MemRuntime::NodeRef(1, 11), L"Tank1", Paths({})});
        rt->ClearRequestLog();
        TVar name = Str(L"Tank1");
        TVar result;
        WqTestFailAt(WQ_FAIL_VARIANT_COPY, skip, 1);
        const WQRESULT code = m_model->GetPlantObject(&name.v, &result.v);
        WqTestClearFailures();
        ASSERT_TRUE(rt->WaitIdle());
        lastFound = result.v.vt == WQVT_DISPATCH;
        if (WQ_FAILED(code)) {
            EXPECT_EQ(CCLumora::test_hooks::LastErrorCode(*m_model.get()), kPlantModelFailed);
            EXPECT_EQ(result.v.vt, WQVT_EMPTY);
            continue;
        }
        EXPECT_TRUE(lastFound) << "a success hands out the object";
        EXPECT_EQ(Browsed(), std::vector<std::string>{"50:\"Tank1\""});
    }
    ScriptedCpmSource::Reset();
    EXPECT_TRUE(lastFound) << "the copies of one call are fewer than the failures tried";
}

}  // namespace
