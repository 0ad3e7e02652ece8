// The system source (HmiGfx::ISystemSource) and the localization source
// (HmiGfx::ILocalizationSource) of the in-memory runtime. Both answer
// inside the call; reserved slots answer WQ_E_NOTIMPL. Answer plans of
// Source::System and Source::Localization: Refuse and FailStatus make the
// call return `status`; Malformed spoils GetNames' result array as the name
// resolver does (sources/nameresolver.h).
//
// ISystemSource::GetNames(kind, refs, names): one name (50) per element, in
//   order, an empty value for an element that names nothing of the kind.
//   Elements: references (51), structured references (52: the reference,
//   else the name), reference texts (50).
//   kind 0   nodes and properties: "Plant1::Tank1", "Plant1::Tank1.Level"
//   kind 20  connections: "Plant1::PLC_North"
//   kind 22  systems: any reference of a system (its first number counts)
//            -> "Plant1::"
//   Any other kind: WQ_E_INVALIDARG; null arguments WQ_E_POINTER.
// ISystemSource::GetSystemId(id): the local system's id.
//
// ILocalizationSource::GetLanguage(context, object, language): the
//   runtime's language (the plant file's "language", Runtime::SetLanguage);
//   `context` is not looked at and may be null; *object, when asked for,
//   receives the source itself with one reference.
#pragma once

#include <memory>

#include "hmigfx/services.h"
#include "sources/common.h"

namespace MemRuntime::internal {

class Core;

class SystemSource final : public RefCounted<HmiGfx::ISystemSource> {
public:
    explicit SystemSource(std::shared_ptr<Core> core);

    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved9() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved10() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved11() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved12() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved13() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved14() override { return WQ_E_NOTIMPL; }
    WQRESULT GetNames(uint32_t kind, IWqArrayVariant* refs, IWqArrayVariant** names) override;
    WQRESULT Reserved16() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved17() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved18() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved19() override { return WQ_E_NOTIMPL; }
    WQRESULT GetSystemId(uint32_t* id) override;

private:
    ~SystemSource() override = default;
    std::shared_ptr<Core> m_core;
    Counted m_counted;
};

class LocalizationSource final : public RefCounted<HmiGfx::ILocalizationSource> {
public:
    explicit LocalizationSource(std::shared_ptr<Core> core);

    WQRESULT QueryInterface(const IID& iid, void** out) override;
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved9() override { return WQ_E_NOTIMPL; }
    WQRESULT GetLanguage(SREF* context, IWqUnknown** object, uint32_t* language) override;

private:
    ~LocalizationSource() override = default;
    std::shared_ptr<Core> m_core;
    Counted m_counted;
};

}  // namespace MemRuntime::internal
