/*
 * Lets scripts use an alarm subscription that is limited to the area of one plant object. The
 * constructor writes an area clause as the start of the filter; put_Filter appends further
 * conditions behind it, and put_IncludeChildren widens the clause in place. This works because
 * m_areaClauseEnd holds the offset of the clause's closing bracket: text added at the end does not
 * move it, and an insertion before it must advance it. Script calls arrive through one member
 * table, and Start and Stop add a duration trace and a converted result code to the base class's
 * work.
 */
#include "alarms/hmiplantobjectalarmsubscription.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "framework/queryinterface.h"
#include "framework/scriptdispatch.h"
#include "framework/tracing.h"
#include "framework/zyberrorswap.h"

LUMORA_TRACE_UNIT(OrvanelTraceEngine);

namespace CCLumora {

namespace {

using Script = IScriptHmiPlantObjectAlarmSubscription;

// The ids are given explicitly and do not follow the row order: IncludeChildren is the fifth row
// but has id 7. Callers that keep an id depend on it, so a new row needs an unused id. OnAlarm can
// be set but not read.
constexpr ScriptDispatch::Member<Script> kAlarmSubscriptionMembers[] = {
    ScriptDispatch::Property<&Script::get_Filter, &Script::put_Filter>(L"Filter", 1),
    ScriptDispatch::Property<&Script::get_Language, &Script::put_Language>(L"Language", 2),
    ScriptDispatch::Property<&Script::get_SystemNames, &Script::put_SystemNames>(L"SystemNames", 3),
    ScriptDispatch::PutOnlyProperty<&Script::put_OnAlarm>(L"OnAlarm", 4),
    ScriptDispatch::Property<&Script::get_IncludeChildren, &Script::put_IncludeChildren>(
        L"IncludeChildren", 7),
    ScriptDispatch::Method<&Script::Start>(L"Start", 5),
    ScriptDispatch::Method<&Script::Stop>(L"Stop", 6),
};

constexpr CTypeInfoData kTypeInfo = ScriptDispatch::TypeInfoData<kAlarmSubscriptionMembers>(
    "HMIPlantObjectAlarmSubscription", true);

const CWqString kStartName(L"CCLumora::CHMIPlantObjectAlarmSubscription::Start");
const CWqString kStopName(L"CCLumora::CHMIPlantObjectAlarmSubscription::Stop");

// The area condition around the path, and the children condition that
// put_IncludeChildren inserts before its ")".
constexpr std::wstring_view kAreaOpen = L"(Area LIKE '";
// The constructor finds the closing bracket by counting two characters back from the end, so this
// text has to go on ending in a bracket and one space.
constexpr std::wstring_view kAreaClose = L"' ) ";
constexpr std::wstring_view kChildrenOpen = L" OR Area LIKE '";
constexpr std::wstring_view kChildrenClose = L"/*'";

std::wstring_view View(const CWqString& text)
{
    // The view owns nothing: it is valid only until the string behind it is replaced, so the
    // callers build their new text before they store it.
    return std::wstring_view(text.Text(), text.Length());
}

// The result of Start and Stop, for scripts, into `*result` as well.
WQRESULT ScriptResult(WQRESULT code, WQVARIANT* result)
{
    const WQRESULT converted = ScriptCodeAlarm(code);
    if (result != nullptr) {
        CWqVariant value;
        value.Get().vt = WQVT_UI4;
        value.Get().ulVal = static_cast<uint32_t>(converted);
        MoveToResult(value, result);
    }
    return converted;
}

}  // namespace

WQRESULT CHmiPlantObjectAlarmSubscriptionBaseImpl::GetIDsOfNames(WQSTR* names, uint32_t count,
                                                                 int32_t* ids)
{
    return ScriptDispatch::GetIDsOfNames<kAlarmSubscriptionMembers>(names, count, ids);
}

WQRESULT CHmiPlantObjectAlarmSubscriptionBaseImpl::Invoke(int32_t memberId, uint32_t kind,
                                                          WQDISPPARAMS* params, WQVARIANT* result)
{
    return ScriptDispatch::Invoke<kAlarmSubscriptionMembers>(*this, memberId, kind, params, result);
}

CTypeInfoPlantObjectAlarmSubscriptionImpl::CTypeInfoPlantObjectAlarmSubscriptionImpl() noexcept
    : CTypeInfoImpl(kTypeInfo)
{
}

CHMIPlantObjectAlarmSubscription::CHMIPlantObjectAlarmSubscription(
    CWqInterfacePtr<IAlarmingSubscription> owner, const CWqStringWithBuffer& areaPath)
    : CAlarmSubscriptionBase(std::move(owner))
{
    // Quotes of the path are doubled wherever it enters the filter. The
    // filter is built in place, the path taken from it.
    const std::wstring_view path = View(areaPath);
    std::wstring filter;
    // Room for the worst case, a path made only of quotes, each of which is written twice.
    filter.reserve(kAreaOpen.size() + 2 * path.size() + kAreaClose.size());
    filter.append(kAreaOpen);
    for (wchar_t c : path) {
        filter.push_back(c);
        if (c == L'\'') {
            filter.push_back(L'\'');
        }
    }
    // Taken before the closing text is appended, so it is exactly the path with its quotes doubled
    // (A'B is kept as A''B). put_IncludeChildren can insert it as it is and must not double the
    // quotes again.
    m_areaPath = CWqString(filter.c_str() + kAreaOpen.size(),
                           static_cast<int32_t>(filter.size() - kAreaOpen.size()));
    filter.append(kAreaClose);
    // For the path A/B the filter is "(Area LIKE 'A/B' ) ": 12 + 3 + 4 = 19 characters, and 19 - 2
    // = 17 is the index of the bracket.
    m_areaClauseEnd = static_cast<uint32_t>(filter.size() - 2);
    const CWqVariant value(CWqString(filter.c_str(), static_cast<int32_t>(filter.size())));
    // Called on the base class by name, because this class's put_Filter would append the text as a
    // further condition.
    CAlarmSubscriptionBase::put_Filter(value.Get());
}

WQRESULT CHMIPlantObjectAlarmSubscription::QueryInterface(const IID& iid, void** out)
{
    using Self = CHMIPlantObjectAlarmSubscription;
    // IWqUnknown is answered through the same base as the script interface each time, so that two
    // pointers to this object compare equal when a caller tests identity.
    static constexpr InterfaceEntry<Self> kInterfaces[] = {
        InterfaceRow<Self, Script>(IID_IWqUnknown),
        InterfaceRow<Self, Script>(IID_IScriptHmiPlantObjectAlarmSubscription),
        InterfaceRow<Self, Script>(IID_IWqDispatch),
        InterfaceRow<Self, IScriptDispose>(IID_IScriptDispose),
        InterfaceRow<Self, HmiShd::IScriptTypeInfo>(HmiShd::IID_IScriptTypeInfo),
    };
    return QueryInterfaceFromTable(this, kInterfaces, iid, out);
}

// Guards the brackets that AddFilterCondition puts around a condition. The text "a) OR (b" has
// equal counts but is refused at its first bracket, where the depth falls to -1: it would close
// the added bracket and let the OR escape the area clause. Brackets inside quotes do not count,
// and an open quote or bracket at the end is refused too.
bool CHMIPlantObjectAlarmSubscription::IsBalancedCondition(const wchar_t* text,
                                                           uint32_t length) noexcept
{
    bool quoted = false;
    int64_t depth = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (c == L'\'') {
            // A doubled quote inside quotes is one quote character.
            quoted = !quoted;
        } else if (!quoted && c == L'(') {
            ++depth;
        } else if (!quoted && c == L')') {
            if (--depth < 0) {
                return false;
            }
        }
    }
    return !quoted && depth == 0;
}

