/* The C interface of the Vrenna training engine (liborvale_tamrik_vrenna).
 *
 * A program loads the library, fills an options record, creates a training-control record and
 * calls orvale_vrenna_train_blocking with a dataset path and a callback. The callback receives
 * 224-byte event records on the calling thread. Record layouts are a binary contract: callers
 * read events by byte offset, so every offset is checked below. */
#ifndef ORVALE_VRENNA_H
#define ORVALE_VRENNA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/* No exported function lets an exception unwind into its caller. */
#define ORVALE_VRENNA_NOEXCEPT noexcept
#else
#include <stdbool.h>
#define ORVALE_VRENNA_NOEXCEPT
#endif

#if defined(ORVALE_VRENNA_BUILDING)
/* Keeps these functions visible when the library is compiled with hidden visibility as its
   default. Programs that only include the header leave ORVALE_VRENNA_BUILDING undefined and get an
   empty macro. */
#define ORVALE_VRENNA_EXPORT __attribute__((visibility("default")))
#else
#define ORVALE_VRENNA_EXPORT
#endif

/* Left incomplete on purpose for callers: they can hold a pointer but cannot allocate, copy or
   look into the record, so its layout is not part of the binary contract. */
typedef struct orvale_vrenna_training_control orvale_vrenna_training_control;

/* Configures one run; read once (bytes 0 to 67) at the start of orvale_vrenna_train_blocking.
 * Zero keeps the engine's default where a field says so. */
typedef struct orvale_vrenna_options {
  /* Zero-filling the record therefore gives a valid configuration, and a caller sets only the
     fields it wants to change. */
  uint32_t total_train_iters;          /* 0: 30000 */
  uint32_t start_iter;                 /* 0: 0 */
  uint32_t refine_every;               /* 0: 200 */
  uint32_t max_resolution;             /* 0: 1920 */
  uint32_t export_every;               /* 0: 5000 */
  uint32_t preview_max_points;         /* 0: 12000 */
  /* A floor, not only a default: 0, 3 and 9 all give 10. */
  uint32_t preview_every;              /* below 10: 10 */
  /* A 32-bit integer, not a bool, so the field has the same width in each calling language; 2
     means on just as 1 does. */
  uint32_t photometric_isp;            /* non-zero: on; zero: off */
  /* Without a control the caller has no handle with which to pause or cancel the run. */
  orvale_vrenna_training_control* control; /* may be null */
  const char* export_path;             /* null: "./{dataset}_exports/" */
  /* Here zero switches the feature off, unlike the fields above where it selects a default number;
     profile_every works the same way. */
  uint32_t eval_split_every;           /* 0: no evaluation views */
  uint32_t photometric_isp_every;      /* 0: 1 */
  uint32_t profile_every;              /* 0: no phase timings */
  uint32_t photometric_isp_local_grid; /* non-zero: correction with its local exposure grid */
  /* Ends at byte 68. The pointers give the record 8-byte alignment, which rounds its size up to
     72. */
  uint32_t structure_aware_refine;     /* non-zero: on */
} orvale_vrenna_options;

/* The numbers are written out because callers compare them with the raw value at byte 0. A new
   kind takes the next free number; renumbering an existing one would break programs already built. */
enum orvale_vrenna_event_kind {
  ORVALE_VRENNA_EVENT_STARTED = 0,
  ORVALE_VRENNA_EVENT_DATASET_LOADED = 1,
  ORVALE_VRENNA_EVENT_TRAINING_STEP = 2,
  ORVALE_VRENNA_EVENT_REFINED = 3,
  ORVALE_VRENNA_EVENT_SPLATS_UPDATED = 4,
  ORVALE_VRENNA_EVENT_CHECKPOINT_SAVED = 5,
  ORVALE_VRENNA_EVENT_COMPLETED = 6,
  ORVALE_VRENNA_EVENT_FAILED = 7,
  ORVALE_VRENNA_EVENT_WARNING = 8,
  ORVALE_VRENNA_EVENT_PREVIEW_UPDATED = 9,
  ORVALE_VRENNA_EVENT_STOPPED = 10,
  ORVALE_VRENNA_EVENT_EVALUATION_RESULT = 11,
  ORVALE_VRENNA_EVENT_PHASE_TIMING = 12,
  ORVALE_VRENNA_EVENT_RENDER_WORKLOAD_STATS = 13,
  ORVALE_VRENNA_EVENT_MEMORY_PREFLIGHT = 14,
  ORVALE_VRENNA_EVENT_PHOTOMETRIC_ISP_STATS = 15
};

/* One progress report. The record and everything its pointers reach belong to the engine and
 * live only while the callback runs: copy what you keep. */
