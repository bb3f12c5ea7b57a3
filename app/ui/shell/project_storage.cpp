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

// Adds the regular files below the open directory `dirFd` (which this call closes).
bool walk(int dirFd, std::int64_t& total, const CancellationToken& stop) {
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return true;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(dir)) {
    if (stop.isCancelled()) {
      ::closedir(dir);
      return false;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if (entry->d_type == DT_DIR) {
      folders.emplace_back(name);
      continue;
    }
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;  // links and the rest add nothing
    struct stat info {};
    if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished or unreadable
    if (S_ISDIR(info.st_mode)) {
      folders.emplace_back(name);
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    total += info.st_blocks > 0 ? std::int64_t(info.st_blocks) * 512 : std::int64_t(info.st_size);
  }
  for (const std::string& folder : folders) {
    const int child = ::openat(::dirfd(dir), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    if (!walk(child, total, stop)) {
      ::closedir(dir);
      return false;
    }
  }
  ::closedir(dir);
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
  if (!walk(fd, total, stop)) return {};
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
