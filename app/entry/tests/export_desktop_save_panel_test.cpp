// The export's save panel in the application's main window under a real X server where the
// desktop has panels of its own: GTK's file chooser (Qt's GTK platform theme), answered in this
// process through GTK's own calls, as a person's typing and clicking would. The file must be
// written exactly where the chooser was left, under the name typed there, and a file already
// there is asked about once, by the application.
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <QTest>
#include <gtest/gtest.h>

#include "app/entry/tests/export_window_fixture.h"
#include "app/viewer/ply_reader.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

// The few GTK calls the test makes, looked up in the GTK the platform theme loaded.
class GtkChooser {
 public:
  // GTK is loaded by the platform theme, once the application runs; lookups also find GLib's
  // and GObject's calls, which GTK links.
  GtkChooser() : gtk_(::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD)) {}
  ~GtkChooser() {
    if (gtk_) ::dlclose(gtk_);
  }
  bool loaded() const { return gtk_ != nullptr; }

  // The file chooser on screen, or null.
  void* shown() const {
    struct List {
      void* data;
      List* next;
      List* prev;
    };
    const auto chooserType = call<std::size_t (*)()>(gtk_, "gtk_file_chooser_get_type")();
    const auto isA = call<int (*)(void*, std::size_t)>(gtk_, "g_type_check_instance_is_a");
    const auto visible = call<int (*)(void*)>(gtk_, "gtk_widget_get_visible");
    List* windows = call<List* (*)()>(gtk_, "gtk_window_list_toplevels")();
    void* found = nullptr;
    for (List* item = windows; item; item = item->next)
      if (!found && isA(item->data, chooserType) && visible(item->data)) found = item->data;
    call<void (*)(List*)>(gtk_, "g_list_free")(windows);
    return found;
  }
  bool asksBeforeReplacing(void* chooser) const {
    return call<int (*)(void*)>(gtk_, "gtk_file_chooser_get_do_overwrite_confirmation")(chooser) != 0;
  }
  // Goes to `folder`, types `name` and presses the accept button.
  void save(void* chooser, const fs::path& folder, const std::string& name) const {
    call<int (*)(void*, const char*)>(gtk_, "gtk_file_chooser_set_current_folder")(chooser, folder.c_str());
    QTest::qWait(200);
    call<void (*)(void*, const char*)>(gtk_, "gtk_file_chooser_set_current_name")(chooser, name.c_str());
    constexpr int kResponseOk = -5;
    call<void (*)(void*, int)>(gtk_, "gtk_dialog_response")(chooser, kResponseOk);
  }

 private:
  template <class Function>
  static Function call(void* library, const char* name) {
    void* symbol = ::dlsym(library, name);
    if (!symbol) throw std::runtime_error(std::string("GTK lacks ") + name);
    return reinterpret_cast<Function>(symbol);
  }
  void* gtk_;
};

class DesktopSavePanel : public testing::ExportWindowTest {
 protected:
  DesktopSavePanel() : ExportWindowTest("ot_entry_desktop_panel_tests") {
    // The desktop's panels: GTK's, through Qt's platform theme (before the application starts).
    ::setenv("QT_QPA_PLATFORMTHEME", "gtk3", 1);
  }
  void* openChooser(const char* format) {
    clickExportInSheet(format);
    void* chooser = nullptr;
    if (!gtkChooser().loaded()) {
      ADD_FAILURE() << "Qt's GTK platform theme did not load GTK";
      return nullptr;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return (chooser = gtk->shown()) != nullptr; }, 30000)) << "no GTK file chooser";
    EXPECT_FALSE(testing::openPanel(window)) << "Qt drew its own panel";
    return chooser;
  }
  GtkChooser& gtkChooser() {
    if (!gtk) gtk.emplace();
    return *gtk;
  }
  std::optional<GtkChooser> gtk;
};

// Fault: a "#" or "?" in a folder or file name saved somewhere else.
TEST_P(DesktopSavePanel, WritesEveryNameExactlyWhereTheChooserWasLeft) {
  struct Place {
    const char* folder;
    const char* typed;
    fs::path written;
  };
  const Place places[] = {
      {"C# work", "Scan #2", "C# work/Scan #2.ply"},
      {"Why?", "what? really", "Why?/what? really.ply"},
      {"100% done", "50%25 off", "100% done/50%25 off.ply"},
      {"Ünïcødé 日本", "Åbo 東京", "Ünïcødé 日本/Åbo 東京.ply"},
      {".dotted", ".hidden scan", ".dotted/.hidden scan.ply"},
  };
  std::set<fs::path> expected;
  for (const Place& place : places) {
    SCOPED_TRACE(place.folder);
    fs::create_directories(documents / place.folder);
    void* chooser = openChooser("ply");
    ASSERT_TRUE(chooser);
    gtk->save(chooser, documents / place.folder, place.typed);
    OT_WAIT_FOR(!viewer->isExporting() && !viewer->isShowingExportSheet());
    expected.insert(place.written);
    EXPECT_EQ(documentFiles(), expected);
    EXPECT_EQ(viewer->overlayStatusMessage().toStdString(), "Exported " + place.written.filename().string());
  }
}

// Fault: a file already there was replaced without asking.
// GTK's chooser does not ask (the application does, once); declining keeps the file, confirming
// replaces it.
TEST_P(DesktopSavePanel, TheApplicationAsksOnceBeforeReplacing) {
  const fs::path taken = documents / "Dunes.ply";
  std::ofstream(taken) << "keep me";
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "declined");
    void* chooser = openChooser("ply");
    ASSERT_TRUE(chooser);
    EXPECT_FALSE(gtk->asksBeforeReplacing(chooser));
    gtk->save(chooser, documents, "Dunes.ply");
    OT_WAIT_FOR(viewer->isAskingToReplace());
    OT_WAIT_FOR(testing::findItem(window, "confirmationMessage")->isVisible());
    testing::screenshot(window, QString("export-replace-question-desktop-%1.png").arg(scheme()));
    testing::clickItem(window, testing::findItem(window, confirm ? "confirmationConfirm" : "confirmationCancel"));
    OT_WAIT_FOR(!viewer->isAskingToReplace() && !viewer->isExporting());
    if (confirm) {
      OT_WAIT_FOR(!viewer->isShowingExportSheet());
      EXPECT_EQ(readSplatPLY(taken).splats, readSplatPLY(splat).splats);
      EXPECT_EQ(viewer->overlayStatusMessage(), "Exported Dunes.ply");
    } else {
      std::ifstream kept(taken);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
      EXPECT_TRUE(viewer->isShowingExportSheet());
      viewer->cancelExportSheet();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, DesktopSavePanel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace ot
