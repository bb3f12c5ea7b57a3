#include <cmath>
#include <limits>
#include <set>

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

struct JsonError {
  std::string message;
};

// Parses strictly: a key given twice in one object is an error, as is anything after the value.
std::expected<json, JsonError> parse_strict(const std::string& text) {
  struct Duplicate {
    std::string key;
  };
  std::vector<std::set<std::string>> keys;
  try {
    json j = json::parse(text, [&](int, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::object_start) keys.emplace_back();
      else if (event == json::parse_event_t::object_end) keys.pop_back();
      else if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
        throw Duplicate{parsed.get<std::string>()};
      return true;
    });
    return j;
  } catch (const Duplicate& d) {
    return std::unexpected(JsonError{fmt::format("duplicate field `{}`", d.key)});
  } catch (const json::parse_error& e) {
    std::string m = e.what();
    const auto at = m.find("parse error");
    return std::unexpected(JsonError{at == std::string::npos ? m : m.substr(at)});
  }
}

std::string type_name(const json& v) {
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.dump());
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  if (v.is_null()) return "null";
  return fmt::format("number {}", v.dump());
}

std::expected<std::optional<double>, JsonError> opt_number(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<double>();
  if (!it->is_number()) return std::unexpected(JsonError{fmt::format("invalid type: {}, expected f64 (field `{}`)", type_name(*it), key)});
  return std::optional<double>(it->get<double>());
}

std::expected<std::optional<std::string>, JsonError> opt_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(JsonError{fmt::format("invalid type: {}, expected a string (field `{}`)", type_name(*it), key)});
  return std::optional<std::string>(it->get<std::string>());
}

constexpr const char* kNumberKeys[] = {"camera_angle_x", "camera_angle_y", "fl_x", "fl_y", "cx", "cy", "w", "h",
                                       "k1", "k2", "k3", "k4", "p1", "p2"};
constexpr int kNumbers = 14;

struct Intrinsics {
  std::optional<double> v[kNumbers];
  std::optional<std::string> camera_model;
  const std::optional<double>& get(std::string_view key) const {
    for (int i = 0; i < kNumbers; ++i)
      if (key == kNumberKeys[i]) return v[i];
    return v[0];
  }
};

std::expected<Intrinsics, JsonError> read_intrinsics(const json& obj) {
  Intrinsics in;
  for (int i = 0; i < kNumbers; ++i) {
    auto n = opt_number(obj, kNumberKeys[i]);
    if (!n) return std::unexpected(n.error());
    in.v[i] = *n;
  }
  auto m = opt_string(obj, "camera_model");
  if (!m) return std::unexpected(m.error());
  in.camera_model = *m;
  return in;
}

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

