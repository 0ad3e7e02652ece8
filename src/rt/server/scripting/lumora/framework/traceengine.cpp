/*
 * Defines the module's trace engines and ties each to an engine of the trace library. Create
 * publishes the library's flags word and handle in two atomics; Write and RegisterFlag load the
 * handle and do nothing while it is 0. Destroy withdraws both before the library's engine goes.
 */
#include "framework/traceengine.h"

#include "framework/tracemessage.h"

namespace CCLumora {

namespace {

constexpr const char* kDomain = "Lumora";

}  // namespace

const trace_flags_word kNoTraceFlags{0};

LUMORA_CONSTINIT CTraceEngine TessalyTraceEngine{"Tessaly"};
LUMORA_CONSTINIT CTraceEngine OrvanelTraceEngine{"Orvanel"};
LUMORA_CONSTINIT CTraceEngine MarrowinTraceEngine{"Marrowin"};

void CTraceEngine::Write(uint32_t reserved1, uint32_t reserved2, uint32_t level,
                         const CTraceMessage& message) const noexcept
{
    const trace_engine_handle handle = Handle();
    if (handle == 0) {
        return;
    }
    trace_engine_write(handle, reserved1, reserved2, level, message.FormatText(),
                       message.ParamWord(), message.Count(), message.Params());
}

uint8_t CTraceEngine::RegisterFlag(const char* name) const noexcept
{
    const trace_engine_handle handle = Handle();
    // Number 0 matches no flag: TraceFlagBit masks out the low four bits, so HasFlag(0) is false.
    return handle != 0 ? trace_engine_register_flag(handle, name, 0) : 0;
}

void CTraceEngine::Create() noexcept
{
    if (Handle() != 0) {
        return;
    }
    trace_engine_handle handle = 0;
    const trace_flags_word* flags = nullptr;
    if (trace_engine_create(kDomain, m_component, nullptr, nullptr, true, &handle, &flags) !=
            TRACE_OK ||
        handle == 0 || flags == nullptr) {
        return;
    }
    // The word is stored before the handle, so a thread that sees the new handle also sees the
    // library's word.
    m_flags.store(flags, std::memory_order_release);
    m_handle.store(handle, std::memory_order_release);
}

void CTraceEngine::Destroy() noexcept
{
    // The word goes first: a check made from here on reads 0 and never
    // touches the library's word, which the destruction frees.
    m_flags.store(&kNoTraceFlags, std::memory_order_release);
    // The exchange hands the handle to one caller, so a repeated call destroys nothing twice.
    const trace_engine_handle handle = m_handle.exchange(0, std::memory_order_acq_rel);
    if (handle != 0) {
        trace_engine_destroy(handle);
    }
}

}  // namespace CCLumora
