/*
 * Numbers cameras by physical device: each one is compared with the first camera of the known
 * groups in turn, joins the first match or else opens a new group. group_views_by_camera feeds a
 * scene's cameras through the same path.
 */
#include "engine/process/camera_groups.h"

#include <cmath>

namespace vrenna::process {

bool same_physical_camera(const dataset::Camera& a, const dataset::Camera& b) {
  return std::abs(a.fov_x - b.fov_x) <= 1e-9 && std::abs(a.fov_y - b.fov_y) <= 1e-9 &&
         std::abs(a.center_uv[0] - b.center_uv[0]) <= 1e-6f && std::abs(a.center_uv[1] - b.center_uv[1]) <= 1e-6f &&
         a.model == b.model;
}

CameraGroups group_cameras(std::span<const dataset::Camera> cameras) {
  CameraGroups out;
  std::vector<const dataset::Camera*> distinct;
  out.group_of_view.reserve(cameras.size());
  for (const auto& camera : cameras) {
    // Starting at the next free index doubles as the mark for "no match". Cameras A, B, A get
    // groups 0, 1, 0.
    std::size_t group = distinct.size();
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if (same_physical_camera(*distinct[i], camera)) {
        group = i;
        break;
      }
    }
    if (group == distinct.size()) distinct.push_back(&camera);
    out.group_of_view.push_back(group);
  }
  out.group_count = distinct.empty() ? 1 : distinct.size();
  return out;
}

CameraGroups group_views_by_camera(const dataset::Scene& scene) {
  std::vector<dataset::Camera> cameras;
  cameras.reserve(scene.views.size());
  for (const auto& view : scene.views) cameras.push_back(view.camera);
  return group_cameras(cameras);
}

}  // namespace vrenna::process
