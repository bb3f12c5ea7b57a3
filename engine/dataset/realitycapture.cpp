/*
 * Loads a RealityCapture CSV file as a set of posed views. load_realitycapture_dataset takes the
 * first CSV whose first non-blank line passes parse_realitycapture_header, then goes through the
 * rows: it finds the image by name, reads its size and hands the fields to realitycapture_camera.
 * Header and rows are linked by column index, so both are cut by the same split_commas. Rows and
 * fields are views into the kept text, which must stay in place while they are read.
 */
#include <cmath>

#include <fmt/format.h>

#include "engine/dataset/colmap_reader.h"
#include "engine/dataset/formats.h"
#include "engine/dataset/log.h"

namespace vrenna::dataset {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "vrenna_dataset::formats::realitycapture";

// Tells whether a whitespace character starts at byte i, which must be inside s, and sets len to
// its size in bytes. U+00A0, for example, is the pair C2 A0 and gives 2.
bool unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) { len = 2; return true; }
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) { len = 3; return true; }
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) { len = 3; return true; }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) { len = 3; return true; }
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) { len = 3; return true; }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t len;
  while (!s.empty() && unicode_space(s, 0, len)) s.remove_prefix(len);
  // Trailing: step back over whole UTF-8 sequences.
  for (;;) {
    if (s.empty()) break;
    // Walks back over continuation bytes (10xxxxxx) to the first byte of the last character, since
    // unicode_space only recognises a character from its start.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The character must reach exactly to the end; if stray bytes follow the space, removing len
    // bytes would cut the wrong ones.
    if (unicode_space(s, start, len) && start + len == s.size()) s.remove_suffix(len);
    else break;
  }
  return s;
}

// Keeps empty fields so that indices stay in step with the header: "a,,b" gives three fields and
// an empty line gives one. Quotes have no special meaning.
std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  for (;;) {
    const auto j = line.find(',', i);
    if (j == std::string_view::npos) {
      out.push_back(line.substr(i));
      break;
    }
    out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::optional<std::size_t> column(const RealityCaptureHeader& header, std::string_view name) {
  std::optional<std::size_t> found;
  for (const auto& [n, i] : header)
    if (n == name) found = i;  // a later column of the same name wins
  return found;
}

// A missing column, a row that is too short and an unreadable number all count as 0, so optional
// columns such as k1 or px need no checks by the caller.
double row_value(const std::vector<std::string_view>& fields, const RealityCaptureHeader& header, std::string_view name) {
  auto idx = column(header, name);
  if (!idx || *idx >= fields.size()) return 0.0;
  auto v = parse_field<double>(trim(fields[*idx]));
  return v ? *v : 0.0;
}

std::string lower(std::string_view s) {
  std::string out = normalized_key_str(s).substr(1);  // full Unicode lower case
  // normalized_key_str also turns '\' into '/', which header names never need; undo for fidelity.
  for (std::size_t i = 0; i < s.size() && i < out.size(); ++i)
    if (s[i] == '\\') out[i] = '\\';
  return out;
}

// The product a * b applies b's rotation first, then a's.
std::array<float, 4> quat_mul(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  // (x, y, z, w)
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

}  // namespace

// Accepts the line only if all eight required columns are there, in any order; this is what tells
// such a CSV from an unrelated one. In "#Name,x,y,..." the '#' is dropped and the lower-cased name
// is stored with index 0.
std::optional<RealityCaptureHeader> parse_realitycapture_header(std::string_view line) {
  RealityCaptureHeader header;
  auto fields = split_commas(line);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view f = trim(fields[i]);
    while (!f.empty() && f.front() == '#') f.remove_prefix(1);
    header.emplace_back(lower(f), i);
  }
  for (const char* required : {"name", "x", "y", "alt", "heading", "pitch", "roll", "f"})
    if (!column(header, required)) return std::nullopt;
  return header;
}

