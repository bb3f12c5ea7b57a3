#pragma once
// How long the main thread's event loop stood still, for tests that a window never waits for a
// reader, a child process or a disk.
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace ot::testing {

// The longest a window may stand still in a test that keeps its main thread from waiting: a
// reader stopped in the middle of its work is ended by the pool's time limit (20 s), so a main
// thread that waited for one stands far longer than this, while one that waits for nothing
// stands a few hundred milliseconds at most even on a machine busy with many test programs.
inline constexpr qint64 kLongestAllowedStallMilliseconds = 5000;

// The longest time the main thread's event loop went without running a timer that asks to run
// every 2 ms, from its start to its end.
class EventLoopStallWatch {
 public:
  EventLoopStallWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 gap = since_.restart();
      longest_ = std::max(longest_, gap);
    });
    since_.start();
    timer_.start();
  }
  qint64 longestMilliseconds() const { return std::max(longest_, since_.elapsed()); }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  qint64 longest_ = 0;
};

}  // namespace ot::testing
