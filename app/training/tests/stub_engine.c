/* A stand-in for the engine library with the same ten exported functions, so the training client
 * is tested against every outcome without training anything. Built in several variants: one
 * without each symbol (STUB_OMIT_<name>), one with another event size (STUB_EVENT_SIZE) and one
 * whose create returns null (STUB_CREATE_NULL).
 *
 * The training call follows a script, "stub-script.txt" in the dataset folder, one command a line:
 *   event KIND STEP TOTAL SPLATS [DETAIL]  one event; no DETAIL: a null detail, "<empty>": ""
 *   export NAME STEP                       writes NAME into the export folder, then its event
 *   wait_cancel                            waits (up to 10 s) until the control is cancelled
 *   sleep MS
 *   result N                               ends the call with N
 * and writes what it saw to "stub-seen.txt" there: the options fields and every ORVALE_VRENNA_*
 * variable of the environment. STUB_ENGINE_LOG names a file that gets "name ..." for every
 * preview-name call, "destroy" for every destroyed control and "unload" when the library is
 * unloaded. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define ORVALE_VRENNA_BUILDING 1
#include "orvale_vrenna.h"

#define EXPORT __attribute__((visibility("default")))

extern char** environ;

struct orvale_vrenna_training_control {
  volatile unsigned char paused;
  volatile unsigned char cancelled;
};

static void log_line(const char* text) {
  const char* path = getenv("STUB_ENGINE_LOG");
  if (path == NULL) return;
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  fprintf(file, "%s\n", text);
  fclose(file);
}

__attribute__((destructor)) static void on_unload(void) { log_line("unload"); }

__attribute__((unused)) static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

EXPORT const char* orvale_vrenna_engine_version(void) { return "stub"; }

#ifndef STUB_OMIT_orvale_vrenna_event_size
#ifndef STUB_EVENT_SIZE
#define STUB_EVENT_SIZE sizeof(orvale_vrenna_event)
#endif
EXPORT size_t orvale_vrenna_event_size(void) { return STUB_EVENT_SIZE; }
#endif

#ifndef STUB_OMIT_orvale_vrenna_training_control_create
EXPORT orvale_vrenna_training_control* orvale_vrenna_training_control_create(void) {
  log_line("create");
#ifdef STUB_CREATE_NULL
  return NULL;
#else
  return calloc(1, sizeof(orvale_vrenna_training_control));
#endif
}
#endif

#ifndef STUB_OMIT_orvale_vrenna_training_control_destroy
EXPORT void orvale_vrenna_training_control_destroy(orvale_vrenna_training_control* control) {
  if (control == NULL) return;
  log_line("destroy");
  free(control);
}
#endif

#ifndef STUB_OMIT_orvale_vrenna_training_control_set_paused
EXPORT void orvale_vrenna_training_control_set_paused(orvale_vrenna_training_control* control, bool paused) {
  if (control) control->paused = paused;
}
#endif

#ifndef STUB_OMIT_orvale_vrenna_training_control_cancel
EXPORT void orvale_vrenna_training_control_cancel(orvale_vrenna_training_control* control) {
  if (control == NULL) return;
  control->cancelled = 1;
  control->paused = 0;
}
#endif

EXPORT bool orvale_vrenna_training_control_is_paused(const orvale_vrenna_training_control* control) {
  return control && control->paused;
}

EXPORT bool orvale_vrenna_training_control_is_cancelled(const orvale_vrenna_training_control* control) {
  return control && control->cancelled;
}

#ifndef STUB_OMIT_orvale_vrenna_training_control_set_preview_image_name
EXPORT void orvale_vrenna_training_control_set_preview_image_name(orvale_vrenna_training_control* control,
                                                                  const char* name) {
  (void)control;
  char line[300];
  snprintf(line, sizeof line, "name %s", name ? name : "(null)");
  log_line(line);
}
#endif

__attribute__((unused)) static void write_seen(const char* dataset, const orvale_vrenna_options* o) {
  char path[4096];
  snprintf(path, sizeof path, "%s/stub-seen.txt", dataset);
  FILE* file = fopen(path, "w");
  if (file == NULL) return;
  fprintf(file, "opt total=%u start=%u refine=%u resolution=%u export_every=%u preview_points=%u preview_every=%u isp=%u",
          o->total_train_iters, o->start_iter, o->refine_every, o->max_resolution, o->export_every,
          o->preview_max_points, o->preview_every, o->photometric_isp);
  fprintf(file, " control=%d export=%s eval=%u isp_every=%u profile=%u grid=%u structure=%u\n", o->control != NULL,
          o->export_path ? o->export_path : "(null)", o->eval_split_every, o->photometric_isp_every, o->profile_every,
          o->photometric_isp_local_grid, o->structure_aware_refine);
  for (char** entry = environ; *entry; ++entry)
    if (strncmp(*entry, "ORVALE_VRENNA_", 14) == 0) fprintf(file, "env %s\n", *entry);
  fclose(file);
}

__attribute__((unused)) static void emit(orvale_vrenna_event_callback callback, void* user, uint32_t kind, uint32_t step, uint32_t total,
                 uint32_t splats, const char* detail) {
  orvale_vrenna_event event;
  memset(&event, 0, sizeof event);
  event.kind = kind;
  event.step = step;
  event.total_steps = total;
  event.splat_count = splats;
  event.detail = detail;
  if (callback) callback(&event, user);
}

#ifndef STUB_OMIT_orvale_vrenna_train_blocking
EXPORT int32_t orvale_vrenna_train_blocking(const char* dataset_path, const orvale_vrenna_options* options,
                                            orvale_vrenna_event_callback callback, void* user_data) {
  if (dataset_path == NULL || options == NULL) {
    emit(callback, user_data, ORVALE_VRENNA_EVENT_FAILED, 0, 0, 0, "Missing dataset path or training options.");
    return 1;
  }
  write_seen(dataset_path, options);
  char path[4096];
  snprintf(path, sizeof path, "%s/stub-script.txt", dataset_path);
  FILE* script = fopen(path, "r");
  if (script == NULL) {
    emit(callback, user_data, ORVALE_VRENNA_EVENT_FAILED, 0, 0, 0, "stub: no script");
    return 1;
  }
  char line[8192];
  int32_t result = 0;
  while (fgets(line, sizeof line, script)) {
    line[strcspn(line, "\n")] = '\0';
    unsigned kind, step, total, splats;
    int used = 0;
    char name[1024];
    long number;
    if (sscanf(line, "event %u %u %u %u%n", &kind, &step, &total, &splats, &used) == 4) {
      const char* detail = NULL;
      if (line[used] == ' ') detail = strcmp(line + used + 1, "<empty>") == 0 ? "" : line + used + 1;
      emit(callback, user_data, kind, step, total, splats, detail);
    } else if (sscanf(line, "export %1023s %u", name, &step) == 2) {
      char file_path[4096];
      snprintf(file_path, sizeof file_path, "%s/%s", options->export_path ? options->export_path : ".", name);
      FILE* out = fopen(file_path, "w");
      if (out) {
        fputs("ply\n", out);
        fclose(out);
      }
      emit(callback, user_data, ORVALE_VRENNA_EVENT_CHECKPOINT_SAVED, step, options->total_train_iters, 0, file_path);
    } else if (strcmp(line, "wait_cancel") == 0) {
      for (int i = 0; i < 10000 && !(options->control && options->control->cancelled); ++i) sleep_ms(1);
    } else if (sscanf(line, "sleep %ld", &number) == 1) {
      sleep_ms(number);
    } else if (sscanf(line, "result %ld", &number) == 1) {
      result = (int32_t)number;
    }
  }
  fclose(script);
  return result;
}
#endif
