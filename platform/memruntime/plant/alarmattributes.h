// Alarm attributes of the in-memory runtime: their ids, names and types.
//
// The alarm source answers every requested attribute id with a value
// (empty for ids it does not carry). "Computed" attributes come from the
// alarm's own fields and state; the others are given in the plant file with
// <attribute name="..."> and default to nothing. The names are those of
// the plant file and of subscription filters.
#pragma once

#include <cstdint>
#include <string_view>

#include "memruntime/plant.h"

namespace MemRuntime::internal {

struct AlarmAttributeInfo {
    uint32_t id;
    const wchar_t* name;
    bool computed;
    ValueType type;  // type of a plant-file value unless the file names one
};

inline constexpr AlarmAttributeInfo kAlarmAttributes[] = {
    {1, L"InstanceID", true, ValueType::UInt32},
    {2, L"RaiseTime", true, ValueType::Time},
    {3, L"AcknowledgmentTime", true, ValueType::Time},
    {4, L"ClearTime", true, ValueType::Time},
    {5, L"ResetTime", true, ValueType::Time},
    {6, L"State", true, ValueType::Int32},
    {7, L"TextColor", false, ValueType::UInt32},
    {8, L"BackColor", false, ValueType::UInt32},
    {9, L"Flashing", false, ValueType::Bool},
    {10, L"EventText", true, ValueType::String},
    {11, L"SourceType", false, ValueType::Int32},
    {12, L"AlarmClassName", true, ValueType::String},
    {13, L"StateMachine", false, ValueType::Int32},
    {14, L"Priority", true, ValueType::Int32},
    {15, L"AlarmParameterValues", true, ValueType::Empty},
    {16, L"AlarmText1", false, ValueType::String},
    {17, L"AlarmText2", false, ValueType::String},
    {18, L"AlarmText3", false, ValueType::String},
    {19, L"AlarmText4", false, ValueType::String},
    {20, L"AlarmText5", false, ValueType::String},
    {21, L"AlarmText6", false, ValueType::String},
    {22, L"AlarmText7", false, ValueType::String},
    {23, L"AlarmText8", false, ValueType::String},
    {24, L"AlarmText9", false, ValueType::String},
    {29, L"InfoText", false, ValueType::String},
    {31, L"Origin", false, ValueType::String},
    {32, L"Area", true, ValueType::String},
    {33, L"LoopInAlarm", false, ValueType::String},
    {35, L"SuppressionState", false, ValueType::Int32},
    {36, L"ModificationTime", true, ValueType::Time},
    {40, L"Value", false, ValueType::Int32},
    {41, L"ValueQuality", false, ValueType::UInt32},
    {42, L"ValueLimit", false, ValueType::Int32},
    {43, L"Tag", true, ValueType::Empty},
    {44, L"HostName", false, ValueType::String},
    {45, L"UserName", true, ValueType::String},
    {46, L"StateText", true, ValueType::String},
    {59, L"ChangeReason", false, ValueType::Int32},
    {61, L"AlarmClassSymbol", false, ValueType::String},
    {62, L"SystemSeverity", false, ValueType::Int32},
    {63, L"Connection", true, ValueType::Empty},
    {64, L"DeadBand", false, ValueType::Int32},
    {67, L"ID", true, ValueType::UInt32},
    {68, L"SourceID", false, ValueType::UInt32},
    {70, L"NotificationReason", true, ValueType::Int32},
    {71, L"Name", true, ValueType::String},
    {73, L"AlarmGroupID", true, ValueType::UInt32},
};

// Attribute ids with a special meaning in the alarm source.
enum : uint32_t {
    kAttrInstanceId = 1,
    kAttrRaiseTime = 2,
    kAttrAckTime = 3,
    kAttrClearTime = 4,
    kAttrResetTime = 5,
    kAttrState = 6,
    kAttrEventText = 10,
    kAttrClassName = 12,
    kAttrPriority = 14,
    kAttrParameterValues = 15,
    kAttrOrigin = 31,
    kAttrArea = 32,
    kAttrModificationTime = 36,
    kAttrTag = 43,
    kAttrUserName = 45,
    kAttrStateText = 46,
    kAttrConnection = 63,
    kAttrId = 67,
    kAttrNotificationReason = 70,
    kAttrName = 71,
    kAttrGroup = 73,
};

// Why a batch carries an alarm (attribute 70).
enum : int32_t {
    kReasonInitial = 1,  // part of the alarms active at subscription time
    kReasonRaised = 2,
    kReasonChanged = 3,  // acknowledged or cleared, still listed
    kReasonRemoved = 4,  // back to normal: no longer listed
};

inline const AlarmAttributeInfo* FindAlarmAttribute(std::wstring_view name)
{
    for (const auto& a : kAlarmAttributes) {
        if (name == a.name) {
            return &a;
        }
    }
    return nullptr;
}

inline const AlarmAttributeInfo* FindAlarmAttribute(uint32_t id)
{
    for (const auto& a : kAlarmAttributes) {
        if (id == a.id) {
            return &a;
        }
    }
    return nullptr;
}

inline const wchar_t* AlarmStateText(AlarmState s)
{
    switch (s) {
        case AlarmState::Raised:
            return L"Raised";
        case AlarmState::Cleared:
            return L"Cleared";
        case AlarmState::Acknowledged:
            return L"Acknowledged";
        case AlarmState::Normal:
            return L"Normal";
    }
    return L"";
}

}  // namespace MemRuntime::internal
