/*
 * Gives QML the theme's colours, fonts, glyphs and shapes through one object for the whole
 * process, and readies engines to use it. The colour properties read the palette of the current
 * scheme, so setDark has only to change the flag and emit schemeChanged for bindings to read them
 * again. Most other calls pass straight to the functions of ot::theme. useTamrikTheme comes before
 * any QML that imports the module, then installTamrikToolTip for each engine.
 */
#include "app/ui/shell/theme/tamrik_theme.h"

#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlEngine>

#include "app/common/logger.h"
#include "app/ui/shell/theme/rounded_shape.h"
#include "app/ui/shell/theme/symbols.h"
#include "app/ui/shell/theme/unbroken_name.h"

// Generated with the QML module; referenced below so the static library's registration links.
void qml_register_types_OrvaleTamrik_Theme();

namespace ot {

TamrikTheme::TamrikTheme(QObject* parent) : QObject(parent) {}

// Made on the first call and never deleted, so pointers to it stay valid until the process ends.
TamrikTheme* TamrikTheme::instance() {
  static TamrikTheme* const theme = new TamrikTheme(nullptr);
  return theme;
}

// The QML engine finds this function by its name and signature and calls it instead of a
// constructor. The arguments go unused because every engine gets the same object.
TamrikTheme* TamrikTheme::create(QQmlEngine*, QJSEngine*) {
  TamrikTheme* theme = instance();
  // The process keeps the one instance; no engine may delete it.
  QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
  return theme;
}

void TamrikTheme::setDark(bool dark) {
  if (dark == dark_) return;
  // Set before the signal, because bindings that react to it read the new value straight away.
  dark_ = dark;
  emit schemeChanged();
}

void TamrikTheme::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  emit reduceMotionChanged();
}

QString TamrikTheme::symbolFontFamily() const { return theme::symbolFontFamily(); }

QFont TamrikTheme::buttonLabelFont() const {
  QFont font(fontFamily());
  // Sized in pixels, not points, so the font's size does not depend on the screen's reported DPI.
  font.setPixelSize(theme::calloutSize);
  font.setWeight(QFont::Medium);
  return font;
}

QFont TamrikTheme::monospacedDigitFont(int pixelSize) const {
  // Qt 6.4 cannot ask a font for its tabular-figures feature, so the digits are measured.
  static const bool textDigitsAreEven = [&] {
    // Measured large, where a difference between digits shows clearly. The answer is found once
    // and then used for every pixelSize.
    QFont probe(fontFamily());
    probe.setPixelSize(64);
    const QFontMetricsF metrics(probe);
    // The width of "0" is the reference: the first digit that differs from it selects the " Mono"
    // family.
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit)
      if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) return false;
    return true;
  }();
  QFont font(textDigitsAreEven ? fontFamily() : fontFamily() + QStringLiteral(" Mono"));
  font.setPixelSize(pixelSize);
  return font;
}

bool TamrikTheme::roundedRectContains(qreal width, qreal height, qreal radius, QPointF point) const {
  // For a 100 by 40 shape with radius 8, the point (1, 1) is 7 and 7 from the corner's centre: 98
  // is more than 64, so it is outside. (3, 3) gives 50 and is inside.
  return theme::roundedRectContains(QSizeF(width, height), radius, point);
}

QFont TamrikTheme::badgeFont() const {
  QFont font(fontFamily());
  font.setPixelSize(theme::badgeSize);
  font.setWeight(QFont::DemiBold);
  // Absolute spacing adds 0.8 pixels after each letter, whatever the font size.
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  return font;
}

