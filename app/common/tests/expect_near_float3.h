#pragma once
// Compares two vectors component by component, naming the line of the check that failed.

#include <gtest/gtest.h>

#include "app/common/vector_math.h"

namespace ot::testing {

inline void expectNearImpl(Float3 a, Float3 b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace ot::testing

#define expectNear(...)                             \
  do {                                              \
    SCOPED_TRACE(__LINE__);                         \
    ::ot::testing::expectNearImpl(__VA_ARGS__);     \
  } while (0)
