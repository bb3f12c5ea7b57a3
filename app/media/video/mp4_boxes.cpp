#include "app/media/video/mp4_boxes.h"

#include <algorithm>

#include "app/media/video/video_container_open.h"

namespace ot {

std::optional<Mp4Box> readMp4Box(AVIOContext* io, std::int64_t at, std::int64_t limit) {
  if (at + 8 > limit || avio_seek(io, at, SEEK_SET) < 0) return std::nullopt;
  std::uint64_t size = avio_rb32(io);
  Mp4Box box;
  if (avio_read(io, reinterpret_cast<unsigned char*>(box.type.data()), 4) != 4) return std::nullopt;
  std::int64_t header = 8;
  if (size == 1) {
    size = avio_rb64(io);
    header = 16;
  } else if (size == 0) {
    size = static_cast<std::uint64_t>(limit - at);  // to the end of the file
  }
  if (avio_feof(io) || size < static_cast<std::uint64_t>(header) || size > static_cast<std::uint64_t>(limit - at))
    return std::nullopt;
  box.contents = at + header;
  box.end = at + static_cast<std::int64_t>(size);
  return box;
}

bool isMp4Type(const Mp4Box& box, std::string_view type) {
  return std::string_view(box.type.data(), box.type.size()) == type;
}

bool hasMp4Box(const std::filesystem::path& path, std::string_view type) {
  AVIOContext* io = nullptr;
  AVDictionary* options = ffmpegFileOnlyOptions();
  const int rc = avio_open2(&io, ffmpegFileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return false;
  // Each top-level box in turn, the one the file was cut inside too (its size runs past the end).
  bool found = false;
  const std::int64_t size = avio_size(io);
  std::int64_t at = 0;
  for (int i = 0; i < 10000 && !found && at + 8 <= size && avio_seek(io, at, SEEK_SET) >= 0; ++i) {
    std::int64_t boxSize = avio_rb32(io);
    std::array<char, 4> boxType{};
    if (avio_read(io, reinterpret_cast<unsigned char*>(boxType.data()), 4) != 4) break;
    found = std::string_view(boxType.data(), boxType.size()) == type;
    if (boxSize == 1) boxSize = static_cast<std::int64_t>(avio_rb64(io));
    if (boxSize < 8) break;
    at += boxSize;
  }
  avio_closep(&io);
  return found;
}

std::uint32_t mostEditListEntries(const std::filesystem::path& path) {
  AVIOContext* io = nullptr;
  AVDictionary* options = ffmpegFileOnlyOptions();
  const int rc = avio_open2(&io, ffmpegFileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return 0;
  std::uint32_t most = 0;
  const std::int64_t size = avio_size(io);
  const auto within = [&](std::string_view type, const Mp4Box& parent, auto&& then) {
    forEachMp4Box(io, parent.contents, parent.end, [&](const Mp4Box& box) {
      if (isMp4Type(box, type)) then(box);
    });
  };
  within("moov", Mp4Box{0, size, {}}, [&](const Mp4Box& moov) {
    within("trak", moov, [&](const Mp4Box& trak) {
      within("edts", trak, [&](const Mp4Box& edts) {
        within("elst", edts, [&](const Mp4Box& elst) {
          if (avio_seek(io, elst.contents + 4, SEEK_SET) >= 0) most = std::max(most, avio_rb32(io));
        });
      });
    });
  });
  avio_closep(&io);
  return most;
}

}  // namespace ot
