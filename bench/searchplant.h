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
#include <vector>

#include "wqcore/wqcore.h"

namespace lumora_bench {

// The area that holds every generated node, as a view path.
inline constexpr const wchar_t* kSearchArea = L"Bench.Production::Area";

// The plant-file text of a plant with `matching` tanks (Level 50) and
// matching / 10 + 1 pumps (Speed 5) below the area.
std::string SearchPlant(uint32_t matching);

// A variant holding a new string of `text`.
inline WQVARIANT Text(const wchar_t* text)
{
    WQVARIANT v;
    WqVariantInit(&v);
    v.vt = WQVT_STR;
    v.strVal = WqCreateString(text);
    return v;
}

// An array of variants holding one text.
inline WQVARIANT TextList(const wchar_t* text)
{
    const WQSAFEARRAYBOUND bound{1, 0};
    WQVARIANT list;
    WqVariantInit(&list);
    list.parray = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    list.vt = WQVT_ARRAY | WQVT_VARIANT;
    WQVARIANT element = Text(text);
    const int32_t index = 0;
    WqSafeArrayPutElement(list.parray, &index, &element);
    WqVariantClear(&element);
    return list;
}

// The three searches of the benchmarks, each with the member it calls and
// the arguments it passes (owned by the caller, to be cleared).
//   ByType            "Tank" below the area
//   ByPropertyNames   {"Level"} in the view of the area
//   ByExpression      {"Level > 10"} of type "Tank" at the area and below
enum class Search { ByType, ByPropertyNames, ByExpression };

inline const wchar_t* SearchMember(Search search)
{
    switch (search) {
        case Search::ByType:
            return L"GetPlantObjectsByType";
        case Search::ByPropertyNames:
            return L"GetPlantObjectsByPropertyNames";
        case Search::ByExpression:
            break;
    }
    return L"GetPlantObjectsByExpression";
}

inline std::vector<WQVARIANT> SearchArguments(Search search)
{
    switch (search) {
        case Search::ByType:
            return {Text(L"Tank"), Text(kSearchArea)};
        case Search::ByPropertyNames:
            return {TextList(L"Level"), Text(kSearchArea)};
        case Search::ByExpression:
            break;
    }
    return {TextList(L"Level > 10"), Text(L"Tank"), Text(L""), Text(kSearchArea)};
}

}  // namespace lumora_bench
