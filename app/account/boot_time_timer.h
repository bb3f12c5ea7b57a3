#pragma once
// A single-shot main-thread timer on the boot-time clock (CLOCK_BOOTTIME), which keeps counting
// while the computer is suspended: the sign-in time-out and the update watch mean wall-clock
// minutes, not minutes the process happened to be awake.

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <memory>

namespace ot {

class BootTimeTimer : public QObject {
  Q_OBJECT

 public:
  explicit BootTimeTimer(QObject* parent = nullptr);
  ~BootTimeTimer() override;

  // (Re)starts the timer: `fired` follows once after `delay`.
  void start(std::chrono::milliseconds delay);
  void stop();
  bool isActive() const { return active_; }

 signals:
  void fired();

 private:
  void expire();

  int descriptor_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool active_ = false;
};

}  // namespace ot
