#include "app/media/video/zero_padded_end.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

namespace ot {

namespace {

// What one look at the file reads: 4 KiB of zeros inside a video's data (compressed, or a
// container's padding) are about never seen.
constexpr std::int64_t kLook = 4096;
// How many times a stretch of data found after the end first found sends the search on: each
// round moves the end further, and a file made of ever more stretches is not read without end.
constexpr int kMostRounds = 16;

// Reads a file's bytes for zeros.
class ZeroLooks {
 public:
  ZeroLooks(int fd, std::int64_t size) : fd_(fd), size_(size) {}

  // Where the last byte that is not zero in [at, at + count) is, if any.
  std::optional<std::int64_t> lastDataIn(std::int64_t at, std::int64_t count) {
    std::array<unsigned char, kLook> bytes{};
    std::optional<std::int64_t> last;
    for (std::int64_t done = 0; done < count;) {
      const std::int64_t want = std::min<std::int64_t>(kLook, count - done);
      const ssize_t got = ::pread(fd_, bytes.data(), static_cast<std::size_t>(want), at + done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t i = got; i-- > 0;) {
        if (bytes[static_cast<std::size_t>(i)] != 0) {
          last = at + done + i;
          break;
        }
      }
      done += got;
    }
    return last;
  }
  bool zerosAt(std::int64_t at) { return !lastDataIn(at, std::min(kLook, size_ - at)); }

  // Where the file system keeps data again after the hole that follows `at`, where that data is
  // not zeros too.
  std::optional<std::int64_t> dataAfterTheNextHole(std::int64_t at) {
    const off_t hole = ::lseek(fd_, at, SEEK_HOLE);
    const off_t data = hole < 0 ? -1 : ::lseek(fd_, hole, SEEK_DATA);
    if (data < 0 || data >= size_) return std::nullopt;
    if (zerosAt(data)) return std::nullopt;
    return data;
  }

 private:
  int fd_;
  std::int64_t size_;
};

class DataEndSearch {
 public:
  DataEndSearch(std::int64_t size, const DataEndLooks& looks,
                std::function<std::optional<std::int64_t>(std::int64_t)> dataAfterTheNextHole = {})
      : size_(size), look_(std::max<std::int64_t>(looks.look, 1)), looks_(looks),
        dataAfterTheNextHole_(std::move(dataAfterTheNextHole)) {}

  std::int64_t find() {
    const std::int64_t lastLook = std::max<std::int64_t>(size_ - look_, 0);
    if (const auto last = looks_.lastDataIn(lastLook, size_ - lastLook)) return *last + 1;
    // Back from the end, twice as far each time, to a look that finds data.
    std::int64_t empty = lastLook;  // no data from here to the end
    std::optional<std::int64_t> data;
    for (std::int64_t back = look_; empty > 0 && !data; back *= 2) {
      const std::int64_t at = std::max<std::int64_t>(lastLook - back, 0);
      if (looks_.emptyAt(at)) {
        empty = at;
      } else {
        data = at;
      }
    }
    if (!data) return 0;
    for (int round = 0;; ++round) {
      // Between a look that found data and one after it that found none, halving.
      while (empty - *data > look_) {
        const std::int64_t middle = *data + (empty - *data) / 2;
        if (looks_.emptyAt(middle)) {
          empty = middle;
        } else {
          data = middle;
        }
      }
      const std::int64_t end = looks_.lastDataIn(*data, empty - *data).value_or(*data) + 1;
      if (round == kMostRounds) return end;
      // The stretch found may be in the middle of the data: looks after it for more, where the
      // file system tells of data after a hole (a sparse file's), then twice as far each time up
      // to the stretch the file ends with.
      std::optional<std::int64_t> more = dataAfterTheNextHole_ ? dataAfterTheNextHole_(end) : std::nullopt;
      std::int64_t step = look_;
      for (; !more && end + step < lastLook; step *= 2) {
        if (!looks_.emptyAt(end + step)) {
          more = end + step;
          break;
        }
      }
      if (!more) return end;
      data = more;
      empty = lastLook;
      for (step *= 2; *more + step < lastLook; step *= 2) {
        if (looks_.emptyAt(*more + step)) {
          empty = *more + step;
          break;
        }
        data = *more + step;
      }
    }
  }

 private:
  std::int64_t size_;
  std::int64_t look_;
  const DataEndLooks& looks_;
  std::function<std::optional<std::int64_t>(std::int64_t)> dataAfterTheNextHole_;
};

}  // namespace

std::int64_t dataEndBefore(std::int64_t size, const DataEndLooks& looks) {
  if (size <= 0) return 0;
  return DataEndSearch(size, looks).find();
}

std::int64_t zeroPaddingFrom(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::numeric_limits<std::int64_t>::max();
  struct stat status {};
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    ZeroLooks zeros(fd, status.st_size);
    const DataEndLooks looks{.look = kLook,
                             .emptyAt = [&](std::int64_t at) { return zeros.zerosAt(at); },
                             .lastDataIn = [&](std::int64_t at, std::int64_t count) { return zeros.lastDataIn(at, count); }};
    end = status.st_size == 0 ? 0
                              : DataEndSearch(status.st_size, looks, [&](std::int64_t at) { return zeros.dataAfterTheNextHole(at); }).find();
  }
  ::close(fd);
  return end;
}

}  // namespace ot
