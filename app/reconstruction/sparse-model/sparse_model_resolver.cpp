/*
 * Picks one model folder among those under a sparse root and can move it to "0". Each lookup lists
 * the candidates with their record counts, then asks winnerOf, which prefers the choice stored in
 * the selection file and ranks the candidates when that choice no longer applies. Looking up and
 * moving share this path, so both name the same model for the same disk state. That state is on
 * disk alone, as folder names and the JSON record, and the exchange comes before the record is
 * written.
 */
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <system_error>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/common/path_swap.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// The error_code overload keeps an entry that cannot be queried from throwing; it counts as no
// directory. A symbolic link to a directory passes, since is_directory follows links.
bool isDirectoryEntry(const fs::directory_entry& entry) {
  std::error_code error;
  const bool directory = entry.is_directory(error);
  return !error && directory;
}

// Names within one root differ, so ranksAbove leaves no two candidates equal and the result does
// not depend on the listing order.
std::optional<ReconstructionSparseModelResolver::Candidate> rankedWinner(
    const std::vector<ReconstructionSparseModelResolver::Candidate>& candidates) {
  if (candidates.empty()) return std::nullopt;
  auto winner = candidates.front();
  for (std::size_t i = 1; i < candidates.size(); ++i)
    if (ReconstructionSparseModelResolver::ranksAbove(candidates[i].component, winner.component))
      winner = candidates[i];
  return winner;
}

