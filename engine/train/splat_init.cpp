/*
 * Builds the first set of splats, either from a point cloud or at random inside the camera views,
 * and measures scene size robustly. For a cloud, bounds_from_points gives a size that caps the
 * neighbour-based scales of compute_knn_scales, and splats_from_points fills in whatever
 * attributes the data lacks. For random splats, random_init_scene_scale turns camera spacing into
 * a length that sets both depth range and splat size. Both routes build plain host lists first and
 * end in Splats::from_host_data. Scales are stored as logarithms, opacities before the sigmoid,
 * and splat quaternions with w first.
 */
#include "engine/train/splat_init.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "engine/core/fatal.h"

namespace vrenna::train {

float SceneBounds::scene_scale() const { return 2.0f * std::max({extent[0], extent[1], extent[2]}); }

SceneBounds bounds_from_points(std::span<const float> points, float central_fraction) {
  const std::size_t n = points.size() / 3;
  std::array<std::vector<float>, 3> axes;
  for (auto& a : axes) a.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      const float v = points[i * 3 + a];
      // Each axis drops its own bad values, so a point with one NaN coordinate still counts on the
      // other two and the three lists may differ in length.
      if (std::isfinite(v)) axes[a].push_back(v);
    }
  }
  SceneBounds b;
  if (std::ranges::any_of(axes, [](const auto& a) { return a.empty(); })) return b;
  for (int a = 0; a < 3; ++a) {
    auto& v = axes[a];
    std::ranges::sort(v);
    const float count = static_cast<float>(v.size());
    // Cuts the same share off both ends of the sorted values. With 100 values and a fraction of
    // 0.75, the indices are 12 and 87, so a few far outliers do not stretch the bounds. The clamp
    // to the last index matters at a fraction of 1, where the upper index would equal the count.
    const auto lo_index = static_cast<std::size_t>(count * (1.0f - central_fraction) * 0.5f);
    const auto hi_index = std::min(static_cast<std::size_t>(count * (1.0f + central_fraction) * 0.5f), v.size() - 1);
    const float lo = v[std::min(lo_index, v.size() - 1)];
    const float hi = v[hi_index];
    b.center[a] = (lo + hi) / 2.0f;
    b.extent[a] = (hi - lo) / 2.0f;
  }
  return b;
}

namespace {

// Adaptor through which nanoflann reads the points. The tree's own indices count positions in
// rows, not points, so they must go through rows to reach a coordinate.
struct PointCloud {
  std::span<const float> xyz;
  std::vector<std::uint32_t> rows;  // the finite points
  std::size_t kdtree_get_point_count() const { return rows.size(); }
  float kdtree_get_pt(std::size_t idx, std::size_t dim) const { return xyz[rows[idx] * 3 + dim]; }
  template <class BBox>
  bool kdtree_get_bbox(BBox&) const {
    // Returning false makes nanoflann compute the bounding box itself.
    return false;
  }
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, PointCloud>, PointCloud, 3,
                                                   std::uint32_t>;

// Runs fn over [0, n) in contiguous chunks, on the calling thread if one chunk is enough. Chunks
// never overlap, so fn needs no lock as long as it writes only to slots belonging to its own
// range.
template <class Fn>
void parallel_for(std::size_t n, Fn fn) {
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 64);
  // At least 1024 items per thread, so small inputs do not pay for many threads. With n = 5000 and
  // 8 workers the even share of 625 is raised to 1024, which gives five threads, the last with 904
  // items.
  const std::size_t chunk = std::max<std::size_t>((n + workers - 1) / workers, 1024);
  if (n <= chunk) {
    fn(0, n);
    return;
  }
  // The jthreads join when this vector is destroyed, so the function returns only after every
  // chunk is done. Callers may therefore capture locals by reference.
  std::vector<std::jthread> threads;
  for (std::size_t start = 0; start < n; start += chunk) {
    threads.emplace_back([=] { fn(start, std::min(n, start + chunk)); });
  }
}

}  // namespace

