/*
 * Forwards to ReadOnce, with the source in a temporary smart pointer that lasts until it returns.
 */
#include "costmodule.h"

#include "readonce.h"

bool LumoraCostReadNodes(HmiGfx::ICpmSource* source, WQVARIANT* nodes)
{
    return lumora_bench::ReadOnce(CWqInterfacePtr<HmiGfx::ICpmSource>(source), nodes);
}
