// A readable text for a result code: its framework error text and
// description, and where it was seen.
#pragma once

#include <cstdint>

#include "framework/wqstring.h"

class CWqErrorFormatter {
public:
    // "ResultCode: 0x%08x Error: %ls Description: %ls (File: %ls, Func: %ls)";
    // a text the framework does not have, and a null file or function, print
    // as "".
    CWqErrorFormatter(uint32_t resultCode, const char* file, const char* function);
    virtual ~CWqErrorFormatter() = default;

    CWqErrorFormatter(const CWqErrorFormatter&) = delete;
    CWqErrorFormatter& operator=(const CWqErrorFormatter&) = delete;

    // Null only when the text could not be made.
    const CWqString& Text() const noexcept { return m_text; }

private:
    CWqStringWithBuffer m_text;
};
