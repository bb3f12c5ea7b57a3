/*
 * Turns linked-media records into JSON and back, and works out which path to use for file work. A
 * record made here tries to take a bookmark of its path; encoding carries those raw bytes as
 * Base64, and decoding restores them or throws. Path lookups go through the bookmark first and
 * fall back to the plain path. The kind names written by the encoder are the ones the parser
 * accepts, so both functions must change together.
 */
#include "app/projects/capture_source.h"

#include <chrono>
#include <sodium.h>

#include "app/platform/bookmark.h"

namespace ot {

std::string_view captureSourceKindName(CaptureSourceKind kind) {
  switch (kind) {
    case CaptureSourceKind::video: return "video";
    case CaptureSourceKind::imageFolder: return "imageFolder";
    case CaptureSourceKind::imageFile: return "imageFile";
  }
  // Reached only by a value outside the enumerators.
  return "imageFolder";
}

std::optional<CaptureSourceKind> parseCaptureSourceKind(std::string_view text) {
  if (text == "video") return CaptureSourceKind::video;
  if (text == "imageFolder") return CaptureSourceKind::imageFolder;
  if (text == "imageFile") return CaptureSourceKind::imageFile;
  return std::nullopt;
}

std::string standardizedPath(const std::filesystem::path& path) {
  // The normal form keeps a trailing slash, so "/a/b/../c/" becomes "/a/c/" and the loop cuts it
  // to "/a/c". The size check keeps the root "/" from becoming empty.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

CaptureSource CaptureSource::make(CaptureSourceKind kind, std::string displayName, std::string path) {
  CaptureSource source{.kind = kind, .displayName = std::move(displayName), .path = std::move(path)};
  // Reads `source.path` because the parameter `path` was moved from above. Failing to make a
  // bookmark is no error: the field stays empty.
  if (auto bookmark = Bookmark::create(source.path)) source.bookmarkData = std::move(*bookmark);
  source.addedAt = std::chrono::system_clock::now();
  return source;
}

bool CaptureSource::isExtractedFramesFolder(const std::filesystem::path& projectURL) const {
  if (kind != CaptureSourceKind::imageFolder) return false;
  const std::string frames = standardizedPath(projectURL / "Media" / "Frames");
  const std::string own = standardizedPath(url());
  // The added slash limits the prefix match to real descendants: "Frames/clip" matches, while a
  // sibling "Frames2" does not.
  return own == frames || own.starts_with(frames + "/");
}

std::filesystem::path CaptureSource::resolvedURL() const {
  if (!bookmarkData) return url();
  const auto resolved = Bookmark::resolve(*bookmarkData);
  if (!resolved || resolved->isStale) return url();
  return resolved->path;
}

std::string encodeBase64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL, which is cut here: 4 bytes need 9 characters of
  // buffer and leave 8 of text.
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an `end` pointer, sodium reports success even when it stops at a foreign character, so
  // only the comparison with the text's end rejects trailing rubbish.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

Json encodeCaptureSource(const CaptureSource& source) {
  Json json = Json::object();
  json["kind"] = std::string(captureSourceKindName(source.kind));
  json["displayName"] = source.displayName;
  json["path"] = source.path;
  if (source.bookmarkData) json["bookmarkData"] = encodeBase64(*source.bookmarkData);
  json["addedAt"] = formatIsoDate(source.addedAt);
  json["excludedPaths"] = source.excludedPaths;
  return json;
}

CaptureSource decodeCaptureSource(const Json& value) {
  const Json& object = requireObject(value, "capture source");
  CaptureSource source;
  const auto kindText = requireMember<std::string>(object, "kind");
  const auto kind = parseCaptureSourceKind(kindText);
  if (!kind) throw JsonError("\"kind\" holds an unknown capture source kind \"" + kindText + "\".");
  source.kind = *kind;
  source.displayName = requireMember<std::string>(object, "displayName");
  source.path = requireMember<std::string>(object, "path");
  // A missing bookmark is accepted, but one that is present and undecodable fails the whole
  // record.
  if (const auto text = optionalMember<std::string>(object, "bookmarkData")) {
    source.bookmarkData = decodeBase64(*text);
    if (!source.bookmarkData) throw JsonError("\"bookmarkData\" is not valid Base64.");
  }
  source.addedAt = requireMember<Timestamp>(object, "addedAt");
  if (const auto list = optionalMember<Json>(object, "excludedPaths")) {
    requireArray(*list, "\"excludedPaths\"");
    for (const Json& item : *list) source.excludedPaths.push_back(decodeValue<std::string>(item, "an excluded path"));
  }
  return source;
}

}  // namespace ot
