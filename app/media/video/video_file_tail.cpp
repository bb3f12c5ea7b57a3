#include "app/media/video/video_file_tail.h"

#include <algorithm>
#include <variant>

#include "app/media/video/asf_layout.h"
#include "app/media/video/container_declared_end.h"
#include "app/media/video/file_bytes.h"
#include "app/media/video/zero_padded_end.h"

namespace ot {

namespace {

// The last bytes a container's data looks at to tell what it ends in.
constexpr std::int64_t kLastBytesLooked = 4096;

// Whether the container's data, which it declares runs to `declaredEnd`, is all in the file and
// does not end in zeros. Zeros are what a copy or a download that stopped leaves, in place or at
// the file's end: its data there is missing, as in a file cut short; other bytes there were
// overwritten, and the frames they held are damaged.
bool heldTo(FileBytes& file, std::int64_t declaredEnd, std::int64_t lastLooked) {
  if (declaredEnd <= 0 || declaredEnd > file.size()) return false;
  const auto last = file.read(std::max<std::int64_t>(declaredEnd - lastLooked, 0), std::min(lastLooked, declaredEnd));
  return std::ranges::any_of(last, [](unsigned char byte) { return byte != 0; });
}

}  // namespace

VideoFileTail readVideoFileTail(const std::filesystem::path& path) {
  FileBytes file(path);
  if (file.size() <= 0) return {};
  VideoFileTail tail;
  const auto read = readAsfLayout(path);
  if (const auto* layout = std::get_if<AsfLayout>(&read)) {
    // Its data object counts its packets, all of one size: the last one tells.
    if (layout->packetCount > 0)
      tail.declaredDataHeld = heldTo(file, layout->packetAt(layout->packetCount), layout->packetBytes);
    return tail;
  }
  // An AVI's RIFF chunk declares its size, its frames' and index's chunks inside it.
  if (const auto riff = file.read(0, 12);
      riff.size() == 12 && std::equal(riff.begin(), riff.begin() + 4, "RIFF") && std::equal(riff.begin() + 8, riff.end(), "AVI ")) {
    const std::int64_t riffEnd = 8 + (std::int64_t{riff[4]} | std::int64_t{riff[5]} << 8 | std::int64_t{riff[6]} << 16 |
                                      std::int64_t{riff[7]} << 24);
    tail.declaredDataHeld = heldTo(file, riffEnd, kLastBytesLooked);
    return tail;
  }
  if (const auto segmentEnd = matroskaSegmentEnd(path)) {
    tail.declaredDataHeld = heldTo(file, *segmentEnd, kLastBytesLooked);
    // Zeros the file ends in after its Segment are padding, not another file.
    const std::int64_t dataEnd = std::min(file.size(), zeroPaddingFrom(path));
    tail.foreignBytes = std::max<std::int64_t>(dataEnd - *segmentEnd, 0);
  }
  return tail;
}

}  // namespace ot
