/*
 * Answers questions about a script type from the description in m_data: its member names, its own
 * name and a class flag. It also holds a call mode that is stored and loaded atomically. Results
 * that own memory are built completely before the caller's variant is cleared, then handed over to
 * it.
 */
#include "framework/typeinfoimpl.h"

#include "framework/arraytypes.h"
#include "framework/wqsafearray.h"

namespace CCLumora {

namespace {

constexpr uint32_t kWholeText = 0xFFFFFFFFu;

}  // namespace

WQRESULT CTypeInfoImpl::GetMemberNames(WQVARIANT* out)
{
    // Tested before the pointer, so a type without members answers WQ_E_FAIL even for a null
    // `out`.
    if (m_data.memberCount == 0) {
        return WQ_E_FAIL;
    }
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    CWqSafeArray names;
    if (names.Create(WQVT_STR, 1, static_cast<uint32_t>(m_data.memberCount), 0) != WQ_S_OK) {
        return WQ_E_OUTOFMEMORY;
    }
    void* data = nullptr;
    WQRESULT result = WqSafeArrayAccessData(names.Get(), &data);
    if (WQ_FAILED(result)) {
        return result;
    }
    // The new strings go straight into the (null) elements; a string that
    // cannot be made stays null, the empty text.
    auto* elements = static_cast<WQSTR*>(data);
    for (size_t i = 0; i < m_data.memberCount; ++i) {
        elements[i] = WqCreateString(m_data.memberNames[i]);
    }
    WqSafeArrayUnaccessData(names.Get());
    // Any failure before this point leaves `*out` untouched.
    result = WqVariantClear(out);
    if (WQ_FAILED(result)) {
        return result;
    }
    out->vt = ArrayType::kString;
    out->parray = names.Detach();
    return WQ_S_OK;
}

WQRESULT CTypeInfoImpl::SetCallMode(uint32_t mode)
{
    m_callMode.store(mode);
    return WQ_S_OK;
}

WQRESULT CTypeInfoImpl::GetCallMode(uint32_t* out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    *out = m_callMode.load();
    return WQ_S_OK;
}

WQRESULT CTypeInfoImpl::GetTypeName(WQVARIANT* out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    WQSTR name = nullptr;
    const WQRESULT converted = WqCreateWQSTRfromUTF8(m_data.typeName, kWholeText, &name);
    // A success code other than WQ_S_OK counts as a failed conversion too: with 1, the text made
    // is freed and the empty one takes its place.
    if (converted != WQ_S_OK) {
        if (WQ_SUCCEEDED(converted)) {
            WqDestroyString(name);
        }
        name = WqCreateString(L"");
    }
    const WQRESULT result = WqVariantClear(out);
    if (WQ_FAILED(result)) {
        // No holder owns `name`, so this early return must free it.
        WqDestroyString(name);
        return result;
    }
    out->vt = WQVT_STR;
    out->strVal = name;
    return WQ_S_OK;
}

WQRESULT CTypeInfoImpl::GetClassFlag(bool* out)
{
    if (out == nullptr) {
        return WQ_E_POINTER;
    }
    *out = m_data.classFlag;
    return WQ_S_OK;
}

}  // namespace CCLumora
