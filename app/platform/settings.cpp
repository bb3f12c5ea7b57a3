/*
 * Opens the QSettings behind each kind of store and keeps one store, built on first call, as the
 * shared defaults.
 */
#include "app/platform/settings.h"

namespace ot {

QSettingsStore::QSettingsStore()
    : settings_(std::make_unique<QSettings>(QStringLiteral("Orvale"), QStringLiteral("Orvale Tamrik"))) {}

QSettingsStore::QSettingsStore(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

Settings& userDefaults() {
  static QSettingsStore store;
  return store;
}

}  // namespace ot