typedef struct orvale_vrenna_event {
  /* Holds an orvale_vrenna_event_kind value, stored as uint32_t because the size of an enum is the
     compiler's choice and this field must stay four bytes. */
  uint32_t kind;
  uint32_t step;
  uint32_t total_steps;
  uint32_t train_view_count;
  uint32_t eval_view_count;
  uint32_t splat_count;
  /* Six 4-byte fields come before it, so it falls on byte 24, already aligned to 8. */
  uint64_t elapsed_ms;
  const char* detail;
  /* Counts points, not floats: each point takes 7 floats, or 28 bytes, so 12000 points span 336000
     bytes. */
  uint32_t preview_point_count;
  /* 4 bytes of padding: never written */
  const float* preview_points; /* preview_point_count x (x, y, z, r, g, b, a) */
  uint32_t preview_width;
  uint32_t preview_height;
  /* RGBA8 takes 4 bytes a pixel, so a 640 x 360 image occupies 921600 bytes. */
  uint32_t preview_rgba_len;
  /* 4 bytes of padding: never written */
  const uint8_t* preview_rgba; /* RGBA8, rows top to bottom */
  /* From here to the end each field is four bytes wide, so they pack without gaps: 80 + 36 x 4 =
     224. */
  float psnr;
  float ssim;
  uint32_t total_splats;
  uint32_t splat_sort_entries;
  uint32_t actual_visible_splats;
  uint32_t actual_tile_pairs;
  uint32_t allocated_tile_pairs;
  uint32_t tile_count;
  uint32_t image_width;
  uint32_t image_height;
  uint32_t bounded_capacity;
  uint32_t render_flags;
  uint32_t active_tile_count;
  uint32_t active_tile_pair_count_p50;
  uint32_t active_tile_pair_count_p90;
  uint32_t active_tile_pair_count_p99;
  uint32_t active_tile_pair_count_max;
  uint32_t density_flags;
  uint32_t start_splats;
  uint32_t max_splats;
  uint32_t prune_alpha_candidates;
  uint32_t prune_scale_candidates;
  uint32_t prune_bound_candidates;
  uint32_t prune_non_finite_candidates;
  uint32_t prune_total_candidates;
  uint32_t pruned;
  uint32_t replacement_selected;
  uint32_t oversized_candidates;
  uint32_t oversized_budget;
  uint32_t oversized_selected;
  uint32_t high_grad_candidates;
  uint32_t high_grad_requested;
  uint32_t high_grad_after_prune;
  uint32_t high_grad_headroom;
  uint32_t high_grad_selected;
  uint32_t total_splats_after;
} orvale_vrenna_event;

/* Returns nothing, so a callback cannot end the run through its result; cancelling goes through
   the training control. Assigning the record to another struct copies only its pointers, so
   detail, preview_points and preview_rgba need copies of their own if they are to outlive the
   call. */
typedef void (*orvale_vrenna_event_callback)(const orvale_vrenna_event* event, void* user_data);

ORVALE_VRENNA_EXPORT const char* orvale_vrenna_engine_version(void) ORVALE_VRENNA_NOEXCEPT;
/* Lets a caller that reads events by byte offset compare the loaded library's record size with the
   size it was written for before it starts a run. */
ORVALE_VRENNA_EXPORT size_t orvale_vrenna_event_size(void) ORVALE_VRENNA_NOEXCEPT;

/* Pair this with the destroy call below. The caller places the pointer in the options record
   before starting a run. */
ORVALE_VRENNA_EXPORT orvale_vrenna_training_control* orvale_vrenna_training_control_create(void) ORVALE_VRENNA_NOEXCEPT;
/* The options record carries only a pointer to the control, so keep the control alive until the
   training call it was given to has returned. */
ORVALE_VRENNA_EXPORT void orvale_vrenna_training_control_destroy(orvale_vrenna_training_control* control) ORVALE_VRENNA_NOEXCEPT;
/* The training call occupies its own thread until the run ends, so this is called from another
   thread or from inside the event callback. The same function pauses and resumes, depending on the
   flag. */
ORVALE_VRENNA_EXPORT void orvale_vrenna_training_control_set_paused(orvale_vrenna_training_control* control, bool paused) ORVALE_VRENNA_NOEXCEPT;
/* Unlike a pause, a cancel has no call in this interface that takes it back. A run that ends this
   way returns 2. */
ORVALE_VRENNA_EXPORT void orvale_vrenna_training_control_cancel(orvale_vrenna_training_control* control) ORVALE_VRENNA_NOEXCEPT;
ORVALE_VRENNA_EXPORT bool orvale_vrenna_training_control_is_paused(const orvale_vrenna_training_control* control) ORVALE_VRENNA_NOEXCEPT;
ORVALE_VRENNA_EXPORT bool orvale_vrenna_training_control_is_cancelled(const orvale_vrenna_training_control* control) ORVALE_VRENNA_NOEXCEPT;
ORVALE_VRENNA_EXPORT void orvale_vrenna_training_control_set_preview_image_name(orvale_vrenna_training_control* control,
                                                                                const char* name) ORVALE_VRENNA_NOEXCEPT;

