/*
 * Turns the appearance mode into text and back, and settles it to dark or light, with system as
 * the fallback in each.
 */
#include "app/ui/shell/appearance.h"

namespace ot {

// Matching is exact and case-sensitive: "Dark" gives system.
TamrikAppearanceMode parseAppearanceMode(const QString& text) {
  if (text == QLatin1String("light")) return TamrikAppearanceMode::light;
  if (text == QLatin1String("dark")) return TamrikAppearanceMode::dark;
  return TamrikAppearanceMode::system;
}

// These names must stay the ones parseAppearanceMode accepts, or a saved choice reads back as
// system.
QString appearanceModeName(TamrikAppearanceMode mode) {
  switch (mode) {
    case TamrikAppearanceMode::light: return QStringLiteral("light");
    case TamrikAppearanceMode::dark: return QStringLiteral("dark");
    case TamrikAppearanceMode::system: break;
  }
  return QStringLiteral("system");
}

bool isDarkAppearance(TamrikAppearanceMode mode, bool systemIsDark) {
  switch (mode) {
    case TamrikAppearanceMode::light: return false;
    case TamrikAppearanceMode::dark: return true;
    // Only here does systemIsDark count.
    case TamrikAppearanceMode::system: break;
  }
  return systemIsDark;
}

}  // namespace ot
