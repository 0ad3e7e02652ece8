// Operating-system look-ups of the common scripting library: environment
// variables, the home and temporary-files folders, and opening a file.
//
// The look-ups go through libuv with a 1024-byte buffer: a value that needs
// more room, its terminating zero included, counts as missing. Failures show
// only as an empty result; nothing is traced. The functions keep no state and
// may be called from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "wqcore/wqcore.h"

namespace Marrowin {

// Folder kinds of GetSpecialFolderPath.
inline constexpr uint32_t kTempFolder = 0;
inline constexpr uint32_t kHomeFolder = 1;

// Result of OpenFile when the file cannot be opened.
inline constexpr WQRESULT kOpenFileFailed = static_cast<WQRESULT>(0x80000007);

// The value of the environment variable `name` (UTF-8); empty when it is not
// set or does not fit the buffer.
std::string GetEnvironmentValue(const std::string& name);
// The user's home folder as UTF-8; empty on failure.
std::string GetHomeDirectory();
// The temporary-files folder as UTF-8; empty on failure.
std::string GetTempDirectory();
// Folder `kind` (kTempFolder or kHomeFolder) in forward-slash form ending in
// "/". Empty for any other kind, when the look-up fails, or when the folder's
// text is not valid UTF-8.
std::wstring GetSpecialFolderPath(uint32_t kind);
// Opens `path` with the fopen `mode` ("r", "wb", ...). Every backslash of the
// path is read as "/" before the file is opened, so on Linux a name that
// holds a backslash opens the file at the path that the slashes spell, not a
// file whose name contains the backslash. 0 with the stream in *out, or
// kOpenFileFailed with *out null.
WQRESULT OpenFile(FILE** out, std::filesystem::path path, const char* mode);

}  // namespace Marrowin
