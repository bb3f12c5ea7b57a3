/*
 * Computes the keys under which feature and match databases are cached, and codes keys and entry
 * metadata as JSON. The inputs of a step are written as labelled text lines in a fixed order,
 * joined by newlines and hashed with SHA-256; the hex text becomes the key value. Staged images
 * enter by the hash of their content. A match key includes the feature key it builds on, so a
 * change to the feature inputs carries through to the matches. The exact wording and order of the
 * lines are therefore part of the cache format.
 */
#include "app/reconstruction/sfm-database/work_cache_keys.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

#include "app/common/json_record_codec.h"
#include "app/common/number_format.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// Files are hashed in pieces of 1 MiB, so memory use does not grow with the image size.
constexpr std::size_t kChunkBytes = 1 << 20;

// An incremental SHA-256 computation.
class Sha256 {
 public:
  // The unique_ptr frees the context even when the initialisation fails and the constructor
  // throws.
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  // Finishes the computation, so it may be called once and no update may follow. SHA-256 has 32
  // bytes, which gives 64 lowercase digits; a byte of 0xA3 becomes "a3".
  std::string hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
      text.push_back(digits[digest[i] >> 4]);
      text.push_back(digits[digest[i] & 0x0F]);
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// The spelling produced by this and the following helpers goes into hashed lines. Changing it
// gives new keys for the same input, and entries stored under the old keys are no longer found.
std::string boolText(bool value) { return value ? "true" : "false"; }

// Shortest text that reads back as the same number, always with a fraction or an exponent.
std::string doubleText(double value) {
  auto text = formatShortest(value);
  // A whole number such as 2 becomes "2.0", while "0.5" and "1e+20" stay as they are. The "n" in
  // the set keeps "nan" and "inf" from getting a fraction.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// A missing value still fills its place in the line, so the fields after it do not shift: an image
// of unknown size is written as "-1x-1".
std::string optionalInt(const std::optional<std::int64_t>& value) { return value ? formatInteger(*value) : "-1"; }
std::string optionalDouble(const std::optional<double>& value) { return value ? doubleText(*value) : "-1.0"; }
std::string optionalText(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

Json ReconstructionWorkCacheKey::toJson() const { return Json{{"kind", enumJson(kind)}, {"value", value}}; }

ReconstructionWorkCacheKey ReconstructionWorkCacheKey::fromJson(const Json& json) {
  requireObject(json, "cache key");
  return {.kind = requireEnum<ReconstructionWorkCacheKind>(json, "kind"), .value = requireMember<std::string>(json, "value")};
}

template <>
struct JsonFields<ReconstructionWorkCacheEntryMetadata> {
  using R = ReconstructionWorkCacheEntryMetadata;
  static constexpr std::string_view what = "cache entry";
  // These strings are the member names in the metadata files. Entries already on disk carry them,
  // so after a rename here the code would look for a name those files do not have.
  static constexpr std::tuple list{
      JsonField{"schemaVersion", &R::schemaVersion},
      JsonField{"key", &R::key},
      JsonField{"createdAt", &R::createdAt},
      JsonField{"imageCount", &R::imageCount},
      JsonField{"databaseSizeBytes", &R::databaseSizeBytes},
      JsonField{"toolDigest", &R::toolDigest}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionWorkCacheEntryMetadata)

namespace ReconstructionWorkCache {

CacheError CacheError::cannotReadFile(const fs::path& file) {
  // Only the file name goes into the message, not the folder it lies in.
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

// A negative descriptor is ignored. The result of close is dropped because the descriptor was only
// read from, so no written data can be lost.
void closeFileHandle(int fd) noexcept {
  if (fd >= 0) (void)::close(fd);
}

std::string sha256HexOfFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ReconstructionWorkCache::CacheError::cannotReadFile(file);
  Sha256 sha;
  std::vector<unsigned char> buffer(kChunkBytes);
  for (;;) {
    // read may return fewer bytes than asked for. That is not the end of the file; only a count of
    // 0 is, and the loop hashes exactly the bytes it got.
    const auto count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      // A signal interrupted the call before it read anything, so the same read is tried again.
      if (errno == EINTR) continue;
      closeFileHandle(fd);
      throw ReconstructionWorkCache::CacheError::cannotReadFile(file);
    }
    if (count == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(count));
  }
  closeFileHandle(fd);
  return sha.hexDigest();
}

std::string sha256HexOfStrings(const std::vector<std::string>& lines) {
  Sha256 sha;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator keeps line borders in the hash: "ab" and "c" would otherwise give the same key
    // as "a" and "bc". There is none after the last line.
    if (i > 0) sha.update("\n", 1);
    sha.update(lines[i].data(), lines[i].size());
  }
  return sha.hexDigest();
}

// Collects what the feature key depends on. The tool digest is among the lines, so another build
// of the tool does not reuse the old features. Groups, sources and manifest items are sorted
// first, so the order in which they were collected does not change the key. Reads each staged
// image in full and throws CacheError if one cannot be read.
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
                                 "singleCamera=" + boolText(featureExtractorUsesSingleCamera(cameraPlan)),
                                 "cameraStrategy=" + cameraPlan.featureExtractorStrategy};
  // The plan is const, and the copy can be sorted here and again within each group.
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
  // Staged images keep the order of the caller, so the same files in another order give another
  // key. The content hash makes a changed picture under an unchanged name count as new input.
  for (const auto& image : stagedImages)
    lines.push_back("image=" + image.filename().string() + "|" + sha256HexOfFile(image));
  // Without a manifest the key rests on the settings, the camera plan and the images alone.
  if (!manifest) return lines;
  auto sources = manifest->sources;
  std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (const auto& source : sources)
    lines.push_back("source=" + source.id + "|" + std::string(rawValue(source.kind)) + "|" + source.stableIdentifier +
                    "|" + optionalDouble(source.durationSeconds));
  auto items = manifest->items;
  // Sorted by source, then by the original position, then by identifier, which decides between
  // items that share a position.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.sourceID != b.sourceID) return a.sourceID < b.sourceID;
    if (a.originalOrder != b.originalOrder) return a.originalOrder < b.originalOrder;
    return a.originalIdentifier < b.originalIdentifier;
  });
  // Items that were not staged are written too, so excluding a picture or changing its status
  // gives a new key even where the staged files are the same.
  for (const auto& item : items)
    lines.push_back("manifestItem=" + item.sourceID + "|" + formatInteger(item.originalOrder) + "|" +
                    item.originalIdentifier + "|" + optionalText(item.stagedImageName) + "|" +
                    optionalDouble(item.timestampSeconds) + "|" + std::string(rawValue(item.selectionStatus)) + "|" +
                    std::string(rawValue(item.stagingStatus)) + "|" + boolText(item.explicitlyExcluded));
  return lines;
}

// Collects what the match key depends on. The feature key stands in for the images and extraction
// settings, which are not listed again.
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
    // The smaller name goes first, so b.jpg with a.jpg and a.jpg with b.jpg both give
    // "pair=a.jpg|b.jpg|" and the reason. The two names are references into the current pair, not
    // copies.
    const auto& [a, b] = std::minmax(pair.sourceName, pair.targetName);
    pairLines.push_back("pair=" + a + "|" + b + "|" + pair.reason);
  }
  // Makes the key independent of the order in which pairs were planned. Repeated pairs are kept,
  // so listing one twice changes the key.
  std::sort(pairLines.begin(), pairLines.end());
  lines.insert(lines.end(), pairLines.begin(), pairLines.end());
  return lines;
}

ReconstructionWorkCacheKey featureCacheDescriptor(const std::vector<fs::path>& stagedImages,
                                                  const std::optional<ReconstructionInputManifest>& manifest,
                                                  const ReconstructionCameraGroupPlan& cameraPlan,
                                                  std::int64_t maxImageSize, std::int64_t maxFeatureCount,
                                                  const std::string& computeMode, const std::string& toolDigest) {
  // The kind is both in the hashed lines and beside the hash, where it selects the folder of the
  // entry.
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
