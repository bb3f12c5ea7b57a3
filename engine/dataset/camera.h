#pragma once
// The camera of a view is the splat model's camera; readers add the conversion from a focal
// length to a field of view.

#include <cstdint>

#include "engine/render/camera.h"

namespace vrenna::dataset {

using render::Camera;
using render::CameraModel;
using render::KannalaBrandt4Params;
using render::RadialTangential8Params;
using render::ThinPrismFisheyeParams;

// Full field of view in radians for an image side and a focal length in pixels: the inverse of
// CameraModel::fov_to_focal, solved iteratively for the distorting models.
double focal_to_fov(const CameraModel& model, std::uint32_t side, double focal);

}  // namespace vrenna::dataset
