#pragma once
// Creates the application's one main window from its QML module.

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace ot {

// Loads the main window into `engine`; returns it, or nullptr when the QML failed to load.
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine);

}  // namespace ot