/* Runs one whole training; returns 0 finished, 1 failed, 2 cancelled. */
ORVALE_VRENNA_EXPORT int32_t orvale_vrenna_train_blocking(const char* dataset_path, const orvale_vrenna_options* options,
                                                          orvale_vrenna_event_callback callback, void* user_data) ORVALE_VRENNA_NOEXCEPT;

#ifdef __cplusplus
}
/* static_assert is a keyword in C++, while C11 spells it _Static_assert; choosing here lets the
   same checks compile in both languages without including assert.h. */
#define ORVALE_VRENNA_STATIC_ASSERT static_assert
#else
#define ORVALE_VRENNA_STATIC_ASSERT _Static_assert
#endif

/* The binary contract. */
#define ORVALE_VRENNA_CHECK_OFFSET(type, field, offset) \
  ORVALE_VRENNA_STATIC_ASSERT(offsetof(type, field) == offset, #type "." #field " must be at byte " #offset)
/* A failed check stops the build and names the field, for example
   "orvale_vrenna_options.total_train_iters must be at byte 0". Inserting a field in the middle
   shifts the later ones and trips their checks. */
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, total_train_iters, 0);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, start_iter, 4);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, refine_every, 8);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, max_resolution, 12);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, export_every, 16);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, preview_max_points, 20);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, preview_every, 24);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, photometric_isp, 28);
/* Eight 4-byte fields fill bytes 0 to 31, so the pointer is aligned without padding. */
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, control, 32);
/* Requires 8-byte pointers. With 4-byte pointers this field would fall on byte 36, so a 32-bit
   build stops here instead of producing a different layout. */
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, export_path, 40);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, eval_split_every, 48);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, photometric_isp_every, 52);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, profile_every, 56);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, photometric_isp_local_grid, 60);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_options, structure_aware_refine, 64);
/* The fields end at byte 68; the record's size is 72 with tail padding the engine never reads. */
ORVALE_VRENNA_STATIC_ASSERT(sizeof(orvale_vrenna_options) == 72, "orvale_vrenna_options is 72 bytes");

/* Callers read these offsets directly, so changing a number to make a check pass also changes the
   contract for programs already built. */
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, kind, 0);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, step, 4);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, total_steps, 8);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, train_view_count, 12);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, eval_view_count, 16);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, splat_count, 20);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, elapsed_ms, 24);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, detail, 32);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, preview_point_count, 40);
/* The count before it ends at byte 44, and pointer alignment moves this field to 48; that is the
   first padding gap. */
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, preview_points, 48);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, preview_width, 56);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, preview_height, 60);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, preview_rgba_len, 64);
/* The second gap: the length ends at byte 68 and the pointer starts at 72. */
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, preview_rgba, 72);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, psnr, 80);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, ssim, 84);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, total_splats, 88);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, splat_sort_entries, 92);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, actual_visible_splats, 96);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, actual_tile_pairs, 100);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, allocated_tile_pairs, 104);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, tile_count, 108);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, image_width, 112);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, image_height, 116);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, bounded_capacity, 120);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, render_flags, 124);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, active_tile_count, 128);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, active_tile_pair_count_p50, 132);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, active_tile_pair_count_p90, 136);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, active_tile_pair_count_p99, 140);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, active_tile_pair_count_max, 144);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, density_flags, 148);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, start_splats, 152);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, max_splats, 156);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, prune_alpha_candidates, 160);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, prune_scale_candidates, 164);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, prune_bound_candidates, 168);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, prune_non_finite_candidates, 172);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, prune_total_candidates, 176);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, pruned, 180);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, replacement_selected, 184);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, oversized_candidates, 188);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, oversized_budget, 192);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, oversized_selected, 196);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, high_grad_candidates, 200);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, high_grad_requested, 204);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, high_grad_after_prune, 208);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, high_grad_headroom, 212);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, high_grad_selected, 216);
ORVALE_VRENNA_CHECK_OFFSET(orvale_vrenna_event, total_splats_after, 220);
/* The last field ends at 220 + 4 = 224, a multiple of 8, so this record has no tail padding. A
   field appended at the end passes the offset checks but fails this one. */
ORVALE_VRENNA_STATIC_ASSERT(sizeof(orvale_vrenna_event) == 224, "orvale_vrenna_event is 224 bytes");
#undef ORVALE_VRENNA_CHECK_OFFSET

#endif /* ORVALE_VRENNA_H */
