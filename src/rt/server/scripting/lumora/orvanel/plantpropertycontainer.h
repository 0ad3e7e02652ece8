// The properties that a plant object's property query, or a property set,
// holds: by node reference, by name and in admission order. One container
// serves the plant object (its last GetProperties) and each property set;
// CHmiPlantObject::ReadPlantNodeMembers fills it for both.
//
// Every entry holds one reference on its property. A map keeps the first
// property admitted under a key; the vector keeps every admission, so it
// can hold a property twice, or properties that no map holds.
//
// The container has no lock: its owner guards it (the plant object's
// container is used on the script thread only; a property set guards its
// own with the set mutex).
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "framework/wqinterfaceptr.h"
#include "framework/wqref.h"
#include "framework/wqstring.h"

namespace CCLumora {

class CHmiPlantObjectProperty;

using CPlantPropertyPtr = CWqInterfacePtr<CHmiPlantObjectProperty>;

class CPlantPropertyContainer {
public:
    using ByRef = std::map<CWqREF, CPlantPropertyPtr, WQREFLess>;
    using ByName = std::map<CWqString, CPlantPropertyPtr, CWqStringLess>;
    using InOrder = std::vector<CPlantPropertyPtr>;

    // Room the vector starts with; when full it grows by 30 % of its
    // capacity.
    static constexpr size_t kInitialCapacity = 50;

    // Empty, with room for kInitialCapacity properties.
    CPlantPropertyContainer();
    // A copy with references of its own; an empty copy gets the initial
    // room.
    CPlantPropertyContainer(const CPlantPropertyContainer& other);
    CPlantPropertyContainer& operator=(const CPlantPropertyContainer& other);
    CPlantPropertyContainer(CPlantPropertyContainer&& other) noexcept;
    CPlantPropertyContainer& operator=(CPlantPropertyContainer&& other) noexcept;
    ~CPlantPropertyContainer();

    // One admission of `property` under its node reference and name: each
    // map gains it unless it holds the key already; the vector gains it
    // always. May throw std::bad_alloc (what was added stays).
    void Admit(const CPlantPropertyPtr& property, const CWqREF& ref, const CWqString& name);
    // Empties all three (releasing their references).
    void Clear() noexcept;
    // Hands every entry over to `out` (emptied first); this is empty
    // afterwards.
    void MoveTo(CPlantPropertyContainer& out) noexcept;

    ByRef byRef;
    ByName byName;
    InOrder inOrder;
};

}  // namespace CCLumora
