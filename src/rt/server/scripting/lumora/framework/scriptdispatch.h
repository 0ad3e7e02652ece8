// Table-driven IWqDispatch for the module's script classes.
//
// Each script class lists its members once, as a constant table over its
// script interface, and forwards GetIDsOfNames and Invoke to the helpers
// below:
//
//   constexpr ScriptDispatch::Member<IScriptFoo> kFooMembers[] = {
//       ScriptDispatch::Method<&IScriptFoo::Find, 1>(L"Find", 1),  // 1 mandatory argument
//       ScriptDispatch::ReadOnlyProperty<&IScriptFoo::get_Count>(L"Count", 2),
//   };
//   WQRESULT CFooBaseImpl::GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids)
//   {
//       return ScriptDispatch::GetIDsOfNames<kFooMembers>(names, count, ids);
//   }
//   WQRESULT CFooBaseImpl::Invoke(int32_t id, uint32_t kind, WQDISPPARAMS* params,
//                                 WQVARIANT* result)
//   {
//       return ScriptDispatch::Invoke<kFooMembers>(*this, id, kind, params, result);
//   }
//
// Rows:
//   ReadOnlyProperty<get>       kind 1 -> get(result)
//   Property<get, put>          kind 1 -> get(result), kind 2 -> put(first argument)
//   PutOnlyProperty<put>        kind 2 -> put(first argument)
//   Method<op, n>(name, id)     kind 3 -> op(arguments..., result); the arguments
//                               come from the operation's parameters, the first n
//                               are mandatory, missing optional ones are empty
//   MethodWithoutResult<op, n>  the same for an operation without result variant
//   both method rows: kind 1 -> the object itself (type 53), after its type
//   information's call mode was set to 1; the operation does not run.
// Every other kind, and every id the table does not hold, gives
// WQ_E_NOTFOUND; classes with further members (extensions) look at that
// result and go on. A call without an argument block, with fewer arguments
// than mandatory, or a put without an argument gives WQ_E_INVALIDARG. A
// method without arguments is called without looking at the argument block.
//
// Arguments reach the operations as shallow copies of the caller's 16-byte
// variants: the payload stays the caller's, so an operation copies what it
// keeps and never clears what it was given. Parameters may be WQVARIANT*,
// const WQVARIANT*, WQVARIANT or const WQVARIANT&.
//
// The name table is built on the first GetIDsOfNames of a class (one string
// per member, kept until process exit) and is read-only afterwards; lookups
// and calls take no lock and allocate nothing. Tests that compare live
// string counts look one name up before they take their first count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/typeinfoimpl.h"
#include "framework/wqstring.h"
#include "wqcore/wqcore.h"

namespace CCLumora {
namespace ScriptDispatch {

// The id that GetIDsOfNames writes for an unknown name.
inline constexpr int32_t kUnknownMemberId = -1;
// The most arguments any member operation takes.
inline constexpr size_t kMaxArguments = 8;
// Call mode set on the type information when a method is read as a property.
inline constexpr uint32_t kMethodAsPropertyCallMode = 1;

// One kind of access to a member: the argument pointers (null for a get)
// and the caller's result variant.
template <class Interface>
using Thunk = WQRESULT (*)(Interface& self, WQVARIANT* const* args, WQVARIANT* result);

template <class Interface>
struct Member {
    using InterfaceType = Interface;

