/*
 * Picks a menu title by walking the colon-separated desktop names, ignoring ASCII case, until one
 * is in a fixed list; the overload without arguments passes in the environment's value.
 */
#include "app/platform/file_viewer_words.h"

#include <array>

#include "app/common/ascii_text.h"
#include "app/common/environment.h"

namespace ot {

std::string revealInFileViewerTitle(std::string_view currentDesktop) {
  static constexpr std::array<std::string_view, 5> filesDesktops = {"GNOME", "Unity", "Budgie", "Pantheon", "ubuntu"};
  std::string_view rest = currentDesktop;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view name = rest.substr(0, colon);
    for (const std::string_view files : filesDesktops)
      if (equalsIgnoringAsciiCase(name, files)) return "Show in Files";
    // The last name has no colon. Without this exit, npos + 1 would wrap to 0, remove nothing, and
    // the loop would never end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "Open Containing Folder";
}

std::string revealInFileViewerTitle() {
  return revealInFileViewerTitle(environment::get("XDG_CURRENT_DESKTOP").value_or(""));
}

}  // namespace ot
