#include "common/osutilities.h"

#include <uv.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Marrowin {

namespace {

constexpr size_t kLookupBufferSize = 1024;

// Runs one libuv look-up into a zero-filled buffer of kLookupBufferSize
// bytes; the text up to its first zero on success, else empty.
template <class Lookup>
std::string LookUp(const Lookup& lookup)
{
    char buffer[kLookupBufferSize] = {};
    size_t size = sizeof buffer;
    if (lookup(buffer, &size) != 0) {
        return {};
    }
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// UTF-8 to wide text through the framework's conversion; empty when the
// text is not valid UTF-8.
std::wstring WideFromUtf8(const std::string& text)
{
    WQSTR converted = nullptr;
    if (WQ_FAILED(
            WqCreateWQSTRfromUTF8(text.data(), static_cast<uint32_t>(text.size()), &converted))) {
        return {};
    }
    std::wstring out(WqStringText(converted), WqStringLen(converted));
    WqDestroyString(converted);
    return out;
}

}  // namespace

std::string GetEnvironmentValue(const std::string& name)
{
    return LookUp(
        [&](char* buffer, size_t* size) { return uv_os_getenv(name.c_str(), buffer, size); });
}

std::string GetHomeDirectory()
{
    return LookUp(uv_os_homedir);
}

std::string GetTempDirectory()
{
    return LookUp(uv_os_tmpdir);
}

std::wstring GetSpecialFolderPath(uint32_t kind)
{
    std::wstring folder;
    if (kind == kTempFolder) {
        folder = WideFromUtf8(GetTempDirectory());
    } else if (kind == kHomeFolder) {
        folder = WideFromUtf8(GetHomeDirectory());
    }
    if (!folder.empty()) {
        std::replace(folder.begin(), folder.end(), L'\\', L'/');
        if (folder.back() != L'/') {
            folder.push_back(L'/');
        }
    }
    return folder;
}

WQRESULT OpenFile(FILE** out, std::filesystem::path path, const char* mode)
{
    if (out == nullptr) {
        return kOpenFileFailed;
    }
    *out = nullptr;
    // On Linux the native form is already the UTF-8 byte text of the path.
    std::string generic = path.native();
    std::replace(generic.begin(), generic.end(), '\\', '/');
    FILE* file = std::fopen(generic.c_str(), mode == nullptr ? "" : mode);
    if (file == nullptr) {
        return kOpenFileFailed;
    }
    *out = file;
    return 0;
}

}  // namespace Marrowin
