// The plant of the Children benchmarks: a node "Parent" with a given number
// of children "C0", "C1", ...
#pragma once

#include <string>

namespace lumora_bench {

// A plant whose node "Parent" has `children` children.
inline std::string FamilyPlant(int children)
{
    std::string xml =
        "<plant localSystem=\"Plant1\"><system name=\"Plant1\" id=\"1\">"
        "<nodeType name=\"Area\"/><nodeType name=\"Tank\"/><view name=\"Production\"/>"
        "<node id=\"1\" name=\"Parent\" type=\"Area\"><path view=\"Production\">Parent</path>"
        "</node>";
    for (int i = 0; i < children; ++i) {
        const std::string name = "C" + std::to_string(i);
        xml += "<node id=\"" + std::to_string(i + 2) + "\" name=\"" + name +
               "\" type=\"Tank\"><path view=\"Production\">Parent/" + name + "</path></node>";
    }
    xml += "</system></plant>";
    return xml;
}

}  // namespace lumora_bench
