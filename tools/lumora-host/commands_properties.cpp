// The property commands:
//   `props NAME [--async] [PROPERTY...]`: HMIPlantObject.GetProperties (the
//     names as a filter; none: all), then the set's Read (or ReadAsync), and
//     per property in Item order its Name, Value, QualityCode, TimeStamp
//     (UTC) and LastError;
//   `read NAME PROPERTY...`: each property's own Read, printed the same way;
//   `write NAME [--async] PROPERTY=VALUE...`: each Value put as text (the
//     source converts it), then the set's Write (or WriteAsync), and each
//     property's LastError.
// Exit 1 when a look-up, a request or a row failed.

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "hmishd/scriptobject.h"
#include "host.h"
#include "memruntime/scriptservices_testing.h"

namespace lumora_host {

namespace {

using lumora_support::CallMember;
using lumora_support::GetMember;

// The five members of a property; false when its LastError is not 0.
bool PrintProperty(IWqDispatch* property)
{
    TVar name, value, quality, time, error;
    GetMember(property, L"Name", &name.v);
    GetMember(property, L"Value", &value.v);
    GetMember(property, L"QualityCode", &quality.v);
    GetMember(property, L"TimeStamp", &time.v);
    GetMember(property, L"LastError", &error.v);
    std::printf("  %s\n", Describe(name.v).c_str());
    PrintLine("  Value", Describe(value.v));
    PrintLine("  QualityCode", Describe(quality.v));
    PrintLine("  TimeStamp", Describe(time.v));
    PrintLine("  LastError", DescribeCode(error.v));
    // Compared with 0 rather than tested for a negative value, so a positive code such as 1 also
    // counts as a failed row, unlike the `got < 0` checks on calls.
    return error.v.ulVal == 0;
}

// A filter of the names given (an array of variants), or none.
TVar NameFilter(const std::vector<std::string>& names)
{
    TVar filter;
    // With no names the variant stays empty, and PropertySet then passes an argument count of 0,
    // so GetProperties is called without a filter.
    if (names.empty()) {
        return filter;
    }
    WQSAFEARRAYBOUND bound{static_cast<uint32_t>(names.size()), 0};
    WQSAFEARRAY* array = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    if (array == nullptr) {
        return filter;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        TStr text = TStr::FromUtf8(names[i]);
        // A plain WQVARIANT on purpose: it borrows the string of `text`, which frees it at the end
        // of each round. A TVar here would clear the same string a second time. The array keeps
        // its own copy.
        WQVARIANT element;
        WqVariantInit(&element);
        element.vt = WQVT_STR;
        element.strVal = text.s;
        const int32_t index = static_cast<int32_t>(i);
        WqSafeArrayPutElement(array, &index, &element);
    }
    // From here the TVar owns the array and clears it, so the filter must live until GetProperties
    // has returned.
    filter.v.vt = WQVT_ARRAY | WQVT_VARIANT;
    filter.v.parray = array;
    return filter;
}

// The property set of `object` for `names`, or null (printed).
Ptr<IWqDispatch> PropertySet(IWqDispatch* object, const std::vector<std::string>& names)
{
    TVar filter = NameFilter(names);
    TVar result;
    const WQRESULT got = CallMember(object, L"GetProperties", WQ_INVOKE_METHOD, &filter.v,
                                    names.empty() ? 0 : 1, &result.v);
    // A failed call and a call that returned no object both end in a null set with a line already
    // printed, so callers only choose the exit code.
    if (got < 0) {
        PrintLine("GetProperties", FailedWith(got));
        return Ptr<IWqDispatch>();
    }
    Ptr<IWqDispatch> set = lumora_support::ObjectIn(result);
    if (!set) {
        std::printf("  (no properties)\n");
    }
    return set;
}

// The set's properties in Item order.
std::vector<Ptr<IWqDispatch>> ItemOrder(IWqDispatch* set)
{
    std::vector<Ptr<IWqDispatch>> properties;
    // Item counts from 1, and the first position it refuses ends the walk. For a set of two,
    // Item(1) and Item(2) are collected and the failing Item(3) returns them. An integer key
    // selects by position; RunWrite uses a string key to select by name.
    for (int32_t position = 1;; ++position) {
        TVar key, item;
        key.v.vt = WQVT_I4;
        key.v.lVal = position;
        if (CallMember(set, L"Item", WQ_INVOKE_METHOD, &key.v, 1, &item.v) < 0) {
            return properties;
        }
        properties.push_back(lumora_support::ObjectIn(item));
    }
}

// Read, Write, ReadAsync or WriteAsync of the set; false when it failed.
bool RunRequest(IWqDispatch* set, const wchar_t* member, bool async)
{
    TVar result;
    const WQRESULT got = CallMember(set, member, WQ_INVOKE_METHOD, nullptr, 0, &result.v);
    // Narrows character by character, which is enough because the callers pass plain ASCII
    // literals such as L"ReadAsync".
    std::string label(member, member + std::char_traits<wchar_t>::length(member));
    if (got < 0) {
        PrintLine(label.c_str(), FailedWith(got));
        return false;
    }
    // A synchronous request is finished when the call returns. True means only that the request
    // itself went through; how each property fared is in its LastError, which the callers read
    // next.
    if (!async) {
        return true;
    }
    // An async call that succeeded has merely started. Its outcome comes through the promise, so a
    // result of another type, or an object that is not the test runtime's promise, counts as
    // failure.
    auto* promise =
        result.v.vt == WQVT_UNKNOWN ? MemRuntime::AsTestPromise(result.v.punkVal) : nullptr;
    if (promise == nullptr) {
        PrintLine(label.c_str(), "no promise");
        return false;
    }
    // Blocks for at most 40 seconds. The snapshot is taken only after this wait succeeds, so a
    // state other than Rejected can be read as resolved below.
    if (!promise->WaitSettled(std::chrono::seconds(40))) {
        PrintLine(label.c_str(), "promise not settled");
        return false;
    }
    const MemRuntime::PromiseSnapshot settled = promise->Snapshot();
    if (settled.state == MemRuntime::PromiseState::Rejected) {
        PrintLine(label.c_str(), "promise rejected with " + Hex(settled.rejectCode));
        return false;
    }
    PrintLine(label.c_str(), "promise resolved with the set");
    return true;
}

// The script's end for a plant object: Dispose lets go of the properties of
// its last query (which hold the object), as the runtime does.
void Dispose(IWqDispatch* object)
{
    Ptr<IScriptDispose> dispose;
    // An object that does not offer IScriptDispose is left as it is.
    if (object->QueryInterface(IID_IScriptDispose, reinterpret_cast<void**>(dispose.Out())) >= 0) {
        dispose->Dispose();
    }
}

// Runs `use` on the object, then disposes of it.
template <class Use>
auto Disposing(Use use)
{
    // `use` is captured by value because the returned lambda outlives this function's parameter.
    // Dispose runs after `use` has returned, when the set and property pointers local to it are
    // already released, and the exit code is kept across that call.
    return [use](IWqDispatch* object) {
        const int code = use(object);
        Dispose(object);
        return code;
    };
}

// Takes "--async" off `args`.
bool TakeAsync(Args* args)
{
    // The option is accepted at any position, even repeated, and the other arguments close up in
    // order: P --async Speed becomes P Speed, with true returned.
    bool async = false;
    Args rest;
    for (std::string& arg : *args) {
        if (arg == "--async") {
            async = true;
        } else {
            rest.push_back(std::move(arg));
        }
    }
    *args = std::move(rest);
    return async;
}

}  // namespace

int RunProps(Session& session, const Args& given)
{
    Args args = given;
    // Taken off before the arguments are counted, so that `props --async` alone is still refused
    // for want of a NAME and args[0] is the object's name.
    const bool async = TakeAsync(&args);
    if (args.empty()) {
        return Fail("'props' needs NAME");
    }
    const std::vector<std::string> names(args.begin() + 1, args.end());
    return ForEachPlantObject(session, {args[0]}, Disposing([&](IWqDispatch* object) {
                                  Ptr<IWqDispatch> set = PropertySet(object, names);
                                  if (!set) {
                                      return names.empty() ? kExitOk : kExitNotFound;
                                  }
                                  bool ok =
                                      RunRequest(set.get(), async ? L"ReadAsync" : L"Read", async);
                                  // The rows are printed even when the request failed, so the user
                                  // still sees each property's state and LastError.
                                  for (const Ptr<IWqDispatch>& property : ItemOrder(set.get())) {
                                      // PrintProperty stands on the left of && so that it runs for
                                      // every property; the other way round, the first failure
                                      // would suppress the remaining rows.
                                      ok = PrintProperty(property.get()) && ok;
                                  }
                                  return ok ? kExitOk : kExitNotFound;
                              }));
}

int RunRead(Session& session, const Args& args)
{
    if (args.size() < 2) {
        return Fail("'read' needs NAME and PROPERTY");
    }
    const std::vector<std::string> names(args.begin() + 1, args.end());
    return ForEachPlantObject(session, {args[0]}, Disposing([&](IWqDispatch* object) {
                                  Ptr<IWqDispatch> set = PropertySet(object, names);
                                  if (!set) {
                                      return kExitNotFound;
                                  }
                                  bool ok = true;
                                  for (const Ptr<IWqDispatch>& property : ItemOrder(set.get())) {
                                      TVar value;
                                      const WQRESULT got =
                                          CallMember(property.get(), L"Read", WQ_INVOKE_METHOD,
                                                     nullptr, 0, &value.v);
                                      // Printed after the property's Read, so the row shows what
                                      // that call left behind, and printed also when it failed.
                                      // The failure code then follows the row it belongs to.
                                      ok = PrintProperty(property.get()) && ok;
                                      if (got < 0) {
                                          PrintLine("  Read", FailedWith(got));
                                          ok = false;
                                      }
                                  }
                                  return ok ? kExitOk : kExitNotFound;
                              }));
}

int RunWrite(Session& session, const Args& given)
{
    Args args = given;
    const bool async = TakeAsync(&args);
    if (args.size() < 2) {
        return Fail("'write' needs NAME and PROPERTY=VALUE");
    }
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (size_t i = 1; i < args.size(); ++i) {
        // Splits at the first '=', so Note=a=b gives the name Note and the value a=b, and Speed=
        // gives an empty value. An argument like =5 has no name and is refused. All pairs are
        // checked before the object is looked up, so a malformed one stops the command with
        // nothing written.
        const size_t equals = args[i].find('=');
        if (equals == std::string::npos || equals == 0) {
            return Fail("write: '" + args[i] + "' is not PROPERTY=VALUE");
        }
        // names and values stay parallel: the same index in both belongs to one pair.
        names.push_back(args[i].substr(0, equals));
        values.push_back(args[i].substr(equals + 1));
    }
    return ForEachPlantObject(
        session, {args[0]}, Disposing([&](IWqDispatch* object) {
            // The set is limited to the named properties, so the single Write below covers no
            // others.
            Ptr<IWqDispatch> set = PropertySet(object, names);
            if (!set) {
                return kExitNotFound;
            }
            for (size_t i = 0; i < names.size(); ++i) {
                TStr name = TStr::FromUtf8(names[i]);
                TStr text = TStr::FromUtf8(values[i]);
                TVar key, item, ignored;
                key.v.vt = WQVT_STR;
                key.v.strVal = name.s;
                const WQRESULT found =
                    CallMember(set.get(), L"Item", WQ_INVOKE_METHOD, &key.v, 1, &item.v);
                WqVariantInit(&key.v);  // the text stays name's
                Ptr<IWqDispatch> property = lumora_support::ObjectIn(item);
                if (found < 0 || !property) {
                    std::printf("  %s: not a property\n", names[i].c_str());
                    // An unknown name does not stop the others from being written; the count
                    // compared at the end makes the exit code reflect it.
                    continue;
                }
                // Needs no reset after the call, unlike `key`: a plain WQVARIANT clears nothing,
                // and `text` frees the string.
                WQVARIANT value;
                WqVariantInit(&value);
                value.vt = WQVT_STR;
                value.strVal = text.s;
                CallMember(property.get(), L"Value", WQ_INVOKE_PROPERTYPUT, &value, 1, &ignored.v);
            }
            // The values have only been put into the properties so far; this one request writes
            // them together. LastError is read after it, so the rows report the result of the
            // write.
            bool ok = RunRequest(set.get(), async ? L"WriteAsync" : L"Write", async);
            for (const Ptr<IWqDispatch>& property : ItemOrder(set.get())) {
                TVar name, error;
                GetMember(property.get(), L"Name", &name.v);
                GetMember(property.get(), L"LastError", &error.v);
                PrintLine(("  " + Describe(name.v)).c_str(), "LastError " + DescribeCode(error.v));
                ok = ok && error.v.ulVal == 0;
            }
            // A name the set lacks has no row of its own, so `ok` alone would miss it. Three names
            // against two items gives kExitNotFound even when both rows succeeded.
            return ok && names.size() == ItemOrder(set.get()).size() ? kExitOk : kExitNotFound;
        }));
}

}  // namespace lumora_host
