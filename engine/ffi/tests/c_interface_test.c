/* Loads the engine library the way another program does and checks its C interface. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <stdio.h>
#include <string.h>

#include "orvale_vrenna.h"

static int failures = 0;
static int passes = 0;

/* A failed check is counted and printed, and the test goes on. The condition is evaluated once, so
   a whole training call can stand inside it, and the do-while form makes the macro a single
   statement after an if. */
#define CHECK(condition)                                                 \
  do {                                                                   \
    if (condition) {                                                     \
      ++passes;                                                          \
    } else {                                                             \
      ++failures;                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
    }                                                                    \
  } while (0)

/* dlsym returns untyped addresses, so the compiler cannot compare these signatures with the
   header. They must be kept equal to its declarations by hand. */
typedef const char* (*version_fn)(void);
typedef size_t (*event_size_fn)(void);
typedef orvale_vrenna_training_control* (*create_fn)(void);
typedef void (*destroy_fn)(orvale_vrenna_training_control*);
typedef void (*set_paused_fn)(orvale_vrenna_training_control*, bool);
typedef void (*cancel_fn)(orvale_vrenna_training_control*);
typedef bool (*query_fn)(const orvale_vrenna_training_control*);
typedef void (*set_name_fn)(orvale_vrenna_training_control*, const char*);
typedef int32_t (*train_fn)(const char*, const orvale_vrenna_options*, orvale_vrenna_event_callback, void*);

#define MAX_EVENTS 2048

/* What a caller keeps of the events, copied during the callback. */
typedef struct {
  int count;
  uint32_t kinds[MAX_EVENTS];
  uint32_t steps[MAX_EVENTS];
  /* Holds up to 199 characters and the terminator; record_event cuts longer texts. */
  char details[MAX_EVENTS][200];
  int image_previews;
  int bad_image_previews;
  /* Actions taken from inside the callback, as an application would from its event handler. */
  orvale_vrenna_training_control* control;
  uint32_t pause_at_step;
  uint32_t cancel_at_step;
  void (*set_paused)(orvale_vrenna_training_control*, bool);
  void (*cancel)(orvale_vrenna_training_control*);
  pthread_t resumer;
  int resumer_started;
} event_log;

/* Lifts the pause from a second thread, because the thread that called train is held inside the
   paused run and cannot do it. */
static void* resume_later(void* arg) {
  event_log* log = (event_log*)arg;
  struct timespec wait = {0, 400 * 1000 * 1000};
  nanosleep(&wait, NULL);
  log->set_paused(log->control, false);
  return NULL;
}

static void record_event(const orvale_vrenna_event* event, void* user_data) {
  event_log* log = (event_log*)user_data;
  /* Events past the limit are dropped, together with any pause or cancel they would have
     triggered. The checks on the last event would then look at the 2048th one. */
  if (log->count >= MAX_EVENTS) return;
  log->kinds[log->count] = event->kind;
  log->steps[log->count] = event->step;
  snprintf(log->details[log->count], sizeof log->details[0], "%s", event->detail ? event->detail : "");
  ++log->count;
  if (event->kind == ORVALE_VRENNA_EVENT_PREVIEW_UPDATED && event->preview_rgba != NULL) {
    ++log->image_previews;
    /* Four bytes per pixel and no side above 640: a 640 by 480 preview must be 1,228,800 bytes
       long. */
    if (event->preview_rgba_len != event->preview_width * event->preview_height * 4u || event->preview_width > 640 ||
        event->preview_height > 640)
      ++log->bad_image_previews;
  }
  if (event->kind == ORVALE_VRENNA_EVENT_TRAINING_STEP && log->control) {
    if (event->step == log->pause_at_step && !log->resumer_started) {
      /* The pause is set before the resumer starts, so the resume cannot come first and leave the
         run paused. The resumer_started flag keeps a repeated step from pausing again. */
      log->set_paused(log->control, true);
      log->resumer_started = pthread_create(&log->resumer, NULL, resume_later, log) == 0;
    }
    if (event->step == log->cancel_at_step) log->cancel(log->control);
  }
}

