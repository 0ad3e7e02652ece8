/*
 * Builds one line of text from a result code and its place in the source. The constructor does all
 * the work: it fetches the two framework texts, converts the UTF-8 names to wide strings and
 * formats them into m_text.
 */
#include "framework/wqerrorformatter.h"

#include "wqcore/wqcore.h"

namespace {

// The framework's text of `code` from one of its error-text calls; null when
// it has none.
CWqString ErrorText(WQRESULT (*get)(WQRESULT, WQSTR*), WQRESULT code)
{
    WQSTR handle = nullptr;
    CWqString text;
    if (WQ_SUCCEEDED(get(code, &handle))) {
        text.Attach(handle);
    }
    return text;
}

CWqString FromUtf8(const char* utf8)
{
    CWqString text;
    text.AssignUtf8(utf8);
    return text;
}

}  // namespace

CWqErrorFormatter::CWqErrorFormatter(uint32_t resultCode, const char* file, const char* function)
{
    const auto code = static_cast<WQRESULT>(resultCode);
    // Named locals keep the strings alive while Format reads their raw pointers. The code is
    // padded to eight digits: 0x1f prints as 0x0000001f.
    const CWqString error = ErrorText(&WqErrorInfoGetText, code);
    const CWqString description = ErrorText(&WqErrorInfoGetDescription, code);
    const CWqString fileText = FromUtf8(file);
    const CWqString functionText = FromUtf8(function);
    m_text.Format(L"ResultCode: 0x%08x Error: %ls Description: %ls (File: %ls, Func: %ls)",
                  static_cast<unsigned int>(resultCode), error.Text(), description.Text(),
                  fileText.Text(), functionText.Text());
}
