#pragma once
// Reads a zip archive front to back by its local headers, without seeking to the central
// directory, so it works on a stream that cannot seek. Stored and Deflate entries only.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/splat-files/io.h"

namespace vrenna::dataset {

struct ZipLimits {
  // Inflated bytes of all entries together; an archive that would inflate beyond it is refused
  // rather than allowed to exhaust memory.
  std::uint64_t max_total_bytes;
};
ZipLimits default_zip_limits();

struct ZipEntry {
  std::string name;  // UTF-8, exactly as stored
  splat_files::SharedBytes data;
};

// Every entry whose name is available as UTF-8, in archive order. Names that are neither flagged
// UTF-8, nor ASCII, nor carried by a matching Unicode Path extra field are skipped.
splat_files::IoResult<std::vector<ZipEntry>> read_zip_entries(splat_files::ByteReader& reader, const ZipLimits& limits);

}  // namespace vrenna::dataset
