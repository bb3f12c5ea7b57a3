#pragma once
// JPEG encoding through libjpeg directly, with an error manager that hands every failure back to
// the caller. libjpeg's own manager ends the process on a fatal error (exit(1) from whatever
// thread encodes), and OpenImageIO's JPEG writer keeps it: a picture too wide for the format, or
// memory running out, would end the application from a worker.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/media/decoding/raster_image.h"

namespace ot {

// The longest side a JPEG can hold (libjpeg refuses anything longer).
inline constexpr int kMaxJpegSide = 65500;

// Why a width x height picture cannot be written as a JPEG, in the words of a "Left out NAME: ..."
// line ("at 65535 x 1 pixels it is larger than a JPEG can hold (65500 pixels a side)"); nothing when
// it can.
std::optional<std::string> jpegSizeProblem(int width, int height);

// The bytes of `image` as an opaque baseline JPEG (alpha dropped) at `quality` (1..100, clamped),
// 4:2:0, with a JFIF header and no other metadata. The error says why not, in the words above:
// the size problem, or the encoder's own message.
std::expected<std::string, std::string> encodeJpeg(const RasterImage& image, int quality);

}  // namespace ot
