// Conversion of the sources' answers into plant objects.
//
// PrepareReadNodes takes the node-read block of the plant-model source
// handler, PrepareReadView the browse block of the browsing source handler.
// Both keep the plant objects in a map that the caller owns, keyed by node
// reference: a node not yet in the map becomes a new plant object, a node
// already in it updates the existing object. A typical operation browses a
// path with PrepareReadView (which also yields the node references to read),
// reads those nodes, and completes the same objects with PrepareReadNodes;
// at its end it empties the map with ReleaseObjects.
//
// Every column is read only within its own element count, by its own
// element type; a single value counts as one row. When the columns a
// conversion reads differ in length, the shortest one sets the number of
// rows read, the difference is traced, and the conversion fails with
// WQ_E_INVALIDARG: rows are missing. An answer the handler rejected
// (its block's `rejected`) fails the conversion with that code, before
// anything is read.
//
// A stray row names no node (a null or all-zero reference) or a node the
// request did not ask for: where it asked for the nodes of the map, one
// outside it; where a browse asked for node references, another one. The caller's
// CRowRules say whether such a row fails the conversion (WQ_E_FAIL: a
// member that gives one object) or is skipped and traced at level 2 (a
// member that gives a list).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "framework/wqref.h"
#include "framework/wqsafearray.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CHmiPlantModel;
class CHmiPlantObject;
struct CNodeReadResult;
struct CBrowseResult;

// Plant objects by node reference; the map holds one reference on every
// object in it.
using CPlantObjectMap = std::map<CWqREF, CHmiPlantObject*, WQREFLess>;

// How a conversion treats stray rows.
struct CRowRules {
    // The request asked for the nodes of the map: a node-read row of any
    // other node is stray. Otherwise such a row makes a new object.
    bool mapNodesOnly;
    // A stray row fails the conversion with WQ_E_FAIL; otherwise it is
    // skipped and traced at level 2.
    bool strict;
};

// A node read by name whose one object the caller returns (GetPlantObject).
inline constexpr CRowRules kOneNodeByName{false, true};
// A browse and read of the map's nodes whose one object the caller returns
// (Parent, GetChild).
inline constexpr CRowRules kOneOfTheNodes{true, true};
// A browse and read of the map's nodes that the caller returns as a list
// (Children, the searches).
inline constexpr CRowRules kListOfTheNodes{true, false};
// Any node makes an object; stray rows are skipped and traced.
inline constexpr CRowRules kAnyNodes{false, false};

class CPlantModelDataHelper {
public:
    CPlantModelDataHelper() = delete;

    // Makes or updates one plant object per node row (columns 1 node
    // references, 2 names, 4 type references, 6 view-path values, 7 per-node
    // results). `viewPaths` receives the plant-view paths of the last new
    // object whose view-path value is an array of strings, as type-50
    // variants from index 0; otherwise it is left as it was.
    // The rejection code of a rejected answer; the status of the answer
    // when it is negative; WQ_E_FAIL when a column gives no data or a stray
    // row meets strict `rules`; WQ_E_INVALIDARG for columns of unequal
    // length; 0 once an object was made; else the status.
    static WQRESULT PrepareReadNodes(const CNodeReadResult& nodes, CWqSafeArray& viewPaths,
                                     const std::shared_ptr<CHmiPlantModel>& model,
                                     CPlantObjectMap& objects, CRowRules rules = kAnyNodes);

    // Makes or names one plant object per browse row (columns 1 rows, 3
    // node references, 4 browse names). `nodeIds` is cleared and receives an
    // ArrayType::kVariant array with one element per row read: the row's
    // node reference (type 51), or empty when the row has none. `refs`, when
    // given, gets every row's reference appended (an empty one for a row
    // without). With a negative status, no rows or a column without data,
    // `nodeIds` is left as it was. A null `nodeIds` makes no node-id array.
    // `asked`, for a browse of node references: those references, sorted
    // by WQREFLess; a row of another node is stray (it gets no node id and
    // makes no object).
    // The rejection code of a rejected answer; the status of the answer
    // when it is negative; WQ_E_FAIL when a column gives no data or a stray
    // row meets strict `rules`; WQ_E_INVALIDARG for columns of unequal
    // length; 0 once an object was made; else the status.
    static WQRESULT PrepareReadView(const CBrowseResult& rows,
                                    const std::shared_ptr<CHmiPlantModel>& model,
                                    WQVARIANT* nodeIds, CPlantObjectMap& objects,
                                    std::vector<CWqREF>* refs = nullptr,
                                    CRowRules rules = kAnyNodes,
                                    const std::vector<const REF*>* asked = nullptr);

    // What PrepareReadView gives `refs` and returns when it starts with an
    // empty map, with the same traces, without making plant objects or a
    // node-id array.
    static WQRESULT CollectViewReferences(const CBrowseResult& rows, std::vector<CWqREF>* refs);

    // Empties the map, releasing every object once.
    static void ReleaseObjects(CPlantObjectMap& objects) noexcept;

private:
    // PrepareReadView; without `objects` no object is made, without
    // `nodeIds` no node-id array.
    static WQRESULT ReadView(const CBrowseResult& rows,
                             const std::shared_ptr<CHmiPlantModel>& model, WQVARIANT* nodeIds,
                             CPlantObjectMap* objects, std::vector<CWqREF>* refs, CRowRules rules,
                             const std::vector<const REF*>* asked);
};

}  // namespace CCLumora
