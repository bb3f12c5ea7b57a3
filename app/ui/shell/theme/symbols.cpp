/*
 * Turns the views' icon names into characters of an icon font and loads that font. A view needs
 * both halves: symbolGlyph gives the text to draw and symbolFontFamily the family to draw it in.
 * The glyph table and the family are made on first use and kept for the life of the process. A
 * name or font that cannot be found gives an empty string and a log entry, so the caller goes on
 * without the icon.
 */
#include "app/ui/shell/theme/symbols.h"

#include <QFontDatabase>
#include <QStringList>
#include <mutex>
#include <set>
#include <string>

#include "app/common/logger.h"

namespace ot::theme {
namespace {

// Made on the first call, so it is ready whenever a function here needs to log.
const Logger& log() {
  static const Logger logger("Theme", "Symbols");
  return logger;
}

}  // namespace

// The views' names and the font's names overlap without meaning the same icon: "cloud" here draws
// the font's "cloud_queue", and "cloud.fill" draws its "cloud". Two symbols may share a code
// point, as both "exclamationmark.triangle" names do, but a symbol entered twice would only ever
// give its first entry. The string views point at literals, so they stay valid as long as the
// process runs.
const std::vector<SymbolGlyph>& symbolGlyphs() {
  // Code points from the font package's scss variables.
  static const std::vector<SymbolGlyph> table = {
      {"arrow.clockwise", "refresh", 0xe5d5},
      {"arrow.clockwise.circle.fill", "autorenew", 0xe863},
      {"arrow.counterclockwise", "replay", 0xe042},
      {"arrow.down.circle.fill", "get_app", 0xe884},
      {"arrow.right", "arrow_forward", 0xe5c8},
      {"arrow.triangle.2.circlepath", "sync", 0xe627},
      {"arrow.up.right", "call_made", 0xe0b2},
      {"arrow.uturn.backward", "undo", 0xe166},
      {"camera.fill", "photo_camera", 0xe412},
      {"checkmark", "check", 0xe5ca},
      {"checkmark.circle.fill", "check_circle", 0xe86c},
      {"checkmark.seal.fill", "verified_user", 0xe8e8},
      {"chevron.down", "expand_more", 0xe5cf},
      {"chevron.left", "chevron_left", 0xe5cb},
      {"chevron.right", "chevron_right", 0xe5cc},
      {"chevron.up", "expand_less", 0xe5ce},
      {"circle.lefthalf.filled", "brightness_medium", 0xe1ae},
      {"clock", "schedule", 0xe8b5},
      {"clock.arrow.circlepath", "history", 0xe889},
      {"cloud", "cloud_queue", 0xe2c2},
      {"cloud.fill", "cloud", 0xe2bd},
      {"cube.transparent", "3d_rotation", 0xe84d},
      {"dial.high", "av_timer", 0xe01b},
      {"doc", "insert_drive_file", 0xe24d},
      {"doc.text.magnifyingglass", "find_in_page", 0xe880},
      {"ellipsis", "more_horiz", 0xe5d3},
      {"exclamationmark.circle.fill", "error", 0xe000},
      {"exclamationmark.octagon.fill", "report", 0xe160},
      {"exclamationmark.triangle", "warning", 0xe002},
      {"exclamationmark.triangle.fill", "warning", 0xe002},
      {"eye", "visibility", 0xe8f4},
      {"eye.circle.fill", "remove_red_eye", 0xe417},
      {"figure.walk", "directions_walk", 0xe536},
      {"film", "movie", 0xe02c},
      {"folder", "folder", 0xe2c7},
      {"forward.end.fill", "skip_next", 0xe044},
      {"gearshape", "settings", 0xe8b8},
      {"grid", "grid_on", 0xe3ec},
      {"hourglass", "hourglass_empty", 0xe88b},
      {"icloud.and.arrow.up", "cloud_upload", 0xe2c3},
      {"link", "link", 0xe157},
      {"minus", "remove", 0xe15b},
      {"minus.circle", "remove_circle_outline", 0xe15d},
      {"moon.fill", "brightness_2", 0xe3a7},
      {"move.3d", "open_with", 0xe89f},
      {"paperplane", "send", 0xe163},
      {"pause.fill", "pause", 0xe034},
      {"person.crop.circle.badge.checkmark", "how_to_reg", 0xe174},
      {"photo", "photo", 0xe410},
      {"photo.badge.exclamationmark", "broken_image", 0xe3ad},
      {"photo.on.rectangle", "photo_library", 0xe413},
      {"photo.on.rectangle.angled", "collections", 0xe3b6},
      {"photo.stack", "burst_mode", 0xe43c},
      {"play.fill", "play_arrow", 0xe037},
      {"plus", "add", 0xe145},
      {"point.3.connected.trianglepath.dotted", "scatter_plot", 0xe268},
      {"point.topleft.down.curvedto.point.bottomright.up", "timeline", 0xe922},
      {"rectangle.compress.vertical", "unfold_less", 0xe5d6},
      {"rotate.3d", "360", 0xe577},
      {"sidebar.left", "view_sidebar", 0xf114},
      {"slider.horizontal.3", "tune", 0xe429},
      {"sparkles", "auto_awesome", 0xe65f},
      {"speedometer", "speed", 0xe9e4},
      {"square.and.arrow.up", "ios_share", 0xe6b8},
      {"square.grid.3x3", "apps", 0xe5c3},
      {"stop.fill", "stop", 0xe047},
      {"sun.max.fill", "wb_sunny", 0xe430},
      {"thermometer.low", "device_thermostat", 0xe1ff},
      {"trash", "delete", 0xe872},
      {"video", "videocam", 0xe04b},
      {"viewfinder", "center_focus_weak", 0xe3b5},
      {"wand.and.sparkles", "auto_fix_high", 0xe663},
      {"xmark", "close", 0xe5cd},
      {"xmark.circle", "highlight_off", 0xe888},
      {"xmark.octagon.fill", "cancel", 0xe5c9},
  };
  return table;
}

QString symbolGlyph(std::string_view symbol) {
  for (const SymbolGlyph& entry : symbolGlyphs()) {
    // The length of 1 is needed because codePoint is a single value with no terminator after it.
    // "checkmark" gives the one character U+E5CA.
    if (entry.symbol == symbol) return QString::fromUcs4(&entry.codePoint, 1);
  }
  // Only names that were not found get this far, so a normal lookup takes no lock. The mutex
  // guards the set when several threads miss at once.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> reported;
  std::lock_guard lock(mutex);
  // insert reports true only when the name is new, so a view that asks for the same missing name
  // at every draw logs it once.
  if (reported.insert(std::string(symbol)).second) {
    log().error("No glyph for the symbol \"" + std::string(symbol) + "\"; it draws nothing.");
  }
  return {};
}

// The font is read from the system's font folder at run time, so it has to be installed there.
QString symbolFontPath() {
  return QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

QString symbolFontFamily() {
  // The lambda runs once, and a second thread waits for it to finish. A failure is kept as well: a
  // font installed later is found only after a restart.
  static const QString family = [] {
    // Qt's font database needs the QGuiApplication to exist, so the first call must come after it
    // is made.
    const int id = QFontDatabase::addApplicationFont(symbolFontPath());
    // The id is -1 when the file could not be loaded. The check for an empty list also protects
    // constFirst below, which needs at least one entry.
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
      log().error("The icon font " + symbolFontPath().toStdString() + " could not be loaded; symbols draw nothing.");
      return QString();
    }
    return families.constFirst();
  }();
  return family;
}

}  // namespace ot::theme