std::vector<float> compute_knn_scales(std::span<const float> means) {
  const std::size_t n = means.size() / 3;
  const SceneBounds b = bounds_from_points(means, 0.75f);
  std::array<float, 3> e = b.extent;
  // strong_order is a total order even with NaN, which a plain less-than is not, and std::sort
  // requires a consistent order.
  std::ranges::sort(e, [](float x, float y) { return std::strong_order(x, y) < 0; });
  const float median = e[1];
  const float cloud = std::isnan(median) ? 0.01f : std::max(2.0f * median, 0.01f);
  // A median half extent of 5 gives a cloud size of 10 and an upper scale of 1. Using the median
  // axis keeps one very long or very flat direction from deciding the cap.
  const float upper = 0.1f * cloud;

  PointCloud cloud_points{means, {}};
  cloud_points.rows.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (std::isfinite(means[i * 3]) && std::isfinite(means[i * 3 + 1]) && std::isfinite(means[i * 3 + 2])) {
      cloud_points.rows.push_back(i);
    }
  }
  std::vector<float> log_scales(n, std::log(upper));  // points that cannot be placed get the upper bound
  if (cloud_points.rows.empty()) return log_scales;
  KdTree tree(3, cloud_points, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  parallel_for(cloud_points.rows.size(), [&](std::size_t begin, std::size_t end) {
    std::uint32_t idx[3];
    float dist_sq[3];
    for (std::size_t r = begin; r < end; ++r) {
      const std::uint32_t i = cloud_points.rows[r];
      // Only the distances are used, and nanoflann returns them squared and in ascending order,
      // hence the square roots below.
      const std::size_t found = tree.knnSearch(&means[i * 3], 3, idx, dist_sq);
      // The first result is the point itself (or a duplicate at distance 0).
      const float inf = std::numeric_limits<float>::infinity();
      const float d2 = found > 1 ? std::sqrt(dist_sq[1]) : inf;
      const float d3 = found > 2 ? std::sqrt(dist_sq[2]) : inf;
      // Half the mean of the two neighbour distances: 0.2 and 0.4 give 0.15. A missing neighbour
      // counts as infinitely far, so with fewer than three finite points the scale ends at the
      // upper bound.
      float s = 0.25f * (d2 + d3);
      if (s < 0.001f) s = 0.001f;
      if (s > upper) s = upper;
      log_scales[i] = std::log(s);
    }
  });
  return log_scales;
}

namespace splat_init {

render::Splats splats_from_points(const splat_files::SplatData& data, render::SplatRenderMode mode,
                                  const std::shared_ptr<gpu::Device>& device) {
  const std::size_t n = data.means.size() / 3;
  const std::span<const float> means(data.means.data(), n * 3);
  std::vector<float> log_scales;
  if (data.log_scales) {
    log_scales = *data.log_scales;
  } else if (data.means.size() < 9) {
    // Fewer than three points have too few neighbours to measure, so each gets log-scale 0, a
    // scale of 1.
    log_scales.assign(n * 3, 0.0f);
  } else {
    const auto per_point = compute_knn_scales(means);
    log_scales.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) std::fill_n(log_scales.begin() + static_cast<std::ptrdiff_t>(i * 3), 3, per_point[i]);
  }
  std::vector<float> rotations;
  if (data.rotations) {
    rotations = *data.rotations;
  } else {
    rotations.assign(n * 4, 0.0f);
    // The identity rotation, as w is the first component here.
    for (std::size_t i = 0; i < n; ++i) rotations[i * 4] = 1.0f;
  }
  const std::vector<float> sh = data.sh_coeffs ? *data.sh_coeffs : std::vector<float>(n * 3, 0.5f);
  // Raw opacity 0 is an opacity of 0.5 after the sigmoid.
  const std::vector<float> opacities = data.raw_opacities ? *data.raw_opacities : std::vector<float>(n, 0.0f);
  return render::Splats::from_host_data(means, rotations, log_scales, sh, opacities, mode, device);
}

}  // namespace splat_init

std::array<std::array<float, 3>, 3> camera_axes(const render::Camera& camera) {
  // Camera quaternions keep w last, unlike those of the splats. The formula expects a unit
  // quaternion.
  const float x = camera.rotation[0], y = camera.rotation[1], z = camera.rotation[2], w = camera.rotation[3];
  // Column c is the world direction of camera axis c.
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
           {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
           {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}}};
}

