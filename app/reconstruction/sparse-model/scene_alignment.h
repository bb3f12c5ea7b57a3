#pragma once
// The scene's vertical as the registered cameras imply it: the normal of the plane in which the
// cameras' right vectors lie, oriented like their mean up vector. Pure maths over the alignment
// records, shared by the automatic levelling of sparse models and the viewer.

#include <vector>

#include "app/reconstruction/sparse-model/scene_alignment_records.h"

namespace ot {

// The unknown alignment with fewer than six usable cameras or when no consistent vertical is
// found; otherwise source cameraVertical, no ground height, confidence in 0..1. Never fails.
GaussianSplatSceneAlignment estimateSceneAlignment(const std::vector<GaussianSplatAlignmentCamera>& cameras);

}  // namespace ot
