// `parent NAME...`: HMIPlantObject.Parent of each object, printed as `get`
// prints the Name and CurrentPlantView of an object.

#include "host.h"

namespace lumora_host {

int RunParent(Session& session, const Args& names)
{
    return ForEachPlantObject(session, names, [](IWqDispatch* object) {
        TVar parent;
        const WQRESULT got = lumora_support::GetMember(object, L"Parent", &parent.v);
        Ptr<IWqDispatch> found = lumora_support::ObjectIn(parent);
        if (got < 0 || !found) {
            PrintLine("Parent", got < 0 ? FailedWith(got) : "(none)");
            return kExitNotFound;
        }
        PrintNameAndView(found.get());
        return kExitOk;
    });
}

}  // namespace lumora_host
