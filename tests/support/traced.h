// Readers of the trace lines the module wrote while capture was on
// (zephtrace::testing::SetCapture), and the flag bit a test sets to get the
// duration lines.
//
//   zephtrace::testing::SetFlagsWord("Orvanel", lumora_test::PerformanceFlag() | 2);
//   zephtrace::testing::SetCapture(true);
//   ...
//   EXPECT_EQ(lumora_test::Traced(), (std::vector<std::string>{"..."}));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zephtrace/zephtrace_testing.h"

namespace lumora_test {

// The module's component engines: "Tessaly", "Orvanel", "Marrowin".
inline constexpr const char* kOrvanel = "Orvanel";

// The records written on the module's engines of `component` (domain
// "Lumora") since capture started or was last cleared, in order.
std::vector<zephtrace::testing::CapturedRecord> TracedRecords(const char* component = kOrvanel);

// Their texts, placeholders filled.
std::vector<std::string> Traced(const char* component = kOrvanel);

// The texts of those written at `level` exactly: a line that carries a flag
// bit (a duration line has "PERFORMANCE" | 5) is not among them.
std::vector<std::string> TracedAt(uint32_t level, const char* component = kOrvanel);

// The flags-word bit of the "PERFORMANCE" flag registered on the engines of
// `component`; 0 when none has registered it (the module is not loaded).
uint32_t PerformanceFlag(const char* component = kOrvanel);

}  // namespace lumora_test