std::expected<JsonScene, JsonError> read_scene(const json& j) {
  if (!j.is_object()) return std::unexpected(JsonError{fmt::format("invalid type: {}, expected struct JsonScene", type_name(j))});
  JsonScene s;
  auto in = read_intrinsics(j);
  if (!in) return std::unexpected(in.error());
  s.intrinsics = *in;
  auto ply = opt_string(j, "ply_file_path");
  if (!ply) return std::unexpected(ply.error());
  s.ply_file_path = *ply;
  auto frames = j.find("frames");
  if (frames == j.end()) return std::unexpected(JsonError{"missing field `frames`"});
  if (!frames->is_array()) return std::unexpected(JsonError{fmt::format("invalid type: {}, expected a sequence", type_name(*frames))});
  for (const auto& f : *frames) {
    if (!f.is_object()) return std::unexpected(JsonError{fmt::format("invalid type: {}, expected struct FrameData", type_name(f))});
    Frame fr;
    auto fi = read_intrinsics(f);
    if (!fi) return std::unexpected(fi.error());
    fr.intrinsics = *fi;
    auto tm = f.find("transform_matrix");
    if (tm == f.end()) return std::unexpected(JsonError{"missing field `transform_matrix`"});
    if (!tm->is_array()) return std::unexpected(JsonError{fmt::format("invalid type: {}, expected a sequence", type_name(*tm))});
    for (const auto& row : *tm) {
      if (!row.is_array()) return std::unexpected(JsonError{fmt::format("invalid type: {}, expected a sequence", type_name(row))});
      for (const auto& v : row) {
        if (!v.is_number()) return std::unexpected(JsonError{fmt::format("invalid type: {}, expected f32", type_name(v))});
        fr.matrix.push_back(v.get<float>());
      }
    }
    auto fp = f.find("file_path");
    if (fp == f.end()) return std::unexpected(JsonError{"missing field `file_path`"});
    if (!fp->is_string()) return std::unexpected(JsonError{fmt::format("invalid type: {}, expected a string", type_name(*fp))});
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
  if (!splat_files::utf8_error(text).empty())
    return std::unexpected(DatasetError::from(FormatError::Kind::Io, "stream did not contain valid UTF-8"));
  auto j = parse_strict(text);
  if (!j) return std::unexpected(DatasetError::from(FormatError::Kind::Json, j.error().message));
  auto scene = read_scene(*j);
  if (!scene) return std::unexpected(DatasetError::from(FormatError::Kind::Json, scene.error().message));
  return std::move(*scene);
}

std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

fs::path folder_of(const fs::path& transforms) {
  if (!transforms.has_filename()) fatal("Transforms path must be a filename");
  return transforms.parent_path();
}

std::expected<std::vector<SceneView>, DatasetError> transforms_to_views(const fs::path& transforms_path, const JsonScene& scene,
                                                                        const VfsPtr& vfs, const LoadDatasetConfig& config,
                                                                        std::vector<std::string>& warnings) {
  const fs::path folder = folder_of(transforms_path);
  const std::size_t step = std::max<std::uint32_t>(config.subsample_frames.value_or(1), 1);
  const std::uint64_t limit = config.max_frames.value_or(UINT64_MAX);
  std::vector<SceneView> views;
  std::uint64_t visited = 0;
  for (std::size_t i = 0; i < scene.frames.size() && visited < limit; i += step, ++visited) {
    const Frame& f = scene.frames[i];
    if (f.matrix.size() != 16)
      return std::unexpected(DatasetError::from(
          FormatError::Kind::InvalidFormat,
          fmt::format("frame '{}' has a {}-element transform_matrix, expected a 4x4 (16 elements)", f.file_path, f.matrix.size())));
    std::array<std::array<float, 4>, 4> m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m[r][c] = f.matrix[r * 4 + c];
    const auto pose = camera_pose_from_gl_transform(m);

    fs::path image = folder / fs::path(f.file_path);
    const std::string file = image.filename().string();
    const auto dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) image += ".png";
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

    auto pick = [&](const char* key) {
      const auto& a = f.intrinsics.get(key);
      return a ? a : scene.intrinsics.get(key);
    };
    std::uint32_t w, h;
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

    auto fov = [&](const char* angle, const char* fl, std::uint32_t side) -> std::optional<double> {
      if (f.intrinsics.get(angle)) return *f.intrinsics.get(angle);
      if (f.intrinsics.get(fl)) return focal_to_fov(*model, side, *f.intrinsics.get(fl));
      if (scene.intrinsics.get(angle)) return *scene.intrinsics.get(angle);
      if (scene.intrinsics.get(fl)) return focal_to_fov(*model, side, *scene.intrinsics.get(fl));
      return std::nullopt;
    };
    auto fov_x = fov("camera_angle_x", "fl_x", w);
    auto fov_y = fov("camera_angle_y", "fl_y", h);
    if (fov_x && !fov_y) fov_y = focal_to_fov(*model, h, model->fov_to_focal(w, *fov_x));
    else if (fov_y && !fov_x) fov_x = focal_to_fov(*model, w, model->fov_to_focal(h, *fov_y));
    if (!fov_x || !fov_y)
      return std::unexpected(DatasetError::from(FormatError::Kind::InvalidCamera, "Must have some kind of focal length"));

    Camera camera;
    camera.model = *model;
    camera.fov_x = *fov_x;
    camera.fov_y = *fov_y;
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
  auto f = [](std::optional<double> v) { return static_cast<float>(v.value_or(0.0)); };
  if (!model || *model == "PERSPECTIVE" || *model == "perspective") return CameraModel::pinhole();
  if (*model == "OPENCV" || *model == "opencv") return CameraModel(RadialTangential8Params{.k1 = f(k1), .k2 = f(k2), .p1 = f(p1), .p2 = f(p2)});
  if (*model == "OPENCV_FISHEYE" || *model == "opencv_fisheye") return CameraModel(KannalaBrandt4Params{f(k1), f(k2), f(k3), f(k4)});
  return std::unexpected(fmt::format("Unsupported nerfstudio camera_model `{}`", *model));
}

ReaderResult load_nerfstudio_dataset(const VfsPtr& vfs, const LoadDatasetConfig& config) {
  log_info(kTarget, "Loading nerfstudio dataset");
  const auto json_files = vfs->files_with_extension("json");
  std::optional<fs::path> train_path;
  if (json_files.size() == 1) {
    train_path = json_files.front();
  } else {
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
  if (!train_path) return std::optional<LoadedDataset>();
  auto train_scene = read_transforms(*vfs, *train_path);
  if (!train_scene) return std::unexpected(train_scene.error());
  std::vector<std::string> warnings;
  auto train_views = transforms_to_views(*train_path, *train_scene, vfs, config, warnings);
  if (!train_views) return std::unexpected(train_views.error());

  std::optional<fs::path> eval_path;
  for (const char* name : {"transforms_val.json", "transforms_test.json"}) {
    for (const auto& p : json_files)
      if (p.filename() == name) {
        eval_path = p;
        break;
      }
    if (eval_path) break;
  }
  std::vector<SceneView> train, eval;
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
