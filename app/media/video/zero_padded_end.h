#pragma once
// Where a file's bytes end before the zeros it is padded with: a download whose space was set
// aside before it came (its file as large as the whole, the part not yet written zeros), a copy
// that stopped, a recorder's preallocated file. Scans that look for a container's next element or
// packet would read all of those zeros, gigabytes of them, finding nothing; they stop here instead.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace ot {

// The byte after the last one that is not zero, found in a bounded number of small reads
// whatever the file's size: 0 for a file of zeros only, its size for one that does not end in
// zeros, the largest number for one that cannot be read (which bounds nothing). Zeros in the
// middle of the data (a stretch a download skipped) are not taken for its end where data follows
// them.
std::int64_t zeroPaddingFrom(const std::filesystem::path& path);

// The same search over other bytes that end a file's data (another file's after a stream of
// packets), by looks of its own: `emptyAt(at)` tells whether the `look` bytes from `at` hold none
// of the data, `lastDataIn(at, count)` where the last byte of the data among the `count` bytes
// from `at` is (a look's bytes may be read past them to tell). The byte after the data's last in
// a file of `size` bytes, in a bounded number of looks whatever the bytes after it.
struct DataEndLooks {
  std::int64_t look = 4096;
  std::function<bool(std::int64_t at)> emptyAt;
  std::function<std::optional<std::int64_t>(std::int64_t at, std::int64_t count)> lastDataIn;
};
std::int64_t dataEndBefore(std::int64_t size, const DataEndLooks& looks);

}  // namespace ot