/* With a null detail it counts all events of the kind; otherwise the text must match in full. */
static int count_details(const event_log* log, uint32_t kind, const char* detail) {
  int n = 0;
  for (int i = 0; i < log->count; ++i)
    if (log->kinds[i] == kind && (detail == NULL || strcmp(log->details[i], detail) == 0)) ++n;
  return n;
}

/* The log takes over 400 KB, so it lives in static storage and not on the stack. There is a single
   one: fresh_log wipes the previous run's events, so its checks must come first. */
static event_log log_storage;
static event_log* fresh_log(void) {
  memset(&log_storage, 0, sizeof log_storage);
  return &log_storage;
}

/* A log whose callback pauses or cancels through `control` at the given steps (0: never). */
static event_log* acting_log(orvale_vrenna_training_control* control, void (*set_paused)(orvale_vrenna_training_control*, bool),
                             void (*cancel)(orvale_vrenna_training_control*), uint32_t pause_at, uint32_t cancel_at) {
  event_log* log = fresh_log();
  log->control = control;
  log->set_paused = set_paused;
  log->cancel = cancel;
  log->pause_at_step = pause_at;
  log->cancel_at_step = cancel_at;
  return log;
}

/* Runs the scenarios one after another on one loaded library. Wrong arguments, a failed load or a
   failed symbol check end it early; later failures are summed up in the exit code. */
int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s LIBRARY DATASET UNDECODABLE_DATASET\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW resolves the library's function references at once, so a missing one shows up here
     and not in the middle of a run. RTLD_LOCAL keeps its symbols out of the global scope, and they
     are looked up through the handle. */
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen failed: %s\n", dlerror());
    return 1;
  }
  version_fn version = (version_fn)dlsym(library, "orvale_vrenna_engine_version");
  event_size_fn event_size = (event_size_fn)dlsym(library, "orvale_vrenna_event_size");
  create_fn create = (create_fn)dlsym(library, "orvale_vrenna_training_control_create");
  destroy_fn destroy = (destroy_fn)dlsym(library, "orvale_vrenna_training_control_destroy");
  set_paused_fn set_paused = (set_paused_fn)dlsym(library, "orvale_vrenna_training_control_set_paused");
  cancel_fn cancel = (cancel_fn)dlsym(library, "orvale_vrenna_training_control_cancel");
  query_fn is_paused = (query_fn)dlsym(library, "orvale_vrenna_training_control_is_paused");
  query_fn is_cancelled = (query_fn)dlsym(library, "orvale_vrenna_training_control_is_cancelled");
  set_name_fn set_name = (set_name_fn)dlsym(library, "orvale_vrenna_training_control_set_preview_image_name");
  train_fn train = (train_fn)dlsym(library, "orvale_vrenna_train_blocking");
  CHECK(train != NULL);
  /* Stops here because everything below calls through these pointers, and a null one would crash
     the test before it could report. */
  if (!train) return 1;
  CHECK(version && event_size && create && destroy && set_paused && cancel && is_paused && is_cancelled && set_name);
  if (failures) return 1;
  /* Internal symbols stay hidden. */
  CHECK(dlsym(library, "_ZN7vrenna3ffi16memory_preflightERKNS0_14PreflightInputE") == NULL);

  /* The first size comes from the library and the second from this C compilation. If they
     differed, the callback would read event fields at the wrong offsets. */
  CHECK(event_size() == 224);
  CHECK(sizeof(orvale_vrenna_event) == 224);
  CHECK(strcmp(version(), "orvale-tamrik-vrenna 0.2.1 ABI8") == 0);

  /* A null control is accepted everywhere. */
  set_paused(NULL, true);
  cancel(NULL);
  set_name(NULL, "view.png");
  destroy(NULL);
  CHECK(!is_paused(NULL));
  CHECK(!is_cancelled(NULL));

  orvale_vrenna_training_control* control = create();
  CHECK(control != NULL);
  CHECK(!is_paused(control) && !is_cancelled(control));
  set_paused(control, true);
  CHECK(is_paused(control));
  cancel(control);
  /* Cancelling also lifts the pause set just above, so a control is not left both paused and
     cancelled. */
  CHECK(!is_paused(control));
  CHECK(is_cancelled(control));
  /* Padding, a byte that is not UTF-8 and a null name: nothing is read back, the calls just have
     to return. */
  set_name(control, "  images/a.png\n");
  set_name(control, "bad \xff name");
  set_name(control, NULL);
  destroy(control);

  /* Missing options: one failed event, result 1, nothing started. */
  event_log* logp = fresh_log();
