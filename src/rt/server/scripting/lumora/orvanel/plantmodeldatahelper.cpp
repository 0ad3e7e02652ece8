#include "orvanel/plantmodeldatahelper.h"

#include <algorithm>
#include <initializer_list>
#include <new>
#include <utility>

#include "framework/answerstatus.h"
#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/tracing.h"
#include "framework/valuetext.h"
#include "framework/wqstring.h"
#include "framework/wqvariant.h"
#include "orvanel/browsingsourcehandler.h"
#include "orvanel/cpmsourcehandler.h"
#include "orvanel/hmiplantobject.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

constexpr const char* kPrepareReadNodes = "CCLumora::CPlantModelDataHelper::PrepareReadNodes";
constexpr const char* kPrepareReadView = "CCLumora::CPlantModelDataHelper::PrepareReadView";
// Filled by RowsRead with the operation's name, the shortest and the longest column length, in
// that order.
constexpr const char* kUnequalColumns = "%1 Columns of unequal length: %2 of %3 rows read";

constexpr const char* kRowWithoutNode = "%1 Row %2 names no node";
constexpr const char* kRowOfOtherNode = "%1 Row %2 names node '%3' that was not asked for";

// The rows of the columns a conversion reads: every column's element count
// (a single value counting as one row).
struct RowCount {
    uint32_t shortest = 0xFFFFFFFFu;
    uint32_t longest = 0;
    bool Unequal() const noexcept { return shortest != longest; }
    void Add(uint32_t count) noexcept
    {
        shortest = std::min(shortest, count);
        longest = std::max(longest, count);
    }
};

// `rows` with the counts of `columns` added.
RowCount CountRows(std::initializer_list<const ColumnView*> columns, RowCount rows = {}) noexcept
{
    for (const ColumnView* column : columns) {
        rows.Add(column->Count());
    }
    return rows;
}

// The number of rows read: that of the shortest column, a difference
// traced.
uint32_t RowsRead(const char* operation, const RowCount& rows)
{
    if (rows.Unequal()) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kUnequalColumns, operation,
                     rows.shortest, rows.longest);
    }
    return rows.shortest;
}

// A node reference of a node-read row: a missing one is the all-zero one.
CWqREF NodeRefOf(const WQVARIANT& value)
{
    if (value.vt == WQVT_REF) {
        return CWqREF(value.refVal);
    }
    // Any other type goes through the conversion, which can end without a reference. The cast
    // below gives the null a pointer type, so that the assignment from a REF pointer is chosen.
    CWqREF ref = VariantToREF(value);
    if (ref.Get() == nullptr) {
        ref = static_cast<const REF*>(nullptr);
    }
    return ref;
}

// The view paths of a new object, as strings from index 0 of a new array of
// variants; `paths` is an array of strings.
void WriteViewPaths(const WQVARIANT& paths, CWqSafeArray& out)
{
    ColumnView strings;
    // Paths that cannot be opened destroy what the array held before, so the caller does not keep
    // the paths of an earlier object.
    if (!strings.Open(paths)) {
        out.Destroy();
        return;
    }
    if (out.Create(WQVT_VARIANT, 1, strings.Count(), 0) != WQ_S_OK) {
        return;
    }
    void* data = nullptr;
    if (WQ_FAILED(WqSafeArrayAccessData(out.Get(), &data))) {
        return;
    }
    auto* elements = static_cast<WQVARIANT*>(data);
    for (uint32_t k = 0; k < strings.Count(); ++k) {
        // An element is read as a string only when it is one.
        const WQVARIANT element = strings.At(k);
        // An element that is null or no string becomes an empty string instead of being dropped,
        // so position k in the new array still matches position k in the source. The text is
        // copied because the new array must own its strings.
        const WQSTR text = element.vt == WQVT_STR ? element.strVal : nullptr;
        elements[k].vt = WQVT_STR;
        elements[k].strVal = text != nullptr ? WqCopyString(text) : WqCreateString(L"");
    }
    WqSafeArrayUnaccessData(out.Get());
}

// Puts a new object into the map, which then holds the only reference.
bool Insert(CPlantObjectMap& objects, CWqREF&& ref, CHmiPlantObject* object)
{
    // The reference is taken before the insertion and given back if that throws, which leaves the
    // object without an owner. The key must not be in the map yet: emplace would then insert
    // nothing and the added reference would belong to no entry. Both callers look the key up
    // first.
    object->AddRef();
    try {
        objects.emplace(std::move(ref), object);
    } catch (...) {
        object->Release();
        return false;
    }
    return true;
}

}  // namespace

