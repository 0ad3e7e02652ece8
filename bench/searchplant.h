// Sample plants for the search benchmarks: one system whose view holds an
// area with `matching` tanks directly below it, and a pump after every tenth
// tank that no search of the benchmarks finds.
//
//   <plant localSystem="Bench">
//     <system name="Bench" id="1">
//       <nodeType name="Area"/>
//       <nodeType name="Tank"> Level (int32, default 50) </nodeType>
//       <nodeType name="Pump"> Speed (int32, default 5) </nodeType>
//       <view name="Production"/>
//       <node id="1" name="Area" ...> Area
//       <node id="..." name="T..." type="Tank"> Area/T... and P... pumps
//
// The ids descend in file order, so that the searches sort their results.
#pragma once

#include <cstdint>
#include <string>

namespace lumora_bench {

// The area that holds every generated node, as a view path.
inline constexpr const wchar_t* kSearchArea = L"Bench.Production::Area";

// The plant-file text of a plant with `matching` tanks (Level 50) and
// matching / 10 + 1 pumps (Speed 5) below the area.
std::string SearchPlant(uint32_t matching);

}  // namespace lumora_bench
