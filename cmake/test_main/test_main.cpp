// The main() of every test program. GUI tests run on Qt's offscreen platform with the software
// scene graph unless the caller chose a display on purpose (QT_QPA_PLATFORM already set).
#include <cstdlib>
#include <gtest/gtest.h>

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
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
