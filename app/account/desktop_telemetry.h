#pragma once
// Usage telemetry: a fixed vocabulary of events, each made into a payload, kept in a persistent
// queue in the user defaults and delivered one at a time, oldest first, to the maker's web
// service. Nothing is queued or sent unless the stored diagnostics consent is "allowed"; whenever
// the service finds it is not, it revokes itself and deletes the queue.
//
// The service is a main-thread object whose operations are coroutines: one runs at a time and
// another may run while one waits for the network, which `isFlushing` and `sessionGeneration`
// make safe for the flush.

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/stored_json.h"
#include "app/platform/bundle_info.h"
#include "app/platform/settings.h"
#include "app/projects/uuid.h"

namespace ot {

enum class DesktopTelemetryEvent {
  appFirstLaunch,
  appSessionStarted,
  signInCompleted,
  mediaImported,
  reconstructionStarted,
  reconstructionCompleted,
  reconstructionFailed,
  trainingStarted,
  trainingCompleted,
  trainingFailed,
  uploadCompleted,
  publishOpened,
  appCrashDetected,
};

std::string_view telemetryEventName(DesktopTelemetryEvent event);
std::optional<DesktopTelemetryEvent> telemetryEventFromName(std::string_view name);

using DesktopTelemetryProperties = std::map<std::string, std::string>;

struct DesktopTelemetryOperation {
  Uuid id;
  bool operator==(const DesktopTelemetryOperation&) const = default;
};

inline constexpr char telemetryFirstLaunchDeliveredKey[] = "DesktopTelemetryFirstReportingLaunchDelivered";
inline constexpr char telemetryInstallationIDKey[] = "DesktopTelemetryInstallationID";
inline constexpr std::size_t kPendingTelemetryLimit = 100;

struct DesktopTelemetryPayload {
  Uuid id;
  Uuid installationID;
  Uuid sessionID;
  std::string eventName;
  std::optional<std::string> appVersion;
  std::optional<std::string> buildNumber;
  std::string osVersion;
  std::string architecture;
  DesktopTelemetryProperties properties;
  bool operator==(const DesktopTelemetryPayload&) const = default;
};

// The wire object ("id", "installation_id", "session_id", "event_name", "app_version",
// "build_number", "os_version", "architecture", "properties"); the two versions are left out
// when absent. Reading requires every other key with its type.
Json encodeTelemetryPayload(const DesktopTelemetryPayload& payload);
DesktopTelemetryPayload decodeTelemetryPayload(const Json& object);

// The properties kept for `event` (media kind, outcome, failure stage, operation id).
DesktopTelemetryProperties telemetryProperties(const DesktopTelemetryProperties& properties,
                                               DesktopTelemetryEvent event);
// At most 100 entries: the oldest entries that are not "app_first_launch" go first.
std::vector<DesktopTelemetryPayload> trimPendingTelemetryEvents(std::vector<DesktopTelemetryPayload> queue);

// The stored installation identifier, made and stored when missing or malformed.
Uuid telemetryInstallationID(Settings& defaults);
// The kernel release as three integers ("6.1.0"), the machine from uname ("x86_64", "arm64").
std::string telemetryOSVersion();
std::string telemetryArchitecture();

class DesktopTelemetryTransport {
 public:
  virtual ~DesktopTelemetryTransport() = default;
  // True when the service accepted the payload (2xx), false for any other answer; raises when no
  // answer came (network, time-out, cancelled by invalidate).
  virtual QCoro::Task<bool> sendTelemetryPayload(DesktopTelemetryPayload payload) = 0;
  // Cancels every request in flight; the transport is not used afterwards.
  virtual void invalidate() = 0;
};

using DesktopTelemetryTransportFactory = std::function<std::unique_ptr<DesktopTelemetryTransport>()>;

// The fixed endpoint: the built-in API base + "/desktop-telemetry" (a configured API base does
// not move it).
QUrl defaultTelemetryEndpoint();

// POSTs each payload with its own network access: 8 s without progress and 12 s for the whole
// request end it.
class DesktopTelemetryHTTPTransport final : public DesktopTelemetryTransport {
 public:
  explicit DesktopTelemetryHTTPTransport(QUrl endpoint = defaultTelemetryEndpoint());
  ~DesktopTelemetryHTTPTransport() override;
  QCoro::Task<bool> sendTelemetryPayload(DesktopTelemetryPayload payload) override;
  void invalidate() override;

 private:
  QUrl endpoint_;
  std::unique_ptr<QNetworkAccessManager> network_;
  bool invalidated_ = false;
};

std::unique_ptr<DesktopTelemetryTransport> makeTelemetryTransport();

class DesktopTelemetry : public QObject {
  Q_OBJECT

 public:
  // The process-wide service over the user defaults; created on first use on the main thread.
  static DesktopTelemetry& shared();

  explicit DesktopTelemetry(Settings& defaults, DesktopTelemetryTransportFactory transportFactory = {},
                            const BundleInfo& info = BundleInfo::main(), QObject* parent = nullptr);
  ~DesktopTelemetry() override;

  QCoro::Task<void> startSession();
  QCoro::Task<std::optional<DesktopTelemetryOperation>> beginOperation(DesktopTelemetryEvent event);
  QCoro::Task<void> endOperation(DesktopTelemetryEvent event, DesktopTelemetryOperation operation,
                                 DesktopTelemetryProperties properties);
  QCoro::Task<void> track(DesktopTelemetryEvent event, std::optional<Uuid> sessionID = std::nullopt,
                          DesktopTelemetryProperties properties = {});
  void revoke();
  QCoro::Task<void> flush();

  std::vector<DesktopTelemetryPayload> loadPendingTelemetryEvents() const;
  void savePendingTelemetryEvents(const std::vector<DesktopTelemetryPayload>& queue);
  DesktopTelemetryPayload makePayload(DesktopTelemetryEvent event, Uuid sessionID,
                                      const DesktopTelemetryProperties& properties);

  std::int64_t sessionGeneration() const { return sessionGeneration_; }
  const std::optional<Uuid>& sessionID() const { return sessionID_; }
  bool isFlushing() const { return isFlushing_; }

  // Starts an operation on the main thread without waiting for it (the callers' own tasks).
  void trackInBackground(DesktopTelemetryEvent event, DesktopTelemetryProperties properties = {});
  void startSessionInBackground();

 private:
  bool consentAllows() const;

  Settings& defaults_;
  DesktopTelemetryTransportFactory transportFactory_;
  const BundleInfo& info_;
  std::shared_ptr<DesktopTelemetryTransport> transport_;
  std::int64_t sessionGeneration_ = 0;
  std::optional<Uuid> sessionID_;
  std::set<Uuid> activeOperationIDs_;
  bool isFlushing_ = false;
};

}  // namespace ot
