// GetPlantObject when the runtime's sources are missing, refuse, fail or
// answer in odd ways, and the plant model's LastError through it all.

#include <cctype>
#include <ostream>
#include <string>

#include "moduletest.h"

namespace lumora_e2e {
namespace {

using MemRuntime::AnswerPlan;
using MemRuntime::Malformation;
using MemRuntime::Op;
using MemRuntime::Source;

// Stands apart from SourceAnswerTest because a fixture with a parameter interface cannot be used
// with TEST_F.
class AnswersTest : public ModuleTest {};

// One model is kept through all three look-ups, so each step starts from the LastError the
// previous one left: the refused read sets it, the successful look-up clears it, and the miss
// starts from 0 and must leave it there.
TEST_F(AnswersTest, LastErrorFollowsTheLastLookUp)
{
    Start();
    Ptr<IWqDispatch> model = NewPlantModel();
    EXPECT_EQ(Script::LastError(model.get()), 0u);

    // Planned for a single answer and only for ReadNodes, so the next look-up of the same name
    // succeeds without a ResetAnswers in between.
    rt->SetNextAnswer(Source::Cpm, AnswerPlan::Refused(WQ_E_FAIL).For(Op::ReadNodes));
    // Starts as success, so the failure expected below must have been written by the call.
    WQRESULT code = WQ_S_OK;
    EXPECT_FALSE(GetPlantObject(model.get(), L"Tank1", &code));
    EXPECT_EQ(static_cast<uint32_t>(code), kScriptFail);
    EXPECT_EQ(Script::LastError(model.get()), kScriptPlantModelFailed);

    EXPECT_TRUE(GetPlantObject(model.get(), L"Tank1"));
    EXPECT_EQ(Script::LastError(model.get()), 0u);

    // Not finding anything is no failure.
    EXPECT_FALSE(GetPlantObject(model.get(), L"NoSuchNode"));
    EXPECT_EQ(Script::LastError(model.get()), 0u);
}

struct SourceCase {
    const char* what;
    MemRuntime::RuntimeOptions options;
    // Both the source that gets `plan` and the one whose requests are counted afterwards. Rows
    // that switch a source off through `options` name Cpm here with the plain OnWorker plan.
    Source source;
    AnswerPlan plan;
    uint32_t code;       // what the script sees
    // Kept apart from `code`, because a look-up can succeed without an object: the first row
    // expects code 0 and no object.
    bool found;          // the plant object comes back
    // Does not mirror `code`: rows ending in kScriptFail and in kScriptInvalidArg both expect
    // kScriptPlantModelFailed.
    uint32_t lastError;  // the model's LastError afterwards
};

// Takes a pointer to the member to switch off, so one helper serves every source flag; all other
// options keep their defaults.
MemRuntime::RuntimeOptions Without(bool MemRuntime::RuntimeOptions::*source)
{
    MemRuntime::RuntimeOptions options;
    options.*source = false;
    return options;
}

// Failed or malformed Cpm answers lose the object and set LastError, while trouble in the
// Browsing, Enum or Localization source changes none of the three expected values. Each `what`
// also becomes a test name, so two labels must differ in more than spaces or punctuation.
const SourceCase kSourceCases[] = {
    // Without a plant-model source nothing can be found, and that is no
    // failure.
    {"no plant-model source", Without(&MemRuntime::RuntimeOptions::cpmSource), Source::Cpm,
     AnswerPlan::OnWorker(), 0, false, 0},
    // Without a browsing source the object only lacks its browse name.
    {"no browsing source", Without(&MemRuntime::RuntimeOptions::browsingSource), Source::Cpm,
     AnswerPlan::OnWorker(), 0, true, 0},
    {"no localization source", Without(&MemRuntime::RuntimeOptions::localizationSource),
     Source::Cpm, AnswerPlan::OnWorker(), 0, true, 0},
    {"no name resolver", Without(&MemRuntime::RuntimeOptions::mainNameResolver), Source::Cpm,
     AnswerPlan::OnWorker(), 0, true, 0},
    {"node read refused",
     {},
     Source::Cpm,
     AnswerPlan::Refused(WQ_E_FAIL),
     kScriptFail,
     false,
     kScriptPlantModelFailed},
    {"node read refused as invalid",
     {},
     Source::Cpm,
     AnswerPlan::Refused(WQ_E_INVALIDARG),
     kScriptInvalidArg,
     false,
     kScriptPlantModelFailed},
    {"node read answered with a failure",
     {},
     Source::Cpm,
     AnswerPlan::Failed(WQ_E_FAIL),
     kScriptFail,
     false,
     kScriptPlantModelFailed},
    {"node read never answered",
     {},
     Source::Cpm,
     AnswerPlan::Dropped(),
     kScriptFail,
     false,
     kScriptPlantModelFailed},
    {"node read with names of the wrong type",
     {},
     Source::Cpm,
     AnswerPlan::Malformed(2, Malformation::WrongType),
     kScriptInvalidArg,
     false,
     kScriptPlantModelFailed},
    {"node read with a null reference array",
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::NullArray),
     kScriptInvalidArg,
     false,
     kScriptPlantModelFailed},
    // Rows are missing: a failure, not "not found".
    {"node read with a short view-path column",
     {},
     Source::Cpm,
     AnswerPlan::Malformed(6, Malformation::ShortColumn),
     kScriptInvalidArg,
     false,
     kScriptPlantModelFailed},
    // A row without node is no "not found" either.
    {"node read row without node",
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::NullRow),
     kScriptFail,
     false,
     kScriptPlantModelFailed},
    {"node read row of the zero node",
     {},
     Source::Cpm,
     AnswerPlan::Malformed(1, Malformation::ZeroRow),
     kScriptFail,
     false,
     kScriptPlantModelFailed},
    {"node read answered twice", {}, Source::Cpm, AnswerPlan::Twice(), 0, true, 0},
    {"node read answered inside the call", {}, Source::Cpm, AnswerPlan::Inline(), 0, true, 0},
    // Whatever the browse does, the found object goes to the script.
    {"browse refused", {}, Source::Browsing, AnswerPlan::Refused(WQ_E_FAIL), 0, true, 0},
    {"browse never answered", {}, Source::Browsing, AnswerPlan::Dropped(), 0, true, 0},
    {"browse without enumeration source",
     {},
     Source::Browsing,
     AnswerPlan::Malformed(1, Malformation::WrongType),
     0,
     true,
     0},
    {"rows refused", {}, Source::Enum, AnswerPlan::Refused(WQ_E_FAIL), 0, true, 0},
    {"rows answered with a failure", {}, Source::Enum, AnswerPlan::Failed(WQ_E_FAIL), 0, true, 0},
    {"rows of the wrong type",
     {},
     Source::Enum,
     AnswerPlan::Malformed(3, Malformation::WrongType),
     0,
     true,
     0},
    {"rows answered inside the call", {}, Source::Enum, AnswerPlan::Inline(), 0, true, 0},
    {"language refused", {}, Source::Localization, AnswerPlan::Refused(WQ_E_FAIL), 0, true, 0},
};

