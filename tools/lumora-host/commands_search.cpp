// The plant model's searches, each printing the objects it found as `get`
// prints one (for find-props the program's --view is the search's view):
//   `find-type TYPE [PATH]`                  HMIPlantModel.GetPlantObjectsByType
//   `find-props NAME... [--view VIEW]`       HMIPlantModel.GetPlantObjectsByPropertyNames
//   `query EXPRESSION... [--type T] [--props P] [--path PATH]`
//                                            HMIPlantModel.GetPlantObjectsByExpression

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "host.h"

namespace lumora_host {

namespace {

TVar Text(const std::string& text)
{
    TStr owned = TStr::FromUtf8(text);
    TVar value;
    value.v.vt = WQVT_STR;
    value.v.strVal = owned.s;
    owned.s = nullptr;
    return value;
}

// An array of variants holding the texts.
TVar TextList(const std::vector<std::string>& texts)
{
    TVar list;
    const WQSAFEARRAYBOUND bound{static_cast<uint32_t>(texts.size()), 0};
    WQSAFEARRAY* array = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    if (array == nullptr) {
        return list;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        TVar element = Text(texts[i]);
        WqSafeArrayPutElement(array, &index, &element.v);
    }
    list.v.vt = WQVT_ARRAY | WQVT_VARIANT;
    list.v.parray = array;
    return list;
}

// Takes "--name VALUE" out of `args`; false with a message when the value
// is missing.
bool TakeOption(Args* args, const char* name, std::string* value, bool* given, std::string* error)
{
    for (size_t i = 0; i < args->size(); ++i) {
        if ((*args)[i] != name) {
            continue;
        }
        if (i + 1 >= args->size()) {
            *error = std::string(name) + " needs a value";
            return false;
        }
        *value = (*args)[i + 1];
        *given = true;
        args->erase(args->begin() + static_cast<std::ptrdiff_t>(i),
                    args->begin() + static_cast<std::ptrdiff_t>(i) + 2);
        return true;
    }
    return true;
}

// False with a message when an argument looks like an option.
bool NoOptionsLeft(const char* command, const Args& args, std::string* error)
{
    for (const std::string& arg : args) {
        if (arg.rfind("--", 0) == 0) {
            *error = std::string(command) + ": unknown option '" + arg + "'";
            return false;
        }
    }
    return true;
}

// Calls the search and prints what it found: "<what>: N found" and each
// object as `get` prints one, or "<what>: nothing found", or the failure.
int SearchAndPrint(Session& session, const wchar_t* member, const std::string& what,
                   std::vector<WQVARIANT> args)
{
    TVar result;
    const WQRESULT called =
        lumora_support::CallMember(session.plantModel, member, WQ_INVOKE_METHOD, args.data(),
                                   static_cast<uint32_t>(args.size()), &result.v);
    if (called < 0) {
        std::printf("%s: %s\n", what.c_str(), FailedWith(called).c_str());
        return kExitNotFound;
    }
    uint32_t count = 0;
    if (result.v.vt == (WQVT_ARRAY | WQVT_VARIANT) && result.v.parray != nullptr) {
        WqSafeArrayGetElementCount(result.v.parray, 0, &count);
    }
    if (count == 0) {
        std::printf("%s: nothing found\n", what.c_str());
        return kExitNotFound;
    }
    std::printf("%s: %u found\n", what.c_str(), count);
    for (uint32_t i = 0; i < count; ++i) {
        TVar element;
        const int32_t index = static_cast<int32_t>(i);
        WqSafeArrayGetElement(result.v.parray, &index, &element.v);
        Ptr<IWqDispatch> object = lumora_support::ObjectIn(element);
        if (!object) {
            continue;
        }
        TVar name;
        lumora_support::GetMember(object.get(), L"Name", &name.v);
        std::printf("\n%s\n", Describe(name.v).c_str());
        PrintPlantObject(object.get());
    }
    return kExitOk;
}

std::string Joined(const Args& args)
{
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

}  // namespace

int RunFindType(Session& session, const Args& args)
{
    std::string error;
    if (!NoOptionsLeft("find-type", args, &error)) {
        return Fail(error);
    }
    if (args.empty() || args.size() > 2) {
        return Fail("'find-type' needs TYPE [PATH]");
    }
    TVar type = Text(args[0]);
    TVar path = args.size() > 1 ? Text(args[1]) : TVar();
    return SearchAndPrint(session, L"GetPlantObjectsByType", Joined(args), {type.v, path.v});
}

int RunFindProps(Session& session, const Args& given)
{
    const Args& names = given;
    std::string error;
    if (!NoOptionsLeft("find-props", names, &error)) {
        return Fail(error);
    }
    if (names.empty()) {
        return Fail("'find-props' needs NAME...");
    }
    // The program's --view is the search's view here.
    TVar list = TextList(names);
    TVar viewArg = session.view != nullptr ? Text(*session.view) : TVar();
    std::string what = Joined(names);
    if (session.view != nullptr) {
        what += " --view " + *session.view;
    }
    return SearchAndPrint(session, L"GetPlantObjectsByPropertyNames", what, {list.v, viewArg.v});
}

int RunQuery(Session& session, const Args& given)
{
    Args expressions = given;
    std::string type;
    std::string properties;
    std::string path;
    bool hasType = false;
    bool hasProperties = false;
    bool hasPath = false;
    std::string error;
    if (!TakeOption(&expressions, "--type", &type, &hasType, &error) ||
        !TakeOption(&expressions, "--props", &properties, &hasProperties, &error) ||
        !TakeOption(&expressions, "--path", &path, &hasPath, &error) ||
        !NoOptionsLeft("query", expressions, &error)) {
        return Fail(error);
    }
    if (expressions.empty()) {
        return Fail("'query' needs EXPRESSION...");
    }
    // The method's arguments: the expressions, the plant type, the property
    // names and, when given, the path (the fourth).
    TVar list = TextList(expressions);
    TVar typeArg = Text(type);
    TVar propertiesArg = Text(properties);
    TVar pathArg = Text(path);
    std::vector<WQVARIANT> args{list.v, typeArg.v, propertiesArg.v};
    if (hasPath) {
        args.push_back(pathArg.v);
    }
    return SearchAndPrint(session, L"GetPlantObjectsByExpression", Joined(given), args);
}

}  // namespace lumora_host
