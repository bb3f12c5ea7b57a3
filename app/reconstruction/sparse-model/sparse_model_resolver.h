#pragma once
// Which of the models a mapper wrote into a sparse output folder (the "sparse root") is the
// reconstruction. The mappers write numbered folders "0", "1", ... (or the model straight into
// the root); the winner has the most registered images, then the most points, then the smaller
// name in plain string order. `resolve` moves the winner to "0" and records the choice in
// "model-component-selection.json"; every reader handed a sparse root finds the model through
// `bestSparseModelDirectory`, which takes the recorded choice while "0" still holds it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"

namespace ot {

struct ReconstructionSparseModelComponent {
  std::string originalDirectoryName;
  std::int64_t registeredImageCount = 0;
  std::int64_t sparsePointCount = 0;

  bool operator==(const ReconstructionSparseModelComponent&) const = default;
  Json toJson() const;
  static ReconstructionSparseModelComponent fromJson(const Json& json);
};

struct ReconstructionSparseModelSelection {
  static constexpr std::string_view kPolicy = "registered-images-then-points-v1";

  std::int64_t schemaVersion = 1;
  Timestamp generatedAt{};
  std::string policy{kPolicy};
  std::string selectedOriginalDirectoryName;
  std::string canonicalDirectoryName = "0";
  std::vector<ReconstructionSparseModelComponent> components;  // by originalDirectoryName

  bool operator==(const ReconstructionSparseModelSelection&) const = default;
  Json toJson() const;
  // Every key is required.
  static ReconstructionSparseModelSelection fromJson(const Json& json);
};

struct ReconstructionSparseModelResolver {
  struct Candidate {
    std::filesystem::path url;
    ReconstructionSparseModelComponent component;
  };

  static constexpr const char* kSelectionFileName = "model-component-selection.json";

  // Moves the winner to root/"0" (exchanging it with whatever was there) and writes the
  // selection file; returns root/"0", the root itself when the root is the model, or none when
  // the root holds no model. Throws file errors and ColmapCorruptFileError.
  static std::optional<std::filesystem::path> resolve(const std::filesystem::path& sparseRoot);
  // The winner's folder, without touching the disk.
  static std::optional<std::filesystem::path> bestSparseModelDirectory(const std::filesystem::path& sparseRoot);

  // The root itself under the name "." when it holds a model; else every visible subfolder that
  // holds both "images.bin" and "points3D.bin", in listing order.
  static std::vector<Candidate> candidates(const std::filesystem::path& sparseRoot);
  static std::optional<Candidate> candidate(const std::filesystem::path& folder, const std::string& name);
  // Whether `challenger` beats `winner` under the policy.
  static bool ranksAbove(const ReconstructionSparseModelComponent& challenger,
                         const ReconstructionSparseModelComponent& winner);
  // Puts `winner` at `canonical` and what was there at the winner's former path, each in one
  // atomic rename: nothing can be left half way in a hidden folder.
  static void exchangeIntoCanonicalDirectory(const std::filesystem::path& winner,
                                             const std::filesystem::path& canonical);
};


}  // namespace ot
