#pragma once
// Where a text view breaks a text into lines: the lines Qt's own layout makes of it in a font and
// a width, as a Text item that wraps anywhere a word does not fit lays it out.
#include <QFont>
#include <QRegularExpression>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <vector>

namespace ot::testing {

// The index in `text` where each line after the first starts.
inline std::vector<qsizetype> lineStarts(const QString& text, const QFont& font, double width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<qsizetype> starts;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (line.textStart() > 0) starts.push_back(line.textStart());
  }
  layout.endLayout();
  return starts;
}

// The first line start strictly inside an occurrence of `name` in `text` (its characters possibly
// joined by word joiners, its spaces possibly no-break spaces), or -1 when every line keeps each
// occurrence whole.
inline qsizetype breakInside(const QString& text, const QString& name, const std::vector<qsizetype>& starts) {
  QString pattern;
  for (const QChar c : name)
    pattern += (c == u' ' ? QStringLiteral("[ \\x{00a0}]") : QRegularExpression::escape(QString(c))) +
               QStringLiteral("\\x{2060}?");
  QRegularExpressionMatchIterator matches = QRegularExpression(pattern).globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    for (const qsizetype start : starts)
      if (start > match.capturedStart() && start < match.capturedEnd()) return start;
  }
  return -1;
}

}  // namespace ot::testing
