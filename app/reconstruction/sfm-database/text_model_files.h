#pragma once
// A dataset's text model, read as a stream: its files may be larger than memory (a points3D.txt
// of many gigabytes), so each is read a block at a time through the one descriptor the import
// opened, and only what its checks need of a line is kept, never the line or the file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace ot::COLMAPDatasetTransfer {

// What copying one text model file changed so that the tool's converter reads it as its author
// meant.
struct TextModelFileCopy {
  // How many lines ended in a carriage return alone (as old Mac tools end them): the converter
  // splits lines at line feeds only, and would read such a file as one line.
  std::uint64_t carriageReturnLineEnds = 0;
};

// Copies the text model file `item`, listed below `root`, into the new file `target` (its folder
// must exist), a block at a time: a UTF-8 byte-order mark at its start is dropped (the converter
// would abort on it) and a carriage return alone is written as a line feed. Refuses, as
// damagedModel naming the file: text in UTF-16 or UTF-32 (the converter reads UTF-8 only), an
// images.txt that gives one image id to two images (the converter would keep the first and drop
// the other view without a word), a cameras.txt naming a camera model that neither the
// converter nor training knows (the converter would say only that it failed), and a points3D.txt that ends in the middle of a point's line
// (cut short), with how many points it holds before it. Throws FileError for `target` when it
// cannot be written. Else why the file could not be opened, in the words of a "Left out NAME:
// ..." line.
std::expected<TextModelFileCopy, std::string> copyTextModelFile(const std::filesystem::path& root,
                                                                const std::filesystem::path& item,
                                                                const std::filesystem::path& target);

}  // namespace ot::COLMAPDatasetTransfer
