/*
 * Holds one fixed table of texts for the camera modes and answers lookups by using the enum value
 * as its index. Parsing goes the other way, comparing a raw string with the same table, so both
 * directions agree. The returned views point at string literals and stay valid for the whole run.
 */
#include "app/viewer/splat_viewer_camera_mode.h"

#include <array>

namespace ot {
namespace {

struct ModeTexts {
  std::string_view raw, title, symbol, hint;
};

// Rows must stand in the enum's order (orbit 0, fly 1, walk 2); a swapped row compiles but shows
// the wrong texts.
constexpr std::array<ModeTexts, 3> kModes{{
    {"orbit", "Orbit", "rotate.3d", "Drag orbit  \u2022  Right-drag pan  \u2022  Scroll zoom  \u2022  Double-click focus"},
    {"fly", "Fly", "paperplane",
     "Drag look  \u2022  W A S D move  \u2022  Q E vertical  \u2022  Scroll forward  \u2022  Shift faster"},
    {"walk", "Walk", "figure.walk",
     "Drag look  \u2022  W A S D move  \u2022  Q E height  \u2022  Scroll forward  \u2022  Shift faster"},
}};

constexpr std::array<SplatViewerCameraMode, 3> kAll{SplatViewerCameraMode::orbit, SplatViewerCameraMode::fly,
                                                    SplatViewerCameraMode::walk};

// There is no range check, so the mode must be a declared enumerator.
const ModeTexts& texts(SplatViewerCameraMode mode) { return kModes[static_cast<std::size_t>(mode)]; }

}  // namespace

std::span<const SplatViewerCameraMode> allSplatViewerCameraModes() { return kAll; }
std::string_view rawValue(SplatViewerCameraMode mode) { return texts(mode).raw; }

std::optional<SplatViewerCameraMode> splatViewerCameraModeFromRawValue(std::string_view raw) {
  for (const auto mode : kAll)
    if (texts(mode).raw == raw) return mode;
  return std::nullopt;
}

std::string_view title(SplatViewerCameraMode mode) { return texts(mode).title; }
std::string_view symbolName(SplatViewerCameraMode mode) { return texts(mode).symbol; }
std::string_view controlsHint(SplatViewerCameraMode mode) { return texts(mode).hint; }

std::string controlsHintAccessibilityLabel(SplatViewerCameraMode mode) {
  constexpr std::string_view separator = "  \u2022  ";
  std::string spoken;
  std::string_view hint = controlsHint(mode);
  // The step expression still sees the position just found, so it drops the item together with its
  // separator. The last item has no separator after it and is appended below the loop.
  for (std::size_t at; (at = hint.find(separator)) != std::string_view::npos; hint.remove_prefix(at + separator.size()))
    spoken.append(hint.substr(0, at)).append(". ");
  spoken.append(hint);
  return std::string(title(mode)) + " controls. " + spoken;
}

GaussianSplatControlMode controlMode(SplatViewerCameraMode mode) {
  switch (mode) {
    case SplatViewerCameraMode::orbit: return GaussianSplatControlMode::orbit;
    case SplatViewerCameraMode::fly: return GaussianSplatControlMode::fly;
    case SplatViewerCameraMode::walk: return GaussianSplatControlMode::walk;
  }
  // Reached only by a value outside the enumerators.
  return GaussianSplatControlMode::orbit;
}

}  // namespace ot
