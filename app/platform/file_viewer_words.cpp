#include "app/platform/file_viewer_words.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ranges>

#include "app/common/environment.h"

namespace ot {

std::string revealInFileViewerTitle(std::string_view currentDesktop) {
  static constexpr std::array<std::string_view, 5> filesDesktops = {"GNOME", "Unity", "Budgie", "Pantheon", "ubuntu"};
  for (const auto part : currentDesktop | std::views::split(':')) {
    const std::string_view name(part.begin(), part.end());
    for (const std::string_view files : filesDesktops)
      if (name.size() == files.size() &&
          std::ranges::equal(name, files, [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return "Show in Files";
  }
  return "Open Containing Folder";
}

std::string revealInFileViewerTitle() {
  return revealInFileViewerTitle(environment::get("XDG_CURRENT_DESKTOP").value_or(""));
}

}  // namespace ot
