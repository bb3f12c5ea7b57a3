#pragma once
// The line overlays over the splats: the ground grid, the registered cameras (their path and a
// small view pyramid each) and the world axes. All vertices are world coordinates: they are
// drawn with the identity model matrix, so they stay put while the scene transform moves the
// splats.

#include <optional>
#include <vector>

#include "app/viewer/gpu_records.h"
#include "app/viewer/scene_context.h"
#include "app/viewer/splat_cloud.h"

namespace ot {

// The sixth-percentile height of the splats along `up` (every k-th splat, k = count / 20000).
std::optional<float> estimateGroundHeight(const std::vector<GaussianSplatGPU>& splats, Float3 up);

// 84 vertices, or none without a height.
std::vector<GaussianSplatCameraLineVertex> buildGroundGrid(std::optional<float> height, Float3 up,
                                                           const GaussianSplatBounds& sourceBounds);
float groundGridSpacing(float halfDiagonal);

// 60 vertices; the axes are 0.28 x the half-diagonal long, at least 0.05.
std::vector<GaussianSplatCameraLineVertex> buildTransformAxes(float halfDiagonal);

// 2 (n - 1) + 22 n vertices for n cameras in natural order of their image names.
std::vector<GaussianSplatCameraLineVertex> buildCameraLines(const std::optional<GaussianSplatSceneContext>& context,
                                                            const GaussianSplatBounds& bounds);

}  // namespace ot
