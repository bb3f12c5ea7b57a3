#pragma once
// Which training views were taken with the same camera, so the photometric correction keeps one
// parameter set per physical camera. Cameras match on fields of view (within 1e-9 rad), principal
// point (within 1e-6) and an exactly equal lens model; the pose does not count. Groups are
// numbered in scene order of their first views, and each view is compared with a group's first
// camera, so tolerances do not chain.

#include <cstddef>
#include <span>
#include <vector>

#include "engine/dataset/camera.h"
#include "engine/dataset/records.h"

namespace vrenna::process {

struct CameraGroups {
  std::vector<std::size_t> group_of_view;  // one per view, in scene order
  std::size_t group_count = 1;             // at least 1, also for an empty scene
};

bool same_physical_camera(const dataset::Camera& a, const dataset::Camera& b);
CameraGroups group_cameras(std::span<const dataset::Camera> cameras);
CameraGroups group_views_by_camera(const dataset::Scene& scene);

}  // namespace vrenna::process
