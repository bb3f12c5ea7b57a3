// The text emitters: which fields they fill and the NUL rule.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/ffi/events.h"

namespace vrenna::ffi {
namespace {

// One delivered record kept past its callback: the text is copied into an owned string, and
// has_detail tells a null detail pointer from an empty text, which would both leave the string
// empty.
struct Seen {
  orvale_vrenna_event event;
  std::string detail;
  bool has_detail = false;
};

// Matches the sink's callback signature, so user has to point at a std::vector<Seen>. Records are
// appended in delivery order, which lets the tests find an event by the position of its emit call.
void record(const orvale_vrenna_event* event, void* user) {
  auto* seen = static_cast<std::vector<Seen>*>(user);
  Seen s{*event, {}, event->detail != nullptr};
  if (event->detail) s.detail = event->detail;
  s.event.detail = nullptr;  // valid only during the callback
  seen->push_back(s);
}

// Every numeric field of a record by name (floats by their bit pattern), so a test can say which
// fields an emitter sets and that all others are zero.
std::map<std::string, std::uint64_t> numericFields(const orvale_vrenna_event& e) {
  // Integers widen to 64 bits without loss. A float 0.0 has an all-zero bit pattern, so one
  // comparison with 0 serves the float fields too. Pointers are left out and are checked
  // separately by the test.
  return {
      {"kind", e.kind},
      {"step", e.step},
      {"total_steps", e.total_steps},
      {"train_view_count", e.train_view_count},
      {"eval_view_count", e.eval_view_count},
      {"splat_count", e.splat_count},
      {"elapsed_ms", e.elapsed_ms},
      {"preview_point_count", e.preview_point_count},
      {"preview_width", e.preview_width},
      {"preview_height", e.preview_height},
      {"preview_rgba_len", e.preview_rgba_len},
      {"psnr", std::bit_cast<std::uint32_t>(e.psnr)},
      {"ssim", std::bit_cast<std::uint32_t>(e.ssim)},
      {"total_splats", e.total_splats},
      {"splat_sort_entries", e.splat_sort_entries},
      {"actual_visible_splats", e.actual_visible_splats},
      {"actual_tile_pairs", e.actual_tile_pairs},
      {"allocated_tile_pairs", e.allocated_tile_pairs},
      {"tile_count", e.tile_count},
      {"image_width", e.image_width},
      {"image_height", e.image_height},
      {"bounded_capacity", e.bounded_capacity},
      {"render_flags", e.render_flags},
      {"active_tile_count", e.active_tile_count},
      {"active_tile_pair_count_p50", e.active_tile_pair_count_p50},
      {"active_tile_pair_count_p90", e.active_tile_pair_count_p90},
      {"active_tile_pair_count_p99", e.active_tile_pair_count_p99},
      {"active_tile_pair_count_max", e.active_tile_pair_count_max},
      {"density_flags", e.density_flags},
      {"start_splats", e.start_splats},
      {"max_splats", e.max_splats},
      {"prune_alpha_candidates", e.prune_alpha_candidates},
      {"prune_scale_candidates", e.prune_scale_candidates},
      {"prune_bound_candidates", e.prune_bound_candidates},
      {"prune_non_finite_candidates", e.prune_non_finite_candidates},
      {"prune_total_candidates", e.prune_total_candidates},
      {"pruned", e.pruned},
      {"replacement_selected", e.replacement_selected},
      {"oversized_candidates", e.oversized_candidates},
      {"oversized_budget", e.oversized_budget},
      {"oversized_selected", e.oversized_selected},
      {"high_grad_candidates", e.high_grad_candidates},
      {"high_grad_requested", e.high_grad_requested},
      {"high_grad_after_prune", e.high_grad_after_prune},
      {"high_grad_headroom", e.high_grad_headroom},
      {"high_grad_selected", e.high_grad_selected},
      {"total_splats_after", e.total_splats_after},
  };
}

TEST(Emitters, FillOnlyTheirFields) {
  std::vector<Seen> seen;
  // The sink holds only a pointer to the vector, so the vector has to outlive each emit call made
  // through it.
  const EventSink sink{record, &seen};
  emit_message_event(sink, ORVALE_VRENNA_EVENT_WARNING, "careful");
  emit_count_event(sink, ORVALE_VRENNA_EVENT_CHECKPOINT_SAVED, 7, 30, "out/export_7.ply");
  emit_timing_event(sink, 9, 30, "train", 1999);
  // Stops the test here on a wrong count, because the loop below indexes seen by case number.
  ASSERT_EQ(seen.size(), 3u);

  struct Case {
    std::map<std::string, std::uint64_t> set;  // every other numeric field is zero
    std::string detail;
  };
  // The kinds are written as plain numbers, so a renumbered constant fails here even though the
  // emit calls above would still compile.
  const Case cases[] = {
      {{{"kind", 8}}, "careful"},
      {{{"kind", 5}, {"step", 7}, {"total_steps", 30}}, "out/export_7.ply"},
      {{{"kind", 12}, {"step", 9}, {"total_steps", 30}, {"elapsed_ms", 1999}}, "train"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto fields = numericFields(seen[i].event);
    // A std::map drops a repeated key, so a name listed twice in numericFields would shrink the
    // map below 47. The number has to grow with each field added there.
    ASSERT_EQ(fields.size(), 47u);
    for (const auto& [name, value] : fields) {
      const auto expected = cases[i].set.find(name);
      // A name absent from the case must read 0. For event 0 only kind is listed, so a step of 7
      // left over in the record would be reported as "event 0, step".
      EXPECT_EQ(value, expected == cases[i].set.end() ? 0u : expected->second) << "event " << i << ", " << name;
    }
    EXPECT_EQ(seen[i].event.preview_points, nullptr) << i;
    EXPECT_EQ(seen[i].event.preview_rgba, nullptr) << i;
    EXPECT_TRUE(seen[i].has_detail) << i;
    EXPECT_EQ(seen[i].detail, cases[i].detail) << i;
  }
}

TEST(Emitters, TextWithNulByteBecomesGenericText) {
  std::vector<Seen> seen;
  // The length 8 is needed: 3 letters, the NUL and 4 letters. Built from the literal alone, the
  // string would end at the NUL and hold just "bad".
  emit_message_event({record, &seen}, ORVALE_VRENNA_EVENT_WARNING, std::string("bad\0text", 8));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event.kind, 8u);
  // The whole text is replaced rather than cut at the NUL, which would have given "bad". The event
  // itself is still delivered with its kind.
  EXPECT_EQ(seen[0].detail, "Vrenna event");
}

TEST(Emitters, NullCallbackDropsEvents) {
  // The same four events: a sink with a callback receives each, one without drops each and
  // neither calls anything nor touches its user data.
  const auto emitAll = [](const EventSink& sink) {
    emit_message_event(sink, ORVALE_VRENNA_EVENT_STARTED, "nobody listens");
    emit_count_event(sink, ORVALE_VRENNA_EVENT_CHECKPOINT_SAVED, 1, 2, "out.ply");
    emit_timing_event(sink, 1, 2, "train", 5);
    // Goes to the sink directly, so the null callback is also covered without an emitter in
    // between.
    sink.deliver(zero_event(ORVALE_VRENNA_EVENT_COMPLETED));
  };
  std::vector<Seen> seen;
  emitAll({record, &seen});
  // The control for the check below: it shows that the four calls do produce events, so an empty
  // vector there means they were dropped.
  EXPECT_EQ(seen.size(), 4u);
  std::vector<Seen> untouched;
  emitAll({nullptr, &untouched});
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace vrenna::ffi
