// The folder bar of the file panels Qt Quick draws itself, in the application's own style, in
// the main window under a real X server: the export's save panel on a project's Inspect step.
// Screenshots dark and light in build/screenshots.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include "app/entry/tests/export_window_fixture.h"
#include "app/ui/shell/theme/tests/contrast.h"
#include "cmake/test_main/drawn_panels.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

class FolderBar : public testing::ExportWindowTest {
 protected:
  FolderBar() : ExportWindowTest("ot_entry_folder_bar_tests") {}
  // The application's own style, set as the application sets it, before any window loads the
  // controls (Qt's default one gives the bar no fill of its own).
  static void SetUpTestSuite() {
    testing::windowTestApplication("ot_entry_folder_bar_tests");
    QQuickStyle::setStyle(QStringLiteral("Basic"));
  }
};

// The folder bar's mark of a cut start, the bar's list of folder names and the bar's fill.
struct FolderBarParts {
  QQuickItem* mark = nullptr;
  QQuickItem* names = nullptr;
  QColor fill;
};

// The mark is looked for in the whole panel, shown or not: it is drawn from outside the bar.
FolderBarParts folderBarParts(QQuickWindow* window) {
  FolderBarParts parts;
  QQuickItem* bar = testing::panelFolderBar(window);
  QQuickItem* panel = testing::openPanel(window);
  if (!bar || !panel) return parts;
  const std::function<void(QQuickItem*)> look = [&](QQuickItem* item) {
    if (item->objectName() == "folderBarCutMark") parts.mark = item;
    for (QQuickItem* child : item->childItems()) look(child);
  };
  look(panel);
  parts.names = qvariant_cast<QQuickItem*>(bar->property("contentItem"));
  if (auto* background = qvariant_cast<QQuickItem*>(bar->property("background")))
    parts.fill = background->property("color").value<QColor>();
  return parts;
}

// Fault: a long path scrolled off the folder bar's left edge with nothing to show that its start
// was cut: the bar seemed to begin at a folder deep down.
// An ellipsis over the bar's left edge says so, drawn over the folder names and readable on the
// bar's fill; a path the bar holds whole shows none.
TEST_P(FolderBar, ACutStartShowsAMarkAtTheBarsLeftEdge) {
  fs::path deep = documents;
  for (const char* folder : {"Survey of the northern dunes", "Autumn campaign with the new drone", "Second week",
                             "Flights over the western ridge", "Raw captures kept as they came", "For the final scene"})
    deep /= folder;
  fs::create_directories(deep);
  openSavePanel("ply");
  OT_WAIT_FOR(shownFolder() == documents);
  FolderBarParts parts = folderBarParts(window);
  ASSERT_TRUE(parts.mark && parts.names);

  testing::typeLocation(window, QString::fromStdString(deep.string()));
  OT_WAIT_FOR(shownFolder() == deep);
  OT_WAIT_FOR(testing::panelButton(window, "For the final scene"));
  ASSERT_FALSE(parts.names->property("atXBeginning").toBool()) << "the long path fits the bar";
  OT_WAIT_FOR(parts.mark->isVisible());
  const QImage shot = testing::screenshot(window, QString("export-folder-bar-cut-%1.png").arg(scheme()));
  const QRect area = testing::sceneRect(parts.mark).toAlignedRect() & QRect(QPoint(0, 0), shot.size());
  ASSERT_FALSE(area.isEmpty());
  // The mark lies at the left edge of the names.
  EXPECT_NEAR(area.left(), testing::sceneRect(parts.names).left(), 1.0);
  // It is drawn over the names, not under them: without it the edge shows otherwise.
  parts.mark->setOpacity(0);
  const QImage bare = window->grabWindow();
  parts.mark->setOpacity(1);
  int changed = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) changed += shot.pixel(x, y) != bare.pixel(x, y);
  EXPECT_GT(changed, 20) << "the mark does not show over the bar";
  // Its ellipsis reads on the bar's fill, which the mark keeps at its left.
  ASSERT_TRUE(parts.fill.isValid());
  EXPECT_EQ(shot.pixelColor(area.left() + 1, area.top() + 1).rgb(), parts.fill.rgb());
  double best = 1;
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x < area.left() + 20; ++x) {
      const double contrast = testing::contrastRatio(shot.pixelColor(x, y), parts.fill);
      best = std::max(best, contrast);
      ink += contrast >= 4.5;
    }
  EXPECT_GE(best, 4.5) << "the ellipsis cannot be told from the bar";
  EXPECT_GE(ink, 3) << "the ellipsis has no dots that read";

  // The root folder, its one name whole on the bar: no mark.
  testing::typeLocation(window, "/");
  OT_WAIT_FOR(shownFolder() == "/");
  OT_WAIT_FOR(parts.names->property("atXBeginning").toBool());
  EXPECT_FALSE(parts.mark->isVisible());
  testing::screenshot(window, QString("export-folder-bar-whole-%1.png").arg(scheme()));
  testing::clickItem(window, testing::panelButton(window, "Cancel"));
  OT_WAIT_FOR(!testing::openPanel(window));
}

INSTANTIATE_TEST_SUITE_P(Schemes, FolderBar, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace ot
