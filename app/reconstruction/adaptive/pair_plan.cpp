/*
 * Stores planned image pairs as JSON, merges duplicates and writes the plain text lists of pairs
 * and images. A pair is identified by its two names regardless of direction, and that key drives
 * both the merging and the last tie-break of the priority order. Merging goes through a hash map
 * and loses the order, so one of the two comparison functions has to be applied afterwards. Both
 * text lists go through one helper that replaces the file atomically.
 */
#include "app/reconstruction/adaptive/pair_plan.h"

#include <unordered_map>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/common/natural_compare.h"

namespace ot {

// These texts are the keys of the stored record, so renaming a member is harmless only while its
// key stays the same.
template <>
struct JsonFields<ReconstructionImagePair> {
  using R = ReconstructionImagePair;
  static constexpr std::string_view what = "image pair";
  static constexpr std::tuple list{
      JsonField{"sourceName", &R::sourceName},
      JsonField{"targetName", &R::targetName},
      JsonField{"kind", &R::kind},
      JsonField{"score", &R::score}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionImagePair)

template <>
struct JsonFields<ReconstructionPairPlan> {
  using R = ReconstructionPairPlan;
  static constexpr std::string_view what = "pair plan";
  static constexpr std::tuple list{
      JsonField{"schemaVersion", &R::schemaVersion},
      JsonField{"generatedAt", &R::generatedAt},
      JsonField{"retrievalProvider", &R::retrievalProvider},
      JsonField{"imageCount", &R::imageCount},
      JsonField{"pairCount", &R::pairCount},
      JsonField{"pairs", &R::pairs}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionPairPlan)

int priorityRank(ReconstructionPairKind kind) {
  // There is no default branch, so a compiler can warn when a new kind has no rank. The return
  // after the switch covers values outside the enumeration.
  switch (kind) {
    case ReconstructionPairKind::weakRegionBridge: return 5;
    case ReconstructionPairKind::healthBridge: return 4;
    case ReconstructionPairKind::visualLoop: return 3;
    case ReconstructionPairKind::expandedTemporal: return 2;
    case ReconstructionPairKind::stride: return 1;
    case ReconstructionPairKind::temporal:
    case ReconstructionPairKind::boundedExhaustive: return 0;
  }
  return 0;
}

std::string unorderedPairKey(std::string_view a, std::string_view b) {
  // Only the local views are swapped, not the caller's strings. "b" with "a" and "a" with "b" both
  // give "a|b".
  if (b < a) std::swap(a, b);
  std::string key;
  key.reserve(a.size() + b.size() + 1);
  key.append(a).append("|").append(b);
  return key;
}

// Take a temporal pair with score 1.0 followed by a visualLoop pair with score 0.8 for the same
// two images. By score the temporal pair stays; with preferKindPriority the visualLoop pair
// replaces it, since rank 3 beats 0. A full tie keeps the earlier pair, so the input order
// matters.
std::vector<ReconstructionImagePair> deduplicatePairs(const std::vector<ReconstructionImagePair>& pairs,
                                                      bool preferKindPriority) {
  std::unordered_map<std::string, ReconstructionImagePair> kept;
  kept.reserve(pairs.size());
  for (const auto& pair : pairs) {
    auto [it, inserted] = kept.try_emplace(unorderedPairKey(pair.sourceName, pair.targetName), pair);
    if (inserted) continue;
    const auto& old = it->second;
    const bool replaces = preferKindPriority
                              ? priorityRank(pair.kind) > priorityRank(old.kind) ||
                                    (priorityRank(pair.kind) == priorityRank(old.kind) && pair.score > old.score)
                              : pair.score > old.score;
    // The whole record is replaced, including which image is source and which is target.
    if (replaces) it->second = pair;
  }
  std::vector<ReconstructionImagePair> result;
  result.reserve(kept.size());
  for (auto& [key, pair] : kept) result.push_back(std::move(pair));
  return result;
}

bool precedesInPairPriority(const ReconstructionImagePair& lhs, const ReconstructionImagePair& rhs) {
  if (priorityRank(lhs.kind) != priorityRank(rhs.kind)) return priorityRank(lhs.kind) > priorityRank(rhs.kind);
  if (lhs.score != rhs.score) return lhs.score > rhs.score;
  // The key ignores direction, so two pairs that differ only in direction rank as equal when kind
  // rank and score match.
  return unorderedPairKey(lhs.sourceName, lhs.targetName) < unorderedPairKey(rhs.sourceName, rhs.targetName);
}

// Natural order puts "img2" before "img10", where plain string order would reverse them.
bool precedesInNameOrder(const ReconstructionImagePair& lhs, const ReconstructionImagePair& rhs) {
  if (lhs.sourceName != rhs.sourceName) return naturalLess(lhs.sourceName, rhs.sourceName);
  return naturalLess(lhs.targetName, rhs.targetName);
}

namespace {

// Line feeds go between the lines and one more follows the last, so an empty list still writes a
// single line feed.
void writeLines(const std::vector<std::string>& lines, const std::filesystem::path& file) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  text += '\n';
  writeFileAtomically(file, text);
}

}  // namespace

void writeMatchList(const ReconstructionPairPlan& plan, const std::filesystem::path& file) {
  std::vector<std::string> lines;
  lines.reserve(plan.pairs.size());
  for (const auto& pair : plan.pairs) lines.push_back(pair.sourceName + " " + pair.targetName);
  writeLines(lines, file);
}

void writeImageList(const std::vector<std::filesystem::path>& imageURLs,
                    const std::unordered_set<std::string>& excludedNames, const std::filesystem::path& file) {
  std::vector<std::string> lines;
  lines.reserve(imageURLs.size());
  for (const auto& url : imageURLs) {
    auto name = url.filename().string();
    // Exclusion compares the last path component only, so the excluded names must be given without
    // folders. The name is moved away only after the lookup has used it.
    if (!excludedNames.contains(name)) lines.push_back(std::move(name));
  }
  writeLines(lines, file);
}

}  // namespace ot
