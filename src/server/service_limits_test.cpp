// The connection cap as the free descriptors give it.
#include "server/service_limits.h"

#include <gtest/gtest.h>

#include "support/scoped_environment.h"

TEST(ServiceLimits, ConnectionCapFitsTheFreeDescriptors) {
  ScopedEnvironment environment({"KIV_MAX_CONNECTIONS"});
  environment.clear();
  struct Case {
    std::size_t free, cap;
  };
  // Three quarters where that reaches 16; below, 16 where it fits beside the reserve; and
  // never as many as are free, or the accept would fail before the cap closes anyone.
  const Case cases[] = {{0, 1}, {5, 3}, {12, 9}, {15, 9}, {20, 15}, {22, 16}, {24, 18}, {1000, 750}};
  for (const auto& c : cases)
    EXPECT_EQ(service_limits_from_environment(c.free).max_connections, c.cap) << c.free << " free";
}
