// Component framework: the host side. The runtime (and tests) fill the class
// registry and the component configuration through these functions; modules
// only read them through WqCreateInstance, WqCLSIDFromClassName and
// WqQueryComponentConfiguration.
#pragma once

#include "wqcore/wqinterfaces.h"
#include "wqcore/wqtypes.h"

extern "C" {

// Makes one instance of a registered class for `iid`. `outer` is passed on
// as given. Writes *out only on success.
typedef WQRESULT (*WqClassFactoryFn)(void* context, IWqUnknown* outer, const IID* iid, void** out);

// Registers (or replaces) a class under its id and, when `className` is not
// null, under that name too.
WQCORE_API WQRESULT WqRegisterClass(const CLSID* clsid, const WQCHAR* className,
                                    WqClassFactoryFn factory, void* context);
// Removes a class by id; WQ_E_NOTFOUND when it is not registered.
WQCORE_API WQRESULT WqUnregisterClass(const CLSID* clsid);

// One class entry of a configuration key: by id when `hasClsid`, and by name
// when `className` is not null (either or both).
struct WqClassEntry {
    bool hasClsid;
    CLSID clsid;
    const WQCHAR* className;
};

// Sets the class entries of `key` (replacing earlier ones); `count` may be 0,
// which keeps the key configured with an empty list.
WQCORE_API WQRESULT WqConfigSetClassEntries(const WQCHAR* key, const WqClassEntry* entries,
                                            uint32_t count);
// Sets one named parameter of the section `key` (a copy of `value` is kept).
WQCORE_API WQRESULT WqConfigSetParameter(const WQCHAR* key, const WQCHAR* name,
                                         const WQVARIANT* value);
// Forgets everything configured for `key`.
WQCORE_API WQRESULT WqConfigRemoveKey(const WQCHAR* key);
// Forgets the whole configuration and unregisters every class.
//
// The store keeps its own strings and values; they count as live handles
// (wqtesting.h) until their key is removed or the host is reset. Class names
// and parameter names compare exactly (case-sensitive).
WQCORE_API void WqHostReset();

}  // extern "C"
