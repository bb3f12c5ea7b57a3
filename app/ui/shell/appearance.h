#pragma once
// The appearance the user chose in the settings, kept in the user defaults as its raw text.

#include <QString>

namespace ot {

enum class TamrikAppearanceMode { system, light, dark };

inline constexpr char appearanceModeKey[] = "TamrikAppearanceMode";

// "system", "light", "dark"; any other text counts as system.
TamrikAppearanceMode parseAppearanceMode(const QString& text);
QString appearanceModeName(TamrikAppearanceMode mode);
// Whether the mode draws dark, given whether the system draws dark.
bool isDarkAppearance(TamrikAppearanceMode mode, bool systemIsDark);

}  // namespace ot
