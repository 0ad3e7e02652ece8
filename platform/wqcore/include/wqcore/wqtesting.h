// Component framework: test hooks. Live counts of framework handles, and
// fault injection so that callers' error paths can be exercised.
#pragma once

#include "wqcore/wqtypes.h"

extern "C" {

struct WqLiveCounts {
    int64_t strings;           // live string records
    int64_t arrays;            // live safe arrays
    int64_t refs;              // live REFs
    int64_t srefs;             // live SREFs
    int64_t configObjects;     // live configuration objects (any of the five kinds)
    int64_t criticalSections;  // initialised, not yet deleted
};

WQCORE_API void WqTestGetLiveCounts(WqLiveCounts* out);

// Points at which a framework call can be made to fail.
enum WqFailPoint : uint32_t {
    WQ_FAIL_VARIANT_CLEAR = 0,        // WqVariantClear returns WQ_E_FAIL, clears nothing
    WQ_FAIL_VARIANT_COPY,             // WqVariantCopy / CopyInd return WQ_E_OUTOFMEMORY
    WQ_FAIL_VARIANT_CHANGETYPE,       // WqVariantChangeType returns WQ_E_FAIL
    WQ_FAIL_STRING_CREATE,            // string creating calls return null / WQ_E_OUTOFMEMORY
                                      // (every new string handed out, conversions
                                      // included; shared copies are no creation)
    WQ_FAIL_SAFEARRAY_CREATE,         // WqSafeArrayCreate returns null
    WQ_FAIL_SAFEARRAY_COPY,           // WqSafeArrayCopy returns WQ_E_OUTOFMEMORY
    WQ_FAIL_SAFEARRAY_ACCESS,         // WqSafeArrayAccessData returns WQ_E_FAIL
    WQ_FAIL_SAFEARRAY_GETELEMENT,     // WqSafeArrayGetElement returns WQ_E_FAIL
    WQ_FAIL_SAFEARRAY_PUTELEMENT,     // WqSafeArrayPutElement returns WQ_E_FAIL
    WQ_FAIL_SAFEARRAY_COUNT,          // WqSafeArrayGetElementCount returns WQ_E_FAIL
    WQ_FAIL_REF_COPY,                 // WqCopyREF / WqCreateREF return WQ_E_OUTOFMEMORY
    WQ_FAIL_SREF_COPY,                // WqCopySREF / WqCreateSREF / WqStringToSREF fail
    WQ_FAIL_CREATE_INSTANCE,          // WqCreateInstance returns WQ_E_FAIL
    WQ_FAIL_QUERY_CONFIGURATION,      // WqQueryComponentConfiguration returns WQ_E_FAIL
    WQ_FAIL_CONFIG_GETCLASSENTRIES,   // IWqComponentConfiguration::GetClassEntries
    WQ_FAIL_CONFIG_GETPARAMETERS,     // IWqComponentConfiguration::GetParameters
    WQ_FAIL_ENTRYLIST_GETCOUNT,       // IWqConfigurationEntryList::GetCount
    WQ_FAIL_ENTRYLIST_GETAT,          // IWqConfigurationEntryList::GetAt
    WQ_FAIL_ENTRY_GETCLSID,           // IWqConfigurationEntry::GetCLSID
    WQ_FAIL_ENTRY_GETCLASSNAME,       // IWqConfigurationEntry::GetClassName
    WQ_FAIL_PARAMETERS_GETPARAMETER,  // IWqConfigurationParameters::GetParameter
    WQ_FAIL_PARAMETER_GETVALUE,       // IWqConfigurationParameter::GetValue
    WQ_FAIL_COUNT_
};

// The next `skip` calls at `point` succeed, the `count` calls after them fail
// (count 0xFFFFFFFF: every later call fails). Process-wide, all threads.
WQCORE_API void WqTestFailAt(WqFailPoint point, uint32_t skip, uint32_t count);
// Removes every injected failure.
WQCORE_API void WqTestClearFailures();

}  // extern "C"
