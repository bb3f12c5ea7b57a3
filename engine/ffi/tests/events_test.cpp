// The text emitters: which fields they fill and the NUL rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ffi/events.h"

namespace vrenna::ffi {
namespace {

struct Seen {
  orvale_vrenna_event event;
  std::string detail;
  bool has_detail = false;
};

void record(const orvale_vrenna_event* event, void* user) {
  auto* seen = static_cast<std::vector<Seen>*>(user);
  Seen s{*event, {}, event->detail != nullptr};
  if (event->detail) s.detail = event->detail;
  s.event.detail = nullptr;  // valid only during the callback
  seen->push_back(s);
}

TEST(Emitters, FillOnlyTheirFields) {
  std::vector<Seen> seen;
  const EventSink sink{record, &seen};
  emit_message_event(sink, ORVALE_VRENNA_EVENT_WARNING, "careful");
  emit_count_event(sink, ORVALE_VRENNA_EVENT_CHECKPOINT_SAVED, 7, 30, "out/export_7.ply");
  emit_timing_event(sink, 9, 30, "train", 1999);
  ASSERT_EQ(seen.size(), 3u);

  orvale_vrenna_event expected = zero_event(ORVALE_VRENNA_EVENT_WARNING);
  EXPECT_EQ(std::memcmp(&seen[0].event, &expected, 32), 0);
  EXPECT_EQ(std::memcmp(&seen[0].event.psnr, &expected.psnr, 224 - 80), 0);
  EXPECT_EQ(seen[0].detail, "careful");

  EXPECT_EQ(seen[1].event.kind, 5u);
  EXPECT_EQ(seen[1].event.step, 7u);
  EXPECT_EQ(seen[1].event.total_steps, 30u);
  EXPECT_EQ(seen[1].event.elapsed_ms, 0u);
  EXPECT_EQ(seen[1].detail, "out/export_7.ply");

  EXPECT_EQ(seen[2].event.kind, 12u);
  EXPECT_EQ(seen[2].event.step, 9u);
  EXPECT_EQ(seen[2].event.elapsed_ms, 1999u);
  EXPECT_EQ(seen[2].detail, "train");
}

TEST(Emitters, TextWithNulByteBecomesGenericText) {
  std::vector<Seen> seen;
  emit_message_event({record, &seen}, ORVALE_VRENNA_EVENT_WARNING, std::string("bad\0text", 8));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event.kind, 8u);
  EXPECT_EQ(seen[0].detail, "Vrenna event");
}

TEST(Emitters, NullCallbackDropsEvents) {
  // The same four events: a sink with a callback receives each, one without drops each and
  // neither calls anything nor touches its user data.
  const auto emitAll = [](const EventSink& sink) {
    emit_message_event(sink, ORVALE_VRENNA_EVENT_STARTED, "nobody listens");
    emit_count_event(sink, ORVALE_VRENNA_EVENT_CHECKPOINT_SAVED, 1, 2, "out.ply");
    emit_timing_event(sink, 1, 2, "train", 5);
    sink.deliver(zero_event(ORVALE_VRENNA_EVENT_COMPLETED));
  };
  std::vector<Seen> seen;
  emitAll({record, &seen});
  EXPECT_EQ(seen.size(), 4u);
  std::vector<Seen> untouched;
  emitAll({nullptr, &untouched});
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace vrenna::ffi
