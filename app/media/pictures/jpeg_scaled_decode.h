#pragma once
// JPEG pictures decoded through libjpeg directly, whole or small: libjpeg-turbo scales while it
// decodes (the inverse DCT at 1/8, 1/4 or 1/2 of the size), which costs a fraction of a full
// decode and of any resize of a full picture. Reading the library's warnings is what tells a
// whole picture from one whose data ends or breaks before its last pixel (libjpeg fills the rest
// grey and carries on). loadImage uses it for every JPEG it can; orientation and the final
// filtered resize stay with loadImage, so every format is turned and resized one way.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

namespace ot {

// The denominator (8, 4, 2 or 1) of the largest DCT scale at which a width x height JPEG still
// has a longer side of at least `requestedLongerSide` pixels (the decoder rounds scaled sizes up).
int jpegDctScaleDenominator(int width, int height, int requestedLongerSide);

// A JPEG's frame as libjpeg reads it from the file's head, every segment up to the first scan
// checked as a decode checks it (those it does not keep, comments among them, passed over).
struct JpegFrameHeader {
  int width = 0;
  int height = 0;
  int components = 0;  // 1 grey, 3 colour, 4 CMYK or YCCK
};
// Nothing when libjpeg refuses the head, or the file cannot be read.
std::optional<JpegFrameHeader> readJpegFrameHeader(const std::filesystem::path& path);

// Pixels as stored in the file (no orientation applied): 3 channels (RGB, a CMYK JPEG's turned into
// RGB as OpenImageIO turns them), or 1 for a grey JPEG.
struct ScaledJpegPixels {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;  // width * height * channels, rows top first
};

enum class JpegDecodeFailure {
  // Not decoded here: the file cannot be read, is no JPEG, would decode to more than the bound,
  // or the decoder gave up on it. The caller's general decoder has its say.
  notDecoded,
  // The file ends before its last pixel: part of the picture is missing.
  cutShort,
  // Its compressed data breaks off or is corrupt inside the file: part of the picture is lost.
  damaged,
};

// Decodes the JPEG file at the DCT scale above (a requested size at or above the stored one
// decodes it whole). A file whose only fault is a missing end marker, every pixel decoded, is
// whole.
std::expected<ScaledJpegPixels, JpegDecodeFailure> decodeJpegAtDctScale(const std::filesystem::path& path,
                                                                        int requestedLongerSide,
                                                                        std::uint64_t maxDecodedBytes);

}  // namespace ot
