/* How training finds a view's mask.
 *
 * Header-only and free of the engine's code, like the name rule (orvale_vrenna_names.h): the
 * engine's dataset readers find a view's mask by this function, and a program that prepares
 * datasets for training (the application's dataset import) asks it which of a dataset's masks
 * pass for which picture, and checks that in the dataset it writes each picture's own mask, and
 * no other, passes for it, so the two cannot drift apart.
 *
 * A file passes for the mask of a picture when its stem (its name up to the last '.') is, in
 * any ASCII case, the picture's file name, its stem, or its stem followed by ".mask"; when a
 * folder on its way is named "masks" in any ASCII case; and when the folders between the first
 * such folder and the file are, exactly and in order, the last folders of the picture's path (no
 * folders between always do). Several files may pass for one picture, and one file for several
 * pictures: the reader takes the first that passes, so a program that lays masks out for
 * training makes sure that never happens. Paths are '/' separated, relative to the dataset. */
#ifndef ORVALE_VRENNA_MASKS_H
#define ORVALE_VRENNA_MASKS_H

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvale_vrenna {

namespace detail {

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

/* The path's components, empty ones dropped. */
inline std::vector<std::string_view> maskPathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace detail

/* A file name up to its last '.': a name whose only '.' starts it is its own stem, as is "..". */
inline std::string_view fileStem(std::string_view name) {
  if (name == "..") return name;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

/* When the file at `candidate` passes for the mask of the picture at `image` (one with a file
 * name: neither empty nor ending in "." or ".."), how many of the picture's folders its path
 * names between its "masks" folder and its name; else none. */
inline std::optional<std::size_t> maskFoldersNamed(std::string_view candidate, std::string_view image) {
  const auto imageParts = detail::maskPathParts(image);
  const auto parts = detail::maskPathParts(candidate);
  if (imageParts.empty() || parts.empty()) return std::nullopt;
  const std::string_view name = imageParts.back();
  const std::string_view stem = fileStem(name);
  const std::string_view candidateStem = fileStem(parts.back());
  const bool stemFits =
      detail::equalsIgnoringAsciiCase(candidateStem, name) || detail::equalsIgnoringAsciiCase(candidateStem, stem) ||
      (candidateStem.size() == stem.size() + 5 && detail::equalsIgnoringAsciiCase(candidateStem.substr(0, stem.size()), stem) &&
       detail::equalsIgnoringAsciiCase(candidateStem.substr(stem.size()), ".mask"));
  if (!stemFits) return std::nullopt;
  std::size_t masks = 0;
  while (masks + 1 < parts.size() && !detail::equalsIgnoringAsciiCase(parts[masks], "masks")) ++masks;
  if (masks + 1 >= parts.size()) return std::nullopt;
  const std::size_t between = parts.size() - 1 - (masks + 1);
  const std::size_t folders = imageParts.size() - 1;
  if (between > folders) return std::nullopt;
  for (std::size_t k = 0; k < between; ++k)
    if (parts[masks + 1 + k] != imageParts[folders - between + k]) return std::nullopt;
  return between;
}

/* Whether the file at `candidate` passes for the mask of the picture at `image`. */
inline bool passesForMaskOf(std::string_view candidate, std::string_view image) {
  return maskFoldersNamed(candidate, image).has_value();
}

}  // namespace orvale_vrenna

#endif
