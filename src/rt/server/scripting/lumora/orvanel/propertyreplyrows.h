// The rows of a property read or write answer, read in place.
//
// Reply rows are outside input: a row is complete when every column holds
// an element at its index, and nothing is read past a column. A missing
// value is empty, a missing quality or time stamp 0 and a missing
// per-property error WQ_E_FAIL. The rows counted are those of the
// node-reference column: a row without a reference is not a row.
//
//   CPropertyReadRows rows(block);
//   for (uint32_t i = 0; i < rows.Count(); ++i) {
//       CPropertyReadRow row;
//       if (WQ_SUCCEEDED(rows.Row(i, &row))) { ... }
//   }
//
// The views lock the block's arrays while they live; the block must outlive
// them and must not change meanwhile.
#pragma once

#include <cstdint>

#include "framework/columnview.h"
#include "framework/wqref.h"
#include "framework/wqvariant.h"
#include "orvanel/cpmsourcehandler.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// True when a row's reference `row` names `asked`: neither null nor all
// zero, and equal in node-reference order.
bool NamesReference(const CWqREF& row, const CWqREF& asked) noexcept;

// One row of a property read answer, as copies (the value by value).
struct CPropertyReadRow {
    CWqREF node;
    CWqVariant value;
    // The whole 32-bit quality element.
    uint32_t quality = 0;
    uint64_t timeStamp = 0;
    uint32_t error = static_cast<uint32_t>(WQ_E_FAIL);
};

class CPropertyReadRows {
public:
    explicit CPropertyReadRows(const CPropertyReadResult& block) noexcept;
    // The same over the columns as a reply lends them (they must outlive the
    // rows).
    CPropertyReadRows(const WQVARIANT& nodeRefs, const WQVARIANT& values,
                      const WQVARIANT& qualities, const WQVARIANT& timeStamps,
                      const WQVARIANT& errors) noexcept;
    CPropertyReadRows(const CPropertyReadRows&) = delete;
    CPropertyReadRows& operator=(const CPropertyReadRows&) = delete;

    // The elements of the node-reference column.
    uint32_t Count() const noexcept { return m_nodeRefs.Count(); }
    // Row `i` (below Count()) into `*row`, its value copied by value
    // (VariantCopyByValue): 0, or the failure of that copy (WQ_E_INVALIDARG
    // for a value that does not hold what its type says; `*row` then holds
    // no value).
    WQRESULT Row(uint32_t i, CPropertyReadRow* row) const;

private:
    ColumnView m_nodeRefs;
    ColumnView m_values;
    ColumnView m_qualities;
    ColumnView m_timeStamps;
    ColumnView m_errors;
};

class CPropertyWriteRows {
public:
    explicit CPropertyWriteRows(const CPropertyWriteResult& block) noexcept;
    CPropertyWriteRows(const WQVARIANT& nodeRefs, const WQVARIANT& errors) noexcept;
    CPropertyWriteRows(const CPropertyWriteRows&) = delete;
    CPropertyWriteRows& operator=(const CPropertyWriteRows&) = delete;

    // The elements of the node-reference column.
    uint32_t Count() const noexcept { return m_nodeRefs.Count(); }
    // Row `i` (below Count()): its node reference and per-property error.
    void Row(uint32_t i, CWqREF* node, uint32_t* error) const;

private:
    ColumnView m_nodeRefs;
    ColumnView m_errors;
};

}  // namespace CCLumora
