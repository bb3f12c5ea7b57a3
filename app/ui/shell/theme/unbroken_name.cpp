#include "app/ui/shell/theme/unbroken_name.h"

#include <QFontMetricsF>
#include <algorithm>

namespace ot::theme {

QString unbrokenName(const QString& name) {
  QString joined;
  joined.reserve(name.size() * 2);
  for (qsizetype i = 0; i < name.size(); ++i) {
    // No joiner inside a surrogate pair, nor before a combining mark (it belongs to its letter).
    if (i > 0 && !name[i].isLowSurrogate() && !name[i].isMark()) joined += QChar(kWordJoiner);
    // Qt's layout breaks at any space, joined or not; the no-break space looks the same.
    joined += name[i] == u' ' ? QChar(kNoBreakSpace) : name[i];
  }
  return joined;
}

QString withUnbrokenNames(QString text, QStringList names) {
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& name : names)
    if (name.size() > 1) text.replace(name, unbrokenName(name));
  return text;
}

QString withFittedNames(QString text, QStringList names, const QFont& font, double width) {
  const QFontMetricsF metrics(font);
  // The marks that stay with a name on its line: its quotes, and what ends the sentence.
  const double room = std::max(0.0, width - metrics.horizontalAdvance(QStringLiteral("\u201c\u201d?.,")) - 2);
  const auto fitted = [&](const QString& part) {
    if (metrics.horizontalAdvance(part) <= room) return unbrokenName(part);
    return unbrokenName(metrics.elidedText(part, Qt::ElideMiddle, room));
  };
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& name : names) {
    if (name.size() <= 1) continue;
    QStringList parts = name.split(u'/');
    for (QString& part : parts) part = fitted(part);
    text.replace(name, parts.join(QStringLiteral("/") + QChar(kZeroWidthSpace)));
  }
  return text;
}

}  // namespace ot::theme
