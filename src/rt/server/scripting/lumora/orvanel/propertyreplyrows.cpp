#include "orvanel/propertyreplyrows.h"

namespace CCLumora {

namespace {

// Element `i` of a column, or an empty value past its end.
WQVARIANT ElementOrEmpty(const ColumnView& column, uint32_t i) noexcept
{
    if (i < column.Count()) {
        return column.At(i);
    }
    WQVARIANT none;
    WqVariantInit(&none);
    return none;
}

uint32_t NumberAt(const ColumnView& column, uint32_t i, uint32_t missing)
{
    return i < column.Count() ? VariantToUInt32(column.At(i)) : missing;
}

uint64_t TimeAt(const ColumnView& column, uint32_t i) noexcept
{
    const WQVARIANT element = ElementOrEmpty(column, i);
    return element.vt == WQVT_TIME || element.vt == WQVT_UI8 ? element.ullVal : 0;
}

}  // namespace

CPropertyReadRows::CPropertyReadRows(const CPropertyReadResult& block) noexcept
{
    // A column that gives no data has no rows.
    m_nodeRefs.Open(block.column[CPropertyReadResult::kNodeRefs].Get());
    m_values.Open(block.column[CPropertyReadResult::kValues].Get());
    m_qualities.Open(block.column[CPropertyReadResult::kQualities].Get());
    m_timeStamps.Open(block.column[CPropertyReadResult::kTimeStamps].Get());
    m_errors.Open(block.column[CPropertyReadResult::kResults].Get());
}

WQRESULT CPropertyReadRows::Row(uint32_t i, CPropertyReadRow* row) const
{
    row->node = VariantToREF(ElementOrEmpty(m_nodeRefs, i));
    row->quality = NumberAt(m_qualities, i, 0);
    row->timeStamp = TimeAt(m_timeStamps, i);
    row->error = NumberAt(m_errors, i, static_cast<uint32_t>(WQ_E_FAIL));
    row->value.Clear();
    const WQVARIANT value = ElementOrEmpty(m_values, i);
    return WqVariantCopyInd(row->value.Ptr(), &value);
}

CPropertyWriteRows::CPropertyWriteRows(const CPropertyWriteResult& block) noexcept
{
    m_nodeRefs.Open(block.column[CPropertyWriteResult::kNodeRefs].Get());
    m_errors.Open(block.column[CPropertyWriteResult::kResults].Get());
}

void CPropertyWriteRows::Row(uint32_t i, CWqREF* node, uint32_t* error) const
{
    *node = VariantToREF(ElementOrEmpty(m_nodeRefs, i));
    *error = NumberAt(m_errors, i, static_cast<uint32_t>(WQ_E_FAIL));
}

}  // namespace CCLumora
