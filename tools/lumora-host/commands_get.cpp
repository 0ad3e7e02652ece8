// `get NAME...`: HMIPlantModel.GetPlantObject for each name, and what a
// script sees of the object.

#include <cstdio>

#include "host.h"

namespace lumora_host {

int RunGet(Session& session, const Args& names)
{
    int exitCode = kExitOk;
    for (const std::string& name : names) {
        Ptr<IWqDispatch> object;
        if (LookUpPlantObject(session, name, &object) != kExitOk) {
            exitCode = kExitNotFound;
            continue;
        }
        std::printf("%s\n", name.c_str());
        PrintPlantObject(object.get());
    }
    return exitCode;
}

}  // namespace lumora_host
