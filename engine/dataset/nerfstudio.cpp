/*
 * Recognises a nerfstudio dataset, decodes its transforms JSON and builds a posed view for each
 * usable frame. load_nerfstudio_dataset picks the training file; read_transforms takes its text
 * through a UTF-8 check, parse_strict and read_scene; transforms_to_views then resolves images,
 * intrinsics and poses. Decoding errors carry a path into the document, and JsonScanner walks the
 * same text again to turn that path into a line and column. The training and evaluation passes
 * share one list of warnings: a skipped frame adds to it, while malformed JSON ends the load with
 * an error.
 */
#include <cmath>
#include <limits>
#include <set>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/dataset/formats.h"
#include "engine/dataset/log.h"
#include "engine/splat-files/ply_import.h"

namespace vrenna::dataset {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTarget = "vrenna_dataset::formats::nerfstudio";

// Where in the document a decoding error lies: object keys and array indices from the top.
using JsonPath = std::vector<std::variant<std::string, std::size_t>>;

// Errors from parse_strict already name their position in the message and leave path empty; those
// from read_scene carry a path, from which read_transforms works out the position to append.
struct JsonError {
  std::string message;
  JsonPath path;        // the value (or, for a missing field, the object) the error is about
  bool at_key = false;  // a duplicate: the position is that of the second key
};

// Walks valid JSON text to find where a value ends, so decoding errors can name a line and
// column like syntax errors do.
class JsonScanner {
 public:
  // The text is viewed, not copied, so it must outlive the scanner. It must also have passed
  // json::parse, since the walk does not check syntax.
  explicit JsonScanner(std::string_view t) : t_(t) {}

  // Offset just past the value at `path` (past the duplicate key when `key` is set).
  std::optional<std::size_t> end_of(const JsonPath& path, std::optional<std::string> key = std::nullopt) {
    // Restarting at the top makes calls independent of each other. An empty path without a key
    // means the whole document, so the offset lands just after its top-level value.
    i_ = 0;
    return find(path, 0, key);
  }

  // The first key that appears twice in one object, with the offset just past its second use.
  std::optional<std::pair<std::string, std::size_t>> first_duplicate() {
    i_ = 0;
    std::optional<std::pair<std::string, std::size_t>> found;
    // The whole document is one value, so a single skip covers the nested objects too.
    skip_value(&found);
    return found;
  }

