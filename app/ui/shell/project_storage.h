#pragma once
// How much disk space a project folder takes, and the per-row task that keeps the figure current:
// measured when the row appears and whenever its key changes, then every 5 s while the project is
// processed, every 30 s while it is selected, else once per key.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/cancellation.h"
#include "app/common/keyed_task.h"
#include "app/projects/project_store.h"

namespace ot {

struct ProjectStorageSummary {
  std::optional<std::int64_t> byteCount;  // none until measured, and after a failed measurement
  bool operator==(const ProjectStorageSummary&) const = default;
};

// Walks `folder` without following links and adds up the space its regular files take: the
// allocated blocks (st_blocks x 512), else the logical size. Hidden files count; directories,
// links and other entries add nothing; entries that vanish or are closed to us are skipped. A
// folder that cannot be read or is no directory gives no byte count, and so does a walk that
// could not read a part for another reason (no file handles left, an I/O error): no figure
// rather than a short one. The walk stops early (no byte count) when `stop` is cancelled.
ProjectStorageSummary measureProjectStorage(const std::filesystem::path& folder,
                                            const CancellationToken& stop = {});

// "0 KB" for nothing; else decimal file style: "N bytes" below 1 KB ("1 byte"), whole KB, MB with
// one decimal, GB with two; digits without grouping, whatever the locale.
QString storageSizeText(std::int64_t bytes);

// The key of a row's storage task: a change of any field restarts it.
struct ProjectStorageTaskID {
  Uuid projectID;
  std::filesystem::path projectURL;
  std::chrono::system_clock::time_point updatedAt;
  bool isSelected = false;
  bool isProcessing = false;
  bool operator==(const ProjectStorageTaskID&) const = default;
  std::string text() const;
};

// Runs a callback after a pause on a clock that keeps counting while the computer sleeps
// (CLOCK_BOOTTIME); tests inject their own.
class StoragePauseClock {
 public:
  virtual ~StoragePauseClock() = default;
  // Calls `done` on the owner's thread after `pause`, unless the returned handle is dropped first.
  virtual std::shared_ptr<void> after(std::chrono::seconds pause, std::function<void()> done) = 0;
};
std::unique_ptr<StoragePauseClock> makeBootClock();

// One row's storage figure.
class ProjectStorageMonitor : public QObject {
  Q_OBJECT

 public:
  using Measure = std::function<ProjectStorageSummary(const std::filesystem::path&, const CancellationToken&)>;
  static constexpr std::chrono::seconds processingPause{5};
  static constexpr std::chrono::seconds selectedPause{30};

  ProjectStorageMonitor(StoragePauseClock& clock, Measure measure, QObject* parent = nullptr);
  ~ProjectStorageMonitor() override;

  // Starts the task for `key`; a different key cancels the running one (its result is dropped)
  // and measures at once.
  void setKey(const ProjectStorageTaskID& key);
  const ProjectStorageSummary& summary() const { return summary_; }

 signals:
  void summaryChanged();

 private:
  void measure();
  void measured(ProjectStorageSummary summary);

  StoragePauseClock& clock_;
  Measure measure_;
  std::optional<ProjectStorageTaskID> key_;
  ProjectStorageSummary summary_;
  std::shared_ptr<void> pause_;
  KeyedTask task_;
  std::uint64_t run_ = 0;
};

}  // namespace ot
