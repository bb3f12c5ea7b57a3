#pragma once
// Keys and entry records of the reconstruction work cache: copies of the tool's database after
// feature extraction and after matching, reused by later runs of the same project with the same
// images, tool and settings. A key is the SHA-256 of a canonical list of lines naming everything
// the cached database depends on.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/evaluation/enum_coding.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/run_options.h"

#include "app/reconstruction/records/described_error.h"

namespace ot {

enum class ReconstructionWorkCacheKind { features, matches };

template <>
struct EnumNames<ReconstructionWorkCacheKind> {
  static constexpr std::string_view typeName = "work cache kind";
  static constexpr std::array<std::string_view, 2> names{"features", "matches"};
};

struct ReconstructionWorkCacheKey {
  ReconstructionWorkCacheKind kind = ReconstructionWorkCacheKind::features;
  std::string value;  // 64 lower-case hexadecimal digits

  bool operator==(const ReconstructionWorkCacheKey&) const = default;
  Json toJson() const;
  static ReconstructionWorkCacheKey fromJson(const Json& json);
};

struct ReconstructionWorkCacheEntryMetadata {
  std::int64_t schemaVersion = 1;
  ReconstructionWorkCacheKey key;
  Timestamp createdAt{};
  std::int64_t imageCount = 0;
  std::int64_t databaseSizeBytes = 0;
  std::string toolDigest;

  bool operator==(const ReconstructionWorkCacheEntryMetadata&) const = default;
  Json toJson() const;
  static ReconstructionWorkCacheEntryMetadata fromJson(const Json& json);
};

namespace ReconstructionWorkCache {

enum class CacheErrorCase { cannotReadFile, invalidDatabase, databaseCheckpointFailed };

class CacheError : public DescribedError<CacheErrorCase> {
 public:
  static CacheError cannotReadFile(const std::filesystem::path& file);
  static CacheError invalidDatabase();
  static CacheError databaseCheckpointFailed();

 private:
  using DescribedError::DescribedError;
};

inline constexpr const char* kEntryMetadataFileName = "cache-entry.json";
inline constexpr const char* kDatabaseFileName = "database.db";

// <project>/Reconstruction/Cache/v1; creates nothing.
std::filesystem::path rootURL(const std::filesystem::path& projectFolder);

}  // namespace ReconstructionWorkCache

// Lower-case hexadecimal SHA-256 of a file, read in 1 MiB pieces. Throws CacheError::cannotReadFile.
std::string sha256HexOfFile(const std::filesystem::path& file);
// SHA-256 of the texts joined by single line feeds (none after the last).
std::string sha256HexOfStrings(const std::vector<std::string>& lines);

// The canonical lines behind each key, exposed for tests and diagnostics.
std::vector<std::string> featureCacheDescriptorLines(const std::vector<std::filesystem::path>& stagedImages,
                                                     const std::optional<ReconstructionInputManifest>& manifest,
                                                     const ReconstructionCameraGroupPlan& cameraPlan,
                                                     std::int64_t maxImageSize, std::int64_t maxFeatureCount,
                                                     const std::string& computeMode, const std::string& toolDigest);
std::vector<std::string> matchCacheDescriptorLines(const std::string& featureKey, ReconstructionMatchingMode mode,
                                                   bool guidedMatching, std::int64_t sequenceOverlap,
                                                   const std::vector<ReconstructionPlannedPairEvidence>& plannedPairs);

// Throws CacheError::cannotReadFile naming the first staged image that cannot be read.
ReconstructionWorkCacheKey featureCacheDescriptor(const std::vector<std::filesystem::path>& stagedImages,
                                                  const std::optional<ReconstructionInputManifest>& manifest,
                                                  const ReconstructionCameraGroupPlan& cameraPlan,
                                                  std::int64_t maxImageSize, std::int64_t maxFeatureCount,
                                                  const std::string& computeMode, const std::string& toolDigest);
ReconstructionWorkCacheKey matchCacheDescriptor(const std::string& featureKey, ReconstructionMatchingMode mode,
                                                bool guidedMatching, std::int64_t sequenceOverlap,
                                                const std::vector<ReconstructionPlannedPairEvidence>& plannedPairs);

// Closes a file descriptor, ignoring a failure to close.
void closeFileHandle(int fd) noexcept;

}  // namespace ot
