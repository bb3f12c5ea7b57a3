#pragma once
// The viewer workspace's camera modes with the title, symbol and controls line that present
// each, and the spoken form of the controls hint.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/viewer/scene_context.h"

namespace ot {

enum class SplatViewerCameraMode { orbit, fly, walk };

std::span<const SplatViewerCameraMode> allSplatViewerCameraModes();
std::string_view rawValue(SplatViewerCameraMode mode);
// Exactly "orbit", "fly" and "walk", case-sensitive.
std::optional<SplatViewerCameraMode> splatViewerCameraModeFromRawValue(std::string_view raw);
std::string_view title(SplatViewerCameraMode mode);
std::string_view symbolName(SplatViewerCameraMode mode);
std::string_view controlsHint(SplatViewerCameraMode mode);
// The hint as one spoken line: the title, " controls. ", the hint with ". " between its items.
std::string controlsHintAccessibilityLabel(SplatViewerCameraMode mode);
// The renderer's mode of the same name.
GaussianSplatControlMode controlMode(SplatViewerCameraMode mode);

}  // namespace ot
