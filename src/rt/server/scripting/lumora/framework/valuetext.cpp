#include "framework/valuetext.h"

namespace CCLumora {

namespace {

// The handle of the text of `value`, owned by the caller; null for no text.
WQSTR OwnedText(const WQVARIANT& value) noexcept
{
    if (value.vt == WQVT_STR) {
        return WqCopyString(value.strVal);
    }
    if (value.vt == WQVT_EMPTY) {
        return nullptr;
    }
    WQVARIANT converted;
    WqVariantInit(&converted);
    if (WQ_FAILED(WqVariantChangeType(&converted, &value, 0, WQVT_STR))) {
        return nullptr;
    }
    if (converted.vt != WQVT_STR) {
        WqVariantClear(&converted);
        return nullptr;
    }
    // The converted handle is taken over, not copied.
    return converted.strVal;
}

}  // namespace

CWqString ValueText(const WQVARIANT& value) noexcept
{
    CWqString text;
    text.Attach(OwnedText(value));
    return text;
}

}  // namespace CCLumora
