/*
 * Narrows what zephtrace captured to one component of the "Lumora" domain: TracedRecords selects,
 * Traced and TracedAt reduce its result to texts, while PerformanceFlag searches the live engines
 * instead of the records.
 */
#include "traced.h"

#include <utility>

namespace lumora_test {

std::vector<zephtrace::testing::CapturedRecord> TracedRecords(const char* component)
{
    std::vector<zephtrace::testing::CapturedRecord> records;
    for (auto& record : zephtrace::testing::Captured()) {
        if (record.domain == "Lumora" && record.component == component) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::vector<std::string> Traced(const char* component)
{
    std::vector<std::string> texts;
    for (auto& record : TracedRecords(component)) {
        texts.push_back(std::move(record.text));
    }
    return texts;
}

std::vector<std::string> TracedAt(uint32_t level, const char* component)
{
    std::vector<std::string> texts;
    for (auto& record : TracedRecords(component)) {
        // Equality, not a mask: with a flag bit of 0x10, a line at 0x15 is left out when 5 is
        // asked for.
        if (record.level == level) {
            texts.push_back(std::move(record.text));
        }
    }
    return texts;
}

uint32_t PerformanceFlag(const char* component)
{
    for (const auto& engine : zephtrace::testing::LiveEngines()) {
        if (engine.domain != "Lumora" || engine.component != component) {
            continue;
        }
        // A matching engine without the flag does not end the search; the next one is tried. Found
        // at index 2, the result is 1 << 6, which is 64.
        for (size_t i = 0; i < engine.flags.size(); ++i) {
            if (engine.flags[i] == "PERFORMANCE") {
                return 1u << (4 + i);  // flag number = 4 + index
            }
        }
    }
    return 0;
}

}  // namespace lumora_test
