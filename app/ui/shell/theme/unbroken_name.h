#pragma once
// Names a person reads as one thing (a file's name in a question) are kept on one line: the
// line breaker would otherwise break "scene-means_l.webp" after its hyphen, at a space, or after
// other marks, and the two halves read as two names.
#include <QFont>
#include <QString>
#include <QStringList>

namespace ot::theme {

// The word joiner: it draws nothing and forbids a line break on either side of it.
inline constexpr char16_t kWordJoiner = u'\u2060';
inline constexpr char16_t kNoBreakSpace = u'\u00a0';
// Draws nothing and lets a line break there.
inline constexpr char16_t kZeroWidthSpace = u'\u200b';

// `name` with a word joiner between each two of its characters (a surrogate pair kept together)
// and its spaces no-break spaces, so no line breaks inside it; it still breaks before and after
// it. A text view that wraps
// anywhere when a word does not fit breaks it only where it is wider than a whole line.
QString unbrokenName(const QString& name);

// `text` with every occurrence of each of `names` kept on one line (the longer names first, so a
// name inside another is kept with it).
QString withUnbrokenNames(QString text, QStringList names);

// `text` drawn in `font` on lines `width` wide, with each of `names` kept on one line: a name
// wider than a line is shortened in its middle ("my-long-sce\u2026final-v2.sog"), never broken. A
// name holding a "/" is a path: it breaks only after a "/", each folder's name kept whole (and
// shortened in its middle where it alone is wider than a line).
QString withFittedNames(QString text, QStringList names, const QFont& font, double width);

}  // namespace ot::theme
