// The address spaces' access trace: bounded, it keeps the first and the last
// accesses and counts those it leaves out.
#include <gtest/gtest.h>

#include "sim/Platform.h"

using namespace errlog::sim;

namespace {

TEST(AddressSpace, BoundedTraceKeepsTheFirstAndTheLastAccesses) {
  Platform p;
  p.Bus().SetTraceLimit(5); // 3 first, 2 last
  p.Bus().ClearTrace();
  p.Bus().SetTracing(true);
  for (uint64_t i = 0; i < 10; i++) {
    p.Bus().Write(Space::Mmio, (PRIVATE_CONFIG_BASE | 0x123450), 32, i);
  }
  ASSERT_EQ(p.Bus().Trace().size(), 3u);
  EXPECT_EQ(p.Bus().Trace()[2].value, 2u);
  const auto tail = p.Bus().TraceTail();
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].value, 8u);
  EXPECT_EQ(tail[1].value, 9u);
  EXPECT_EQ(p.Bus().TraceOmitted(), 5u);
  EXPECT_EQ(p.Bus().AccessCount(), 10u);
  p.Bus().ClearTrace();
  EXPECT_TRUE(p.Bus().Trace().empty());
  EXPECT_TRUE(p.Bus().TraceTail().empty());
  EXPECT_EQ(p.Bus().TraceOmitted(), 0u);
}

} // namespace
