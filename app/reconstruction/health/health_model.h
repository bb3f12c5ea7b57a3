#pragma once
// A COLMAP binary sparse model ("cameras.bin", "images.bin", "points3D.bin") read into the compact
// form the health computation and the dense initialisation work on. Point colours and the 2D
// indices of tracks are dropped. Every count in the files is only a loop bound: a count larger
// than the data ends in ColmapCorruptFileError, never in a large allocation. So do bytes after a
// file's last record and an id given to two records: such a file reads two ways.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

namespace ot {

struct COLMAPHealthCamera {
  std::int64_t cameraID = 0;
  std::int64_t modelID = 0;  // 0 to 10 once read
  double width = 0;
  double height = 0;
  std::vector<double> params;
};

struct COLMAPHealthObservation {
  double x = 0;
  double y = 0;
  std::optional<std::int64_t> point3DID;  // absent when the stored ID is negative
};

struct COLMAPHealthImage {
  std::int64_t imageID = 0;
  std::int64_t cameraID = 0;
  std::string imageName;
  std::array<double, 4> quaternion{1, 0, 0, 0};  // w, x, y, z as stored, not normalised
  std::array<double, 3> translation{};
  std::array<double, 3> center{};  // C = -R^T t
  std::vector<COLMAPHealthObservation> observations;
};

struct COLMAPHealthPoint {
  std::int64_t pointID = 0;
  std::array<double, 3> position{};
  double reprojectionError = 0;
  std::vector<std::int64_t> trackImageIDs;  // one per track element, repeats included
};

struct COLMAPHealthModel {
  std::filesystem::path modelURL;  // the model folder actually read
  std::unordered_map<std::int64_t, COLMAPHealthCamera> cameras;
  std::vector<COLMAPHealthImage> images;  // in file order
  std::unordered_map<std::int64_t, COLMAPHealthPoint> points;
};

class ReconstructionHealthError : public std::runtime_error {
 public:
  enum class Kind { unsupportedCameraModel, noSparseModel, invalidCamera };
  static ReconstructionHealthError unsupportedCameraModel(std::int64_t modelID);
  static ReconstructionHealthError noSparseModel();
  // A camera whose size or focal length is not a positive number, or with a parameter that is
  // not finite: no measure of a model seen through it means anything. `what` names the value.
  static ReconstructionHealthError invalidCamera(std::int64_t cameraID, const std::string& what);
  Kind kind() const noexcept { return kind_; }
  std::int64_t modelID() const noexcept { return modelID_; }

 private:
  ReconstructionHealthError(Kind kind, std::int64_t modelID, const std::string& message)
      : std::runtime_error(message), kind_(kind), modelID_(modelID) {}
  Kind kind_;
  std::int64_t modelID_;
};

// Throws std::system_error (unreadable file), ColmapCorruptFileError or ReconstructionHealthError
// (an unsupported camera model, or an invalid camera: see invalidCamera).
std::unordered_map<std::int64_t, COLMAPHealthCamera> readCOLMAPHealthCameras(const std::filesystem::path& file);
std::vector<COLMAPHealthImage> readCOLMAPHealthImages(const std::filesystem::path& file);
std::unordered_map<std::int64_t, COLMAPHealthPoint> readCOLMAPHealthPoints(const std::filesystem::path& file);

// None when no model folder qualifies or "images.bin"/"points3D.bin" is missing in it; a
// missing "cameras.bin" gives an empty camera table. Throws the first read error.
std::optional<COLMAPHealthModel> readCOLMAPHealthModel(const std::filesystem::path& folder);


}  // namespace ot
