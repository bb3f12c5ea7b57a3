/*
 * Works out which existing files an export would replace, by listing the destination's folder once
 * and matching names and index contents against that list. existingExportReplacement does this
 * with the naming rules of splat_export_format and with indexReferences, which reads one JSON
 * index and hands it to collectReferences. The disk is read and not changed, so an answer holds
 * for the moment of the call.
 */
#include "app/viewer/splat_export_companions.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "app/common/atomic_file.h"
#include "app/common/natural_compare.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// Indexes are small; a larger file is no index of ours.
constexpr std::size_t kIndexSizeLimit = std::size_t{16} << 20;

// Walks the whole JSON tree; the set merges names met twice. A "files" list counts when all its
// elements are strings. One with a number in it is searched like any other value, and its bare
// strings add nothing.
void collectReferences(const nlohmann::json& value, std::set<std::string>& names) {
  const auto add = [&names](const nlohmann::json& reference) {
    if (!reference.is_string()) return;
    const std::string text = reference.get<std::string>();
    // "0_3/meta.json" gives "0_3", the entry beside the index. "/a" gives an empty component and
    // is dropped.
    const std::string first = text.substr(0, text.find('/'));
    if (!first.empty() && first != "." && first != "..") names.insert(first);
  };
  if (value.is_array()) {
    for (const auto& item : value) collectReferences(item, names);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if ((key == "files" || key == "filenames") && item.is_array() &&
          std::all_of(item.begin(), item.end(), [](const nlohmann::json& name) { return name.is_string(); })) {
        for (const auto& name : item) add(name);
      } else if (key == "environment" && item.is_string()) {
        add(item);
      } else {
        collectReferences(item, names);
      }
    }
  }
}

bool isRegularFile(const fs::path& path) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link to an index is not read as one; a failed
  // lookup gives false without throwing.
  return fs::is_regular_file(fs::symlink_status(path, error));
}

void sortByName(std::vector<fs::path>& paths) {
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return naturalCompare(a.filename().string(), b.filename().string()) < 0; });
}

}  // namespace

std::vector<std::string> indexReferences(const fs::path& index) {
  if (!isRegularFile(index)) return {};
  std::set<std::string> names;
  try {
    const auto json = nlohmann::json::parse(readFile(index, kIndexSizeLimit), nullptr, false);
    if (!json.is_discarded()) collectReferences(json, names);
  } catch (const std::exception&) {
    return {};
  }
  return {names.begin(), names.end()};
}

ExportReplacement existingExportReplacement(SplatExportFormat format, const fs::path& destination) {
  ExportReplacement replacement;
  std::error_code error;
  if (fs::exists(fs::symlink_status(destination, error))) replacement.items.push_back(destination);
  if (!installsFolder(format)) return replacement;

  const fs::path folder = destination.parent_path();
  const std::string ownName = destination.filename().string();
  std::vector<std::string> entries;
  // A missing destination may have left `error` set; opening the folder successfully clears it. A
  // failure here or midway ends the listing without an exception.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path().filename().string());
  const std::set<std::string> present(entries.begin(), entries.end());

  // Which other index beside it takes each file for its own, by its name or by its content.
  std::map<std::string, std::set<std::string>> claims;
  for (const auto& other : entries) {
    if (other == ownName || !isIndexName(format, other) || !isRegularFile(folder / other)) continue;
    for (const auto& entry : entries)
      if (isCompanionName(format, folder / other, entry)) claims[entry].insert(other);
    for (const auto& reference : indexReferences(folder / other))
      if (present.contains(reference)) claims[reference].insert(other);
  }

  std::set<std::string> companions;
  for (const auto& entry : entries)
    if (isCompanionName(format, destination, entry)) companions.insert(entry);
  // An earlier export of this index named its companions otherwise: those its index names are
  // its, unless another index names them too (then they are that one's as much).
  const auto earlier = earlierCompanionNamePrefixes(format, destination);
  // For "scan 1-meta.json" the earlier prefixes are "scan 1-" and "scan_1-". If its content names
  // "scan_1-quats.webp" while "scan_1-meta.json" lies beside it, that index claims the file by
  // name and it is left out here. A missing destination has no references, so it adds nothing.
  if (!earlier.empty())
    for (const auto& reference : indexReferences(destination))
      if (present.contains(reference) && !claims.contains(reference) &&
          std::any_of(earlier.begin(), earlier.end(),
                      [&](const std::string& prefix) { return isCompanionNameWithPrefix(format, prefix, reference); }))
        companions.insert(reference);

  std::vector<fs::path> found;
  std::set<std::string> others;
  for (const auto& name : companions) {
    found.push_back(folder / name);
    // A companion with the current prefix is listed even when another index claims it; the
    // claimants are gathered here, each once, for otherIndexes.
    if (const auto claim = claims.find(name); claim != claims.end()) others.insert(claim->second.begin(), claim->second.end());
  }
  sortByName(found);
  replacement.items.insert(replacement.items.end(), found.begin(), found.end());
  for (const auto& other : others) replacement.otherIndexes.push_back(folder / other);
  sortByName(replacement.otherIndexes);
  return replacement;
}

std::vector<fs::path> existingExportItems(SplatExportFormat format, const fs::path& destination) {
  return existingExportReplacement(format, destination).items;
}

}  // namespace ot
