// The independent test scene: POV-Ray's pictures and the COLMAP model written beside them must
// describe the same cameras, or a quality figure measured on them would mean nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "engine/dataset/formats.h"
#include "engine/dataset/image.h"
#include "engine/ffi/testing/povray_scene.h"

namespace vrenna::ffi::testing {
namespace {

TEST(PovrayScene, ModelAndPicturesAgree) {
  // scripts/setup installs povray: a missing renderer is a broken setup, not a reason to pass.
  ASSERT_TRUE(povray_available()) << "povray is not on PATH; run scripts/setup";
  const auto dir = std::filesystem::temp_directory_path() / ("vrenna_povray_" + std::to_string(::getpid()));
  const PovraySceneSettings settings{
      .views = 8, .width = 160, .height = 120, .surface_points = 500, .render_threads = 8};
  auto written = write_povray_dataset(dir, settings);
  ASSERT_TRUE(written) << written.error();

  auto vfs = dataset::DataSource{dir.string()}.mount();
  ASSERT_TRUE(vfs);
  auto loaded = dataset::load_dataset(*vfs, dataset::LoadDatasetConfig{});
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->init_splats.has_value());
  const auto& views = loaded->dataset.train->views;
  ASSERT_EQ(views.size(), 8u);

  // The centre of each chequered sphere must land on that sphere's colours: the big one near
  // the middle of every picture, the small one off-centre, where a mirrored or shifted camera
  // would miss it.
  struct Target {
    std::array<float, 3> centre;
    Vec3 a, b;
    int in_frame = 0, hits = 0;
  };
  Target targets[] = {{{0.0f, 0.6f, 0.0f}, {0.95, 0.75, 0.1}, {0.15, 0.3, 0.7}},
                      {{1.5f, 0.4f, 0.8f}, {0.1, 0.6, 0.25}, {0.85, 0.95, 0.85}}};
  for (const auto& view : views) {
    auto image = dataset::load_view_image(view.image);
    ASSERT_TRUE(image) << image.error().message;
    ASSERT_EQ(image->width, 160u);
    ASSERT_EQ(image->height, 120u);
    const auto vm = view.camera.view_matrix();
    const double fx = view.camera.model.fov_to_focal(160, view.camera.fov_x);
    const double fy = view.camera.model.fov_to_focal(120, view.camera.fov_y);
    for (auto& target : targets) {
      const float p[4] = {target.centre[0], target.centre[1], target.centre[2], 1.0f};
      float c[3] = {0, 0, 0};
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) c[r] += vm[k][r] * p[k];
      if (c[2] <= 0.0f) continue;
      const int x = static_cast<int>(std::floor(fx * c[0] / c[2] + 80.0));
      const int y = static_cast<int>(std::floor(fy * c[1] / c[2] + 60.0));
      if (x < 0 || x >= 160 || y < 0 || y >= 120) continue;
      ++target.in_frame;
      const std::uint8_t* px = &image->pixels[(static_cast<std::size_t>(y) * 160 + x) * image->channels];
      // The centre often looks through a chequer edge, where anti-aliasing mixes the two
      // colours: accept any mix of them (in linear light, as the renderer averages).
      bool hit = false;
      for (int k = 0; k <= 20 && !hit; ++k) {
        const double t = k / 20.0;
        const Vec3 mix = srgb({target.a[0] + t * (target.b[0] - target.a[0]), target.a[1] + t * (target.b[1] - target.a[1]),
                               target.a[2] + t * (target.b[2] - target.a[2])});
        hit = std::abs(px[0] / 255.0 - mix[0]) + std::abs(px[1] / 255.0 - mix[1]) + std::abs(px[2] / 255.0 - mix[2]) < 0.08;
      }
      target.hits += hit;
    }
  }
  EXPECT_EQ(targets[0].in_frame, 8);
  EXPECT_GE(targets[0].hits, 7);
  EXPECT_GE(targets[1].in_frame, 4);
  // The small sphere hides behind the big one in some views.
  EXPECT_GE(targets[1].hits, targets[1].in_frame - 2);
  if (!HasFailure()) std::filesystem::remove_all(dir);  // kept for a look when something is off
}

}  // namespace
}  // namespace vrenna::ffi::testing
