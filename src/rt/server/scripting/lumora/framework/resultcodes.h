// Result codes of this module, in addition to the framework's own
// (wqcore/wqtypes.h).
#pragma once

#include "wqcore/wqtypes.h"

// Gives the module's failures distinct 32-bit values, each with the top bit set, so callers can
// tell them apart by plain comparison; inline constexpr lets many units include them without
// clashing definitions.
inline constexpr WQRESULT ALARMDATA_E_FILTERED = static_cast<WQRESULT>(0x80000002u);
inline constexpr WQRESULT PLANTOBJECT_E_NOMODEL = static_cast<WQRESULT>(0x8000000au);
inline constexpr WQRESULT PROPERTYSET_E_NOREQUEST = static_cast<WQRESULT>(0x8000000bu);
inline constexpr WQRESULT SOURCE_E_CONFIGENTRY = static_cast<WQRESULT>(0x80000011u);
inline constexpr WQRESULT BROWSING_E_NONODES = static_cast<WQRESULT>(0x80000014u);
// Not equal to its script-side form below, so a test for one misses the other.
inline constexpr WQRESULT PLANTMODEL_E_FAILED = static_cast<WQRESULT>(0x8000812cu);
// The script-side form of PLANTMODEL_E_FAILED.
inline constexpr WQRESULT PLANTMODEL_E_FAILED_RT = static_cast<WQRESULT>(0x8040340bu);
inline constexpr WQRESULT ALARMSUBSCRIPTION_E_STARTED = static_cast<WQRESULT>(0x802010dau);
inline constexpr WQRESULT PROPERTYSET_E_READPLANTNODE = static_cast<WQRESULT>(0x802010ddu);
// Separate from the read failure 0x802010dd, so a test for that code does not catch a timeout.
inline constexpr WQRESULT PROPERTYSET_E_READTIMEOUT = static_cast<WQRESULT>(0x802010deu);
inline constexpr WQRESULT PROPERTYSET_E_WRITEFAILED = static_cast<WQRESULT>(0x802010dfu);
