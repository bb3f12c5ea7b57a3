#pragma once
// TamrikTheme: the palette, text styles and symbol glyphs as one QML singleton. The main window
// sets `dark` from the appearance mode; every themed view reads its colours from here at each
// draw, so a change of scheme recolours everything at once. QML never writes colour literals.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/ui/shell/theme/palette.h"

class QQmlEngine;
class QJSEngine;

namespace ot {

class TamrikTheme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY schemeChanged)
  // The reduce-motion accessibility setting: photo changes without animation, no automatic cycling.
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
#define OT_THEME_COLOR(name) Q_PROPERTY(QColor name READ name NOTIFY schemeChanged)
  OT_THEME_COLOR(panelFill)
  OT_THEME_COLOR(hairline)
  OT_THEME_COLOR(controlFill)
  OT_THEME_COLOR(controlFillResting)
  OT_THEME_COLOR(primaryFill)
  OT_THEME_COLOR(primaryFillPressed)
  OT_THEME_COLOR(primaryLabel)
  OT_THEME_COLOR(hoverShadow)
  OT_THEME_COLOR(hoverBorderProminent)
  OT_THEME_COLOR(hoverBorder)
  OT_THEME_COLOR(badgeLabel)
  OT_THEME_COLOR(badgeFill)
  OT_THEME_COLOR(badgeStroke)
  OT_THEME_COLOR(sheetDim)
  OT_THEME_COLOR(windowBackground)
  OT_THEME_COLOR(primaryText)
  OT_THEME_COLOR(secondaryText)
  OT_THEME_COLOR(reviewBackground)
  OT_THEME_COLOR(reviewBar)
  OT_THEME_COLOR(reviewPanel)
  OT_THEME_COLOR(reviewPanelBorder)
  OT_THEME_COLOR(reviewWell)
  OT_THEME_COLOR(reviewSecondary)
  OT_THEME_COLOR(accent)
  OT_THEME_COLOR(systemGreen)
  OT_THEME_COLOR(systemOrange)
  OT_THEME_COLOR(warningText)
  OT_THEME_COLOR(systemRed)
  OT_THEME_COLOR(errorText)
  OT_THEME_COLOR(destructiveFill)
  OT_THEME_COLOR(systemBlue)
#undef OT_THEME_COLOR

  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
  Q_PROPERTY(QString symbolFontFamily READ symbolFontFamily CONSTANT)
  Q_PROPERTY(int title2Size READ title2Size CONSTANT)
  Q_PROPERTY(int title3Size READ title3Size CONSTANT)
  Q_PROPERTY(int bodySize READ bodySize CONSTANT)
  Q_PROPERTY(int calloutSize READ calloutSize CONSTANT)
  Q_PROPERTY(int footnoteSize READ footnoteSize CONSTANT)
  Q_PROPERTY(int captionSize READ captionSize CONSTANT)
  Q_PROPERTY(int badgeSize READ badgeSize CONSTANT)
  Q_PROPERTY(double cornerRadius READ cornerRadius CONSTANT)
  Q_PROPERTY(QFont buttonLabelFont READ buttonLabelFont CONSTANT)
  Q_PROPERTY(QFont badgeFont READ badgeFont CONSTANT)

 public:
  // No default constructor: QML takes the one instance through create().
  explicit TamrikTheme(QObject* parent);

  // The one instance, shared by every QML engine of the process and by C++.
  static TamrikTheme* instance();
  static TamrikTheme* create(QQmlEngine*, QJSEngine*);

  bool dark() const { return dark_; }
  void setDark(bool dark);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);
  const theme::Palette& palette() const { return theme::palette(dark_); }

