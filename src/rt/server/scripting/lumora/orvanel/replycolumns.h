// Checking and taking the columns of a data source's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "framework/answerstatus.h"
#include "framework/wqvariant.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// A column with no type requirement.
inline constexpr uint16_t kAnyColumnType = 0;

// `column` := a type-8 value holding `code`.
inline void SetStatusCode(CWqVariant& column, WQRESULT code) noexcept
{
    column.Clear();
    WQVARIANT& v = column.Get();
    WqVariantInit(&v);
    v.vt = WQVT_UI4;
    v.ulVal = static_cast<uint32_t>(code);
}

// True when each column has exactly its required type and, for an array
// type, an array behind it; kAnyColumnType accepts everything.
template <size_t N>
bool ColumnsMatch(const WQVARIANT* const (&columns)[N], const uint16_t (&types)[N]) noexcept
{
    for (size_t i = 0; i < N; ++i) {
        if (types[i] == kAnyColumnType) {
            continue;
        }
        if (columns[i]->vt != types[i] ||
            ((types[i] & WQVT_ARRAY) != 0 && columns[i]->parray == nullptr)) {
            return false;
        }
    }
    return true;
}

// Deep copies of all `columns` into `copies`: 0, or the code of the first
// copy that failed (what was copied is freed with `copies`).
template <size_t N>
WQRESULT CopyColumns(const WQVARIANT* const (&columns)[N], CWqVariant (&copies)[N]) noexcept
{
    for (size_t i = 0; i < N; ++i) {
        const WQRESULT copied = WqVariantCopy(copies[i].Ptr(), columns[i]);
        if (WQ_FAILED(copied)) {
            return copied;
        }
    }
    return WQ_S_OK;
}

// Replaces every column of `block` by its copy (the old values are freed).
template <size_t N>
void TakeColumns(CWqVariant (&block)[N], CWqVariant (&copies)[N]) noexcept
{
    for (size_t i = 0; i < N; ++i) {
        block[i] = std::move(copies[i]);
    }
}

}  // namespace CCLumora
