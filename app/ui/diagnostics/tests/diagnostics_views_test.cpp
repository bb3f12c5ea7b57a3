#include <gtest/gtest.h>

#include "app/ui/diagnostics/image_health_map.h"
#include "app/ui/diagnostics/report_summary.h"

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
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("a/IMG_1.jpg").healthScore, 0.5);
  EXPECT_EQ(map.at("IMG_1.jpg").healthScore, 0.9);  // b/IMG_1.jpg came later
  EXPECT_EQ(map.at("IMG_2.jpg").healthScore, 0.6);
}

TEST(DiagnosticReportSummary, MissingProjectOrReportGivesItsMessage) {
  EXPECT_EQ(summarizeDiagnosticReport(std::nullopt, std::nullopt).message, "The project location is unavailable.");
  EXPECT_TRUE(summarizeDiagnosticReport("/p", std::nullopt).message.has_value());
  ReconstructionHealthReport report;
  report.images = {image("x.jpg", 0.5), image("y.jpg", 1.0)};
  const auto summary = summarizeDiagnosticReport("/p", report);
  EXPECT_FALSE(summary.message);
  EXPECT_EQ(summary.rows.back(), (std::pair<std::string, std::string>{"Mean image health", "0.75"}));
}

}  // namespace
}  // namespace ot
