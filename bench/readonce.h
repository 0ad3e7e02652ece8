// What a script operation does to read nodes, for the node-read benchmarks
// and the cost driver's module side.
#pragma once

#include <cstdint>

#include "framework/wqinterfaceptr.h"
#include "hmigfx/cpmsource.h"
#include "orvanel/cpmsourcehandler.h"

namespace lumora_bench {

// What a script operation does to read nodes: a handler of its own that
// makes one request and hands the answer over. True when the answer came
// with a status that is not negative.
inline bool ReadOnce(const CWqInterfacePtr<HmiGfx::ICpmSource>& source, WQVARIANT* nodes)
{
    CWqInterfacePtr<CCLumora::CCpmSourceHandler> handler(
        new CCLumora::CCpmSourceHandler(CCLumora::CAnswerHandOver::kMove));
    CCLumora::CNodeReadResult block;
    return WQ_SUCCEEDED(handler->ReadNodes(source, nodes, 0, &block)) &&
           static_cast<int32_t>(block.column[0].Get().ulVal) >= 0;
}

}  // namespace lumora_bench
