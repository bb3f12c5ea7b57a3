#include "app/common/unfinished_work.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/common/logger.h"

namespace fs = std::filesystem;

namespace ot {

template <>
struct EnumNames<UnfinishedWorkKind> {
  static constexpr std::string_view typeName = "unfinished work kind";
  static constexpr std::array<std::string_view, 3> names{"exportReplacement", "datasetImport", "splatExport"};
};

template <>
struct JsonFields<ItemIdentity> {
  using R = ItemIdentity;
  static constexpr std::string_view what = "item identity";
  static constexpr std::tuple list{JsonField{"device", &R::device}, JsonField{"inode", &R::inode}};
};

template <>
struct JsonFields<NamedItem> {
  using R = NamedItem;
  static constexpr std::string_view what = "named item";
  static constexpr std::tuple list{JsonField{"name", &R::name}, JsonField{"identity", &R::identity}};
};

template <>
struct JsonFields<UnfinishedWork> {
  using R = UnfinishedWork;
  static constexpr std::string_view what = "unfinished work";
  static constexpr std::tuple list{JsonField{"kind", &R::kind},
                                   JsonField{"folder", &R::folder},
                                   JsonField{"name", &R::name},
                                   JsonField{"prepared", &R::prepared},
                                   JsonField{"temporary", &R::temporary},
                                   JsonField{"mirror", &R::mirror},
                                   JsonField{"replacedTrainings", &R::replacedTrainings},
                                   JsonField{"sourcesBefore", &R::sourcesBefore},
                                   JsonField{"sourcesBeforeDigest", &R::sourcesBeforeDigest},
                                   JsonField{"excludedBefore", &R::excludedBefore},
                                   JsonField{"preparedIdentity", &R::preparedIdentity},
                                   JsonField{"replacedTrainingsRemoved", &R::replacedTrainingsRemoved},
                                   JsonField{"refused", &R::refused},
                                   JsonField{"process", &R::process},
                                   JsonField{"earlierIdentity", &R::earlierIdentity},
                                   JsonField{"added", &R::added}};
};

namespace {

constexpr std::string_view kNoteSuffix = ".json";
// A note's next version while it is written (update).
constexpr std::string_view kNextSuffix = ".json.next";
// A note is a few hundred bytes: a path and a name, and the names of the files an export moved in.
constexpr std::size_t kMaxNoteBytes = std::size_t{1} << 20;

const Logger& log() {
  static const Logger logger("common", "unfinished-work");
  return logger;
}

std::string noteName() {
  // Unique among the notes of every process: the process and a counter of its own.
  static std::atomic<unsigned long> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + std::string(kNoteSuffix);
}

bool writeAll(int descriptor, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return ::fsync(descriptor) == 0;
}

// Opens `note` and takes its lock when no running process holds it: the descriptor, else -1.
// A note its run replaced meanwhile (update) is the old file, free once its run let it go: only
// the file the name still holds counts.
int lockIfFree(const fs::path& note) {
  const int descriptor = ::open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) return -1;
  struct stat locked {};
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::fstat(descriptor, &locked) != 0 ||
      itemIdentity(note) != ItemIdentity{static_cast<std::uint64_t>(locked.st_dev), static_cast<std::uint64_t>(locked.st_ino)}) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

// The name a note is written under where the file system makes no unnamed files: never read as a
// note, and removed by a start only once the process its name begins with has ended.
constexpr std::string_view kUnlinkedSuffix = ".json.new";

bool processHasEnded(const fs::path& file) {
  const std::string name = file.filename().string();
  long process = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), process);
  if (error != std::errc{} || end == name.data() || *end != '-' || process <= 0) return false;
  return ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

// Locks `descriptor` and writes `work` into it.
bool lockAndWrite(int descriptor, const UnfinishedWork& work) {
  return ::flock(descriptor, LOCK_EX) == 0 && writeAll(descriptor, encodeJson(encodeByFields(work), JsonStyle::compact));
}

