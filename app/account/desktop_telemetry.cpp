/*
 * Keeps usage events in a queue in the settings and posts them one at a time, oldest first, while
 * consent is "allowed". Tracking an event opens a session if needed, appends the filtered payload
 * to the stored queue and calls flush, which removes an entry once the server has accepted it.
 * Coroutines interleave at each wait, so the stored queue is read afresh after a request and
 * consent is checked again. Without consent, revoke drops session, queue and transport and raises
 * a generation count by which a suspended flush knows that it is outdated.
 */
#include "app/account/desktop_telemetry.h"

#include <sys/utsname.h>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <charconv>

#include "app/account/desktop_auth_callback.h"
#include "app/account/desktop_auth_configuration.h"
#include "app/account/desktop_network.h"
#include "app/account/diagnostics.h"

namespace ot {
namespace {

// Searched in both directions, by event and by name. The names are also stored in the pending
// queue, so entries queued under an old name keep it after a rename. The array size must equal the
// number of rows: a surplus row does not compile, while a missing one leaves an empty name at the
// end.
constexpr std::array<std::pair<DesktopTelemetryEvent, std::string_view>, 13> kEventNames{{
    {DesktopTelemetryEvent::appFirstLaunch, "app_first_launch"},
    {DesktopTelemetryEvent::appSessionStarted, "app_session_started"},
    {DesktopTelemetryEvent::signInCompleted, "sign_in_completed"},
    {DesktopTelemetryEvent::mediaImported, "media_imported"},
    {DesktopTelemetryEvent::reconstructionStarted, "reconstruction_started"},
    {DesktopTelemetryEvent::reconstructionCompleted, "reconstruction_completed"},
    {DesktopTelemetryEvent::reconstructionFailed, "reconstruction_failed"},
    {DesktopTelemetryEvent::trainingStarted, "training_started"},
    {DesktopTelemetryEvent::trainingCompleted, "training_completed"},
    {DesktopTelemetryEvent::trainingFailed, "training_failed"},
    {DesktopTelemetryEvent::uploadCompleted, "upload_completed"},
    {DesktopTelemetryEvent::publishOpened, "publish_opened"},
    {DesktopTelemetryEvent::appCrashDetected, "app_crash_detected"},
}};

// Must equal the table's text for appFirstLaunch, since trimming, startSession and flush recognise
// that event by this name.
constexpr std::string_view kFirstLaunch = "app_first_launch";
// Two limits work together: 8 s without any transfer progress, and 12 s for the whole exchange. A
// server sending one byte every 5 s passes the first and is stopped by the second.
constexpr int kTelemetryProgressTimeoutMs = 8'000;
constexpr int kTelemetryRequestTimeoutMs = 12'000;

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> accepted) {
  return std::ranges::find(accepted, value) != accepted.end();
}

Uuid requireUuid(const Json& object, std::string_view key) {
  const std::string text = requireMember<std::string>(object, key);
  const auto id = Uuid::parse(text);
  if (!id) throw JsonError("key \"" + std::string(key) + "\" is not a UUID");
  return *id;
}

}  // namespace

// An event without a row gives empty text, not an error.
std::string_view telemetryEventName(DesktopTelemetryEvent event) {
  for (const auto& [candidate, name] : kEventNames)
    if (candidate == event) return name;
  return "";
}

std::optional<DesktopTelemetryEvent> telemetryEventFromName(std::string_view name) {
  for (const auto& [event, candidate] : kEventNames)
    if (candidate == name) return event;
  return std::nullopt;
}

// Version and build number are left out when unknown, but "properties" is written even when empty,
// because decodeTelemetryPayload requires that key.
Json encodeTelemetryPayload(const DesktopTelemetryPayload& payload) {
  Json object{{"id", payload.id.toString()},
              {"installation_id", payload.installationID.toString()},
              {"session_id", payload.sessionID.toString()},
              {"event_name", payload.eventName},
              {"os_version", payload.osVersion},
              {"architecture", payload.architecture},
              {"properties", Json::object()}};
  if (payload.appVersion) object["app_version"] = *payload.appVersion;
  if (payload.buildNumber) object["build_number"] = *payload.buildNumber;
  for (const auto& [key, value] : payload.properties) object["properties"][key] = value;
  return object;
}