// A missing, unreadable or malformed record comes back as none, so winnerOf falls back to ranking
// instead of failing.
std::optional<ReconstructionSparseModelSelection> readSelection(const fs::path& file) {
  try {
    return ReconstructionSparseModelSelection::fromJson(parseJson(readFile(file, 16 << 20), "model selection"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The model `resolve` recorded as the winner, while "0" still holds it (the same counts as the
// recorded component). Once the winner is renamed, a tie on both counts would otherwise be broken
// by the names the folders have now, and a remaining folder named like "!a" would win.
std::optional<ReconstructionSparseModelResolver::Candidate> recordedWinner(
    const fs::path& sparseRoot, const std::vector<ReconstructionSparseModelResolver::Candidate>& candidates) {
  const auto selection = readSelection(sparseRoot / ReconstructionSparseModelResolver::kSelectionFileName);
  if (!selection) return std::nullopt;
  const auto recorded = std::ranges::find(selection->components, selection->selectedOriginalDirectoryName,
                                          &ReconstructionSparseModelComponent::originalDirectoryName);
  if (recorded == selection->components.end()) return std::nullopt;
  // With "3" recorded at 120 images and 9000 points, a "0" with those same counts is returned even
  // if another folder ties with it. If "0" now holds 121 images, nothing matches and the ranking
  // decides.
  for (const auto& c : candidates)
    if (c.component.originalDirectoryName == selection->canonicalDirectoryName &&
        c.component.registeredImageCount == recorded->registeredImageCount &&
        c.component.sparsePointCount == recorded->sparsePointCount)
      return c;
  return std::nullopt;
}

std::optional<ReconstructionSparseModelResolver::Candidate> winnerOf(
    const fs::path& sparseRoot, const std::vector<ReconstructionSparseModelResolver::Candidate>& candidates) {
  if (auto recorded = recordedWinner(sparseRoot, candidates)) return recorded;
  return rankedWinner(candidates);
}

}  // namespace

// Each entry ties a JSON key to a member. The keys are the stored format: a record with other keys
// fails to read, and readSelection then treats it as absent.
template <>
struct JsonFields<ReconstructionSparseModelComponent> {
  using R = ReconstructionSparseModelComponent;
  static constexpr std::string_view what = "model component";
  static constexpr std::tuple list{JsonField{"originalDirectoryName", &R::originalDirectoryName},
                                   JsonField{"registeredImageCount", &R::registeredImageCount},
                                   JsonField{"sparsePointCount", &R::sparsePointCount}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionSparseModelComponent)

template <>
struct JsonFields<ReconstructionSparseModelSelection> {
  using R = ReconstructionSparseModelSelection;
  static constexpr std::string_view what = "model selection";
  static constexpr std::tuple list{JsonField{"schemaVersion", &R::schemaVersion},
                                   JsonField{"generatedAt", &R::generatedAt},
                                   JsonField{"policy", &R::policy},
                                   JsonField{"selectedOriginalDirectoryName", &R::selectedOriginalDirectoryName},
                                   JsonField{"canonicalDirectoryName", &R::canonicalDirectoryName},
                                   JsonField{"components", &R::components}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionSparseModelSelection)

std::optional<ReconstructionSparseModelResolver::Candidate> ReconstructionSparseModelResolver::candidate(
    const fs::path& folder, const std::string& name) {
  std::error_code error;
  const auto images = folder / "images.bin";
  const auto points = folder / "points3D.bin";
  // Failing to query a file counts as its absence. Both files must exist before either count is
  // read.
  if (!fs::exists(images, error) || !fs::exists(points, error)) return std::nullopt;
  return Candidate{folder, {name, readModelRecordCount(images), readModelRecordCount(points)}};
}

std::vector<ReconstructionSparseModelResolver::Candidate> ReconstructionSparseModelResolver::candidates(
    const fs::path& sparseRoot) {
  // A model in the root itself ends the search: subfolders are not looked at, and resolve later
  // recognises this case by the path.
  if (auto root = candidate(sparseRoot, ".")) return {std::move(*root)};
  std::error_code error;
  if (!fs::exists(sparseRoot, error)) return {};
  std::vector<Candidate> found;
  for (const auto& entry : fs::directory_iterator(sparseRoot)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.front() == '.' || !isDirectoryEntry(entry)) continue;
    if (auto c = candidate(entry.path(), name)) found.push_back(std::move(*c));
  }
  return found;
}

// A strict order: equal components give false both ways. Names compare as strings, so on equal
// counts "10" beats "2".
bool ReconstructionSparseModelResolver::ranksAbove(const ReconstructionSparseModelComponent& challenger,
                                                   const ReconstructionSparseModelComponent& winner) {
  if (challenger.registeredImageCount != winner.registeredImageCount)
    return challenger.registeredImageCount > winner.registeredImageCount;
  if (challenger.sparsePointCount != winner.sparsePointCount)
    return challenger.sparsePointCount > winner.sparsePointCount;
  return challenger.originalDirectoryName < winner.originalDirectoryName;
}

std::optional<fs::path> ReconstructionSparseModelResolver::bestSparseModelDirectory(const fs::path& sparseRoot) {
  const auto winner = winnerOf(sparseRoot, candidates(sparseRoot));
  if (!winner) return std::nullopt;
  return winner->url;
}

void ReconstructionSparseModelResolver::exchangeIntoCanonicalDirectory(const fs::path& winner, const fs::path& canonical) {
  // An exchange when "0" is taken (the former "0" lands at the winner's path), a rename that
  // refuses to replace when it is free; both one atomic step where the file system allows.
  try {
    exchangeItems(winner, canonical);
  } catch (const fs::filesystem_error& error) {
    // Only a missing path leads to the plain rename; other failures pass on to the caller. Should
    // `canonical` appear between the two calls, the rename refuses and nothing is overwritten.
    if (error.code() != std::errc::no_such_file_or_directory) throw;
    renameNoReplace(winner, canonical);
  }
}

std::optional<fs::path> ReconstructionSparseModelResolver::resolve(const fs::path& sparseRoot) {
  // Listed before anything moves, so the components recorded below carry the names the folders had
  // before the exchange.
  const auto found = candidates(sparseRoot);
  const auto winner = winnerOf(sparseRoot, found);
  if (!winner) return std::nullopt;
  if (winner->url.lexically_normal() == sparseRoot.lexically_normal()) return winner->url;

  const auto canonical = sparseRoot / "0";
  const auto selectionFile = sparseRoot / kSelectionFileName;
  const auto selectedName = winner->url.filename().string();
  if (winner->url.lexically_normal() == canonical.lexically_normal()) {
    // The winner already sits in "0". A readable record is kept, because a new one would list the
    // winner as "0" and lose the name it had before the move.
    const auto existing = readSelection(selectionFile);
    if (existing && existing->canonicalDirectoryName == "0") return canonical;
  } else {
    exchangeIntoCanonicalDirectory(winner->url, canonical);
  }

  ReconstructionSparseModelSelection selection;
  selection.generatedAt = std::chrono::system_clock::now();
  selection.selectedOriginalDirectoryName = selectedName;
  for (const auto& c : found) selection.components.push_back(c.component);
  // Directory listing order is unspecified; sorting makes the record's component order repeatable.
  std::ranges::stable_sort(selection.components, {}, &ReconstructionSparseModelComponent::originalDirectoryName);
  // Comes last: when the exchange throws, the earlier record stays as it was.
  writeFileAtomically(selectionFile, encodeJson(selection.toJson()));
  return canonical;
}

}  // namespace ot
