/*
 * Builds a project's scene context from files on disk. The load walks the candidate dataset roots
 * in order; in the first with a sparse model that holds cameras, it reads cameras.bin into a table
 * of intrinsics, then images.bin into cameras that look up that table by id. Photos are sought in
 * the root's images folder and opened for their EXIF orientation, which the alignment estimate
 * uses. A missing file leads to the next root or leaves a field empty, while errors of the model
 * reader pass on to the caller.
 */
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/common/atomic_file.h"
#include "app/common/natural_compare.h"
#include "app/common/stored_json.h"
#include "app/media/readers/picture_reader.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/judgement/training_context.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/sparse-model/scene_alignment.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"
#include "app/viewer/scene_context.h"
#include "engine/include/orvale_vrenna_cameras.h"

namespace ot {

namespace fs = std::filesystem;

bool isUsableSplatCheckpoint(const fs::path& checkpoint) {
  std::string extension = checkpoint.extension().string();
  // Lower-cases ASCII letters alone, so the result does not depend on the locale: "scan.PLY"
  // passes as ".ply".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (extension != ".ply") return false;
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file is judged by its target.
  const auto status = fs::status(checkpoint, ec);
  if (ec || !fs::exists(status)) return false;
  if (::access(checkpoint.c_str(), R_OK) != 0) return false;
  if (!fs::is_regular_file(status)) return false;
  const auto size = fs::file_size(checkpoint, ec);
  // On failure file_size returns the largest unsigned value, which would pass the size test, so
  // the error code is tested first.
  return !ec && size > 0;
}

// The order of the candidates is their priority, since the loader stops at the first root that
// yields cameras.
std::vector<fs::path> sceneContextDatasetRoots(const fs::path& projectFolder,
                                               const std::optional<fs::path>& trainingDatasetRoot) {
  const fs::path reconstruction = projectFolder / "Reconstruction";
  std::vector<fs::path> candidates;
  if (trainingDatasetRoot) candidates.push_back(*trainingDatasetRoot);
  candidates.push_back(reconstruction / "GLOMAP");
  candidates.push_back(reconstruction / "COLMAP");
  candidates.push_back(reconstruction);
  std::vector<fs::path> roots;
  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    // Duplicates are found by normalized text without trailing slashes: a training root of
    // "/p/Reconstruction/./GLOMAP/" gets the same key as "/p/Reconstruction/GLOMAP", so the later
    // one is dropped. The root returned keeps its original spelling.
    std::string key = candidate.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    if (seen.insert(key).second) roots.push_back(candidate);
  }
  return roots;
}