WQRESULT CPlantModelDataHelper::PrepareReadNodes(const CNodeReadResult& nodes,
                                                 CWqSafeArray& viewPaths,
                                                 const std::shared_ptr<CHmiPlantModel>& model,
                                                 CPlantObjectMap& objects, CRowRules rules)
{
    // The handler traced why it rejected the answer.
    if (WQ_FAILED(nodes.rejected)) {
        return nodes.rejected;
    }
    const WQRESULT status = AnswerStatus(nodes.column[CNodeReadResult::kStatus].Get());
    if (WQ_FAILED(status)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 received error: %2",
                     kPrepareReadNodes, static_cast<uint32_t>(status));
        return status;
    }
    // The view paths give the number of rows.
    ColumnView paths;
    if (!paths.Open(nodes.column[CNodeReadResult::kViewPaths].Get())) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 No data Recived from CPM Source",
                     kPrepareReadNodes);
        return status;
    }
    ColumnView refs;
    ColumnView names;
    ColumnView secondNames;
    ColumnView types;
    ColumnView texts;
    ColumnView results;
    const bool opened = refs.Open(nodes.column[CNodeReadResult::kNodeRefs].Get()) &&
                        names.Open(nodes.column[CNodeReadResult::kNames].Get()) &&
                        secondNames.Open(nodes.column[CNodeReadResult::kSecondNames].Get()) &&
                        types.Open(nodes.column[CNodeReadResult::kTypeRefs].Get()) &&
                        texts.Open(nodes.column[CNodeReadResult::kTexts].Get()) &&
                        results.Open(nodes.column[CNodeReadResult::kResults].Get());
    const RowCount count = CountRows({&paths, &refs, &names, &types, &results});
    // No rows at all; rows in other columns than the view paths are missing
    // ones.
    if (paths.Count() == 0 && (!opened || !count.Unequal())) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 No data Recived from CPM Source",
                     kPrepareReadNodes);
        return status;
    }
    if (!opened) {
        return WQ_E_FAIL;
    }
    const uint32_t rows = RowsRead(kPrepareReadNodes, count);

    WQRESULT result = status;
    for (uint32_t i = 0; i < rows; ++i) {
        const int32_t rowResult = results.At(i).lVal;
        if (WQ_FAILED(rowResult)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 received error for node: %2",
                         kPrepareReadNodes, static_cast<uint32_t>(rowResult));
            continue;
        }
        CWqREF ref = NodeRefOf(refs.At(i));
        if (ref.IsEmpty()) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kRowWithoutNode, kPrepareReadNodes,
                         i);
            if (rules.strict) {
                return WQ_E_FAIL;
            }
            continue;
        }
        const CWqString name = ValueText(names.At(i));
        const CWqREF type = NodeRefOf(types.At(i));
        const WQVARIANT pathValue = paths.At(i);

        const auto known = objects.find(ref);
        if (known != objects.end()) {
            known->second->UpdateFromNode(name, type, pathValue);
            continue;
        }
        if (rules.mapNodesOnly) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kRowOfOtherNode, kPrepareReadNodes,
                         i, ref);
            if (rules.strict) {
                return WQ_E_FAIL;
            }
            continue;
        }
        CHmiPlantObject* const object =
            new (std::nothrow) CHmiPlantObject(model, ref, name, type, pathValue);
        if (object == nullptr) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                         "Creation of (PlantModel Node) id='%1', name='%2' failed", ref, name);
            continue;
        }
        if (!Insert(objects, std::move(ref), object)) {
            continue;
        }
        result = WQ_S_OK;
        if (pathValue.vt == ArrayType::kString) {
            WriteViewPaths(pathValue, viewPaths);
        }
    }
    // Rows are missing: what was read stays bounded, the answer fails.
    return count.Unequal() ? WQ_E_INVALIDARG : result;
}

WQRESULT CPlantModelDataHelper::PrepareReadView(const CBrowseResult& rows,
                                                const std::shared_ptr<CHmiPlantModel>& model,
                                                WQVARIANT* nodeIds, CPlantObjectMap& objects,
                                                std::vector<CWqREF>* refs, CRowRules rules,
                                                const std::vector<const REF*>* asked)
{
    return ReadView(rows, model, nodeIds, &objects, refs, rules, asked);
}

WQRESULT CPlantModelDataHelper::CollectViewReferences(const CBrowseResult& rows,
                                                      std::vector<CWqREF>* refs)
{
    return ReadView(rows, nullptr, nullptr, nullptr, refs, kAnyNodes, nullptr);
}

