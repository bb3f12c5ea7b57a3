#pragma once
// Camera raw files through LibRaw itself, which OpenImageIO hands them to without a word about
// what went wrong: a raw file whose data is broken or cut short came back as a picture of one
// colour, or all black, and was staged as a photo. Here LibRaw's errors, and the data errors it
// reports while it unpacks (corrupt data, an unexpected end of file), leave the file out.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/media/pictures/image_io.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

// The picture as decodePicture gives it: demosaiced at 8 bits (at half size when asked for half
// or less), within a reservation of the decode budget made from the raw's size before it is
// unpacked. The error is one of image_io's reasons.
std::expected<RasterImage, std::string> decodeRawPicture(const std::filesystem::path& file,
                                                         std::optional<int> maxPixelSize,
                                                         ImageOrientation orientation);

}  // namespace ot