/* Lets the checks read log.count while logp is set anew for each run. */
#define log (*logp)
  CHECK(train("dataset", NULL, record_event, &log) == 1);
  CHECK(log.count == 1);
  CHECK(log.kinds[0] == ORVALE_VRENNA_EVENT_FAILED);
  CHECK(strcmp(log.details[0], "Missing dataset path or training options.") == 0);

  /* A control cancelled before the call: the run starts, stops at its first check and says so. */
  orvale_vrenna_options options;
  memset(&options, 0, sizeof options);
  options.control = create();
  cancel(options.control);
  logp = fresh_log();
  CHECK(train(".", &options, record_event, &log) == 2);
  /* The first two events and the last one are fixed; others may come between them, hence at least
     three. */
  CHECK(log.count >= 3);
  CHECK(log.kinds[0] == ORVALE_VRENNA_EVENT_STARTED && strcmp(log.details[0], "Training started.") == 0);
  CHECK(log.kinds[1] == ORVALE_VRENNA_EVENT_MEMORY_PREFLIGHT);
  CHECK(log.kinds[log.count - 1] == ORVALE_VRENNA_EVENT_STOPPED);
  CHECK(strcmp(log.details[log.count - 1], "Training stopped.") == 0);
  destroy(options.control);

  /* A dataset folder that does not exist: the stream fails and the call reports it. */
  options.control = NULL;
  logp = fresh_log();
  /* From here the run has no control at all, so this also covers training with a null one. */
  CHECK(train("/nonexistent/orvale-vrenna-dataset", &options, record_event, &log) == 1);
  CHECK(log.count >= 3);
  CHECK(log.kinds[log.count - 1] == ORVALE_VRENNA_EVENT_FAILED);
  CHECK(strcmp(log.details[log.count - 1], "Training stopped before finishing.") == 0);

  /* Photos that are random bytes: the run fails with a message naming a photo and the decoder's
   * reason, not with an internal one. */
  logp = fresh_log();
  CHECK(train(argv[3], &options, record_event, &log) == 1);
  {
    const char* prefix = "Couldn't decode the photo images/view_";
    int named = 0;
    for (int i = 0; i < log.count; ++i) {
      if (log.kinds[i] != ORVALE_VRENNA_EVENT_FAILED || strncmp(log.details[i], prefix, strlen(prefix)) != 0) continue;
      /* A bare name is not enough: text must follow ".png: ". Exactly one such event is expected,
         so repeating the message for each broken photo would fail as well. */
      const char* reason = strstr(log.details[i], ".png: ");
      if (reason != NULL && strlen(reason) > strlen(".png: ")) ++named;
    }
    CHECK(named == 1);
    if (named != 1)
      for (int i = 0; i < log.count; ++i) fprintf(stderr, "event %u: %s\n", log.kinds[i], log.details[i]);
  }
  CHECK(log.kinds[log.count - 1] == ORVALE_VRENNA_EVENT_FAILED);

  /* A whole training of the small dataset. */
  char export_dir[] = "/tmp/vrenna_c_exports_XXXXXX";
  CHECK(mkdtemp(export_dir) != NULL);
  memset(&options, 0, sizeof options);
  options.total_train_iters = 60;
  /* With 60 iterations, an export every 30 comes due at 30 and 60, which is where the two
     checkpoints expected below come from. */
  options.export_every = 30;
  options.preview_every = 10;
  options.eval_split_every = 4;
  options.export_path = export_dir;
  options.control = create();
  logp = fresh_log();
  int32_t result = train(argv[2], &options, record_event, &log);
  /* The shipped library always has its trainer: this message would be a regression, not a skip. */
  CHECK(count_details(&log, ORVALE_VRENNA_EVENT_FAILED, "Training is not available in this engine build") == 0);
  CHECK(result == 0);
  CHECK(log.kinds[0] == ORVALE_VRENNA_EVENT_STARTED && strcmp(log.details[0], "Training started.") == 0);
  CHECK(log.kinds[1] == ORVALE_VRENNA_EVENT_MEMORY_PREFLIGHT);
  CHECK(count_details(&log, ORVALE_VRENNA_EVENT_DATASET_LOADED, NULL) == 1);
  CHECK(count_details(&log, ORVALE_VRENNA_EVENT_TRAINING_STEP, NULL) > 0);
  CHECK(log.kinds[log.count - 1] == ORVALE_VRENNA_EVENT_COMPLETED);
  CHECK(count_details(&log, ORVALE_VRENNA_EVENT_COMPLETED, NULL) == 1);
  /* Seven steps are listed but six previews are enough, so the check tolerates one missing. */
  CHECK(log.image_previews >= 6); /* steps 0, 10, ..., 60 */
  CHECK(log.bad_image_previews == 0);
  int checkpoints = 0;
  for (int i = 0; i < log.count; ++i)
    if (log.kinds[i] == ORVALE_VRENNA_EVENT_CHECKPOINT_SAVED) {
      ++checkpoints;
      /* The event's detail is the path of the saved file: it must lie in the export folder and be
         readable once the run is over. */
      CHECK(strncmp(log.details[i], export_dir, strlen(export_dir)) == 0);
      CHECK(access(log.details[i], R_OK) == 0);
    }
  CHECK(checkpoints >= 2);

  /* Paused at step 20 for 400 ms: announced once, and the run still finishes. */
  logp = acting_log(options.control, set_paused, cancel, 20, 0);
  CHECK(train(argv[2], &options, record_event, &log) == 0);
  /* The resumer uses both the log and the control, so it has to end before the log is wiped and
     the control destroyed below. */
  if (log.resumer_started) pthread_join(log.resumer, NULL);
  CHECK(count_details(&log, ORVALE_VRENNA_EVENT_STARTED, "Training paused.") == 1);
  CHECK(log.kinds[log.count - 1] == ORVALE_VRENNA_EVENT_COMPLETED);

  /* Cancelled at step 15: result 2, "Training stopped." last, no step after the cancel. */
  destroy(options.control);
  options.control = create();
  logp = acting_log(options.control, set_paused, cancel, 0, 15);
  CHECK(train(argv[2], &options, record_event, &log) == 2);
  CHECK(log.kinds[log.count - 1] == ORVALE_VRENNA_EVENT_STOPPED);
  CHECK(strcmp(log.details[log.count - 1], "Training stopped.") == 0);
  int last_step = 0;
  for (int i = 0; i < log.count; ++i)
    if (log.kinds[i] == ORVALE_VRENNA_EVENT_TRAINING_STEP && (int)log.steps[i] > last_step) last_step = (int)log.steps[i];
  /* The cancel is given inside the callback for step 15, so a later step in the log would mean
     that the run went on after it. */
  CHECK(last_step == 15);
  destroy(options.control);
#undef log

  /* Comes last, since the function pointers taken from the library are invalid once it is
     unloaded. */
  dlclose(library);
  printf("%d passed, %d failed\n", passes, failures);
  return failures ? 1 : 0;
}
