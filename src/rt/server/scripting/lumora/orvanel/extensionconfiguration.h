// The object-type extension configuration: which extension classes XML
// files add to a script type, read once per process and type.
//
// Where the files lie: below the runtime's configuration path (context
// value "ConfigurationPath", which must be absolute) in the folder
// ExtensionPrefix + type name + "Extension" (for plant objects without a
// prefix "HMIPlantObjectExtension"), the regular files matching "*.xml"
// ignoring case, in the folder listing's order. The prefix is the value
// "ObjectExtensionPrefix" of the component configuration's section "LMR";
// a prefix holding "/", "\" or ".." is rejected, so that no folder outside
// the configuration path is ever read.
//
// File format: the root element is the type name followed by "Extensions"
// ("HMIPlantObjectExtensions"); each element child of the root, whatever its
// name, with non-empty attributes "name" (the script member name) and
// "classRef" (a class name the framework's registry knows) adds one entry.
// Files that do not parse, declare a document type or have another root,
// and elements lacking either attribute, are skipped silently; a file over
// 16 MiB (kMaxXmlDocumentBytes) is not read and skipped with the notice
// "Extension file '%1' is larger than 16 MiB and was skipped"; a class name
// the registry does not know is skipped with the notice "Extension class
// '%1' not found".
//
// Every configuration file names code that scripts reach: only the
// runtime's configurer may write the folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/wqstring.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// One configured extension.
struct ExtensionConfigEntry {
    // The script member name (never empty).
    CWqString name;
    // The class id the framework gives the "classRef" name.
    CLSID classId;
};

// In file order, then document order; names are not made unique.
using ExtensionConfigList = std::vector<ExtensionConfigEntry>;

// The process-wide extension prefix: null (read as "") until
// ReadObjectExtensionPrefix has run, then what the component configuration
// gave (null when its value was empty or did not convert). Lives until
// module exit.
const CWqString& ExtensionPrefix();

// Reads ExtensionPrefix from the component configuration the first time it
// is called in the process; later calls (and callers racing with the first)
// wait for that read and do nothing. A failing step keeps "".
void ReadObjectExtensionPrefix();

// The per-file step of the configuration reader: appends the entries of
// the file at `path` whose root element is `rootName`, and a line per entry
// to `summary` ("name='N', classRef='C', id='{GUID}'" and a line feed).
void ReadExtensionConfigurationFile(const std::wstring& path, const CWqString& rootName,
                                    ExtensionConfigList& list, std::string& summary);

}  // namespace CCLumora