// The reverse of encodeTelemetryPayload. A missing required key, a wrong type or a malformed UUID
// throws; loadPendingTelemetryEvents catches that while reading the stored queue.
DesktopTelemetryPayload decodeTelemetryPayload(const Json& object) {
  requireObject(object, "telemetry payload");
  DesktopTelemetryPayload payload{.id = requireUuid(object, "id"),
                                  .installationID = requireUuid(object, "installation_id"),
                                  .sessionID = requireUuid(object, "session_id"),
                                  .eventName = requireMember<std::string>(object, "event_name"),
                                  .appVersion = optionalMember<std::string>(object, "app_version"),
                                  .buildNumber = optionalMember<std::string>(object, "build_number"),
                                  .osVersion = requireMember<std::string>(object, "os_version"),
                                  .architecture = requireMember<std::string>(object, "architecture")};
  for (const auto& [key, value] : requireObject(requireMember<Json>(object, "properties"), "properties").items())
    payload.properties[key] = decodeValue<std::string>(value, "property \"" + key + "\"");
  return payload;
}

// An allow list: a property is copied only when its key belongs to the event and its value is one
// of the accepted texts, and the rest is dropped silently. For mediaImported, {"media_kind":
// "video", "name": "x"} keeps just media_kind. A new property therefore has to be added here
// before it can be sent.
DesktopTelemetryProperties telemetryProperties(const DesktopTelemetryProperties& properties,
                                               DesktopTelemetryEvent event) {
  using enum DesktopTelemetryEvent;
  DesktopTelemetryProperties kept;
  const auto value = [&](const std::string& key) -> std::optional<std::string> {
    const auto it = properties.find(key);
    return it == properties.end() ? std::nullopt : std::optional(it->second);
  };
  switch (event) {
    case mediaImported:
      if (const auto kind = value("media_kind");
          kind && isOneOf(*kind, {"video", "imageFolder", "imageFile", "mixed", "unknown"}))
        kept["media_kind"] = *kind;
      // Returns instead of breaking, since the code after the switch adds an operation ID, which
      // an import does not have.
      return kept;
    case reconstructionCompleted:
      if (const auto outcome = value("outcome");
          outcome && isOneOf(*outcome, {"normal", "usablePartial", "notRecommended", "unsafe"}))
        kept["outcome"] = *outcome;
      break;
    case reconstructionFailed:
      // An absent value compares unequal to the text, so no separate test for presence is needed.
      if (value("failure_stage") == "reconstruction") kept["failure_stage"] = "reconstruction";
      break;
    case trainingFailed:
      if (value("failure_stage") == "training") kept["failure_stage"] = "training";
      break;
    case reconstructionStarted:
    case trainingStarted:
    case trainingCompleted:
      break;
    default:
      return kept;
  }
  if (const auto operation = value("operation_id")) {
    // Parsed and written out again, so text that is not a UUID is dropped and a valid one takes
    // Uuid's own spelling.
    if (const auto id = Uuid::parse(*operation)) kept["operation_id"] = id->toString();
  }
  return kept;
}

// Removes the oldest entries first and keeps the order of the rest, but passes over the
// first-launch event, which is reported once per installation. With one entry too many and first
// launch at the front, the second entry goes.
std::vector<DesktopTelemetryPayload> trimPendingTelemetryEvents(std::vector<DesktopTelemetryPayload> queue) {
  while (queue.size() > kPendingTelemetryLimit) {
    const auto oldest = std::ranges::find_if(queue, [](const auto& entry) { return entry.eventName != kFirstLaunch; });
    // Only first-launch entries are left; without this exit the loop would erase at the end
    // iterator.
    if (oldest == queue.end()) break;
    queue.erase(oldest);
  }
  return queue;
}

// Absent or unreadable text gives a new random ID, stored at once so that later payloads carry the
// same one. revoke does not remove this key.
Uuid telemetryInstallationID(Settings& defaults) {
  if (const auto stored = Uuid::parse(defaults.value(telemetryInstallationIDKey).toString().toStdString())) return *stored;
  const Uuid id = Uuid::random();
  defaults.setValue(telemetryInstallationIDKey, QString::fromStdString(id.toString()));
  return id;
}

