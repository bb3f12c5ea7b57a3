#pragma once
// The scene's vertical as the registered cameras imply it: the normal of the plane in which the
// cameras' right vectors lie, oriented like their mean up vector. Pure maths, shared by the
// automatic levelling of sparse models and the viewer.

#include <array>
#include <optional>
#include <vector>


namespace ot {

using Float3 = std::array<float, 3>;

struct GaussianSplatAlignmentCamera {
  Float3 up{};     // world direction of the camera's image-up axis, any length
  Float3 right{};  // world direction of its image-right axis, any length
};

struct GaussianSplatSceneAlignment {
  enum class Source { cameraVertical, manualGround, unknown };

  std::optional<Float3> upAxis;  // unit length when present
  std::optional<float> groundPlaneHeight;
  Source source = Source::unknown;
  float confidence = 0;

  static GaussianSplatSceneAlignment unknown() { return {}; }
  bool operator==(const GaussianSplatSceneAlignment&) const = default;
};

;

// The unknown alignment with fewer than six usable cameras or when no consistent vertical is
// found; otherwise source cameraVertical, no ground height, confidence in 0..1. Never fails.
GaussianSplatSceneAlignment estimateSceneAlignment(const std::vector<GaussianSplatAlignmentCamera>& cameras);

}  // namespace ot
