/*
 * Gives each test a current OpenGL context on its own offscreen surface, while one QGuiApplication
 * serves the whole process. SetUp builds both anew before the test body runs, and a failed
 * assertion there skips the body. TearDown still runs in that case, hence its null check.
 */
#pragma once
// An OpenGL 4.5 core context for the viewer's GL tests (run under Xvfb on the xcb platform).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <memory>

namespace ot::testing {

inline QSurfaceFormat viewerSurfaceFormat() {
  QSurfaceFormat format;
  format.setVersion(4, 5);
  format.setProfile(QSurfaceFormat::CoreProfile);
  return format;
}

class GLTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QGuiApplication::instance()) {
      // QGuiApplication keeps references to argc and argv, so these must outlive this function.
      static int argc = 1;
      static char name[] = "ot_viewer_gl_tests";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);
    }
  }
  void SetUp() override {
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(viewerSurfaceFormat());
    surface_->create();
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(viewerSurfaceFormat());
    ASSERT_TRUE(context_->create());
    ASSERT_TRUE(context_->makeCurrent(surface_.get()));
    ASSERT_GE(context_->format().majorVersion() * 10 + context_->format().minorVersion(), 45);
  }
  void TearDown() override {
    if (context_) context_->doneCurrent();
  }
  // Declared before context_, so it is destroyed after the context that used it.
  std::unique_ptr<QOffscreenSurface> surface_;
  std::unique_ptr<QOpenGLContext> context_;
};

}  // namespace ot::testing
