#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRawFont>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/ui/shell/theme/tests/contrast.h"
#include "app/ui/shell/theme/tests/line_breaks.h"
#include "app/ui/shell/theme/tests/theme_application.h"

#include "app/common/logger.h"
#include "app/ui/shell/theme/rounded_shape.h"
#include "app/ui/shell/theme/symbols.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/shell/theme/unbroken_name.h"

namespace ot {
namespace {

QGuiApplication& application() { return testing::themeTestApplication(); }

struct Rgba {
  double r, g, b, a;
};

void expectColor(const QColor& actual, Rgba expected, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(actual.redF(), expected.r, 1e-3);
  EXPECT_NEAR(actual.greenF(), expected.g, 1e-3);
  EXPECT_NEAR(actual.blueF(), expected.b, 1e-3);
  EXPECT_NEAR(actual.alphaF(), expected.a, 1e-3);
}

TEST(Palette, HoldsEveryValueInBothSchemes) {
  const Rgba white{1, 1, 1, 1}, black{0, 0, 0, 1};
  auto w = [](double a) { return Rgba{1, 1, 1, a}; };
  auto k = [](double a) { return Rgba{0, 0, 0, a}; };
  struct Row {
    const char* name;
    QColor theme::Palette::*field;
    Rgba dark, light;
  };
  const Row rows[] = {
      {"panelFill", &theme::Palette::panelFill, {0.075, 0.078, 0.084, 1}, white},
      {"hairline", &theme::Palette::hairline, w(0.12), k(0.12)},
      {"controlFill", &theme::Palette::controlFill, w(0.055), k(0.035)},
      // The resting fill is the pressed fill with a second opacity applied: the two multiply.
      {"controlFillResting", &theme::Palette::controlFillResting, w(0.055 * 0.72), k(0.035 * 0.9)},
      {"primaryFill", &theme::Palette::primaryFill, white, black},
      {"primaryFillPressed", &theme::Palette::primaryFillPressed, w(0.78), k(0.78)},
      {"primaryLabel", &theme::Palette::primaryLabel, black, white},
      {"hoverShadow", &theme::Palette::hoverShadow, k(0.24), k(0.12)},
      {"hoverBorderProminent", &theme::Palette::hoverBorderProminent, w(0.42), w(0.42)},
      {"hoverBorder", &theme::Palette::hoverBorder, {0, 0.478, 1, 0.52}, {0, 0.478, 1, 0.52}},
      {"badgeLabel", &theme::Palette::badgeLabel, w(0.82), k(0.62)},
      {"badgeFill", &theme::Palette::badgeFill, w(0.075), k(0.045)},
      {"badgeStroke", &theme::Palette::badgeStroke, w(0.16), k(0.12)},
      {"sheetDim", &theme::Palette::sheetDim, k(0.55), k(0.22)},
      {"windowBackground", &theme::Palette::windowBackground, {0.035, 0.037, 0.04, 1}, {0.968, 0.96, 0.935, 1}},
      {"secondaryText", &theme::Palette::secondaryText, w(0.58), k(0.55)},
      {"reviewPanel", &theme::Palette::reviewPanel, {0.11, 0.11, 0.115, 1}, {0.985, 0.98, 0.965, 1}},
      {"reviewWell", &theme::Palette::reviewWell, w(0.055), k(0.035)},
      {"accent", &theme::Palette::accent, {0, 0.478, 1, 1}, {0, 0.478, 1, 1}},
  };
  TamrikTheme themeObject(nullptr);
  for (const Row& row : rows) {
    expectColor(theme::palette(true).*row.field, row.dark, row.name);
    expectColor(theme::palette(false).*row.field, row.light, row.name);
    // QML's name lookup gives the same values.
    expectColor(themeObject.colorIn(row.name, true), row.dark, row.name);
    expectColor(themeObject.colorIn(row.name, false), row.light, row.name);
  }
  EXPECT_EQ(themeObject.colorIn("noSuchColour", true).alpha(), 0);
}

// Fault: "Video that cannot be read" was drawn in the system orange on white, about 2.2:1.
// Warning words read at 4.5:1 or more on every surface they stand on, in both schemes.
TEST(Palette, WarningWordsReadOnTheSchemesSurfaces) {
  for (const bool dark : {false, true}) {
    const theme::Palette& p = theme::palette(dark);
    for (const QColor& surface : {p.panelFill, p.windowBackground, p.reviewBar, p.reviewPanel}) {
      EXPECT_GE(testing::contrastRatio(p.warningText, surface), 4.5)
          << (dark ? "dark " : "light ") << surface.name().toStdString();
    }
  }
}

// Fault: the sign-in error was drawn in the system red, about 3.2:1 on white, and the labels of
// destructive buttons in white on that red, about 3.2:1 too. Error words read at 4.5:1 or more on
// every surface they stand on, and a destructive button's white label on its fill, pressed or not
// (QML's Qt.darker by 1.25, the pressed fill), in both schemes.
TEST(Palette, ErrorWordsAndDestructiveLabelsRead) {
  for (const bool dark : {false, true}) {
    const theme::Palette& p = theme::palette(dark);
    const std::string scheme = dark ? "dark " : "light ";
    for (const QColor& surface : {p.panelFill, p.windowBackground, p.reviewBar, p.reviewPanel})
      EXPECT_GE(testing::contrastRatio(p.errorText, surface), 4.5) << scheme << surface.name().toStdString();
    for (const QColor& fill : {p.destructiveFill, p.destructiveFill.darker(125)})
      EXPECT_GE(testing::contrastRatio(Qt::white, fill), 4.5) << scheme << fill.name().toStdString();
    // Both stay red: a person reads them as danger before reading them.
    for (const QColor& red : {p.errorText, p.destructiveFill}) {
      EXPECT_LT(std::min(red.hue(), 360 - red.hue()), 12) << scheme << red.name().toStdString();
      EXPECT_GT(red.saturationF(), 0.5) << scheme << red.name().toStdString();
    }
  }
  TamrikTheme themeObject(nullptr);
  EXPECT_EQ(themeObject.colorIn("errorText", false), theme::palette(false).errorText);
  EXPECT_EQ(themeObject.colorIn("destructiveFill", true), theme::palette(true).destructiveFill);
}

// Fault: the question before an export replaced files broke their names at hyphens
// ("scene-" / "means_l.webp").
// A name kept whole breaks at no character inside it at any width where it fits on a line; the
// text around it still breaks between words.
TEST(UnbrokenName, ANameKeptWholeBreaksOnlyAroundIt) {
  application();
  const QStringList names = {"scene-means_l.webp", "scan 1-means_u.webp", "a (copy)-shN_centroids.webp",
                             "x!y?z-%1.json", "\u65e5\u672c-\u30d5\u30a1\u30a4\u30eb.webp"};
  const QString plain = "The folder holds 5 files that this export writes: " + names.join(", ") + ". Replacing them overwrites what they hold.";
  const QString shown = theme::withUnbrokenNames(plain, names);
  EXPECT_EQ(QString(shown).remove(QChar(theme::kWordJoiner)).replace(QChar(theme::kNoBreakSpace), u' '), plain);
  QFont font;
  font.setPixelSize(13);
  const QFontMetricsF metrics(font);
  bool brokeBefore = false;
  for (double width = 120; width <= 420; width += 3) {
    SCOPED_TRACE(width);
    const auto starts = testing::lineStarts(shown, font, width);
    for (const QString& name : names) {
      // A name wider than the line has to break somewhere.
      if (metrics.horizontalAdvance(name + ",") >= width) continue;
      EXPECT_EQ(testing::breakInside(shown, name, starts), -1) << name.toStdString();
    }
    brokeBefore = brokeBefore || testing::breakInside(plain, names[0], testing::lineStarts(plain, font, width)) >= 0;
  }
  // The plain text does break inside a name at some of those widths: the check can see a break.
  EXPECT_TRUE(brokeBefore);
}

// Fault: a name wider than the line was the one thing broken inside ("...final-v2.s" / "og”?"),
// and a folder's path broke inside one of its folders' names.
// At every width a file name stands on one line with its quotes, shortened in its middle where
// it is wider, and a path breaks only after a "/".
TEST(UnbrokenName, ANameWiderThanTheLineIsShortenedAndAPathBreaksOnlyBetweenItsFolders) {
  application();
  const QString file = "my-long-scene-name-2026-12-29-final-v2.sog";
  const QString folder = "/home/someone/exports-of-the-garden-scan/another-long-folder-name";
  const QString plain = "Replace \u201c" + file + "\u201d? It is in the folder \u201c" + folder + "\u201d.";
  QFont font;
  font.setPixelSize(17);
  bool shortened = false;
  for (double width = 150; width <= 420; width += 9) {
    SCOPED_TRACE(width);
    const QString shown = theme::withFittedNames(plain, {file, folder}, font, width);
    const auto starts = testing::lineStarts(shown, font, width);
    const qsizetype fileOpen = shown.indexOf(u'\u201c'), fileClose = shown.indexOf(u'\u201d');
    const qsizetype folderOpen = shown.indexOf(u'\u201c', fileClose), folderClose = shown.indexOf(u'\u201d', folderOpen);
    for (const qsizetype start : starts) {
      EXPECT_FALSE(start > fileOpen && start <= fileClose + 1) << shown.toStdString();
      if (start <= folderOpen || start > folderClose) continue;
      EXPECT_EQ(QString(shown.left(start)).remove(QChar(theme::kZeroWidthSpace)).back(), u'/') << shown.toStdString();
    }
    shortened = shortened || shown.mid(fileOpen, fileClose - fileOpen).contains(u'\u2026');
  }
  EXPECT_TRUE(shortened) << "no width was narrow enough to shorten the name";
}

TEST(TamrikTheme, SchemeChangeSwitchesEveryColourAndNotifiesOnlyOnChange) {
  TamrikTheme theme(nullptr);
  QSignalSpy changed(&theme, &TamrikTheme::schemeChanged);
  expectColor(theme.panelFill(), {1, 1, 1, 1}, "light panel");
  theme.setDark(true);
  theme.setDark(true);
  EXPECT_EQ(changed.count(), 1);
  expectColor(theme.panelFill(), {0.075, 0.078, 0.084, 1}, "dark panel");
  EXPECT_EQ(theme.reviewStateColor(0), theme.systemGreen());
  EXPECT_EQ(theme.reviewStateColor(1), theme.systemOrange());
  EXPECT_EQ(theme.reviewStateColor(2), theme.systemRed());
  EXPECT_EQ(theme.buttonLabelFont().pixelSize(), 12);
  EXPECT_EQ(theme.buttonLabelFont().weight(), QFont::Medium);
  EXPECT_EQ(theme.badgeFont().pixelSize(), 9);
  EXPECT_NEAR(theme.badgeFont().letterSpacing(), 0.8, 0.01);
}

TEST(RoundedShape, CornersAreCutByTheirQuarterCircles) {
  struct Case {
    QPointF point;
    bool inside;
  };
  const QSizeF size(100, 42);
  const Case cases[] = {
      {{50, 21}, true},     // middle
      {{0, 21}, true},      // left edge between the corners
      {{50, 0}, true},      // top edge
      {{0, 0}, false},      // the corners themselves
      {{100, 42}, false},
      {{1, 1}, false},      // inside the corner square, outside its circle
      {{2.4, 2.4}, true},   // on the circle: 8 - 8/sqrt(2) = 2.34
      {{98, 40}, false},
      {{-0.1, 21}, false},  // outside the rectangle
      {{50, 42.1}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(theme::roundedRectContains(size, 8, c.point), c.inside) << c.point.x() << "," << c.point.y();
  // A radius beyond half the shorter side is a capsule, not a larger cut.
  EXPECT_TRUE(theme::roundedRectContains(size, 500, {21, 21}));
  EXPECT_FALSE(theme::roundedRectContains(size, 500, {3, 3}));
  EXPECT_TRUE(theme::roundedRectContains(size, 0, {0, 0}));
}

TEST(TamrikTheme, SizeFiguresHaveDigitsOfOneWidth) {
  application();
  const QFontMetricsF metrics(TamrikTheme::instance()->monospacedDigitFont(11));
  for (char digit = '1'; digit <= '9'; ++digit)
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), metrics.horizontalAdvance(QLatin1Char('0'))) << digit;
  EXPECT_EQ(TamrikTheme::instance()->monospacedDigitFont(11).pixelSize(), 11);
}

TEST(Symbols, EveryTableSymbolHasItsGlyphInTheFont) {
  application();
  const QRawFont font(theme::symbolFontPath(), 16);
  ASSERT_TRUE(font.isValid()) << theme::symbolFontPath().toStdString();
  ASSERT_FALSE(theme::symbolFontFamily().isEmpty());
  std::set<std::string_view> names;
  for (const theme::SymbolGlyph& entry : theme::symbolGlyphs()) {
    SCOPED_TRACE(std::string(entry.symbol));
    EXPECT_TRUE(names.insert(entry.symbol).second) << "listed twice";
    EXPECT_TRUE(font.supportsCharacter(entry.codePoint));
    EXPECT_EQ(theme::symbolGlyph(entry.symbol).toUcs4().value(0), entry.codePoint);
  }
  // The names the other screens rely on.
  for (const char* needed : {"photo", "video", "play.fill", "pause.fill", "trash", "plus", "photo.on.rectangle",
                             "minus.circle", "chevron.right", "chevron.down", "film", "xmark", "slider.horizontal.3",
                             "exclamationmark.triangle.fill", "cloud.fill", "checkmark.circle.fill",
                             "exclamationmark.octagon.fill", "arrow.up.right", "circle.lefthalf.filled",
                             "sun.max.fill", "moon.fill", "gearshape", "cloud", "folder", "arrow.down.circle.fill",
                             "photo.badge.exclamationmark", "cube.transparent", "doc.text.magnifyingglass",
                             "arrow.clockwise", "arrow.counterclockwise", "eye", "ellipsis"}) {
    EXPECT_TRUE(names.contains(needed)) << needed;
  }
}

TEST(Symbols, AnUnknownNameDrawsNothingAndIsLoggedOnce) {
  LogCapture capture;
  EXPECT_TRUE(theme::symbolGlyph("no.such.symbol").isEmpty());
  EXPECT_TRUE(theme::symbolGlyph("no.such.symbol").isEmpty());
  int reports = 0;
  for (const LogEntry& entry : capture.entries()) reports += entry.message.find("no.such.symbol") != std::string::npos;
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace ot
