#include <QTest>
#include <gtest/gtest.h>

#include "app/account/diagnostics.h"
#include "app/account/tests/account_test_support.h"
#include "app/processing/desktop_telemetry_services.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {

using namespace ot::testing;
using standin::Failure;

struct TelemetryFixture : ::testing::Test {
  TelemetryFixture() { ensureApplication(); }
  void makeTelemetry(const char* consent) {
    if (consent) defaults.setValue(diagnosticsConsentKey, QString::fromLatin1(consent));
    telemetry = std::make_unique<DesktopTelemetry>(defaults, standInTelemetry(service), info);
  }
  std::vector<Json> delivered() const {
    std::vector<Json> bodies;
    for (const auto& request : service.requests(standin::kTelemetry)) bodies.push_back(parseJson(request.body));
    return bodies;
  }
  std::vector<std::string> deliveredNames() const {
    std::vector<std::string> names;
    for (const auto& body : delivered()) names.push_back(body.at("event_name"));
    return names;
  }
  standin::WebServiceStandIn service;
  MemorySettings defaults;
  BundleInfo info{std::map<std::string, std::string>{{"CFBundleShortVersionString", "1.4.2"}}};
  std::unique_ptr<DesktopTelemetry> telemetry;
};

TEST_F(TelemetryFixture, AFirstLaunchSendsTheFirstLaunchThenTheSessionWithTheRealMachine) {
  makeTelemetry("allowed");
  runTask(telemetry->startSession());
  const auto bodies = delivered();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].at("event_name"), "app_first_launch");
  EXPECT_EQ(bodies[1].at("event_name"), "app_session_started");
  EXPECT_EQ(bodies[0].at("session_id"), bodies[1].at("session_id"));
  EXPECT_EQ(bodies[1].at("properties"), Json::object());
  EXPECT_EQ(bodies[1].at("app_version"), "1.4.2");
  EXPECT_FALSE(bodies[1].contains("build_number"));
  const std::string architecture = bodies[1].at("architecture");
  EXPECT_NE(architecture, "");
  EXPECT_NE(architecture, "aarch64");  // reported as arm64 there
  EXPECT_EQ(architecture, telemetryArchitecture());
  const std::string os = bodies[1].at("os_version");
  EXPECT_EQ(std::count(os.begin(), os.end(), '.'), 2) << os;
  const auto headers = service.requests(standin::kTelemetry).at(0).headers;
  EXPECT_EQ(headers.at("x-client-info"), "Orvale-Tamrik-macOS");
  EXPECT_FALSE(headers.contains("authorization"));
  EXPECT_TRUE(defaults.value(telemetryFirstLaunchDeliveredKey).toBool());
  EXPECT_FALSE(defaults.contains(pendingTelemetryKey));
  // A later launch queues no second first launch.
  makeTelemetry(nullptr);
  runTask(telemetry->startSession());
  EXPECT_EQ(deliveredNames().back(), "app_session_started");
  EXPECT_EQ(deliveredNames().size(), 3u);
}

TEST_F(TelemetryFixture, ARefusedEntryStaysFirstAndIsResentByTheNextTrack) {
  makeTelemetry("allowed");
  defaults.setValue(telemetryFirstLaunchDeliveredKey, true);
  service.fail(standin::kTelemetry, Failure{.status = 500, .body = ""});
  runTask(telemetry->startSession());
  EXPECT_EQ(telemetry->loadPendingTelemetryEvents().size(), 1u);
  runTask(telemetry->track(DesktopTelemetryEvent::mediaImported, std::nullopt, {{"media_kind", "video"}, {"x", "y"}}));
  const auto names = deliveredNames();
  EXPECT_EQ(names, (std::vector<std::string>{"app_session_started", "app_session_started", "media_imported"}));
  EXPECT_EQ(delivered().back().at("properties"), (Json{{"media_kind", "video"}}));
  EXPECT_TRUE(telemetry->loadPendingTelemetryEvents().empty());
}

TEST_F(TelemetryFixture, EventsTrackedWhileARequestRunsAreKept) {
  makeTelemetry("allowed");
  defaults.setValue(telemetryFirstLaunchDeliveredKey, true);
  service.fail(standin::kTelemetry, Failure{.delay = std::chrono::milliseconds(200)});
  auto session = telemetry->startSession();
  // Tracked while the session event is on its way: the running flush must not drop it.
  runTask(telemetry->track(DesktopTelemetryEvent::publishOpened));
  OT_WAIT_FOR(deliveredNames().size() == 2u);
  EXPECT_EQ(deliveredNames(), (std::vector<std::string>{"app_session_started", "publish_opened"}));
  OT_WAIT_FOR(telemetry->loadPendingTelemetryEvents().empty());
}

