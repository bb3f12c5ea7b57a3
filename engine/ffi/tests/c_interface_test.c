/* Loads the engine library the way another program does and checks its C interface. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "orvale_vrenna.h"

static int failures = 0;
static int passes = 0;

#define CHECK(condition)                                                 \
  do {                                                                   \
    if (condition) {                                                     \
      ++passes;                                                          \
    } else {                                                             \
      ++failures;                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
    }                                                                    \
  } while (0)

typedef const char* (*version_fn)(void);
typedef size_t (*event_size_fn)(void);
typedef orvale_vrenna_training_control* (*create_fn)(void);
typedef void (*destroy_fn)(orvale_vrenna_training_control*);
typedef void (*set_paused_fn)(orvale_vrenna_training_control*, bool);
typedef void (*cancel_fn)(orvale_vrenna_training_control*);
typedef bool (*query_fn)(const orvale_vrenna_training_control*);
typedef void (*set_name_fn)(orvale_vrenna_training_control*, const char*);
typedef int32_t (*train_fn)(const char*, const orvale_vrenna_options*, orvale_vrenna_event_callback, void*);

/* What a caller keeps of the events: kinds and details, copied during the callback. */
typedef struct {
  int count;
  uint32_t kinds[64];
  char details[64][160];
} event_log;

static void record_event(const orvale_vrenna_event* event, void* user_data) {
  event_log* log = (event_log*)user_data;
  if (log->count >= 64) return;
  log->kinds[log->count] = event->kind;
  snprintf(log->details[log->count], sizeof log->details[0], "%s", event->detail ? event->detail : "");
  ++log->count;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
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
  if (!train) return 1;
  CHECK(version && event_size && create && destroy && set_paused && cancel && is_paused && is_cancelled && set_name);
  if (failures) return 1;
  /* Internal symbols stay hidden. */
  CHECK(dlsym(library, "_ZN7vrenna3ffi16memory_preflightERKNS0_14PreflightInputE") == NULL);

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
  CHECK(!is_paused(control));
  CHECK(is_cancelled(control));
  set_name(control, "  images/a.png\n");
  set_name(control, "bad \xff name");
  set_name(control, NULL);
  destroy(control);

  /* Missing options: one failed event, result 1, nothing started. */
  event_log log;
  memset(&log, 0, sizeof log);
  CHECK(train("dataset", NULL, record_event, &log) == 1);
  CHECK(log.count == 1);
  CHECK(log.kinds[0] == ORVALE_VRENNA_EVENT_FAILED);
  CHECK(strcmp(log.details[0], "Missing dataset path or training options.") == 0);

  /* A control cancelled before the call: the run starts, stops at its first check and says so. */
  orvale_vrenna_options options;
  memset(&options, 0, sizeof options);
  options.control = create();
  cancel(options.control);
  memset(&log, 0, sizeof log);
  CHECK(train(".", &options, record_event, &log) == 2);
  CHECK(log.count >= 3);
  CHECK(log.kinds[0] == ORVALE_VRENNA_EVENT_STARTED && strcmp(log.details[0], "Training started.") == 0);
  CHECK(log.kinds[1] == ORVALE_VRENNA_EVENT_MEMORY_PREFLIGHT);
  CHECK(log.kinds[log.count - 1] == ORVALE_VRENNA_EVENT_STOPPED);
  CHECK(strcmp(log.details[log.count - 1], "Training stopped.") == 0);
  destroy(options.control);

  /* A dataset folder that does not exist: the stream fails and the call reports it. */
  options.control = NULL;
  memset(&log, 0, sizeof log);
  CHECK(train("/nonexistent/orvale-vrenna-dataset", &options, record_event, &log) == 1);
  CHECK(log.count >= 3);
  CHECK(log.kinds[log.count - 1] == ORVALE_VRENNA_EVENT_FAILED);
  CHECK(strcmp(log.details[log.count - 1], "Training stopped before finishing.") == 0);

  dlclose(library);
  printf("%d passed, %d failed\n", passes, failures);
  return failures ? 1 : 0;
}