    const wchar_t* name;
    int32_t id;
    Thunk<Interface> get;   // kind 1; null when not answered
    Thunk<Interface> put;   // kind 2; null when not answered
    Thunk<Interface> call;  // kind 3; null when not answered
    uint8_t mandatoryArgs;  // of a call
    uint8_t maxArgs;        // of a call: the arguments the operation takes
    bool method;            // a method row, not a property
};

// The object itself as a script object (type 53, one added reference) in
// `*result`, after its type information's call mode was set to 1. The
// status of clearing the result; when that fails the reference is dropped
// again and the result is not written.
WQRESULT ReturnObjectItself(IWqDispatch* self, WQVARIANT* result);

namespace detail {

template <class F>
struct OperationTraits;

template <class C, class... P>
struct OperationTraits<WQRESULT (C::*)(P...)> {
    using Class = C;
    using Params = std::tuple<P...>;
    static constexpr size_t arity = sizeof...(P);
};

template <class P>
constexpr bool kIsArgumentType =
    std::is_same_v<P, WQVARIANT*> || std::is_same_v<P, const WQVARIANT*> ||
    std::is_same_v<P, WQVARIANT> || std::is_same_v<P, const WQVARIANT&>;

// One argument in the form the operation's parameter asks for.
template <class P>
P ArgumentAs(WQVARIANT* arg) noexcept
{
    static_assert(kIsArgumentType<P>, "member operations take variants");
    if constexpr (std::is_pointer_v<P>) {
        return arg;
    } else {
        return *arg;
    }
}

template <auto Op, size_t... I>
WQRESULT CallWithResult(typename OperationTraits<decltype(Op)>::Class& self, WQVARIANT* const* args,
                        WQVARIANT* result, std::index_sequence<I...>)
{
    using Params = typename OperationTraits<decltype(Op)>::Params;
    return (self.*Op)(ArgumentAs<std::tuple_element_t<I, Params>>(args[I])..., result);
}

template <auto Op, size_t... I>
WQRESULT CallWithoutResult(typename OperationTraits<decltype(Op)>::Class& self,
                           WQVARIANT* const* args, std::index_sequence<I...>)
{
    using Params = typename OperationTraits<decltype(Op)>::Params;
    return (self.*Op)(ArgumentAs<std::tuple_element_t<I, Params>>(args[I])...);
}

// op(arguments..., result): the last parameter is the result variant.
template <auto Op>
WQRESULT MethodThunk(typename OperationTraits<decltype(Op)>::Class& self, WQVARIANT* const* args,
                     WQVARIANT* result)
{
    using Traits = OperationTraits<decltype(Op)>;
    static_assert(Traits::arity >= 1, "the operation takes the result variant last");
    static_assert(std::is_same_v<std::tuple_element_t<Traits::arity - 1, typename Traits::Params>,
                                 WQVARIANT*>,
                  "the operation takes the result variant last");
    return CallWithResult<Op>(self, args, result, std::make_index_sequence<Traits::arity - 1>{});
}

// op(arguments...): no result variant.
template <auto Op>
WQRESULT MethodWithoutResultThunk(typename OperationTraits<decltype(Op)>::Class& self,
                                  WQVARIANT* const* args, WQVARIANT*)
{
    using Traits = OperationTraits<decltype(Op)>;
    return CallWithoutResult<Op>(self, args, std::make_index_sequence<Traits::arity>{});
}

// get(result)
template <auto Op>
WQRESULT GetThunk(typename OperationTraits<decltype(Op)>::Class& self, WQVARIANT* const*,
                  WQVARIANT* result)
{
    using Traits = OperationTraits<decltype(Op)>;
    static_assert(Traits::arity == 1 &&
                      std::is_same_v<std::tuple_element_t<0, typename Traits::Params>, WQVARIANT*>,
                  "a getter takes the result variant only");
    return (self.*Op)(result);
}

// put(value): the first argument.
template <auto Op>
WQRESULT PutThunk(typename OperationTraits<decltype(Op)>::Class& self, WQVARIANT* const* args,
                  WQVARIANT*)
{
    using Traits = OperationTraits<decltype(Op)>;
    static_assert(Traits::arity == 1, "a put takes the value only");
    return (self.*Op)(ArgumentAs<std::tuple_element_t<0, typename Traits::Params>>(args[0]));
}

template <class Interface>
WQRESULT SelfThunk(Interface& self, WQVARIANT* const*, WQVARIANT* result)
{
    static_assert(std::is_base_of_v<IWqDispatch, Interface>, "script interfaces are IWqDispatch");
    return ReturnObjectItself(static_cast<IWqDispatch*>(&self), result);
}

}  // namespace detail

// --- Rows -------------------------------------------------------------------

template <auto Get>
constexpr auto ReadOnlyProperty(const wchar_t* name, int32_t id)
{
    using Interface = typename detail::OperationTraits<decltype(Get)>::Class;
    return Member<Interface>{name, id, &detail::GetThunk<Get>, nullptr, nullptr, 0, 0, false};
}

template <auto Get, auto Put>
constexpr auto Property(const wchar_t* name, int32_t id)
{
    using Interface = typename detail::OperationTraits<decltype(Get)>::Class;
    static_assert(std::is_same_v<Interface, typename detail::OperationTraits<decltype(Put)>::Class>,
                  "getter and put of one interface");
    return Member<Interface>{name, id,   &detail::GetThunk<Get>, &detail::PutThunk<Put>, nullptr, 0,
                             0,    false};
}

template <auto Put>
constexpr auto PutOnlyProperty(const wchar_t* name, int32_t id)
{
    using Interface = typename detail::OperationTraits<decltype(Put)>::Class;
    return Member<Interface>{name, id, nullptr, &detail::PutThunk<Put>, nullptr, 0, 0, false};
}

template <auto Op, uint8_t Mandatory = 0>
constexpr auto Method(const wchar_t* name, int32_t id)
{
    using Traits = detail::OperationTraits<decltype(Op)>;
    using Interface = typename Traits::Class;
    static_assert(Traits::arity >= 1 && Traits::arity - 1 <= kMaxArguments, "too many arguments");
    static_assert(Mandatory <= Traits::arity - 1, "more mandatory arguments than parameters");
    return Member<Interface>{name,
                             id,
                             &detail::SelfThunk<Interface>,
                             nullptr,
                             &detail::MethodThunk<Op>,
                             Mandatory,
                             static_cast<uint8_t>(Traits::arity - 1),
                             true};
}

template <auto Op, uint8_t Mandatory = 0>
constexpr auto MethodWithoutResult(const wchar_t* name, int32_t id)
{
    using Traits = detail::OperationTraits<decltype(Op)>;
    using Interface = typename Traits::Class;
    static_assert(Traits::arity <= kMaxArguments, "too many arguments");
    static_assert(Mandatory <= Traits::arity, "more mandatory arguments than parameters");
    return Member<Interface>{name,
                             id,
                             &detail::SelfThunk<Interface>,
                             nullptr,
                             &detail::MethodWithoutResultThunk<Op>,
                             Mandatory,
                             static_cast<uint8_t>(Traits::arity),
                             true};
}

// --- Names --------------------------------------------------------------------

// The member names of one table as framework strings, with their ids, in
// table order.
template <size_t N>
class MemberNameTable {
public:
    template <class Interface>
    explicit MemberNameTable(const Member<Interface> (&members)[N])
    {
        for (size_t i = 0; i < N; ++i) {
            m_strings[i] = CWqString(members[i].name);
            m_entries[i] = {m_strings[i].Handle(), members[i].id, members[i].name};
        }
    }