float random_init_scene_scale(std::span<const render::Camera> cameras) {
  if (cameras.size() < 2) return 1.0f;
  double total = 0.0;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    // Two cameras 2 apart each have a nearest distance of 2, so the result is 6. Cameras that
    // share one position give 0, which the final max lifts to 1. The cost grows with the square of
    // the camera count.
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t j = 0; j < cameras.size(); ++j) {
      if (i == j) continue;
      float d2 = 0.0f;
      for (int a = 0; a < 3; ++a) {
        const float d = cameras[i].position[a] - cameras[j].position[a];
        d2 += d * d;
      }
      best = std::min(best, std::sqrt(d2));
    }
    total += best;
  }
  return std::max(3.0f * static_cast<float>(total / static_cast<double>(cameras.size())), 1.0f);
}

HostSplats random_initial_host_splats(std::span<const render::Camera> cameras, std::optional<float> scene_scale,
                                      const RandomU32& rng, std::uint32_t count) {
  core::check(!cameras.empty(), "Random initial splats need at least one camera");
  const float s = scene_scale.value_or(random_init_scene_scale(cameras));
  // Drawing the depth evenly in log space favours near points: half of them land closer than about
  // 0.22 s, the geometric mean of 0.05 s and s.
  const float log_near = std::log(0.05f * s);
  const float log_far = std::log(s);
  HostSplats out;
  out.means.reserve(count * 3);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The order of the draws is part of the result: camera, two angles and depth for each splat,
    // then all colours, rotations and opacities. Reordering them changes the splats a seeded
    // generator yields.
    const auto& cam = cameras[uniform_below(rng, static_cast<std::uint32_t>(cameras.size()))];
    const auto half_x = static_cast<float>(cam.fov_x / 2.0);
    const auto half_y = static_cast<float>(cam.fov_y / 2.0);
    const float tx = std::tan(uniform_range(rng, -half_x, half_x));
    const float ty = std::tan(uniform_range(rng, -half_y, half_y));
    const float d = std::exp(uniform_range(rng, log_near, log_far));
    const auto axes = camera_axes(cam);
    // Cameras look along +z (x right, y down), so the point lies in front of the camera.
    for (int a = 0; a < 3; ++a) {
      // d is the depth along the viewing axis, not the distance to the camera, so multiplying the
      // tangents by it keeps the point within the field of view.
      out.means.push_back(cam.position[a] + axes[0][a] * (tx * d) + axes[1][a] * (ty * d) + axes[2][a] * d);
    }
  }
  out.sh_coeffs.resize(count * 3);
  for (auto& v : out.sh_coeffs) v = uniform_unit(rng);
  out.rotations.resize(count * 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    float q[4];
    float norm2 = 0.0f;
    for (float& c : q) {
      c = uniform_range(rng, -1.0f, 1.0f);
      norm2 += c * c;
    }
    // The floor avoids a division by zero if all four draws are almost 0.
    const float norm = std::max(std::sqrt(norm2), 1e-6f);
    for (int c = 0; c < 4; ++c) out.rotations[i * 4 + c] = q[c] / norm;
  }
  out.raw_opacities.resize(count);
  // The sigmoid maps this range to opacities between 0.1 and 0.25.
  for (auto& v : out.raw_opacities) v = uniform_range(rng, -2.1972246f, -1.0986123f);
  out.log_scales.assign(count * 3, std::log(s / 21.5443469f));
  return out;
}

render::Splats random_initial_splats(std::span<const render::Camera> cameras, std::optional<float> scene_scale,
                                     const RandomU32& rng, render::SplatRenderMode mode,
                                     const std::shared_ptr<gpu::Device>& device) {
  const HostSplats h = random_initial_host_splats(cameras, scene_scale, rng);
  return render::Splats::from_host_data(h.means, h.rotations, h.log_scales, h.sh_coeffs, h.raw_opacities, mode,
                                        device);
}

}  // namespace vrenna::train
