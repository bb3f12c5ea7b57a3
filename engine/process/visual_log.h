#pragma once
// The visual log: training statistics, dataset cameras, evaluation views and splat clouds sent to
// an external viewer. Writers talk to a `VisualLogSink`; the real sink writes a folder of JSON
// lines (and PNG images) that the viewer program, started with that folder as its argument,
// reads as it grows. A handle without a sink stands for a visual log that is off: every writer
// then succeeds and sends nothing.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/records.h"
#include "engine/process/config.h"
#include "engine/process/messages.h"

namespace vrenna::process {

// ---- Layout ----------------------------------------------------------------------------------

struct LayoutNode {
  enum class Kind { Tabs, Horizontal, Vertical, Grid, View3D, View2D, TimeSeries };
  Kind kind = Kind::Vertical;
  std::optional<std::string> name;
  std::vector<LayoutNode> children;        // containers
  std::vector<float> column_shares;        // containers
  std::vector<float> row_shares;           // containers
  std::optional<std::uint32_t> grid_columns;
  std::optional<std::string> origin;       // views
  std::vector<std::string> contents;       // views: entity-path queries

  bool is_view() const { return kind == Kind::View3D || kind == Kind::View2D || kind == Kind::TimeSeries; }
};

inline constexpr std::uint32_t kEvalLayoutGroupSize = 4;

LayoutNode build_eval_view_panes_one(std::uint32_t view);
std::vector<LayoutNode> build_eval_view_panes(std::uint32_t first, std::uint32_t end);
LayoutNode build_eval_view_group(std::uint32_t n);
std::vector<LayoutNode> build_eval_view_groups(std::uint32_t n);
LayoutNode build_viewer_layout(std::uint32_t eval_views);

// ---- Sink ------------------------------------------------------------------------------------

using VisualLogResult = std::expected<void, ProcessError>;

struct Ellipsoids {
  std::vector<std::array<float, 3>> centers;
  std::vector<std::array<float, 3>> half_sizes;
  std::vector<std::array<float, 4>> rotations;  // x, y, z, w
  std::vector<std::uint32_t> colors;            // 0xRRGGBBAA
};

class VisualLogSink {
 public:
  virtual ~VisualLogSink() = default;
  virtual VisualLogResult set_time(std::string_view timeline, std::int64_t sequence) = 0;
  virtual VisualLogResult log_scalar(std::string_view path, double value) = 0;
  virtual VisualLogResult log_series_name(std::string_view path, std::string_view name) = 0;
  // Axis convention "RDF": x right, y down, z forward.
  virtual VisualLogResult log_view_coordinates(std::string_view path, std::string_view axes) = 0;
  virtual VisualLogResult log_pinhole(std::string_view path, float fx, float fy, float width, float height,
                                      float cx, float cy) = 0;
  virtual VisualLogResult log_pose(std::string_view path, std::array<float, 3> translation,
                                   std::array<float, 4> rotation_xyzw) = 0;
  virtual VisualLogResult log_ellipsoids(std::string_view path, const Ellipsoids& ellipsoids) = 0;
  virtual VisualLogResult log_rgb_image(std::string_view path, std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgb, bool is_static) = 0;
  virtual VisualLogResult send_layout(const LayoutNode& root) = 0;
};

// One recorded call: kind, path and a compact text of the values ("3.5", "Loss", ...).
struct VisualLogRecord {
  std::string kind;
  std::string path;
  std::string value;
  std::int64_t time = -1;  // "iterations" at the call; -1 before any
  bool operator==(const VisualLogRecord&) const = default;
};

// Records every call; for tests. `fail_after` makes the n-th call (0-based) fail.
class RecordingSink final : public VisualLogSink {
 public:
  VisualLogResult set_time(std::string_view timeline, std::int64_t sequence) override;
  VisualLogResult log_scalar(std::string_view path, double value) override;
  VisualLogResult log_series_name(std::string_view path, std::string_view name) override;
  VisualLogResult log_view_coordinates(std::string_view path, std::string_view axes) override;
  VisualLogResult log_pinhole(std::string_view path, float fx, float fy, float width, float height, float cx,
                              float cy) override;
  VisualLogResult log_pose(std::string_view path, std::array<float, 3> translation,
                           std::array<float, 4> rotation_xyzw) override;
  VisualLogResult log_ellipsoids(std::string_view path, const Ellipsoids& ellipsoids) override;
  VisualLogResult log_rgb_image(std::string_view path, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgb, bool is_static) override;
  VisualLogResult send_layout(const LayoutNode& root) override;

