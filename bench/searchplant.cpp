/*
 * Writes the plant as one growing string: a fixed head, then a node for each step of the loop,
 * with a single counter giving both the id and the name.
 */
#include "searchplant.h"

namespace lumora_bench {

std::string SearchPlant(uint32_t matching)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plant localSystem=\"Bench\">\n"
        "<system name=\"Bench\" id=\"1\">\n"
        "<nodeType name=\"Area\"/>\n"
        "<nodeType name=\"Tank\"><property name=\"Level\" type=\"int32\" default=\"50\"/>"
        "</nodeType>\n"
        "<nodeType name=\"Pump\"><property name=\"Speed\" type=\"int32\" default=\"5\"/>"
        "</nodeType>\n"
        "<view name=\"Production\"/>\n"
        "<node id=\"1\" name=\"Area\" type=\"Area\"><path view=\"Production\">Area</path>"
        "</node>\n";
    // An upper bound that keeps the generated ids above the area's id 1: for 25 tanks it is 3, the
    // pumps at i = 0, 10 and 20, and ids run from 29 down to 2.
    const uint32_t pumps = matching / 10 + 1;
    // Only a capacity estimate of about 100 characters a node.
    xml.reserve(xml.size() + static_cast<size_t>(matching + pumps) * 100);
    // Ids from the top down, so that the plant order is not the reference
    // order; a pump after every tenth tank.
    uint32_t id = matching + pumps + 1;
    const auto add = [&](const char* type, char letter) {
        const std::string name = letter + std::to_string(id);
        xml += "<node id=\"" + std::to_string(id) + "\" name=\"" + name + "\" type=\"" + type +
               "\"><path view=\"Production\">Area/" + name + "</path></node>\n";
        --id;
    };
    for (uint32_t i = 0; i < matching; ++i) {
        add("Tank", 'T');
        if (i % 10 == 0) {
            add("Pump", 'P');
        }
    }
    xml += "</system>\n</plant>\n";
    return xml;
}

}  // namespace lumora_bench