Camera realitycapture_camera(const std::vector<std::string_view>& fields, const RealityCaptureHeader& header,
                             std::uint32_t w, std::uint32_t h) {
  auto val = [&](std::string_view n) { return row_value(fields, header, n); };
  const double k1 = val("k1"), k2 = val("k2"), k3 = val("k3"), t1 = val("t1"), t2 = val("t2");
  Camera cam;
  if (k1 == 0 && k2 == 0 && k3 == 0 && t1 == 0 && t2 == 0)
    cam.model = CameraModel::pinhole();
  else
    cam.model = RadialTangential8Params{.k1 = float(k1), .k2 = float(k2), .k3 = float(k3), .p1 = float(t1), .p2 = float(t2)};
  // Focal length and principal point are both scaled by the longer side, so portrait and landscape
  // images are treated alike. With f = 24 and a 6000 x 4000 image, f_px is 24 * 6000 / 36 = 4000.
  const double side = std::max(w, h);
  const double f_px = val("f") * side / 36.0;
  cam.fov_x = focal_to_fov(cam.model, w, f_px);
  cam.fov_y = focal_to_fov(cam.model, h, f_px);
  const float deg = 0.017453292f;
  const float heading = static_cast<float>(val("heading")) * deg, pitch = static_cast<float>(val("pitch")) * deg,
              roll = static_cast<float>(val("roll")) * deg;
  // The heading is negated, so a positive one turns clockwise seen from +z: at 90 degrees the
  // camera's y axis points along world +x.
  const std::array<float, 4> qz{0, 0, std::sin(-heading / 2), std::cos(-heading / 2)};
  const std::array<float, 4> qx{std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)};
  const std::array<float, 4> qy{0, std::sin(roll / 2), 0, std::cos(roll / 2)};
  // Roll about y is applied first, then pitch about x, then heading about z; another order gives a
  // different orientation.
  const auto q = quat_mul(quat_mul(qz, qx), qy);
  // Rotation matrix of q (columns are the camera axes).
  const float x = q[0], y = q[1], z = q[2], wq = q[3];
  const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - wq * z), 2 * (x * z + wq * y)},
                         {2 * (x * y + wq * z), 1 - 2 * (x * x + z * z), 2 * (y * z - wq * x)},
                         {2 * (x * z - wq * y), 2 * (y * z + wq * x), 1 - 2 * (x * x + y * y)}};
  // Starts at zero, so only the 1 in the corner is needed to complete the bottom row.
  std::array<std::array<float, 4>, 4> m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
  m[0][3] = static_cast<float>(val("x"));
  m[1][3] = static_cast<float>(val("y"));
  m[2][3] = static_cast<float>(val("alt"));
  m[3][3] = 1;
  const auto pose = camera_pose_from_gl_transform(m);
  cam.position = pose.position;
  cam.rotation = pose.rotation;
  // The offsets px and py are measured from the image centre in units of the longer side. With px
  // = py = 0.01 at 6000 x 4000 both shift by 60 pixels, giving u = 0.51 and v = 0.515.
  const double u = (w / 2.0 + val("px") * side) / w;
  const double v = (h / 2.0 + val("py") * side) / h;
  cam.center_uv = {static_cast<float>(u), static_cast<float>(v)};
  return cam;
}

