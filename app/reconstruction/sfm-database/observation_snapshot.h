#pragma once
// Freezes the tool's database after geometric verification as a read-only snapshot in the run's
// workspace ("observations/post-geometric-verification"), with a manifest ("snapshot.json")
// holding the copy's digest, size, counts and the configuration that produced it. A snapshot is
// written once; a later capture returns it only when it is intact and was made the same way.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/common/stored_json.h"

#include "app/reconstruction/records/described_error.h"

namespace ot {

struct ReconstructionObservationSnapshotConfiguration {
  std::string matchingMode;
  std::int64_t featureMaxImageSize = 0;
  std::int64_t featureMaxCount = 0;
  std::string featureComputeMode;
  bool guidedMatchingEnabled = false;
  std::int64_t sequenceOverlap = 0;
  std::string cameraGroupingStrategy;
  std::int64_t plannedPairCount = 0;
  std::string colmapToolSHA256;

  bool operator==(const ReconstructionObservationSnapshotConfiguration&) const = default;
  Json toJson() const;
  static ReconstructionObservationSnapshotConfiguration fromJson(const Json& json);
};

struct ReconstructionObservationSnapshotManifest {
  std::int64_t schemaVersion = 1;
  Timestamp generatedAt{};
  std::string stage = "post-geometric-verification";
  std::string databaseFileName = "database.db";
  std::string databaseSHA256;
  std::int64_t databaseSizeBytes = 0;
  std::int64_t imageCount = 0;
  std::int64_t matchedPairCount = 0;
  std::int64_t verifiedPairCount = 0;
  ReconstructionObservationSnapshotConfiguration configuration;

  bool operator==(const ReconstructionObservationSnapshotManifest&) const = default;
  Json toJson() const;
  static ReconstructionObservationSnapshotManifest fromJson(const Json& json);
};

struct ObservationDatabaseInspection {
  std::optional<std::int64_t> fileSizeBytes;
  std::optional<std::int64_t> imageCount;
  std::optional<std::int64_t> matchedPairCount;
  std::optional<std::int64_t> verifiedPairCount;
};

namespace ReconstructionObservationSnapshotStore {

enum class SnapshotErrorCase { cannotReadDatabase, incompleteDatabase, existingSnapshotInvalid, snapshotIdentityConflict };

class SnapshotError : public DescribedError<SnapshotErrorCase> {
 public:
  static SnapshotError cannotReadDatabase(const std::filesystem::path& file);
  static SnapshotError incompleteDatabase();
  static SnapshotError existingSnapshotInvalid();
  static SnapshotError snapshotIdentityConflict();

 private:
  using DescribedError::DescribedError;
};

inline constexpr const char* kSnapshotStage = "post-geometric-verification";
inline constexpr const char* kSnapshotManifestFileName = "snapshot.json";

// Returns workspace/observations/post-geometric-verification. Throws SnapshotError or the file
// system's error; after a failure no staging folder remains and an existing snapshot is unchanged.
std::filesystem::path captureSnapshot(const std::filesystem::path& sourceDatabase, const std::filesystem::path& workspace,
                                      const ReconstructionObservationSnapshotConfiguration& configuration,
                                      Timestamp generatedAt);

bool isValidSnapshot(const std::filesystem::path& folder) noexcept;
std::optional<ObservationDatabaseInspection> inspectObservationDatabase(const std::filesystem::path& database,
                                                                        bool immutable) noexcept;
void backupObservationDatabase(const std::filesystem::path& source, const std::filesystem::path& target);
std::string observationDatabaseDigest(const std::filesystem::path& file);
void writeSnapshotManifest(const ReconstructionObservationSnapshotManifest& manifest, const std::filesystem::path& folder);

}  // namespace ReconstructionObservationSnapshotStore

}  // namespace ot
