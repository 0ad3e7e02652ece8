/*
 * Turns the column-wise answers of the node-read and browse requests into plant objects in a map
 * owned by the caller. Both conversions check the answer's status, open the columns, settle a
 * common row count and then walk the rows, updating an object whose reference is already in the
 * map and inserting a new one otherwise. PrepareReadView and CollectViewReferences share ReadView
 * and differ only in which outputs they ask for. The map owns a reference on its objects until
 * ReleaseObjects gives them back.
 */
#include "orvanel/plantmodeldatahelper.h"

#include <algorithm>
#include <initializer_list>
#include <new>
#include <utility>

#include "framework/answerstatus.h"
#include "framework/arraytypes.h"
#include "framework/columnview.h"
#include "framework/tracing.h"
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

// The number of rows that every one of `columns` holds; a difference is
// traced.
uint32_t RowsRead(const char* operation, std::initializer_list<const ColumnView*> columns)
{
    // The start values lie at the opposite ends of the range, so the first column replaces both.
    // Columns of 5, 5 and 4 rows give 4, traced as 4 of 5. An empty list would return 0xFFFFFFFF,
    // so callers must pass at least one column.
    uint32_t shortest = 0xFFFFFFFFu;
    uint32_t longest = 0;
    for (const ColumnView* column : columns) {
        shortest = std::min(shortest, column->Count());
        longest = std::max(longest, column->Count());
    }
    if (shortest != longest) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, kUnequalColumns, operation, shortest,
                     longest);
    }
    return shortest;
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

// A text of a row: a string shared, an empty value as no string, any other
// value converted (no string when it does not convert).
CWqString TextOf(const WQVARIANT& value)
{
    if (value.vt == WQVT_STR) {
        return CWqString(value.strVal);
    }
    CWqString text;
    text.AssignFromVariant(value);
    return text;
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
                                                 CPlantObjectMap& objects)
{
    const WQRESULT status = AnswerStatus(nodes.column[CNodeReadResult::kStatus].Get());
    if (WQ_FAILED(status)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 received error: %2",
                     kPrepareReadNodes, static_cast<uint32_t>(status));
        return status;
    }
    // The view paths give the number of rows.
    ColumnView paths;
    // An answer without rows is traced as an error but returns its own non-negative status, so the
    // caller sees success and an unchanged map.
    if (!paths.Open(nodes.column[CNodeReadResult::kViewPaths].Get()) || paths.Count() == 0) {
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
    if (!refs.Open(nodes.column[CNodeReadResult::kNodeRefs].Get()) ||
        !names.Open(nodes.column[CNodeReadResult::kNames].Get()) ||
        !secondNames.Open(nodes.column[CNodeReadResult::kSecondNames].Get()) ||
        !types.Open(nodes.column[CNodeReadResult::kTypeRefs].Get()) ||
        !texts.Open(nodes.column[CNodeReadResult::kTexts].Get()) ||
        !results.Open(nodes.column[CNodeReadResult::kResults].Get())) {
        return WQ_E_FAIL;
    }
    // The second names and the texts had to open above, but the loop does not read them, so their
    // lengths do not limit the rows.
    const uint32_t rows = RowsRead(kPrepareReadNodes, {&paths, &refs, &names, &types, &results});

    // Only a newly inserted object turns this into WQ_S_OK. With a status of 1, an answer that
    // merely updates known objects returns 1, and one new object among them makes it 0.
    WQRESULT result = status;
    for (uint32_t i = 0; i < rows; ++i) {
        // A failed row is traced and passed over; it neither stops the rows after it nor changes
        // the returned result.
        const int32_t rowResult = results.At(i).lVal;
        if (WQ_FAILED(rowResult)) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 received error for node: %2",
                         kPrepareReadNodes, static_cast<uint32_t>(rowResult));
            continue;
        }
        CWqREF ref = NodeRefOf(refs.At(i));
        const CWqString name = TextOf(names.At(i));
        const CWqREF type = NodeRefOf(types.At(i));
        const WQVARIANT pathValue = paths.At(i);

        const auto known = objects.find(ref);
        if (known != objects.end()) {
            known->second->UpdateFromNode(name, type, pathValue);
            continue;
        }
        // Rows without a reference make no object, since they would all fall under one key.
        if (ref.IsEmpty()) {
            continue;
        }
        CHmiPlantObject* const object =
            new (std::nothrow) CHmiPlantObject(model, ref, name, type, pathValue);
        if (object == nullptr) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                         "Creation of (PlantModel Node) id='%1', name='%2' failed", ref, name);
            continue;
        }
        // The reference is moved into the map only here, after the constructor and the failure
        // trace have used it.
        if (!Insert(objects, std::move(ref), object)) {
            continue;
        }
        result = WQ_S_OK;
        // Known nodes have already left the loop body above. When a browse has put the nodes into
        // the map beforehand, reading them therefore updates the objects but leaves viewPaths
        // alone.
        if (pathValue.vt == ArrayType::kString) {
            WriteViewPaths(pathValue, viewPaths);
        }
    }
    return result;
}

