#include "app/ui/shell/project_storage.h"

#include <QSocketNotifier>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace ot {
namespace {

// Entries that went away or are closed to us are left out, as for any walk of a live folder;
// anything else (no handles left, an I/O error) means the figure would be short.
bool isSkippable(int error) { return error == ENOENT || error == EACCES || error == ENOTDIR || error == ELOOP; }

// Adds the regular files below the folder `root` (open), one folder at a time: each folder is
// read to its end and closed before the next is opened, so the walk holds two handles however
// deep the tree is. False when it was stopped or a part could not be read.
bool walk(int root, std::int64_t& total, const CancellationToken& stop) {
  std::vector<std::string> pending{"."};  // paths relative to `root`
  while (!pending.empty()) {
    if (stop.isCancelled()) return false;
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const int fd = ::openat(root, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (isSkippable(errno)) continue;
      return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, ::closedir);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) return false;
        break;
      }
      if (stop.isCancelled()) return false;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      const std::string path = folder == "." ? std::string(name) : folder + '/' + name;
      if (entry->d_type == DT_DIR) {
        pending.push_back(path);
        continue;
      }
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;  // links and the rest add nothing
      struct stat info {};
      if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (isSkippable(errno)) continue;
        return false;
      }
      if (S_ISDIR(info.st_mode)) {
        pending.push_back(path);
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;
      total += info.st_blocks > 0 ? std::int64_t(info.st_blocks) * 512 : std::int64_t(info.st_size);
    }
  }
  return true;
}

std::string formatFixed(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

class BootClock final : public StoragePauseClock {
 public:
  std::shared_ptr<void> after(std::chrono::seconds pause, std::function<void()> done) override {
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) return nullptr;
    itimerspec spec{};
    spec.it_value.tv_sec = pause.count();
    ::timerfd_settime(fd, 0, &spec, nullptr);
    auto notifier = std::make_shared<QSocketNotifier>(fd, QSocketNotifier::Read);
    QSocketNotifier* raw = notifier.get();
    QObject::connect(raw, &QSocketNotifier::activated, raw, [raw, fd, done = std::move(done)] {
      std::uint64_t expirations = 0;
      (void)::read(fd, &expirations, sizeof expirations);
      raw->setEnabled(false);
      done();
    });
    // Dropping the handle stops the timer and closes it.
    return std::shared_ptr<void>(notifier.get(), [notifier, fd](void*) mutable {
      notifier.reset();
      ::close(fd);
    });
  }
};

}  // namespace

ProjectStorageSummary measureProjectStorage(const std::filesystem::path& folder, const CancellationToken& stop) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::int64_t total = 0;
  const bool complete = walk(fd, total, stop);
  ::close(fd);
  if (!complete) return {};
  return {total};
}

QString storageSizeText(std::int64_t bytes) {
  if (bytes == 0) return QStringLiteral("0 KB");
  if (bytes < 0) bytes = 0;
  if (bytes < 1000) return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
  // Each unit is used up to where its rounded figure would reach 1,000 of it.
  const double kb = std::round(double(bytes) / 1e3);
  if (kb < 1000) return QString::fromStdString(formatFixed(kb, 0) + " KB");
  const double mb = std::round(double(bytes) / 1e5) / 10;
  if (mb < 1000) return QString::fromStdString(formatFixed(mb, 1) + " MB");
  return QString::fromStdString(formatFixed(double(bytes) / 1e9, 2) + " GB");
}

std::string ProjectStorageTaskID::text() const {
  return projectID.toString() + '|' + projectURL.string() + '|' +
         std::to_string(updatedAt.time_since_epoch().count()) + '|' + (isSelected ? '1' : '0') +
         (isProcessing ? '1' : '0');
}

std::unique_ptr<StoragePauseClock> makeBootClock() { return std::make_unique<BootClock>(); }

ProjectStorageMonitor::ProjectStorageMonitor(StoragePauseClock& clock, Measure measure, QObject* parent)
    : QObject(parent), clock_(clock), measure_(std::move(measure)), task_(queuedOn(this), LoadPriority::background) {}

ProjectStorageMonitor::~ProjectStorageMonitor() {
  pause_.reset();
  task_.reset();
}

void ProjectStorageMonitor::setKey(const ProjectStorageTaskID& key) {
  if (key_ == key) return;
  key_ = key;
  pause_.reset();
  measure();
}

void ProjectStorageMonitor::measure() {
  pause_.reset();
  const std::filesystem::path folder = key_->projectURL;
  // A background figure (the task's priority lets every view's load go first). Every
  // measurement is a run of its own, so a result is dropped once its key has moved on.
  task_.restart(
      key_->text() + '#' + std::to_string(++run_),
      [measure = measure_, folder](const CancellationToken& token) { return measure(folder, token); },
      [this](ProjectStorageSummary summary) { measured(summary); });
}

void ProjectStorageMonitor::measured(ProjectStorageSummary summary) {
  if (summary != summary_) {
    summary_ = summary;
    emit summaryChanged();
  }
  std::optional<std::chrono::seconds> pause;
  if (key_->isProcessing) pause = processingPause;
  else if (key_->isSelected) pause = selectedPause;
  if (!pause) return;
  pause_ = clock_.after(*pause, [this] { measure(); });
}

}  // namespace ot
