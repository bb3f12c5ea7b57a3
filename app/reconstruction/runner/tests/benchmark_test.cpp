#include <gtest/gtest.h>
#include <sstream>

#include "app/reconstruction/runner/benchmark.h"

namespace ot {
namespace {

TEST(ReconstructionBenchmark, HelpPrintsTheUsage) {
  for (const char* flag : {"--help", "-h"}) {
    std::ostringstream out;
    runReconstructionBenchmark({"orvale-tamrik", "--benchmark-reconstruction", flag}, out);
    EXPECT_TRUE(out.str().starts_with("Usage: orvale-tamrik --benchmark-reconstruction")) << flag;
  }
}

TEST(ReconstructionBenchmark, FailsClearlyOtherwise) {
  std::ostringstream out;
  EXPECT_THROW(runReconstructionBenchmark({"orvale-tamrik", "--benchmark-reconstruction"}, out),
               ReconstructionBenchmarkError);
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace ot
