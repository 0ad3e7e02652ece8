#include "common/configurationfilefinder.h"

#include <dirent.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <system_error>
#include <type_traits>

#include "framework/tracing.h"
#include "framework/wqstring.h"

LUMORA_TRACE_UNIT(MarrowinTraceEngine);

namespace Marrowin {

namespace {

namespace fs = std::filesystem;

// UTF-8 of a wide text through the framework's conversion; false when a
// text that is not empty does not convert.
bool Utf8Of(const WQCHAR* text, std::string& out)
{
    out.clear();
    if (text == nullptr || *text == L'\0') {
        return true;
    }
    const CWqString string(text);
    out = ToUtf8(string);
    return !out.empty();
}

// The wide text of UTF-8 `text`; false when it is not valid UTF-8.
bool WideOf(const std::string& text, std::wstring& out)
{
    WQSTR made = nullptr;
    if (WQ_FAILED(WqCreateWQSTRfromUTF8(text.c_str(), static_cast<uint32_t>(text.size()), &made))) {
        return false;
    }
    // Freed also when the copy runs out of memory.
    struct Destroy {
        void operator()(WQSTR text) const noexcept { WqDestroyString(text); }
    };
    const std::unique_ptr<std::remove_pointer_t<WQSTR>, Destroy> converted(made);
    out.assign(WqStringText(made), WqStringLen(made));
    return true;
}

// The expression of a wildcard: "." literal, "*" any run, "?" one character.
std::wstring PatternOf(const WQCHAR* wildcard)
{
    std::wstring pattern = wildcard != nullptr ? wildcard : L"";
    // Dots must be escaped first, because the next two replacements insert dots that have to keep
    // their special meaning: "a?.x*" becomes "a?\.x*", then "a?\.x.*", then "a(.{1,1})\.x.*".
    ReplaceAll(pattern, L".", L"\\.");
    ReplaceAll(pattern, L"*", L".*");
    ReplaceAll(pattern, L"?", L"(.{1,1})");
    return pattern;
}

}  // namespace

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    // An empty `from` would be found at every position and the loop would not end.
    if (from.empty()) {
        return;
    }
    size_t position = 0;
    while ((position = text.find(from, position)) != std::wstring::npos) {
        text.replace(position, from.size(), to);
        // Continues behind the inserted text; otherwise replacing "." by "\." would find its own
        // dot again and never finish.
        position += to.size();
    }
}

WQRESULT FindConfigurationFiles(const WQCHAR* baseFolder, const WQCHAR* subFolder,
                                const WQCHAR* wildcard, std::vector<std::wstring>& files)
{
    try {
        std::string base;
        std::string sub;
        if (!Utf8Of(baseFolder, base) || !Utf8Of(subFolder, sub)) {
            return WQ_S_OK;
        }
        std::error_code error;
        fs::path folder = fs::path(base) / fs::path(sub);
        if (!folder.is_absolute()) {
            folder = fs::absolute(folder, error);
            if (error) {
                return WQ_S_OK;
            }
        }
        LUMORA_TRACE(CCLumora::MarrowinTraceEngine, CCLumora::kTraceLevelDetail,
                     "Loading configuration files from '%1'", folder.native());

        const std::wregex expression(
            PatternOf(wildcard), std::regex_constants::ECMAScript | std::regex_constants::icase);
        // Listed with the system's own calls: the library's directory
        // iterator ends the process when memory runs out while it lists.
        // A folder that cannot be opened lists nothing; a read error ends
        // the listing, and what it gave stays.
        std::vector<std::wstring> found;
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
        while (listing != nullptr) {
            const dirent* const entry = ::readdir(listing.get());
            if (entry == nullptr) {
                break;
            }
            const std::string name = entry->d_name;
            std::wstring wideName;
            if (name == "." || name == ".." || !WideOf(name, wideName) ||
                !std::regex_match(wideName, expression)) {
                continue;
            }
            const fs::path path = folder / name;
            std::error_code statusError;
            if (!fs::is_regular_file(fs::status(path, statusError))) {
                continue;
            }
            std::wstring fullPath;
            if (WideOf(path.native(), fullPath)) {
                found.push_back(std::move(fullPath));
            }
        }
        files.insert(files.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    } catch (...) {
        // An invalid expression, a match the engine gives up on, or memory
        // running out: nothing is appended.
    }
    return WQ_S_OK;
}

}  // namespace Marrowin
