/*
 * Collects the full paths of the regular files directly inside one folder whose names match a
 * wildcard, ignoring case. FindConfigurationFiles joins the two folder parts as UTF-8, has
 * PatternOf build a regular expression with ReplaceAll, and tests the entry names as wide text. It
 * returns WQ_S_OK in every case, so the result code does not tell an unreadable folder from one
 * without matches.
 */
#include "common/configurationfilefinder.h"

#include <filesystem>
#include <regex>
#include <string>
#include <system_error>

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
    WQSTR converted = nullptr;
    if (WQ_FAILED(
            WqCreateWQSTRfromUTF8(text.c_str(), static_cast<uint32_t>(text.size()), &converted))) {
        return false;
    }
    out.assign(WqStringText(converted), WqStringLen(converted));
    WqDestroyString(converted);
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
        // An absolute `sub` replaces `base` here, by the rules of the path operator. A relative
        // result is resolved against the current directory.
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
        // Matches are gathered aside and appended in one go, so an exception during the scan
        // leaves `files` as it was. Their order is that of the directory iteration, which is
        // unspecified.
        std::vector<std::wstring> found;
        fs::directory_iterator entry(folder, error);
        const fs::directory_iterator end;
        // A folder that cannot be opened skips the loop; an error while advancing ends it, and the
        // matches found so far are still appended.
        for (; !error && entry != end; entry.increment(error)) {
            const std::string name = entry->path().filename().native();
            std::wstring wideName;
            if (!WideOf(name, wideName) || !std::regex_match(wideName, expression)) {
                continue;
            }
            std::error_code statusError;
            // status follows symbolic links, so a link to a regular file counts. An entry whose
            // status cannot be read is skipped instead of throwing.
            if (!fs::is_regular_file(fs::status(entry->path(), statusError))) {
                continue;
            }
            std::wstring fullPath;
            if (WideOf((folder / name).native(), fullPath)) {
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
