// `get NAME...`: HMIPlantModel.GetPlantObject for each name, and what a
// script sees of the object.

#include "host.h"

namespace lumora_host {

int RunGet(Session& session, const Args& names)
{
    return ForEachPlantObject(session, names, [](IWqDispatch* object) {
        PrintPlantObject(object);
        return kExitOk;
    });
}

}  // namespace lumora_host