std::optional<fs::path> sceneContextTrainingDatasetRoot(const fs::path& projectFolder) {
  const fs::path reportFile = ReconstructionDecisionArtifactStore::decisionReportURL(projectFolder);
  std::optional<ReconstructionDecisionReport> report;
  std::error_code ec;
  // A project without a report still goes on to resolve, which then gets an empty optional; a
  // report that exists but fails to parse ends the lookup instead.
  if (fs::exists(reportFile, ec)) {
    try {
      report = ReconstructionDecisionReport::fromJson(parseJson(readFile(reportFile), "reconstruction-decision.json"));
    } catch (const std::exception&) {
      return std::nullopt;  // an unreadable report only removes this root
    }
  }
  try {
    if (auto context = ReconstructionTrainingContext::resolve(report, projectFolder)) return context->datasetURL;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<GaussianSplatCameraIntrinsics> makeCameraIntrinsics(std::uint32_t id, std::uint64_t width,
                                                                  std::uint64_t height, const std::vector<double>& p) {
  const auto* model = orvale_vrenna::colmapCameraModel(id);
  // The size test comes before the index lookups below, which read into p by positions that depend
  // on the model.
  if (!model || p.size() < model->parameters.size()) return std::nullopt;
  const double fx = p[model->focalXIndex()], fy = p[model->focalYIndex()];
  const double cx = p[model->principalXIndex()], cy = p[model->principalYIndex()];
  // Written as a negated conjunction so that NaN, infinity, zero and negative focal lengths all
  // end in the same rejection.
  if (!(std::isfinite(fx) && fx > 0 && std::isfinite(fy) && fy > 0)) return std::nullopt;
  return GaussianSplatCameraIntrinsics{static_cast<float>(width), static_cast<float>(height), static_cast<float>(fx),
                                       static_cast<float>(fy), static_cast<float>(cx), static_cast<float>(cy)};
}

std::unordered_map<std::int32_t, GaussianSplatCameraIntrinsics> readCameraIntrinsics(const fs::path& modelFolder) {
  std::unordered_map<std::int32_t, GaussianSplatCameraIntrinsics> table;
  const fs::path file = modelFolder / "cameras.bin";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling cameras.bin goes on to the read rather
  // than passing for a missing file.
  if (!fs::exists(fs::symlink_status(file, ec))) return table;
  const std::string bytes = readSparseModelFile(file);
  COLMAPBinaryCursor cursor(bytes, file);
  const std::uint64_t count = cursor.readLittleEndianUInt64();
  // The count comes from the file, so it only hints at the size: a damaged count in the billions
  // reserves room for 4096 entries, and a larger genuine table still grows as it is filled.
  table.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 4096)));
  std::vector<double> parameters;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::int32_t>(cursor.readLittleEndianUInt32());
    const std::uint32_t model = cursor.readLittleEndianUInt32();
    const std::uint64_t width = cursor.readLittleEndianUInt64();
    const std::uint64_t height = cursor.readLittleEndianUInt64();
    const auto n = colmapCameraParameterCount(model);
    // Records have no length field; without the parameter count of the model, the start of the
    // next record is unknown and reading cannot go on.
    if (!n) cursor.corrupt();
    parameters.clear();
    // The parameters are read even if the intrinsics are then rejected, because the cursor must
    // end up at the next record. A rejected camera is just absent from the table, and a repeated
    // id keeps its last accepted entry.
    for (std::size_t p = 0; p < *n; ++p) parameters.push_back(cursor.readDouble());
    if (auto intrinsics = makeCameraIntrinsics(model, width, height, parameters)) table.insert_or_assign(id, *intrinsics);
  }
  return table;
}

std::optional<std::int64_t> imageEXIFOrientation(const fs::path& image) {
  const auto header = readPictureHeader(image);
  if (!header) return std::nullopt;  // no orientation is the answer
  return header->orientation;
}

namespace {
Float3 toFloat3(const std::array<double, 3>& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// Finds the photo for a stored image name, or none if the name leads outside the folder or no such
// file exists. Absolute names are refused first because joining one to a path would replace the
// folder.
std::optional<fs::path> imageURLFor(const std::string& name, const fs::path& folder) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return std::nullopt;
  const fs::path base = folder.lexically_normal();
  std::string basePath = base.string();
  while (basePath.size() > 1 && basePath.back() == '/') basePath.pop_back();
  // Normalizing resolves ".." before the comparison: with the folder "/p/images", "a/../b.jpg"
  // becomes "/p/images/b.jpg" and stays, while "../b.jpg" becomes "/p/b.jpg" and is refused.
  const fs::path candidate = (folder / name).lexically_normal();
  const std::string path = candidate.string();
  // The added slash keeps a sibling such as "/p/images2/b.jpg" from matching the prefix
  // "/p/images".
  if (path != basePath && !path.starts_with(basePath + "/")) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return std::nullopt;
  return candidate;
}
}  // namespace

