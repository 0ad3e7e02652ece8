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
    // `ullVal` is read only for the two types accepted here; an element of another type counts as
    // no time stamp.
    return element.vt == WQVT_TIME || element.vt == WQVT_UI8 ? element.ullVal : 0;
}

}  // namespace

bool NamesReference(const CWqREF& row, const CWqREF& asked) noexcept
{
    const WQREFLess less;
    return !row.IsEmpty() && !less(row, asked) && !less(asked, row);
}

CPropertyReadRows::CPropertyReadRows(const CPropertyReadResult& block) noexcept
    : CPropertyReadRows(block.column[CPropertyReadResult::kNodeRefs].Get(),
                        block.column[CPropertyReadResult::kValues].Get(),
                        block.column[CPropertyReadResult::kQualities].Get(),
                        block.column[CPropertyReadResult::kTimeStamps].Get(),
                        block.column[CPropertyReadResult::kResults].Get())
{
}

// The block constructor delegates here, so both ways of building the rows open the columns alike.
CPropertyReadRows::CPropertyReadRows(const WQVARIANT& nodeRefs, const WQVARIANT& values,
                                     const WQVARIANT& qualities, const WQVARIANT& timeStamps,
                                     const WQVARIANT& errors) noexcept
{
    // A column that gives no data has no rows.
    m_nodeRefs.Open(nodeRefs);
    m_values.Open(values);
    m_qualities.Open(qualities);
    m_timeStamps.Open(timeStamps);
    m_errors.Open(errors);
}

WQRESULT CPropertyReadRows::Row(uint32_t i, CPropertyReadRow* row) const
{
    row->node = VariantToREF(ElementOrEmpty(m_nodeRefs, i));
    row->quality = NumberAt(m_qualities, i, 0);
    row->timeStamp = TimeAt(m_timeStamps, i);
    row->error = NumberAt(m_errors, i, static_cast<uint32_t>(WQ_E_FAIL));
    row->value.Clear();
    const WQVARIANT value = ElementOrEmpty(m_values, i);
    return VariantCopyByValue(value, row->value.Ptr());
}

CPropertyWriteRows::CPropertyWriteRows(const CPropertyWriteResult& block) noexcept
    : CPropertyWriteRows(block.column[CPropertyWriteResult::kNodeRefs].Get(),
                         block.column[CPropertyWriteResult::kResults].Get())
{
}

CPropertyWriteRows::CPropertyWriteRows(const WQVARIANT& nodeRefs, const WQVARIANT& errors) noexcept
{
    m_nodeRefs.Open(nodeRefs);
    m_errors.Open(errors);
}

void CPropertyWriteRows::Row(uint32_t i, CWqREF* node, uint32_t* error) const
{
    *node = VariantToREF(ElementOrEmpty(m_nodeRefs, i));
    *error = NumberAt(m_errors, i, static_cast<uint32_t>(WQ_E_FAIL));
}

}  // namespace CCLumora
