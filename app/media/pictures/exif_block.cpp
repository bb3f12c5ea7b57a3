/*
 * Finds the Exif block inside a picture file and, separately, reads a handful of camera facts out
 * of such a block. The first bytes of the file decide between libheif and the JPEG segment walk,
 * and both roads strip what precedes the TIFF header, so either result can go straight to the
 * directory reader. Nothing is shared between calls, and whatever is malformed, oversized or
 * absent comes back as an empty optional.
 */
#include "app/media/pictures/exif_block.h"

#include <libheif/heif.h>

#include <fstream>
#include <memory>
#include <spanstream>

#include "app/media/pictures/jpeg_segments.h"
#include "app/media/pictures/tiff_view.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// The length is spelled out because the literal holds zero bytes: built from the pointer alone,
// the view would end after "Exif" and the two zeros would stay in front of the TIFF header.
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
  // Checked before the allocation: four bytes are needed for the offset below, and the slack of 64
  // KiB leaves room for bytes between that offset and the TIFF header.
  if (size < 4 || size > 4 + kMaxExifBlockBytes + (std::size_t{64} << 10)) return std::nullopt;
  std::string data(size, '\0');
  if (heif_image_handle_get_metadata(handle.get(), id, data.data()).code != heif_error_Ok) return std::nullopt;
  // The item starts with the big-endian offset of the TIFF header after these four bytes.
  const std::size_t offset = (std::size_t{static_cast<unsigned char>(data[0])} << 24) |
                             (std::size_t{static_cast<unsigned char>(data[1])} << 16) |
                             (std::size_t{static_cast<unsigned char>(data[2])} << 8) |
                             static_cast<unsigned char>(data[3]);
  // The size is at least 4 here, so the subtraction cannot wrap. An offset of 6, say, skips an
  // "Exif\0\0" prefix and the block starts at byte 10.
  if (offset > data.size() - 4) return std::nullopt;
  auto block = data.substr(4 + offset);
  if (block.size() > kMaxExifBlockBytes) return std::nullopt;
  return block;
}

// Any file whose first box is "ftyp" passes, whatever its brand; heifExifBlock then gives nothing
// for those libheif cannot read.
bool startsAsHeif(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  char head[12] = {};
  if (!stream.read(head, sizeof head)) return false;
  return std::string_view(head + 4, 4) == "ftyp";
}

}  // namespace

namespace {

// The block of the APP1 "Exif" segment in the head `in` holds, read segment by segment.
std::optional<std::string> exifBlockOfHead(std::istream& in) {
  std::optional<std::string> block;
  walkJpegHead(
      in, [](unsigned char marker) { return marker == 0xE1 ? std::size_t{0xFFFF} : 0; },
      [&](const JpegSegment& segment) {
        // APP1 also carries XMP, so the marker alone is not enough. The first match ends the walk.
        if (segment.marker == 0xE1 && segment.payload.starts_with(kExifHeader))
          block = std::string(segment.payload.substr(kExifHeader.size()));
        return !block;
      });
  return block;
}

}  // namespace

std::optional<std::string> jpegExifBlock(std::string_view jpeg) {
  std::ispanstream in(std::span<const char>(jpeg.data(), jpeg.size()));
  return exifBlockOfHead(in);
}

std::optional<std::string> jpegFileExifBlock(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return exifBlockOfHead(stream);
}

std::optional<std::string> pictureFileExifBlock(const fs::path& file) {
  if (startsAsHeif(file)) return heifExifBlock(file);
  return jpegFileExifBlock(file);
}

namespace {

// An ASCII value as OpenImageIO gives it: up to its first zero byte, trailing spaces dropped.
std::optional<std::string> asciiValue(const TiffView& view, const TiffView::Entry& entry) {
  if (entry.type != 2 || entry.count == 0) return std::nullopt;
  // A value of up to four bytes sits in the entry itself, in its last four bytes; a longer one
  // lies at an offset counted from the TIFF base.
  const std::size_t at = entry.count <= 4 ? entry.entryOffset + 8 : view.base() + entry.valueOrOffset;
  const auto bytes = view.bytes();
  // The order matters: the subtraction is only done once `at` is known to lie within the bytes.
  if (at > bytes.size() || bytes.size() - at < entry.count) return std::nullopt;
  auto text = bytes.substr(at, entry.count);
  // Without a zero byte find gives npos, which min turns into the whole length. "Ab \0" with count
  // 4 becomes "Ab".
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::optional<double> rationalValue(const TiffView& view, const TiffView::Entry& entry) {
  // A rational takes eight bytes, too many for the entry, so its value field is always an offset.
  // 350 over 10 reads as 35.0.
  if (entry.type != 5 || entry.count < 1) return std::nullopt;
  const auto numerator = view.u32(view.base() + entry.valueOrOffset);
  const auto denominator = view.u32(view.base() + entry.valueOrOffset + 4);
  if (!numerator || !denominator || *denominator == 0) return std::nullopt;
  return static_cast<double>(*numerator) / static_cast<double>(*denominator);
}

}  // namespace

ExifFacts readExifFacts(std::string_view tiff) {
  ExifFacts facts;
  const auto view = TiffView::open(tiff);
  if (!view) return facts;
  const auto ifd0 = view->u32(4);
  if (!ifd0) return facts;
  if (const auto entry = view->find(*ifd0, 0x0112))
    if (const auto value = view->unsignedValue(*entry); value && *value <= 0xFFFF) facts.orientation = int(*value);
  if (const auto entry = view->find(*ifd0, 0x010F)) facts.make = asciiValue(*view, *entry);
  if (const auto entry = view->find(*ifd0, 0x0110)) facts.model = asciiValue(*view, *entry);
  // The Exif directory's tags, looked for in IFD0 too: writers put them there (OpenImageIO's own
  // JPEG writer puts the lens model there), and OpenImageIO reads them from either.
  const auto exif = view->find(*ifd0, 0x8769);
  // The pointer may be typed LONG (4) or IFD (13); with another type every tag is looked for in
  // IFD0 alone.
  const bool hasExif = exif && (exif->type == 4 || exif->type == 13);
  // The Exif directory wins when both hold the tag. An entry found there with an unusable type is
  // not retried in IFD0.
  const auto exifEntry = [&](std::uint16_t tag) {
    if (hasExif)
      if (auto entry = view->find(exif->valueOrOffset, tag)) return entry;
    return view->find(*ifd0, tag);
  };
  if (const auto entry = exifEntry(0x920A)) facts.focalLength = rationalValue(*view, *entry);
  if (const auto entry = exifEntry(0xA405))
    if (const auto value = view->shortValue(*entry)) facts.focalLength35mm = *value;
  if (const auto entry = exifEntry(0xA434)) facts.lensModel = asciiValue(*view, *entry);
  return facts;
}

}  // namespace ot
