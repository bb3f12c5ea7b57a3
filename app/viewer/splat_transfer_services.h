#pragma once
// What the viewer workspace's export and upload flows need from outside: the save dialog, the
// conversion, the account's upload and the usage telemetry. Each is injectable; the defaults are
// the application's (the upload goes through the account controller the workspace is given, and
// without one through a stand-in that says uploading is not available).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/cancellation.h"
#include "app/viewer/splat_export_format.h"

namespace ot {

struct SplatSavePanelRequest {
  std::string title;
  std::string message;
  std::string prompt;
  bool canCreateFolders = true;
  // The one allowed content type, as a file-name pattern ("*.json").
  std::vector<std::string> nameFilters;
  // That type's extension ("json"): a chosen name without it gets it.
  std::string contentTypeExtension;
  std::string suggestedName;
  // The folder the dialog opens in (where the last export of the format went); none: the
  // user's documents folder; one that is no longer there: the home folder.
  std::optional<std::filesystem::path> folder;
};

class SplatSavePanelPresenter {
 public:
  virtual ~SplatSavePanelPresenter() = default;
  // Shows the save dialog and calls `done` once with the chosen path, or nullopt when cancelled.
  virtual void present(const SplatSavePanelRequest& request,
                       std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// The export dialog's request for a format and the checkpoint's base name.
SplatSavePanelRequest splatExportSavePanelRequest(SplatExportFormat format, const std::string& baseName);

// Runs one conversion (blocking; called on a worker thread) and returns the written file. A file
// at `output` is replaced only with ExistingDestination::replace, which the person confirmed.
using SplatExporter = std::function<std::filesystem::path(
    const std::filesystem::path& input, const std::filesystem::path& output, SplatExportFormat format,
    const std::optional<std::filesystem::path>& accessURL, ExistingDestination existing)>;

// Whether the formats that need a GPU can be written here (blocking; called on a worker thread);
// none when that could not be found out.
using SplatGpuProbe = std::function<std::optional<bool>()>;

struct SplatUploadOutcome {
  enum class Kind { uploaded, cancelled, failed };
  Kind kind = Kind::uploaded;
  std::string message;  // the description of a failure
  // The failure is the account's session, which only signing in again mends.
  bool needsSignIn = false;
};

// The account's upload of a splat file. Called on the main thread; `done` runs once on the main
// thread. A cancelled token ends the upload as cancelled.
class SplatUploading {
 public:
  virtual ~SplatUploading() = default;
  // Why an upload cannot go now, asked before the splat is converted for it (a conversion takes
  // a while, and its result would only be refused); none when it may.
  virtual std::optional<std::string> refusal() const { return std::nullopt; }
  virtual void uploadSplat(const std::filesystem::path& file, const std::string& fileName,
                           const std::optional<std::string>& projectIdentifier, std::function<void(double)> progress,
                           CancellationToken cancel, std::function<void(SplatUploadOutcome)> done) = 0;
};

inline constexpr char kUploadUnavailableMessage[] = "Uploading is not available in this build yet.";
// An account that is signed out, or whose session has expired and cannot be refreshed.
inline constexpr char kSignInToUploadMessage[] =
    "Sign in to upload: this account is signed out or its session has ended.";

// Stands in for the account's upload where the workspace has no account controller: every upload
// fails with kUploadUnavailableMessage.
class UnavailableSplatUploader final : public SplatUploading {
 public:
  std::optional<std::string> refusal() const override { return kUploadUnavailableMessage; }
  void uploadSplat(const std::filesystem::path&, const std::string&, const std::optional<std::string>&,
                   std::function<void(double)>, CancellationToken, std::function<void(SplatUploadOutcome)> done) override {
    done({SplatUploadOutcome::Kind::failed, kUploadUnavailableMessage});
  }
};

// Queues one usage-telemetry event.
using SplatTelemetryTracker = std::function<void(const std::string& event)>;

}  // namespace ot
