#pragma once
// The check of a splat file before it is uploaded (the name, content type and size that the
// upload requests announce) and the date coding of every web-service record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/common/stored_json.h"

namespace ot {

struct DesktopSplatUploadMetadata {
  std::string filename;     // ends with "." and the lower-case extension
  std::string contentType;  // always "application/octet-stream"
  std::int64_t sizeBytes = 0;
  bool operator==(const DesktopSplatUploadMetadata&) const = default;
};

// The extensions that can be uploaded, lower-case.
inline constexpr std::string_view kDesktopSplatUploadExtensions[] = {"ply", "splat", "ksplat", "spz", "sog", "rad"};
// The most user-perceived characters an upload name keeps before its extension.
inline constexpr std::size_t kDesktopUploadNameLimit = 120;

class DesktopSplatUploadMetadataError : public std::runtime_error {
 public:
  enum class Kind { unsupportedExtension, emptyFile, notAFile };
  static DesktopSplatUploadMetadataError unsupportedExtension(std::string extension);
  static DesktopSplatUploadMetadataError emptyFile();
  static DesktopSplatUploadMetadataError notAFile();

  Kind kind() const { return kind_; }
  const std::string& extension() const { return extension_; }  // for unsupportedExtension

 private:
  DesktopSplatUploadMetadataError(Kind kind, std::string extension, const std::string& description)
      : std::runtime_error(description), kind_(kind), extension_(std::move(extension)) {}
  Kind kind_;
  std::string extension_;
};

// Checks, in this order: an accepted extension (the file is not touched otherwise), the file's
// attributes (a failure such as a missing file is the file system's own std::filesystem error),
// a regular file (a symbolic link counts as what it points at), a size above 0.
DesktopSplatUploadMetadata makeSplatUploadMetadata(const std::filesystem::path& file,
                                                   const std::optional<std::string>& requestedName);

// The name the upload is announced under: the requested name (else the file's base name) without
// a repeated extension, with "/", "\", ":", line feed, carriage return and tab made "_", cut to
// 120 user-perceived characters, followed by "." and `lowercaseExtension`.
std::string sanitizedUploadFilename(const std::optional<std::string>& requestedName,
                                    const std::filesystem::path& file, std::string_view lowercaseExtension);

// Dates of the web service: written in UTC with whole seconds and "Z"; read with or without a
// fraction of a second and with "Z" or an offset. A value that is not a string raises the
// ordinary type-mismatch JsonError naming `what`; any other text "Expected an ISO-8601 date.".
std::string encodeDesktopDate(Timestamp time);
Timestamp decodeDesktopDate(const Json& value, std::string_view what);

}  // namespace ot
