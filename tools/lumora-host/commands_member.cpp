// `member NAME ACCESS...`: the members of one plant object that a script
// reaches by name, the object-type extensions among them. Each access goes
// through GetIDsOfNames and Invoke:
//   M        get M
//   M.S      get M, then get S on the value
//   M()      call M without arguments
//   M=TEXT   put TEXT (a string) into M
// Prints the value as a user reads it (a LastError read as a result code), or
// the code the script gets.

#include <cstdio>
#include <string>

#include "host.h"

namespace lumora_host {

namespace {

// One access; the code the script gets, the value in *value.
WQRESULT Access(IWqDispatch* object, const std::string& access, TVar* value)
{
    std::wstring text;
    if (!WideOf(access, &text)) {
        return WQ_E_INVALIDARG;
    }
    const size_t equals = text.find(L'=');
    if (equals != std::wstring::npos) {
        const std::wstring member = text.substr(0, equals);
        TVar argument;
        argument.v.vt = WQVT_STR;
        argument.v.strVal = WqCreateString(text.c_str() + equals + 1);
        return lumora_support::CallMember(object, member.c_str(), WQ_INVOKE_PROPERTYPUT,
                                          &argument.v, 1, &value->v);
    }
    if (text.size() > 2 && text.compare(text.size() - 2, 2, L"()") == 0) {
        const std::wstring member = text.substr(0, text.size() - 2);
        return lumora_support::CallMember(object, member.c_str(), WQ_INVOKE_METHOD, nullptr, 0,
                                          &value->v);
    }
    const size_t dot = text.find(L'.');
    if (dot == std::wstring::npos) {
        return lumora_support::GetMember(object, text.c_str(), &value->v);
    }
    TVar first;
    const WQRESULT got = lumora_support::GetMember(object, text.substr(0, dot).c_str(), &first.v);
    if (got < 0) {
        return got;
    }
    const Ptr<IWqDispatch> inner = lumora_support::ObjectIn(first);
    if (!inner) {
        return WQ_E_NOINTERFACE;
    }
    return lumora_support::GetMember(inner.get(), text.substr(dot + 1).c_str(), &value->v);
}

// Whether an access reads a result code: LastError, of the object ("M") or of
// a member's value ("M.S").
bool ReadsResultCode(const std::string& access)
{
    const size_t dot = access.find('.');
    return (dot == std::string::npos ? access : access.substr(dot + 1)) == "LastError";
}

}  // namespace

int RunMember(Session& session, const Args& args)
{
    if (args.size() < 2) {
        return Fail("'member' needs NAME ACCESS... (try --help)");
    }
    Ptr<IWqDispatch> object;
    if (LookUpPlantObject(session, args[0], &object) != kExitOk) {
        return kExitNotFound;
    }
    std::printf("%s\n", args[0].c_str());
    int exitCode = kExitOk;
    for (size_t i = 1; i < args.size(); ++i) {
        TVar value;
        const WQRESULT code = Access(object.get(), args[i], &value);
        if (code < 0) {
            exitCode = kExitNotFound;
            PrintLine(args[i].c_str(), FailedWith(code));
        } else {
            PrintLine(args[i].c_str(),
                      ReadsResultCode(args[i]) ? DescribeCode(value.v) : Describe(value.v));
        }
    }
    return exitCode;
}

}  // namespace lumora_host
