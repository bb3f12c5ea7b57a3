// The adaptive pipeline on the installed COLMAP: one candidate in the adaptiveSparse mode on a
// rendered sequence of 30 views.
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/adaptive/adaptive_pipeline.h"
#include "app/reconstruction/sparse-model/tests/raycast_scene.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Returns void because ASSERT_NE needs it. A failed assertion leaves only this helper; the calling
// test goes on with the failure recorded.
void renderScene(const fs::path& file, double angleDegrees, int width, int height) {
  const auto pixels = testing::renderRaycastScene(angleDegrees, width, height);
  // The image has one 8-bit channel, so the row stride in bytes equals the width: 480 for a 480
  // pixel row.
  ASSERT_NE(stbi_write_png(file.c_str(), width, height, 1, pixels.data(), width), 0);
}

// Walks PATH from left to right and returns the first entry with an executable "colmap", or
// nothing when the entries run out.
std::optional<fs::path> installedTool() {
  const char* path = std::getenv("PATH");
  // Building a string_view from a null pointer is undefined, hence the fallback for an unset PATH.
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // For the last entry colon is npos, and substr then takes the rest of the text. An entry of
    // length zero, as between two colons, gives the relative path "colmap" in the current
    // directory.
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "colmap";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Without this break npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

TEST(AdaptiveSparseOnColmap, ASequenceOf30ViewsIsRegisteredAndLevelled) {
  const auto tool = installedTool();
  if (!tool) GTEST_SKIP() << "colmap is not installed";
  // The process id keeps runs at the same time apart; the removal after it clears what an earlier
  // process with the same id may have left.
  const auto folder = fs::temp_directory_path() / ("ot-adaptive-colmap-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const auto photos = folder / "photos";
  fs::create_directories(photos);
  // The angles run from -43.5 to -43.5 + 3 * 29 = 43.5 degrees, symmetric about zero. The
  // two-digit names make name order equal capture order.
  for (int i = 0; i < 30; ++i)
    renderScene(photos / fmt::format("view_{:02}.png", i), -43.5 + 3.0 * i, 480, 360);

  OrvaleProject project{.name = "Scene", .url = folder / "Scene.orvaletamrik"};
  project.sources.push_back({CaptureSourceKind::imageFolder, "photos", photos.string(), std::nullopt, {}, {}});
  const ReconstructionWorkspace workspace{project.url / "Reconstruction" / ".GLOMAP-working-1",
                                          project.url / "Reconstruction" / "GLOMAP"};
  fs::create_directories(workspace.workingURL);
  const ReconstructionRunContext context{std::make_shared<ReconstructionRunTelemetryRecorder>(), nullptr, nullptr};
  ReconstructionRunOptions options;
  // Fixed to the CPU, so the test needs no graphics card.
  options.featureComputeMode = ReconstructionFeatureComputeMode::cpu;
  std::vector<std::string> details;
  const auto execution = executeCandidate(context, *tool, workspace, project, ReconstructionMatchingMode::adaptiveSparse,
                                          options, [&](const ReconstructionEvent& e) { details.push_back(e.detail); },
                                          {}, standardAdaptiveSparseRunner());

  const auto& w = workspace.workingURL;
  const auto counts = readSparseModelCounts(w / "sparse");
  // Stops here when no model can be read, since the checks below dereference the counts.
  ASSERT_TRUE(counts);
  // A sound run registers the whole sequence (30 of 30 in twenty runs on a fully loaded machine);
  // the mapper's threads may cost a view or two, a broken run costs most. The records follow the
  // model.
  std::cout << "registered " << counts->imageCount << " of 30 views\n";
  EXPECT_GE(counts->imageCount, 27);
  EXPECT_LE(counts->imageCount, 30);
  ASSERT_TRUE(execution.healthReport);
  EXPECT_EQ(execution.healthReport->global.registeredImageCount, counts->imageCount);
  for (const char* file : {"matches-adaptive.txt", "reconstruction-plan.json", "retrieval-bow-summary.json",
                           "pair-candidates.jsonl", "sparse/0/images.bin", "sparse/auto-level.json"})
    EXPECT_TRUE(fs::exists(w / file)) << file;
  EXPECT_TRUE(fs::exists(w / "observations" / "post-geometric-verification" / "snapshot.json"));
  // Reading the file back through fromJson also checks that the written manifest decodes.
  const auto manifest = ReconstructionRunManifest::fromJson(parseJson(readFile(w / "reconstruction-plan.json")));
  ASSERT_FALSE(manifest.attempts.empty());
  EXPECT_EQ(manifest.attempts[0].name, "initial-adaptive");
  EXPECT_TRUE(manifest.finalHealth);
  EXPECT_NE(std::find(details.begin(), details.end(), "Reconstruction complete"), details.end());
  // A failed ASSERT returns before this line, so the folder then stays on disk for inspection.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ot
