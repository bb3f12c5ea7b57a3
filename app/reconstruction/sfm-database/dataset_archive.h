#pragma once
// Expands a COLMAP dataset that arrives as a zip archive into a folder, where the import then
// reads it as it reads a dataset folder. An archive is outside data: its entries may lead out of
// the folder, be links, repeat a name, or declare a size other than what they inflate to (a
// few kilobytes that inflate to gigabytes). So the whole central directory is checked before
// anything is written, only what the import reads is written, and no entry writes more than it
// declared.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/common/cancellation.h"
#include "app/reconstruction/sfm-database/dataset_import.h"

namespace ot::COLMAPDatasetTransfer {

// What the expansion leaves free on the disk it writes to, for the rest of the machine.
inline constexpr std::uint64_t kArchiveKeptFreeBytes = 250'000'000;

// The bytes the person may still write on the disk that holds `folder`.
std::uint64_t freeDiskBytes(const std::filesystem::path& folder);

struct DatasetArchiveExpansion {
  // Whether the import takes a file of this name as a picture. The import reads nothing of a
  // dataset but its pictures, its model's files and its database, and none in hidden folders:
  // only those entries are written, and only they count against the free disk.
  std::function<bool(const std::filesystem::path&)> isPicture;
  CancellationToken cancellation;
  // The share of the entries' bytes written, each time it passes another hundredth.
  std::function<void(double share)> progress;
  std::function<std::uint64_t(const std::filesystem::path& folder)> freeBytes = freeDiskBytes;
};

// Expands `archive` into the folder `destination`, and returns the entries left out with why,
// by their names in the archive: those that are absolute or climb out with "..", and links.
// Refuses the archive (archiveExtractionFailed, naming the archive and the cause) when it cannot
// be read, when two of its entries have one name (or a file's name is a folder's), when the
// entries to write do not fit on the disk of `destination` with kArchiveKeptFreeBytes left, or
// when an entry holds more or fewer bytes than it declares. Throws CancellationError between and
// within entries; what was written by then stays for the caller to remove.
std::vector<LeftOutItem> expandDatasetArchive(const std::filesystem::path& archive,
                                              const std::filesystem::path& destination,
                                              const DatasetArchiveExpansion& expansion);

}  // namespace ot::COLMAPDatasetTransfer
