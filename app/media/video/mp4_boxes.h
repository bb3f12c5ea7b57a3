#pragma once
// Reads an MP4's boxes from their headers alone, before any demuxer builds anything from them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/media/decoding/byte_span.h"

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
// The most boxes a walk over a parent's reads.
constexpr int kMostMp4Boxes = 10000;
template <typename Visit>
void forEachMp4Box(AVIOContext* io, std::int64_t begin, std::int64_t end, Visit&& visit, bool theCutOneToo = false) {
  std::int64_t at = begin;
  for (int i = 0; i < kMostMp4Boxes; ++i) {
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

// Whether the file ends in a movie fragment random access box, found as readers find it (by the
// offset box that ends the file): it lists where each fragment of a fragmented MP4 begins and the
// time it starts at, so a reader can go on at the next fragment after a damaged one.
bool hasMp4FragmentRandomAccess(const std::filesystem::path& path);

// Where a fragmented MP4 without a list of its fragments (see hasMp4FragmentRandomAccess) holds
// bytes that are no top-level box after its first fragment (a fragment's header overwritten), each
// stretch from there to the next fragment header that can be read (its sequence number's box
// first), or to the file's end. Its demuxer, which reads every fragment's header as it opens the
// file, stops for good at the first. The scan for the next header reads a bounded number of bytes
// past each stretch's start; none for a file that is not fragmented.
std::vector<ByteSpan> unreadableMp4Fragments(const std::filesystem::path& path);

// A fragment of a track as the random access box lists it: the time (in the track's own units)
// it begins at, and where its header begins.
struct Mp4ListedFragment {
  std::int64_t time = 0;
  std::int64_t headerAt = 0;
  // Whether a fragment's header begins there, whole (not overwritten).
  bool headerReadable = true;
};
// The fragments of track `trackId` its random access box lists, in order; none where the file
// has no such box.
std::vector<Mp4ListedFragment> mp4ListedFragments(const std::filesystem::path& path, int trackId);

// Whether, in a fragmented MP4, the data stored at `fromData` and the data at `toData` lie in
// top-level boxes that follow each other whole: each box between is one a fragmented file holds
// (a fragment's header, which begins with its sequence number, its data, free space, an index).
// A fragment whose header was overwritten is passed over by the demuxer without a sign: the walk
// meets its bytes and finds no such box. False too when `fromData` is in no box the walk reaches.
bool mp4FragmentsAdjoin(const std::filesystem::path& path, std::int64_t fromData, std::int64_t toData);

}  // namespace ot
