/*
 * Translates alignment sources to and from their stored words and loads a project's manually
 * chosen alignment. Loading decodes the JSON record, accepts only a manual ground source in
 * version 1 or 2, and scales the stored axis to unit length. Failures raised on the way are turned
 * into an empty result, so callers see either a complete alignment or none.
 */
#include "app/reconstruction/sparse-model/scene_alignment_records.h"

#include <cmath>

#include "app/common/atomic_file.h"
#include "app/common/stored_json.h"

namespace ot {

std::string_view sceneAlignmentSourceRawValue(GaussianSplatSceneAlignment::Source source) {
  switch (source) {
    case GaussianSplatSceneAlignment::Source::cameraVertical: return "cameraVertical";
    case GaussianSplatSceneAlignment::Source::manualGround: return "manualGround";
    case GaussianSplatSceneAlignment::Source::unknown: break;
  }
  return "unknown";
}

// An unrecognised word gives none, which keeps it distinct from the stored word "unknown".
std::optional<GaussianSplatSceneAlignment::Source> sceneAlignmentSourceFromRawValue(std::string_view raw) {
  using S = GaussianSplatSceneAlignment::Source;
  if (raw == "cameraVertical") return S::cameraVertical;
  if (raw == "manualGround") return S::manualGround;
  if (raw == "unknown") return S::unknown;
  return std::nullopt;
}

std::filesystem::path sceneAlignmentURL(const std::filesystem::path& projectFolder) {
  return projectFolder / "Reconstruction" / "GLOMAP" / "scene-alignment.json";
}

std::optional<GaussianSplatSceneAlignment> GaussianSplatSceneAlignmentStore::load(
    const std::filesystem::path& projectFolder) {
  try {
    // The record is a few dozen bytes; anything past a mebibyte is not one.
    const Json payload = parseJson(readFile(sceneAlignmentURL(projectFolder), 1 << 20), "scene-alignment.json");
    requireObject(payload, "scene-alignment.json");
    const auto version = requireMember<std::int64_t>(payload, "version");
    const auto source = requireMember<std::string>(payload, "source");
    const Json up = requireMember<Json>(payload, "up");
    requireArray(up, "up");
    std::vector<double> upValues;
    for (const Json& v : up) upValues.push_back(decodeValue<double>(v, "up"));
    const auto height = optionalMember<double>(payload, "groundPlaneHeight");
    if (version != 1 && version != 2) return std::nullopt;
    if (source != "manualGround") return std::nullopt;
    if (upValues.size() != 3) return std::nullopt;
    const Float3 axis{static_cast<float>(upValues[0]), static_cast<float>(upValues[1]),
                      static_cast<float>(upValues[2])};
    const float len = length(axis);
    // The negated test also rejects a NaN length, and a near-zero axis is refused before the
    // division below. A stored axis of 0, 0, 2 passes and becomes 0, 0, 1.
    if (!(len > 1e-6f && std::isfinite(len))) return std::nullopt;
    GaussianSplatSceneAlignment alignment;
    alignment.upAxis = axis / len;
    // A height that is not finite is dropped on its own; the axis is still returned.
    if (height && std::isfinite(static_cast<float>(*height))) alignment.groundPlaneHeight = static_cast<float>(*height);
    alignment.source = GaussianSplatSceneAlignment::Source::manualGround;
    // A manual choice carries full confidence, whereas the estimator works its value out from the
    // fit.
    alignment.confidence = 1.0f;
    return alignment;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ot
