// The property container: the growth of its vector in admission order.

#include <gtest/gtest.h>

#include "orvanel/hmiplantobjectproperty.h"
#include "orvanel/plantpropertycontainer.h"
#include "runtimetest.h"

namespace {

using CCLumora::CHmiPlantObjectProperty;
using CCLumora::CPlantPropertyContainer;
using CCLumora::CPlantPropertyPtr;
using lumora_runtime_test::Str;

TEST(PropertyContainerTest, TheVectorGrowsByThirtyPercent)
{
    CPlantPropertyContainer container;
    EXPECT_EQ(container.inOrder.capacity(), 50u);
    CPlantPropertyContainer copy(container);
    EXPECT_GE(copy.inOrder.capacity(), 50u) << "an empty copy gets the initial room";

    // One property admitted again and again: each full vector grows by 30 %
    // of its capacity (50, 65, 84), never by the library's own factor.
    auto* made = new CHmiPlantObjectProperty(nullptr, Str(L"Level").v, CWqREF());
    const CPlantPropertyPtr property(made);
    const CWqString name(L"Level");
    const struct {
        size_t admitted;
        size_t capacity;
    } steps[] = {{50, 50}, {51, 65}, {65, 65}, {66, 84}};
    for (const auto& step : steps) {
        while (container.inOrder.size() < step.admitted) {
            container.Admit(property, CWqREF(), name);
        }
        EXPECT_EQ(container.inOrder.capacity(), step.capacity) << step.admitted << " admitted";
    }
    container.Clear();
}

}  // namespace
