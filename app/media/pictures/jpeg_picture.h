#pragma once
// JPEG pictures in a picture reader without OpenImageIO. Its JPEG reader has libjpeg keep every
// segment of the file's head in a list that is walked to its end for each segment added, so a
// legal file of 300,000 empty comments (1.2 MB) took minutes to open and was left out as too slow.
// Here the header comes from the shared rule's walk of the segments (orvale_vrenna_pictures.h),
// checked by libjpeg's own read of the head, with the Exif facts from our own walk of the Exif
// block; the pixels come from libjpeg directly (jpeg_scaled_decode.h) and are finished as every
// decoder's are. Segments nobody needs are passed over: each read costs the file's bytes, whatever
// the count of its segments.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/media/pictures/image_io.h"
#include "app/media/decoding/picture_header.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

// The header of a JPEG in the words OpenImageIO would give it (its size and colours as libjpeg
// reads them, one frame, its Exif block and facts). An error (the reason for a damaged file) when
// libjpeg refuses its head.
std::expected<PictureHeader, PictureReadFailure> readJpegHeader(const std::filesystem::path& file);

// The picture as decodePicture gives it, within a reservation of the decode budget made from the
// header's size before anything is decoded. Nothing when the file is no JPEG or libjpeg refuses
// its head: the general decoder has its say.
std::optional<std::expected<RasterImage, std::string>> decodeJpegPicture(const std::filesystem::path& file,
                                                                        std::optional<int> maxPixelSize,
                                                                        ImageOrientation orientation);

}  // namespace ot
