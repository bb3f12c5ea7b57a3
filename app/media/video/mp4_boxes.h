#pragma once
// Reads an MP4's boxes from their headers alone, before any demuxer builds anything from them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

extern "C" {
#include <libavformat/avio.h>
}

namespace ot {

// An MP4 box: where its contents begin and end, and its type.
struct Mp4Box {
  std::int64_t contents = 0;
  std::int64_t end = 0;
  std::array<char, 4> type{};
};

// The box whose header is at `at`, inside a parent ending at `limit`, ending where its header
// says, past the parent's end too (a file cut inside it); nothing where its header is not whole
// before `limit` or says less than the header itself.
std::optional<Mp4Box> readMp4BoxHeader(AVIOContext* io, std::int64_t at, std::int64_t limit);

// The box at `at`, inside a parent ending at `limit`; nothing past the parent's end or the data.
std::optional<Mp4Box> readMp4Box(AVIOContext* io, std::int64_t at, std::int64_t limit);

// Calls `visit` for the boxes from `begin` to `end` (a bounded number of them); with
// `theCutOneToo`, for the one that runs past `end` as well (the file was cut inside it), last.
template <typename Visit>
void forEachMp4Box(AVIOContext* io, std::int64_t begin, std::int64_t end, Visit&& visit, bool theCutOneToo = false) {
  constexpr int kMostBoxes = 10000;
  std::int64_t at = begin;
  for (int i = 0; i < kMostBoxes; ++i) {
    const auto box = theCutOneToo ? readMp4BoxHeader(io, at, end) : readMp4Box(io, at, end);
    if (!box) return;
    visit(*box);
    at = box->end;
  }
}

bool isMp4Type(const Mp4Box& box, std::string_view type);

// Whether the file holds a top-level box of `type`.
bool hasMp4Box(const std::filesystem::path& path, std::string_view type);

// The most entries an edit list of the file's tracks holds, read from the box headers alone
// before the demuxer builds anything from them.
std::uint32_t mostEditListEntries(const std::filesystem::path& path);

}  // namespace ot
