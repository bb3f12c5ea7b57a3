/*
 * Finds a picture's Exif block and returns a copy of it without its container's framing. The
 * file's first bytes choose the road: an "ftyp" box sends it to libheif, anything else to a walk
 * over JPEG segment headers. Both roads check lengths and offsets taken from the file before using
 * them, and answer nothing on malformed input instead of throwing.
 */
#include "app/media/exif_block.h"

#include <libheif/heif.h>

#include <fstream>
#include <memory>

namespace ot {
namespace {

namespace fs = std::filesystem;

// The length is given because the text ends in two NUL bytes, which a plain literal conversion
// would drop.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};

std::optional<std::string> heifExifBlock(const fs::path& file) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
  if (!context || heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
    return std::nullopt;
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return std::nullopt;
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw, heif_image_handle_release);
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return std::nullopt;
  const auto size = heif_image_handle_get_metadata_size(handle.get(), id);
  // Bounds the item before memory is set aside for it. The 64 KiB of slack leaves room for bytes
  // the offset skips; under 4 bytes, the offset reads and the subtraction below would go wrong.
  if (size < 4 || size > 4 + kMaxExifBlockBytes + (std::size_t{64} << 10)) return std::nullopt;
  std::string data(size, '\0');
  if (heif_image_handle_get_metadata(handle.get(), id, data.data()).code != heif_error_Ok) return std::nullopt;
  // The item starts with the big-endian offset of the TIFF header after these four bytes.
  const std::size_t offset = (std::size_t{static_cast<unsigned char>(data[0])} << 24) |
                             (std::size_t{static_cast<unsigned char>(data[1])} << 16) |
                             (std::size_t{static_cast<unsigned char>(data[2])} << 8) |
                             static_cast<unsigned char>(data[3]);
  // Compared by subtraction, so a huge offset cannot wrap. With 20 bytes and offset 6, the block
  // is the 10 bytes from position 10.
  if (offset > data.size() - 4) return std::nullopt;
  auto block = data.substr(4 + offset);
  if (block.size() > kMaxExifBlockBytes) return std::nullopt;
  return block;
}

// Other ISO media files, such as MP4, match too; libheif then judges them.
bool startsAsHeif(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  char head[12] = {};
  if (!stream.read(head, sizeof head)) return false;
  return std::string_view(head + 4, 4) == "ftyp";
}

}  // namespace

std::optional<std::string> jpegExifBlock(std::string_view jpeg) {
  if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data: no Exif before it
    const std::size_t length = (std::size_t{static_cast<unsigned char>(jpeg[at + 2])} << 8) |
                               static_cast<unsigned char>(jpeg[at + 3]);
    // The length counts its own two bytes. At position 2, length 16 gives a 14-byte payload from
    // 6, and the next marker at 20.
    if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
    const auto payload = jpeg.substr(at + 4, length - 2);
    if (marker == 0xE1 && payload.starts_with(kExifHeader)) return std::string(payload.substr(kExifHeader.size()));
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<std::string> jpegFileExifBlock(const fs::path& file) {
  // The Exif segment sits at the head of a JPEG: 128 KiB hold the largest possible segment.
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string head(std::size_t{128} << 10, '\0');
  stream.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A shorter file fails the full read but still counts its bytes; the zero padding is cut off.
  head.resize(static_cast<std::size_t>(stream.gcount()));
  return jpegExifBlock(head);
}

std::optional<std::string> pictureFileExifBlock(const fs::path& file) {
  if (startsAsHeif(file)) return heifExifBlock(file);
  return jpegFileExifBlock(file);
}

}  // namespace ot
