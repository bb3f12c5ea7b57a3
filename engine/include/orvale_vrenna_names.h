/* How training finds the picture a model names.
 *
 * Header-only and free of the engine's code, like the picture rule (orvale_vrenna_pictures.h): the
 * engine's dataset readers find a view's picture by these functions, and a program that prepares
 * datasets for training (the application's dataset import) asks the same functions which file
 * each of a model's names takes, so the two cannot drift apart.
 *
 * A view trains from the file its model names: the file at that path below the image folder,
 * whatever the letter case of either. Only where no file is at that path, and exactly one file's
 * path ends with the name (whole components: "a.jpg" is ended by "sub/a.jpg", not by "xa.jpg"),
 * is that file taken in its place, unless another of the model's names names it; the reader says
 * so. Of several such files none is taken: a folder of rejects or smaller copies beside the photos
 * must never train in a photo's place. */
#ifndef ORVALE_VRENNA_NAMES_H
#define ORVALE_VRENNA_NAMES_H

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvale_vrenna {

/* Letters of every script lower-cased by the root locale's rules, nothing else changed: not
 * composed, and bytes that are not UTF-8 kept as they are, so that two names of such bytes stay
 * two. */
inline std::string lowerCasedKeepingBytes(std::string_view text) {
  std::string out(text);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return out;
  out.assign(text.size() * 3 + 4, '\0');
  int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = ucasemap_utf8ToLower(map, out.data(), length, text.data(), static_cast<int32_t>(text.size()), &status);
  }
  ucasemap_close(map);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

/* The key under which a path is looked up: lower-cased as above, '\' read as '/', empty and "."
 * components dropped, with a leading '/'. So "./Frame_1.JPG" and "frame_1.jpg" are one key.
 * ".." is kept as it is: a name that climbs out of its folder names no file below it. */
inline std::string imageLookupKey(std::string_view path) {
  std::string text = lowerCasedKeepingBytes(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string key;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view part = std::string_view(text).substr(at, end - at);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    at = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

enum class ImageFileMatch {
  exact,             /* the file at the named path */
  onlyFileEndingSo,  /* no file at the named path; this one is the only file whose path ends so */
  severalEndingSo,   /* no file at the named path, and several end so: none is taken */
  anotherViewsFile,  /* no file at the named path, and the only one ending so is another name's too */
  none,              /* no file at the named path, and none ends so */
};

struct ImageFileFound {
  ImageFileMatch match = ImageFileMatch::none;
  std::size_t file = 0;      /* the file's number, for exact and onlyFileEndingSo */
  std::size_t endingSo = 0;  /* how many files' paths end with the name */
};

/* The files a model's names may take, numbered in the order they were added. */
class ImageFileIndex {
 public:
  /* A file by its path below the dataset's folder (or any common folder). */
  void add(std::string_view path) {
    const std::size_t number = count_++;
    const std::string key = imageLookupKey(path);
    exact_.try_emplace(key, number);
    for (std::size_t at = 0; at != std::string::npos && at < key.size(); at = key.find('/', at + 1)) {
      auto [it, inserted] = endings_.try_emplace(key.substr(at), Ending{number, 0});
      ++it->second.count;
    }
  }

  /* The file each of a model's image names takes, in their order: each read as a path below
   * `imageFolder` (a path of the same form as the files', "" for the folder the files' paths start
   * from). A file is taken in place of a missing one only for one name, and never where it is at
   * another name's path. */
  template <class Names>
  std::vector<ImageFileFound> findAll(const Names& names, std::string_view imageFolder = {}) const {
    std::vector<ImageFileFound> found;
    std::vector<std::size_t> takers(count_, 0);
    for (const auto& name : names) {
      found.push_back(find(name, imageFolder));
      if (found.back().match == ImageFileMatch::exact || found.back().match == ImageFileMatch::onlyFileEndingSo)
        ++takers[found.back().file];
    }
    for (auto& f : found)
      if (f.match == ImageFileMatch::onlyFileEndingSo && takers[f.file] > 1) f.match = ImageFileMatch::anotherViewsFile;
    return found;
  }

 private:
  ImageFileFound find(std::string_view name, std::string_view imageFolder) const {
    std::string path(imageFolder);
    if (!path.empty()) path += '/';
    path += name;
    if (const auto it = exact_.find(imageLookupKey(path)); it != exact_.end()) return {ImageFileMatch::exact, it->second, 0};
    const auto it = endings_.find(imageLookupKey(name));
    if (it == endings_.end()) return {};
    if (it->second.count > 1) return {ImageFileMatch::severalEndingSo, 0, it->second.count};
    return {ImageFileMatch::onlyFileEndingSo, it->second.first, 1};
  }

  struct Ending {
    std::size_t first;
    std::size_t count;
  };
  std::size_t count_ = 0;
  std::unordered_map<std::string, std::size_t> exact_;
  std::unordered_map<std::string, Ending> endings_;
};

}  // namespace orvale_vrenna

#endif