ReaderResult load_realitycapture_dataset(const VfsPtr& vfs, const LoadDatasetConfig& config) {
  std::optional<fs::path> csv_path;
  std::string text;
  RealityCaptureHeader header;
  std::vector<std::string_view> rows;
  // Files that cannot be read, are not UTF-8 or lack the header are passed over without an error,
  // so a folder with only unrelated CSV files ends as "not this format".
  for (const auto& p : vfs->files_with_extension("csv")) {
    auto reader = vfs->open_reader(p);
    if (!reader) continue;
    auto bytes = splat_files::read_to_end(**reader);
    if (!bytes) continue;
    std::string t(bytes->begin(), bytes->end());
    if (!splat_files::utf8_error(t).empty()) continue;
    std::vector<std::string_view> lines;
    std::string_view all = t;
    std::size_t i = 0;
    // The <= lets the last line through when it has no newline; i then becomes size + 1 and the
    // loop ends. The empty piece after a final newline is dropped by the blank check.
    while (i <= all.size()) {
      auto j = all.find('\n', i);
      if (j == std::string_view::npos) j = all.size();
      std::string_view line = all.substr(i, j - i);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!trim(line).empty()) lines.push_back(line);
      i = j + 1;
    }
    if (lines.empty()) continue;
    auto h = parse_realitycapture_header(lines.front());
    if (!h) continue;
    csv_path = p;
    text = std::move(t);
    header = std::move(*h);
    // Re-split against the kept text (views into the moved string stay valid only if re-made).
    rows.clear();
    std::string_view kept = text;
    // The first non-blank line is the header, already parsed, and must not be read as a row.
    bool first = true;
    i = 0;
    while (i <= kept.size()) {
      auto j = kept.find('\n', i);
      if (j == std::string_view::npos) j = kept.size();
      std::string_view line = kept.substr(i, j - i);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!trim(line).empty()) {
        if (!first) rows.push_back(line);
        first = false;
      }
      i = j + 1;
    }
    break;
  }
  if (!csv_path) return std::optional<LoadedDataset>();
  log_info(kTarget, fmt::format("Loading RealityCapture dataset from {}", splat_files::debug_quote(csv_path->string())));

  const std::size_t step = std::max<std::uint32_t>(config.subsample_frames.value_or(1), 1);
  const std::uint64_t limit = config.max_frames.value_or(UINT64_MAX);
  std::vector<std::string> warnings;
  std::vector<SceneView> views;
  bool k4_notice = false;
  const auto name_col = column(header, "name");
  // Counts the rows looked at, so rows skipped below still use up max_frames.
  std::uint64_t visited = 0;
  for (std::size_t r = 0; r < rows.size() && visited < limit; r += step, ++visited) {
    const auto fields = split_commas(rows[r]);
    // A row without a name is passed over with no warning.
    if (!name_col || *name_col >= fields.size()) continue;
    const std::string_view name = trim(fields[*name_col]);
    if (name.empty()) continue;
    // Warns once for the whole file, at the first visited row with a nonzero k4.
    if (!k4_notice && row_value(fields, header, "k4") != 0) {
      warnings.push_back("RealityCapture brown4 radial term (k4) isn't supported; approximating with brown3");
      k4_notice = true;
    }
    auto path = find_file_by_suffix(*vfs, name);
    if (!path) {
      warnings.push_back(fmt::format("Skipped '{}': image file not found", name));
      continue;
    }
    auto mask = find_mask_path(*vfs, *path);
    ViewImage vi;
    vi.path = *path;
    vi.mask_path = mask;
    vi.vfs = vfs;
    vi.max_resolution = config.max_resolution;
    vi.image_scale = 1.0f;
    vi.alpha_mode = view_alpha_mode(config, mask.has_value());
    // The size is needed because the row's lens values are relative to it; unlike a missing image,
    // a failure here ends the load.
    auto dims = vi.dimensions();
    if (!dims) return std::unexpected(DatasetError::from(FormatError::Kind::ImageError, dims.error().message));
    Camera cam = realitycapture_camera(fields, header, (*dims)[0], (*dims)[1]);
    if (!camera_is_finite(cam)) {
      warnings.push_back(fmt::format("Skipped '{}': camera contains nan or inf values", name));
      continue;
    }
    views.push_back(SceneView{std::move(vi), cam});
  }
  auto split = split_train_eval(std::move(views), config.eval_split_every);
  return std::optional<LoadedDataset>(
      LoadedDataset{std::move(warnings), std::nullopt, Dataset::from_views(std::move(split.train), std::move(split.eval))});
}

}  // namespace vrenna::dataset
