/*
 * Turns a process message into at most one C event record and hands it to the sink. An outer visit
 * deals with the process-level messages and passes a training message on to a second visit, which
 * either fills a record field by field or leaves that to an emit helper. Records filled here start
 * from zero_event, so a handler sets just the fields its kind uses. Nothing is remembered between
 * calls: the step total comes from the caller each time.
 */
#include "engine/ffi/translate.h"

#include <nlohmann/json.hpp>

#include "engine/splat-files/io.h"

namespace vrenna::ffi {
namespace {

// Inherits from the given lambdas and merges their call operators into one overload set, from
// which std::visit picks by the type held. There is no catch-all handler, so a new message type
// does not compile until it has its own, even an empty one.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// An absent value and a real 0 look the same in the record; for three of the render values,
// render_flags tells them apart.
std::uint32_t value_or_zero(const std::optional<std::uint32_t>& v) { return v.value_or(0); }

// Handles the messages wrapped in Train. The total goes into the records unchanged and is not
// compared with the step.
void translate_train(const EventSink& sink, std::uint32_t total, process::TrainMessage& message) {
  std::visit(
      Overloaded{
          [](process::Config&) {},
          [&](process::DatasetLoaded& m) {
            orvale_vrenna_event e = zero_event(ORVALE_VRENNA_EVENT_DATASET_LOADED);
            e.total_steps = total;
            // A null scene counts as 0 views instead of being dereferenced.
            e.train_view_count = m.train_views ? static_cast<std::uint32_t>(m.train_views->views.size()) : 0;
            // The evaluation scene is an optional that holds a pointer, so both layers are tested
            // before the views are counted.
            e.eval_view_count =
                m.eval_views && *m.eval_views ? static_cast<std::uint32_t>((*m.eval_views)->views.size()) : 0;
            sink.deliver(e);
          },
          [&](process::TrainStep& m) {
            orvale_vrenna_event e = zero_event(ORVALE_VRENNA_EVENT_TRAINING_STEP);
            e.step = m.step;
            e.total_steps = total;
            e.elapsed_ms = whole_milliseconds(m.total_elapsed);
            sink.deliver(e);
          },
          [&](process::RefineDone& m) {
            orvale_vrenna_event e = zero_event(ORVALE_VRENNA_EVENT_REFINED);
            e.step = m.step;
            e.total_steps = total;
            e.splat_count = m.splat_count;
            // The record's names differ from the statistics' in places, so match them by meaning:
            // opacity candidates go to prune_alpha_candidates, and the two split counts go to the
            // oversized and high-gradient selected fields.
            const process::RefineStats& s = m.stats;
            e.density_flags = s.flags;
            e.start_splats = s.splats_at_start;
            e.max_splats = s.max_splats;
            e.prune_alpha_candidates = s.prune_candidates_opacity;
            e.prune_scale_candidates = s.prune_candidates_scale;
            e.prune_bound_candidates = s.prune_candidates_bounds;
            e.prune_non_finite_candidates = s.prune_candidates_non_finite;
            e.prune_total_candidates = s.prune_candidates_total;
            e.pruned = s.pruned;
            e.replacement_selected = s.replacements_selected;
            e.oversized_candidates = s.oversized_candidates;
            e.oversized_budget = s.oversized_budget;
            e.oversized_selected = s.split_oversized;
            e.high_grad_candidates = s.high_gradient_candidates;
            e.high_grad_requested = s.high_gradient_requested;
            e.high_grad_after_prune = s.high_gradient_after_prune;
            e.high_grad_headroom = s.high_gradient_headroom;
            e.high_grad_selected = s.split_high_gradient;
            // Comes from the statistics, while splat_count above comes from the message itself;
            // the two are not compared.
            e.total_splats_after = s.total_splats;
            sink.deliver(e);
          },
          [&](process::EvalResult& m) {
            orvale_vrenna_event e = zero_event(ORVALE_VRENNA_EVENT_EVALUATION_RESULT);
            e.step = m.step;
            e.total_steps = total;
            e.psnr = m.avg_psnr;
            e.ssim = m.avg_ssim;
            sink.deliver(e);
          },
          [&](process::ExportDone& m) {
            // A native path may hold bytes that are not UTF-8. They are replaced for the event, so
            // the text is for display and may not open the file again.
            emit_count_event(sink, ORVALE_VRENNA_EVENT_CHECKPOINT_SAVED, m.step, total,
                             splat_files::utf8_lossy(m.path.native()));
          },
          [&](process::PhaseTiming& m) {
            emit_timing_event(sink, m.step, total, m.phase, whole_milliseconds(m.duration));
          },
          [&](process::RenderWorkload& m) {
            orvale_vrenna_event e = zero_event(ORVALE_VRENNA_EVENT_RENDER_WORKLOAD_STATS);
            e.step = m.step;
            e.total_steps = total;
            // The same count fills two fields, so a reader of the general splat_count needs no
            // special case for this kind.
            e.splat_count = m.total_splats;
            e.total_splats = m.total_splats;
            e.splat_sort_entries = m.splat_sort_entries;
            e.actual_visible_splats = value_or_zero(m.actual_visible_splats);
            e.actual_tile_pairs = value_or_zero(m.actual_tile_pairs);
            e.allocated_tile_pairs = m.allocated_tile_pairs;
            e.tile_count = m.tile_count;
            e.image_width = m.image_width;
            e.image_height = m.image_height;
            e.bounded_capacity = value_or_zero(m.bounded_capacity);
            // The bits follow presence, not value: a capacity that is present but 0 still sets 1.
            // Capacity and active tile count without tile pairs give 1 | 8 = 9.
            e.render_flags = (m.bounded_capacity ? 1u : 0u) | (m.actual_tile_pairs ? 4u : 0u) |
                             (m.active_tile_count ? 8u : 0u);
            e.active_tile_count = value_or_zero(m.active_tile_count);
            // The percentiles and the maximum have no bits here, so an absent one just reads as 0.
            e.active_tile_pair_count_p50 = value_or_zero(m.active_tile_pairs_p50);
            e.active_tile_pair_count_p90 = value_or_zero(m.active_tile_pairs_p90);
            e.active_tile_pair_count_p99 = value_or_zero(m.active_tile_pairs_p99);
            e.active_tile_pair_count_max = value_or_zero(m.active_tile_pairs_max);
            sink.deliver(e);
          },
          [&](process::PhotometricStats& m) {
            // The step goes into the record because the JSON leaves it out.
            emit_count_event(sink, ORVALE_VRENNA_EVENT_PHOTOMETRIC_ISP_STATS, m.step, total,
                             photometric_stats_json(m));
          },
          [&](process::TrainingDone&) {
            emit_message_event(sink, ORVALE_VRENNA_EVENT_COMPLETED, "Training complete.");
          },
      },
      message);
}

}  // namespace

std::uint64_t whole_milliseconds(std::chrono::nanoseconds duration) {
  const auto count = duration.count();
  // The sign is tested before the cast, as a negative count would wrap to a huge unsigned number.
  // Division drops the rest: 999999 ns give 0 and 12345678 ns give 12.
  return count <= 0 ? 0 : static_cast<std::uint64_t>(count) / 1'000'000u;
}

std::string photometric_stats_json(const process::PhotometricStats& s) {
  // nlohmann::json objects are ordered maps (ascending byte order); doubles print in their
  // shortest round-trip form with ".0" for integral values, non-finite values as null.
  const auto number = [](float v) { return nlohmann::json(static_cast<double>(v)); };
  // Each entry is a pair that starts with a string, which makes the library build an object and
  // not an array. The two counts go in as integers and print without a fraction. Widening a float
  // to double is exact but shows more digits: 0.1f prints as 0.10000000149011612.
  nlohmann::json j = {
      {"camera_group_count", s.camera_group_count},
      {"color_max_abs", number(s.color_max_abs)},
      {"color_mean_abs", number(s.color_mean_abs)},
      {"crf_delta_max_abs", number(s.crf_delta_max_abs)},
      {"crf_delta_mean_abs", number(s.crf_delta_mean_abs)},
      {"exposure_max_abs", number(s.exposure_max_abs)},
      {"exposure_mean_abs", number(s.exposure_mean_abs)},
      {"local_exposure_max_abs", number(s.local_exposure_max_abs)},
      {"local_exposure_mean_abs", number(s.local_exposure_mean_abs)},
      {"view_count", s.view_count},
      {"vignetting_max_abs", number(s.vignetting_max_abs)},
      {"vignetting_mean_abs", number(s.vignetting_mean_abs)},
  };
  // Without an indent argument, dump writes a single line with no spaces.
  return j.dump();
}

// Takes the message by value, so text borrowed from it, such as a name or an error's what(), stays
// alive until the sink has been called.
void translate_process_message(const EventSink& sink, std::uint32_t total_steps, process::ProcessMessage message) {
  std::visit(Overloaded{
                 [&](process::ProcessStarted&) {
                   emit_message_event(sink, ORVALE_VRENNA_EVENT_STARTED, "Process started.");
                 },
                 [&](process::LoadingStarted& m) { emit_message_event(sink, ORVALE_VRENNA_EVENT_STARTED, m.name); },
                 [&](process::SplatsUpdated& m) {
                   // The message has no training step, so the step keeps its starting value.
                   orvale_vrenna_event e = zero_event(ORVALE_VRENNA_EVENT_SPLATS_UPDATED);
                   e.total_steps = total_steps;
                   e.splat_count = m.splat_count;
                   // A degree of 3 gives the text "sh_degree=3".
                   emit_with_detail(sink, e, "sh_degree=" + std::to_string(m.sh_degree));
                 },
                 [&](process::Train& m) { translate_train(sink, total_steps, m.message); },
                 [&](process::Warning& m) {
                   // Passes on the error's own text; errors nested inside it are not added.
                   emit_message_event(sink, ORVALE_VRENNA_EVENT_WARNING, m.error.what());
                 },
                 [](process::LoadingDone&) {},
                 [](process::Tick&) {},
             },
             message);
}

}  // namespace vrenna::ffi
