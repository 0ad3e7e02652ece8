// The braced, upper-case text of a GUID, as traces and summaries print it:
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstdio>

#include "wqcore/wqcore.h"

namespace CCLumora {

struct GuidText {
    char text[39];
};

inline GuidText FormatGuid(const GUID& guid) noexcept
{
    GuidText out{};
    std::snprintf(out.text, sizeof out.text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return out;
}

}  // namespace CCLumora
