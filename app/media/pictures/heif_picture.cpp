#include "app/media/pictures/heif_picture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <libheif/heif.h>

#include "app/media/decoding/decode_memory_budget.h"

// OpenImageIO's Exif reader, as tiffutils.h declares it (that header needs libtiff's own headers,
// which nothing else here does).
OIIO_NAMESPACE_BEGIN
OIIO_API bool decode_exif(cspan<uint8_t> exif, ImageSpec& spec);
OIIO_NAMESPACE_END

namespace ot {

namespace OIIO = OIIO_NAMESPACE;

namespace {

using Context = std::unique_ptr<heif_context, decltype(&heif_context_free)>;
using Handle = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;
using Image = std::unique_ptr<heif_image, decltype(&heif_image_release)>;

// The file's boxes and its primary picture's handle; nothing when libheif cannot read them.
std::optional<std::pair<Context, Handle>> openPrimary(const std::filesystem::path& file) {
  Context context(heif_context_alloc(), heif_context_free);
  if (!context || heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
    return std::nullopt;
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return std::nullopt;
  Handle handle(raw, heif_image_handle_release);
  if (heif_image_handle_get_width(handle.get()) <= 0 || heif_image_handle_get_height(handle.get()) <= 0)
    return std::nullopt;
  return std::pair{std::move(context), std::move(handle)};
}

int channelsOf(const heif_image_handle* handle) { return heif_image_handle_has_alpha_channel(handle) ? 4 : 3; }

// The Exif block starts with the offset of its TIFF header, big-endian, after those four bytes.
void readExif(const heif_image_handle* handle, OIIO::ImageSpec& spec) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) return;
  std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle, id));
  if (block.size() < 8 || heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return;
  const std::uint64_t offset = (std::uint64_t{block[0]} << 24) | (block[1] << 16) | (block[2] << 8) | block[3];
  std::uint64_t start = 4 + offset;
  if (start + 6 <= block.size() && std::memcmp(block.data() + start, "Exif\0\0", 6) == 0) start += 6;
  if (start + 8 > block.size()) return;
  OIIO::decode_exif(OIIO::cspan<std::uint8_t>(block.data() + start, static_cast<long>(block.size() - start)), spec);
}

}  // namespace

bool startsAsHeif(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[12] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() != static_cast<std::streamsize>(sizeof head)) return false;
  return heif_check_filetype(head, sizeof head) != heif_filetype_no;
}

std::optional<std::expected<OIIO::ImageSpec, std::string>> readHeifSpec(const std::filesystem::path& file) {
  if (!startsAsHeif(file)) return std::nullopt;
  const auto primary = openPrimary(file);
  if (!primary) return std::unexpected(std::string(kNotAPictureReason));
  const auto* handle = primary->second.get();
  OIIO::ImageSpec spec(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle), channelsOf(handle),
                       OIIO::TypeDesc::UINT8);
  readExif(handle, spec);
  // libheif turns the picture by the container's boxes; an Exif orientation would turn it twice.
  spec.erase_attribute("Orientation");
  return spec;
}

std::optional<std::expected<RasterImage, std::string>> decodeHeifPicture(const std::filesystem::path& file,
                                                                        std::optional<int> maxPixelSize,
                                                                        ImageOrientation orientation) {
  if (!startsAsHeif(file)) return std::nullopt;
  const auto notAPicture = std::unexpected(std::string(kNotAPictureReason));
  auto primary = openPrimary(file);
  if (!primary) return notAPicture;
  const auto* handle = primary->second.get();
  const int width = heif_image_handle_get_width(handle);
  const int height = heif_image_handle_get_height(handle);
  const int channels = channelsOf(handle);
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // A HEIF cannot be reduced while it decodes: every request decodes it whole.
  if (pixels * channels > kMaxWholeDecodeBytes) return std::unexpected(tooLargePictureReason(width, height));
  // What the decode holds at most: the compressed file, the decoded planes (three of them at full
  // size for 4:4:4, two bytes a sample above 8 bits), the interleaved picture libheif converts them
  // to and its copy here, then what the resize and the turn take.
  std::error_code error;
  const auto fileBytes = std::filesystem::file_size(file, error);
  const std::uint64_t sampleBytes = heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 2 : 1;
  const auto reservation = DecodeMemoryBudget::shared().reserve(
      (error ? 0 : fileBytes) + pixels * (3 * sampleBytes + 2 * static_cast<std::uint64_t>(channels)) +
      finishingCostBytes(width, height, channels, maxPixelSize));
  heif_image* raw = nullptr;
  if (heif_decode_image(handle, &raw, heif_colorspace_RGB,
                        channels == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        nullptr).code != heif_error_Ok)
    return std::unexpected(std::string(kPartlyUnreadablePictureReason));
  Image image(raw, heif_image_release);
  const int codedWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int codedHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (codedWidth != width || codedHeight != height)
    return std::unexpected(fmt::format("it is damaged: its header claims {} x {} pixels, but its picture holds {} x {}",
                                       width, height, codedWidth, codedHeight));
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const auto rowBytes = static_cast<std::size_t>(width) * channels;
  if (!plane || stride < static_cast<int>(rowBytes)) return notAPicture;
  DecodedPixels decoded{width, height, std::vector<std::uint8_t>(rowBytes * height)};
  for (int y = 0; y < height; ++y)
    std::memcpy(decoded.pixels.data() + rowBytes * y, plane + static_cast<std::size_t>(stride) * y, rowBytes);
  image.reset();
  primary.reset();
  return finishDecodedPicture(std::move(decoded), channels, 1, maxPixelSize, orientation);
}

}  // namespace ot