    MemberNameTable(const MemberNameTable&) = delete;
    MemberNameTable& operator=(const MemberNameTable&) = delete;

    // Each name gets the id of the first entry that compares equal, or
    // kUnknownMemberId; all names are looked up. 0 when every name was
    // found, WQ_E_NOTFOUND otherwise; WQ_E_POINTER for null arrays.
    WQRESULT Lookup(WQSTR* names, uint32_t count, int32_t* ids) const noexcept
    {
        if (count == 0) {
            return WQ_S_OK;
        }
        if (names == nullptr || ids == nullptr) {
            return WQ_E_POINTER;
        }
        WQRESULT result = WQ_S_OK;
        for (uint32_t i = 0; i < count; ++i) {
            ids[i] = Find(names[i]);
            if (ids[i] == kUnknownMemberId) {
                result = WQ_E_NOTFOUND;
            }
        }
        return result;
    }

private:
    struct Entry {
        WQSTR name;  // borrowed from m_strings
        int32_t id;
        const wchar_t* literal;
    };

    int32_t Find(WQSTR name) const noexcept
    {
        for (const Entry& entry : m_entries) {
            int32_t order = 1;
            // A string that could not be made is compared through its
            // literal, so that it neither matches the empty name nor is lost.
            const WQRESULT compared = entry.name != nullptr
                                          ? WqCompareString(name, entry.name, &order)
                                          : WqCompareStringW(name, entry.literal, &order);
            if (WQ_SUCCEEDED(compared) && order == 0) {
                return entry.id;
            }
        }
        return kUnknownMemberId;
    }

