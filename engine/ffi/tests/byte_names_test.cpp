// A capture whose photo file names are not UTF-8 (file names on Linux are bytes) trains end to
// end through the C interface: the model names the photos by those bytes and every photo counts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/dataset/tests/colmap_fixture.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/dataset/tests/temp_dir.h"
#include "engine/include/orvale_vrenna.h"

namespace vrenna::dataset::testing {
namespace {

struct RunOutcome {
  std::uint32_t train_views = 0;
  bool completed = false;
  std::vector<std::string> problems;  // warnings and failures
};

// Copies the detail text into a std::string, so the record does not depend on the event's memory
// once the callback has returned.
void on_event(const orvale_vrenna_event* event, void* user) {
  auto& run = *static_cast<RunOutcome*>(user);
  if (event->kind == ORVALE_VRENNA_EVENT_DATASET_LOADED) run.train_views = event->train_view_count;
  if (event->kind == ORVALE_VRENNA_EVENT_COMPLETED) run.completed = true;
  if ((event->kind == ORVALE_VRENNA_EVENT_WARNING || event->kind == ORVALE_VRENNA_EVENT_FAILED) && event->detail != nullptr)
    run.problems.emplace_back(event->detail);
}

TEST(ByteNames, APhotoNamedWithByteE9IsTrainedOn) {
  TempDir dir;
  // Neither byte is valid UTF-8 here: E9 and E8 each open a three-byte sequence, and what follows
  // is not a continuation byte. The plain name serves as a control within the same run.
  const std::vector<std::string> names = {"caf\xE9.png", "plain.png", "more\xE9\xE8.png"};
  std::vector<ColmapImage> images;
  for (std::size_t i = 0; i < names.size(); ++i) {
    images.push_back(image(static_cast<std::int32_t>(i + 1), names[i]));
    dir.write("images/" + names[i], make_png(32, 24, 3));
  }
  std::vector<ColmapPoint3D> points;
  // Lays the 40 points out as a flat grid of 8 by 5 at depth 3, with x from -0.4 to 0.3 and y from
  // -0.2 to 0.2.
  for (int k = 0; k < 40; ++k)
    points.push_back({k + 1, {0.1f * (k % 8) - 0.4f, 0.1f * (k / 8) - 0.2f, 3.0f}, {200, 120, 40}, std::nullopt});
  dir.write("sparse/0/cameras.bin", cameras_bin({{1, ColmapCameraModel::Pinhole, 32, 24, {30, 30, 16, 12}}}));
  dir.write("sparse/0/images.bin", images_bin(images));
  dir.write("sparse/0/points3D.bin", points_bin(points));

  // The options hold a bare pointer to this text, so the string must outlive the training call.
  const std::string exports = (dir.path() / "exports").string();
  orvale_vrenna_options options{};
  options.total_train_iters = 5;
  options.max_resolution = 32;
  // Both intervals lie far beyond the 5 iterations, so neither comes due during the run.
  options.export_every = 1000000;
  options.preview_every = 1000000;
  options.export_path = exports.c_str();
  RunOutcome run;
  const std::int32_t result = orvale_vrenna_train_blocking(dir.path().c_str(), &options, on_event, &run);
  ASSERT_EQ(result, 0) << (run.problems.empty() ? std::string() : run.problems.front());
  EXPECT_TRUE(run.completed);
  // A photo dropped because of its name would lower this count, even if training still completed.
  EXPECT_EQ(run.train_views, 3u);
  for (const auto& problem : run.problems) EXPECT_EQ(problem.find("Skipped"), std::string::npos) << problem;
}

}  // namespace
}  // namespace vrenna::dataset::testing
