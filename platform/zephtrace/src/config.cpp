// Parsing of the level-and-flags settings text and selection of the entry
// that applies to an engine.
#include <algorithm>
#include <cstring>
#include <new>

#include "internal.h"

namespace zephtrace {

namespace {

// Turns the settings text into a list of entries and picks, for one engine, the entry that decides
// its level and flags. ParseConfig cuts the text at ';' and each entry at its first '=', then
// hands the halves to ParseSelector and ParseItems, which fill one ConfigEntry. SelectEntry
// searches the finished list when ConfiguredWord computes an engine's word. trace_config_check
// stops after parsing, while trace_config_apply stores the list in the shared State and recomputes
// the live configurable engines under its exclusive lock.
bool IsBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The result is a view into the caller's characters, so it lives no longer than they do. A text of
// blanks gives an empty view.
std::string_view Trim(std::string_view s) noexcept
{
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool IsDigits(std::string_view s) noexcept
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits at `sep`; every piece, empty ones included, goes to `fn`. Stops
// (returning false) as soon as `fn` does.
template <typename Fn>
bool Split(std::string_view s, char sep, Fn&& fn)
{
    // The last piece is the one with no separator after it, so "5,A" gives "5" and "A", "5," gives
    // "5" and "", and an empty text gives one empty piece. That is how ParseItems comes to see,
    // and refuse, "X=" and "X=5,".
    for (;;) {
        const size_t at = s.find(sep);
        if (!fn(s.substr(0, at))) {
            return false;
        }
        if (at == std::string_view::npos) {
            return true;
        }
        s.remove_prefix(at + 1);
    }
}

// Expects `sel` already trimmed. On failure `*why` points at a string literal, so it needs no
// freeing and outlives the call.
bool ParseSelector(std::string_view sel, ConfigEntry* entry, const char** why)
{
    if (sel == "*") {
        entry->kind = ConfigEntry::kAll;
        return true;
    }
    const size_t slash = sel.find('/');
    if (slash == std::string_view::npos) {
        if (!IsValidName(sel)) {
            *why = "the selector must be a component name, domain/component, domain/* or *";
            return false;
        }
        entry->kind = ConfigEntry::kComponent;
        entry->component.assign(sel);
        return true;
    }
    const std::string_view domain = Trim(sel.substr(0, slash));
    const std::string_view component = Trim(sel.substr(slash + 1));
    if (!IsValidName(domain) || !(component == "*" || IsValidName(component))) {
        *why = "the selector must be a component name, domain/component, domain/* or *";
        return false;
    }
    entry->domain.assign(domain);
    if (component == "*") {
        entry->kind = ConfigEntry::kDomain;
    } else {
        entry->kind = ConfigEntry::kExact;
        entry->component.assign(component);
    }
    return true;
}

// Items are handled from left to right and the first bad one ends the parse. Flags found before it
// stay in `entry`, so the caller must drop the entry on failure, as ParseConfig does.
bool ParseItems(std::string_view items, ConfigEntry* entry, const char** why)
{
    bool haveLevel = false;
    return Split(items, ',', [&](std::string_view raw) {
        const std::string_view item = Trim(raw);
        if (item.empty()) {
            *why = "empty item: expected a level (0 to 7) or a flag name";
            return false;
        }
        // An item of digits alone is judged as a level, so "8" and "12" get the message about
        // levels and not the one about flag names.
        if (IsDigits(item)) {
            if (item.size() != 1 || item[0] > '7') {
                *why = "the level must be one digit 0 to 7";
                return false;
            }
            if (haveLevel) {
                *why = "more than one level";
                return false;
            }
            haveLevel = true;
            entry->level = static_cast<uint8_t>(item[0] - '0');
            return true;
        }
        if (!IsValidName(item)) {
            *why = "a flag name is a letter or '_', then letters, digits, '_', '-' and '.'";
            return false;
        }
        // A flag named twice is kept once and is no error, unlike a second level.
        if (std::find(entry->flags.begin(), entry->flags.end(), item) == entry->flags.end()) {
            entry->flags.emplace_back(item);
        }
        return true;
    });
}

}  // namespace

bool IsValidName(std::string_view name) noexcept
{
    // A leading letter or '_' keeps names apart from levels.
    if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') ||
                          (name[0] >= 'A' && name[0] <= 'Z') || name[0] == '_')) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Works on a local Config and moves it to `*out` at the end, so on failure `*out` is untouched.
// trace_config_apply and RefreshEnvironmentConfig both rely on this. `error` may be null.
trace_result ParseConfig(const char* spec, Config* out, std::string* error)
{
    if (spec == nullptr) {
        if (error != nullptr) {
            *error = "no settings text (null)";
        }
        return TRACE_E_INVALIDARG;
    }
    Config parsed;
    unsigned index = 0;
    std::string_view badEntry;
    const char* why = nullptr;
    const bool ok = Split(spec, ';', [&](std::string_view raw) {
        // Empty entries are counted too: in ";;Orvanel" the message speaks of entry 3.
        ++index;
        const std::string_view text = Trim(raw);
        if (text.empty()) {
            return true;
        }
        ConfigEntry entry;
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos) {
            why = "expected selector=level,flags";
        } else if (ParseSelector(Trim(text.substr(0, eq)), &entry, &why) &&
                   ParseItems(text.substr(eq + 1), &entry, &why)) {
            parsed.entries.push_back(std::move(entry));
            return true;
        }
        badEntry = text;
        return false;
    });
    if (!ok) {
        if (error != nullptr) {
            *error =
                "entry " + std::to_string(index) + " \"" + std::string(badEntry) + "\": " + why;
        }
        return TRACE_E_SYNTAX;
    }
    *out = std::move(parsed);
    return TRACE_OK;
}

