// `child NAME CHILD...`: HMIPlantObject.GetChild on the object NAME for each
// child name, one line per child name with the found object's Name.

#include <string>

#include "host.h"

namespace lumora_host {

int RunChild(Session& session, const Args& args)
{
    if (args.size() < 2) {
        return Fail("'child' needs NAME CHILD... (try --help)");
    }
    const Args childNames(args.begin() + 1, args.end());
    return ForEachPlantObject(session, Args{args[0]}, [&](IWqDispatch* object) {
        int exitCode = kExitOk;
        for (const std::string& childName : childNames) {
            TStr text = TStr::FromUtf8(childName);
            TVar name;
            name.v.vt = WQVT_STR;
            name.v.strVal = text.s;
            TVar child;
            const WQRESULT got = lumora_support::CallMember(object, L"GetChild", WQ_INVOKE_METHOD,
                                                            &name.v, 1, &child.v);
            // The argument is lent: the string stays the TStr's.
            WqVariantInit(&name.v);
            if (got < 0) {
                exitCode = kExitNotFound;
            }
            PrintLine(childName.c_str(), got < 0 ? FailedWith(got) : NameOf(child));
        }
        return exitCode;
    });
}

}  // namespace lumora_host
