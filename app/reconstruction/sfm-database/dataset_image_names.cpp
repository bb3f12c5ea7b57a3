#include "app/reconstruction/sfm-database/dataset_image_names.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "app/common/unicode_text.h"

namespace ot::COLMAPDatasetTransfer {

std::string trainingLookupKey(std::string_view path) {
  auto key = lowerCasedKeepingBytes(path);
  std::ranges::replace(key, '\\', '/');
  return key;
}

std::vector<std::pair<std::string, std::string>> namesDifferingOnlyInCase(const std::vector<std::string>& modelNames) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::unordered_map<std::string, std::vector<std::string>> seen;
  for (const auto& name : modelNames) {
    auto& spellings = seen[trainingLookupKey(name)];
    if (std::ranges::find(spellings, name) != spellings.end()) continue;
    if (!spellings.empty()) pairs.emplace_back(spellings.front(), name);
    spellings.push_back(name);
  }
  return pairs;
}

std::vector<std::pair<std::string, std::string>> filesDifferingOnlyInCase(const std::vector<std::string>& files,
                                                                         const std::set<std::string>& names) {
  // Training's files are keyed by their normalised paths.
  std::map<std::string, std::vector<std::string>> byKey;
  for (const auto& file : files)
    byKey[trainingLookupKey(std::filesystem::path(file).lexically_normal().string())].push_back(file);
  std::vector<std::pair<std::string, std::string>> leftOut;
  for (auto& [key, group] : byKey) {
    if (group.size() < 2) continue;
    std::ranges::sort(group);
    const auto named = std::ranges::find_if(group, [&](const std::string& file) { return names.contains(file); });
    const auto kept = named != group.end() ? *named : group.front();
    for (const auto& file : group)
      if (file != kept) leftOut.emplace_back(file, kept);
  }
  return leftOut;
}

std::vector<std::string> namesWithoutFile(const std::set<std::string>& names, const std::vector<std::string>& files) {
  // Every end of every file's path, from a separator on, as the project's "images/NAME" holds it:
  // a model name finds a file when its key is one of them.
  std::unordered_set<std::string> ends;
  for (const auto& file : files) {
    const auto key = "/" + trainingLookupKey("images/" + std::filesystem::path(file).lexically_normal().string());
    for (auto at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1)) ends.insert(key.substr(at));
  }
  std::vector<std::string> missing;
  for (const auto& name : names)
    if (!ends.contains("/" + trainingLookupKey(name))) missing.push_back(name);
  return missing;
}

}  // namespace ot::COLMAPDatasetTransfer
