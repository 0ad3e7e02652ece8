// Runtime data sources: the alarm source, its subscriptions and the
// notification sink that it calls back.
#pragma once

#include "wqcore/wqinterfaces.h"

namespace HmiGfx {

// {A41F396D-2FD7-4966-BBDC-088EA48AF8F3}
inline constexpr IID IID_IAlarmSource = {
    0xA41F396D, 0x2FD7, 0x4966, {0xBB, 0xDC, 0x08, 0x8E, 0xA4, 0x8A, 0xF8, 0xF3}};
// {2A3F7249-D44E-4C0C-B006-D644888F886E}
inline constexpr IID IID_IAlarmSourceSubscription = {
    0x2A3F7249, 0xD44E, 0x4C0C, {0xB0, 0x06, 0xD6, 0x44, 0x88, 0x8F, 0x88, 0x6E}};
// {1196978D-759F-4537-9BA4-6F35A171B258}
inline constexpr IID IID_IAlarmSourceNotification = {
    0x1196978D, 0x759F, 0x4537, {0x9B, 0xA4, 0x6F, 0x35, 0xA1, 0x71, 0xB2, 0x58}};

// Implemented by the subscriber; called by the alarm source on its own
// threads, one call at a time per subscription. The variants are lent for
// the duration of the call.
// Slots: 4 OnAlarmData, 5 OnInitialDataComplete, 6 OnOtherNotification, 7 OnSubscriptionClosed.
class IAlarmSourceNotification : public IWqUnknown {
public:
    // A batch of alarms: status, then per alarm: system references (0x2033),
    // event identifiers (0x2033), event data (0x2030), states (0x2004), time
    // stamps (0x200D), attribute ids (0x2030 of 0x2004 arrays), attribute
    // values (0x2030 of 0x2030 arrays), error codes (0x2004). A batch whose
    // columns do not have these types is a status report.
    virtual WQRESULT OnAlarmData(WQVARIANT status, WQVARIANT systemRefs, WQVARIANT eventIds,
                                 WQVARIANT eventData, WQVARIANT states, WQVARIANT timeStamps,
                                 WQVARIANT attributeIds, WQVARIANT attributeValues,
                                 WQVARIANT errors) = 0;
    // The alarms active at subscription time have all been delivered.
    virtual WQRESULT OnInitialDataComplete(WQVARIANT status) = 0;
    virtual WQRESULT OnOtherNotification(WQVARIANT kind, WQVARIANT data) = 0;
    // The subscription has been closed; no batch follows.
    virtual WQRESULT OnSubscriptionClosed(WQVARIANT status) = 0;

protected:
    ~IAlarmSourceNotification() = default;
};

// One open subscription at the alarm source.
// Slots: 4 Close.
class IAlarmSourceSubscription : public IWqUnknown {
public:
    virtual WQRESULT Close() = 0;

protected:
    ~IAlarmSourceSubscription() = default;
};

// Slots: 4 Reserved4, 5 Reserved5, 6 Reserved6, 7 Subscribe.
class IAlarmSource : public IWqUnknown {
public:
    virtual WQRESULT Reserved4() = 0;
    virtual WQRESULT Reserved5() = 0;
    virtual WQRESULT Reserved6() = 0;
    // Subscribes `sink` to the alarms of the given systems. `parameters` is
    // an array of variants (filter, language and further options). On
    // success *subscription holds the open subscription with one reference.
    virtual WQRESULT Subscribe(WQVARIANT systemRefs, WQVARIANT attributeIds, WQVARIANT parameters,
                               IAlarmSourceNotification* sink,
                               IAlarmSourceSubscription** subscription) = 0;

protected:
    ~IAlarmSource() = default;
};

}  // namespace HmiGfx