TEST_F(TelemetryFixture, NothingLeavesWithoutConsentAndTheQueueIsDeleted) {
  for (const char* consent : {"undecided", "denied"}) {
    defaults.setValue(pendingTelemetryKey, QByteArray("[]"));
    makeTelemetry(consent);
    runTask(telemetry->startSession());
    runTask(telemetry->track(DesktopTelemetryEvent::signInCompleted));
    EXPECT_FALSE(runTask(telemetry->beginOperation(DesktopTelemetryEvent::reconstructionStarted)));
    EXPECT_FALSE(defaults.contains(pendingTelemetryKey)) << consent;
  }
  EXPECT_TRUE(service.requests(standin::kTelemetry).empty());
}

TEST_F(TelemetryFixture, ARevokeDuringARequestCancelsItAndWritesNothing) {
  makeTelemetry("allowed");
  defaults.setValue(telemetryFirstLaunchDeliveredKey, true);
  service.fail(standin::kTelemetry, Failure{.delay = std::chrono::milliseconds(1500)});
  auto session = telemetry->startSession();
  OT_WAIT_FOR(service.requests(standin::kTelemetry).size() == 1u);
  const auto generation = telemetry->sessionGeneration();
  telemetry->revoke();
  EXPECT_EQ(telemetry->sessionGeneration(), generation + 1);
  EXPECT_FALSE(telemetry->isFlushing());
  EXPECT_FALSE(telemetry->sessionID());
  QTest::qWait(100);
  EXPECT_FALSE(defaults.contains(pendingTelemetryKey));
}

TEST(TelemetryQueue, TrimmingKeepsTheFirstLaunchAndTheNewest) {
  std::vector<DesktopTelemetryPayload> queue;
  queue.push_back({.eventName = "app_first_launch"});
  for (int i = 0; i < 100; ++i) queue.push_back({.id = Uuid::random(), .eventName = "e" + std::to_string(i)});
  const auto trimmed = trimPendingTelemetryEvents(queue);
  ASSERT_EQ(trimmed.size(), 100u);
  EXPECT_EQ(trimmed[0].eventName, "app_first_launch");
  EXPECT_EQ(trimmed[1].eventName, "e1");
  const std::vector<DesktopTelemetryPayload> firsts(101, DesktopTelemetryPayload{.eventName = "app_first_launch"});
  EXPECT_EQ(trimPendingTelemetryEvents(firsts).size(), 101u);
}

TEST(TelemetryQueue, PropertiesAreFilteredPerEvent) {
  using enum DesktopTelemetryEvent;
  const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  struct Case {
    DesktopTelemetryEvent event;
    DesktopTelemetryProperties in;
    DesktopTelemetryProperties out;
  };
  const Case cases[] = {
      {trainingFailed, {{"failure_stage", "reconstruction"}, {"operation_id", lower}}, {{"operation_id", upper}}},
      {reconstructionFailed, {{"failure_stage", "reconstruction"}}, {{"failure_stage", "reconstruction"}}},
      {reconstructionCompleted, {{"outcome", "usablePartial"}, {"operation_id", "nope"}}, {{"outcome", "usablePartial"}}},
      {mediaImported, {{"media_kind", "film"}, {"operation_id", lower}}, {}},
      {publishOpened, {{"media_kind", "video"}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(telemetryProperties(c.in, c.event), c.out) << telemetryEventName(c.event);
}

TEST(TelemetryQueue, TheInstallationIdentifierIsKeptOrRenewed) {
  MemorySettings defaults;
  defaults.setValue(telemetryInstallationIDKey, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_EQ(telemetryInstallationID(defaults).toString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  defaults.setValue(telemetryInstallationIDKey, QStringLiteral("garbage"));
  const Uuid renewed = telemetryInstallationID(defaults);
  EXPECT_EQ(defaults.value(telemetryInstallationIDKey).toString().toStdString(), renewed.toString());
}

TEST_F(TelemetryFixture, TheProcessingPortPairsBeginAndEndByOperation) {
  makeTelemetry("allowed");
  defaults.setValue(telemetryFirstLaunchDeliveredKey, true);
  DesktopTelemetryServices port(*telemetry);
  const auto begun = port.beginOperation("reconstruction_started");
  port.endOperation("reconstruction_completed", begun, {{"outcome", "normal"}});
  OT_WAIT_FOR(deliveredNames().size() == 3u);
  const auto bodies = delivered();
  EXPECT_EQ(bodies[1].at("event_name"), "reconstruction_started");
  EXPECT_EQ(bodies[2].at("event_name"), "reconstruction_completed");
  EXPECT_EQ(bodies[2].at("properties").at("outcome"), "normal");
  EXPECT_EQ(bodies[1].at("properties").at("operation_id"), bodies[2].at("properties").at("operation_id"));
}

}  // namespace
}  // namespace ot
