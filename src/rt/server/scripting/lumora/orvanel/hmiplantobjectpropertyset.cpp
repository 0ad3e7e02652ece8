/*
 * Builds and ends a property set: its own copy of the container, the shared owner and plant model,
 * the runtime counter and the interface table. The array view's cursor starts at end() and
 * ResetCursor returns it there.
 */
#include "orvanel/hmiplantobjectpropertyset.h"

#include "framework/queryinterface.h"
#include "framework/scriptruntimeinfo.h"
#include "orvanel/hmiplantobject.h"
#include "orvanel/hmiplantobjectproperty.h"

namespace CCLumora {

// The cursor must point into the set's own copy, so m_properties has to stay declared before
// m_cursor. A null owner gives a null plant model.
CHmiPlantObjectPropertySet::CHmiPlantObjectPropertySet(
    const CPlantPropertyContainer& properties, const std::shared_ptr<CHmiPlantObject>& owner)
    : m_owner(owner),
      m_plantModel(owner ? owner->PlantModel() : nullptr),
      m_properties(properties),
      m_cursor(m_properties.byRef.end())
{
    IncrementScriptRuntimeCounter(ScriptRuntimeCounter::PropertySets);
}

CHmiPlantObjectPropertySet::~CHmiPlantObjectPropertySet()
{
    DecrementScriptRuntimeCounter(ScriptRuntimeCounter::PropertySets);
    // The properties go before the owner they hold.
    m_properties.Clear();
}

WQRESULT CHmiPlantObjectPropertySet::QueryInterface(const IID& iid, void** out)
{
    using Self = CHmiPlantObjectPropertySet;
    static constexpr InterfaceEntry<Self> kInterfaces[] = {
        InterfaceRow<Self, IScriptHmiPlantObjectPropertySet>(IID_IWqUnknown),
        InterfaceRow<Self, IScriptHmiPlantObjectPropertySet>(IID_IScriptHmiPlantObjectPropertySet),
        InterfaceRow<Self, IScriptHmiPlantObjectPropertySet>(IID_IWqDispatch),
        InterfaceRow<Self, IWqArrayVariant>(IID_IWqArrayVariant),
        InterfaceRow<Self, HmiShd::IScriptTypeInfo>(HmiShd::IID_IScriptTypeInfo),
    };
    return QueryInterfaceFromTable(this, kInterfaces, iid, out);
}

void CHmiPlantObjectPropertySet::ResetCursor() noexcept
{
    // end() with index 0 means no remembered position. No lock is taken here, so the caller must
    // hold m_setLock.
    m_cursor = m_properties.byRef.end();
    m_cursorIndex = 0;
}

}  // namespace CCLumora
