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

namespace ot {

struct ReconstructionPairGraphVariantResult {
  std::filesystem::path databaseURL;
  std::int64_t removedVerifiedEdgeCount = 0;
  bool operator==(const ReconstructionPairGraphVariantResult&) const = default;
};

namespace ReconstructionPairGraphVariantDatabase {

class VariantError : public std::exception {
 public:
  enum class Case { mutationFailed, missingBaseDatabase, databaseCheckpointFailed, cannotOpenVariant, cannotReadImages };
  static VariantError mutationFailed(const std::string& message);
  static VariantError missingBaseDatabase();
  static VariantError databaseCheckpointFailed();
  static VariantError cannotOpenVariant();
  static VariantError cannotReadImages();
  Case kind() const noexcept { return case_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  VariantError(Case kind, std::string description) : case_(kind), description_(std::move(description)) {}
  Case case_;
  std::string description_;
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
