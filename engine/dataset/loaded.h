#pragma once
// The result and the errors of every dataset reader.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/dataset/records.h"
#include "engine/splat-files/splat_data.h"

namespace vrenna::dataset {

struct LoadedDataset {
  std::vector<std::string> warnings;
  std::optional<splat_files::SplatImportUpdate> init_splats;
  Dataset dataset;
};

struct FormatError {
  enum class Kind { Io, Json, InvalidCamera, InvalidFormat, PlyError, ImageError };
  Kind kind;
  std::string detail;  // the payload's own text
  std::string message() const;
};

struct DatasetError {
  enum class Kind { Format, InitialPointCloud, FormatNotSupported };
  Kind kind;
  FormatError format{FormatError::Kind::Io, {}};
  IoError io;  // InitialPointCloud
  std::string message() const;

  static DatasetError from(FormatError::Kind k, std::string detail) { return {Kind::Format, {k, std::move(detail)}, {}}; }
};

// A reader's outcome: not this format (none), an error, or a dataset.
using ReaderResult = std::expected<std::optional<LoadedDataset>, DatasetError>;

}  // namespace vrenna::dataset
