#pragma once
// The reader's end of the file a request names: the application opens it (without following a
// link, and only a regular file) and hands its descriptor over with the request. The decoders
// read by name (their formats are told by it), within the folders the reader was given; the file
// so named must be the one handed over, else it was swapped since the application opened it and
// is not read.
#include <filesystem>
#include <optional>

#include "app/media/decoding/picture_header.h"

namespace ot {

// Why `file` is not the file `descriptor` holds (or there is none); nothing when it is.
std::optional<PictureReadFailure> notTheHandedFile(const std::filesystem::path& file, int descriptor);

}  // namespace ot