// A new file at `file`, locked, holding `work`: its descriptor, else -1 (errno set). The file
// gets its name only once it is locked and written: a start that meets it under that name finds
// its lock held, never an empty note of no one's to remove.
int writeLockedNote(const fs::path& file, const UnfinishedWork& work) {
  const fs::path folder = file.parent_path();
  int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (lockAndWrite(descriptor, work) &&
        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return descriptor;
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  // No unnamed files here: written under a name no start reads as a note, then given its own.
  const fs::path unlinked = folder / (file.stem().string() + std::string(kUnlinkedSuffix));
  descriptor = ::open(unlinked.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return -1;
  if (!lockAndWrite(descriptor, work) || ::link(unlinked.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(unlinked.c_str());
    errno = error;
    return -1;
  }
  ::unlink(unlinked.c_str());
  return descriptor;
}

std::vector<fs::path> noteFiles(const fs::path& notesFolder) {
  std::vector<fs::path> notes;
  std::error_code error;
  for (fs::directory_iterator it(notesFolder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().ends_with(kNoteSuffix) && it->is_regular_file(error)) notes.push_back(it->path());
  std::ranges::sort(notes);
  return notes;
}

}  // namespace

UnfinishedWorkNote::UnfinishedWorkNote(const fs::path& notesFolder, const UnfinishedWork& work)
    : folder_(notesFolder), work_(work) {
  std::error_code error;
  fs::create_directories(notesFolder, error);
  const fs::path file = notesFolder / noteName();
  const int descriptor = writeLockedNote(file, work);
  if (descriptor < 0) {
    failureCode_ = errno;
    failure_ = std::strerror(failureCode_);
    log().error("Could not keep the note of unfinished work in " + notesFolder.string() + ": " + failure_);
    return;
  }
  file_ = file;
  descriptor_ = descriptor;
}

bool UnfinishedWorkNote::update(const UnfinishedWork& work) {
  if (descriptor_ < 0) return false;
  // Not a ".json" name: never read as a note of its own.
  const fs::path next = file_.string() + std::string(kNextSuffix.substr(kNoteSuffix.size()));
  const int descriptor = writeLockedNote(next, work);
  if (descriptor < 0 || ::rename(next.c_str(), file_.c_str()) != 0) {
    failureCode_ = errno;
    failure_ = std::strerror(failureCode_);
    log().error("Could not bring the note " + file_.string() + " up to date: " + failure_);
    upToDate_ = false;
    if (descriptor >= 0) {
      ::close(descriptor);
      std::error_code ignored;
      fs::remove(next, ignored);
    }
    return false;
  }
  ::close(std::exchange(descriptor_, descriptor));
  upToDate_ = true;
  work_ = work;
  return true;
}

void UnfinishedWorkNote::done() {
  if (descriptor_ < 0) return;
  // Removed while still locked: no start reads it as left by a killed run.
  removeUnfinishedWorkNote(file_);
  ::close(std::exchange(descriptor_, -1));
}

UnfinishedWorkNote::~UnfinishedWorkNote() {
  if (descriptor_ < 0) return;
  if (keptForNextStart_) ::close(descriptor_);
  else done();
}

LeftUnfinishedWork::~LeftUnfinishedWork() {
  if (lock_ >= 0) ::close(lock_);
}

LeftUnfinishedWork::LeftUnfinishedWork(LeftUnfinishedWork&& other) noexcept
    : note(std::move(other.note)), work(std::move(other.work)), lock_(std::exchange(other.lock_, -1)) {}

namespace {

// A next version that no running process holds was being written when its run was killed: the
// note it was to replace is still whole, and it goes.
void removeUnfinishedUpdates(const fs::path& notesFolder) {
  std::error_code error;
  for (fs::directory_iterator it(notesFolder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().ends_with(kUnlinkedSuffix) && processHasEnded(it->path())) {
      removeUnfinishedWorkNote(it->path());
      continue;
    }
    if (!it->path().filename().string().ends_with(kNextSuffix)) continue;
    const int descriptor = lockIfFree(it->path());
    if (descriptor < 0) continue;
    removeUnfinishedWorkNote(it->path());
    ::close(descriptor);
  }
}

}  // namespace

std::vector<LeftUnfinishedWork> leftUnfinishedWork(const fs::path& notesFolder) {
  removeUnfinishedUpdates(notesFolder);
  std::vector<LeftUnfinishedWork> left;
  for (const fs::path& note : noteFiles(notesFolder)) {
    const int descriptor = lockIfFree(note);
    if (descriptor < 0) continue;
    try {
      left.emplace_back(note, decodeByFields<UnfinishedWork>(parseJson(readFile(note, kMaxNoteBytes), "unfinished work")),
                        descriptor);
    } catch (const std::exception& error) {
      log().notice("Removed the unreadable note " + note.string() + ": " + error.what());
      removeUnfinishedWorkNote(note);
      ::close(descriptor);
    }
  }
  return left;
}

std::vector<UnfinishedWork> notedWork(const fs::path& notesFolder) {
  std::vector<UnfinishedWork> noted;
  for (const fs::path& note : noteFiles(notesFolder)) {
    try {
      noted.push_back(decodeByFields<UnfinishedWork>(parseJson(readFile(note, kMaxNoteBytes), "unfinished work")));
    } catch (const std::exception&) {
      // Still being written, or gone meanwhile: it names nothing yet.
    }
  }
  return noted;
}

std::vector<RunningUnfinishedWork> runningUnfinishedWork(const fs::path& notesFolder) {
  std::vector<RunningUnfinishedWork> running;
  for (const fs::path& note : noteFiles(notesFolder)) {
    if (!isUnfinishedWorkNoteHeld(note)) continue;
    try {
      running.push_back({note, decodeByFields<UnfinishedWork>(parseJson(readFile(note, kMaxNoteBytes), "unfinished work"))});
    } catch (const std::exception&) {
      // Still being written: its run names its work in a moment.
    }
  }
  return running;
}

bool isUnfinishedWorkNoteHeld(const fs::path& note) {
  const int descriptor = lockIfFree(note);
  if (descriptor >= 0) {
    ::close(descriptor);
    return false;
  }
  return itemIdentity(note).has_value();
}

bool isUnfinishedWorkRunning(const fs::path& notesFolder, UnfinishedWorkKind kind) {
  for (const fs::path& note : noteFiles(notesFolder)) {
    const int descriptor = lockIfFree(note);
    if (descriptor >= 0) {
      ::close(descriptor);
      continue;
    }
    try {
      // A note still being written has no kind yet: taken as running work of any kind.
      const std::string text = readFile(note, kMaxNoteBytes);
      if (text.empty() || decodeByFields<UnfinishedWork>(parseJson(text, "unfinished work")).kind == kind) return true;
    } catch (const std::exception&) {
      return true;
    }
  }
  return false;
}

void removeUnfinishedWorkNote(const fs::path& note) {
  std::error_code error;
  fs::remove(note, error);
  if (error) log().error("Could not remove the note " + note.string() + ": " + error.message());
}

}  // namespace ot
