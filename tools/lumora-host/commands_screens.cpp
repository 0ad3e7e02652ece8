// `screens NAME...`: HMIPlantObject.InstanceScreens of each object, one line
// per screen path, "(none)" for an empty result.

#include <cstdio>
#include <vector>

#include "host.h"

namespace lumora_host {

int RunScreens(Session& session, const Args& names)
{
    return ForEachPlantObject(session, names, [](IWqDispatch* object) {
        TVar screens;
        const WQRESULT got = lumora_support::GetMember(object, L"InstanceScreens", &screens.v);
        if (got < 0) {
            PrintLine("InstanceScreens", FailedWith(got));
            return kExitNotFound;
        }
        const std::vector<TVar> paths = ElementsOf(screens.v);
        if (paths.empty()) {
            std::printf("  (none)\n");
        }
        for (const TVar& path : paths) {
            std::printf("  %s\n", Describe(path.v).c_str());
        }
        return kExitOk;
    });
}

}  // namespace lumora_host
