#pragma once
// The words the desktop uses for showing an item in its file manager: a menu that reveals a
// project folder reads as the desktop's own menus do.
#include <string>
#include <string_view>

namespace ot {

// For the desktops named in `currentDesktop` (XDG_CURRENT_DESKTOP: names joined by ":"). GNOME
// and the desktops built on it call their file manager "Files"; elsewhere the item's folder is
// opened ("Open Containing Folder").
std::string revealInFileViewerTitle(std::string_view currentDesktop);

// For the desktop this program runs in.
std::string revealInFileViewerTitle();

}  // namespace ot
