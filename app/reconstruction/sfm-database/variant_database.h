#pragma once
// Private copies of the tool's database that a step may change while the source stays as it
// is: a safe file copy of a checkpointed database, and a transactional deletion of verified
// image pairs in such a copy.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/reconstruction/health/observability_records.h"

#include "app/reconstruction/records/described_error.h"

namespace ot {

struct ReconstructionPairGraphVariantResult {
  std::filesystem::path databaseURL;
  std::int64_t removedVerifiedEdgeCount = 0;
  bool operator==(const ReconstructionPairGraphVariantResult&) const = default;
};

namespace ReconstructionPairGraphVariantDatabase {

enum class VariantErrorCase { mutationFailed, missingBaseDatabase, databaseCheckpointFailed, cannotOpenVariant, cannotReadImages };

class VariantError : public DescribedError<VariantErrorCase> {
 public:
  static VariantError mutationFailed(const std::string& message);
  static VariantError missingBaseDatabase();
  static VariantError databaseCheckpointFailed();
  static VariantError cannotOpenVariant();
  static VariantError cannotReadImages();

 private:
  using DescribedError::DescribedError;
};

// Makes `target` a byte copy of the fully checkpointed source; stale "-wal"/"-shm" files of the
// target go. Throws VariantError or the file system's error; the target is untouched when the
// source is missing or cannot be checkpointed.
void copyBaseDatabase(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes the verified pair of each edge (only its two image names are used) in one transaction
// and returns the rows deleted. Names the images table lacks are skipped. On any failure
// nothing is deleted.
std::int64_t removeVerifiedEdges(const std::vector<ReconstructionGraphEdgeEvidence>& edges,
                                 const std::filesystem::path& database);

// The tool's pair identifier of two image ids.
constexpr std::int64_t pairIdentifier(std::int64_t a, std::int64_t b) {
  return a < b ? a * 2147483647 + b : b * 2147483647 + a;
}

}  // namespace ReconstructionPairGraphVariantDatabase

// Gives a candidate its own copy of a tool database; the same file (after "." and ".." are
// resolved) is checkpointed and verified in place instead of copied.
void cloneCandidateDatabase(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace ot
