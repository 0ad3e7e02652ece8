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
// rows read, and the difference is traced.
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

class CPlantModelDataHelper {
public:
    CPlantModelDataHelper() = delete;

    // Makes or updates one plant object per node row (columns 1 node
    // references, 2 names, 4 type references, 6 view-path values, 7 per-node
    // results). `viewPaths` receives the plant-view paths of the last new
    // object whose view-path value is an array of strings, as type-50
    // variants from index 0; otherwise it is left as it was.
    // The status of the answer when it is negative; WQ_E_FAIL when a column
    // gives no data; 0 once an object was made; else the status.
    static WQRESULT PrepareReadNodes(const CNodeReadResult& nodes, CWqSafeArray& viewPaths,
                                     const std::shared_ptr<CHmiPlantModel>& model,
                                     CPlantObjectMap& objects);

    // Makes or names one plant object per browse row (columns 1 rows, 3
    // node references, 4 browse names). `nodeIds` is cleared and receives an
    // array of variants (0x2030) with one element per row read: the row's
    // node reference (type 51), or empty when the row has none. `refs`, when
    // given, gets every row's reference appended (an empty one for a row
    // without). With a negative status, no rows or a column without data,
    // `nodeIds` is left as it was.
    // The status of the answer when it is negative; WQ_E_FAIL when a column
    // gives no data; 0 once an object was made; else the status.
    static WQRESULT PrepareReadView(const CBrowseResult& rows,
                                    const std::shared_ptr<CHmiPlantModel>& model,
                                    WQVARIANT* nodeIds, CPlantObjectMap& objects,
                                    std::vector<CWqREF>* refs = nullptr);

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
                             CPlantObjectMap* objects, std::vector<CWqREF>* refs);
};

}  // namespace CCLumora
