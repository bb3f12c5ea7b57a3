/*
 * Finds a photo's Exif block, reads the orientation and acceleration from it, changes the
 * orientation in place and puts a block into a JPEG. The TIFF bytes that readExifBlock returns are
 * the form the other functions take, without the "Exif" header that a JPEG segment has in front.
 * Reading and patching go through TiffView, which follows the block's byte order. Missing or
 * unsuitable tags leave a field empty or the block unchanged.
 */
#include "app/reconstruction/sfm-database/photo_exif.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <spanstream>
#include <vector>

#include "app/common/ascii_text.h"
#include "app/media/pictures/exif_block.h"
#include "app/media/pictures/jpeg_segments.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/pictures/tiff_view.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// The length is given because the text ends in two NUL bytes, at which a plain C string would
// stop.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};

std::optional<std::array<double, 3>> appleAcceleration(std::string_view tiff, const TiffView::Entry& makerNote) {
  // "Apple iOS\0", a two-byte version, then the byte order and a directory at offset 14, with
  // offsets counted from the note's start.
  const std::size_t start = makerNote.valueOrOffset;
  // The start is compared with the size first, since the unsigned subtraction after it would
  // otherwise wrap.
  if (start > tiff.size() || tiff.size() - start < 16 || makerNote.count < 16) return std::nullopt;
  const auto note = tiff.substr(start, std::min<std::size_t>(makerNote.count, tiff.size() - start));
  if (!note.starts_with(std::string_view("Apple iOS\0", 10))) return std::nullopt;
  const auto order = note.substr(12, 2);
  if (order != "MM" && order != "II") return std::nullopt;
  // The note names its own byte order, which need not be that of the block around it.
  const TiffView inner(note, order == "MM");
  const auto entry = inner.find(14, 8);
  if (!entry || entry->type != 10 || entry->count < 3) return std::nullopt;  // three SRATIONALs
  std::array<double, 3> vector{};
  // Each rational takes 8 bytes, numerator first, so the third one has its parts at +16 and +20.
  // One unreadable part or zero denominator discards the whole vector.
  for (std::size_t k = 0; k < 3; ++k) {
    const auto numerator = inner.u32(entry->valueOrOffset + 8 * k);
    const auto denominator = inner.u32(entry->valueOrOffset + 8 * k + 4);
    if (!numerator || !denominator || *denominator == 0) return std::nullopt;
    // The cast to a signed 32-bit value comes before the one to double, so 0xFFFFFFFF becomes -1
    // and not 4294967295.
    vector[k] = static_cast<double>(static_cast<std::int32_t>(*numerator)) /
                static_cast<double>(static_cast<std::int32_t>(*denominator));
  }
  return vector;
}

}  // namespace

// The file name's extension alone picks the route, in either letter case; other extensions are
// read as JPEG.
std::optional<std::string> readExifBlock(const fs::path& file) {
  const auto extension = asciiLowercased(file.extension().string());
  if (extension == ".heic" || extension == ".heif") {
    // Only libheif finds a HEIF's Exif item, and it runs on outside bytes in a reader alone.
    const auto header = readPictureHeader(file);
    return header ? header->exif : std::nullopt;
  }
  return jpegFileExifBlock(file);
}

PhotoExif parseExif(std::string_view tiff) {
  PhotoExif exif;
  // Orientation is set before the walk to the maker note, so the early returns below still deliver
  // it.
  exif.orientation = readExifFacts(tiff).orientation;
  const auto view = TiffView::open(tiff);
  if (!view) return exif;
  const auto ifd0 = view->u32(4);
  if (!ifd0) return exif;
  // The path runs from the first directory through the Exif pointer (0x8769) to the maker note
  // (0x927C).
  const auto exifPointer = view->find(*ifd0, 0x8769);
  if (!exifPointer) return exif;
  if (const auto makerNote = view->find(exifPointer->valueOrOffset, 0x927C))
    exif.accelerationVector = appleAcceleration(tiff, *makerNote);
  return exif;
}

std::string exifWithOrientation(std::string tiff, std::uint16_t orientation) {
  const auto view = TiffView::open(tiff);
  if (!view) return tiff;
  const auto ifd0 = view->u32(4);
  if (!ifd0) return tiff;
  const auto entry = view->find(*ifd0, 0x0112);
  // A SHORT sits in the first two bytes of the value field, a single LONG (as some writers store
  // the orientation) fills it.
  if (!entry || entry->count != 1 || (entry->type != 3 && entry->type != 4)) return tiff;
  const std::size_t width = entry->type == 3 ? 2 : 4;
  // The value field follows 2 bytes of tag, 2 of type and 4 of count. Overwriting it keeps the
  // block's length, so stored offsets stay valid. Orientation 6 as a big-endian SHORT becomes 00
  // 06, as a little-endian LONG 06 00 00 00.
  const auto at = entry->entryOffset + 8;
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = 8 * (view->bigEndian() ? width - 1 - i : i);
    tiff[at + i] = static_cast<char>((std::uint32_t{orientation} >> shift) & 0xFF);
  }
  return tiff;
}

std::string jpegWithExif(std::string_view jpeg, std::string_view tiff) {
  std::string out(jpeg.substr(0, 2));  // SOI
  // A segment's length counts its own two bytes but not the marker, so the largest block that fits
  // is 65527 bytes. A larger one is left out, and the picture is still written.
  const std::size_t length = 2 + kExifHeader.size() + tiff.size();
  if (length <= 0xFFFF) {
    out += '\xFF';
    out += '\xE1';
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += kExifHeader;
    out += tiff;
  }
  // Copy the other segments, leaving out any Exif segment of the encoder.
  std::ispanstream in(std::span<const char>(jpeg.data(), jpeg.size()));
  const auto walk = walkJpegHead(
      in, [](unsigned char marker) { return marker == 0xE1 ? kExifHeader.size() : 0; },
      [&](const JpegSegment& segment) {
        // Only APP1 segments with the Exif header are dropped; others, such as XMP, are kept. The
        // 4 extra bytes copied are the marker and the length field.
        if (!(segment.marker == 0xE1 && segment.payload.starts_with(kExifHeader)))
          out.append(jpeg.substr(segment.offset, 4 + segment.length));
        return true;
      });
  // The start marker is already written, so copying resumes at byte 2 or later.
  const auto at = std::max<std::size_t>(walk.end, 2);
  out.append(jpeg.substr(at));
  return out;
}

}  // namespace ot
