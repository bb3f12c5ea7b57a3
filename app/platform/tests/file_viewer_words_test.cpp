// The words of the menu that shows a project in the desktop's file manager.
#include "app/platform/file_viewer_words.h"

#include <gtest/gtest.h>

#include "app/common/environment.h"

namespace ot {
namespace {

// Fault: the menu read "Show in Finder", a file manager no Linux desktop has.
TEST(FileViewerWords, AreTheDesktopsOwn) {
  const struct {
    const char* desktop;
    const char* title;
  } cases[] = {
      {"GNOME", "Show in Files"},
      {"ubuntu:GNOME", "Show in Files"},
      {"Unity", "Show in Files"},
      {"Budgie:GNOME", "Show in Files"},
      {"KDE", "Open Containing Folder"},
      {"XFCE", "Open Containing Folder"},
      {"X-Cinnamon", "Open Containing Folder"},
      {"GNOME-Flashback:GNOME", "Show in Files"},
      {"", "Open Containing Folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(revealInFileViewerTitle(c.desktop), c.title) << c.desktop;
  const environment::ScopedOverride desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  EXPECT_EQ(revealInFileViewerTitle(), "Show in Files");
}

}  // namespace
}  // namespace ot
