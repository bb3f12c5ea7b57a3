#pragma once
// How one photo of a person reaches the structure-from-motion tool. The tool reads a few kinds of
// file natively and every pixel of what it is given: a file it cannot read is dropped with a line
// in its log, and a header that claims a huge size makes it allocate that size. So a photo is
// linked as it is only when the tool surely reads it (8-bit JPEG or PNG) and it is no larger than
// kStagedPictureMaxPixelSize; every other picture is decoded (reduced to that size where larger)
// and staged as an upright 8-bit JPEG that keeps the photo's Exif block with orientation 1; a
// photo that cannot be read is left out with its reason. Every read of the photo goes through the
// picture reader.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/media/decoding/decode_memory_budget.h"
#include "app/media/readers/picture_reader.h"
#include "app/reconstruction/sfm-database/jpeg_conversion.h"

namespace ot {

// The longest side, in pixels, of a picture staged for the tool: twice the largest feature
// extraction size the runs ask of it (3200, the tool's own default), so features see every pixel
// they can use and training keeps detail, while one photo costs the tool at most 6400 x 6400
// pixels (about 120 MB decoded) whatever its header claims.
inline constexpr int kStagedPictureMaxPixelSize = 6400;

enum class StagedPictureForm { linked, convertedToJpeg };

// Linked only for a picture the tool reads as it is: an 8-bit unsigned JPEG (grey or colour) or
// PNG (grey, grey and alpha, colour, colour and alpha) within the size bound. Everything else
// (16-bit, float or signed samples, fewer than 8 bits, CMYK, TIFF, WebP, HEIC, camera RAW, ...)
// is converted.
StagedPictureForm stagedPictureForm(const PictureHeader& header);

struct StagedPicture {
  std::string name;  // the file's name in the staging folder
  StagedPictureForm form = StagedPictureForm::linked;
  int width = 0;  // of the staged picture, as the tool reads it
  int height = 0;
  bool reduced = false;  // converted smaller than the photo
};

// Puts `source` into `folder` as `name` (its extension ".jpg" when converted), replacing what
// was there. Returns the staged picture or why the photo is left out, in the words of a
// "Left out NAME: ..." line; a failure leaves no file behind. Conversions hold their decoded
// pixels under `conversions`. Throws PictureReaderUnavailable, and CancellationError when `cancel`
// is cancelled while a picture is read.
std::expected<StagedPicture, std::string> stagePicture(const std::filesystem::path& source,
                                                       const std::filesystem::path& folder, const std::string& name,
                                                       DecodeMemoryBudget& conversions,
                                                       const CancellationToken& cancel = {});

}  // namespace ot
