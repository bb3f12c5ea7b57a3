#pragma once
// The application's palette: every colour the theme draws with, for the dark and the light
// scheme, the review surfaces, the accent and the system green, orange and red. Plain values,
// so models and painted canvases use the very colours the QML views read through TamrikTheme.

#include <QColor>

namespace ot::theme {

struct Palette {
  // Theme surfaces and controls.
  QColor panelFill;
  QColor hairline;
  QColor controlFill;
  QColor controlFillResting;
  QColor primaryFill;
  QColor primaryFillPressed;
  QColor primaryLabel;
  QColor hoverShadow;
  QColor hoverBorderProminent;
  QColor hoverBorder;
  QColor badgeLabel;
  QColor badgeFill;
  QColor badgeStroke;
  // Laid over the window behind a modal sheet: the window stays in sight, set back.
  QColor sheetDim;
  // Window and text.
  QColor windowBackground;
  QColor primaryText;
  QColor secondaryText;
  // Review surfaces.
  QColor reviewBackground;  // screen background
  QColor reviewBar;         // bars, cards and the review backdrop
  QColor reviewPanel;       // panels (radius 10)
  QColor reviewPanelBorder;
  QColor reviewWell;        // wells and empty image areas
  QColor reviewSecondary;   // secondary symbols and captions
  // Accent and system colours.
  QColor accent;
  QColor systemGreen;
  QColor systemOrange;
  // Warning words in orange: the system orange where it reads on the scheme's surfaces, darker in
  // the light scheme, where that orange on white is far below the 4.5:1 that text needs.
  QColor warningText;
  QColor systemRed;
  // Error words and the labels of destructive actions in red, and the fill of a destructive
  // button under its white label: the system red reads at only about 3.4:1 on white, and white on
  // it as little, where text needs 4.5:1. Red marks, tracks and tints keep the system red.
  QColor errorText;
  QColor destructiveFill;
  QColor systemBlue;
};

// The palette of one scheme; any scheme that is not dark counts as light.
const Palette& palette(bool dark);

// The accent colour the application declares for itself: sRGB (0, 0.478, 1).
QColor accentColor();

// White or black at an opacity.
QColor white(double opacity);
QColor black(double opacity);

// The shared corner radius of panels and buttons, and the outline width.
inline constexpr double cornerRadius = 8;
inline constexpr double outlineWidth = 1;

// Text sizes in logical pixels (the desktop's points) on the system font.
inline constexpr int title2Size = 17;
inline constexpr int title3Size = 15;
inline constexpr int bodySize = 13;
inline constexpr int calloutSize = 12;
inline constexpr int footnoteSize = 10;
inline constexpr int captionSize = 10;
inline constexpr int badgeSize = 9;

// Kept for the callers that predate the palette.
inline QColor windowBackgroundColor(bool dark) { return palette(dark).windowBackground; }
inline QColor sidebarDividerColor(bool dark) { return palette(dark).hairline; }
inline QColor primaryTextColor(bool dark) { return palette(dark).primaryText; }
inline QColor secondaryTextColor(bool dark) { return palette(dark).secondaryText; }

}  // namespace ot::theme
