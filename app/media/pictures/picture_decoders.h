#pragma once
// The decoders a picture-reader process runs on an outside picture. Only the reader program calls
// these: everywhere else goes through readPictureHeader and readPicture, which ask a reader.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/media/pictures/image_io.h"
#include "app/media/decoding/picture_header.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

// What a reader answers a request with; replaced by a test's reader to crash or stall on cue.
struct PictureDecoders {
  std::function<std::expected<PictureHeader, PictureReadFailure>(const std::filesystem::path&)> header;
  std::function<std::expected<RasterImage, PictureReadFailure>(const std::filesystem::path&, std::optional<int>,
                                                               ImageOrientation)>
      pixels;
};

// The header through OpenImageIO, but a HEIF's from its boxes and a JPEG's by our own walk of its
// segments (jpeg_picture.h); the pixels through loadImage, except a JPEG, which jpeg_picture.h
// decodes without OpenImageIO, and a WebP asked for small,
// which libwebp decodes scaled: a lossy one row by row into its rescaler, so memory follows the
// tile (OpenImageIO would decode it whole first, then reduce it). A lossless one is held whole
// by libwebp even then, once (OpenImageIO's road holds it twice).
PictureDecoders standardPictureDecoders();

// The reason given for a file whose reader failed on it, crashed or was ended.
inline constexpr const char* kUnreadablePictureReason = "it is damaged or not a picture";

// Why `file` is not even handed to a decoder: it is missing, is no regular file (a FIFO named
// photo.jpg would block its reader for ever) or is empty. Looks at the file without opening it.
std::optional<PictureReadFailure> notAPictureFile(const std::filesystem::path& file);

}  // namespace ot
