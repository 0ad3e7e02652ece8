// Makes operator new fail on the calling thread, so that a test can show
// how a boundary answers when memory runs out.
//
//   for (uint64_t n = 0;; ++n) {
//       lumora_test::FailingAllocation failing(n);
//       const WQRESULT hr = CallTheBoundary();
//       if (!failing.Failed()) {
//           EXPECT_EQ(hr, WQ_S_OK);  // every allocation point was passed
//           break;
//       }
//       EXPECT_EQ(hr, WQ_E_OUTOFMEMORY);
//   }
//
// The test-support library replaces the global operator new and delete (all
// forms) for every test executable; they allocate with malloc. Only the
// thread that made the FailingAllocation is affected: the sources' own
// threads allocate as usual. Allocations with malloc (the framework
// stand-in's strings and arrays) never fail through this hook.
#pragma once

#include <cstdint>

namespace lumora_test {

class FailingAllocation {
public:
    // The allocation after the next `skip` ones on this thread fails (the
    // throwing forms throw std::bad_alloc, the nothrow forms give nullptr);
    // with `sticky`, every later one fails as well, until destruction.
    explicit FailingAllocation(uint64_t skip, bool sticky = false);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // True once an allocation was made to fail.
    bool Failed() const;
};

}  // namespace lumora_test
