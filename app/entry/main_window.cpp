#include "app/entry/main_window.h"

namespace ot {

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine) {
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/OrvaleTamrik/Entry/qml/Main.qml")));
  if (engine.rootObjects().isEmpty()) return nullptr;
  return qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

}  // namespace ot
