// Fixture of the end-to-end tests of the object-type extensions: a fresh
// configuration folder per test (ConfigurationPath points at it), test
// extension classes of the in-memory runtime, the Orvanel trace lines, and
// member access by name and by id as the script engine does it.
#pragma once

#include <string>
#include <vector>

#include "memruntime/extensions.h"
#include "moduletest.h"
#include "tempfolder.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_e2e {

using MemRuntime::ExtensionCreation;
using MemRuntime::ExtensionValue;
using MemRuntime::RegisterTestExtension;
using MemRuntime::TestExtensionLogOf;
using MemRuntime::TestExtensionSpec;

inline constexpr int32_t kFirstExtensionId = 0x1000001;

// One configuration file: "name"/"classRef" pairs inside a root element.
std::string ExtensionFile(const std::vector<std::pair<std::string, std::string>>& entries,
                          const std::string& root = "HMIPlantObjectExtensions");

class ExtensionTest : public ModuleTest {
protected:
    void TearDown() override;

    // Writes a file below the configuration folder.
    void Write(const std::string& relative, const std::string& content);
    // Loads the module and starts the small plant with ConfigurationPath at
    // the configuration folder (unless the options set one), Orvanel traced
    // at level 5 and captured.
    void StartExtensions(MemRuntime::RuntimeOptions options = {});
    // A plant object of the small plant, and the plant model it came from.
    Ptr<IWqDispatch> PlantObject(const wchar_t* name = L"Tank1");

    // GetIDsOfNames for one name: its code, the id in *id.
    static WQRESULT Lookup(IWqDispatch* object, const wchar_t* name, int32_t* id);
    // A member by name with `kind` and arguments; the code of Invoke (or of
    // the look-up when it fails).
    static WQRESULT Access(IWqDispatch* object, const wchar_t* name, uint32_t kind, TVar* result,
                           std::vector<WQVARIANT> args = {});
    // The text the Orvanel lines of `level` hold, in order.
    static std::vector<std::string> OrvanelLines(uint32_t level);
    static void Dispose(IWqDispatch* object);

    lumora_test::TempFolder config;
    Ptr<IWqDispatch> model;
};

}  // namespace lumora_e2e
