#pragma once
// Still images through OpenImageIO: every format it reads (JPEG, PNG, TIFF, WebP, HEIC, camera
// RAW, ...), decoded upright from their stored orientation, and JPEG writing.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include <OpenImageIO/imageio.h>

#include "app/media/decoding/raster_image.h"
#include "app/media/video/video_frames.h"

namespace ot {

// The stored pixel size of the first image in the file (before orientation), read from its
// header; nothing when the file cannot be read as an image.
// Opens a picture for reading; null when it cannot be read (OpenImageIO's message is dropped).
// Every open in the process goes through here, one at a time: OpenImageIO 2.4 reads a PNG's
// colour profile while it opens the file, and two threads doing that at once crash inside it.
std::unique_ptr<OIIO_NAMESPACE::ImageInput> openImageInput(const std::filesystem::path& path);

// Why openImageInput refuses a GIF before its decoder sees it, in the words of a "Left out NAME:
// ..." line: its screen, which the GIF decoder sets aside whole as it opens the file (a 2 x 2
// frame may claim a screen of 65535 x 65535), is larger than a decode may take. Nothing for a GIF
// whose screen fits and for other files.
std::optional<std::string> gifScreenProblem(const std::filesystem::path& path);

std::optional<PixelSize> readImagePixelSize(const std::filesystem::path& path);

// How a decoded picture is turned: upright by its orientation tag, or as its pixels are stored
// (the frame in which COLMAP and the engine measure keypoints).
enum class ImageOrientation { upright, asStored };

// Why a file gives no picture, in the words of a "Left out NAME: ..." line.
inline constexpr std::string_view kNotAPictureReason = "it is damaged or not a picture";
inline constexpr std::string_view kCutShortPictureReason = "it is cut short: part of its pixels are missing";
inline constexpr std::string_view kPartlyUnreadablePictureReason = "it is damaged: part of its pixels cannot be read";
inline constexpr std::string_view kOutOfMemoryPictureReason = "there was not enough memory to decode it";
// "it is too large to decode (W x H pixels)", the size its header claims.
std::string tooLargePictureReason(int width, int height);

// Decodes the first image upright (or as stored); when maxPixelSize is given, scaled down so that
// its longer side is at most that many pixels: reduced while it is decoded when it is at least
// twice that size (a JPEG by DCT scaling, other formats by whole boxes), then a Lanczos-3 resize
// on the calling thread. A picture whose decoder could not give every pixel (a file cut short,
// compressed data broken inside it) is no picture: what a decoder fills in for the missing part
// (libjpeg paints it grey) would pass for a photo. The error is one of the reasons above.
std::expected<RasterImage, std::string> decodePicture(const std::filesystem::path& path,
                                                      std::optional<int> maxPixelSize = std::nullopt,
                                                      ImageOrientation orientation = ImageOrientation::upright);

// A decode of the whole picture may take at most this many bytes of 8-bit pixels (some 170
// million RGB pixels): the header's size is a claim, and a 69-byte PNG can claim 23000 x 23000.
inline constexpr std::uint64_t kMaxWholeDecodeBytes = std::uint64_t{512} << 20;

// Interleaved 8-bit pixels as a decoder gave them, in the stored frame.
struct DecodedPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * channels
};

// The steps after every decoder (OpenImageIO's, libheif's, LibRaw's): the filtered resize to
// maxPixelSize, the turn by the EXIF orientation (1..8) unless the picture is asked as stored,
// and the expansion to RGBA. finishingCostBytes is what they set aside at most, for a decode's
// reservation.
std::expected<RasterImage, std::string> finishDecodedPicture(DecodedPixels pixels, int channels, int orientation,
                                                            std::optional<int> maxPixelSize, ImageOrientation turn);
std::uint64_t finishingCostBytes(int width, int height, int channels, std::optional<int> maxPixelSize);

// decodePicture without its reason: nothing when the file gives no picture.
std::optional<RasterImage> loadImage(const std::filesystem::path& path,
                                     std::optional<int> maxPixelSize = std::nullopt,
                                     ImageOrientation orientation = ImageOrientation::upright);

// Writes an opaque JPEG (alpha dropped, no metadata) at the given quality (1..100), encoded by
// encodeJpeg (app/media/pictures/jpeg_encoder.h). Throws MediaError when the picture cannot be a JPEG
// (jpegSizeProblem: a side longer than 65500 pixels), or the file cannot be created or completed.
void writeJpeg(const RasterImage& image, const std::filesystem::path& path, int quality);

}  // namespace ot
