// Data sources whose every answer the fuzzer makes: the plant-model source,
// the browsing source and its enumeration source. Each request takes the
// next choices of the current input: refuse it, keep the reply and never
// answer (the reply is then released unanswered), answer once or twice,
// inside the call, with columns of the right types and any counts, or with
// any values at all.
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
    // Registers the two source classes under the configuration keys
    // "CpmSource" and "BrowsingSource".
    FuzzSources();
    // Removes them again.
    ~FuzzSources();
    FuzzSources(const FuzzSources&) = delete;
    FuzzSources& operator=(const FuzzSources&) = delete;

    // Where answers come from; null: every request is refused.
    static void AnswerFrom(ValueMaker* values, ByteReader* reader);
};

}  // namespace lumora_fuzz
