/*
 * Checks that the name lookup built from a health report holds full names and leaf names, and that
 * no report gives an empty lookup.
 */
#include <gtest/gtest.h>

#include "app/ui/diagnostics/image_health_map.h"

namespace ot {
namespace {

ReconstructionImageHealth image(std::string name, double score) {
  ReconstructionImageHealth health;
  health.imageName = std::move(name);
  health.healthScore = score;
  return health;
}

TEST(ImageHealthByName, StoresEachImageUnderItsNameAndItsLeafWithLaterEntriesWinning) {
  EXPECT_TRUE(imageHealthByName(std::nullopt).empty());
  ReconstructionHealthReport report;
  report.images = {image("a/IMG_1.jpg", 0.5), image("IMG_2.jpg", 0.6), image("b/IMG_1.jpg", 0.9)};
  const auto map = imageHealthByName(report);
  // Three images give four keys: two full paths, their shared leaf IMG_1.jpg, and IMG_2.jpg, which
  // is its own leaf.
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("a/IMG_1.jpg").healthScore, 0.5);
  EXPECT_EQ(map.at("IMG_1.jpg").healthScore, 0.9);  // b/IMG_1.jpg came later
  EXPECT_EQ(map.at("IMG_2.jpg").healthScore, 0.6);
}

}  // namespace
}  // namespace ot
