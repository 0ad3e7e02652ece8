// Shared internals of the foundation library.
#pragma once

#include <cstdint>

namespace klav {

// Events created and not yet destroyed.
int64_t LiveEvents() noexcept;
// Trace-session contexts alive.
int64_t LiveSessions() noexcept;

}  // namespace klav
