/*
 * Loads the training engine from a shared library, wraps it in a control object and builds the
 * errors that a training run reports. Binding resolves the exports by name, and the control then
 * forwards pause, cancel and preview calls through those pointers, passing the engine's record
 * each time. Until the control exists, a local guard owns the library, so a failed step throws
 * without leaving it open.
 */
#include "app/training/vrenna_training_control.h"

#include <dlfcn.h>

#include "app/common/number_format.h"
#include "app/platform/app_folders.h"
#include "engine/include/orvale_vrenna.h"

namespace ot {

VrennaTrainingRunnerError VrennaTrainingRunnerError::engineLoadFailed(std::string message) {
  // The same text is both the description and message(), so it is copied before the original is
  // moved.
  auto description = message;
  return {Case::engineLoadFailed, std::move(description), std::move(message)};
}
VrennaTrainingRunnerError VrennaTrainingRunnerError::memoryPreflightFailed(std::string message) {
  auto description = message;
  return {Case::memoryPreflightFailed, std::move(description), std::move(message)};
}
// Keeps the counts as numbers beside the formatted text, so peak() and current() need no parsing;
// message() stays empty.
VrennaTrainingRunnerError VrennaTrainingRunnerError::splatPopulationCollapsed(std::int64_t peak, std::int64_t current) {
  return {Case::splatPopulationCollapsed,
          "Training stopped because the splat population collapsed from " + formatGroupedInteger(peak) + " to " +
              formatGroupedInteger(current) +
              ". This usually indicates GPU memory exhaustion; the last healthy export was kept. Try a lower memory "
              "preset.",
          {}, peak, current};
}
VrennaTrainingRunnerError VrennaTrainingRunnerError::missingEngine() {
  return {Case::missingEngine, "Vrenna is missing from this build."};
}
VrennaTrainingRunnerError VrennaTrainingRunnerError::missingSymbol() {
  return {Case::missingSymbol, "Vrenna is not compatible with this build."};
}
VrennaTrainingRunnerError VrennaTrainingRunnerError::missingReconstruction() {
  return {Case::missingReconstruction, "Run reconstruction first."};
}
VrennaTrainingRunnerError VrennaTrainingRunnerError::cancelled() { return {Case::cancelled, "Training stopped."}; }
VrennaTrainingRunnerError VrennaTrainingRunnerError::trainingFailed() {
  return {Case::trainingFailed, "Training stopped before finishing."};
}

VrennaTrainingControl::~VrennaTrainingControl() {
  // The destroy function's code lies inside the library, so it must run before dlclose can unmap
  // it.
  destroyFunction_(rawHandle_);
  ::dlclose(libraryHandle_);
}

void VrennaTrainingControl::setPreviewImageName(const std::optional<std::string>& name) const {
  // The engine copies the name; the buffer is needed only during the call.
  setPreviewImageNameFunction_(rawHandle_, name && !name->empty() ? name->c_str() : nullptr);
}

void VrennaTrainingControl::setPaused(bool paused) const { setPausedFunction_(rawHandle_, paused); }

void VrennaTrainingControl::cancel() const { cancelFunction_(rawHandle_); }

// The result holds a path even if no such file exists. A missing file therefore surfaces in
// bindTrainingEngine as engineLoadFailed, and missingEngine is left for callers that pass none.
std::optional<std::filesystem::path> engineLibraryURL() {
  return AppFolders::forRunningExecutable().engineLibraryFolder() / "liborvale_tamrik_vrenna.so";
}

std::shared_ptr<VrennaTrainingControl> bindTrainingEngine(const std::optional<std::filesystem::path>& libraryURL,
                                                          const VrennaRuntimeConfiguration::Host& host) {
  // First, so the variables are in place before the library is loaded, also when a later step fails.
  VrennaRuntimeConfiguration::applyRuntimeConfiguration(host);
  if (!libraryURL) throw VrennaTrainingRunnerError::missingEngine();

  // RTLD_NOW makes an unresolved function fail here instead of in the middle of a run.
  void* library = ::dlopen(libraryURL->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message when read, so it is called once and the result is kept.
    const char* error = ::dlerror();
    throw VrennaTrainingRunnerError::engineLoadFailed(error != nullptr && *error != '\0' ? error
                                                                                        : "Vrenna could not be loaded.");
  }
  struct Closer {
    void* handle;
    ~Closer() {
      if (handle) ::dlclose(handle);
    }
  } closer{library};

  // Throws at the first absent export, so a control is never built with a null function pointer.
  const auto lookUp = [&](const char* name) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) throw VrennaTrainingRunnerError::missingSymbol();
    return symbol;
  };
  // dlsym returns an untyped address: the compiler cannot compare these signatures with the
  // engine's, so they must be kept in step by hand.
  const auto create = reinterpret_cast<orvale_vrenna_training_control* (*)()>(
      lookUp("orvale_vrenna_training_control_create"));
  const auto eventSize = reinterpret_cast<std::size_t (*)()>(lookUp("orvale_vrenna_event_size"));
  const auto setPaused = reinterpret_cast<VrennaTrainingControl::SetPausedFunction>(
      lookUp("orvale_vrenna_training_control_set_paused"));
  const auto setName = reinterpret_cast<VrennaTrainingControl::SetPreviewImageNameFunction>(
      lookUp("orvale_vrenna_training_control_set_preview_image_name"));
  const auto cancel =
      reinterpret_cast<VrennaTrainingControl::ControlFunction>(lookUp("orvale_vrenna_training_control_cancel"));
  const auto destroy =
      reinterpret_cast<VrennaTrainingControl::ControlFunction>(lookUp("orvale_vrenna_training_control_destroy"));

  // Checked before create(), so a mismatch leaves no engine record to destroy.
  if (eventSize() != sizeof(orvale_vrenna_event))
    throw VrennaTrainingRunnerError::engineLoadFailed("Vrenna event ABI mismatch. Rebuild the bundled Vrenna engine.");
  orvale_vrenna_training_control* raw = create();
  if (raw == nullptr) throw VrennaTrainingRunnerError::missingSymbol();

  // Ownership passes to the control. An armed guard would close the library on return, while the
  // control still holds pointers into it.
  closer.handle = nullptr;
  return std::make_shared<VrennaTrainingControl>(library, raw, setPaused, setName, cancel, destroy);
}

}  // namespace ot