QColor TamrikTheme::colorIn(const QString& name, bool dark) const {
  // Follows the argument and not dark_, so a change of the window's scheme leaves the result as it
  // was.
  const theme::Palette& p = theme::palette(dark);
  static const std::pair<const char*, QColor theme::Palette::*> fields[] = {
      {"panelFill", &theme::Palette::panelFill},
      {"hairline", &theme::Palette::hairline},
      {"controlFill", &theme::Palette::controlFill},
      {"controlFillResting", &theme::Palette::controlFillResting},
      {"primaryFill", &theme::Palette::primaryFill},
      {"primaryFillPressed", &theme::Palette::primaryFillPressed},
      {"primaryLabel", &theme::Palette::primaryLabel},
      {"hoverShadow", &theme::Palette::hoverShadow},
      {"hoverBorderProminent", &theme::Palette::hoverBorderProminent},
      {"hoverBorder", &theme::Palette::hoverBorder},
      {"badgeLabel", &theme::Palette::badgeLabel},
      {"badgeFill", &theme::Palette::badgeFill},
      {"badgeStroke", &theme::Palette::badgeStroke},
      {"sheetDim", &theme::Palette::sheetDim},
      {"windowBackground", &theme::Palette::windowBackground},
      {"primaryText", &theme::Palette::primaryText},
      {"secondaryText", &theme::Palette::secondaryText},
      {"reviewBackground", &theme::Palette::reviewBackground},
      {"reviewBar", &theme::Palette::reviewBar},
      {"reviewPanel", &theme::Palette::reviewPanel},
      {"reviewPanelBorder", &theme::Palette::reviewPanelBorder},
      {"reviewWell", &theme::Palette::reviewWell},
      {"reviewSecondary", &theme::Palette::reviewSecondary},
      {"accent", &theme::Palette::accent},
      {"systemGreen", &theme::Palette::systemGreen},
      {"systemOrange", &theme::Palette::systemOrange},
      {"warningText", &theme::Palette::warningText},
      {"systemRed", &theme::Palette::systemRed},
      {"errorText", &theme::Palette::errorText},
      {"destructiveFill", &theme::Palette::destructiveFill},
  };
  for (const auto& [fieldName, field] : fields) {
    // The table holds pointers to members, so one list serves both schemes: p decides which
    // palette the field is read from. Names must match in case.
    if (name == QLatin1String(fieldName)) return p.*field;
  }
  return QColor(Qt::transparent);
}

QString TamrikTheme::glyph(const QString& symbol) const { return theme::symbolGlyph(symbol.toStdString()); }

QString TamrikTheme::withFittedNames(const QString& text, const QStringList& names, const QFont& font, double width) const {
  return theme::withFittedNames(text, names, font, width);
}

QColor TamrikTheme::reviewStateColor(int state) const {
  switch (state) {
    case 0: return palette().systemGreen;
    case 1: return palette().systemOrange;
    // Takes every value other than 0 and 1, so an unexpected state shows red and never passes for
    // connected.
    default: return palette().systemRed;
  }
}

void installTamrikToolTip(QQmlEngine& engine) {
  // Qt Quick Controls make the one tooltip that every item's attached ToolTip shows on first use,
  // from the style, and keep it in this engine property: one made here first is the one they use.
  static constexpr char sharedToolTip[] = "_q_QQuickToolTip";
  // A tooltip already in place stays, whether from an earlier call here or from the controls, so
  // this must run before the first one is shown.
  if (engine.property(sharedToolTip).isValid()) return;
  QQmlComponent component(&engine);
  component.setData("import OrvaleTamrik.Theme\nPlainToolTip {}", QUrl());
  QObject* tip = component.create();
  // On failure the property stays unset, and the controls make their own tooltip as usual.
  if (!tip) {
    Logger("ui", "theme").error("The theme's tooltip could not be made: " + component.errorString().toStdString());
    return;
  }
  // The engine becomes the owner, so the tooltip outlives the local component and is deleted with
  // the engine.
  tip->setParent(&engine);
  engine.setProperty(sharedToolTip, QVariant::fromValue(tip));
}

void useTamrikTheme() {
  // Referencing the generated registration links its object file, whose static registration
  // announces the module to every engine.
  volatile auto registration = &qml_register_types_OrvaleTamrik_Theme;
  (void)registration;
  // Called for its effect: the font is loaded now, before a view first asks for it.
  theme::symbolFontFamily();
}

}  // namespace ot
