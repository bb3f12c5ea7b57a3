// The main() of every test program. GUI tests run on Qt's offscreen platform with the software
// scene graph unless the caller chose a display on purpose (QT_QPA_PLATFORM already set).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <gtest/gtest.h>

#if defined(OT_GUI_TEST) || defined(OT_XVFB_TEST)
#include "app/platform/worker_threads.h"
#endif

namespace {

// Each test program works in a temporary folder of its own, removed when the program ends, so
// what its tests leave in temporary files never piles up on the machine run after run. Child
// processes (tools, death tests, xvfb-run's client) inherit it through TMPDIR.
std::string makePrivateTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ot-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  ::setenv("TMPDIR", pattern.c_str(), 1);
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(OT_XVFB_TEST)
  // Real windows on the X server that xvfb-run started, drawn with OpenGL.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("QT_QUICK_BACKEND");
#elif defined(OT_GUI_TEST)
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
#endif
  ::setenv("OT_SOURCE_DIR", OT_SOURCE_DIR, 0);
  ::setenv("OT_BUILD_DIR", OT_BUILD_DIR, 0);
  const std::string temporaryFolder = makePrivateTemporaryFolder();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
#if defined(OT_GUI_TEST) || defined(OT_XVFB_TEST)
  // Views of a finished test may have left work on a pool (an image provider that Qt keeps for a
  // pending reply): it ends here, before the static objects it uses are destroyed.
  ot::finishWorkerThreads();
#endif
  if (!temporaryFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temporaryFolder, ignored);
  }
  return status;
}
