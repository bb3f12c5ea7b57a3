#include "app/reconstruction/sfm-database/work_cache_keys.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>
#include <vector>

#include "app/common/number_format.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

constexpr std::size_t kChunkBytes = 1 << 20;

std::string hexDigest(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * crypto_hash_sha256_BYTES);
  for (const unsigned char byte : digest) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// Shortest text that reads back as the same number, always with a fraction or an exponent.
std::string doubleText(double value) {
  auto text = formatShortest(value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string optionalInt(const std::optional<std::int64_t>& value) { return value ? formatInteger(*value) : "-1"; }
std::string optionalDouble(const std::optional<double>& value) { return value ? doubleText(*value) : "-1.0"; }
std::string optionalText(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

Json ReconstructionWorkCacheKey::toJson() const { return Json{{"kind", enumJson(kind)}, {"value", value}}; }

ReconstructionWorkCacheKey ReconstructionWorkCacheKey::fromJson(const Json& json) {
  requireObject(json, "cache key");
  return {.kind = requireEnum<ReconstructionWorkCacheKind>(json, "kind"), .value = requireMember<std::string>(json, "value")};
}

Json ReconstructionWorkCacheEntryMetadata::toJson() const {
  return Json{{"schemaVersion", schemaVersion},
              {"key", key.toJson()},
              {"createdAt", formatIsoDate(createdAt)},
              {"imageCount", imageCount},
              {"databaseSizeBytes", databaseSizeBytes},
              {"toolDigest", toolDigest}};
}

ReconstructionWorkCacheEntryMetadata ReconstructionWorkCacheEntryMetadata::fromJson(const Json& json) {
  requireObject(json, "cache entry");
  return {.schemaVersion = requireMember<std::int64_t>(json, "schemaVersion"),
          .key = ReconstructionWorkCacheKey::fromJson(requireMember<Json>(json, "key")),
          .createdAt = requireMember<Timestamp>(json, "createdAt"),
          .imageCount = requireMember<std::int64_t>(json, "imageCount"),
          .databaseSizeBytes = requireMember<std::int64_t>(json, "databaseSizeBytes"),
          .toolDigest = requireMember<std::string>(json, "toolDigest")};
}

namespace ReconstructionWorkCache {

CacheError CacheError::cannotReadFile(const fs::path& file) {
  return CacheError(Case::cannotReadFile, "The reconstruction cache could not read " + file.filename().string() + ".");
}
CacheError CacheError::invalidDatabase() {
  return CacheError(Case::invalidDatabase, "The reconstruction cache database is incomplete.");
}
CacheError CacheError::databaseCheckpointFailed() {
  return CacheError(Case::databaseCheckpointFailed, "The reconstruction cache database could not be checkpointed safely.");
}

fs::path rootURL(const fs::path& projectFolder) { return projectFolder / "Reconstruction" / "Cache" / "v1"; }

}  // namespace ReconstructionWorkCache

void closeFileHandle(int fd) noexcept {
  if (fd >= 0) (void)::close(fd);
}

std::string sha256HexOfFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ReconstructionWorkCache::CacheError::cannotReadFile(file);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(kChunkBytes);
  for (;;) {
    const auto count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      closeFileHandle(fd);
      throw ReconstructionWorkCache::CacheError::cannotReadFile(file);
    }
    if (count == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(count));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  closeFileHandle(fd);
  return hexDigest(digest);
}

std::string sha256HexOfStrings(const std::vector<std::string>& lines) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>("\n"), 1);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(lines[i].data()), lines[i].size());
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hexDigest(digest);
}

