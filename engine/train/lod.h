#pragma once
// Level-of-detail decimation: a per-splat sensitivity score (log-determinant of a Fisher
// approximation of the loss Hessian in position and scale over the training views), keeping the
// most sensitive splats, and the schedule arithmetic of the level phases.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/render/camera.h"
#include "engine/render/gaussian_splats.h"
#include "engine/tensor/tensor.h"

namespace vrenna::train {

// A training view ready for scoring: its camera and its packed photo [H, W] u32 on the device.
struct LodView {
  render::Camera camera;
  tensor::Tensor photo;
};

// ln det of each 6x6 block (row-major, N x 36 values) by Cholesky in f32; -inf when a pivot is
// not positive.
std::vector<float> log_det_6x6(std::span<const float> blocks);

// The sensitivity score of every splat over the views.
std::vector<float> lod_sensitivity_scores(const render::Splats& splats, std::span<const LodView> views);

// The `keep` splats of highest score, in descending score order (stable); the 3D filter, when
// present, follows its rows. Unchanged when keep is not below the splat count.
render::Splats decimate_splats(render::Splats splats, std::span<const float> scores, std::uint32_t keep);

// floor(max(N x P / 100, 1)) in f32.
std::uint32_t lod_keep_count(std::uint32_t splats, std::uint32_t keep_percent);
// The level due at 0-based iteration i: min(L, (i - T) / R + 1) once i >= T, else 0.
std::uint32_t lod_target_level(std::uint32_t iteration, std::uint32_t total_train_iters, std::uint32_t levels,
                               std::uint32_t refine_steps);
// Every ".ply" of the export name replaced by "_lod<level>.ply".
std::string lod_export_name(std::string name, std::uint32_t level);
// (Q / 100)^level by repeated multiplication; 1 when Q >= 100.
float lod_image_scale(std::uint32_t image_scale_percent, std::uint32_t level);

}  // namespace vrenna::train
