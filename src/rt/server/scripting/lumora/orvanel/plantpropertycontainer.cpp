/*
 * Fills, copies and hands over a property list kept as two maps and a vector. Both assignment
 * operators go through MoveTo, which does the actual exchange by swapping. Admit is where entries
 * come in, and it also steers how the vector grows.
 */
#include "orvanel/plantpropertycontainer.h"

#include <utility>

#include "orvanel/hmiplantobjectproperty.h"

namespace CCLumora {

CPlantPropertyContainer::CPlantPropertyContainer()
{
    inOrder.reserve(kInitialCapacity);
}

CPlantPropertyContainer::CPlantPropertyContainer(const CPlantPropertyContainer& other)
    : byRef(other.byRef), byName(other.byName), inOrder(other.inOrder)
{
    if (inOrder.empty() && inOrder.capacity() < kInitialCapacity) {
        inOrder.reserve(kInitialCapacity);
    }
}

CPlantPropertyContainer& CPlantPropertyContainer::operator=(const CPlantPropertyContainer& other)
{
    if (this != &other) {
        // The copy is the step that can throw, so it is made before this container is touched;
        // MoveTo cannot fail.
        CPlantPropertyContainer copy(other);
        copy.MoveTo(*this);
    }
    return *this;
}

CPlantPropertyContainer::CPlantPropertyContainer(CPlantPropertyContainer&& other) noexcept
    : byRef(std::move(other.byRef)),
      byName(std::move(other.byName)),
      inOrder(std::move(other.inOrder))
{
}

CPlantPropertyContainer& CPlantPropertyContainer::operator=(
    CPlantPropertyContainer&& other) noexcept
{
    // Moving onto itself would lose the entries: MoveTo would swap them into its locals and
    // destroy them.
    if (this != &other) {
        other.MoveTo(*this);
    }
    return *this;
}

CPlantPropertyContainer::~CPlantPropertyContainer() = default;

void CPlantPropertyContainer::Admit(const CPlantPropertyPtr& property, const CWqREF& ref,
                                    const CWqString& name)
{
    byRef.try_emplace(ref, property);
    byName.try_emplace(name, property);
    if (inOrder.size() == inOrder.capacity()) {
        const size_t capacity = inOrder.capacity();
        // A capacity of 50 grows to 65, then to 84. Below 4 the division gives 0, so push_back
        // chooses the growth itself.
        const size_t grown = capacity + capacity * 3 / 10;
        if (grown > capacity) {
            inOrder.reserve(grown);
        }
    }
    inOrder.push_back(property);
}

void CPlantPropertyContainer::Clear() noexcept
{
    byRef.clear();
    byName.clear();
    inOrder.clear();
}

void CPlantPropertyContainer::MoveTo(CPlantPropertyContainer& out) noexcept
{
    // Swapped first, so that releasing the old entries of `out` (which may
    // end objects) happens when this container is already consistent.
    ByRef refs;
    ByName names;
    InOrder order;
    refs.swap(out.byRef);
    names.swap(out.byName);
    order.swap(out.inOrder);
    // The members of `out` are empty by now, so these swaps leave this container empty.
    out.byRef.swap(byRef);
    out.byName.swap(byName);
    out.inOrder.swap(inOrder);
}

}  // namespace CCLumora
