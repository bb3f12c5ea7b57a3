#include "app/media/pictures/raw_picture.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <libraw/libraw.h>

#include "app/media/decoding/decode_memory_budget.h"

namespace ot {

namespace {

// LibRaw calls this where it meets broken data (an offset of -1: the file ended early), and
// otherwise goes on, filling the rest with what it has.
void noteDataError(void* data, const char* /*file*/, const int offset) {
  auto& damage = *static_cast<std::optional<int>*>(data);
  if (!damage) damage = offset;
}

// LibRaw's flip (dcraw's) as an EXIF orientation.
int exifOrientation(int flip) {
  switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
  }
}

// Whether the raw samples vary at all. A sensor's samples always do (its noise alone sees to
// that); a mosaic of one value is data that was never a picture, or that a loader gave up on.
bool holdsLight(const libraw_rawdata_t& data, const libraw_image_sizes_t& sizes) {
  const auto samples = static_cast<std::size_t>(sizes.raw_width) * sizes.raw_height;
  const auto varies = [](const auto* values, std::size_t count) {
    return values && count > 0 && std::any_of(values, values + count, [&](const auto& v) { return v != values[0]; });
  };
  if (data.raw_image) return varies(data.raw_image, samples);
  if (data.color4_image) return varies(&data.color4_image[0][0], samples * 4);
  if (data.color3_image) return varies(&data.color3_image[0][0], samples * 3);
  return true;  // held elsewhere (floating point): nothing to look at here
}

struct MemImageRelease {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

}  // namespace

std::expected<RasterImage, std::string> decodeRawPicture(const std::filesystem::path& file,
                                                         std::optional<int> maxPixelSize,
                                                         ImageOrientation orientation) {
  const auto notAPicture = std::unexpected(std::string(kNotAPictureReason));
  const auto damaged = std::unexpected(std::string(kPartlyUnreadablePictureReason));
  // LibRaw's state is large (some hundreds of kilobytes): not on the stack.
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  std::optional<int> damage;
  raw->set_dataerror_handler(noteDataError, &damage);
  auto& params = raw->imgdata.params;
  params.output_bps = 8;
  params.use_camera_wb = 1;
  params.user_flip = 0;  // turned below, by the orientation, as every decoder's pictures are
  if (raw->open_file(file.c_str()) != LIBRAW_SUCCESS || damage) return notAPicture;
  const auto& sizes = raw->imgdata.sizes;
  if (sizes.width == 0 || sizes.height == 0 || sizes.raw_width == 0 || sizes.raw_height == 0) return notAPicture;
  const int longer = std::max<int>(sizes.width, sizes.height);
  if (maxPixelSize && *maxPixelSize > 0 && longer / *maxPixelSize >= 2) params.half_size = 1;
  const int outWidth = params.half_size ? (sizes.width + 1) / 2 : sizes.width;
  const int outHeight = params.half_size ? (sizes.height + 1) / 2 : sizes.height;
  const auto outPixels = static_cast<std::uint64_t>(outWidth) * static_cast<std::uint64_t>(outHeight);
  if (outPixels * 3 > kMaxWholeDecodeBytes) return std::unexpected(tooLargePictureReason(sizes.width, sizes.height));
  // What the decode holds at most: the raw samples (16 bits each), LibRaw's four 16-bit channels
  // a pixel and its working copy while it demosaics and converts colour, the 8-bit result and
  // what the resize and the turn take.
  const auto rawSamples = static_cast<std::uint64_t>(sizes.raw_width) * sizes.raw_height;
  const auto reservation = DecodeMemoryBudget::shared().reserve(
      rawSamples * 2 + outPixels * (8 + 8 + 3) + finishingCostBytes(outWidth, outHeight, 3, maxPixelSize));
  if (raw->unpack() != LIBRAW_SUCCESS || damage) return damaged;
  if (!holdsLight(raw->imgdata.rawdata, sizes)) return damaged;
  if (raw->dcraw_process() != LIBRAW_SUCCESS || damage) return damaged;
  int error = 0;
  const std::unique_ptr<libraw_processed_image_t, MemImageRelease> image(raw->dcraw_make_mem_image(&error));
  if (!image || error != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
      (image->colors != 3 && image->colors != 1) || image->width == 0 || image->height == 0)
    return damaged;
  const int channels = image->colors;
  DecodedPixels decoded{image->width, image->height,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(image->width) * image->height * channels)};
  if (image->data_size < decoded.pixels.size()) return damaged;
  std::memcpy(decoded.pixels.data(), image->data, decoded.pixels.size());
  const int turn = exifOrientation(sizes.flip);
  raw.reset();
  return finishDecodedPicture(std::move(decoded), channels, turn, maxPixelSize, orientation);
}

}  // namespace ot
