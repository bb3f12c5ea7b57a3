#pragma once
// HEIF pictures (HEIC, the format phones shoot) through libheif itself, decoded once per request:
// OpenImageIO decodes a HEIF whole as it opens it, so a header read through it cost a full decode
// and a pixel read two. The header comes from the container's boxes alone, without decoding.
//
// The size the container claims (its "ispe" box) is checked against the picture libheif decodes:
// a box claiming more or less than the coded picture is a damaged file, never a picture whose
// rows are copied past the decoded buffer or cut to a corner of it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <OpenImageIO/imageio.h>

#include "app/media/pictures/image_io.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

bool startsAsHeif(const std::filesystem::path& file);

// What the header says, as OpenImageIO would describe the picture: its size upright (libheif
// applies the container's turns and crop, so the orientation is 1), three or four 8-bit channels,
// its Exif. Nothing when the file is no HEIF; an error (one of image_io's reasons) when libheif
// cannot read its boxes.
std::optional<std::expected<OIIO_NAMESPACE::ImageSpec, std::string>> readHeifSpec(const std::filesystem::path& file);

// The picture as decodePicture gives it, from one decode, within a reservation of the decode
// budget made from the header's size before anything is decoded. Nothing when the file is no HEIF.
std::optional<std::expected<RasterImage, std::string>> decodeHeifPicture(const std::filesystem::path& file,
                                                                        std::optional<int> maxPixelSize,
                                                                        ImageOrientation orientation);

}  // namespace ot
