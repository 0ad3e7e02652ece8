// Script type information (HmiShd::IScriptTypeInfo) of the module's script
// classes. One implementation; the classes differ only in their data, which
// each class takes from its dispatch table (ScriptDispatch::TypeInfoData,
// framework/scriptdispatch.h).
//
// The type information is a base part of its owning script object and has no
// count of its own: AddRef, Release and QueryInterface stay pure, and the
// owning class routes them to its own count and interface table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hmishd/scripttypeinfo.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// The fixed data of one script class; static storage, never freed.
struct CTypeInfoData {
    const char* typeName;               // UTF-8
    const wchar_t* const* memberNames;  // the script properties, in order
    size_t memberCount;
    bool classFlag;
};

class CTypeInfoImpl : public HmiShd::IScriptTypeInfo {
public:
    // An ArrayType::kString array, one per member name, into `*out`
    // (cleared first). WQ_E_FAIL without member names, and the failure of
    // clearing `*out`; `*out` is unchanged on every failure.
    WQRESULT GetMemberNames(WQVARIANT* out) override;
    WQRESULT SetCallMode(uint32_t mode) override;
    WQRESULT GetCallMode(uint32_t* out) override;
    // The type name as a string (type 50) into `*out` (cleared first); the
    // failure of clearing `*out` leaves it unchanged.
    WQRESULT GetTypeName(WQVARIANT* out) override;
    WQRESULT GetClassFlag(bool* out) override;

    virtual ~CTypeInfoImpl() = default;

protected:
    explicit CTypeInfoImpl(const CTypeInfoData& data) noexcept : m_data(data) {}

    CTypeInfoImpl(const CTypeInfoImpl&) = delete;
    CTypeInfoImpl& operator=(const CTypeInfoImpl&) = delete;

private:
    const CTypeInfoData& m_data;
    std::atomic<uint32_t> m_callMode{0};
};

}  // namespace CCLumora
