// The steps that the plant model's searches share. Each search has its own
// file: hmiplantmodel_searchbytype.cpp, hmiplantmodel_searchbypropertynames.cpp
// and hmiplantmodel_searchbyexpression.cpp; the shared steps are in
// hmiplantmodel_search.cpp.
//
// Each search finds node references first (a browse of a path or of type names,
// or a query of the plant-model source), reads those nodes and turns the
// answers into plant objects in the object map, and hands the selected objects
// to the script as one array of script objects in map order (by node
// reference). Filters are kept in WQREFLess order (ordered sets or sorted
// vectors), so that a search costs O(n log n) in the number of nodes it meets.
// Two-pass searches (a path and the path followed by "/*") keep what the first
// pass found when the second fails with a status of the source; an answer that
// the module rejects (a handler's rejection, columns of unequal length) fails
// the search in any pass. Stray rows (no node, or a node the read did not ask
// for) are skipped and traced.
#pragma once

#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

#include "framework/durationtrace.h"
#include "framework/resultcodes.h"
#include "framework/wqref.h"
#include "framework/wqvariant.h"
#include "orvanel/cpmsourcehandler.h"
#include "orvanel/hmiplantmodel.h"
#include "orvanel/plantmodeldatahelper.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// How a search ends. `early`: without result and duration line, with last
// error PLANTMODEL_E_FAILED whatever `code` says.
struct SearchEnd {
    WQRESULT code;
    bool early = false;
};

inline SearchEnd EarlyEnd(WQRESULT code = PLANTMODEL_E_FAILED) noexcept
{
    return {code, true};
}

// The work of each search between the copies of its arguments and its end,
// and the steps the searches share. The model's fields are the searches'
// (they run on the script thread, one at a time).
class CHmiPlantModel::Searches {
public:
    static SearchEnd ByType(CHmiPlantModel& model, const CWqVariant& typeName,
                            const CWqVariant& path, CWqVariant* found);
    static SearchEnd ByPropertyNames(CHmiPlantModel& model, CWqVariant& names,
                                     const CWqVariant& view, CWqVariant* found);
    static SearchEnd ByExpression(CHmiPlantModel& model, CWqVariant& expressions,
                                  const CWqVariant& plantType, const CWqVariant& propertyNames,
                                  CWqVariant& scope, CWqVariant* found);

    // A search: its steps (`work`, giving its end) once the arguments are
    // copied, running out of memory as a failure, then its end.
    template <class Work>
    static WQRESULT Run(CHmiPlantModel& model, WQRESULT copied, CWqVariant& found,
                        WQVARIANT* result, const CDurationTrace* duration, const Work& work)
    {
        SearchEnd end{copied};
        if (WQ_SUCCEEDED(copied)) {
            try {
                end = work();
            } catch (const std::bad_alloc&) {
                end = {WQ_E_OUTOFMEMORY};
            }
        }
        return End(model, end, found, result, duration);
    }

    // The end of a search: the result into the caller's variant, the last
    // error, the object map emptied, the duration line (when timed), the
    // code converted for scripts.
    static WQRESULT End(CHmiPlantModel& model, const SearchEnd& end, CWqVariant& found,
                        WQVARIANT* result, const CDurationTrace* duration);

    // Copies of the script's arguments; a by-reference argument is copied as
    // the value it refers to. Null arguments give WQ_E_POINTER.
    static WQRESULT CopyArguments(
        std::initializer_list<std::pair<const WQVARIANT*, CWqVariant*>> arguments);
    // `*to` := a copy of `from`; the copy's status.
    static WQRESULT CopyValue(const CWqVariant& from, CWqVariant* to) noexcept;
    // True for an array of variants: the array flag and element type 48 on
    // the value and on the array behind it (through the pointer when by
    // reference).
    static bool IsVariantArray(const WQVARIANT& value) noexcept;
    // Both references present and holding the same numbers. An absent one
    // equals nothing.
    static bool SameReference(const CWqREF& a, const CWqREF& b) noexcept;
    // A pass's status joined to what earlier passes gave: once a pass has
    // succeeded, later failures do not change the code; before that each
    // pass's status replaces it.
    static void JoinPass(WQRESULT status, WQRESULT* code, bool* succeeded) noexcept;
    // `*out` := the result array: the objects of the map (of the type
    // `typeFilter` when given) as type-53 elements with one reference each,
    // in map order; left empty when none is selected.
    static WQRESULT ResultOf(const CPlantObjectMap& objects, const CWqREF* typeFilter,
                             CWqVariant* out);
    // The nodes that the view-node-id variant names, read into the object
    // map (rows of other nodes skipped). The code of the read or the
    // conversion.
    static WQRESULT ReadViewNodes(CHmiPlantModel& model, CCpmSourceHandler& reader,
                                  const std::shared_ptr<CHmiPlantModel>& self);

private:
    // The reference of a node type, through the name resolver.
    static bool ResolveType(CHmiPlantModel& model, const CWqVariant& typeName, CWqREF* type);
};

}  // namespace CCLumora
