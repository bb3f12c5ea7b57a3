/*
 * Turns UTF-8 into ICU's UTF-16 strings, normalises there and converts back. Both public functions
 * end in the same composing step; folding first trims and lower-cases. ICU failures are not
 * reported: the text then goes on uncomposed.
 */
#include "app/common/unicode_text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace ot {
namespace {

icu::UnicodeString composed(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return text;  // without normalisation data the text stays as written
  auto out = nfc->normalize(text, status);
  return U_FAILURE(status) ? text : out;
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string foldedTrimmedText(std::string_view text) {
  const auto unicode = fromUtf8(text);
  int32_t start = 0, end = unicode.length();
  while (start < end && u_isUWhiteSpace(unicode.char32At(start))) start = unicode.moveIndex32(start, 1);
  // Indexes count UTF-16 units, so moveIndex32 steps over a surrogate pair whole. Text of white
  // space alone leaves end equal to start, hence an empty result.
  while (end > start) {
    const int32_t previous = unicode.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(unicode.char32At(previous))) break;
    end = previous;
  }
  icu::UnicodeString trimmed(unicode, start, end - start);
  trimmed.toLower(icu::Locale::getRoot());
  // Composed last, so that what lower-casing puts out is composed too.
  return toUtf8(composed(trimmed));
}

std::string canonicallyComposed(std::string_view text) { return toUtf8(composed(fromUtf8(text))); }

}  // namespace ot
