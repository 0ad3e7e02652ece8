// Creation of the runtime's data sources from the component configuration.
//
// The module never names the classes of its data sources: for a key such as
// "CpmSource" the component configuration lists exactly one class, by class
// id or by class name, and the framework creates it for the interface that
// the caller asks for.
//
//   HmiGfx::ICpmSource* source = nullptr;
//   WQRESULT code = CreateSourceFromConfiguration(key, &source);
#pragma once

#include "hmigfx/hmigfx.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// The interface id that CreateSourceFromConfiguration<T> asks for; defined
// for the five interfaces the module creates this way.
template <class T>
struct SourceInterfaceTraits;

template <>
struct SourceInterfaceTraits<HmiGfx::ICpmSource> {
    static constexpr const IID& iid = HmiGfx::IID_ICpmSource;
};

template <>
struct SourceInterfaceTraits<HmiGfx::IBrowsingSource> {
    static constexpr const IID& iid = HmiGfx::IID_IBrowsingSource;
};

template <>
struct SourceInterfaceTraits<HmiGfx::IAlarmSource> {
    static constexpr const IID& iid = HmiGfx::IID_IAlarmSource;
};

// The name resolver is asked for as IWqUnknown, and callers use the object
// as HmiGfx::INameResolver without a further query: every name resolver of
// the runtime has INameResolver as its primary base, so both pointers are
// the same.
template <>
struct SourceInterfaceTraits<HmiGfx::INameResolver> {
    static constexpr const IID& iid = IID_IWqUnknown;
};

template <>
struct SourceInterfaceTraits<HmiGfx::ISystemSource> {
    static constexpr const IID& iid = HmiGfx::IID_ISystemSource;
};

// The one class entry of a configuration object (asked for its
// IWqComponentConfiguration). WQ_E_POINTER for a null configuration or out
// pointer; SOURCE_E_CONFIGENTRY unless the configuration lists exactly one
// class; otherwise the failure of the calls made. On success `*entry` holds
// the entry with one reference for the caller.
WQRESULT GetSingleConfigurationEntry(IWqUnknown* configuration, IWqConfigurationEntry** entry);

// Creates the class that the configuration of `key` names, for interface
// `iid`. `*out` is written only by a successful WqCreateInstance; every
// object met on the way is released on every path.
WQRESULT CreateSourceFromConfiguration(WQSTR key, const IID& iid, void** out);

// The typed form: on success `*out` holds the new source with one reference
// that belongs to the caller. Callers pass a pointer that holds no object.
template <class T>
WQRESULT CreateSourceFromConfiguration(WQSTR key, T** out)
{
    return CreateSourceFromConfiguration(key, SourceInterfaceTraits<T>::iid,
                                         reinterpret_cast<void**>(out));
}

}  // namespace CCLumora
