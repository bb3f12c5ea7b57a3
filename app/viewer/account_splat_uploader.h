#pragma once
// The workspace's upload through the signed-in account: AccountController.uploadSplat started
// from the main thread, its outcome handed back there.

#include <QPointer>

#include "app/viewer/splat_transfer_services.h"

namespace ot {

class AccountController;

class AccountSplatUploader final : public SplatUploading {
 public:
  explicit AccountSplatUploader(AccountController* account) : account_(account) {}
  // Without the controller uploading is not available; without a session that an authenticated
  // call can use the person must sign in first.
  std::optional<std::string> refusal() const override;
  // The account call cannot be interrupted once it runs: a workspace that has gone hears
  // nothing, and one whose token was cancelled before the call hears "cancelled".
  void uploadSplat(const std::filesystem::path& file, const std::string& fileName,
                   const std::optional<std::string>& projectIdentifier, std::function<void(double)> progress,
                   CancellationToken cancel, std::function<void(SplatUploadOutcome)> done) override;

 private:
  QPointer<AccountController> account_;
};

// Queues the event through the application's usage telemetry (recorded only with consent).
void trackWorkspaceTelemetry(const std::string& event);

}  // namespace ot