#define OT_THEME_COLOR(name) QColor name() const { return palette().name; }
  OT_THEME_COLOR(panelFill)
  OT_THEME_COLOR(hairline)
  OT_THEME_COLOR(controlFill)
  OT_THEME_COLOR(controlFillResting)
  OT_THEME_COLOR(primaryFill)
  OT_THEME_COLOR(primaryFillPressed)
  OT_THEME_COLOR(primaryLabel)
  OT_THEME_COLOR(hoverShadow)
  OT_THEME_COLOR(hoverBorderProminent)
  OT_THEME_COLOR(hoverBorder)
  OT_THEME_COLOR(badgeLabel)
  OT_THEME_COLOR(badgeFill)
  OT_THEME_COLOR(badgeStroke)
  OT_THEME_COLOR(sheetDim)
  OT_THEME_COLOR(windowBackground)
  OT_THEME_COLOR(primaryText)
  OT_THEME_COLOR(secondaryText)
  OT_THEME_COLOR(reviewBackground)
  OT_THEME_COLOR(reviewBar)
  OT_THEME_COLOR(reviewPanel)
  OT_THEME_COLOR(reviewPanelBorder)
  OT_THEME_COLOR(reviewWell)
  OT_THEME_COLOR(reviewSecondary)
  OT_THEME_COLOR(accent)
  OT_THEME_COLOR(systemGreen)
  OT_THEME_COLOR(systemOrange)
  OT_THEME_COLOR(warningText)
  OT_THEME_COLOR(systemRed)
  OT_THEME_COLOR(errorText)
  OT_THEME_COLOR(destructiveFill)
  OT_THEME_COLOR(systemBlue)
#undef OT_THEME_COLOR

  QString fontFamily() const { return QStringLiteral("DejaVu Sans"); }
  QString symbolFontFamily() const;
  int title2Size() const { return theme::title2Size; }
  int title3Size() const { return theme::title3Size; }
  int bodySize() const { return theme::bodySize; }
  int calloutSize() const { return theme::calloutSize; }
  int footnoteSize() const { return theme::footnoteSize; }
  int captionSize() const { return theme::captionSize; }
  int badgeSize() const { return theme::badgeSize; }
  double cornerRadius() const { return theme::cornerRadius; }
  QFont buttonLabelFont() const;
  QFont badgeFont() const;
  // The text font at `pixelSize` with digits of one width, for figures that change in place (a
  // size that grows must not make its line jitter): the text font itself when its digits are
  // already of one width, else the monospaced face of its family.
  Q_INVOKABLE QFont monospacedDigitFont(int pixelSize) const;
  // Whether `point` lies in the rounded rectangle of that size and corner radius (the hit shape
  // of rounded controls).
  Q_INVOKABLE bool roundedRectContains(qreal width, qreal height, qreal radius, QPointF point) const;

  // A palette colour by name in a given scheme, for surfaces that keep one scheme whatever the
  // window's (a badge on a dark surface). Unknown names give a transparent colour.
  Q_INVOKABLE QColor colorIn(const QString& name, bool dark) const;
  // The glyph text of a symbol name; empty (and logged once) for a name the table lacks.
  Q_INVOKABLE QString glyph(const QString& symbol) const;
  // The colour of a review verdict: 0 connected (green), 1 review (orange), 2 gap (red).
  Q_INVOKABLE QColor reviewStateColor(int state) const;
  // `text` with each of `names` kept on one line of `width` in `font`, shortened in its middle
  // where it is wider, paths broken only after a "/" (unbroken_name.h).
  Q_INVOKABLE QString withFittedNames(const QString& text, const QStringList& names, const QFont& font, double width) const;

 signals:
  void schemeChanged();
  void reduceMotionChanged();

 private:
  bool dark_ = false;
  bool reduceMotion_ = false;
};

// Makes the theme's QML module (OrvaleTamrik.Theme) and its icon font available to every QML
// engine of the process. Call once before loading QML that imports it.
void useTamrikTheme();

// Makes the theme's tooltip (PlainToolTip) the one every attached tooltip of `engine` shows
// (ToolTip.text on any item), instead of the controls' style's own. Call before loading QML.
void installTamrikToolTip(QQmlEngine& engine);

}  // namespace ot