WQRESULT CPlantModelDataHelper::ReadView(const CBrowseResult& rows,
                                         const std::shared_ptr<CHmiPlantModel>& model,
                                         WQVARIANT* nodeIds, CPlantObjectMap* objects,
                                         std::vector<CWqREF>* refs, CRowRules rules,
                                         const std::vector<const REF*>* asked)
{
    // The handler traced why it rejected the answer.
    if (WQ_FAILED(rows.rejected)) {
        return rows.rejected;
    }
    const WQRESULT status = AnswerStatus(rows.column[CBrowseResult::kStatus].Get());
    if (WQ_FAILED(status)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 received error: << %2",
                     kPrepareReadView, static_cast<uint32_t>(status));
        return status;
    }
    // The first column gives the number of rows; only counted, so a browse
    // may have recorded its count instead of copying it.
    const CColumnRows counted = rows.countedRows.recorded
                                    ? rows.countedRows
                                    : CountColumn(rows.column[CBrowseResult::kNodeRefs].Get());
    ColumnView rowRefs;
    ColumnView browseNames;
    const bool haveRows = counted.opened;
    const bool opened = haveRows && rowRefs.Open(rows.column[CBrowseResult::kRowRefs].Get()) &&
                        browseNames.Open(rows.column[CBrowseResult::kBrowseNames].Get());
    RowCount first;
    first.Add(counted.count);
    const RowCount rowCount = CountRows({&rowRefs, &browseNames}, first);
    // No rows at all; rows in the other columns are missing ones.
    if (!haveRows || (counted.count == 0 && (!opened || !rowCount.Unequal()))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 No data Recived from Browsing Source", kPrepareReadView);
        return status;
    }
    if (!opened) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Unable to access SafeArray",
                     kPrepareReadView);
        return WQ_E_FAIL;
    }
    const uint32_t count = RowsRead(kPrepareReadView, rowCount);
    if (refs != nullptr) {
        // Made room for before the node ids are accessed, so that no append
        // below needs memory.
        refs->reserve(refs->size() + count);
    }
    CWqSafeArray ids;
    void* data = nullptr;
    if (nodeIds != nullptr && (ids.Create(WQVT_VARIANT, 1, count, 0) != WQ_S_OK ||
                               WQ_FAILED(WqSafeArrayAccessData(ids.Get(), &data)))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Unable to access SafeArray",
                     kPrepareReadView);
        return WQ_E_FAIL;
    }
    auto* const elements = static_cast<WQVARIANT*>(data);

    // Rows are missing: what is read stays bounded, the answer fails.
    WQRESULT result = rowCount.Unequal() ? WQ_E_INVALIDARG : status;
    for (uint32_t i = 0; i < count; ++i) {
        CWqREF ref = VariantToREF(rowRefs.At(i));
        const bool named = !ref.IsEmpty();
        if (named && asked != nullptr &&
            !std::binary_search(asked->begin(), asked->end(), ref.Get(), WQREFLess())) {
            // Neither read nor made: the browse was asked for other nodes.
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kRowOfOtherNode, kPrepareReadView, i,
                         ref);
            if (rules.strict) {
                result = WQ_E_FAIL;
                break;
            }
            continue;
        }
        if (named && elements != nullptr) {
            REF* copy = nullptr;
            if (WqCopyREF(ref.Get(), &copy) == WQ_S_OK) {
                elements[i].vt = WQVT_REF;
                elements[i].refVal = copy;
            }
        }
        if (refs != nullptr) {
            refs->push_back(ref);
        }
        if (!named) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kRowWithoutNode, kPrepareReadView,
                         i);
            if (rules.strict) {
                result = WQ_E_FAIL;
                break;
            }
            continue;
        }
        if (objects == nullptr) {
            // Only the references are collected: the row counts as made.
            result = rowCount.Unequal() ? result : WQ_S_OK;
            continue;
        }
        const CWqString name = ValueText(browseNames.At(i));
        const auto known = objects->find(ref);
        if (known != objects->end()) {
            known->second->SetBrowseName(name);
            continue;
        }
        CHmiPlantObject* const object = new (std::nothrow) CHmiPlantObject(model, ref, name);
        if (object == nullptr) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                         "Creation of (Plant object) id='%1', name='%2' failed", ref, name);
            continue;
        }
        if (Insert(*objects, std::move(ref), object) && !rowCount.Unequal()) {
            result = WQ_S_OK;
        }
    }
    if (nodeIds == nullptr) {
        return result;
    }
    WqSafeArrayUnaccessData(ids.Get());
    if (WQ_SUCCEEDED(WqVariantClear(nodeIds))) {
        nodeIds->vt = ArrayType::kVariant;
        nodeIds->parray = ids.Detach();
    }
    return result;
}

void CPlantModelDataHelper::ReleaseObjects(CPlantObjectMap& objects) noexcept
{
    // Taken out first: a release may end an object whose last owner reaches
    // back into the map's owner.
    CPlantObjectMap taken;
    taken.swap(objects);
    // The loop runs over the local map, so a release that changes the caller's map cannot
    // invalidate the iteration. The entries are not tested for null because Insert stores only
    // objects that were created.
    for (auto& entry : taken) {
        entry.second->Release();
    }
}

}  // namespace CCLumora
