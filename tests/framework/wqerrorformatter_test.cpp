// The error formatter's text for result codes with and without framework
// error texts.

#include <string>

#include "framework/wqerrorformatter.h"
#include "livecounts.h"

namespace lumora_test {
namespace {

using ErrorFormatterTest = LiveCountTest;

TEST_F(ErrorFormatterTest, Text)
{
    struct Case {
        uint32_t code;
        const char* file;
        const char* function;
        std::wstring expected;
    };
    const Case cases[] = {
        {0x80000004u, "hmiplantobject.cpp", "CCLumora::CHmiPlantObject::CompletePromise",
         L"ResultCode: 0x80000004 Error: WQ_E_INVALIDARG Description: An argument is not valid. "
         L"(File: hmiplantobject.cpp, Func: CCLumora::CHmiPlantObject::CompletePromise)"},
        // No framework text: the places stay empty, the rest is filled in.
        {0x8000ffffu, "f.cpp", "F",
         L"ResultCode: 0x8000ffff Error:  Description:  (File: f.cpp, Func: F)"},
        {0x1234u, "a.cpp", "G",
         L"ResultCode: 0x00001234 Error:  Description:  (File: a.cpp, Func: G)"},
        {0x80000004u, nullptr, nullptr,
         L"ResultCode: 0x80000004 Error: WQ_E_INVALIDARG Description: An argument is not valid. "
         L"(File: , Func: )"},
        {0x8000ffffu,
         "gr\xc3\xbc\xc3\x9f"
         "e.cpp",
         "\xff",  // the function is not UTF-8
         L"ResultCode: 0x8000ffff Error:  Description:  (File: gr\u00fc\u00dfe.cpp, Func: )"},
    };
    for (const Case& c : cases) {
        const CWqErrorFormatter formatter(c.code, c.file, c.function);
        EXPECT_EQ(std::wstring(formatter.Text().Text()), c.expected);
    }
}

}  // namespace
}  // namespace lumora_test
