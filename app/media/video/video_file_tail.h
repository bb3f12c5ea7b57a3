#pragma once
// What a video file holds after its video's data, told from the container's own layout: the
// words a person reads of a video whose frames stop early say whether its last bytes are
// missing, damaged, or another file's.
#include <cstdint>
#include <filesystem>

namespace ot {

struct VideoFileTail {
  // The container declares how far its data runs (an ASF data object's packets, an AVI's RIFF
  // chunk, a Matroska Segment's size) and the file holds all of it, its last bytes not zeros: where its frames stop
  // before its stated length, the bytes after them are there but read as no frame.
  bool declaredDataHeld = false;
  // How many bytes follow the container's own declared end (another file copied after it, as
  // `cat a.mkv b.mkv` writes), up to any zeros the file ends in: they are not this video's.
  std::int64_t foreignBytes = 0;
};

VideoFileTail readVideoFileTail(const std::filesystem::path& path);

}  // namespace ot