WQRESULT CHMIPlantObjectAlarmSubscription::put_Filter(WQVARIANT value)
{
    try {
        return AddFilterCondition(value);
    } catch (const std::bad_alloc&) {
        return WQ_E_OUTOFMEMORY;
    }
}

// Conditions add up instead of replacing each other: after "X=1" and "Y=2" the filter ends in "
// AND (X=1) AND (Y=2)". A refused condition leaves the filter unchanged.
WQRESULT CHMIPlantObjectAlarmSubscription::AddFilterCondition(const WQVARIANT& value)
{
    constexpr std::wstring_view kAnd = L" AND (";
    const std::wstring_view current = View(Filter());
    std::wstring text;
    bool empty = true;
    if (value.vt == WQVT_STR && WQ_SUCCEEDED(WqVariantIsContentEmpty(&value, &empty)) && !empty) {
        const std::wstring_view condition(WqStringText(value.strVal), WqStringLen(value.strVal));
        if (!IsBalancedCondition(condition.data(), static_cast<uint32_t>(condition.size()))) {
            return WQ_E_INVALIDARG;
        }
        text.reserve(current.size() + kAnd.size() + condition.size() + 1);
        text.append(current).append(kAnd).append(condition).append(L")");
    } else {
        // An empty string, or a value that is not directly a string, adds nothing and succeeds; it
        // does not reset the filter.
        text.assign(current);
    }
    const CWqVariant stored(CWqString(text.c_str(), static_cast<int32_t>(text.size())));
    return CAlarmSubscriptionBase::put_Filter(stored.Get());
}

