// Marks what liblumora.so exports. The library is built with hidden
// visibility: only the module functions and the error-code conversion are
// seen by the runtime.
#pragma once

#define LUMORA_EXPORT __attribute__((visibility("default")))
