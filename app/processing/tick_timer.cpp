#include "app/processing/tick_timer.h"

#include <QTimer>
#include <utility>

namespace ot {
namespace {

class QtTickTimer final : public TickTimer {
 public:
  QtTickTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The call may start the timer again, which replaces `fire_`: it runs from a moved copy.
      auto fire = std::exchange(fire_, {});
      if (fire) fire();
    });
  }
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    fire_ = std::move(fire);
    timer_.start(delay);
  }
  void stop() override {
    timer_.stop();
    fire_ = {};
  }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};

}  // namespace

std::unique_ptr<TickTimer> makeQtTickTimer() { return std::make_unique<QtTickTimer>(); }

}  // namespace ot
