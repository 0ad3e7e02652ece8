// The live counts of the platform stand-ins beyond the framework's own: the
// in-memory runtime, its script services, the trace library and the
// foundation library. Every LiveCounts snapshot includes them.
#pragma once

namespace lumora_test {

// Registers the providers (done once, by the first snapshot).
void AddPlatformCountProviders();

}  // namespace lumora_test