std::string telemetryOSVersion() {
  utsname name{};
  if (::uname(&name) != 0) return "0.0.0";
  // "6.1.0-28-amd64": the leading dotted numbers, missing parts as 0.
  std::array<unsigned, 3> parts{};
  const std::string_view release(name.release);
  std::size_t position = 0;
  for (std::size_t index = 0; index < parts.size() && position < release.size(); ++index) {
    // On failure from_chars leaves the part at 0. "6.1.0-28-amd64" reads 6, 1 and 0 and stops at
    // "-", giving "6.1.0"; "6.12" ends after two parts and gives "6.12.0".
    const auto [end, error] = std::from_chars(release.data() + position, release.data() + release.size(), parts[index]);
    if (error != std::errc()) break;
    position = static_cast<std::size_t>(end - release.data());
    if (position >= release.size() || release[position] != '.') break;
    ++position;
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string telemetryArchitecture() {
  utsname name{};
  if (::uname(&name) != 0) return "unknown";
  const std::string machine = name.machine;
  // Linux reports 64-bit ARM as "aarch64", which is sent as "arm64"; other names, such as
  // "x86_64", pass unchanged.
  return machine == "aarch64" ? "arm64" : machine;
}

// With the API base's default path the result ends in "/functions/v1/desktop-telemetry".
QUrl defaultTelemetryEndpoint() { return joinWebServiceURL(defaultDesktopAPIBaseURL(), "desktop-telemetry"); }

DesktopTelemetryHTTPTransport::DesktopTelemetryHTTPTransport(QUrl endpoint)
    : endpoint_(std::move(endpoint)), network_(std::make_unique<QNetworkAccessManager>()) {
  // Ephemeral: no cookies, no cache, no stored credentials.
  network_->setCookieJar(nullptr);
}

DesktopTelemetryHTTPTransport::~DesktopTelemetryHTTPTransport() { invalidate(); }

// Returns true for a status from 200 to 299 and false for another HTTP answer, so 204 is accepted
// and 500 is not. When no answer arrives, DesktopNetworkError is thrown. In both failing cases
// flush keeps the event.
QCoro::Task<bool> DesktopTelemetryHTTPTransport::sendTelemetryPayload(DesktopTelemetryPayload payload) {
  if (invalidated_) throw DesktopNetworkError(QNetworkReply::OperationCanceledError, "Operation canceled");
  QNetworkRequest request(endpoint_);
  request.setTransferTimeout(kTelemetryProgressTimeoutMs);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setRawHeader("X-Client-Info", "Orvale-Tamrik-macOS");
  const QByteArray body = QByteArray::fromStdString(encodeJson(encodeTelemetryPayload(payload), JsonStyle::compact));
  QNetworkReply* reply = network_->post(request, body);
  // The whole request is bounded too, not only each wait for data.
  QTimer::singleShot(kTelemetryRequestTimeoutMs, reply, [reply] { reply->abort(); });
  // Only the status matters, so at most 1024 bytes of the body are kept; a longer body is dropped
  // without failing the request.
  auto exchange = awaitNetworkAnswer(reply, 1024);
  const DesktopNetworkAnswer answer = co_await std::move(exchange);
  co_return answer.status >= 200 && answer.status <= 299;
}

// Final for this object: the flag is never cleared, so later sends throw at once. Aborting a
// running reply ends the wait in sendTelemetryPayload with an error, which also ends the flush
// behind it.
void DesktopTelemetryHTTPTransport::invalidate() {
  invalidated_ = true;
  if (!network_) return;
  for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>())
    if (reply->isRunning()) reply->abort();
}

std::unique_ptr<DesktopTelemetryTransport> makeTelemetryTransport() {
  return std::make_unique<DesktopTelemetryHTTPTransport>();
}

// Created at first use and never deleted, so its destructor does not run during the teardown of
// static objects at exit.
DesktopTelemetry& DesktopTelemetry::shared() {
  static auto* telemetry = new DesktopTelemetry(userDefaults());
  return *telemetry;
}

// An empty factory falls back to makeTelemetryTransport. The first transport comes from
// transportFactory_, so that member has to be initialised before transport_.
DesktopTelemetry::DesktopTelemetry(Settings& defaults, DesktopTelemetryTransportFactory transportFactory,
                                   const BundleInfo& info, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      transportFactory_(transportFactory ? std::move(transportFactory) : DesktopTelemetryTransportFactory(makeTelemetryTransport)),
      info_(info),
      transport_(transportFactory_()) {}

DesktopTelemetry::~DesktopTelemetry() {
  if (transport_) transport_->invalidate();
}

// Anything but the exact text "allowed" counts as no, an unset key included. It is read anew at
// each call, so a changed setting takes effect at the next check.
bool DesktopTelemetry::consentAllows() const {
  return defaults_.value(diagnosticsConsentKey).toString() == QLatin1String("allowed");
}

// Does nothing when a session is already open. Otherwise it queues a session-started event,
// preceded by the first-launch event if that was never delivered and is not already waiting.
QCoro::Task<void> DesktopTelemetry::startSession() {
  if (!consentAllows()) {
    revoke();
    co_return;
  }
  if (sessionID_) co_return;
  const Uuid session = Uuid::random();
  // Set before the first wait, so that an event tracked while flush is sending finds a session and
  // does not open a second one.
  sessionID_ = session;
  auto queue = loadPendingTelemetryEvents();
  // The delivered flag decides: once set, a leftover entry is removed. Until then the entry waits
  // in the queue across restarts, and the test below prevents a duplicate.
  if (defaults_.value(telemetryFirstLaunchDeliveredKey).toBool()) {
    std::erase_if(queue, [](const auto& entry) { return entry.eventName == kFirstLaunch; });
  } else if (std::ranges::none_of(queue, [](const auto& entry) { return entry.eventName == kFirstLaunch; })) {
    queue.push_back(makePayload(DesktopTelemetryEvent::appFirstLaunch, session, {}));
  }
  queue.push_back(makePayload(DesktopTelemetryEvent::appSessionStarted, session, {}));
  savePendingTelemetryEvents(trimPendingTelemetryEvents(std::move(queue)));
  co_await flush();
}

// Gives an operation ID for the two start events, and none for another event or without consent.
// The caller hands the ID back to endOperation.
QCoro::Task<std::optional<DesktopTelemetryOperation>> DesktopTelemetry::beginOperation(DesktopTelemetryEvent event) {
  if (event != DesktopTelemetryEvent::reconstructionStarted && event != DesktopTelemetryEvent::trainingStarted)
    co_return std::nullopt;
  if (!consentAllows()) {
    revoke();
    co_return std::nullopt;
  }
  const Uuid id = Uuid::random();
  // Registered before track can suspend: a revoke during the wait clears the set, and the
  // operation then ends without an event.
  activeOperationIDs_.insert(id);
  DesktopTelemetryProperties properties;
  properties["operation_id"] = id.toString();
  auto tracking = track(event, std::nullopt, std::move(properties));
  co_await std::move(tracking);
  co_return DesktopTelemetryOperation{id};
}

QCoro::Task<void> DesktopTelemetry::endOperation(DesktopTelemetryEvent event, DesktopTelemetryOperation operation,
                                                 DesktopTelemetryProperties properties) {
  using enum DesktopTelemetryEvent;
  if (event != reconstructionCompleted && event != reconstructionFailed && event != trainingCompleted &&
      event != trainingFailed)
    co_return;
  // An ID that is unknown, already ended or cleared by revoke is not in the set, so an operation
  // reports at most one end.
  if (activeOperationIDs_.erase(operation.id) == 0) co_return;
  properties["operation_id"] = operation.id.toString();
  auto tracking = track(event, std::nullopt, std::move(properties));
  co_await std::move(tracking);
}

// Stores the event before trying to send it, so a failed request loses nothing. A given sessionID
// takes precedence over the current session.
QCoro::Task<void> DesktopTelemetry::track(DesktopTelemetryEvent event, std::optional<Uuid> sessionID,
                                          DesktopTelemetryProperties properties) {
  if (!consentAllows()) {
    revoke();
    co_return;
  }
  if (!sessionID_) {
    QPointer<DesktopTelemetry> self(this);
    co_await startSession();
    // startSession may have waited for the network; meanwhile the service can be destroyed or
    // consent withdrawn.
    if (!self || !consentAllows()) co_return;
  }
  const std::optional<Uuid> session = sessionID ? sessionID : sessionID_;
  if (!session) co_return;
  // From here to the save there is no wait, so no other coroutine on this thread can change the
  // stored queue in between.
  auto queue = loadPendingTelemetryEvents();
  queue.push_back(makePayload(event, *session, properties));
  savePendingTelemetryEvents(trimPendingTelemetryEvents(std::move(queue)));
  // If a flush is already running this returns at once; the running one reloads the queue after
  // its request and finds the new event.
  co_await flush();
}

void DesktopTelemetry::revoke() {
  sessionID_.reset();
  activeOperationIDs_.clear();
  // Raised before the transport is invalidated, because aborting a request can resume the waiting
  // flush, which must already see that it is outdated.
  ++sessionGeneration_;
  if (transport_) transport_->invalidate();
  // An invalidated transport refuses further sends, so a fresh one is needed in case consent is
  // given again.
  transport_ = transportFactory_();
  // The outdated flush leaves this flag alone; if it stayed set, later flushes would return
  // without sending.
  isFlushing_ = false;
  defaults_.remove(pendingTelemetryKey);
}

// Sends from the front of the queue until it is empty or something fails. There is no retry here:
// a failed event stays stored and goes first at the next flush.
QCoro::Task<void> DesktopTelemetry::flush() {
  if (isFlushing_) co_return;
  isFlushing_ = true;
  const std::int64_t generation = sessionGeneration_;
  // Held for the whole flush: a revoke replaces the service's transport, not this one.
  const std::shared_ptr<DesktopTelemetryTransport> transport = transport_;
  auto queue = loadPendingTelemetryEvents();
  // A service destroyed while a request runs (tests make their own) is never touched again.
  QPointer<DesktopTelemetry> self(this);
  while (consentAllows() && generation == sessionGeneration_ && !queue.empty()) {
    // A copy, because the queue is replaced after the request while head is still needed.
    const DesktopTelemetryPayload head = queue.front();
    bool accepted = false;
    try {
      auto sending = transport->sendTelemetryPayload(head);
      accepted = co_await std::move(sending);
    } catch (const std::exception&) {
      if (!self) co_return;
      break;
    }
    if (!self) co_return;
    if (!consentAllows() || generation != sessionGeneration_ || !accepted) break;
    // The queue as stored now: events tracked while the request ran stay in it.
    queue = loadPendingTelemetryEvents();
    // Delivery is recorded along with the removal, so that startSession does not queue the event
    // again.
    if (head.eventName == kFirstLaunch) {
      defaults_.setValue(telemetryFirstLaunchDeliveredKey, true);
      std::erase_if(queue, [](const auto& entry) { return entry.eventName == kFirstLaunch; });
    } else {
      // Removed by ID, not by position, since trimming during the request may have dropped or
      // moved the entry.
      std::erase_if(queue, [&](const auto& entry) { return entry.id == head.id; });
    }
    savePendingTelemetryEvents(queue);
  }
  // After a revoke the flag may belong to a newer flush, so only a flush of the current generation
  // clears it.
  if (generation == sessionGeneration_) isFlushing_ = false;
}

std::vector<DesktopTelemetryPayload> DesktopTelemetry::loadPendingTelemetryEvents() const {
  const QByteArray data = defaults_.value(pendingTelemetryKey).toByteArray();
  if (data.isEmpty()) return {};
  try {
    const Json array = parseJson(std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
                                 "telemetry queue");
    std::vector<DesktopTelemetryPayload> queue;
    for (const Json& entry : requireArray(array, "telemetry queue")) queue.push_back(decodeTelemetryPayload(entry));
    return queue;
  } catch (const std::exception&) {
    return {};  // one unreadable entry spoils the whole queue; the next save replaces it
  }
}

// An empty queue removes the key, which loadPendingTelemetryEvents reads as no events.
void DesktopTelemetry::savePendingTelemetryEvents(const std::vector<DesktopTelemetryPayload>& queue) {
  if (queue.empty()) {
    defaults_.remove(pendingTelemetryKey);
    return;
  }
  try {
    Json array = Json::array();
    for (const auto& entry : queue) array.push_back(encodeTelemetryPayload(entry));
    defaults_.setValue(pendingTelemetryKey, QByteArray::fromStdString(encodeJson(array, JsonStyle::compact)));
  } catch (const std::exception&) {
    // Not encodable: the stored queue stays as it was.
  }
}

// Properties are filtered here, so the allow list applies whichever method records the event. The
// fresh ID is what flush later uses to find the entry.
DesktopTelemetryPayload DesktopTelemetry::makePayload(DesktopTelemetryEvent event, Uuid sessionID,
                                                      const DesktopTelemetryProperties& properties) {
  return DesktopTelemetryPayload{.id = Uuid::random(),
                                 .installationID = telemetryInstallationID(defaults_),
                                 .sessionID = sessionID,
                                 .eventName = std::string(telemetryEventName(event)),
                                 .appVersion = info_.value("CFBundleShortVersionString"),
                                 .buildNumber = info_.value("CFBundleVersion"),
                                 .osVersion = telemetryOSVersion(),
                                 .architecture = telemetryArchitecture(),
                                 .properties = telemetryProperties(properties, event)};
}

// Returns before anything is recorded. The timer is bound to this object, so if the service is
// destroyed first, the event is dropped.
void DesktopTelemetry::trackInBackground(DesktopTelemetryEvent event, DesktopTelemetryProperties properties) {
  // Started from the event loop, as a task of its own; nobody waits for it.
  QTimer::singleShot(0, this, [this, event, properties = std::move(properties)]() mutable {
    [[maybe_unused]] auto task = track(event, std::nullopt, std::move(properties));
  });
}

// Deferred like trackInBackground: the consent check, too, happens when the timer fires, not at
// the call.
void DesktopTelemetry::startSessionInBackground() {
  QTimer::singleShot(0, this, [this] { [[maybe_unused]] auto task = startSession(); });
}

}  // namespace ot