  std::vector<VisualLogRecord> records;
  std::optional<LayoutNode> layout;
  std::optional<std::size_t> fail_after;

 private:
  VisualLogResult add(std::string kind, std::string_view path, std::string value);
  std::int64_t time_ = -1;
};

// Appends JSON lines to "<folder>/log.jsonl" and writes images as PNG files beside it.
class FileSink final : public VisualLogSink {
 public:
  static std::expected<std::unique_ptr<FileSink>, ProcessError> create(const std::filesystem::path& folder);
  VisualLogResult set_time(std::string_view timeline, std::int64_t sequence) override;
  VisualLogResult log_scalar(std::string_view path, double value) override;
  VisualLogResult log_series_name(std::string_view path, std::string_view name) override;
  VisualLogResult log_view_coordinates(std::string_view path, std::string_view axes) override;
  VisualLogResult log_pinhole(std::string_view path, float fx, float fy, float width, float height, float cx,
                              float cy) override;
  VisualLogResult log_pose(std::string_view path, std::array<float, 3> translation,
                           std::array<float, 4> rotation_xyzw) override;
  VisualLogResult log_ellipsoids(std::string_view path, const Ellipsoids& ellipsoids) override;
  VisualLogResult log_rgb_image(std::string_view path, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgb, bool is_static) override;
  VisualLogResult send_layout(const LayoutNode& root) override;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit FileSink(std::filesystem::path folder) : folder_(std::move(folder)) {}
  VisualLogResult write_line(const std::string& json);
  std::filesystem::path folder_;
  std::int64_t time_ = -1;
  std::uint64_t image_counter_ = 0;
};

// The handle every writer takes; no sink means the log is off (or its stream has gone).
struct VisualLogStream {
  std::shared_ptr<VisualLogSink> sink;
  bool gone() const { return sink == nullptr; }
};

// The run's visual log: the stream handle and the evaluation views whose ground truth was logged.
struct VisualLog {
  VisualLogStream stream;
  std::mutex gt_mutex;
  std::set<std::uint32_t> gt_logged;

  // Off: a handle to no stream. On: a file sink in a new folder under the temporary folder and the
  // configured viewer started on it. A viewer that cannot be found or started throws a
  // ProcessError "Failed to start the visual log viewer: ...".
  static std::unique_ptr<VisualLog> open(const VisualLogConfig& config);
};

// ---- Writers ---------------------------------------------------------------------------------

struct GpuMemoryReport {
  std::uint64_t num_allocs = 0;
  std::uint64_t bytes_in_use = 0;
  std::uint64_t bytes_reserved = 0;
};

VisualLogResult log_memory_stats(const VisualLogStream& s, std::uint32_t iteration, const GpuMemoryReport& report);
VisualLogResult log_eval_stats(const VisualLogStream& s, std::uint32_t iteration, float psnr, float ssim);
VisualLogResult log_splat_count(const VisualLogStream& s, std::uint32_t iteration, std::uint32_t count);
VisualLogResult log_refine_stats(const VisualLogStream& s, std::uint32_t iteration, const RefineStats& stats,
                                 std::chrono::nanoseconds duration);
VisualLogResult log_distribution(const VisualLogStream& s, std::string_view name, std::span<const float> values);
VisualLogResult setup_series_and_layout(const VisualLogStream& s, std::uint32_t eval_views);
VisualLogResult log_scene(const VisualLogStream& s, const dataset::Scene& scene);

// p01, p25, p50, p75, p95, p99 and max of the finite values; zeros for none.
std::array<float, 7> distribution_percentiles(std::span<const float> values);

std::vector<std::array<float, 3>> vec3_from_chunk(std::span<const float> values);
std::vector<std::uint32_t> color_from_rgb_chunk(std::span<const float> values);
std::vector<std::array<float, 4>> quat_from_wxyz_chunk(std::span<const float> values);

// The splat-shape statistics of the distribution block, from host scales [N, 3] and opacities [N].
struct SplatDistribution {
  std::vector<float> scale_max_log10, scale_min_log10, spindle, flatness, opacity;
  double frac_spindle_gt_3 = 0, frac_spindle_gt_5 = 0, frac_spindle_gt_10 = 0;
  double frac_opac_lt_05 = 0, frac_opac_lt_20 = 0;
};
SplatDistribution splat_distribution(std::span<const float> scales, std::span<const float> opacities);
// "splat_dist iter=... n=... spindle p50=..."
std::string splat_distribution_line(std::uint32_t done, const SplatDistribution& d);
VisualLogResult log_splat_distribution(const VisualLogStream& s, std::uint32_t done, const SplatDistribution& d);

}  // namespace vrenna::process
