// The script class HMIPlantObjectAlarmSubscription: an alarm subscription
// bound to the area of one plant object. Its filter starts as a condition
// on the area path ("(Area LIKE 'P' ) ", quotes of the path doubled); every
// filter a script assigns is added as a further condition, and
// IncludeChildren widens the area condition to everything below the path.
//
// Made by the plant object (CreateAlarmSubscription in normal mode,
// GetActiveAlarms in read-once mode) with its IAlarmingSubscription part and
// the path of its current plant view. The count starts at 0; one count
// serves every part. Operations run on the script engine's thread; the last
// release may come from the alarm source's thread (through the sink).
#pragma once

#include <cstdint>

#include "alarms/alarmsubscriptionbase.h"
#include "framework/typeinfoimpl.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqstring.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// {BBBAEE2F-DEDE-4894-A0C5-FC6FAF734B76}
inline constexpr IID IID_IScriptHmiPlantObjectAlarmSubscription = {
    0xBBBAEE2F, 0xDEDE, 0x4894, {0xA0, 0xC5, 0xFC, 0x6F, 0xAF, 0x73, 0x4B, 0x76}};

class IScriptHmiPlantObjectAlarmSubscription : public IWqDispatch {
public:
    virtual WQRESULT put_Filter(WQVARIANT value) = 0;
    virtual WQRESULT get_Filter(WQVARIANT* result) = 0;
    virtual WQRESULT put_Language(WQVARIANT value) = 0;
    virtual WQRESULT get_Language(WQVARIANT* result) = 0;
    virtual WQRESULT put_SystemNames(WQVARIANT value) = 0;
    virtual WQRESULT get_SystemNames(WQVARIANT* result) = 0;
    virtual WQRESULT put_OnAlarm(WQVARIANT value) = 0;
    virtual WQRESULT get_OnAlarm(WQVARIANT* result) = 0;
    virtual WQRESULT put_IncludeChildren(WQVARIANT value) = 0;
    virtual WQRESULT get_IncludeChildren(WQVARIANT* result) = 0;
    virtual WQRESULT Start(WQVARIANT* result) = 0;
    virtual WQRESULT Stop(WQVARIANT* result) = 0;

protected:
    ~IScriptHmiPlantObjectAlarmSubscription() = default;
};

// The member table and dispatch of HMIPlantObjectAlarmSubscription; the
// callback cannot be read back.
class CHmiPlantObjectAlarmSubscriptionBaseImpl : public IScriptHmiPlantObjectAlarmSubscription {
public:
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override;
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override;
    WQRESULT get_OnAlarm(WQVARIANT*) override { return WQ_E_NOTIMPL; }

protected:
    CHmiPlantObjectAlarmSubscriptionBaseImpl() noexcept = default;
    ~CHmiPlantObjectAlarmSubscriptionBaseImpl() = default;
};

// The type information of HMIPlantObjectAlarmSubscription: its member
// names are the properties of the member table, in table order.
class CTypeInfoPlantObjectAlarmSubscriptionImpl : public CTypeInfoImpl {
protected:
    CTypeInfoPlantObjectAlarmSubscriptionImpl() noexcept;
};

class CHMIPlantObjectAlarmSubscription final : public CHmiPlantObjectAlarmSubscriptionBaseImpl,
                                               public CAlarmSubscriptionBase,
                                               public CTypeInfoPlantObjectAlarmSubscriptionImpl {
public:
    // May throw std::bad_alloc.
    CHMIPlantObjectAlarmSubscription(CWqInterfacePtr<IAlarmingSubscription> owner,
                                     const CWqStringWithBuffer& areaPath);
    CHMIPlantObjectAlarmSubscription(const CHMIPlantObjectAlarmSubscription&) = delete;
    CHMIPlantObjectAlarmSubscription& operator=(const CHMIPlantObjectAlarmSubscription&) = delete;

    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override;

    // Adds " AND (text)" for a string that is not empty; WQ_E_INVALIDARG
    // (filter unchanged) for a text with an open quote, or parentheses
    // outside quotes that go below zero or stay open; WQ_E_OUTOFMEMORY
    // (unchanged) when memory runs out; 0 otherwise.
    WQRESULT put_Filter(WQVARIANT value) override;
    WQRESULT get_Filter(WQVARIANT* result) override;
    WQRESULT put_Language(WQVARIANT value) override;
    WQRESULT get_Language(WQVARIANT* result) override;
    WQRESULT put_SystemNames(WQVARIANT value) override;
    WQRESULT get_SystemNames(WQVARIANT* result) override;
    WQRESULT put_OnAlarm(WQVARIANT value) override;
    // A value that converts to true widens the area condition once more;
    // WQ_E_FAIL (nothing changed) otherwise, WQ_E_OUTOFMEMORY (nothing
    // changed) when memory runs out.
    WQRESULT put_IncludeChildren(WQVARIANT value) override;
    // Type 6.
    WQRESULT get_IncludeChildren(WQVARIANT* result) override;
    // The base's Start and Stop, converted for scripts (category 2), also
    // into `result` (type 8).
    WQRESULT Start(WQVARIANT* result) override;
    WQRESULT Stop(WQVARIANT* result) override;

    using CAlarmSubscriptionBase::Start;
    using CAlarmSubscriptionBase::Stop;

    // False when the filter text would be malformed as a condition.
    static bool IsBalancedCondition(const wchar_t* text, uint32_t length) noexcept;

private:
    friend class ::CWqAtomicRefCount;
    ~CHMIPlantObjectAlarmSubscription() override = default;

    // put_Filter without its guard against running out of memory.
    WQRESULT AddFilterCondition(const WQVARIANT& value);

    CWqAtomicRefCount m_refCount;
    bool m_includeChildren = false;
    // The path with its quotes doubled, as it stands in the filter.
    CWqStringWithBuffer m_areaPath;
    // Where the area condition's ")" stands in the filter text.
    uint32_t m_areaClauseEnd = 0;
};

}  // namespace CCLumora
