#include "app/media/video/mp4_boxes.h"

#include <algorithm>
#include <limits>

#include "app/media/video/video_container_open.h"

namespace ot {

std::optional<Mp4Box> readMp4BoxHeader(AVIOContext* io, std::int64_t at, std::int64_t limit) {
  if (at < 0 || at + 8 > limit || avio_seek(io, at, SEEK_SET) < 0) return std::nullopt;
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
  if (avio_feof(io) || at + header > limit || size < static_cast<std::uint64_t>(header)) return std::nullopt;
  box.contents = at + header;
  const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - at);
  box.end = size > room ? std::numeric_limits<std::int64_t>::max() : at + static_cast<std::int64_t>(size);
  return box;
}

std::optional<Mp4Box> readMp4Box(AVIOContext* io, std::int64_t at, std::int64_t limit) {
  const auto box = readMp4BoxHeader(io, at, limit);
  if (!box || box->end > limit) return std::nullopt;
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
  // The box the file was cut inside too.
  bool found = false;
  forEachMp4Box(io, 0, avio_size(io), [&](const Mp4Box& box) { found = found || isMp4Type(box, type); }, true);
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