// Test names carry the case; gtest prints it for the parameter too.
void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.what;
}

// ModuleTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class SourceAnswerTest : public ModuleTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(SourceAnswerTest, GetPlantObject)
{
    const SourceCase& c = GetParam();
    Start(lumora_runtime_test::kSmallPlant, c.options);
    // Set before the model is made, so the plan also covers requests sent while it is created.
    rt->SetAnswer(c.source, c.plan);
    Ptr<IWqDispatch> model = NewPlantModel();
    // Starts as a failure, so rows expecting 0 pass only if the call writes its code.
    WQRESULT code = WQ_E_FAIL;
    Ptr<IWqDispatch> object = GetPlantObject(model.get(), L"Tank1", &code);
    EXPECT_EQ(static_cast<uint32_t>(code), c.code);
    EXPECT_EQ(static_cast<bool>(object), c.found);
    if (c.plan.delivery != MemRuntime::Delivery::Worker) {
        // Keeps a row from passing for nothing: "browse refused" expects the same values as an
        // undisturbed look-up, so only the count shows that the browse took place.
        EXPECT_GT(rt->RequestCount(c.source), 0u) << "the planned answer was not asked for";
    }
    EXPECT_EQ(Script::LastError(model.get()), c.lastError);
    // Name and CurrentPlantView are expected whenever an object comes back, even where the
    // browsing or localization source is absent or refuses.
    if (object) {
        EXPECT_EQ(Script::Text(object.get(), L"Name"), L"Tank1");
        EXPECT_EQ(Script::Text(object.get(), L"CurrentPlantView"), L"Maintenance");
    }
    rt->ResetAnswers();
    // The model works on once the sources behave again.
    if (c.options.cpmSource) {
        // The same model is asked for a node it has not looked up before; the 0 below then shows
        // that an error left by the planned answer was cleared.
        EXPECT_TRUE(GetPlantObject(model.get(), L"Tank2"));
        EXPECT_EQ(Script::LastError(model.get()), 0u);
    }
}

// gtest accepts only letters, digits and underscores in these names and requires them to be
// unique.
INSTANTIATE_TEST_SUITE_P(Answers, SourceAnswerTest, testing::ValuesIn(kSourceCases),
                         [](const testing::TestParamInfo<SourceCase>& param) {
                             std::string name;
                             for (const char* p = param.param.what; *p != 0; ++p) {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values. Spaces and hyphens both become underscores: "no
                                 // plant-model source" gives "no_plant_model_source".
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace lumora_e2e
