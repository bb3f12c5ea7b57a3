#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include "app/entry/main_window.h"

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName("Orvale Tamrik");
  QGuiApplication::setOrganizationName("Orvale");
  QQmlApplicationEngine engine;
  if (!ot::loadMainWindow(engine)) return 1;
  return QGuiApplication::exec();
}
