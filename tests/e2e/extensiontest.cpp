#include "extensiontest.h"

#include "hmishd/scriptobject.h"
#include "scriptcall.h"
#include "traced.h"

namespace lumora_e2e {

std::string ExtensionFile(const std::vector<std::pair<std::string, std::string>>& entries,
                          const std::string& root)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n";
    for (const auto& entry : entries) {
        text += "  <Extension name=\"" + entry.first + "\" classRef=\"" + entry.second + "\"/>\n";
    }
    return text + "</" + root + ">\n";
}

void ExtensionTest::TearDown()
{
    zephtrace::testing::SetCapture(false);
    zephtrace::testing::SetFlagsWord("Orvanel", 0);
    // Releasing the model runs code of the loaded module, so it goes before the base fixture
    // cleans up.
    model.Reset();
    ModuleTest::TearDown();
}

void ExtensionTest::Write(const std::string& relative, const std::string& content)
{
    config.Write(relative, content);
}

void ExtensionTest::StartExtensions(MemRuntime::RuntimeOptions options)
{
    if (options.configurationPath.empty()) {
        options.configurationPath = config.Path().wstring();
    }
    Start(lumora_runtime_test::kSmallPlant, options);
    zephtrace::testing::SetFlagsWord("Orvanel", 5);
    zephtrace::testing::SetCapture(true);
}

Ptr<IWqDispatch> ExtensionTest::PlantObject(const wchar_t* name)
{
    if (!model) {
        model = NewPlantModel();
    }
    return GetPlantObject(model.get(), name);
}

WQRESULT ExtensionTest::Lookup(IWqDispatch* object, const wchar_t* name, int32_t* id)
{
    return lumora_support::MemberId(object, name, id);
}

WQRESULT ExtensionTest::Access(IWqDispatch* object, const wchar_t* name, uint32_t kind,
                               TVar* result, std::vector<WQVARIANT> args)
{
    // The arguments are not cleared here; strings in them stay the caller's to free.
    return lumora_support::CallMember(object, name, kind, args.data(),
                                      static_cast<uint32_t>(args.size()), &result->v);
}

std::vector<std::string> ExtensionTest::OrvanelLines(uint32_t level)
{
    return lumora_test::TracedAt(level);
}

void ExtensionTest::Dispose(IWqDispatch* object)
{
    Ptr<IScriptDispose> dispose;
    // ASSERT_EQ leaves only this helper, which is enough to keep an unset pointer from being used
    // below.
    ASSERT_EQ(object->QueryInterface(IID_IScriptDispose, dispose.OutVoid()), WQ_S_OK);
    EXPECT_EQ(dispose->Dispose(), WQ_S_OK);
}

}  // namespace lumora_e2e
