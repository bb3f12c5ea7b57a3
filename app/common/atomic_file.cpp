#include "app/common/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <utility>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ot {
namespace {

[[noreturn]] void throwOpenError(int error, const std::string& what, const std::filesystem::path& path) {
  throw FileError(error, FileAction::open, path, what + " " + path.string());
}

// A step of writing `target` failed; `named` is the file the step worked on.
[[noreturn]] void throwSaveError(int error, const std::string& what, const std::filesystem::path& named,
                                 const std::filesystem::path& target) {
  throw FileError(error, FileAction::save, target, what + " " + named.string());
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The process's file-creation mask, read without changing it: umask(2) can only be read by
// setting it, which would give every other thread's new files the wrong mode for a moment.
mode_t processUmask() {
  static const mode_t mask = [] {
    try {
      const auto status = readFile("/proc/self/status", std::size_t{1} << 20);
      const auto at = status.find("\nUmask:");
      if (at != std::string::npos) return static_cast<mode_t>(std::stoul(status.substr(at + 7), nullptr, 8) & 0777);
    } catch (const std::exception&) {
    }
    return static_cast<mode_t>(022);  // the usual mask, for a system without /proc
  }();
  return mask;
}

// The mode the replacement gets: the replaced file's own (a user's 0600 stays 0600), else the
// mode a new file gets (mkstemp creates 0600).
mode_t replacementMode(const std::filesystem::path& target) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  return 0666 & ~processUmask();
}

void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // best effort: some file systems refuse it
}

}  // namespace

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write failed");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::filesystem::path hiddenPathBeside(const std::filesystem::path& target, std::string_view suffix) {
  auto name = target.filename().string();
  constexpr std::size_t kMarkBytes = 9;  // "~" and eight hexadecimal digits
  if (1 + name.size() + suffix.size() > NAME_MAX && suffix.size() + kMarkBytes < NAME_MAX) {
    std::uint32_t hash = 2166136261u;  // FNV-1a: the same mark for the same name on every run
    for (const unsigned char byte : name) hash = (hash ^ byte) * 16777619u;
    char mark[kMarkBytes + 1];
    std::snprintf(mark, sizeof mark, "~%08x", hash);
    name = name.substr(0, NAME_MAX - 1 - suffix.size() - kMarkBytes) + mark;
  }
  return target.parent_path() / ("." + name + std::string(suffix));
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  writeFileAtomically(target, [bytes](int fd) { writeAll(fd, bytes); });
}

void writeFileAtomically(const std::filesystem::path& target, const FileProducer& produce) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The writer's process in the name: a start tells a file a killed run left half written from one
  // another process is writing now (removeLeftTemporariesBeside).
  std::string pattern =
      (folder / hiddenPathBeside(target, ".tmp-" + std::to_string(::getpid()) + "-XXXXXX").filename()).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) throwSaveError(errno, "cannot create a temporary file for", target, target);
  const std::filesystem::path temporary(name.data());
  try {
    try {
      produce(fd.get());
    } catch (const FileError&) {
      throw;
    } catch (const std::system_error& error) {
      // A failed write(2) of the bytes (a full disk) is a failure to save the target.
      if (error.code().category() != std::generic_category()) throw;
      throwSaveError(error.code().value(), "cannot write", target, target);
    }
    if (::fchmod(fd.get(), replacementMode(target)) != 0) throwSaveError(errno, "cannot set the mode of", temporary, target);
    if (::fsync(fd.get()) != 0) throwSaveError(errno, "cannot flush", temporary, target);
    if (::close(fd.release()) != 0) throwSaveError(errno, "cannot close", temporary, target);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throwSaveError(errno, "cannot replace", target, target);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  syncFolder(folder);
}

std::vector<std::pair<std::filesystem::path, std::string>> removeLeftTemporariesBeside(
    const std::filesystem::path& target) {
  const std::string prefix = hiddenPathBeside(target, ".tmp-").filename().string();
  std::vector<std::pair<std::filesystem::path, std::string>> notRemoved;
  std::error_code error;
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::vector<std::filesystem::path> left;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // "<process>-XXXXXX"; a name without its process is an earlier version's, whose writes are over.
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    long process = 0;
    const auto [stop, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), process);
    const bool named = failure == std::errc{} && stop != rest.data() && stop < rest.data() + rest.size() &&
                       *stop == '-' && process > 0;
    if (named && !(::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH)) continue;
    left.push_back(it->path());
  }
  for (const auto& item : left) {
    std::error_code removal;
    std::filesystem::remove(item, removal);
    if (removal) notRemoved.emplace_back(item, removal.message());
  }
  return notRemoved;
}

std::string readFile(const std::filesystem::path& path, std::size_t maxBytes) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throwOpenError(errno, "cannot open", path);
  // Read straight into the string, grown ahead of the reads: a regular file's size is known, so
  // it usually takes one allocation and no copy; files that grow while read still end up whole.
  // One byte past the cap is room enough to tell that a file is too large.
  const std::size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
  std::size_t expected = std::min(std::size_t{1} << 16, limit);
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    expected = std::min(static_cast<std::size_t>(info.st_size) + 1, limit);
  std::string contents(std::max<std::size_t>(expected, 1), '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == contents.size()) contents.resize(std::max(std::min(contents.size() * 2, limit), size + 1));
    const auto got = ::read(fd.get(), contents.data() + size, contents.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwOpenError(errno, "cannot read", path);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    if (size > maxBytes) throwOpenError(EFBIG, "file too large:", path);
  }
  contents.resize(size);
  return contents;
}

}  // namespace ot