    CWqString m_strings[N];
    Entry m_entries[N] = {};
};

// GetIDsOfNames over the table `Members`; the names are made on first use
// (thread-safe, once) and kept until process exit.
template <const auto& Members>
WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids)
{
    static const MemberNameTable<std::size(Members)> table(Members);
    return table.Lookup(names, count, ids);
}

// --- Calls --------------------------------------------------------------------

// The row of `id`, or null.
template <class Interface, size_t N>
const Member<Interface>* FindMember(const Member<Interface> (&members)[N], int32_t id) noexcept
{
    for (const Member<Interface>& member : members) {
        if (member.id == id) {
            return &member;
        }
    }
    return nullptr;
}

// Invoke of one row; see the top of this header.
template <class Interface>
WQRESULT InvokeMember(const Member<Interface>& member,
                      typename Member<Interface>::InterfaceType& self, uint32_t kind,
                      WQDISPPARAMS* params, WQVARIANT* result)
{
    switch (kind & 0xFFu) {
        case WQ_INVOKE_PROPERTYGET:
            return member.get != nullptr ? member.get(self, nullptr, result) : WQ_E_NOTFOUND;
        case WQ_INVOKE_PROPERTYPUT: {
            if (member.put == nullptr) {
                return WQ_E_NOTFOUND;
            }
            if (params == nullptr || params->cArgs == 0 || params->rgvarg == nullptr) {
                return WQ_E_INVALIDARG;
            }
            WQVARIANT value = params->rgvarg[0];
            WQVARIANT* const args[1] = {&value};
            return member.put(self, args, result);
        }
        case WQ_INVOKE_METHOD: {
            if (member.call == nullptr) {
                return WQ_E_NOTFOUND;
            }
            if (member.maxArgs == 0) {
                return member.call(self, nullptr, result);
            }
            if (params == nullptr || params->cArgs < member.mandatoryArgs ||
                (params->cArgs > 0 && params->rgvarg == nullptr)) {
                return WQ_E_INVALIDARG;
            }
            WQVARIANT values[kMaxArguments];
            WQVARIANT* args[kMaxArguments];
            const uint32_t given = params->cArgs < member.maxArgs ? params->cArgs : member.maxArgs;
            for (uint32_t i = 0; i < member.maxArgs; ++i) {
                if (i < given) {
                    values[i] = params->rgvarg[i];
                } else {
                    WqVariantInit(&values[i]);
                }
                args[i] = &values[i];
            }
            const WQRESULT code = member.call(self, args, result);
            // Only the empty stand-ins are ours; the given arguments are not
            // touched.
            for (uint32_t i = given; i < member.maxArgs; ++i) {
                WqVariantClear(&values[i]);
            }
            return code;
        }
        default:
            return WQ_E_NOTFOUND;
    }
}

// The script interface of the table `Members`.
template <const auto& Members>
using InterfaceOf = typename std::remove_cv_t<
    std::remove_extent_t<std::remove_reference_t<decltype(Members)>>>::InterfaceType;

// Invoke over the table `Members`.
template <const auto& Members>
WQRESULT Invoke(InterfaceOf<Members>& self, int32_t id, uint32_t kind, WQDISPPARAMS* params,
                WQVARIANT* result)
{
    const auto* member = FindMember(Members, id);
    if (member == nullptr) {
        return WQ_E_NOTFOUND;
    }
    return InvokeMember(*member, self, kind, params, result);
}

// --- Type information ---------------------------------------------------------

namespace detail {

template <class Interface, size_t N>
constexpr size_t CountProperties(const Member<Interface> (&members)[N]) noexcept
{
    size_t count = 0;
    for (const Member<Interface>& member : members) {
        count += member.method ? 0 : 1;
    }
    return count;
}

template <size_t Count, class Interface, size_t N>
constexpr std::array<const wchar_t*, Count> CollectProperties(
    const Member<Interface> (&members)[N]) noexcept
{
    std::array<const wchar_t*, Count> names{};
    size_t next = 0;
    for (const Member<Interface>& member : members) {
        if (!member.method) {
            names[next++] = member.name;
        }
    }
    return names;
}

}  // namespace detail

// The property names of the table `Members` (its rows that are not
// methods), in table order.
template <const auto& Members>
struct PropertyNames {
    static constexpr size_t kCount = detail::CountProperties(Members);
    static constexpr std::array<const wchar_t*, kCount> kNames =
        detail::CollectProperties<kCount>(Members);
};

// The type information of a class whose member names are the properties of
// its table `Members`:
//
//   constexpr CTypeInfoData kTypeInfo = TypeInfoData<kFooMembers>("HMIFoo", true);
template <const auto& Members>
constexpr CTypeInfoData TypeInfoData(const char* typeName, bool classFlag) noexcept
{
    return {typeName, PropertyNames<Members>::kNames.data(), PropertyNames<Members>::kCount,
            classFlag};
}

}  // namespace ScriptDispatch
}  // namespace CCLumora
