/*
 * Derives small values from the scene's cameras and control modes: the up direction of a photo as
 * displayed, a short text that sums up the camera list, and mode names that must match in both
 * directions so a written mode reads back.
 */
#include "app/viewer/scene_context.h"

#include <algorithm>

namespace ot {

Float3 displayUp(const GaussianSplatRegisteredCamera& camera) {
  switch (camera.exifOrientation.value_or(1)) {
    case 3:
    case 4: return -camera.up;
    case 5:
    case 8: return -camera.right;
    case 6:
    case 7: return camera.right;
    // Orientations 1 and 2, a missing tag and values outside 1 to 8 all keep the camera's own up.
    default: return camera.up;
  }
}

std::string GaussianSplatSceneContext::identity() const {
  if (cameras.empty()) return "0:-:-";
  return std::to_string(cameras.size()) + ":" + cameras.front().imageName + ":" + cameras.back().imageName;
}

std::string_view controlModeRawValue(GaussianSplatControlMode mode) {
  switch (mode) {
    case GaussianSplatControlMode::fly: return "fly";
    case GaussianSplatControlMode::walk: return "walk";
    case GaussianSplatControlMode::orbit: break;
  }
  return "orbit";
}

std::optional<GaussianSplatControlMode> controlModeFromRawValue(std::string_view raw) {
  if (raw == "orbit") return GaussianSplatControlMode::orbit;
  if (raw == "fly") return GaussianSplatControlMode::fly;
  if (raw == "walk") return GaussianSplatControlMode::walk;
  return std::nullopt;
}

}  // namespace ot
