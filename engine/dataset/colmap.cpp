/*
 * Turns a COLMAP reconstruction among the mounted files into training and evaluation views, plus a
 * starting point cloud when there is one. load_colmap_dataset picks one model by its cameras file,
 * then a loader thread reads the views and after them the points. For each view the lens model,
 * field of view and pose are converted, and the image name is matched to a file gathered by
 * image_files_of. An unreadable model file or a missing camera fails the whole load, while a
 * picture that cannot be matched or a camera that is not finite only skips that view with a
 * warning.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "engine/async/thread_name.h"
#include "engine/dataset/formats.h"
#include "engine/dataset/log.h"
#include "engine/include/orvale_vrenna_names.h"

namespace vrenna::dataset {

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "vrenna_dataset::formats::colmap";

fs::path parent_of(const fs::path& p) { return p.parent_path(); }

// Compares the path text only and never asks the file system, so "a/../b" and "b" are different
// folders.
bool same_folder(const fs::path& a, const fs::path& b) {
  return a == b || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool ext_is_bin(const fs::path& p) { return p.extension().string() == ".bin"; }

// The files a model's image names may take, and the folder the names are paths below: "images" in
// the model's folder or in the nearest folder above it that has one, as COLMAP lays a dataset out
// (sparse/0 beside images); the dataset's own folder when none has. Only files below that folder
// are pictures a view may train from: a name that only ends like a model file or the database
// ("images.bin", "database.db") must never take one of those. Nothing under a "masks" folder is
// taken either, so that a mask is never taken for its picture; and with the dataset's own folder
// for the image folder, nothing of the model's folder.
struct ImageFiles {
  // The index and paths are filled in step: the file number a lookup returns is a position in
  // paths. Adding to one without the other would pair views with the wrong pictures.
  orvale_vrenna::ImageFileIndex index;
  std::vector<fs::path> paths;
  // Stays empty when no "images" folder was found; image names are then looked up from the
  // dataset's own folder.
  std::string folder;
};

// Works in two passes: the first finds the image folder by looking for an entry below it, the
// second keeps the entries that may be pictures.
ImageFiles image_files_of(const VrennaVfs& vfs, const fs::path& model_folder) {
  ImageFiles files;
  std::vector<std::string> keys;
  for (const auto& e : vfs.entries()) keys.push_back(orvale_vrenna::imageLookupKey(e.path.string()));
  std::string prefix;
  // Climbs from the model's folder: for "data/sparse/0" it tries "data/sparse/0/images",
  // "data/sparse/images" and then "data/images". It stops at an empty path or at a root, which is
  // its own parent; without that test the loop would not end.
  for (fs::path folder = model_folder;; folder = folder.parent_path()) {
    const fs::path images = folder / "images";
    // The closing slash makes this a match on a whole folder name, so files in "images_2" do not
    // count as lying in "images".
    const std::string key = orvale_vrenna::imageLookupKey(images.string()) + "/";
    if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return k.starts_with(key); })) {
      files.folder = images.string();
      prefix = key;
      break;
    }
    if (folder.empty() || folder == folder.parent_path()) break;
  }
  // A model in the dataset's own folder shares it with the pictures: nothing is left out for it.
  const std::string model_prefix =
      model_folder.empty() ? std::string() : orvale_vrenna::imageLookupKey(model_folder.string()) + "/";
  std::size_t i = 0;
  for (const auto& e : vfs.entries()) {
    // The counter moves before any continue below, which keeps each key beside its own entry.
    const auto& key = keys[i++];
    // Compares whole path components, so "masks/a.png" is left out but "masks_old/a.png" is not.
    if (std::find(e.path.begin(), e.path.end(), fs::path("masks")) != e.path.end()) continue;
    // With an image folder, whatever lies elsewhere is outside. Without one, only the model's
    // folder is: for a model in "sparse/0", "sparse/0/images.bin" is dropped and "photos/a.jpg"
    // stays.
    const bool outside = prefix.empty() ? !model_prefix.empty() && key.starts_with(model_prefix) : !key.starts_with(prefix);
    if (outside) continue;
    files.index.add(e.path.string());
    files.paths.push_back(e.path);
  }
  return files;
}

}  // namespace

// Catches what the conversions let through: a zero image size or a singular rotation matrix causes
// no error there but leaves NaN or infinity in these fields.
bool camera_is_finite(const Camera& c) {
  auto f = [](double v) { return std::isfinite(v); };
  return f(c.fov_x) && f(c.fov_y) && f(c.center_uv[0]) && f(c.center_uv[1]) && f(c.position[0]) && f(c.position[1]) &&
         f(c.position[2]) && f(c.rotation[0]) && f(c.rotation[1]) && f(c.rotation[2]) && f(c.rotation[3]);
}

// A parameter the camera does not have reads as 0, so simpler lenses share the case of a fuller
// one with their missing terms switched off.
CameraModel camera_model_from_colmap(const ColmapCamera& camera) {
  auto p = [&](std::string_view name) { return static_cast<float>(camera.parameter(name).value_or(0.0)); };
  // Models with a single radial term may call it "k" where the others have "k1"; both end up in
  // the first coefficient.
  const float k1 = camera.parameter("k") ? p("k") : p("k1");
  switch (camera.model) {
    case ColmapCameraModel::SimplePinhole:
    case ColmapCameraModel::Pinhole: return CameraModel::pinhole();
    case ColmapCameraModel::SimpleRadial:
    case ColmapCameraModel::Radial:
    case ColmapCameraModel::OpenCv: return RadialTangential8Params{.k1 = k1, .k2 = p("k2"), .p1 = p("p1"), .p2 = p("p2")};
    case ColmapCameraModel::OpenCvFisheye:
    case ColmapCameraModel::SimpleRadialFisheye:
    case ColmapCameraModel::RadialFisheye: return KannalaBrandt4Params{k1, p("k2"), p("k3"), p("k4")};
    case ColmapCameraModel::FullOpenCv:
      return RadialTangential8Params{k1, p("k2"), p("k3"), p("k4"), p("k5"), p("k6"), p("p1"), p("p2")};
    case ColmapCameraModel::Fov:
      log_warn(kTarget, "COLMAP `FOV` model is not directly supported; falling back to pinhole.");
      return CameraModel::pinhole();
    case ColmapCameraModel::ThinPrismFisheye:
      return ThinPrismFisheyeParams{{k1, p("k2"), p("k3"), p("k4")}, p("p1"), p("p2"), p("sx1"), p("sy1")};
  }
  // Reached only for a model value that none of the cases above names.
  return CameraModel::pinhole();
}

// COLMAP stores the transform from world to camera, with the quaternion's w first; the pose needed
// here is its inverse. The position is minus the inverse matrix times t: with no rotation and t =
// (1, 2, 3) the camera stands at (-1, -2, -3).
CameraPose colmap_pose(const std::array<float, 4>& q, const std::array<float, 3>& t) {
  const float w = q[0], x = q[1], y = q[2], z = q[3];
  // m[row][col]
  const float m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                         {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                         {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  // Inverse by the cross products of the columns over the determinant.
  auto col = [&](int c) { return std::array<float, 3>{m[0][c], m[1][c], m[2][c]}; };
  auto cross = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return std::array<float, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const auto c0 = col(0), c1 = col(1), c2 = col(2);
  // These cross products are the rows of the inverse before the division. A full inverse is used,
  // not the transpose, because the two differ as soon as the quaternion is not exactly of unit
  // length.
  const auto r0 = cross(c1, c2), r1 = cross(c2, c0), r2 = cross(c0, c1);
  const float det = c2[0] * r2[0] + c2[1] * r2[1] + c2[2] * r2[2];
  float inv[3][3];
  for (int j = 0; j < 3; ++j) {
    inv[0][j] = r0[j] / det;
    inv[1][j] = r1[j] / det;
    inv[2][j] = r2[j] / det;
  }
  CameraPose pose;
  for (int i = 0; i < 3; ++i) pose.position[i] = -(inv[i][0] * t[0] + inv[i][1] * t[1] + inv[i][2] * t[2]);
  const float det_inv = inv[0][0] * (inv[1][1] * inv[2][2] - inv[1][2] * inv[2][1]) -
                        inv[0][1] * (inv[1][0] * inv[2][2] - inv[1][2] * inv[2][0]) +
                        inv[0][2] * (inv[1][0] * inv[2][1] - inv[1][1] * inv[2][0]);
  // The column lengths of the inverse are its scale, and dividing by them leaves unit columns for
  // the quaternion. A negative determinant means a mirrored matrix, so the first column changes
  // sign to give a proper rotation.
  std::array<float, 3> scale;
  for (int c = 0; c < 3; ++c) scale[c] = std::sqrt(inv[0][c] * inv[0][c] + inv[1][c] * inv[1][c] + inv[2][c] * inv[2][c]);
  // NaN fails the "less than 0" test, so it is handled first and carried into the matrix.
  if (std::isnan(det_inv)) scale[0] = std::nanf("");
  else if (det_inv < 0) scale[0] = -scale[0];
  std::array<std::array<float, 3>, 3> r;
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) r[i][c] = inv[i][c] / scale[c];
  pose.rotation = quat_from_matrix(r);
  return pose;
}

// Builds the starting cloud from the points file beside the chosen cameras file. The text file
// wins when both forms exist, and the points of another model's folder are never taken.
std::optional<splat_files::SplatImportUpdate> load_colmap_points(const VrennaVfs& vfs, const fs::path& model_folder,
                                                                 std::optional<std::uint32_t> subsample) {
  std::optional<fs::path> file;
  for (const char* name : {"points3d.txt", "points3d.bin"}) {
    // The leading slash makes the whole file name match, so "old_points3d.txt" is not taken.
    const std::string key = normalized_key_str(std::string("/") + name);
    for (const auto& e : vfs.entries()) {
      if (e.key.ends_with(key) && same_folder(parent_of(e.path), model_folder)) {
        file = e.path;
        break;
      }
    }
    if (file) break;
  }
  if (!file) return std::nullopt;
  // A points file that vanished after mounting, or does not parse, leaves the cloud to others.
  auto reader = vfs.open_reader(*file);
  if (!reader) return std::nullopt;
  auto points = read_points3d(**reader, ext_is_bin(*file), false);
  if (!points || points->empty()) return std::nullopt;
  // A subsample of 0 is raised to 1, since a step of 0 would never end the loop. With 10 points
  // and a step of 4, points 0, 4 and 8 are kept.
  const std::size_t step = std::max<std::uint32_t>(subsample.value_or(1), 1);
  splat_files::SplatData data;
  std::vector<float> sh;
  for (std::size_t i = 0; i < points->size(); i += step) {
    const auto& p = (*points)[i];
    data.means.insert(data.means.end(), p.position.begin(), p.position.end());
    // Turns a colour byte into the constant spherical harmonics coefficient, which is centred on
    // mid-grey: 255 gives 0.5 / kShC0 and 0 gives -0.5 / kShC0.
    for (int c = 0; c < 3; ++c) sh.push_back((static_cast<float>(p.color[c]) / 255.0f - 0.5f) / splat_files::kShC0);
  }
  data.sh_coeffs = std::move(sh);
  const auto kept = static_cast<std::uint32_t>(data.num_splats());
  log_info(kTarget, fmt::format("Starting from colmap points: {}", kept));
  return splat_files::SplatImportUpdate{std::move(data), std::nullopt, std::nullopt, kept, 1.0f};
}

namespace {

// The warnings name views that were skipped or matched by the end of their path; errors that stop
// the load travel in the std::expected around this.
struct ViewsResult {
  std::vector<std::string> warnings;
  Dataset dataset;
};

std::expected<ViewsResult, DatasetError> load_colmap_views(const VfsPtr& vfs, const fs::path& cameras_path,
                                                           const fs::path& images_path, bool binary,
                                                           const LoadDatasetConfig& config) {
  auto io = [](const IoError& e) { return std::unexpected(DatasetError::from(FormatError::Kind::Io, e.message)); };
  auto cam_reader = vfs->open_reader(cameras_path);
  if (!cam_reader) return io(cam_reader.error());
  auto cameras = read_cameras(**cam_reader, binary);
  if (!cameras) return io(cameras.error());
  std::map<std::int32_t, ColmapCamera> by_id;
  // When two cameras share an id, the later one in the file replaces the earlier.
  for (auto& c : *cameras) by_id[c.camera_id] = std::move(c);

  auto img_reader = vfs->open_reader(images_path);
  if (!img_reader) return io(img_reader.error());
  auto images = read_images(**img_reader, binary, false);
  if (!images) return io(images.error());
  // Sorting by name makes the view order independent of the order in the file; images with equal
  // names keep their file order. The order is by bytes, so "img10.jpg" comes before "img2.jpg". It
  // must be done before the names are collected, because the lookup results are read by the same
  // position.
  std::stable_sort(images->begin(), images->end(), [](const ColmapImage& a, const ColmapImage& b) { return a.name < b.name; });
  log_info(kTarget, fmt::format("Loading {} images for colmap dataset", images->size()));

  const std::size_t step = std::max<std::uint32_t>(config.subsample_frames.value_or(1), 1);
  const std::uint64_t limit = config.max_frames.value_or(UINT64_MAX);
  const auto files = image_files_of(*vfs, parent_of(cameras_path));
  std::vector<std::string> names;
  for (const auto& img : *images) names.push_back(img.name);
  // The lookup gets every image name, even those the step passes over, so that a file belonging to
  // another image can be told apart.
  const auto found_files = files.index.findAll(names, files.folder);
  ViewsResult out;
  std::vector<SceneView> views;
  std::uint64_t visited = 0;
  // The limit counts images looked at, not views made, since visited also advances when an image
  // is skipped. With 10 images, a step of 3 and a limit of 2, images 0 and 3 are looked at.
  for (std::size_t i = 0; i < images->size() && visited < limit; i += step, ++visited) {
    const auto& img = (*images)[i];
    auto it = by_id.find(img.camera_id);
    // This ends the load instead of skipping the view.
    if (it == by_id.end())
      return std::unexpected(DatasetError::from(
          FormatError::Kind::InvalidFormat,
          fmt::format("Image '{}' references camera ID {} which doesn't exist in camera data",
                      splat_files::utf8_lossy(img.name), img.camera_id)));
    const ColmapCamera& cam = it->second;
    const CameraModel model = camera_model_from_colmap(cam);
    const auto focal = cam.focal();
    const auto w = static_cast<std::uint32_t>(cam.width), h = static_cast<std::uint32_t>(cam.height);
    Camera camera;
    camera.model = model;
    camera.fov_x = focal_to_fov(model, w, focal[0]);
    camera.fov_y = focal_to_fov(model, h, focal[1]);
    const auto pp = cam.principal_point();
    // Stores the principal point as a fraction of the image: 960 in a width of 1920 becomes 0.5. A
    // width or height of 0 gives infinity or NaN here, and camera_is_finite then drops the view.
    camera.center_uv = {pp[0] / static_cast<float>(cam.width), pp[1] / static_cast<float>(cam.height)};
    // Names may hold bytes that are not UTF-8; the cleaned copies serve the messages only, while
    // the lookup used the original names.
    const std::string name = splat_files::utf8_lossy(img.name);
    const std::string named_path = splat_files::utf8_lossy(files.folder.empty() ? img.name : files.folder + "/" + img.name);
    const auto& found = found_files[i];
    // In the cases below, break leaves the switch and goes on to build the view, while continue
    // gives up this image and moves the outer loop on.
    switch (found.match) {
      case orvale_vrenna::ImageFileMatch::exact: break;
      case orvale_vrenna::ImageFileMatch::onlyFileEndingSo:
        out.warnings.push_back(fmt::format("No file is at '{}': '{}' trains from '{}', the only file whose path ends with its name",
                                           named_path, name, splat_files::utf8_lossy(files.paths[found.file].string())));
        break;
      case orvale_vrenna::ImageFileMatch::severalEndingSo:
        out.warnings.push_back(fmt::format("Skipped '{}': no file is at '{}', and the paths of {} files end with its name",
                                           name, named_path, found.endingSo));
        continue;
      case orvale_vrenna::ImageFileMatch::anotherViewsFile:
        out.warnings.push_back(fmt::format("Skipped '{}': no file is at '{}', and the only file whose path ends with its name, '{}', is another image's",
                                           name, named_path, splat_files::utf8_lossy(files.paths[found.file].string())));
        continue;
      case orvale_vrenna::ImageFileMatch::none:
        out.warnings.push_back(fmt::format("Skipped '{}': image file not found", name));
        continue;
    }
    const fs::path* path = &files.paths[found.file];
    auto mask = find_mask_path(*vfs, *path);
    const auto pose = colmap_pose(img.rotation, img.translation);
    camera.position = pose.position;
    camera.rotation = pose.rotation;
    if (!camera_is_finite(camera)) {
      out.warnings.push_back(fmt::format("Skipped '{}': camera contains nan or inf values", splat_files::utf8_lossy(img.name)));
      continue;
    }
    SceneView view;
    view.image.path = *path;
    view.image.mask_path = mask;
    view.image.vfs = vfs;
    if (w != 0 && h != 0) view.image.known_size = std::array<std::uint32_t, 2>{w, h};
    view.image.max_resolution = config.max_resolution;
    view.image.image_scale = 1.0f;
    view.image.alpha_mode = view_alpha_mode(config, mask.has_value());
    view.camera = camera;
    views.push_back(std::move(view));
  }
  // Splitting comes last, so it works on the views that were kept, in name order.
  auto split = split_train_eval(std::move(views), config.eval_split_every);
  out.dataset = Dataset::from_views(std::move(split.train), std::move(split.eval));
  return out;
}

}  // namespace

// An empty optional means that no cameras file exists, so the dataset is not in this format; an
// error means that a model was found but could not be loaded.
ReaderResult load_colmap_dataset(const VfsPtr& vfs, const LoadDatasetConfig& config) {
  log_info(kTarget, "Loading colmap dataset");
  std::vector<fs::path> candidates;
  // Binary files are listed before text ones. A single candidate is used at once, without counting
  // its images.
  for (const char* name : {"/cameras.bin", "/cameras.txt"}) {
    const std::string key = normalized_key_str(name);
    for (const auto& e : vfs->entries())
      if (e.key.ends_with(key)) candidates.push_back(e.path);
  }
  if (candidates.empty()) return std::optional<LoadedDataset>();
  auto images_for = [](const fs::path& cameras) {
    return parent_of(cameras) / (ext_is_bin(cameras) ? "images.bin" : "images.txt");
  };
  fs::path chosen = candidates.front();
  if (candidates.size() > 1) {
    std::optional<fs::path> best;
    std::size_t best_count = 0;
    // Reads the images file of each candidate and keeps the model with the most images: 80 in
    // "sparse/1" beats 12 in "sparse/0". On equal counts path_less decides, so the choice does not
    // depend on the order of the entries.
    for (const auto& c : candidates) {
      const fs::path folder = parent_of(c);
      auto reader = vfs->open_reader(images_for(c));
      IoResult<std::vector<ColmapImage>> images = reader ? read_images(**reader, ext_is_bin(c), false)
                                                         : IoResult<std::vector<ColmapImage>>(std::unexpected(reader.error()));
      // One unreadable model must not stop the others from being considered.
      if (!images) {
        log_warn(kTarget, fmt::format("Skipping colmap model '{}': can't read images", folder.string()));
        continue;
      }
      log_info(kTarget, fmt::format("Colmap model '{}' registered {} images", folder.string(), images->size()));
      if (!best || images->size() > best_count || (images->size() == best_count && path_less(c, *best))) {
        best = c;
        best_count = images->size();
      }
    }
    if (best) {
      chosen = *best;
    } else {
      // No candidate could be read, so the first by path is taken and load_colmap_views gets to
      // report the error.
      chosen = *std::min_element(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) { return path_less(a, b); });
    }
    log_info(kTarget, fmt::format("Selected colmap model '{}'", parent_of(chosen).string()));
  }
  const fs::path folder = parent_of(chosen);
  const bool binary = chosen.filename() == "cameras.bin";
  log_info(kTarget, "Parsing colmap camera info");

  // Views and points are read on their own thread so a large model never blocks the caller's
  // runtime; the caller waits for both.
  std::expected<ViewsResult, DatasetError> views = std::unexpected(DatasetError{DatasetError::Kind::FormatNotSupported, {}, {}});
  std::optional<splat_files::SplatImportUpdate> points;
  {
    // The lambda writes views and points by reference. The thread is joined at the end of this
    // block, so both are complete before they are read below; moving those reads inside the block
    // would race with the loader.
    auto loader = async::named_jthread("colmap-loader", [&] {
      views = load_colmap_views(vfs, chosen, images_for(chosen), binary, config);
      points = load_colmap_points(*vfs, folder, config.subsample_points);
    });
  }
  // Failed views fail the load even if the points were read; missing points alone do not.
  if (!views) return std::unexpected(views.error());
  return std::optional<LoadedDataset>(LoadedDataset{std::move(views->warnings), std::move(points), std::move(views->dataset)});
}

}  // namespace vrenna::dataset
