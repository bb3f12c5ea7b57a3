#pragma once
// Creates the application's one main window from its QML module, drawing `model`.

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace ot {

class MainWindowModel;

// Loads the main window into `engine`; returns it, or nullptr when the QML failed to load.
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, MainWindowModel& model);

}  // namespace ot
