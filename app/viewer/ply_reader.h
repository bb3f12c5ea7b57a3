#pragma once
// Reads a splat PLY file as the training engine exports it (binary little-endian, one `vertex`
// element of float properties with fixed names) into a GPU-ready GaussianSplatCloud. The file is
// read in chunks rather than mapped: a mapped file that another program truncates would kill
// the process, and every allocation is bounded by the file's real size.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/cancellation.h"
#include "app/viewer/splat_cloud.h"

namespace ot {

class GaussianSplatPLYReaderError : public std::runtime_error {
 public:
  enum class Kind {
    unsupportedPropertyType,
    missingProperty,
    missingHeader,
    invalidHeader,
    unsupportedFormat,
    truncatedBody,
    emptyCloud
  };
  GaussianSplatPLYReaderError(Kind kind, std::string value = {});
  Kind kind() const noexcept { return kind_; }
  const std::string& value() const noexcept { return value_; }

 private:
  Kind kind_;
  std::string value_;
};

struct SplatPLYHeader {
  std::int64_t vertexCount = 0;
  std::vector<std::string> propertyNames;
  std::size_t headerLength = 0;
};

// Parses the header at the start of `bytes` (which must hold the end_header marker to succeed).
SplatPLYHeader parseSplatPLYHeader(std::string_view bytes);

// Throws GaussianSplatPLYReaderError, std::system_error when the file cannot be read, or
// CancellationError (checked every 16,384 vertices).
GaussianSplatCloud readSplatPLY(const std::filesystem::path& file, const CancellationToken& cancel = {});

}  // namespace ot
