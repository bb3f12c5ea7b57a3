#pragma once
// The camera record of a view. It mirrors the splat model's camera field for field (rotation
// x, y, z, w camera-to-world; position; fields of view; principal point; projection model) so
// that readers fill exactly what rendering consumes; it folds into that record once both meet.

#include <array>
#include <cstdint>
#include <variant>

namespace vrenna::dataset {

struct KannalaBrandt4Params {
  float k1 = 0.0f, k2 = 0.0f, k3 = 0.0f, k4 = 0.0f;
  bool operator==(const KannalaBrandt4Params&) const = default;
};

struct RadialTangential8Params {
  float k1 = 0.0f, k2 = 0.0f, k3 = 0.0f, k4 = 0.0f, k5 = 0.0f, k6 = 0.0f, p1 = 0.0f, p2 = 0.0f;
  bool operator==(const RadialTangential8Params&) const = default;
};

struct ThinPrismFisheyeParams {
  KannalaBrandt4Params kb4;
  float p1 = 0.0f, p2 = 0.0f, sx1 = 0.0f, sy1 = 0.0f;
  bool operator==(const ThinPrismFisheyeParams&) const = default;
};

struct PinholeModel {
  bool operator==(const PinholeModel&) const = default;
};

class CameraModel {
 public:
  enum Tag : std::uint32_t { Pinhole = 0, KannalaBrandt4 = 1, RadialTangential8 = 2, ThinPrismFisheye = 3 };

  CameraModel() = default;
  CameraModel(KannalaBrandt4Params p) : params_(p) {}
  CameraModel(RadialTangential8Params p) : params_(p) {}
  CameraModel(ThinPrismFisheyeParams p) : params_(p) {}
  static CameraModel pinhole() { return {}; }

  Tag tag() const { return static_cast<Tag>(params_.index()); }
  const KannalaBrandt4Params* kannala_brandt4() const { return std::get_if<KannalaBrandt4Params>(&params_); }
  const RadialTangential8Params* radial_tangential8() const { return std::get_if<RadialTangential8Params>(&params_); }
  const ThinPrismFisheyeParams* thin_prism_fisheye() const { return std::get_if<ThinPrismFisheyeParams>(&params_); }

  // Focal length in pixels for an image side and a full field of view in radians.
  double fov_to_focal(std::uint32_t side, double fov) const;
  // Full field of view in radians for an image side and a focal length in pixels; the inverse
  // of fov_to_focal, solved iteratively for the distorting models.
  double focal_to_fov(std::uint32_t side, double focal) const;

  bool operator==(const CameraModel&) const = default;

 private:
  std::variant<PinholeModel, KannalaBrandt4Params, RadialTangential8Params, ThinPrismFisheyeParams> params_;
};

struct Camera {
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // camera-to-world, (x, y, z, w)
  std::array<float, 3> position{0.0f, 0.0f, 0.0f};
  double fov_x = 1.0;
  double fov_y = 1.0;
  std::array<float, 2> center_uv{0.5f, 0.5f};
  CameraModel model;
};

}  // namespace vrenna::dataset
