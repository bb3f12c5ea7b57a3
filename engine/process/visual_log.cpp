/*
 * Turns a training run's progress into records for an external viewer: scalars, cameras,
 * ellipsoids, images and a pane layout. `VisualLog::open` finds the viewer program, makes a fresh
 * folder, starts the viewer on it and puts a `FileSink` into the log's stream. The writer
 * functions further down take that stream, do nothing once it is gone, and otherwise send records
 * through the `VisualLogSink` interface, stopping at the first error. `FileSink` appends JSON
 * lines and PNG files to the folder, while `RecordingSink` keeps short text records in memory.
 * Both sinks remember the last `set_time`, so a time must be set before the values that belong to
 * it. The series paths are plain strings repeated in the writers, the series names and the layout,
 * and the three must agree.
 */
#include "engine/process/visual_log.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/environment.h"


namespace vrenna::process {
namespace {

using Json = nlohmann::json;

// Builds a leaf of the layout tree. Without an origin the field stays unset and `layout_json`
// leaves it out.
LayoutNode view(LayoutNode::Kind kind, std::string name, std::vector<std::string> contents,
                std::optional<std::string> origin = std::nullopt) {
  LayoutNode n;
  n.kind = kind;
  n.name = std::move(name);
  n.contents = std::move(contents);
  n.origin = std::move(origin);
  return n;
}

// Builds an inner node. Shares and grid columns are not parameters; callers set them on the
// returned node where they want them.
LayoutNode container(LayoutNode::Kind kind, std::vector<LayoutNode> children,
                     std::optional<std::string> name = std::nullopt) {
  LayoutNode n;
  n.kind = kind;
  n.children = std::move(children);
  n.name = std::move(name);
  return n;
}

LayoutNode series(std::string name, std::vector<std::string> contents) {
  return view(LayoutNode::Kind::TimeSeries, std::move(name), std::move(contents));
}

// The group of views a..b (inclusive): a bare pane for one view, else a two-column grid.
LayoutNode eval_group(std::uint32_t a, std::uint32_t b) {
  if (a == b) return build_eval_view_panes_one(a);
  // `b` is inclusive here but `build_eval_view_panes` takes an exclusive end, hence b + 1: a = 2
  // and b = 3 give the panes of views 2 and 3 under the title "views 2-3".
  LayoutNode grid = container(LayoutNode::Kind::Grid, build_eval_view_panes(a, b + 1), fmt::format("views {}-{}", a, b));
  grid.grid_columns = 2;
  return grid;
}

// These strings are the `kind` values in the layout JSON, so a changed spelling changes the format
// the viewer reads.
const char* kind_name(LayoutNode::Kind kind) {
  switch (kind) {
    case LayoutNode::Kind::Tabs: return "tabs";
    case LayoutNode::Kind::Horizontal: return "horizontal";
    case LayoutNode::Kind::Vertical: return "vertical";
    case LayoutNode::Kind::Grid: return "grid";
    case LayoutNode::Kind::View3D: return "3d";
    case LayoutNode::Kind::View2D: return "2d";
    case LayoutNode::Kind::TimeSeries: return "time_series";
  }
  // Reached only by a value that has no case above; the switch has no default.
  return "";
}

// Converts the tree depth first. Optional fields are written only when set, so a reader must treat
// a missing name, origin, share list or column count as not given.
Json layout_json(const LayoutNode& n) {
  Json j = {{"kind", kind_name(n.kind)}};
  if (n.name) j["name"] = *n.name;
  // A leaf carries what it shows and an inner node carries its children; the two sets of keys
  // never appear together.
  if (n.is_view()) {
    if (n.origin) j["origin"] = *n.origin;
    j["contents"] = n.contents;
  } else {
    Json children = Json::array();
    for (const auto& c : n.children) children.push_back(layout_json(c));
    j["children"] = std::move(children);
    if (!n.column_shares.empty()) j["column_shares"] = n.column_shares;
    if (!n.row_shares.empty()) j["row_shares"] = n.row_shares;
    if (n.grid_columns) j["grid_columns"] = *n.grid_columns;
  }
  return j;
}

// Compact one-line form of the tree, which `RecordingSink` stores as the value of its layout
// record.
std::string layout_text(const LayoutNode& n) { return layout_json(n).dump(); }

// Rounds halves away from zero into an index.
std::size_t round_index(float value) { return static_cast<std::size_t>(std::round(value)); }

// Numbers the log folders within this process. It is atomic so that runs opened at the same time
// on different threads still get different numbers.
std::atomic<std::uint64_t> folder_counter{0};

// The viewer's path when `name` can be run: as given when it holds a slash, else found on PATH.
std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is a path and is not looked up on PATH, as in a shell.
  if (name.find('/') != std::string::npos)
    return ::access(name.c_str(), X_OK) == 0 ? std::optional(std::filesystem::path(name)) : std::nullopt;
  // The fixed list stands in only when PATH is not set. The string must stay alive through the
  // loop, since `dirs` is a view into it.
  const std::string path = core::env_value("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::string_view dirs = path;
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    // On the last entry `colon` is npos, and substr then takes all that is left.
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // An empty entry in front of a colon means the current directory: ":/usr/bin" tries "./name"
    // first, then "/usr/bin/name".
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    // X_OK also succeeds for a directory that may be searched, so a folder bearing the viewer's
    // name has to be ruled out separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// ---- Layout ----------------------------------------------------------------------------------

LayoutNode build_eval_view_panes_one(std::uint32_t i) {
  // Both panes use the same contents pattern; it is the origin that points one at the photo and
  // the other at the render of view `i`. Images must be logged under these two paths to show up
  // here.
  return container(LayoutNode::Kind::Horizontal,
                   {view(LayoutNode::Kind::View2D, "Ground truth", {"$origin/**"},
                         fmt::format("eval/view_{}/ground_truth", i)),
                    view(LayoutNode::Kind::View2D, "Render", {"$origin/**"}, fmt::format("eval/view_{}/render", i))},
                   fmt::format("view {}", i));
}

// The panes of the half-open range [first, end); the result is empty when first equals end.
std::vector<LayoutNode> build_eval_view_panes(std::uint32_t first, std::uint32_t end) {
  std::vector<LayoutNode> panes;
  for (std::uint32_t i = first; i < end; ++i) panes.push_back(build_eval_view_panes_one(i));
  return panes;
}

// `n` must be at least 1: with 0 the unsigned n - 1 would wrap to 4294967295.
// `build_viewer_layout` checks this before calling.
LayoutNode build_eval_view_group(std::uint32_t n) { return eval_group(0, n - 1); }

// Cuts the views into runs of `kEvalLayoutGroupSize`, the last one possibly shorter. Were the size
// 4, n = 10 would give 0-3, 4-7 and 8-9, and n = 9 would end in the bare pane of view 8, because
// `eval_group` makes no grid for a single view.
std::vector<LayoutNode> build_eval_view_groups(std::uint32_t n) {
  std::vector<LayoutNode> groups;
  for (std::uint32_t a = 0; a < n; a += kEvalLayoutGroupSize) groups.push_back(eval_group(a, std::min(n, a + kEvalLayoutGroupSize) - 1));
  return groups;
}

// Lays out the scene and the evaluation views above a row of plots. A series appears in a plot
// only if its path matches one of the patterns here, so a path renamed in a writer must be renamed
// here and in `setup_series_and_layout` as well.
LayoutNode build_viewer_layout(std::uint32_t n) {
  LayoutNode scene = view(LayoutNode::Kind::View3D, "Scene", {"world/**"}, "world");
  LayoutNode top = container(LayoutNode::Kind::Horizontal, {std::move(scene)});
  if (n >= 1) {
    // Up to one group's worth of views is placed directly; more become tabs with one group each.
    top.children.push_back(n <= kEvalLayoutGroupSize
                               ? build_eval_view_group(n)
                               : container(LayoutNode::Kind::Tabs, build_eval_view_groups(n), "Eval views"));
    // Set only in this branch, since the shares need one entry per column and without evaluation
    // views the scene is the sole column. The scene gets three quarters of the width.
    top.column_shares = {3, 1};
  }
  LayoutNode quality = container(LayoutNode::Kind::Tabs,
                                 {series("PSNR", {"psnr/eval"}), series("PSNR per view", {"psnr/per_view/**"}),
                                  series("SSIM", {"ssim/eval"}), series("SSIM per view", {"ssim/per_view/**"}),
                                  series("Loss", {"loss/**"})},
                                 "Quality");
  LayoutNode refine = series("Refine", {"refine/num_split_oversized", "refine/num_split_high_grad", "refine/num_pruned",
                                        "refine/num_pruned_non_finite", "refine/effective_growth"});
  LayoutNode other = container(LayoutNode::Kind::Tabs,
                               {series("Throughput", {"train/step_ms", "refine/duration_ms"}),
                                series("Learning rates", {"lr/**"})},
                               "Other");
  LayoutNode bottom = container(LayoutNode::Kind::Horizontal,
                                {std::move(quality), series("Splats", {"splats/**"}), std::move(refine),
                                 series("Memory", {"memory/**"}), std::move(other)});
  LayoutNode root = container(LayoutNode::Kind::Vertical, {std::move(top), std::move(bottom)});
  // The upper row takes 3/5 of the height and the plots 2/5.
  root.row_shares = {3, 2};
  return root;
}

// ---- Recording sink --------------------------------------------------------------------------

VisualLogResult RecordingSink::add(std::string kind, std::string_view path, std::string value) {
  // `fail_after` is the number of records accepted before refusals begin: with 2, the first two
  // calls succeed and the third and later ones fail. A refused record is not stored, so the count
  // stays put and the refusals go on.
  if (fail_after && records.size() >= *fail_after) return std::unexpected(ProcessError("recording sink refused " + std::string(path)));
  records.push_back({std::move(kind), std::string(path), std::move(value), time_});
  return {};
}

VisualLogResult RecordingSink::set_time(std::string_view timeline, std::int64_t sequence) {
  // Set before the record is added, so the time record already carries its own new time. The time
  // changes even when the record is refused.
  time_ = sequence;
  return add("time", timeline, std::to_string(sequence));
}
VisualLogResult RecordingSink::log_scalar(std::string_view path, double value) {
  return add("scalar", path, fmt::format("{}", value));
}
VisualLogResult RecordingSink::log_series_name(std::string_view path, std::string_view name) {
  return add("series", path, std::string(name));
}
VisualLogResult RecordingSink::log_view_coordinates(std::string_view path, std::string_view axes) {
  return add("axes", path, std::string(axes));
}
VisualLogResult RecordingSink::log_pinhole(std::string_view path, float fx, float fy, float width, float height,
                                           float cx, float cy) {
  return add("pinhole", path, fmt::format("{} {} {} {} {} {}", fx, fy, width, height, cx, cy));
}
VisualLogResult RecordingSink::log_pose(std::string_view path, std::array<float, 3> t, std::array<float, 4> q) {
  return add("pose", path, fmt::format("{} {} {} {} {} {} {}", t[0], t[1], t[2], q[0], q[1], q[2], q[3]));
}
VisualLogResult RecordingSink::log_ellipsoids(std::string_view path, const Ellipsoids& e) {
  // Keeps only the number of ellipsoids, not their geometry or colours.
  return add("ellipsoids", path, std::to_string(e.centers.size()));
}
VisualLogResult RecordingSink::log_rgb_image(std::string_view path, std::uint32_t w, std::uint32_t h,
                                             std::span<const std::uint8_t>, bool is_static) {
  // Notes the size and the static flag; the pixels are ignored and their number is not checked,
  // unlike in `FileSink`.
  return add("image", path, fmt::format("{}x{}{}", w, h, is_static ? " static" : ""));
}
VisualLogResult RecordingSink::send_layout(const LayoutNode& root) {
  // The tree is kept as a structure next to its text record, and it is kept even if `add` refuses
  // the record.
  layout = root;
  return add("layout", "", layout_text(root));
}

// ---- File sink -------------------------------------------------------------------------------

std::expected<std::unique_ptr<FileSink>, ProcessError> FileSink::create(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that already exists is not an error. The error_code overload is used so that a
  // failure comes back as a ProcessError in the result instead of a filesystem exception.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ProcessError(fmt::format("Creating visual log folder {}: {}", folder.string(), ec.message())));
  return std::unique_ptr<FileSink>(new FileSink(folder));
}

// Appends one record as one line. The file is opened anew and flushed for each record, so a reader
// following the log sees it grow as the run goes on and no handle stays open between calls.
VisualLogResult FileSink::write_line(const std::string& json) {
  std::ofstream out(folder_ / "log.jsonl", std::ios::app | std::ios::binary);
  out << json << '\n';
  out.flush();
  // The stream keeps its failure state, so this single check after the flush covers a failed open,
  // write or flush.
  if (!out) return std::unexpected(ProcessError(fmt::format("Writing the visual log in {} failed", folder_.string())));
  return {};
}

VisualLogResult FileSink::set_time(std::string_view timeline, std::int64_t sequence) {
  // Besides being written as a record, the time is remembered and stamped onto the scalars,
  // ellipsoids and non-static images that follow, until the next call.
  time_ = sequence;
  return write_line(Json{{"kind", "time"}, {"timeline", timeline}, {"sequence", sequence}}.dump());
}
VisualLogResult FileSink::log_scalar(std::string_view path, double value) {
  Json j{{"kind", "scalar"}, {"path", path}, {"time", time_}};
  // JSON has no NaN or infinity and the library would dump them as null, losing which one it was.
  // They are stored as text instead, such as "nan" or "-inf", so a reader must accept a number or
  // a string here.
  j["value"] = std::isfinite(value) ? Json(value) : Json(fmt::format("{}", value));
  return write_line(j.dump());
}
VisualLogResult FileSink::log_series_name(std::string_view path, std::string_view name) {
  return write_line(Json{{"kind", "series_name"}, {"path", path}, {"name", name}, {"static", true}}.dump());
}
VisualLogResult FileSink::log_view_coordinates(std::string_view path, std::string_view axes) {
  return write_line(Json{{"kind", "view_coordinates"}, {"path", path}, {"axes", axes}, {"static", true}}.dump());
}
VisualLogResult FileSink::log_pinhole(std::string_view path, float fx, float fy, float width, float height, float cx,
                                      float cy) {
  // The matrix is written row by row: focal lengths on the diagonal and the principal point in the
  // last column. The record is static and carries no time.
  return write_line(Json{{"kind", "pinhole"},
                         {"path", path},
                         {"image_from_camera", {{fx, 0.0f, cx}, {0.0f, fy, cy}, {0.0f, 0.0f, 1.0f}}},
                         {"resolution", {width, height}},
                         {"static", true}}
                        .dump());
}
VisualLogResult FileSink::log_pose(std::string_view path, std::array<float, 3> t, std::array<float, 4> q) {
  // The quaternion is in x, y, z, w order, as the key says; `log_scene` hands over the camera's
  // rotation unchanged.
  return write_line(Json{{"kind", "pose"}, {"path", path}, {"translation", t}, {"rotation_xyzw", q}, {"static", true}}.dump());
}
VisualLogResult FileSink::log_ellipsoids(std::string_view path, const Ellipsoids& e) {
  // The four arrays are parallel: entry i of each describes ellipsoid i. Their lengths are written
  // as they come, without a comparison.
  return write_line(Json{{"kind", "ellipsoids"},
                         {"path", path},
                         {"time", time_},
                         {"centers", e.centers},
                         {"half_sizes", e.half_sizes},
                         {"rotations_xyzw", e.rotations},
                         {"colors", e.colors},
                         {"fill", "solid"}}
                        .dump());
}
VisualLogResult FileSink::log_rgb_image(std::string_view path, std::uint32_t w, std::uint32_t h,
                                        std::span<const std::uint8_t> rgb, bool is_static) {
  // Expects tightly packed RGB, three bytes a pixel: a 4 x 2 image needs exactly 24. Widening `w`
  // first makes the product size_t, so large images do not overflow 32 bits. This check also keeps
  // the PNG writer from reading past the span.
  if (rgb.size() != static_cast<std::size_t>(w) * h * 3)
    return std::unexpected(ProcessError("Failed to build RgbImage from rendered tensor"));
  // The counter advances even if the write below fails, so numbers may have gaps but are not
  // reused by this sink.
  const std::string file = fmt::format("image_{:06}.png", image_counter_++);
  const auto target = folder_ / file;
  // The PNG is written before its log line, so a reader that finds the file name in the log can
  // open the image. The last argument is the row stride in bytes.
  if (stbi_write_png(target.c_str(), static_cast<int>(w), static_cast<int>(h), 3, rgb.data(), static_cast<int>(w) * 3) == 0)
    return std::unexpected(ProcessError(fmt::format("Writing {} failed", target.string())));
  // A static image gets time -1 in place of the current one.
  return write_line(Json{{"kind", "image"}, {"path", path}, {"file", file}, {"time", is_static ? -1 : time_},
                         {"static", is_static}}.dump());
}
VisualLogResult FileSink::send_layout(const LayoutNode& root) {
  return write_line(Json{{"kind", "layout"}, {"root", layout_json(root)}, {"auto_layout", false}, {"auto_views", false}}.dump());
}

// ---- Visual log ------------------------------------------------------------------------------

std::unique_ptr<VisualLog> VisualLog::open(const VisualLogConfig& config) {
  // Unlike the writers, which return their errors, this throws a ProcessError when the viewer
  // cannot be started. When the log is disabled it returns an object to which no sink was given,
  // and neither folder nor process is made.
  auto log = std::make_unique<VisualLog>();
  if (!config.enabled) return log;
  // Looked up first, so a missing viewer is reported before any folder is created.
  const auto program = find_program(config.viewer);
  if (!program)
    throw ProcessError(fmt::format("Failed to start the visual log viewer: program '{}' not found", config.viewer));
  // The process id separates processes running side by side and the counter separates runs inside
  // one: process 4321 uses vrenna-vislog-4321-0, then vrenna-vislog-4321-1.
  const auto folder = std::filesystem::temp_directory_path() /
                      fmt::format("vrenna-vislog-{}-{}", ::getpid(), folder_counter.fetch_add(1));
  // The folder has to exist before the viewer starts, because its path is the viewer's only
  // argument.
  auto sink = FileSink::create(folder);
  if (!sink) throw ProcessError(fmt::format("Failed to start the visual log viewer: {}", sink.error().what()));
  // The viewer outlives the run on purpose (the user closes it); it is spawned, never shelled.
  const std::string program_text = program->string();
  // Named strings, since `argv` holds bare pointers into them that must stay valid until the spawn
  // call returns.
  const std::string folder_text = folder.string();
  char* argv[] = {const_cast<char*>(program_text.c_str()), const_cast<char*>(folder_text.c_str()), nullptr};
  // The environment the run captured, never `environ` itself, which other threads may be changing.
  std::vector<std::string> env_entries;
  for (const auto& [key, value] : core::current_env()->variables()) env_entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once `env_entries` is complete: a later push_back could reallocate the
  // vector and move short strings, leaving the earlier pointers dangling. The closing nullptr
  // marks the end of the list for posix_spawn.
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The program path is already resolved, so the variant without a PATH search is enough.
  // posix_spawn returns its error code directly rather than through errno, which is why `rc` goes
  // to strerror.
  if (const int rc = ::posix_spawn(&pid, program_text.c_str(), nullptr, nullptr, argv, envp.data()); rc != 0)
    throw ProcessError(fmt::format("Failed to start the visual log viewer: {}", std::strerror(rc)));
  // Reap the viewer whenever it exits, so it never lingers as a zombie of the host application.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  // Attached last, so the stream gets a sink only after the viewer has started.
  log->stream.sink = std::shared_ptr<VisualLogSink>(std::move(*sink));
  return log;
}

// ---- Writers ---------------------------------------------------------------------------------

#define VRENNA_TRY(expr)            \
  do {                              \
    if (auto vislog_result_ = (expr); !vislog_result_) return vislog_result_; \
  } while (false)

// Follows the pattern of the timed writers: a stream that is gone counts as success, so callers
// need no check of their own, then the iteration is set, then the values are logged.
VisualLogResult log_memory_stats(const VisualLogStream& s, std::uint32_t iteration, const GpuMemoryReport& m) {
  if (s.gone()) return {};
  // VRENNA_TRY returns from the enclosing function with the first failed result, so the records
  // after it are not attempted and those before it remain written.
  VRENNA_TRY(s.sink->set_time("iterations", iteration));
  VRENNA_TRY(s.sink->log_scalar("memory/used", static_cast<double>(m.bytes_in_use)));
  VRENNA_TRY(s.sink->log_scalar("memory/reserved", static_cast<double>(m.bytes_reserved)));
  return s.sink->log_scalar("memory/allocs", static_cast<double>(m.num_allocs));
}

// Logs the means over all evaluation views; the series of single views have their own paths,
// psnr/per_view/i and ssim/per_view/i.
VisualLogResult log_eval_stats(const VisualLogStream& s, std::uint32_t iteration, float psnr, float ssim) {
  if (s.gone()) return {};
  VRENNA_TRY(s.sink->set_time("iterations", iteration));
  VRENNA_TRY(s.sink->log_scalar("psnr/eval", psnr));
  return s.sink->log_scalar("ssim/eval", ssim);
}

VisualLogResult log_splat_count(const VisualLogStream& s, std::uint32_t iteration, std::uint32_t count) {
  if (s.gone()) return {};
  VRENNA_TRY(s.sink->set_time("iterations", iteration));
  return s.sink->log_scalar("splats/num_splats", count);
}

VisualLogResult log_refine_stats(const VisualLogStream& s, std::uint32_t iteration, const RefineStats& r,
                                 std::chrono::nanoseconds duration) {
  if (s.gone()) return {};
  VRENNA_TRY(s.sink->set_time("iterations", iteration));
  VRENNA_TRY(s.sink->log_scalar("refine/num_added", r.added));
  VRENNA_TRY(s.sink->log_scalar("refine/num_split_oversized", r.split_oversized));
  VRENNA_TRY(s.sink->log_scalar("refine/num_split_high_grad", r.split_high_gradient));
  VRENNA_TRY(s.sink->log_scalar("refine/num_pruned", r.pruned));
  VRENNA_TRY(s.sink->log_scalar("refine/num_pruned_non_finite", r.pruned_non_finite));
  // Subtracted as doubles so that a refine which removes more than it adds shows as negative: 10
  // added and 25 pruned give -15.
  VRENNA_TRY(s.sink->log_scalar("refine/effective_growth", static_cast<double>(r.added) - static_cast<double>(r.pruned)));
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
  // Whole seconds and the remaining nanoseconds are converted apart and then scaled to
  // milliseconds: 1.25 s is 1 + 250000000 / 1e9, which gives 1250.
  const double ms = (static_cast<double>(secs.count()) + static_cast<double>((duration - secs).count()) / 1e9) * 1000.0;
  return s.sink->log_scalar("refine/duration_ms", ms);
}

// Returns p01, p25, p50, p75, p95, p99 and the maximum, in that order; `log_distribution` and
// `splat_distribution_line` rely on the positions. NaN and infinities are dropped first, as NaN
// would break the ordering std::sort needs. With no finite value at all, every entry is 0.
std::array<float, 7> distribution_percentiles(std::span<const float> values) {
  std::vector<float> finite;
  for (float v : values)
    if (std::isfinite(v)) finite.push_back(v);
  if (finite.empty()) return {};
  std::sort(finite.begin(), finite.end());
  const std::size_t n = finite.size();
  const float d = static_cast<float>(n) - 1.0f;
  std::array<float, 7> out{};
  const float qs[6] = {0.01f, 0.25f, 0.5f, 0.75f, 0.95f, 0.99f};
  // Takes the nearest rank, without interpolation. For five values d is 4: p25 is index 1, p50
  // index 2, and p95 (3.8) rounds to index 4. The min is needed for very large inputs, where float
  // cannot hold every integer above 2^24 and the rounded index could pass the end.
  for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = finite[std::min(n - 1, round_index(d * qs[i]))];
  out[6] = finite[std::min(n - 1, round_index(d))];
  return out;
}

// Logs seven scalars under `name`, one for each percentile. It sets no time itself, so the caller
// must have done so.
VisualLogResult log_distribution(const VisualLogStream& s, std::string_view name, std::span<const float> values) {
  if (s.gone()) return {};
  const auto p = distribution_percentiles(values);
  // Same order and length as the array from `distribution_percentiles`.
  const char* suffixes[7] = {"p01", "p25", "p50", "p75", "p95", "p99", "max"};
  for (int i = 0; i < 7; ++i)
    VRENNA_TRY(s.sink->log_scalar(fmt::format("{}/{}", name, suffixes[i]), p[static_cast<std::size_t>(i)]));
  return {};
}

// Gives each plotted line its legend text and then sends the layout for the same number of views.
// Call it with the count used for the per-view series, or some of those will lack a name or a
// pane.
VisualLogResult setup_series_and_layout(const VisualLogStream& s, std::uint32_t eval_views) {
  if (s.gone()) return {};
  std::vector<std::pair<std::string, std::string>> names = {
      {"loss/total", "Loss"}, {"train/step_ms", "Step time"}, {"psnr/eval", "Avg"}, {"ssim/eval", "Avg"}};
  for (std::uint32_t i = 0; i < eval_views; ++i) {
    names.emplace_back(fmt::format("psnr/per_view/{}", i), fmt::format("View {}", i));
    names.emplace_back(fmt::format("ssim/per_view/{}", i), fmt::format("View {}", i));
  }
  const std::vector<std::pair<std::string, std::string>> rest = {
      {"splats/num_splats", "Total"},
      {"splats/splats_visible", "Visible"},
      {"lr/mean", "Means"},
      {"lr/rotation", "Rotations"},
      {"lr/scale", "Scales"},
      {"lr/coeffs", "SH coeffs"},
      {"lr/opac", "Opacity"},
      {"memory/used", "Used"},
      {"memory/reserved", "Reserved"},
      {"memory/allocs", "Allocations"},
      {"refine/num_added", "Added (total)"},
      {"refine/num_split_oversized", "Split: oversized"},
      {"refine/num_split_high_grad", "Split: high-grad"},
      {"refine/num_pruned", "Pruned"},
      {"refine/num_pruned_non_finite", "Pruned: non-finite"},
      {"refine/effective_growth", "Effective growth"},
      {"refine/duration_ms", "Refine duration"}};
  names.insert(names.end(), rest.begin(), rest.end());
  for (const auto& [path, name] : names) VRENNA_TRY(s.sink->log_series_name(path, name));
  return s.sink->send_layout(build_viewer_layout(eval_views));
}

// Logs the world axes and one camera for each view, numbered by its position in the scene. No time
// is set, as `FileSink` writes these records as static.
VisualLogResult log_scene(const VisualLogStream& s, const dataset::Scene& scene) {
  if (s.gone()) return {};
  VRENNA_TRY(s.sink->log_view_coordinates("world", "RDF"));
  for (std::size_t i = 0; i < scene.views.size(); ++i) {
    const auto& camera = scene.views[i].camera;
    const std::string path = fmt::format("world/dataset/camera/{}", i);
    const double fx1 = camera.model.fov_to_focal(1, camera.fov_x);
    const double fy1 = camera.model.fov_to_focal(1, camera.fov_y);
    const float r = static_cast<float>(fx1) / static_cast<float>(fy1);
    // The lower bound keeps the tangent above zero, so a vertical field of view of 0 still gives a
    // finite focal length. The image height is taken as 1, hence the 0.5: a 90 degree view gives f
    // = 0.5.
    const float f = 0.5f / std::tan(std::max(static_cast<float>(camera.fov_y) / 2.0f, 1.1920929e-7f));
    VRENNA_TRY(s.sink->log_pinhole(path, f, f, r, 1.0f, r / 2.0f, 0.5f));
    VRENNA_TRY(s.sink->log_pose(path, camera.position, camera.rotation));
  }
  return {};
}

// Groups a flat array into triples. Leftover values that do not fill a triple are dropped: 7
// floats give 2 entries.
std::vector<std::array<float, 3>> vec3_from_chunk(std::span<const float> v) {
  std::vector<std::array<float, 3>> out;
  for (std::size_t i = 0; i + 3 <= v.size(); i += 3) out.push_back({v[i], v[i + 1], v[i + 2]});
  return out;
}

// Packs each colour triple into one integer with red in the top byte and an opaque alpha in the
// lowest: (1, 0, 0) becomes 0xFF0000FF.
std::vector<std::uint32_t> color_from_rgb_chunk(std::span<const float> v) {
  auto byte = [](float c) -> std::uint32_t {
    const float x = c * 255.0f;
    // Written as a negated test so that NaN, for which every comparison is false, also ends up as
    // 0, along with zero and negative values.
    if (!(x > 0.0f)) return 0;
    // The fraction is cut off, not rounded: 0.5 becomes 127. Values a little above 1 are limited
    // to 255.
    return std::min<std::uint32_t>(255, static_cast<std::uint32_t>(x));
  };
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 3 <= v.size(); i += 3)
    out.push_back(byte(v[i]) << 24 | byte(v[i + 1]) << 16 | byte(v[i + 2]) << 8 | 0xFFu);
  return out;
}

std::vector<std::array<float, 4>> quat_from_wxyz_chunk(std::span<const float> v) {
  std::vector<std::array<float, 4>> out;
  // Moves the scalar part from first to last, the order the sinks expect: the identity (1, 0, 0,
  // 0) becomes (0, 0, 0, 1).
  for (std::size_t i = 0; i + 4 <= v.size(); i += 4) out.push_back({v[i + 1], v[i + 2], v[i + 3], v[i]});
  return out;
}

// Derives shape and opacity statistics from flat arrays: three linear scales and one opacity for
// each splat, in any axis order. The two spans must describe the same splats, because the spindle
// fractions are divided by the number of opacities.
SplatDistribution splat_distribution(std::span<const float> scales, std::span<const float> opacities) {
  SplatDistribution d;
  const std::size_t count = scales.size() / 3;
  std::size_t gt3 = 0, gt5 = 0, gt10 = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::array<float, 3> s{scales[i * 3], scales[i * 3 + 1], scales[i * 3 + 2]};
    // Zero, negative and NaN scales become 1e-30, which keeps the logarithms at about -30 or above
    // and the ratios free of division by zero. NaN needs its own test, since std::max(NaN, x)
    // returns the NaN.
    for (float& v : s) v = std::isnan(v) ? 1e-30f : std::max(v, 1e-30f);
    std::sort(s.begin(), s.end());
    d.scale_max_log10.push_back(std::log10(s[2]));
    d.scale_min_log10.push_back(std::log10(s[0]));
    // After sorting, spindle is longest over middle and flatness is middle over shortest. Scales
    // 0.1, 0.4 and 0.02 sort to 0.02, 0.1, 0.4, giving a spindle of 4 and a flatness of about 5;
    // such a splat counts as above 3 but not above 5.
    const float spindle = s[2] / s[1];
    d.spindle.push_back(spindle);
    d.flatness.push_back(s[1] / s[0]);
    gt3 += spindle > 3.0f;
    gt5 += spindle > 5.0f;
    gt10 += spindle > 10.0f;
  }
  d.opacity.assign(opacities.begin(), opacities.end());
  const double n = static_cast<double>(opacities.size());
  std::size_t lt05 = 0, lt20 = 0;
  for (float o : opacities) {
    // A NaN opacity fails both tests but still counts in `n`, so it lowers the fractions.
    lt05 += o < 0.05f;
    lt20 += o < 0.20f;
  }
  // With no opacities the fractions keep the values the struct starts with, and 0 / 0 is avoided.
  if (n > 0) {
    d.frac_spindle_gt_3 = static_cast<double>(gt3) / n;
    d.frac_spindle_gt_5 = static_cast<double>(gt5) / n;
    d.frac_spindle_gt_10 = static_cast<double>(gt10) / n;
    d.frac_opac_lt_05 = static_cast<double>(lt05) / n;
    d.frac_opac_lt_20 = static_cast<double>(lt20) / n;
  }
  return d;
}

// The same statistics as one line of text, needing no sink. Here n counts all opacities, while the
// percentiles cover finite values only.
std::string splat_distribution_line(std::uint32_t done, const SplatDistribution& d) {
  // Positions in these arrays: 0 is p01, 1 is p25, 2 is p50, 4 is p95, 5 is p99 and 6 is the
  // maximum.
  const auto sp = distribution_percentiles(d.spindle);
  const auto sc = distribution_percentiles(d.scale_max_log10);
  const auto op = distribution_percentiles(d.opacity);
  return fmt::format(
      "splat_dist iter={} n={} spindle p50={:.2f} p95={:.2f} p99={:.2f} max={:.2f} frac_gt_3={:.4f} frac_gt_5={:.4f} "
      "frac_gt_10={:.4f} scale_max_log10 p50={:.2f} p99={:.2f} max={:.2f} opac p50={:.2f} p25={:.2f} p01={:.2f} "
      "frac_opac_lt_05={:.4f} frac_opac_lt_20={:.4f}",
      done, d.opacity.size(), sp[2], sp[4], sp[5], sp[6], d.frac_spindle_gt_3, d.frac_spindle_gt_5,
      d.frac_spindle_gt_10, sc[2], sc[5], sc[6], op[2], op[1], op[0], d.frac_opac_lt_05, d.frac_opac_lt_20);
}

VisualLogResult log_splat_distribution(const VisualLogStream& s, std::uint32_t done, const SplatDistribution& d) {
  if (s.gone()) return {};
  // Set once for everything below, since `log_distribution` sets no time of its own.
  VRENNA_TRY(s.sink->set_time("iterations", done));
  VRENNA_TRY(log_distribution(s, "splat_dist/scale_max_log10", d.scale_max_log10));
  VRENNA_TRY(log_distribution(s, "splat_dist/scale_min_log10", d.scale_min_log10));
  VRENNA_TRY(log_distribution(s, "splat_dist/opacity", d.opacity));
  VRENNA_TRY(log_distribution(s, "splat_dist/spindle", d.spindle));
  VRENNA_TRY(log_distribution(s, "splat_dist/flatness", d.flatness));
  VRENNA_TRY(s.sink->log_scalar("splat_dist/frac_spindle_gt_3", d.frac_spindle_gt_3));
  VRENNA_TRY(s.sink->log_scalar("splat_dist/frac_spindle_gt_5", d.frac_spindle_gt_5));
  VRENNA_TRY(s.sink->log_scalar("splat_dist/frac_spindle_gt_10", d.frac_spindle_gt_10));
  VRENNA_TRY(s.sink->log_scalar("splat_dist/frac_opac_lt_05", d.frac_opac_lt_05));
  return s.sink->log_scalar("splat_dist/frac_opac_lt_20", d.frac_opac_lt_20);
}

#undef VRENNA_TRY

}  // namespace vrenna::process