  static std::string position(std::string_view t, std::size_t offset) {
    std::size_t line = 1, col = 0;
    for (std::size_t k = 0; k < offset && k < t.size(); ++k) {
      if (t[k] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return fmt::format("line {} column {}", line, col);
  }

 private:
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  std::string string_token() {
    std::string out;
    ++i_;  // opening quote
    while (i_ < t_.size() && t_[i_] != '"') {
      // A backslash is taken together with the character after it, so an escaped quote does not
      // end the string. Escapes stay undecoded in the result.
      if (t_[i_] == '\\' && i_ + 1 < t_.size()) out += t_[i_++];
      out += t_[i_++];
    }
    ++i_;
    return out;
  }
  // Skips one value without recursion (nesting depth is the file's to choose), noting the first
  // key repeated within one object.
  void skip_value(std::optional<std::pair<std::string, std::size_t>>* dup = nullptr) {
    // One entry per open container: its bracket and, for an object, the keys seen so far. Each
    // object has its own set, so {"a":{"a":1}} holds no duplicate.
    std::vector<std::pair<char, std::set<std::string>>> stack;
    // Tells keys from string values: set after '{' and after a ',' directly inside an object,
    // cleared once the key is read. In {"a":"b","c":1} it is set for a and c but not for b.
    bool expect_key = false;
    for (;;) {
      ws();
      if (i_ >= t_.size()) return;
      const char c = t_[i_];
      if (c == '{' || c == '[') {
        stack.push_back({c, {}});
        ++i_;
        expect_key = c == '{';
        continue;
      }
      if (c == '}' || c == ']') {
        ++i_;
        if (!stack.empty()) stack.pop_back();
        // The bracket that empties the stack closes the value being skipped, and i_ is already
        // past it.
        if (stack.empty()) return;
        expect_key = false;
        continue;
      }
      if (c == ',' || c == ':') {
        ++i_;
        expect_key = c == ',' && !stack.empty() && stack.back().first == '{';
        continue;
      }
      if (c == '"') {
        std::string token = string_token();
        if (expect_key) {
          // insert().second is false when the key is already in this object's set. Only the first
          // repeat is kept, and i_ already stands after the closing quote. Without dup nothing is
          // inserted, so a plain skip stores no keys.
          if (dup && !*dup && !stack.back().second.insert(token).second) *dup = std::make_pair(std::move(token), i_);
          expect_key = false;
          continue;
        }
      } else {
        // Numbers, true, false and null have no closing mark, so they run up to the next delimiter
        // or whitespace, which is left unread for the caller.
        while (i_ < t_.size() && t_[i_] != ',' && t_[i_] != '}' && t_[i_] != ']' && t_[i_] != ' ' && t_[i_] != '\n' &&
               t_[i_] != '\t' && t_[i_] != '\r')
          ++i_;
      }
      // A scalar outside any container is the whole value; inside one, the loop goes on to the
      // next comma or bracket.
      if (stack.empty()) return;
    }
  }
  // Descends one path item per call, so the recursion is bounded by the path's length and not by
  // the file's nesting. For the path frames, 2 it skips the members before "frames", then elements
  // 0 and 1, and returns the offset just after element 2. A path that does not fit the document
  // gives none.
  std::optional<std::size_t> find(const JsonPath& path, std::size_t depth, const std::optional<std::string>& key) {
    ws();
    if (depth == path.size() && !key) {
      skip_value();
      return i_;
    }
    if (i_ >= t_.size()) return std::nullopt;
    if (t_[i_] == '{') {
      ++i_;
      int seen = 0;
      for (;;) {
        ws();
        if (i_ >= t_.size()) return std::nullopt;
        if (t_[i_] == '}') return std::nullopt;
        if (t_[i_] == ',') { ++i_; continue; }
        const std::string k = string_token();
        if (depth == path.size() && key && k == *key && ++seen == 2) return i_;
        ws();
        // Steps over the colon between key and value.
        ++i_;
        if (depth < path.size() && std::holds_alternative<std::string>(path[depth]) && std::get<std::string>(path[depth]) == k)
          return find(path, depth + 1, key);
        skip_value();
      }
    }
    if (t_[i_] == '[' && depth < path.size() && std::holds_alternative<std::size_t>(path[depth])) {
      ++i_;
      std::size_t index = 0;
      for (;;) {
        ws();
        if (i_ >= t_.size() || t_[i_] == ']') return std::nullopt;
        if (t_[i_] == ',') { ++i_; continue; }
        if (index++ == std::get<std::size_t>(path[depth])) return find(path, depth + 1, key);
        skip_value();
      }
    }
    return std::nullopt;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// Arrays and objects may nest 127 deep: a deeper file is refused before it is parsed, as a
// recursive reader of it would run out of stack.
constexpr std::size_t kMaxNesting = 127;

// Returns the offset of the bracket that would open level 128, so exactly 127 levels pass.
// Brackets inside strings do not count.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (in_string) {
      // Skips the escaped character, or \" would look like the end of the string and the brackets
      // after it would be miscounted.
      if (c == '\\') ++k;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return k;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// The order matters: the nesting limit comes before the parser runs, and the duplicate search
// comes after it because the scanner relies on valid syntax. The library's syntax exceptions are
// turned into a JsonError here.
std::expected<json, JsonError> parse_strict(const std::string& text) {
  if (const auto at = too_deep_at(text))
    return std::unexpected(JsonError{"recursion limit exceeded at " + JsonScanner::position(text, *at + 1), {}});
  try {
    json j = json::parse(text);
    // A key given twice in one object is an error (the parser alone keeps the last one).
    if (auto dup = JsonScanner(text).first_duplicate())
      return std::unexpected(JsonError{fmt::format("duplicate field `{}` at {}", dup->first, JsonScanner::position(text, dup->second)), {}});
    return j;
  } catch (const json::parse_error& e) {
    // The library's text begins with a bracketed tag containing "parse_error"; cutting at "parse
    // error", with a space, drops that tag and keeps the readable part with its position.
    std::string m = e.what();
    const auto at = m.find("parse error");
    return std::unexpected(JsonError{at == std::string::npos ? m : m.substr(at), {}});
  }
}

// Scalars other than null show their JSON text, so a size wrongly given in quotes is reported as
// string "800".
std::string type_name(const json& v) {
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.dump());
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  if (v.is_null()) return "null";
  return fmt::format("number {}", v.dump());
}

// Takes the path by value, so the caller's own path stays unchanged and can be extended again for
// the next field.
JsonPath with(JsonPath path, std::variant<std::string, std::size_t> item) {
  path.push_back(std::move(item));
  return path;
}

std::unexpected<JsonError> invalid_type(const json& v, std::string_view expected, JsonPath path) {
  return std::unexpected(JsonError{fmt::format("invalid type: {}, expected {}", type_name(v), expected), std::move(path)});
}

// A missing key and an explicit null both give an empty optional. Only a value of another type is
// an error, and its path leads to that value.
std::expected<std::optional<double>, JsonError> opt_number(const json& obj, const char* key, const JsonPath& at) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<double>();
  if (!it->is_number()) return invalid_type(*it, "f64", with(at, key));
  return std::optional<double>(it->get<double>());
}

std::expected<std::optional<std::string>, JsonError> opt_string(const json& obj, const char* key, const JsonPath& at) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid_type(*it, "a string", with(at, key));
  return std::optional<std::string>(it->get<std::string>());
}

// The place of a name in this list is its slot in Intrinsics::v, so kNumbers must equal the length
// of the list.
constexpr const char* kNumberKeys[] = {"camera_angle_x", "camera_angle_y", "fl_x", "fl_y", "cx", "cy", "w", "h",
                                       "k1", "k2", "k3", "k4", "p1", "p2"};
constexpr int kNumbers = 14;

// Holds scene-wide and per-frame values alike. Absent entries stay empty instead of getting a
// default, which is how transforms_to_views can tell that a frame gives no value and turn to the
// scene's.
struct Intrinsics {
  std::optional<double> v[kNumbers];
  std::optional<std::string> camera_model;
  // The key must be one of kNumberKeys; the last return only serves to give the function a value
  // on every path.
  const std::optional<double>& get(std::string_view key) const {
    for (int i = 0; i < kNumbers; ++i)
      if (key == kNumberKeys[i]) return v[i];
    return v[0];
  }
};

std::expected<Intrinsics, JsonError> read_intrinsics(const json& obj, const JsonPath& at) {
  Intrinsics in;
  for (int i = 0; i < kNumbers; ++i) {
    auto n = opt_number(obj, kNumberKeys[i], at);
    if (!n) return std::unexpected(n.error());
    in.v[i] = *n;
  }
  auto m = opt_string(obj, "camera_model", at);
  if (!m) return std::unexpected(m.error());
  in.camera_model = *m;
  return in;
}

// Reading checks only that the matrix elements are numbers. Their count is checked in
// transforms_to_views for the frames it visits, so a wrong count in a frame passed over by
// subsampling goes unreported.
struct Frame {
  Intrinsics intrinsics;
  std::vector<float> matrix;  // rows concatenated
  std::string file_path;
};

struct JsonScene {
  Intrinsics intrinsics;
  std::optional<std::string> ply_file_path;
  std::vector<Frame> frames;
};

// Stops at the first error in the order of the checks here, which need not be the order in the
// file; unknown keys are ignored. For a missing field the path names the enclosing object, so the
// reported position is the end of that object.
std::expected<JsonScene, JsonError> read_scene(const json& j) {
  if (!j.is_object()) return invalid_type(j, "struct JsonScene", {});
  JsonScene s;
  auto in = read_intrinsics(j, {});
  if (!in) return std::unexpected(in.error());
  s.intrinsics = *in;
  auto ply = opt_string(j, "ply_file_path", {});
  if (!ply) return std::unexpected(ply.error());
  s.ply_file_path = *ply;
  auto frames = j.find("frames");
  if (frames == j.end()) return std::unexpected(JsonError{"missing field `frames`", {}});
  if (!frames->is_array()) return invalid_type(*frames, "a sequence", {"frames"});
  for (std::size_t i = 0; i < frames->size(); ++i) {
    const json& f = (*frames)[i];
    const JsonPath at{std::string("frames"), i};
    if (!f.is_object()) return invalid_type(f, "struct FrameData", at);
    Frame fr;
    auto fi = read_intrinsics(f, at);
    if (!fi) return std::unexpected(fi.error());
    fr.intrinsics = *fi;
    auto tm = f.find("transform_matrix");
    if (tm == f.end()) return std::unexpected(JsonError{"missing field `transform_matrix`", at});
    if (!tm->is_array()) return invalid_type(*tm, "a sequence", with(at, "transform_matrix"));
    for (std::size_t r = 0; r < tm->size(); ++r) {
      const json& row = (*tm)[r];
      if (!row.is_array()) return invalid_type(row, "a sequence", with(with(at, "transform_matrix"), r));
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (!row[c].is_number()) return invalid_type(row[c], "f32", with(with(with(at, "transform_matrix"), r), c));
        fr.matrix.push_back(row[c].get<float>());
      }
    }
    auto fp = f.find("file_path");
    if (fp == f.end()) return std::unexpected(JsonError{"missing field `file_path`", at});
    if (!fp->is_string()) return invalid_type(*fp, "a string", with(at, "file_path"));
    fr.file_path = fp->get<std::string>();
    s.frames.push_back(std::move(fr));
  }
  return s;
}

std::expected<JsonScene, DatasetError> read_transforms(const VrennaVfs& vfs, const fs::path& path) {
  auto reader = vfs.open_reader(path);
  if (!reader) return std::unexpected(DatasetError::from(FormatError::Kind::Io, reader.error().message));
  auto bytes = splat_files::read_to_end(**reader);
  if (!bytes) return std::unexpected(DatasetError::from(FormatError::Kind::Io, bytes.error().message));
  std::string text(bytes->begin(), bytes->end());
  // Checked before parsing, so badly encoded text is reported as an Io error and not as a Json
  // one.
  if (!splat_files::utf8_error(text).empty())
    return std::unexpected(DatasetError::from(FormatError::Kind::Io, "stream did not contain valid UTF-8"));
  auto j = parse_strict(text);
  if (!j) return std::unexpected(DatasetError::from(FormatError::Kind::Json, j.error().message));
  auto scene = read_scene(*j);
  if (!scene) {
    std::string message = scene.error().message;
    // This must be the very text that was parsed, because the path is followed through its bytes.
    // An error at frames, 0, file_path is placed just after that value.
    if (auto end = JsonScanner(text).end_of(scene.error().path))
      message += " at " + JsonScanner::position(text, *end);
    return std::unexpected(DatasetError::from(FormatError::Kind::Json, message));
  }
  return std::move(*scene);
}

// Negative numbers and NaN fail v > 0 and become 0, and large ones stop at UINT32_MAX, because
// converting an out-of-range double to an integer is undefined in C++. Fractions are cut off:
// 1920.7 becomes 1920.
std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// Image and PLY paths in a scene are resolved against the folder that holds its JSON file.
fs::path folder_of(const fs::path& transforms) {
  if (!transforms.has_filename()) fatal("Transforms path must be a filename");
  return transforms.parent_path();
}

// A missing image or a non-finite camera skips the frame with a warning. A wrong matrix size, an
// unreadable image size, an unsupported camera model or the lack of any focal length or angle
// fails the whole load.
std::expected<std::vector<SceneView>, DatasetError> transforms_to_views(const fs::path& transforms_path, const JsonScene& scene,
                                                                        const VfsPtr& vfs, const LoadDatasetConfig& config,
                                                                        std::vector<std::string>& warnings) {
  const fs::path folder = folder_of(transforms_path);
  // At least 1, since a step of 0 would visit frame 0 again and again.
  const std::size_t step = std::max<std::uint32_t>(config.subsample_frames.value_or(1), 1);
  const std::uint64_t limit = config.max_frames.value_or(UINT64_MAX);
  std::vector<SceneView> views;
  // Counts the frames looked at, including those skipped below. With subsample_frames 3 and
  // max_frames 2, frames 0 and 3 are visited, and no later frame replaces one that is skipped.
  std::uint64_t visited = 0;
  for (std::size_t i = 0; i < scene.frames.size() && visited < limit; i += step, ++visited) {
    const Frame& f = scene.frames[i];
    if (f.matrix.size() != 16)
      return std::unexpected(DatasetError::from(
          FormatError::Kind::InvalidFormat,
          fmt::format("frame '{}' has a {}-element transform_matrix, expected a 4x4 (16 elements)", f.file_path, f.matrix.size())));
    // Rows lie one after another in the flat matrix, so m[1][3] comes from element 7.
    std::array<std::array<float, 4>, 4> m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m[r][c] = f.matrix[r * 4 + c];
    const auto pose = camera_pose_from_gl_transform(m);

    fs::path image = folder / fs::path(f.file_path);
    const std::string file = image.filename().string();
    const auto dot = file.rfind('.');
    // A name without an extension gets ".png", so train/r_0 becomes train/r_0.png. A dot at the
    // very start does not count as an extension, but any later dot does.
    if (dot == std::string::npos || dot == 0) image += ".png";
    // The reader is opened only to learn whether the file can be opened, and is dropped at once.
    if (!vfs->open_reader(image)) {
      warnings.push_back(fmt::format("Skipped '{}': image file not found", f.file_path));
      continue;
    }
    auto mask = find_mask_path(*vfs, image);
    ViewImage vi;
    vi.path = image;
    vi.mask_path = mask;
    vi.vfs = vfs;
    vi.max_resolution = config.max_resolution;
    vi.image_scale = 1.0f;
    vi.alpha_mode = view_alpha_mode(config, mask.has_value());

    // Falls back key by key, so a frame may override cx while cy still comes from the scene.
    auto pick = [&](const char* key) {
      const auto& a = f.intrinsics.get(key);
      return a ? a : scene.intrinsics.get(key);
    };
    std::uint32_t w, h;
    // Sizes from the JSON are used only when both are known, and then the image is not consulted.
    // Otherwise both come from the image, even if one was given.
    if (pick("w") && pick("h")) {
      w = to_u32(*pick("w"));
      h = to_u32(*pick("h"));
    } else {
      auto d = vi.dimensions();
      if (!d) return std::unexpected(DatasetError::from(FormatError::Kind::ImageError, d.error().message));
      w = (*d)[0];
      h = (*d)[1];
    }
    const auto& model_name = f.intrinsics.camera_model ? f.intrinsics.camera_model : scene.intrinsics.camera_model;
    auto model = camera_model_from_nerfstudio(model_name, pick("k1"), pick("k2"), pick("k3"), pick("k4"), pick("p1"), pick("p2"));
    if (!model) return std::unexpected(DatasetError::from(FormatError::Kind::InvalidCamera, model.error()));

    // Any value of the frame beats any value of the scene, and within each an angle beats a focal
    // length. A frame with fl_x therefore wins over a scene-wide camera_angle_x.
    auto fov = [&](const char* angle, const char* fl, std::uint32_t side) -> std::optional<double> {
      if (f.intrinsics.get(angle)) return *f.intrinsics.get(angle);
      if (f.intrinsics.get(fl)) return focal_to_fov(*model, side, *f.intrinsics.get(fl));
      if (scene.intrinsics.get(angle)) return *scene.intrinsics.get(angle);
      if (scene.intrinsics.get(fl)) return focal_to_fov(*model, side, *scene.intrinsics.get(fl));
      return std::nullopt;
    };
    auto fov_x = fov("camera_angle_x", "fl_x", w);
    auto fov_y = fov("camera_angle_y", "fl_y", h);
    // With only one angle known, its focal length in pixels is reused for the other side, which
    // amounts to assuming the same focal length on both axes.
    if (fov_x && !fov_y) fov_y = focal_to_fov(*model, h, model->fov_to_focal(w, *fov_x));
    else if (fov_y && !fov_x) fov_x = focal_to_fov(*model, w, model->fov_to_focal(h, *fov_y));
    if (!fov_x || !fov_y)
      return std::unexpected(DatasetError::from(FormatError::Kind::InvalidCamera, "Must have some kind of focal length"));

    Camera camera;
    camera.model = *model;
    camera.fov_x = *fov_x;
    camera.fov_y = *fov_y;
    // The principal point is stored as a fraction of the image size: cx 480 in a width of 1920
    // gives 0.25, and a missing value means the middle. A width of 0 makes the quotient infinite
    // or NaN, so the finite check has to come after this.
    const double u = pick("cx") ? *pick("cx") / w : 0.5;
    const double v = pick("cy") ? *pick("cy") / h : 0.5;
    camera.center_uv = {static_cast<float>(u), static_cast<float>(v)};
    camera.position = pose.position;
    camera.rotation = pose.rotation;
    if (!camera_is_finite(camera)) {
      warnings.push_back(fmt::format("Skipped '{}': camera contains nan or inf values", f.file_path));
      continue;
    }
    views.push_back(SceneView{std::move(vi), camera});
  }
  return views;
}

}  // namespace

