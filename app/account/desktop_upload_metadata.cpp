/*
 * Turns a splat file's path and an optional requested name into the metadata an upload announces,
 * and converts dates to and from their wire text. makeSplatUploadMetadata settles the extension
 * first, then asks the file system about the file, and passes the lower-case extension on to
 * sanitizedUploadFilename. Name editing happens on ICU strings, with lengths counted in grapheme
 * clusters, so an accented letter or a joined emoji is kept or dropped whole. The helpers hold no
 * shared state, and rejected files are reported by exceptions.
 */
#include "app/account/desktop_upload_metadata.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

namespace ot {
namespace {

namespace fs = std::filesystem;

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString lowercased(const icu::UnicodeString& text) {
  icu::UnicodeString lower = text;
  lower.toLower(icu::Locale::getRoot());  // the same in every locale (no Turkish dotless i)
  return lower;
}

// White space and line breaks (the Unicode White_Space property) off both ends.
icu::UnicodeString trimmed(const icu::UnicodeString& text) {
  // Both offsets count UTF-16 units but move by whole code points, so a surrogate pair is not
  // split. Text that is all white space ends with start equal to end and gives an empty string.
  int32_t start = 0, end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    const int32_t previous = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(previous))) break;
    end = previous;
  }
  return icu::UnicodeString(text, start, end - start);
}

// The offsets at which user-perceived characters (extended grapheme clusters) start, and the end.
std::vector<int32_t> graphemeBoundaries(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<int32_t> boundaries;
  if (U_FAILURE(status) || !iterator) {
    // Without break data every code point counts as one character.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) boundaries.push_back(i);
    boundaries.push_back(text.length());
    return boundaries;
  }
  iterator->setText(text);
  for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next()) boundaries.push_back(at);
  // Callers subtract one from the size, so the list must hold at least one entry or the unsigned
  // result would wrap.
  if (boundaries.empty()) boundaries.push_back(0);
  return boundaries;
}

// The list includes the end offset, hence one less: "e" with a combining accent followed by "b"
// has boundaries 0, 2, 3 and counts as 2.
std::size_t graphemeCount(const icu::UnicodeString& text) { return graphemeBoundaries(text).size() - 1; }

icu::UnicodeString firstGraphemes(const icu::UnicodeString& text, std::size_t count) {
  const auto boundaries = graphemeBoundaries(text);
  if (count + 1 >= boundaries.size()) return text;
  return icu::UnicodeString(text, 0, boundaries[count]);
}

// Returns empty text when `count` covers everything. For "Scene.PLY" and 4, the total is 9 and the
// cut falls at boundaries[5], leaving "Scene".
icu::UnicodeString droppingLastGraphemes(const icu::UnicodeString& text, std::size_t count) {
  const auto boundaries = graphemeBoundaries(text);
  const std::size_t total = boundaries.size() - 1;
  if (count >= total) return {};
  return icu::UnicodeString(text, 0, boundaries[total - count]);
}

// A path ending in a slash has an empty last component, hence no stem or extension. With the slash
// removed, a folder given as "scan.ply/" passes the extension check and is reported as notAFile. A
// lone "/" is kept.
fs::path withoutTrailingSlashes(const fs::path& file) {
  std::string text = file.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

DesktopSplatUploadMetadataError DesktopSplatUploadMetadataError::unsupportedExtension(std::string extension) {
  // The text is built before `extension` is moved into the error below.
  std::string description = extension.empty()
                                ? "The splat file needs an extension before it can be uploaded."
                                : "The ." + extension + " format cannot be uploaded as a Tamrik splat asset.";
  return {Kind::unsupportedExtension, std::move(extension), description};
}

DesktopSplatUploadMetadataError DesktopSplatUploadMetadataError::emptyFile() {
  return {Kind::emptyFile, {}, "The splat file is empty."};
}

DesktopSplatUploadMetadataError DesktopSplatUploadMetadataError::notAFile() {
  return {Kind::notAFile, {}, "Choose a splat file, not a folder."};
}

std::string sanitizedUploadFilename(const std::optional<std::string>& requestedName, const fs::path& file,
                                    std::string_view lowercaseExtension) {
  const icu::UnicodeString baseName = icu::UnicodeString::fromUTF8(withoutTrailingSlashes(file).stem().string());
  const icu::UnicodeString extension =
      icu::UnicodeString::fromUTF8(icu::StringPiece(lowercaseExtension.data(), static_cast<int32_t>(lowercaseExtension.size())));

  icu::UnicodeString name = requestedName ? trimmed(icu::UnicodeString::fromUTF8(*requestedName)) : icu::UnicodeString();
  if (name.isEmpty()) name = baseName;
  const icu::UnicodeString suffix = icu::UnicodeString(u".") + extension;
  // The comparison ignores case, and the added 1 covers the dot. A requested " My/scan.PLY " is
  // trimmed, loses ".PLY", becomes "My_scan" and is returned as "My_scan.ply".
  if (lowercased(name).endsWith(suffix))
    name = trimmed(droppingLastGraphemes(name, graphemeCount(extension) + 1));
  for (const char16_t unsafe : {u'/', u'\\', u':', u'\n', u'\r', u'\t'}) name.findAndReplace(icu::UnicodeString(unsafe), u"_");
  name = trimmed(name);
  // A requested name of just ".ply" is empty by now, so the file's own stem takes over.
  if (name.isEmpty()) name = baseName;
  // The cut can land just after a space, so the result is trimmed again and may be shorter than
  // the limit.
  if (graphemeCount(name) > kDesktopUploadNameLimit) name = trimmed(firstGraphemes(name, kDesktopUploadNameLimit));
  return toUtf8(name) + "." + std::string(lowercaseExtension);
}

DesktopSplatUploadMetadata makeSplatUploadMetadata(const fs::path& file, const std::optional<std::string>& requestedName) {
  const fs::path named = withoutTrailingSlashes(file);
  std::string extension = named.extension().string();
  // std::filesystem keeps the dot in the extension, while the accepted list has none. A file named
  // just ".ply" has no extension by its rules and is rejected below.
  if (!extension.empty()) extension.erase(0, 1);
  extension = toUtf8(lowercased(icu::UnicodeString::fromUTF8(extension)));
  if (std::ranges::find(kDesktopSplatUploadExtensions, std::string_view(extension)) == std::end(kDesktopSplatUploadExtensions))
    throw DesktopSplatUploadMetadataError::unsupportedExtension(extension);

  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  // The type is tested as well as the error code, and a code is supplied when none was set, so the
  // exception carries a real reason.
  if (error || status.type() == fs::file_type::not_found)
    throw fs::filesystem_error("cannot read the splat file's attributes", file,
                               error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
  if (status.type() != fs::file_type::regular) throw DesktopSplatUploadMetadataError::notAFile();
  const auto size = fs::file_size(file);  // throws the file system's error
  if (size == 0) throw DesktopSplatUploadMetadataError::emptyFile();
  return {sanitizedUploadFilename(requestedName, file, extension), "application/octet-stream",
          static_cast<std::int64_t>(size)};
}

std::string encodeDesktopDate(Timestamp time) { return formatIsoDate(time); }

// Both failures surface as JsonError: decodeValue rejects the wrong JSON type, and unparsable text
// is reported here with `what` as the prefix.
Timestamp decodeDesktopDate(const Json& value, std::string_view what) {
  const std::string text = decodeValue<std::string>(value, what);
  const auto time = parseIsoDate(text);
  if (!time) throw JsonError(std::string(what) + ": Expected an ISO-8601 date.");
  return *time;
}

}  // namespace ot
