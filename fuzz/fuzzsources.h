// Data sources whose every answer the fuzzer makes: the plant-model source,
// the browsing source and its enumeration source, and the alarm source. Each
// request takes the next choices of the current input: refuse it, keep the
// reply and never answer (the reply is then released unanswered), answer
// once or twice, inside the call, with columns of the right types and any
// counts, or with any values at all. A subscription at the alarm source may
// succeed without a handle; its sink gets batches, the end of the initial
// data, other notifications and the closing notice inside Subscribe, when
// the target asks (Notify) and when it is closed.
//
// Every answer and notification is built in storage that is freed as soon as
// the call into the module returns: a pointer the module keeps into it is
// caught when it is read later.
//
//   lumora_fuzz::FuzzSources sources;   // registered while it lives
//   lumora_fuzz::ValueMaker values(reader);
//   sources.AnswerFrom(&values, &reader);
//   ... the module's plant model now asks these sources ...
//   sources.AnswerFrom(nullptr, nullptr);  // refuse everything again
#pragma once

#include "fuzzbytes.h"
#include "fuzzvalues.h"

namespace lumora_fuzz {

class FuzzSources {
public:
    // Registers the three source classes under the configuration keys
    // "CpmSource", "BrowsingSource" and "AlarmSource".
    FuzzSources();
    // Removes them again.
    ~FuzzSources();
    FuzzSources(const FuzzSources&) = delete;
    FuzzSources& operator=(const FuzzSources&) = delete;

    // Where answers come from; null: every request is refused.
    static void AnswerFrom(ValueMaker* values, ByteReader* reader);
    // Up to `count` notifications to the sink of the newest open alarm
    // subscription (none without one).
    static void Notify(uint32_t count);
    // Lets go of the sinks of every open alarm subscription (as a source
    // that went away); call it before the input's values are freed.
    static void DropSinks();
};

}  // namespace lumora_fuzz