const ConfigEntry* SelectEntry(const Config& config, std::string_view domain,
                               std::string_view component) noexcept
{
    const ConfigEntry* best = nullptr;
    for (const ConfigEntry& e : config.entries) {
        bool match = false;
        switch (e.kind) {
            case ConfigEntry::kAll:
                match = true;
                break;
            case ConfigEntry::kDomain:
                match = e.domain == domain;
                break;
            case ConfigEntry::kComponent:
                match = e.component == component;
                break;
            case ConfigEntry::kExact:
                match = e.domain == domain && e.component == component;
                break;
        }
        // Later entries of the same rank win.
        if (match && (best == nullptr || e.kind >= best->kind)) {
            best = &e;
        }
    }
    return best;
}

}  // namespace zephtrace

using namespace zephtrace;

extern "C" {

ZEPHTRACE_API trace_result trace_config_check(const char* spec, char* message, size_t messageSize)
{
    try {
        Config parsed;
        std::string error;
        const trace_result r = ParseConfig(spec, &parsed, &error);
        if (message != nullptr && messageSize > 0) {
            // One byte is kept for the NUL, so a size of 8 takes at most 7 characters. After a
            // successful parse `error` is empty and the caller gets "".
            const size_t n = std::min(error.size(), messageSize - 1);
            std::memcpy(message, error.data(), n);
            message[n] = '\0';
        }
        return r;
    } catch (const std::bad_alloc&) {
        return TRACE_E_OUTOFMEMORY;
    }
}

ZEPHTRACE_API trace_result trace_config_apply(const char* spec)
{
    try {
        Config parsed;
        // Parsing comes before the lock, so a bad text leaves the State alone and holds up no
        // writer.
        const trace_result r = ParseConfig(spec, &parsed, nullptr);
        if (r != TRACE_OK) {
            return r;
        }
        State& s = GetState();
        std::unique_lock<std::shared_mutex> guard(s.lock);
        // The new configuration must be in place before the loop, because ConfiguredWord reads it
        // from the State. Setting `applied` stops trace_engine_create from replacing it with the
        // environment's value.
        s.config = std::move(parsed);
        s.applied = true;
        for (auto& [handle, engine] : s.engines) {
            if (engine->configurable) {
                // Replaces the whole word, so bits that were set by other means are lost here.
                engine->word.store(ConfiguredWord(s, *engine), std::memory_order_relaxed);
            }
        }
        return TRACE_OK;
    } catch (const std::bad_alloc&) {
        return TRACE_E_OUTOFMEMORY;
    }
}

}  // extern "C"
