// The cost driver's entry into the module's inside, exported by the
// driver's module library (liblumora_costmodule.so): ReadNodes as a script
// operation makes it (readonce.h), which the module's exports do not reach.
#pragma once

#include "hmigfx/cpmsource.h"
#include "wqcore/wqcore.h"

// Reads the nodes that `nodes` names (the request clears it) through a
// handler of its own; true when the answer's status is not negative.
extern "C" __attribute__((visibility("default"))) bool LumoraCostReadNodes(
    HmiGfx::ICpmSource* source, WQVARIANT* nodes);
