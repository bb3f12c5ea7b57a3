#pragma once
// The layout of a TIFF file's first picture, checked before any decoder reads it. The TIFF
// decoder trusts the directory's geometry: a 150-byte file whose RowsPerStrip is 0x80000000 makes
// it overflow its own strip arithmetic, write past a buffer or pile up error messages until the
// library aborts. Every field the decode depends on is checked here in unsigned 64-bit arithmetic
// against the picture and against the file's real size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ot {

// The most bytes one strip or tile of a picture may claim: the decoder sets aside a whole piece
// at a time, and a header's claim costs nothing to write.
inline constexpr std::uint64_t kMaxTiffPieceBytes = std::uint64_t{512} << 20;

// What is wrong with the first directory of a TIFF (classic or BigTIFF) file, naming the field;
// nothing when the layout is sound or the file does not start as a TIFF (other formats are
// not this check's business). A directory that lacks a field the decoder requires (width,
// height, strip offsets) is refused by the decoder itself when the file is opened.
std::optional<std::string> tiffLayoutProblem(const std::filesystem::path& file);

}  // namespace ot
