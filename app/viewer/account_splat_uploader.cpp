/*
 * Passes a splat file to the account controller and turns what comes back into one
 * SplatUploadOutcome: uploaded, failed or cancelled.
 */
#include "app/viewer/account_splat_uploader.h"

#include "app/account/account_controller.h"
#include "app/account/desktop_telemetry.h"
#include "app/projects/project_store_error.h"

namespace ot {

std::optional<std::string> AccountSplatUploader::refusal() const {
  // The pointer is a QPointer, so it also reads as null after the controller has been destroyed.
  if (!account_) return kUploadUnavailableMessage;
  if (!account_->canAuthenticate()) return kSignInToUploadMessage;
  return std::nullopt;
}

void AccountSplatUploader::uploadSplat(const std::filesystem::path& file, const std::string& fileName,
                                       const std::optional<std::string>& projectIdentifier,
                                       std::function<void(double)> progress, CancellationToken cancel,
                                       std::function<void(SplatUploadOutcome)> done) {
  // Here and in the next branch done runs before uploadSplat returns, so callers must be ready for
  // that.
  if (cancel.isCancelled()) {
    done({SplatUploadOutcome::Kind::cancelled, {}});
    return;
  }
  if (!account_) {
    done({SplatUploadOutcome::Kind::failed, kUploadUnavailableMessage});
    return;
  }
  auto task = account_->uploadSplat(file, fileName, projectIdentifier, [progress](qint64 sent, qint64 total) {
    // A total of zero or less gives no report, which also avoids a division by zero.
    if (progress && total > 0) progress(double(sent) / double(total));
  });
  std::move(task).then([done](const DesktopUploadFinalizeResponse&) { done({SplatUploadOutcome::Kind::uploaded, {}}); },
                       [done](const std::exception& error) {
                         // The cast yields null for other error types, so the last field is true
                         // just for an account error of kind signInRequired.
                         const auto* account = dynamic_cast<const AccountControllerError*>(&error);
                         done({SplatUploadOutcome::Kind::failed, userFacingDescription(error),
                               account && account->kind() == AccountControllerError::Kind::signInRequired});
                       });
}

void trackWorkspaceTelemetry(const std::string& event) {
  // Other event names are ignored.
  if (event == "publish_opened") DesktopTelemetry::shared().trackInBackground(DesktopTelemetryEvent::publishOpened);
}

}  // namespace ot