WQRESULT CPlantModelDataHelper::PrepareReadView(const CBrowseResult& rows,
                                                const std::shared_ptr<CHmiPlantModel>& model,
                                                WQVARIANT* nodeIds, CPlantObjectMap& objects,
                                                std::vector<CWqREF>* refs)
{
    return ReadView(rows, model, nodeIds, &objects, refs);
}

WQRESULT CPlantModelDataHelper::CollectViewReferences(const CBrowseResult& rows,
                                                      std::vector<CWqREF>* refs)
{
    // The model may be null here because it is used only to construct objects, which does not
    // happen without a map.
    return ReadView(rows, nullptr, nullptr, nullptr, refs);
}

WQRESULT CPlantModelDataHelper::ReadView(const CBrowseResult& rows,
                                         const std::shared_ptr<CHmiPlantModel>& model,
                                         WQVARIANT* nodeIds, CPlantObjectMap* objects,
                                         std::vector<CWqREF>* refs)
{
    const WQRESULT status = AnswerStatus(rows.column[CBrowseResult::kStatus].Get());
    if (WQ_FAILED(status)) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 received error: << %2",
                     kPrepareReadView, static_cast<uint32_t>(status));
        return status;
    }
    // The first column gives the number of rows.
    ColumnView counted;
    if (!counted.Open(rows.column[CBrowseResult::kNodeRefs].Get()) || counted.Count() == 0) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                     "%1 No data Recived from Browsing Source", kPrepareReadView);
        return status;
    }
    ColumnView rowRefs;
    ColumnView browseNames;
    if (!rowRefs.Open(rows.column[CBrowseResult::kRowRefs].Get()) ||
        !browseNames.Open(rows.column[CBrowseResult::kBrowseNames].Get())) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Unable to access SafeArray",
                     kPrepareReadView);
        return WQ_E_FAIL;
    }
    const uint32_t count = RowsRead(kPrepareReadView, {&counted, &rowRefs, &browseNames});
    if (refs != nullptr) {
        // Made room for before the node ids are accessed, so that no append
        // below needs memory.
        refs->reserve(refs->size() + count);
    }
    CWqSafeArray ids;
    void* data = nullptr;
    // Without nodeIds the test stops at once, nothing is created or accessed, and data stays null.
    // The loop takes that null as the sign to skip the node-id array.
    if (nodeIds != nullptr && (ids.Create(WQVT_VARIANT, 1, count, 0) != WQ_S_OK ||
                               WQ_FAILED(WqSafeArrayAccessData(ids.Get(), &data)))) {
        LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError, "%1 Unable to access SafeArray",
                     kPrepareReadView);
        return WQ_E_FAIL;
    }
    auto* const elements = static_cast<WQVARIANT*>(data);

    WQRESULT result = status;
    for (uint32_t i = 0; i < count; ++i) {
        CWqREF ref = VariantToREF(rowRefs.At(i));
        const bool named = !ref.IsEmpty();
        if (named && elements != nullptr) {
            REF* copy = nullptr;
            // The array gets its own copy, because ref itself may be moved into the map below. If
            // copying fails, the element is left as created and the row still goes on to its
            // object.
            if (WqCopyREF(ref.Get(), &copy) == WQ_S_OK) {
                elements[i].vt = WQVT_REF;
                elements[i].refVal = copy;
            }
        }
        // Appended before the test for an empty reference, so row i always lands at the old size
        // plus i. Rows with references A, none and C append three entries, while only A and C can
        // become objects.
        if (refs != nullptr) {
            refs->push_back(ref);
        }
        if (!named) {
            continue;
        }
        if (objects == nullptr) {
            // Only the references are collected: the row counts as made.
            result = WQ_S_OK;
            continue;
        }
        const CWqString name = TextOf(browseNames.At(i));
        const auto known = objects->find(ref);
        // A reference that occurs twice in one answer yields a single object, which ends up with
        // the name from the later row.
        if (known != objects->end()) {
            known->second->SetBrowseName(name);
            continue;
        }
        // Only the name is known from a browse; PrepareReadNodes later finds the object by the
        // same reference and adds the type and the view paths.
        CHmiPlantObject* const object = new (std::nothrow) CHmiPlantObject(model, ref, name);
        if (object == nullptr) {
            LUMORA_TRACE(OrvanelTraceEngine, kTraceLevelError,
                         "Creation of (Plant object) id='%1', name='%2' failed", ref, name);
            continue;
        }
        if (Insert(*objects, std::move(ref), object)) {
            result = WQ_S_OK;
        }
    }
    if (nodeIds == nullptr) {
        return result;
    }
    // Access to the elements ends before the array is handed over. The caller's variant is cleared
    // only now, so the early returns above leave it as it was, and ids keeps the array until
    // Detach passes it on; if clearing fails, the array stays with ids.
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