std::vector<GaussianSplatRegisteredCamera> loadRegisteredCameras(
    const fs::path& imagesFile, const fs::path& imageFolder,
    const std::unordered_map<std::int32_t, GaussianSplatCameraIntrinsics>& intrinsics, const CancellationToken& cancel) {
  const std::string bytes = readSparseModelFile(imagesFile);
  COLMAPBinaryCursor cursor(bytes, imagesFile);
  const std::uint64_t count = cursor.readLittleEndianUInt64();
  std::vector<GaussianSplatRegisteredCamera> cameras;
  cameras.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 4096)));
  for (std::uint64_t i = 0; i < count; ++i) {
    // Checked at records 0, 128, 256 and so on, so that a long load can be stopped; cancelling
    // leaves by exception and the cameras read so far are dropped.
    if (i % 128 == 0) cancel.throwIfCancelled();
    const COLMAPImageRecord image = readImageRecord(cursor);
    GaussianSplatRegisteredCamera camera;
    camera.imageName = decodeUtf8Lossy(image.imageName);  // shown; the file is found by the stored bytes
    camera.imageURL = imageURLFor(image.imageName, imageFolder);
    // COLMAP stores the world-to-camera pose, so the translation is not the position; the centre
    // has to be computed from rotation and translation together.
    camera.position = toFloat3(colmapCameraCenter({image.qw, image.qx, image.qy, image.qz}, {image.tx, image.ty, image.tz}));
    const COLMAPCameraAxes axes = colmapCameraAxes(image.qw, image.qx, image.qy, image.qz);
    camera.right = toFloat3(axes.right);
    camera.up = toFloat3(axes.up);
    camera.forward = toFloat3(axes.forward);
    // The id gets the same signed cast as the table's keys, so the two match. A camera without an
    // entry is kept, with no intrinsics.
    if (auto it = intrinsics.find(static_cast<std::int32_t>(image.cameraID)); it != intrinsics.end())
      camera.intrinsics = it->second;
    if (camera.imageURL) camera.exifOrientation = imageEXIFOrientation(*camera.imageURL);
    cameras.push_back(std::move(camera));
  }
  // Sorts by the decoded name, and equal names keep their file order. The first and last cameras
  // after this sort supply the names in the context's identity().
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const auto& a, const auto& b) { return naturalLess(a.imageName, b.imageName); });
  return cameras;
}

std::optional<GaussianSplatSceneContext> loadGaussianSplatSceneContext(const fs::path& projectFolder,
                                                                       const std::optional<fs::path>& trainingDatasetRoot,
                                                                       const CancellationToken& cancel) {
  // A root is passed over if it has no model, no images.bin or no cameras. Exceptions are not
  // caught here, so a cancellation or a damaged model ends the whole search instead of moving on
  // to the next root.
  for (const auto& root : sceneContextDatasetRoots(projectFolder, trainingDatasetRoot)) {
    const auto model = ReconstructionSparseModelResolver::bestSparseModelDirectory(root / "sparse");
    if (!model) continue;
    const fs::path imagesFile = *model / "images.bin";
    std::error_code ec;
    if (!fs::exists(imagesFile, ec)) continue;
    const auto intrinsics = readCameraIntrinsics(*model);
    auto cameras = loadRegisteredCameras(imagesFile, root / "images", intrinsics, cancel);
    if (cameras.empty()) continue;
    GaussianSplatSceneContext context;
    // The stored alignment belongs to the project, not to the root, so it applies whichever root
    // supplied the cameras.
    if (auto stored = GaussianSplatSceneAlignmentStore::load(projectFolder)) {
      context.sceneAlignment = *stored;
    } else {
      std::vector<GaussianSplatAlignmentCamera> inputs;
      // Uses the up of the displayed photo, so a picture taken with the camera on its side still
      // votes for the real up direction.
      for (const auto& camera : cameras) inputs.push_back({displayUp(camera), camera.right});
      context.sceneAlignment = estimateSceneAlignment(inputs);
    }
    // The move comes last because the estimate above still reads the cameras.
    context.cameras = std::move(cameras);
    return context;
  }
  return std::nullopt;
}

}  // namespace ot