std::expected<CameraModel, std::string> camera_model_from_nerfstudio(const std::optional<std::string>& model,
                                                                     std::optional<double> k1, std::optional<double> k2,
                                                                     std::optional<double> k3, std::optional<double> k4,
                                                                     std::optional<double> p1, std::optional<double> p2) {
  // Coefficients that are not given count as 0.
  auto f = [](std::optional<double> v) { return static_cast<float>(v.value_or(0.0)); };
  // No model name means pinhole, whatever coefficients are present. Names match only in all upper
  // or all lower case.
  if (!model || *model == "PERSPECTIVE" || *model == "perspective") return CameraModel::pinhole();
  if (*model == "OPENCV" || *model == "opencv") return CameraModel(RadialTangential8Params{.k1 = f(k1), .k2 = f(k2), .p1 = f(p1), .p2 = f(p2)});
  if (*model == "OPENCV_FISHEYE" || *model == "opencv_fisheye") return CameraModel(KannalaBrandt4Params{f(k1), f(k2), f(k3), f(k4)});
  return std::unexpected(fmt::format("Unsupported nerfstudio camera_model `{}`", *model));
}

ReaderResult load_nerfstudio_dataset(const VfsPtr& vfs, const LoadDatasetConfig& config) {
  log_info(kTarget, "Loading nerfstudio dataset");
  const auto json_files = vfs->files_with_extension("json");
  std::optional<fs::path> train_path;
  // A lone JSON file is taken whatever its name, so failing to decode it is an error and not a
  // sign of another format.
  if (json_files.size() == 1) {
    train_path = json_files.front();
  } else {
    // The outer loop goes by name, so a match for transforms.json anywhere in the dataset wins
    // over one for transforms_train.json.
    for (const char* name : {"/transforms.json", "/transforms_train.json"}) {
      const std::string key = normalized_key_str(name);
      for (const auto& e : vfs->entries())
        if (e.key.ends_with(key)) {
          train_path = e.path;
          break;
        }
      if (train_path) break;
    }
  }
  // An empty optional means "not this format", which a caller can tell apart from an error.
  if (!train_path) return std::optional<LoadedDataset>();
  auto train_scene = read_transforms(*vfs, *train_path);
  if (!train_scene) return std::unexpected(train_scene.error());
  std::vector<std::string> warnings;
  auto train_views = transforms_to_views(*train_path, *train_scene, vfs, config, warnings);
  if (!train_views) return std::unexpected(train_views.error());

  std::optional<fs::path> eval_path;
  // A validation file is preferred; the test file is used only when there is none.
  for (const char* name : {"transforms_val.json", "transforms_test.json"}) {
    for (const auto& p : json_files)
      if (p.filename() == name) {
        eval_path = p;
        break;
      }
    if (eval_path) break;
  }
  std::vector<SceneView> train, eval;
  // With a separate evaluation file all training views stay in training and eval_split_every is
  // not used. The frame limits in config then apply to each file on its own.
  if (eval_path) {
    auto eval_scene = read_transforms(*vfs, *eval_path);
    if (!eval_scene) return std::unexpected(eval_scene.error());
    auto eval_views = transforms_to_views(*eval_path, *eval_scene, vfs, config, warnings);
    if (!eval_views) return std::unexpected(eval_views.error());
    train = std::move(*train_views);
    eval = std::move(*eval_views);
  } else {
    auto split = split_train_eval(std::move(*train_views), config.eval_split_every);
    train = std::move(split.train);
    eval = std::move(split.eval);
  }

  std::optional<splat_files::SplatImportUpdate> init;
  // A PLY file that cannot be opened leaves init empty, while one that opens but does not load
  // fails the whole dataset.
  if (train_scene->ply_file_path) {
    auto reader = vfs->open_reader(folder_of(*train_path) / *train_scene->ply_file_path);
    if (reader) {
      auto loaded = splat_files::load_init_ply(std::move(*reader), config.subsample_points);
      if (!loaded) return std::unexpected(DatasetError::from(FormatError::Kind::PlyError, loaded.error().message));
      init = std::move(*loaded);
    }
  }
  return std::optional<LoadedDataset>(LoadedDataset{std::move(warnings), std::move(init), Dataset::from_views(std::move(train), std::move(eval))});
}

}  // namespace vrenna::dataset
