#pragma once
// The view a render is made from and the records the projection and rasterize kernels receive.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vrenna::render {

struct PinholeModel {};

struct KannalaBrandt4Params {
  float k1 = 0.0f;
  float k2 = 0.0f;
  float k3 = 0.0f;
  float k4 = 0.0f;
};

struct RadialTangential8Params {
  float k1 = 0.0f;
  float k2 = 0.0f;
  float k3 = 0.0f;
  float k4 = 0.0f;
  float k5 = 0.0f;
  float k6 = 0.0f;
  float p1 = 0.0f;
  float p2 = 0.0f;
};

struct ThinPrismFisheyeParams {
  KannalaBrandt4Params kb4;
  float p1 = 0.0f;
  float p2 = 0.0f;
  float sx1 = 0.0f;
  float sy1 = 0.0f;
};

// The projection model with its distortion coefficients. It is a compile-time value of the
// projection kernels: its tag selects the generated code and its coefficients become constants.
class CameraModel {
 public:
  enum Tag : uint32_t { Pinhole = 0, KannalaBrandt4 = 1, RadialTangential8 = 2, ThinPrismFisheye = 3 };

  CameraModel() = default;
  CameraModel(KannalaBrandt4Params p) : params_(p) {}
  CameraModel(RadialTangential8Params p) : params_(p) {}
  CameraModel(ThinPrismFisheyeParams p) : params_(p) {}

  static CameraModel pinhole() { return {}; }

  Tag tag() const { return static_cast<Tag>(params_.index()); }
  const auto& params() const { return params_; }
  const KannalaBrandt4Params* kannala_brandt4() const { return std::get_if<KannalaBrandt4Params>(&params_); }
  const RadialTangential8Params* radial_tangential8() const { return std::get_if<RadialTangential8Params>(&params_); }
  const ThinPrismFisheyeParams* thin_prism_fisheye() const { return std::get_if<ThinPrismFisheyeParams>(&params_); }

  // The coefficients of the case in declaration order: none, 4, 8 or 8 values.
  std::vector<float> coefficients() const;

  // Numeric equality: equal tags and every coefficient equal as a number (NaN never, 0 == -0).
  friend bool operator==(const CameraModel& a, const CameraModel& b);

  // Covers the tag and the coefficients' bit patterns.
  uint64_t hash() const;

  // Focal length in pixels for an image extent and a full field of view in radians.
  double fov_to_focal(uint32_t extent, double fov) const;


 private:
  std::variant<PinholeModel, KannalaBrandt4Params, RadialTangential8Params, ThinPrismFisheyeParams> params_;
};

struct Camera {
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // camera-to-world, (x, y, z, w)
  std::array<float, 3> position{0.0f, 0.0f, 0.0f};
  double fov_x = 1.0;
  double fov_y = 1.0;
  std::array<float, 2> center_uv{0.5f, 0.5f};  // principal point as fractions of width, height
  CameraModel model;

  // World-to-camera matrix, stored as four columns of four.
  std::array<std::array<float, 4>, 4> view_matrix() const;
};

struct PinholeParams {
  float fx = 0.0f;
  float fy = 0.0f;
  float cx = 0.0f;
  float cy = 0.0f;
};

struct JacobianClampLimits {
  float lim_pos_x = 0.0f;
  float lim_pos_y = 0.0f;
  float lim_neg_x = 0.0f;
  float lim_neg_y = 0.0f;

  static JacobianClampLimits from_intrinsics(uint32_t width, uint32_t height, const PinholeParams& pinhole,
                                             const CameraModel& model);
};

// Kernel form of ProjectUniforms: the f32 fields, then the u32 fields, four bytes each and
// without padding, passed by value as the last argument of the projection kernels. The same
// layout is declared as `ProjectUniforms` in kernels/render_math.clh.
struct ProjectUniformsArgs {
  float vm[12];  // columns 0..3 of the view matrix, rows 0..2 (vm0_x, vm0_y, vm0_z, vm1_x, ...)
  float half_max_render_fov;
  float fx, fy, cx, cy;
  float lim_pos_x, lim_pos_y, lim_neg_x, lim_neg_y;
  float camera_x, camera_y, camera_z;
  uint32_t img_w, img_h;
  uint32_t tile_bw, tile_bh;
  uint32_t sh_degree;
  uint32_t total_splats;
  uint32_t num_visible;
};
static_assert(sizeof(ProjectUniformsArgs) == 31 * 4);

struct ProjectUniforms {
  std::array<std::array<float, 4>, 4> viewmat{};
  CameraModel camera_model;
  float half_max_render_fov = 0.0f;
  PinholeParams pinhole_params;
  std::array<uint32_t, 2> img_size{0, 0};
  std::array<uint32_t, 2> tile_bounds{0, 0};
  std::array<float, 4> camera_position{0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t sh_degree = 0;
  uint32_t total_splats = 0;
  uint32_t num_visible = 0;
  JacobianClampLimits jacobian_clamp_limits;

  static ProjectUniforms make(const Camera& camera, std::array<uint32_t, 2> img_size, uint32_t num_splats,
                              uint32_t sh_degree);

  uint32_t num_tiles() const { return tile_bounds[0] * tile_bounds[1]; }
  ProjectUniformsArgs kernel_args() const;
};

// Kernel form of RasterizeUniforms (declared as `RasterizeUniforms` in kernels/render_math.clh).
struct RasterizeUniforms {
  uint32_t tile_bw = 0;
  uint32_t img_w = 0;
  uint32_t img_h = 0;
  float bg_r = 0.0f;
  float bg_g = 0.0f;
  float bg_b = 0.0f;
};
static_assert(sizeof(RasterizeUniforms) == 6 * 4);

constexpr uint32_t kTileSize = 16;

// Tile grid of 16 x 16-pixel tiles covering an image.
constexpr std::array<uint32_t, 2> tile_bounds(uint32_t width, uint32_t height) {
  return {width / kTileSize + (width % kTileSize != 0), height / kTileSize + (height % kTileSize != 0)};
}

}  // namespace vrenna::render
