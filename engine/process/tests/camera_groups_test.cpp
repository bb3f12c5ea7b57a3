#include "engine/process/camera_groups.h"

#include <gtest/gtest.h>

#include <vector>

namespace vrenna::process {
namespace {

dataset::Camera camera(double fov_x, double fov_y = 0.8, float cu = 0.5f, float cv = 0.5f,
                       dataset::CameraModel model = {}) {
  dataset::Camera c;
  c.fov_x = fov_x;
  c.fov_y = fov_y;
  c.center_uv = {cu, cv};
  c.model = model;
  return c;
}

TEST(CameraGroupsTest, Grouping) {
  using dataset::KannalaBrandt4Params;
  const auto a = camera(1.0), b = camera(1.2), c = camera(1.4);
  auto moved = a;
  moved.position = {5, 6, 7};  // the pose does not count
  moved.rotation = {0, 1, 0, 0};
  struct Case {
    const char* name;
    std::vector<dataset::Camera> cameras;
    std::vector<std::size_t> groups;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, 1},
      {"A,B,A,C,B", {a, b, a, c, b}, {0, 1, 0, 2, 1}, 3},
      {"pose ignored", {a, moved}, {0, 0}, 1},
      {"fov 2e-9 apart", {camera(1.0), camera(1.0 + 2e-9)}, {0, 1}, 2},
      {"fov 5e-10 apart", {camera(1.0), camera(1.0 + 5e-10)}, {0, 0}, 1},
      {"fov_y 2e-9 apart", {camera(1.0, 0.8), camera(1.0, 0.8 + 2e-9)}, {0, 1}, 2},
      {"principal point 1e-5 apart", {camera(1.0), camera(1.0, 0.8, 0.5f, 0.50001f)}, {0, 1}, 2},
      {"pinhole vs lens model", {camera(1.0), camera(1.0, 0.8, 0.5f, 0.5f, KannalaBrandt4Params{})}, {0, 1}, 2},
      {"k4 differs",
       {camera(1.0, 0.8, 0.5f, 0.5f, KannalaBrandt4Params{0.1f, 0, 0, 0.0f}),
        camera(1.0, 0.8, 0.5f, 0.5f, KannalaBrandt4Params{0.1f, 0, 0, 1e-30f})},
       {0, 1},
       2},
      // Tolerances do not chain: the third is near the second's first view only.
      {"no chaining", {camera(1.0), camera(1.0 + 1.5e-9), camera(1.0 + 2.2e-9)}, {0, 1, 1}, 2},
  };
  for (const auto& c : cases) {
    const auto got = group_cameras(c.cameras);
    EXPECT_EQ(got.group_of_view, c.groups) << c.name;
    EXPECT_EQ(got.group_count, c.count) << c.name;
  }
}

TEST(CameraGroupsTest, HundredViewsOfOneCamera) {
  dataset::Scene scene;
  for (int i = 0; i < 100; ++i) {
    dataset::SceneView view;
    view.camera = camera(0.9);
    view.camera.position = {static_cast<float>(i), 0, 0};
    scene.views.push_back(view);
  }
  const auto got = group_views_by_camera(scene);
  EXPECT_EQ(got.group_of_view, std::vector<std::size_t>(100, 0));
  EXPECT_EQ(got.group_count, 1u);
}

}  // namespace
}  // namespace vrenna::process
