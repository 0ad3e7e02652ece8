// What the built library exports: the three module functions and the
// error-code conversion, nothing else.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The names of the defined dynamic symbols, demangled.
std::set<std::string> DefinedDynamicSymbols(const std::string& library)
{
    std::set<std::string> names;
    // -D reads the dynamic symbol table, -C demangles and --defined-only leaves out what the
    // library imports. The quotes keep a path with spaces one shell word.
    const std::string command = std::string(LUMORA_NM) + " -DC --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // ADD_FAILURE records the failure without returning, which the ASSERT macros cannot do in
        // a function that gives back a value.
        ADD_FAILURE() << "cannot run " << command;
        return names;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        // "<address> <kind> <name>"
        const size_t kind = text.find(' ');
        if (kind == std::string::npos || kind + 3 > text.size()) {
            continue;
        }
        // In "0000000000001130 T WqInitModule" the first space is at 16, the kind letter at 17 and
        // the name starts at 19, hence the 3.
        names.insert(text.substr(kind + 3));
    }
    // A failing command would otherwise look like a library with few or no symbols.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

TEST(ExportsTest, OnlyTheModuleFunctionsAndTheErrorConversion)
{
    // The string ends in "::"; cutting its last two characters gives the class name as the
    // assignment operators take it.
    const std::string swap = "Quorvane::Runtime::HmiVondrel::Common::CZybErrorSwap::";
    const std::set<std::string> expected = {
        "WqInitModule",
        "WqCreateInstanceModule",
        "WqExitModule",
        swap + "ChangeErrorCodeRT(unsigned int, unsigned int)",
        swap + "ChangeErrorCodeES(unsigned int)",
        swap + "operator=(" + swap.substr(0, swap.size() - 2) + "&&)",
        swap + "operator=(" + swap.substr(0, swap.size() - 2) + " const&)",
    };
    EXPECT_EQ(DefinedDynamicSymbols(LUMORA_MODULE_PATH), expected);
}

}  // namespace
