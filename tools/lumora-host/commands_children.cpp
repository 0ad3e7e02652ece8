// `children NAME...`: HMIPlantObject.Children of each object, one line per
// child (its Name), in the order the script gets them.

#include <cstdio>

#include "host.h"

namespace lumora_host {

int RunChildren(Session& session, const Args& names)
{
    return ForEachPlantObject(session, names, [](IWqDispatch* object) {
        TVar children;
        const WQRESULT got = lumora_support::GetMember(object, L"Children", &children.v);
        if (got < 0) {
            PrintLine("Children", FailedWith(got));
            return kExitNotFound;
        }
        for (const TVar& child : ElementsOf(children.v)) {
            std::printf("  %s\n", NameOf(child).c_str());
        }
        return kExitOk;
    });
}

}  // namespace lumora_host
