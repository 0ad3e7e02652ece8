// The finder of a feature's configuration files: the regular files directly
// inside one folder whose names match a wildcard such as "*.xml", ignoring
// letter case.
//
// Paths reach the file system as UTF-8 made by the framework's conversion;
// a listed name that is not valid UTF-8 is left out. The finder keeps no
// state, throws nothing (memory running out appends nothing) and may run
// on several threads at once.
#pragma once

#include <string>
#include <vector>

#include "wqcore/wqcore.h"

namespace Marrowin {

// Replaces every occurrence of `from` in `text` by `to`, scanning on behind
// each inserted `to`, so that an occurrence inside `to` is never replaced
// again. An empty `from` changes nothing.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);

// Appends to `files` the full paths of the regular files (symbolic links
// followed) directly in `baseFolder` joined with `subFolder` whose names
// match `wildcard` as a whole, ignoring case, in the order of the folder
// listing; the list is not emptied first. "*" matches any run of characters,
// "?" exactly one, "." itself; every other character keeps its meaning in an
// ECMAScript regular expression. A folder that is not absolute is taken
// below the current directory. Writes "Loading configuration files from
// '%1'" at level 5 before the folder is opened.
//
// Always 0. A folder that cannot be listed, a wildcard that is no valid
// expression, a match that the expression engine gives up on, or a text that
// does not convert to UTF-8 appends nothing.
WQRESULT FindConfigurationFiles(const WQCHAR* baseFolder, const WQCHAR* subFolder,
                                const WQCHAR* wildcard, std::vector<std::wstring>& files);

}  // namespace Marrowin
