/*
 * Turns paths and model names into lookup keys and compares those, so spellings that training
 * takes for one file meet under one key. Two functions group names or files by whole key; the
 * other two also match a name against the end of a file's path. They share no state and touch no
 * disk. filesOfModelNames expects files already thinned by what filesDifferingOnlyInCase reports.
 */
#include "app/reconstruction/sfm-database/dataset_image_names.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace ot::COLMAPDatasetTransfer {

using orvale_vrenna::imageLookupKey;
using orvale_vrenna::ImageFileMatch;

std::vector<ImagesNamingOneFile> imagesNamingOneFile(const std::vector<ModelImage>& images) {
  std::vector<ImagesNamingOneFile> pairs;
  std::unordered_map<std::string, std::size_t> first;  // lookup key -> the first image of it
  for (std::size_t i = 0; i < images.size(); ++i) {
    // try_emplace leaves an existing entry alone, so a third image of a key is paired with the
    // first, not the second.
    const auto [it, inserted] = first.try_emplace(imageLookupKey(images[i].name), i);
    if (inserted) continue;
    const auto& earlier = images[it->second];
    const bool onlyCase = earlier.name != images[i].name && orvale_vrenna::lowerCasedKeepingBytes(earlier.name) ==
                                                                 orvale_vrenna::lowerCasedKeepingBytes(images[i].name);
    pairs.push_back({earlier, images[i], onlyCase});
  }
  return pairs;
}

std::vector<std::pair<std::string, std::string>> filesDifferingOnlyInCase(const std::vector<std::string>& files,
                                                                         const std::set<std::string>& names) {
  std::map<std::string, std::vector<std::string>> byKey;
  for (const auto& file : files) byKey[imageLookupKey(file)].push_back(file);
  std::vector<std::pair<std::string, std::string>> leftOut;
  for (auto& [key, group] : byKey) {
    if (group.size() < 2) continue;
    std::ranges::sort(group);
    // The sort comes first so that, when the model names several spellings, the first in byte
    // order wins. With A.jpg and a.jpg and only a.jpg named, a.jpg is kept and A.jpg left out.
    const auto named = std::ranges::find_if(group, [&](const std::string& file) { return names.contains(file); });
    const auto kept = named != group.end() ? *named : group.front();
    for (const auto& file : group)
      if (file != kept) leftOut.emplace_back(file, kept);
  }
  return leftOut;
}

bool ModelImageFile::taken() const { return match == ImageFileMatch::exact || match == ImageFileMatch::onlyFileEndingSo; }

std::vector<ModelImageFile> filesOfModelNames(const std::set<std::string>& names, const std::vector<std::string>& files) {
  orvale_vrenna::ImageFileIndex index;
  // Added in the order of files, since a match's file is used below as an index into files.
  for (const auto& file : files) index.add(file);
  const auto found = index.findAll(names);
  std::vector<ModelImageFile> out;
  auto it = found.begin();
  for (const auto& name : names) {
    // Relies on findAll giving one result per name, in the set's order.
    const auto& f = *it++;
    const bool hasFile = f.match != ImageFileMatch::severalEndingSo && f.match != ImageFileMatch::none;
    out.push_back({name, f.match, hasFile ? files[f.file] : std::string(), f.endingSo});
  }
  return out;
}

std::vector<std::string> filesNamesMayTake(const std::set<std::string>& names, const std::vector<std::string>& files) {
  std::unordered_set<std::string> keys;
  for (const auto& name : names) keys.insert(imageLookupKey(name));
  std::vector<std::string> taken;
  for (const auto& file : files) {
    const auto key = imageLookupKey(file);
    // Tries the key's endings from each slash on, so the name a.jpg matches cam/a.jpg but not
    // cam/aa.jpg.
    for (auto at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1))
      if (keys.contains(key.substr(at))) {
        taken.push_back(file);
        // One match is enough; going on could list the file twice.
        break;
      }
  }
  return taken;
}

}  // namespace ot::COLMAPDatasetTransfer