WQRESULT CHMIPlantObjectAlarmSubscription::get_Filter(WQVARIANT* result)
{
    CWqVariant value;
    // Scripts read back the complete text, including the area clause, not just the conditions they
    // added.
    CAlarmSubscriptionBase::get_Filter(value.Ptr());
    if (result != nullptr) {
        MoveToResult(value, result);
    }
    return WQ_S_OK;
}

// The script interface is a base of its own, and the same-named methods of CAlarmSubscriptionBase
// do not implement its members; this method and the similar ones below connect the two.
WQRESULT CHMIPlantObjectAlarmSubscription::put_Language(WQVARIANT value)
{
    return CAlarmSubscriptionBase::put_Language(value);
}

WQRESULT CHMIPlantObjectAlarmSubscription::get_Language(WQVARIANT* result)
{
    return CAlarmSubscriptionBase::get_Language(result);
}

WQRESULT CHMIPlantObjectAlarmSubscription::put_SystemNames(WQVARIANT value)
{
    return CAlarmSubscriptionBase::put_SystemNames(value);
}

WQRESULT CHMIPlantObjectAlarmSubscription::get_SystemNames(WQVARIANT* result)
{
    return CAlarmSubscriptionBase::get_SystemNames(result);
}

WQRESULT CHMIPlantObjectAlarmSubscription::put_OnAlarm(WQVARIANT value)
{
    return CAlarmSubscriptionBase::put_OnAlarm(value);
}

WQRESULT CHMIPlantObjectAlarmSubscription::put_IncludeChildren(WQVARIANT value)
{
    CWqVariant flag;
    // Only a value that converts to true is accepted. False gives WQ_E_FAIL like a value that
    // cannot be converted, so an inserted children condition is not taken out again.
    if (WQ_FAILED(WqVariantChangeType(flag.Ptr(), &value, 0, WQVT_BOOL)) ||
        flag.Get().vt != WQVT_BOOL || !flag.Get().boolVal) {
        return WQ_E_FAIL;
    }
    try {
        const std::wstring_view current = View(Filter());
        // Without this check, substr would throw std::out_of_range for an offset beyond the text,
        // which the handler below does not catch.
        if (m_areaClauseEnd > current.size()) {
            m_includeChildren = true;
            return WQ_S_OK;
        }
        const std::wstring_view path = View(m_areaPath);
        const size_t children = kChildrenOpen.size() + path.size() + kChildrenClose.size();
        std::wstring text;
        text.reserve(current.size() + children);
        text.append(current.substr(0, m_areaClauseEnd))
            .append(kChildrenOpen)
            .append(path)
            .append(kChildrenClose)
            .append(current.substr(m_areaClauseEnd));
        const CWqVariant stored(CWqString(text.c_str(), static_cast<int32_t>(text.size())));
        m_includeChildren = true;
        m_areaClauseEnd += static_cast<uint32_t>(children);
        return CAlarmSubscriptionBase::put_Filter(stored.Get());
    } catch (const std::bad_alloc&) {
        // Flag and filter stay as they were.
        return WQ_E_OUTOFMEMORY;
    }
}

WQRESULT CHMIPlantObjectAlarmSubscription::get_IncludeChildren(WQVARIANT* result)
{
    CWqVariant value;
    // The flag is returned as an unsigned byte, 1 or 0, not as WQVT_BOOL.
    value.Get().vt = WQVT_UI1;
    value.Get().bVal = m_includeChildren ? 1 : 0;
    if (result != nullptr) {
        MoveToResult(value, result);
    }
    return WQ_S_OK;
}

WQRESULT CHMIPlantObjectAlarmSubscription::Start(WQVARIANT* result)
{
    const CDurationTrace duration(kStartName);
    // In read-once mode the traced duration includes the wait for the alarms. The line is written
    // for failures too, before the code is converted for the script.
    const WQRESULT code = CAlarmSubscriptionBase::Start();
    WriteDurationLine(duration);
    return ScriptResult(code, result);
}

WQRESULT CHMIPlantObjectAlarmSubscription::Stop(WQVARIANT* result)
{
    const CDurationTrace duration(kStopName);
    const WQRESULT code = CAlarmSubscriptionBase::Stop();
    WriteDurationLine(duration);
    return ScriptResult(code, result);
}

}  // namespace CCLumora
