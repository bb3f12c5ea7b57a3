// The main() of every test program. GUI tests run on Qt's offscreen platform with the software
// scene graph unless the caller chose a display on purpose (QT_QPA_PLATFORM already set).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <gtest/gtest.h>

#if defined(OT_GUI_TEST) || defined(OT_XVFB_TEST)
#include "app/platform/worker_threads.h"
#endif
#if defined(OT_XVFB_TEST)
#include "cmake/test_main/x_server_arguments.h"
#endif

// LeakSanitizer's own hook (read only in sanitizer builds): blocks that system libraries keep for
// the life of the process and never free, reported as leaks by every program that uses them and
// not ours: fontconfig's pattern and character-set caches (every program that draws text),
// libdbus's connection data (Qt's session bus), the pages of Qt Quick's binding-guard pool (the
// engine keeps a page while any guard on it is held, and its last windows' guards are let go
// only after it), the media backend's PulseAudio and GLib blocks (every window that plays a
// video), the HEVC encoder's tables that libheif's writer leaves behind (the HEIC fixtures), and
// the message OpenImageIO's PNG reader copies before libpng jumps out of a file cut short.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libpulse.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libx265.so\n"
         "leak:OpenImageIO_v2_4::ImageInput::geterror\n"
         "leak:QQmlPropertyCapture::capture\n";
}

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

#if defined(OT_GUI_TEST) || defined(OT_XVFB_TEST)
// Qt compiles the shaders of the graphical effects at run time into a cache below the user's
// cache folder, named by the program, and writes those files in place: two processes of one test
// program (its dark and light cases run side by side) read each other's half-written shader, and
// Qt crashed on it. Each GUI test program caches in its own temporary folder instead. The
// compute device's kernel cache and the OpenGL driver's shader cache, written safely by many
// processes at once, stay where they were, shared by every run.
void usePrivateCacheFolder(const std::string& temporaryFolder) {
  if (temporaryFolder.empty()) return;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::string shared = cache && *cache ? cache : std::string(home && *home ? home : "/tmp") + "/.cache";
  ::setenv("POCL_CACHE_DIR", (shared + "/pocl/kcache").c_str(), 0);
  ::setenv("MESA_SHADER_CACHE_DIR", shared.c_str(), 0);
  const std::string own = temporaryFolder + "/cache";
  std::error_code ignored;
  std::filesystem::create_directories(own, ignored);
  ::setenv("XDG_CACHE_HOME", own.c_str(), 1);
}
#endif

#if defined(OT_XVFB_TEST)
// A program of real windows runs itself again under an X server of its own that xvfb-run starts,
// unless it already runs under one (OT_TEST_DISPLAY_READY) or only lists its tests: the build
// lists the tests of every program as it links them, and starting a server for each list would
// cost the build a second and more a program.
void runUnderAnXServerOfItsOwn(int argc, char** argv) {
  if (std::getenv("OT_TEST_DISPLAY_READY")) return;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--gtest_list_tests") return;
  ::setenv("OT_TEST_DISPLAY_READY", "1", 1);
  std::string self = "/proc/self/exe";
  std::error_code error;
  if (const auto program = std::filesystem::read_symlink(self, error); !error) self = program.string();
  std::vector<char*> arguments = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                  const_cast<char*>(ot::testing::kXServerArguments), self.data()};
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  ::execvp("xvfb-run", arguments.data());
  std::perror("xvfb-run");
  std::exit(127);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(OT_XVFB_TEST)
  runUnderAnXServerOfItsOwn(argc, argv);
  // Real windows on the X server that xvfb-run started, drawn with OpenGL.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("QT_QUICK_BACKEND");
#elif defined(OT_GUI_TEST)
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
#endif
  ::setenv("OT_SOURCE_DIR", OT_SOURCE_DIR.c_str(), 0);
  ::setenv("OT_BUILD_DIR", OT_BUILD_DIR.c_str(), 0);
  const std::string temporaryFolder = makePrivateTemporaryFolder();
#if defined(OT_GUI_TEST) || defined(OT_XVFB_TEST)
  usePrivateCacheFolder(temporaryFolder);
#endif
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