std::vector<std::string> featureCacheDescriptorLines(const std::vector<fs::path>& stagedImages,
                                                     const std::optional<ReconstructionInputManifest>& manifest,
                                                     const ReconstructionCameraGroupPlan& cameraPlan,
                                                     std::int64_t maxImageSize, std::int64_t maxFeatureCount,
                                                     const std::string& computeMode, const std::string& toolDigest) {
  std::vector<std::string> lines{"schema=1",
                                 "kind=features",
                                 "tool=" + toolDigest,
                                 "maxImageSize=" + formatInteger(maxImageSize),
                                 "maxFeatureCount=" + formatInteger(maxFeatureCount),
                                 "computeMode=" + computeMode,
                                 "singleCamera=" + boolText(cameraPlan.featureExtractorSingleCamera),
                                 "cameraStrategy=" + cameraPlan.featureExtractorStrategy};
  auto groups = cameraPlan.groups;
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (auto& group : groups) {
    lines.push_back("group=" + formatInteger(group.id) + "|" + group.sourceKind + "|" + group.resolutionBucket + "|" +
                    group.cameraSignature + "|" + group.focalBucket);
    std::stable_sort(group.images.begin(), group.images.end(),
                     [](const auto& a, const auto& b) { return a.imageName < b.imageName; });
    for (const auto& image : group.images)
      lines.push_back("cameraImage=" + image.imageName + "|" + optionalInt(image.width) + "x" +
                      optionalInt(image.height) + "|" + boolText(image.isGeneratedFrame));
  }
  for (const auto& image : stagedImages)
    lines.push_back("image=" + image.filename().string() + "|" + sha256HexOfFile(image));
  if (!manifest) return lines;
  auto sources = manifest->sources;
  std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (const auto& source : sources)
    lines.push_back("source=" + source.id + "|" + std::string(rawValue(source.kind)) + "|" + source.stableIdentifier +
                    "|" + optionalDouble(source.durationSeconds));
  auto items = manifest->items;
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.sourceID != b.sourceID) return a.sourceID < b.sourceID;
    if (a.originalOrder != b.originalOrder) return a.originalOrder < b.originalOrder;
    return a.originalIdentifier < b.originalIdentifier;
  });
  for (const auto& item : items)
    lines.push_back("manifestItem=" + item.sourceID + "|" + formatInteger(item.originalOrder) + "|" +
                    item.originalIdentifier + "|" + optionalText(item.stagedImageName) + "|" +
                    optionalDouble(item.timestampSeconds) + "|" + std::string(rawValue(item.selectionStatus)) + "|" +
                    std::string(rawValue(item.stagingStatus)) + "|" + boolText(item.explicitlyExcluded));
  return lines;
}

std::vector<std::string> matchCacheDescriptorLines(const std::string& featureKey, ReconstructionMatchingMode mode,
                                                   bool guidedMatching, std::int64_t sequenceOverlap,
                                                   const std::vector<ReconstructionPlannedPairEvidence>& plannedPairs) {
  std::vector<std::string> lines{"schema=1",
                                 "kind=matches",
                                 "featureKey=" + featureKey,
                                 "matchingMode=" + std::string(rawValue(mode)),
                                 "guided=" + boolText(guidedMatching),
                                 "sequenceOverlap=" + formatInteger(sequenceOverlap)};
  std::vector<std::string> pairLines;
  pairLines.reserve(plannedPairs.size());
  for (const auto& pair : plannedPairs) {
    const auto& [a, b] = std::minmax(pair.sourceName, pair.targetName);
    pairLines.push_back("pair=" + a + "|" + b + "|" + pair.reason);
  }
  std::sort(pairLines.begin(), pairLines.end());
  lines.insert(lines.end(), pairLines.begin(), pairLines.end());
  return lines;
}

ReconstructionWorkCacheKey featureCacheDescriptor(const std::vector<fs::path>& stagedImages,
                                                  const std::optional<ReconstructionInputManifest>& manifest,
                                                  const ReconstructionCameraGroupPlan& cameraPlan,
                                                  std::int64_t maxImageSize, std::int64_t maxFeatureCount,
                                                  const std::string& computeMode, const std::string& toolDigest) {
  return {ReconstructionWorkCacheKind::features,
          sha256HexOfStrings(featureCacheDescriptorLines(stagedImages, manifest, cameraPlan, maxImageSize,
                                                         maxFeatureCount, computeMode, toolDigest))};
}

ReconstructionWorkCacheKey matchCacheDescriptor(const std::string& featureKey, ReconstructionMatchingMode mode,
                                                bool guidedMatching, std::int64_t sequenceOverlap,
                                                const std::vector<ReconstructionPlannedPairEvidence>& plannedPairs) {
  return {ReconstructionWorkCacheKind::matches,
          sha256HexOfStrings(matchCacheDescriptorLines(featureKey, mode, guidedMatching, sequenceOverlap, plannedPairs))};
}

}  // namespace ot
