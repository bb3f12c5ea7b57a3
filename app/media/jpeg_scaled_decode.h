#pragma once
// JPEG pictures decoded small: libjpeg-turbo scales while it decodes (the inverse DCT at 1/8, 1/4
// or 1/2 of the size), which costs a fraction of a full decode and of any resize of a full
// picture. loadImage uses it for JPEGs asked for at a reduced size; orientation and the final
// filtered resize stay with loadImage, so every format is turned and resized one way.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace ot {

// The denominator (8, 4, 2 or 1) of the largest DCT scale at which a width x height JPEG still
// has a longer side of at least `requestedLongerSide` pixels (the decoder rounds scaled sizes up).
int jpegDctScaleDenominator(int width, int height, int requestedLongerSide);

// Pixels as stored in the file (no orientation applied): 3 channels (RGB), or 1 for a grey JPEG.
struct ScaledJpegPixels {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;  // width * height * channels, rows top first
};

// Decodes the JPEG file at the DCT scale above. Nothing when the file cannot be read, is no JPEG,
// holds colours the decoder does not turn into RGB (CMYK), is larger than `maxFileBytes`, or would
// decode to more than `maxDecodedBytes`: the caller's general decoder then has its say. A picture
// cut short decodes as far as its data goes, as other viewers show it.
std::optional<ScaledJpegPixels> decodeJpegAtDctScale(const std::filesystem::path& path, int requestedLongerSide,
                                                     std::uint64_t maxFileBytes, std::uint64_t maxDecodedBytes);

}  // namespace ot
