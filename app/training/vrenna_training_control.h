#pragma once
// The engine is loaded at run time (dlopen), never linked. VrennaTrainingControl owns the
// library handle and the engine's training-control record; pause, cancel and the preview view
// go through it from any thread while a run trains on another.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/reconstruction/records/described_error.h"
#include "app/training/vrenna_runtime_configuration.h"

struct orvale_vrenna_training_control;

namespace ot {

enum class VrennaTrainingRunnerErrorCase {
  engineLoadFailed,
  memoryPreflightFailed,
  splatPopulationCollapsed,
  missingEngine,
  missingSymbol,
  missingReconstruction,
  cancelled,
  trainingFailed,
};

class VrennaTrainingRunnerError : public DescribedError<VrennaTrainingRunnerErrorCase> {
 public:
  static VrennaTrainingRunnerError engineLoadFailed(std::string message);
  static VrennaTrainingRunnerError memoryPreflightFailed(std::string message);
  static VrennaTrainingRunnerError splatPopulationCollapsed(std::int64_t peak, std::int64_t current);
  static VrennaTrainingRunnerError missingEngine();
  static VrennaTrainingRunnerError missingSymbol();
  static VrennaTrainingRunnerError missingReconstruction();
  static VrennaTrainingRunnerError cancelled();
  static VrennaTrainingRunnerError trainingFailed();

  // The message of engineLoadFailed and memoryPreflightFailed; empty otherwise.
  const std::string& message() const noexcept { return message_; }
  std::int64_t peak() const noexcept { return peak_; }
  std::int64_t current() const noexcept { return current_; }

 private:
  VrennaTrainingRunnerError(Case kind, std::string description, std::string message = {}, std::int64_t peak = 0,
                            std::int64_t current = 0)
      : DescribedError(kind, std::move(description)), message_(std::move(message)), peak_(peak), current_(current) {}
  std::string message_;
  std::int64_t peak_;
  std::int64_t current_;
};

class VrennaTrainingControl {
 public:
  using SetPausedFunction = void (*)(orvale_vrenna_training_control*, bool);
  using SetPreviewImageNameFunction = void (*)(orvale_vrenna_training_control*, const char*);
  using ControlFunction = void (*)(orvale_vrenna_training_control*);

  VrennaTrainingControl(void* libraryHandle, orvale_vrenna_training_control* rawHandle,
                        SetPausedFunction setPaused, SetPreviewImageNameFunction setPreviewImageName,
                        ControlFunction cancel, ControlFunction destroy)
      : libraryHandle_(libraryHandle),
        rawHandle_(rawHandle),
        setPausedFunction_(setPaused),
        setPreviewImageNameFunction_(setPreviewImageName),
        cancelFunction_(cancel),
        destroyFunction_(destroy) {}
  // Destroys the engine record, then closes the library.
  ~VrennaTrainingControl();
  VrennaTrainingControl(const VrennaTrainingControl&) = delete;
  VrennaTrainingControl& operator=(const VrennaTrainingControl&) = delete;

  // None or "" clears the engine's chosen view.
  void setPreviewImageName(const std::optional<std::string>& name) const;
  void setPaused(bool paused) const;
  void cancel() const;

  void* libraryHandle() const noexcept { return libraryHandle_; }
  orvale_vrenna_training_control* rawHandle() const noexcept { return rawHandle_; }

 private:
  void* libraryHandle_;
  orvale_vrenna_training_control* rawHandle_;
  SetPausedFunction setPausedFunction_;
  SetPreviewImageNameFunction setPreviewImageNameFunction_;
  ControlFunction cancelFunction_;
  ControlFunction destroyFunction_;
};

// lib/orvale-tamrik/Vrenna/liborvale_tamrik_vrenna.so of the running installation. Does not
// look at the disk.
std::optional<std::filesystem::path> engineLibraryURL();

// Applies the runtime configuration, opens the library (RTLD_NOW | RTLD_LOCAL), checks its
// exports and its event layout and creates the engine's control record. Throws
// VrennaTrainingRunnerError. `libraryURL` none: missingEngine.
std::shared_ptr<VrennaTrainingControl> bindTrainingEngine(
    const std::optional<std::filesystem::path>& libraryURL = engineLibraryURL(),
    const VrennaRuntimeConfiguration::Host& host = VrennaRuntimeConfiguration::systemHost());

}  // namespace ot
