// Checking and taking the columns of a data source's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "framework/answerstatus.h"
#include "framework/arrayof.h"
#include "framework/columnview.h"
#include "framework/wqvariant.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// True for a result block whose status is a number beside its columns.
template <class Block, class = void>
struct HasBlockStatus : std::false_type {
};
template <class Block>
struct HasBlockStatus<Block, std::void_t<decltype(std::declval<Block&>().status)>>
    : std::true_type {
};

// True for a result block that records a column it counts (CColumnRows).
template <class Block, class = void>
struct HasCountedRows : std::false_type {
};
template <class Block>
struct HasCountedRows<Block, std::void_t<decltype(std::declval<Block&>().countedRows)>>
    : std::true_type {
};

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
// type, an array behind it whose own element type is the one the type
// names; kAnyColumnType accepts everything.
template <size_t N>
bool ColumnsMatch(const WQVARIANT* const (&columns)[N], const uint16_t (&types)[N]) noexcept
{
    for (size_t i = 0; i < N; ++i) {
        if (types[i] == kAnyColumnType) {
            continue;
        }
        if (columns[i]->vt != types[i]) {
            return false;
        }
        if ((types[i] & WQVT_ARRAY) != 0 && !IsArrayOf(*columns[i], types[i])) {
            return false;
        }
    }
    return true;
}

// Copies by value (VariantCopyByValue) of the `columns` that `read` names
// (bit i for column i) into `copies`, the others left empty: 0;
// WQ_E_INVALIDARG when a value in a copied column does not hold what its
// type code says; or the code of the first copy that failed (what was
// copied is freed with `copies`).
template <size_t N>
WQRESULT CopyColumns(const WQVARIANT* const (&columns)[N], uint32_t read,
                     CWqVariant (&copies)[N]) noexcept
{
    static_assert(N <= 32, "one bit per column");
    for (size_t i = 0; i < N; ++i) {
        if ((read & (1u << i)) == 0) {
            continue;
        }
        const WQRESULT copied = VariantCopyByValue(*columns[i], copies[i].Ptr());
        if (WQ_FAILED(copied)) {
            return copied;
        }
    }
    return WQ_S_OK;
}

// What a reader of an answer needs of a column it only counts, recorded in
// place of a copy: whether the column opens (ColumnView::Open) and its rows
// (ColumnView::Count). `recorded` is false when the column was copied.
struct CColumnRows {
    bool recorded = false;
    bool opened = false;
    uint32_t count = 0;
};

// The record of `column`, read in place.
inline CColumnRows CountColumn(const WQVARIANT& column) noexcept
{
    ColumnView view;
    CColumnRows rows;
    rows.recorded = true;
    rows.opened = view.Open(column);
    rows.count = view.Count();
    return rows;
}

// A column of a block that is counted (CountColumn) into `*rows` when a
// request does not copy it; `rows` null: none.
struct CCountedColumn {
    size_t column = 0;
    CColumnRows* rows = nullptr;
};

// Replaces every column of `block` by its copy (the old values are freed).
template <size_t N>
void TakeColumns(CWqVariant (&block)[N], CWqVariant (&copies)[N]) noexcept
{
    for (size_t i = 0; i < N; ++i) {
        block[i] = std::move(copies[i]);
    }
}

// True when `converted`, the failure of reading the answer `block`, is not
// the answer's own negative status (column 0): the handler rejected the
// answer, or its reader found it incomplete. Such a failure fails a search
// whatever its pass.
template <class Block>
bool AnswerRejected(const Block& block, WQRESULT converted) noexcept
{
    return WQ_FAILED(block.rejected) ||
           (WQ_FAILED(converted) && WQ_SUCCEEDED(AnswerStatus(block.column[0].Get())));
}

// How a request gives its caller the answer's block.
enum class CAnswerHandOver : uint8_t {
    // A copy: the handler keeps its block, so that a later answer of the same
    // kind that fails still shows these columns.
    kCopy,
    // The block itself: for a handler that makes at most one request of each
    // kind, or whose caller reads only the status of a later answer that
    // failed, nothing is copied and nothing kept.
    kMove,
};

// `*to` gets the fields of the block `from` beside its columns: its
// rejection code, and the status and the counted rows of a block that has
// them.
template <class Block>
void CopyBlockFields(const Block& from, Block* to) noexcept
{
    if constexpr (HasBlockStatus<Block>::value) {
        to->status = from.status;
    }
    if constexpr (HasCountedRows<Block>::value) {
        to->countedRows = from.countedRows;
    }
    to->rejected = from.rejected;
}

// `*to` := a copy of the block `from` (every column and CopyBlockFields).
// 0, or the failure of a copy: `*to` is then untouched.
template <class Block>
WQRESULT CopyBlock(const Block& from, Block* to)
{
    Block copy;
    for (size_t i = 0; i < Block::kColumnCount; ++i) {
        const WQRESULT copied = copy.column[i].Assign(from.column[i].Get());
        if (WQ_FAILED(copied)) {
            return copied;
        }
    }
    for (size_t i = 0; i < Block::kColumnCount; ++i) {
        to->column[i] = std::move(copy.column[i]);
    }
    CopyBlockFields(from, to);
    return WQ_S_OK;
}

// `*to` := the block `from`, copied (CopyBlock) or moved as `handOver` says.
template <class Block>
WQRESULT HandOverBlock(CAnswerHandOver handOver, Block& from, Block* to)
{
    if (handOver == CAnswerHandOver::kCopy) {
        return CopyBlock(from, to);
    }
    for (size_t i = 0; i < Block::kColumnCount; ++i) {
        to->column[i] = std::move(from.column[i]);
    }
    CopyBlockFields(from, to);
    return WQ_S_OK;
}

}  // namespace CCLumora
