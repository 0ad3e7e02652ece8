// The errors (level 2) that the alarm side traces while `run` runs, with
// every level on for "Tessaly"; for the alarm-side unit tests.
#pragma once

#include <string>
#include <vector>

#include "traced.h"
#include "zephtrace/zephtrace_testing.h"

namespace lumora_test {

template <class F>
std::vector<std::string> AlarmErrorsTracedBy(F run)
{
    zephtrace::testing::SetFlagsWord("Tessaly", 5);
    zephtrace::testing::SetCapture(true);
    run();
    zephtrace::testing::SetCapture(false);
    zephtrace::testing::SetFlagsWord("Tessaly", 0);
    std::vector<std::string> lines = TracedAt(2, "Tessaly");
    zephtrace::testing::ClearCaptured();
    return lines;
}

}  // namespace lumora_test
