#include "app/media/video/matroska_block_adjacency.h"

#include <algorithm>
#include <optional>

#include "app/media/video/ebml_reader.h"
#include "app/media/video/matroska_element_ids.h"

namespace ot {

namespace {

using namespace matroska;

// Headers a walk reads at most: a cluster's blocks, one a frame and one an audio frame, over
// the seconds a demuxer's resync passes over.
constexpr int kMostHeaders = 100000;

// Where the block element whose data begins at `data` ends: its header is the block's ID and a
// size of one to eight bytes just before.
std::optional<std::int64_t> blockEndAt(EbmlFile& file, std::int64_t data) {
  for (std::int64_t sizeBytes = 1; sizeBytes <= 8; ++sizeBytes) {
    const std::int64_t start = data - sizeBytes - 1;
    if (start < 0) break;
    const auto element = file.elementAt(start);
    if (element && (element->id == kSimpleBlockId || element->id == kBlockId) && element->contents == data && element->size > 0)
      return data + element->size;
  }
  return std::nullopt;
}

// Whether the block element `block` is one of the tracks `tracks`: its data starts with its track
// number.
bool isBlockOf(EbmlFile& file, const EbmlElement& block, std::span<const std::int64_t> tracks) {
  std::int64_t at = block.contents;
  const auto track = file.numberAt(at, true);
  return track && std::ranges::find(tracks, *track) != tracks.end();
}

}  // namespace

bool matroskaBlocksAdjoin(const std::filesystem::path& path, std::int64_t fromData, std::int64_t toData,
                          std::span<const std::int64_t> otherTracks) {
  if (fromData < 0 || toData <= fromData) return false;
  EbmlFile file(path);
  if (!file.isOpen()) return false;
  std::optional<std::int64_t> at = blockEndAt(file, fromData);
  for (int headers = 0; at && *at < toData && headers < kMostHeaders; ++headers) {
    const auto element = file.elementAt(*at);
    if (!element) return false;
    const bool block = element->id == kSimpleBlockId || element->id == kBlockId;
    if (element->contents == toData) return block;
    if (block && !isBlockOf(file, *element, otherTracks)) return false;
    const bool holdsBlocks = element->id == kClusterId || element->id == kBlockGroupId;
    if (!holdsBlocks && element->size < 0) return false;
    at = holdsBlocks ? element->contents : element->contents + element->size;
  }
  return false;
}

bool matroskaLostBlockFollows(const std::filesystem::path& path, std::int64_t fromData,
                              std::span<const std::int64_t> otherTracks) {
  if (fromData < 0) return false;
  EbmlFile file(path);
  if (!file.isOpen()) return false;
  std::optional<std::int64_t> at = blockEndAt(file, fromData);
  for (int headers = 0; at && *at < file.size() && headers < kMostHeaders; ++headers) {
    const auto element = file.elementAt(*at);
    if (!element || element->size < 0) return false;
    const bool block = element->id == kSimpleBlockId || element->id == kBlockId;
    // A block the file ends inside is where it was cut off, no block lost.
    if (block && element->contents + element->size > file.size()) return false;
    if (block && !isBlockOf(file, *element, otherTracks)) return true;
    const bool holdsBlocks = element->id == kClusterId || element->id == kBlockGroupId;
    at = holdsBlocks ? element->contents : element->contents + element->size;
  }
  return false;
}

}  // namespace ot
