#include "app/media/readers/reader_pixel_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/common/environment.h"
#include "app/common/logger.h"
#include "app/media/readers/picture_reader.h"

namespace ot {

namespace fs = std::filesystem;

namespace {

// Never destroyed, as the shared pool whose folders log to it.
const Logger& log() {
  static const auto* logger = new Logger("media", "picture-readers");
  return *logger;
}

constexpr char kPixelFolderPrefix[] = "orvale-tamrik-pictures-";
// A pixel folder without a lock (left by a run from before they had one) counts as stale after this.
constexpr auto kUnlockedPixelFolderAge = std::chrono::minutes(10);

// Where pixels are handed over: a memory file system first, a folder on disk when it is small or
// full.
std::vector<fs::path> pixelFolderParents(bool memory) {
  std::vector<fs::path> parents;
  if (memory) {
    parents.emplace_back("/dev/shm");
    if (const auto runtime = environment::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
      parents.emplace_back(*runtime);
  }
  std::error_code error;
  if (auto temporary = fs::temp_directory_path(error); !error) parents.push_back(std::move(temporary));
  return parents;
}

// A private folder (mode 0700), locked while the pool lives, for the pixels the readers hand over.
std::unique_ptr<LockedFolder> makePixelFolder(std::vector<fs::path> parents) {
  std::string cause = "no folder to write in";
  for (const auto& parent : parents) {
    if (parent.empty() || ::access(parent.c_str(), W_OK | X_OK) != 0) continue;
    try {
      return std::make_unique<LockedFolder>(parent, kPixelFolderPrefix);
    } catch (const std::system_error& error) {
      cause = error.what();
    }
  }
  throw PictureReaderUnavailable("The picture readers have no folder to hand pixels over in: " + cause);
}

// The pixel folders of runs that were killed: their files would hold memory until the next boot.
void removeStalePixelFolders() {
  for (const auto& parent : pixelFolderParents(true)) {
    if (const int removed = removeStaleLockedFolders(
            parent, [](const std::string& name) { return name.starts_with(kPixelFolderPrefix); },
            kUnlockedPixelFolderAge))
      log().info("Removed " + std::to_string(removed) + " pixel folder(s) of picture readers that did not end in " +
                 parent.string());
  }
}

// The bytes of a regular file that `fd` holds, all of them.
bool readWhole(int fd, std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

int openFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw PictureReaderUnavailable("The picture readers' pixel folder " + folder.string() +
                                   " cannot be opened: " + std::strerror(errno));
  return fd;
}

}  // namespace

ReaderPixelFolders::ReaderPixelFolders(const std::optional<fs::path>& parent) {
  removeStalePixelFolders();
  memory_ = makePixelFolder(parent ? std::vector{*parent} : pixelFolderParents(true));
  memoryFd_ = openFolder(memory_->path());
}

ReaderPixelFolders::~ReaderPixelFolders() {
  ::close(memoryFd_);
  if (diskFd_ >= 0) ::close(diskFd_);
}

std::optional<fs::path> ReaderPixelFolders::diskFolder() {
  std::lock_guard lock(mutex_);
  if (removed_) return std::nullopt;
  if (!disk_) {
    auto folder = makePixelFolder(pixelFolderParents(false));
    diskFd_ = openFolder(folder->path());
    disk_ = std::move(folder);
  }
  return disk_->path();
}

void ReaderPixelFolders::remove() {
  std::lock_guard lock(mutex_);
  removed_ = true;
  memory_->remove();
  if (disk_) disk_->remove();
}

void ReaderPixelFolders::clear(const std::string& name) {
  int folders[2] = {memoryFd_, -1};
  {
    std::lock_guard lock(mutex_);
    folders[1] = diskFd_;
  }
  for (const int folder : folders) {
    if (folder < 0) continue;
    // Through the folder that was made and is held: its path may lead elsewhere by now (a reader
    // may have put a link in the folder's place), and nothing outside it is removed.
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

std::expected<RasterImage, std::string> ReaderPixelFolders::take(const fs::path& file, int width, int height) const {
  int folder = -1;
  {
    std::lock_guard lock(mutex_);
    if (file.parent_path() == memory_->path()) folder = memoryFd_;
    else if (disk_ && file.parent_path() == disk_->path()) folder = diskFd_;
  }
  if (folder < 0) return std::unexpected(std::string("its pixels were not handed over"));
  // Never a link, and never a wait: a FIFO in the file's place would block the caller for ever.
  const int fd = ::openat(folder, file.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(std::string("its reader put a link in place of its pixel file"));
    return std::unexpected(std::string("its pixels were not handed over (") + std::strerror(errno) + ")");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(std::string("its reader put something that is no regular file in place of its pixel file"));
  // A second name elsewhere would make the file another's (a hard link to a person's file).
  if (info.st_nlink != 1) return std::unexpected(std::string("its reader's pixel file has another name elsewhere"));
  const auto expected = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
  if (static_cast<std::uint64_t>(info.st_size) != expected)
    return std::unexpected("its reader's pixel file holds " + std::to_string(info.st_size) + " bytes, not the " +
                           std::to_string(expected) + " of the picture it stated");
  RasterImage image{.width = width, .height = height};
  image.rgba.resize(expected);
  if (!readWhole(fd, image.rgba)) return std::unexpected(std::string("its pixels were not handed over whole"));
  return image;
}

}  // namespace ot
