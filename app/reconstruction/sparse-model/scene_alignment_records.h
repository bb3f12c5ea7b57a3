#pragma once
// Which world direction is up in a reconstruction, and optionally the height of its ground: the
// viewer levels its camera, ground grid, walk mode and automatic tour with it. It comes from the
// project's stored manual ground choice ("scene-alignment.json", read only) or from an estimate
// over the registered cameras.

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/common/vector_math.h"

namespace ot {

struct GaussianSplatSceneAlignment {
  enum class Source { cameraVertical, manualGround, unknown };
  std::optional<Float3> upAxis;  // unit length when present
  std::optional<float> groundPlaneHeight;
  Source source = Source::unknown;
  float confidence = 0;

  static GaussianSplatSceneAlignment unknownAlignment() { return {}; }
  friend bool operator==(const GaussianSplatSceneAlignment&, const GaussianSplatSceneAlignment&) = default;
};

std::string_view sceneAlignmentSourceRawValue(GaussianSplatSceneAlignment::Source source);
std::optional<GaussianSplatSceneAlignment::Source> sceneAlignmentSourceFromRawValue(std::string_view raw);

// The estimator's input, one per registered camera; both vectors may have any length.
struct GaussianSplatAlignmentCamera {
  Float3 up;
  Float3 right;
};

// <project>/Reconstruction/GLOMAP/scene-alignment.json
std::filesystem::path sceneAlignmentURL(const std::filesystem::path& projectFolder);

namespace GaussianSplatSceneAlignmentStore {
// None when there is no usable manual alignment; never fails.
std::optional<GaussianSplatSceneAlignment> load(const std::filesystem::path& projectFolder);
}  // namespace GaussianSplatSceneAlignmentStore

}  // namespace ot
