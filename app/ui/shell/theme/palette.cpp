/*
 * Builds the two colour tables of the shell, dark and light, and hands out one by the scheme asked
 * for. Each table is filled field by field from a few helpers that turn fractions into colours,
 * and some fields derive from others set earlier in the same function, so those assignments keep
 * their order. A new field needs a value in both makers.
 */
#include "app/ui/shell/theme/palette.h"

namespace ot::theme {
namespace {

// Components and opacity run from 0 to 1, unlike the 0 to 255 integers given to QColor directly
// below.
QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// A colour with a further opacity applied: the two opacities multiply.
QColor withOpacity(QColor c, double opacity) {
  c.setAlphaF(float(c.alphaF() * opacity));
  return c;
}

Palette makeDark() {
  Palette p;
  p.panelFill = rgb(0.075, 0.078, 0.084);
  p.hairline = white(0.12);
  p.controlFill = white(0.055);
  // Reads controlFill, so it comes after it: 0.055 * 0.72 leaves an opacity of about 0.04.
  p.controlFillResting = withOpacity(p.controlFill, 0.72);
  p.primaryFill = white(1);
  p.primaryFillPressed = white(0.78);
  p.primaryLabel = black(1);
  p.hoverShadow = black(0.24);
  p.hoverBorderProminent = white(0.42);
  p.hoverBorder = withOpacity(accentColor(), 0.52);
  p.badgeLabel = white(0.82);
  p.badgeFill = white(0.075);
  p.badgeStroke = white(0.16);
  p.sheetDim = black(0.55);
  p.windowBackground = rgb(0.035, 0.037, 0.040);
  p.primaryText = white(1);
  p.secondaryText = white(0.58);
  p.reviewBackground = rgb(0.035, 0.037, 0.040);
  p.reviewBar = rgb(0.075, 0.078, 0.084);
  p.reviewPanel = rgb(0.11, 0.11, 0.115);
  p.reviewPanelBorder = white(0.12);
  p.reviewWell = white(0.055);
  p.reviewSecondary = white(0.58);
  p.accent = accentColor();
  // The desktop's system colours in their dark rendition.
  p.systemGreen = QColor(48, 209, 88);
  p.systemOrange = QColor(255, 159, 10);
  p.warningText = p.systemOrange;
  p.systemRed = QColor(255, 69, 58);
  p.errorText = QColor(255, 105, 97);
  // The same red in both schemes; white words on it reach a contrast of about 5.9:1.
  p.destructiveFill = QColor(196, 30, 28);
  p.systemBlue = QColor(10, 132, 255);
  return p;
}

Palette makeLight() {
  Palette p;
  p.panelFill = white(1);
  p.hairline = black(0.12);
  p.controlFill = black(0.035);
  p.controlFillResting = withOpacity(p.controlFill, 0.9);
  p.primaryFill = black(1);
  p.primaryFillPressed = black(0.78);
  p.primaryLabel = white(1);
  p.hoverShadow = black(0.12);
  p.hoverBorderProminent = white(0.42);
  p.hoverBorder = withOpacity(accentColor(), 0.52);
  p.badgeLabel = black(0.62);
  p.badgeFill = black(0.045);
  p.badgeStroke = black(0.12);
  p.sheetDim = black(0.22);
  p.windowBackground = rgb(0.968, 0.960, 0.935);
  p.primaryText = black(1);
  p.secondaryText = black(0.55);
  p.reviewBackground = rgb(0.968, 0.960, 0.935);
  p.reviewBar = white(1);
  p.reviewPanel = rgb(0.985, 0.98, 0.965);
  p.reviewPanelBorder = black(0.12);
  p.reviewWell = black(0.035);
  p.reviewSecondary = black(0.55);
  p.accent = accentColor();
  p.systemGreen = QColor(52, 199, 89);
  p.systemOrange = QColor(255, 149, 0);
  // Darker than systemOrange, which the dark scheme reuses here: on white this gives about 5.5:1,
  // systemOrange only about 2.2:1.
  p.warningText = QColor(170, 78, 0);
  p.systemRed = QColor(255, 59, 48);
  p.errorText = QColor(196, 30, 28);
  p.destructiveFill = QColor(196, 30, 28);
  p.systemBlue = QColor(0, 122, 255);
  return p;
}

}  // namespace

QColor accentColor() { return rgb(0, 0.478, 1); }
QColor white(double opacity) { return rgb(1, 1, 1, opacity); }
QColor black(double opacity) { return rgb(0, 0, 0, opacity); }

// The first call builds both tables, whichever is asked for; the returned reference stays valid
// until the program's static objects are destroyed.
const Palette& palette(bool dark) {
  static const Palette darkPalette = makeDark();
  static const Palette lightPalette = makeLight();
  return dark ? darkPalette : lightPalette;
}

}  // namespace ot::theme
