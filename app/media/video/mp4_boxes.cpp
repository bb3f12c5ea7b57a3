/*
 * Walks an MP4's boxes by their headers to tell whether a box is there, how many edits its lists
 * state, where its fragments begin and which bytes after the first are no box. The functions that
 * take a path each open a reader of their own and close it before they return, so no state passes
 * between them. Beneath them, readMp4BoxHeader bounds a single header and readMp4Box also refuses
 * a box that runs past its parent. A reader has one position, which every read moves: a walk
 * therefore goes on from a box's stored end, and code that wants a field seeks to it first.
 */
#include "app/media/video/mp4_boxes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "app/media/video/video_container_open.h"

namespace ot {

namespace {

// The top-level boxes a fragmented MP4 holds between and after its fragments.
constexpr std::array<std::string_view, 10> kFragmentedFileBoxes = {"moof", "mdat", "free", "skip", "sidx",
                                                                   "ssix", "styp", "emsg", "prft", "mfra"};

// Opened for reading the file's boxes only; null where it cannot be read.
AVIOContext* openBoxReader(const std::filesystem::path& path) {
  AVIOContext* io = nullptr;
  AVDictionary* options = ffmpegFileOnlyOptions();
  const int rc = avio_open2(&io, ffmpegFileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  // avio_open2 leaves the options it did not use in the dictionary, so it is freed whether the
  // open succeeded or not.
  av_dict_free(&options);
  return rc < 0 ? nullptr : io;
}

// Whether `box` is whole and one a fragmented file holds; a fragment's header only where its
// first box inside is its sequence number's.
bool isWholeFragmentedFileBox(AVIOContext* io, const Mp4Box& box) {
  if (std::ranges::find_if(kFragmentedFileBoxes, [&](std::string_view type) { return isMp4Type(box, type); }) ==
      kFragmentedFileBoxes.end())
    return false;
  if (!isMp4Type(box, "moof")) return true;
  // Four bytes that spell the type by chance are not enough for a fragment's header. An empty one
  // fails here too, as no header fits between its contents and its end.
  const auto first = readMp4Box(io, box.contents, box.end);
  return first && isMp4Type(*first, "mfhd");
}

}  // namespace

std::optional<Mp4Box> readMp4BoxHeader(AVIOContext* io, std::int64_t at, std::int64_t limit) {
  // An offset may come straight from the file, as a listed fragment's does, and be negative once
  // it is cast from 64 bits.
  if (at < 0 || at + 8 > limit || avio_seek(io, at, SEEK_SET) < 0) return std::nullopt;
  std::uint64_t size = avio_rb32(io);
  Mp4Box box;
  if (avio_read(io, reinterpret_cast<unsigned char*>(box.type.data()), 4) != 4) return std::nullopt;
  std::int64_t header = 8;
  // A size of 1 means the real size follows the type in 64 bits, so the contents begin 16 bytes
  // on, not 8.
  if (size == 1) {
    size = avio_rb64(io);
    header = 16;
  } else if (size == 0) {
    size = static_cast<std::uint64_t>(limit - at);  // to the end of the file
  }
  // The AVIO integer reads give zeros past the data, not an error, so the end of the file is asked
  // about afterwards. The size counts the header itself: a smaller one would end the box before
  // its contents and could keep a walk from moving forward.
  if (avio_feof(io) || at + header > limit || size < static_cast<std::uint64_t>(header)) return std::nullopt;
  box.contents = at + header;
  // A 64-bit size can reach past the largest signed offset; the end is then held at that offset
  // instead of wrapping to a negative one.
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
  // The type has no terminating null, so its length is passed along; a `type` that is not four
  // characters long matches no box.
  return std::string_view(box.type.data(), box.type.size()) == type;
}

bool hasMp4Box(const std::filesystem::path& path, std::string_view type) {
  AVIOContext* io = openBoxReader(path);
  if (io == nullptr) return false;
  // The box the file was cut inside too.
  bool found = false;
  forEachMp4Box(io, 0, avio_size(io), [&](const Mp4Box& box) { found = found || isMp4Type(box, type); }, true);
  avio_closep(&io);
  return found;
}

std::uint32_t mostEditListEntries(const std::filesystem::path& path) {
  AVIOContext* io = openBoxReader(path);
  if (io == nullptr) return 0;
  std::uint32_t most = 0;
  const std::int64_t size = avio_size(io);
  const auto within = [&](std::string_view type, const Mp4Box& parent, auto&& then) {
    forEachMp4Box(io, parent.contents, parent.end, [&](const Mp4Box& box) {
      if (isMp4Type(box, type)) then(box);
    });
  };
  // The file itself stands in as the outermost parent, from 0 to its size. The visits may move the
  // reader freely, since each walk seeks to its next box.
  within("moov", Mp4Box{0, size, {}}, [&](const Mp4Box& moov) {
    within("trak", moov, [&](const Mp4Box& trak) {
      within("edts", trak, [&](const Mp4Box& edts) {
        within("elst", edts, [&](const Mp4Box& elst) {
          // The version and flags fill the first 4 bytes; the 32 bits after them are the count,
          // taken as the box states it.
          if (avio_seek(io, elst.contents + 4, SEEK_SET) >= 0) most = std::max(most, avio_rb32(io));
        });
      });
    });
  });
  avio_closep(&io);
  return most;
}

namespace {

// The random access box that ends the file, found by the offset box (16 bytes) after it, which
// gives its size: where it begins counted back from the file's end.
std::optional<Mp4Box> fragmentRandomAccessBox(AVIOContext* io) {
  const std::int64_t size = avio_size(io);
  // 24 bytes are the offset box and at least one 8-byte header before it.
  if (size < 24 || avio_seek(io, size - 16, SEEK_SET) < 0) return std::nullopt;
  const std::uint32_t offsetBoxSize = avio_rb32(io);
  std::array<char, 4> type{};
  if (avio_read(io, reinterpret_cast<unsigned char*>(type.data()), 4) != 4 || offsetBoxSize != 16 ||
      std::string_view(type.data(), 4) != "mfro")
    return std::nullopt;
  avio_skip(io, 4);
  const std::int64_t boxSize = avio_rb32(io);
  if (boxSize < 16 || boxSize > size) return std::nullopt;
  // The size stated includes the offset box: in a file of 1,000,000 bytes, a size of 200 puts the
  // box at 999,800, and its own header must then end it at exactly 1,000,000.
  const auto box = readMp4Box(io, size - boxSize, size);
  if (!box || box->end != size || !isMp4Type(*box, "mfra")) return std::nullopt;
  return box;
}

}  // namespace

bool hasMp4FragmentRandomAccess(const std::filesystem::path& path) {
  AVIOContext* io = openBoxReader(path);
  if (io == nullptr) return false;
  const bool found = fragmentRandomAccessBox(io).has_value();
  avio_closep(&io);
  return found;
}

std::vector<Mp4ListedFragment> mp4ListedFragments(const std::filesystem::path& path, int trackId) {
  AVIOContext* io = openBoxReader(path);
  if (io == nullptr) return {};
  std::vector<Mp4ListedFragment> fragments;
  if (const auto mfra = fragmentRandomAccessBox(io)) {
    forEachMp4Box(io, mfra->contents, mfra->end, [&](const Mp4Box& tfra) {
      if (!isMp4Type(tfra, "tfra") || avio_seek(io, tfra.contents, SEEK_SET) < 0) return;
      const int version = avio_r8(io);
      avio_skip(io, 3);
      if (static_cast<int>(avio_rb32(io)) != trackId) return;
      // The sizes of each entry's fragment, run and sample numbers, less one, in its last six bits.
      const std::uint32_t sizes = avio_rb32(io);
      // Version 1 holds time and offset in 8 bytes each, version 0 in 4. With all six bits zero an
      // entry takes 16 + 3 = 19 bytes in version 1; with all set, 8 + 12 = 20 in version 0.
      const std::int64_t entryBytes = (version == 1 ? 16 : 8) + ((sizes >> 4 & 3) + 1) + ((sizes >> 2 & 3) + 1) + ((sizes & 3) + 1);
      // The count is cut to the entries the box has room for, so a damaged one cannot run on: 100
      // bytes left hold 5 entries of 19.
      const std::int64_t entries = std::min<std::int64_t>(avio_rb32(io), (tfra.end - avio_tell(io)) / entryBytes);
      for (std::int64_t i = 0; i < entries && !avio_feof(io); ++i) {
        const std::int64_t at = avio_tell(io);
        Mp4ListedFragment fragment;
        fragment.time = version == 1 ? static_cast<std::int64_t>(avio_rb64(io)) : avio_rb32(io);
        fragment.headerAt = version == 1 ? static_cast<std::int64_t>(avio_rb64(io)) : avio_rb32(io);
        fragments.push_back(fragment);
        // The fragment, run and sample numbers are not read; the seek passes over them whatever
        // their widths.
        avio_seek(io, at + entryBytes, SEEK_SET);
      }
    });
  }
  const std::int64_t size = avio_size(io);
  for (Mp4ListedFragment& fragment : fragments) {
    const auto header = readMp4Box(io, fragment.headerAt, size);
    // The type is asked for first because isWholeFragmentedFileBox accepts media data or free
    // space as well.
    fragment.headerReadable = header && isMp4Type(*header, "moof") && isWholeFragmentedFileBox(io, *header);
  }
  avio_closep(&io);
  return fragments;
}

namespace {

// The top-level boxes an MP4 holds before and between its fragments too.
constexpr std::array<std::string_view, 6> kOtherTopLevelBoxes = {"ftyp", "moov", "uuid", "meta", "pdin", "wide"};
// How far past a stretch's start the scan for the next fragment header reads.
constexpr std::int64_t kMostBytesScannedForAFragment = std::int64_t{64} << 20;

// Where the first fragment header that can be read begins at or after `from`, within
// kMostBytesScannedForAFragment.
std::optional<std::int64_t> nextFragmentHeader(AVIOContext* io, std::int64_t from, std::int64_t size) {
  constexpr std::int64_t kChunk = 64 << 10;
  // The 3 bytes more let a type that straddles two chunks be seen whole: one that begins at the
  // chunk's last byte, 65,535, ends at 65,538. The next chunk starts at 65,536, so no place is
  // tried twice.
  std::vector<unsigned char> chunk(static_cast<std::size_t>(kChunk) + 3);
  const std::int64_t last = std::min(size, from + kMostBytesScannedForAFragment);
  for (std::int64_t at = from; at < last; at += kChunk) {
    if (avio_seek(io, at, SEEK_SET) < 0) return std::nullopt;
    const int read = avio_read(io, chunk.data(), static_cast<int>(std::min<std::int64_t>(kChunk + 3, size - at)));
    if (read < 4) return std::nullopt;
    for (int i = 0; i + 4 <= read; ++i) {
      // A box's type comes 4 bytes after its start, so a match in the first 4 bytes would belong
      // to a box that begins before `from`.
      if (std::memcmp(chunk.data() + i, "moof", 4) != 0 || at + i - 4 < from) continue;
      const auto box = readMp4Box(io, at + i - 4, size);
      if (box && isWholeFragmentedFileBox(io, *box)) return at + i - 4;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<ByteSpan> unreadableMp4Fragments(const std::filesystem::path& path) {
  AVIOContext* io = openBoxReader(path);
  if (io == nullptr) return {};
  const std::int64_t size = avio_size(io);
  std::vector<ByteSpan> unreadable;
  bool fragmented = false;
  std::int64_t at = 0;
  for (int i = 0; i < kMostMp4Boxes && at < size; ++i) {
    const auto box = readMp4Box(io, at, size);
    const bool known = box && (isWholeFragmentedFileBox(io, *box) ||
                               std::ranges::any_of(kOtherTopLevelBoxes, [&](std::string_view type) { return isMp4Type(*box, type); }));
    if (known) {
      fragmented = fragmented || isMp4Type(*box, "moof");
      at = box->end;
      continue;
    }
    // Before the first fragment, unknown bytes end the walk with nothing listed.
    if (!fragmented) break;
    // The search starts one byte on, so the walk moves forward each time. With unknown bytes at
    // 5,000 and the next header at 9,000, the stretch is 5,000 to 9,000 and the walk resumes at
    // 9,000. A last box cut by the file's end is listed as well, as readMp4Box refuses it.
    const auto next = nextFragmentHeader(io, at + 1, size);
    unreadable.push_back({at, next.value_or(size)});
    if (!next) break;
    at = *next;
  }
  avio_closep(&io);
  return unreadable;
}

bool mp4FragmentsAdjoin(const std::filesystem::path& path, std::int64_t fromData, std::int64_t toData) {
  if (fromData < 0 || toData <= fromData) return false;
  AVIOContext* io = openBoxReader(path);
  if (io == nullptr) return false;
  const std::int64_t size = avio_size(io);
  const auto holds = [](const Mp4Box& box, std::int64_t at) { return at >= box.contents && at < box.end; };
  bool reachedFrom = false;
  bool adjoin = false;
  std::int64_t at = 0;
  for (int i = 0; i < kMostMp4Boxes && !adjoin; ++i) {
    const auto box = readMp4Box(io, at, size);
    // Up to the box that holds `fromData` any whole box will do, such as the file's type or its
    // movie header; after it, only those of a fragmented file.
    if (!box || (reachedFrom && !isWholeFragmentedFileBox(io, *box))) break;
    reachedFrom = reachedFrom || holds(*box, fromData);
    // Both offsets may lie in the same box, which answers true at once. An offset within a box's
    // header is in no box.
    adjoin = reachedFrom && holds(*box, toData);
    at = box->end;
  }
  avio_closep(&io);
  return adjoin;
}

}  // namespace ot
