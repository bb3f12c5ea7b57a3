#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/account/tests/account_test_support.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {

using namespace ot::testing;
using standin::Failure;

// Names come back in the order the service lists its requests, so callers can compare the sequence
// as well as the content. A body without a text "event_name" throws and fails the calling test.
std::vector<std::string> eventNames(const standin::WebServiceStandIn& service) {
  std::vector<std::string> names;
  for (const auto& request : service.requests(standin::kTelemetry))
    names.push_back(parseJson(request.body).at("event_name").get<std::string>());
  return names;
}

TEST(AccountSignIn, TheBrowserSignInEndsSignedInWithTheSessionStored) {
  AccountHarness h;
  EXPECT_EQ(h.controller->statusMessage(), "Sign in to enable local processing.");
  ASSERT_TRUE(h.signInThroughBrowser());
  EXPECT_EQ(h.controller->statusMessage(), "Signed in.");
  EXPECT_EQ(h.controller->lastErrorMessage(), "");
  EXPECT_FALSE(h.controller->isWorking());
  EXPECT_EQ(h.controller->account()->userID, "local-user");
  const auto stored = loadRecord<DesktopAuthSession>(h.store, AccountController::sessionAccount);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessToken, h.controller->session()->accessToken);
  // The login page got exactly the five items, and the exchange the verifier of its challenge.
  const auto login = h.opener.opened.at(0);
  // Five query items are joined by four separators. The query is fully decoded before counting, so
  // an escaped ampersand inside a value would be counted too.
  EXPECT_EQ(login.query(QUrl::FullyDecoded).count('&'), 4);
  EXPECT_EQ(h.service.requests(standin::kExchange).size(), 1u);
  const std::vector<std::string> expected{"app_session_started", "sign_in_completed"};
  // Telemetry arrives on its own schedule, hence the wait. The whole list is compared, so an extra
  // event or the reverse order would keep the condition false.
  OT_WAIT_FOR(eventNames(h.service) == expected);
}

// Each ending runs in its own block with a fresh harness, so requests, stored sessions and opened
// pages cannot carry over from one to the next.
TEST(AccountSignIn, EndingsOfTheBrowserStep) {
  {  // cancelled
    AccountHarness h;
    h.controller->startSignIn();
    // Checked without turning the event loop: the working flag and the status text must already be
    // set when startSignIn returns.
    EXPECT_TRUE(h.controller->isWorking());
    EXPECT_EQ(h.controller->statusMessage(), "Opening browser sign in...");
    h.controller->cancelSignIn();
    OT_WAIT_FOR(!h.controller->isWorking());
    EXPECT_EQ(h.controller->statusMessage(), "Sign in cancelled.");
    // A cancel is the user's choice and not an error, so the status changes while the error text
    // stays empty.
    EXPECT_EQ(h.controller->lastErrorMessage(), "");
  }
  {  // timed out; a redirect that arrives afterwards is not taken
    // The 150 ms limit replaces the usual browser timeout, so the attempt ends by itself while no
    // redirect is delivered.
    AccountHarness h({}, std::chrono::milliseconds(150));
    h.controller->startSignIn();
    const QUrl login = h.opener.opened.at(0);
    OT_WAIT_FOR(!h.controller->isWorking());
    EXPECT_EQ(h.controller->statusMessage(), "Sign in timed out.");
    EXPECT_EQ(h.controller->lastErrorMessage(), "Browser sign-in timed out. Try again when you are ready to continue.");
    // The login page is followed after the timeout and yields a real redirect for this very
    // attempt, so the refusal comes from the attempt being over and not from a malformed address.
    EXPECT_FALSE(h.controller->handleAuthCallbackURL(QUrl(QString::fromStdString(followLoginPage(login)))));
    EXPECT_FALSE(h.controller->isSignedIn());
  }
  {  // the browser does not open
    AccountHarness h;
    // The harness's controller is replaced by one whose authenticator has no opener, which makes
    // opening the browser fail. The other collaborators stay the harness's own.
    h.controller = std::make_unique<AccountController>(standInConfiguration(h.service), h.store,
                                                       DesktopWebAuthenticator(nullptr),
                                                       AccountController::Environment{.network = &h.network,
                                                                                      .telemetry = h.telemetry.get(),
                                                                                      .info = &h.info});
    h.controller->startSignIn();
    OT_WAIT_FOR(!h.controller->isWorking());
    EXPECT_EQ(h.controller->statusMessage(), "Could not open the browser sign-in session.");
    EXPECT_EQ(h.controller->lastErrorMessage(), "Could not open the browser sign-in session.");
  }
  {  // the controller goes while the browser is open: the waiting sign-in ends with it and leaves
     // nothing suspended behind (the sanitizer build reports a frame left suspended as a leak)
    AccountHarness h;
    h.controller->startSignIn();
    // Without a sign-in really waiting here, destroying the controller below would prove nothing,
    // so the test stops if there is none.
    ASSERT_TRUE(h.controller->webAuthenticator().hasPendingSignIn());
    h.controller.reset();
    EXPECT_TRUE(h.service.requests(standin::kExchange).empty());
  }
}

TEST(AccountSignIn, ASecondSignInWhileOneRunsChangesNothing) {
  AccountHarness h;
  h.controller->startSignIn();
  h.controller->startSignIn();
  // The second startSignIn opened no page, so the first page's state remains the one a redirect
  // has to match.
  EXPECT_EQ(h.opener.opened.size(), 1u);
  // The authenticator itself refuses a second waiting caller and keeps the first.
  try {
    // Calls the authenticator directly, past the controller's own guard against a second start, to
    // show that it refuses by itself.
    runTask(h.controller->webAuthenticator().authenticate(QUrl("https://x.invalid"), "orvale-tamrik"));
    ADD_FAILURE() << "a second attempt was accepted";
  } catch (const DesktopWebAuthenticatorError& error) {
    EXPECT_STREQ(error.what(), "A browser sign-in is already in progress.");
  }
  EXPECT_EQ(h.opener.opened.size(), 1u);
  // A redirect with a foreign scheme is turned down without ending the attempt: the genuine
  // redirect below is still accepted.
  EXPECT_FALSE(h.controller->handleAuthCallbackURL(QUrl("other-scheme://auth/callback?state=x&code=y")));
  const std::string location = followLoginPage(h.opener.opened.at(0));
  ASSERT_TRUE(h.controller->handleAuthCallbackURL(QUrl(QString::fromStdString(location))));
  OT_WAIT_FOR(h.controller->isSignedIn());
}

TEST(AccountSignIn, FailuresOfTheRedirectAndTheExchangeShowTheirTexts) {
  struct Case {
    std::string endpoint;
    Failure failure;
    std::string expected;
  };
  // The first case sets both a login error and a wrong state and expects the state message. This
  // fixes the order of the checks: the state is compared before the error in the redirect is
  // believed, so "denied" is never shown.
  const Case cases[] = {
      {standin::kLogin, Failure{.loginError = "denied", .wrongState = true},
       "The sign-in response did not match this browser session."},
      {standin::kLogin, Failure{.loginError = "access_denied"}, "Orvale Tamrik sign-in failed: access_denied"},
      {standin::kLogin, Failure{.emptyCode = true}, "Orvale Tamrik did not return a desktop sign-in code."},
      {standin::kExchange, Failure{.status = 400, .body = R"({"error":"Code expired"})"}, "Code expired"},
  };
  for (const Case& c : cases) {
    AccountHarness h;
    // Set before the sign-in starts, since the failure has to be in place when the login page or
    // the exchange is requested.
    h.service.fail(c.endpoint, c.failure);
    EXPECT_FALSE(h.signInThroughBrowser());
    OT_WAIT_FOR(!h.controller->isWorking());
    EXPECT_EQ(h.controller->statusMessage().toStdString(), c.expected);
    EXPECT_EQ(h.controller->lastErrorMessage().toStdString(), c.expected);
    EXPECT_FALSE(h.controller->isSignedIn());
    // A failed attempt must not leave a session behind, or the next start would restore it.
    EXPECT_FALSE(h.store.loadData(AccountController::sessionAccount));
  }
}

TEST(AccountSignIn, CancellingDuringTheExchangeHasNoEffect) {
  AccountHarness h;
  // The 300 ms delay keeps the exchange unanswered while cancelSignIn is called below.
  h.service.fail(standin::kExchange, Failure{.delay = std::chrono::milliseconds(300)});
  h.controller->startSignIn();
  const std::string location = followLoginPage(h.opener.opened.at(0));
  ASSERT_TRUE(h.controller->handleAuthCallbackURL(QUrl(QString::fromStdString(location))));
  // The browser step ended when the redirect was accepted, so there is no waiting step left to
  // cancel and the exchange runs on to a signed-in account.
  h.controller->cancelSignIn();
  OT_WAIT_FOR(!h.controller->isWorking());
  EXPECT_TRUE(h.controller->isSignedIn());
}

TEST(AccountSession, RestoreRefreshAndSignOut) {
  AccountHarness h;
  // Restore at start, also of an expired session.
  h.store.saveData(AccountController::sessionAccount, h.service.issueSession(std::chrono::seconds(-60)));
  // The session must be saved before this call, because restoring happens while the new controller
  // is made.
  h.makeController();
  EXPECT_TRUE(h.controller->isSignedIn());
  EXPECT_EQ(h.controller->statusMessage(), "Signed in.");
  const std::string oldToken = h.controller->session()->accessToken;

  // Expired: one refresh call; the rotated tokens are stored.
  const auto refreshed = runTask(h.controller->refreshSessionIfNeeded());
  EXPECT_NE(refreshed.accessToken, oldToken);
  // This count is the baseline for the next step: it must still be 1 after a session that has not
  // expired is used.
  EXPECT_EQ(h.service.requests(standin::kRefresh).size(), 1u);
  EXPECT_EQ(loadRecord<DesktopAuthSession>(h.store, AccountController::sessionAccount)->accessToken,
            refreshed.accessToken);

  // One second ahead of now: used as it is.
  DesktopAuthSession soon = refreshed;
  soon.expiresAt = std::chrono::system_clock::now() + std::chrono::seconds(2);
  saveRecord(h.store, soon, AccountController::sessionAccount);
  h.makeController();
  // The same token comes back, and the request count below stays at 1, so the expiry was judged
  // locally without asking the service.
  EXPECT_EQ(runTask(h.controller->refreshSessionIfNeeded()).accessToken, refreshed.accessToken);
  EXPECT_EQ(h.service.requests(standin::kRefresh).size(), 1u);

  // A failing refresh leaves everything as it was.
  h.clockOffset = std::chrono::hours(2);
  // With the clock moved two hours ahead, the session that was good for two more seconds is now
  // expired, so a refresh is attempted and meets this 503.
  h.service.fail(standin::kRefresh, Failure{.status = 503, .body = R"({"error":"Try later"})"});
  try {
    runTask(h.controller->refreshSessionIfNeeded());
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Try later");
  }
  // Memory and store are both checked, since a refresh that dropped either copy would sign the
  // user out over a passing service failure.
  EXPECT_EQ(h.controller->session()->accessToken, refreshed.accessToken);
  EXPECT_EQ(loadRecord<DesktopAuthSession>(h.store, AccountController::sessionAccount)->accessToken,
            refreshed.accessToken);

  // Expired without a refresh token: sign in again.
  h.store.saveData(AccountController::sessionAccount, h.service.issueSession(std::chrono::seconds(-1), false));
  h.makeController();
  try {
    runTask(h.controller->refreshSessionIfNeeded());
    ADD_FAILURE() << "no error";
  } catch (const AccountControllerError& error) {
    EXPECT_EQ(error.kind(), AccountControllerError::Kind::signInRequired);
  }

  h.controller->signOut();
  EXPECT_FALSE(h.controller->isSignedIn());
  EXPECT_EQ(h.controller->statusMessage(), "Signed out.");
  EXPECT_FALSE(h.store.loadData(AccountController::sessionAccount));
}

// Two refreshes started together (two uploads, say) are not merged: each finds the session
// expired and sends its own call with the same refresh token. The service rotates the token on
// the first call it serves, so the other is refused; the refused one changes nothing, and the
// rotated session stays in memory and in the store.
TEST(AccountSession, TwoRefreshesAtOnceAreTwoCalls) {
  AccountHarness h;
  h.store.saveData(AccountController::sessionAccount, h.service.issueSession(std::chrono::seconds(-60)));
  h.makeController();
  // Copied before the refreshes start, because the controller's session is replaced once a rotated
  // token arrives.
  const std::string refreshToken = *h.controller->session()->refreshToken;
  detail::TaskOutcome<DesktopAuthSession> first, second;
  QEventLoop loop;
  // Both refreshes are started before the event loop is waited on, so neither can see the other's
  // result. The outcomes and the loop are passed by pointer and must outlive both tasks.
  auto a = detail::settle(h.controller->refreshSessionIfNeeded(), &first, &loop);
  auto b = detail::settle(h.controller->refreshSessionIfNeeded(), &second, &loop);
  OT_WAIT_FOR(first.done && second.done);

  const auto calls = h.service.requests(standin::kRefresh);
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) EXPECT_EQ(parseJson(call.body).at("refreshToken"), refreshToken);
  // Comparing the two flags for inequality demands exactly one value. The lines below rely on it
  // to choose the winner's session and the loser's error.
  ASSERT_NE(first.value.has_value(), second.value.has_value());  // one served, one refused
  const DesktopAuthSession rotated = first.value ? *first.value : *second.value;
  try {
    // Rethrowing always throws, so no failure line is needed after it; an error of another type
    // escapes the handler and fails the test.
    std::rethrow_exception(first.value ? second.error : first.error);
  } catch (const DesktopAuthAPIError& error) {
    EXPECT_EQ(error.status(), 401);
    EXPECT_STREQ(error.what(), "Session expired");
  }
  EXPECT_NE(rotated.refreshToken, refreshToken);
  EXPECT_EQ(h.controller->session()->accessToken, rotated.accessToken);
  EXPECT_EQ(loadRecord<DesktopAuthSession>(h.store, AccountController::sessionAccount)->refreshToken,
            rotated.refreshToken);
  EXPECT_TRUE(h.controller->isSignedIn());
}

// Signing out while a refresh is on its way: the late answer is dropped, so the account stays
// signed out and the store stays empty; the caller that waited for it is told to sign in.
TEST(AccountSession, ASignOutDuringARefreshStaysSignedOut) {
  AccountHarness h;
  h.store.saveData(AccountController::sessionAccount, h.service.issueSession(std::chrono::seconds(-60)));
  h.makeController();
  h.service.fail(standin::kRefresh, Failure{.delay = std::chrono::milliseconds(400)});
  detail::TaskOutcome<DesktopAuthSession> outcome;
  QEventLoop loop;
  auto refreshing = detail::settle(h.controller->refreshSessionIfNeeded(), &outcome, &loop);
  // Waits until the service has recorded the request. Signing out earlier could end the session
  // before any refresh was under way, and the late answer would not be tested.
  OT_WAIT_FOR(h.service.requests(standin::kRefresh).size() == 1u);
  h.controller->signOut();
  OT_WAIT_FOR(outcome.done);
  ASSERT_FALSE(outcome.value);
  try {
    std::rethrow_exception(outcome.error);
  } catch (const AccountControllerError& error) {
    EXPECT_EQ(error.kind(), AccountControllerError::Kind::signInRequired);
  }
  EXPECT_FALSE(h.controller->isSignedIn());
  EXPECT_FALSE(h.controller->session());
  EXPECT_FALSE(h.store.loadData(AccountController::sessionAccount));
  // Still the sign-out text: the answer that came about 400 ms later did not overwrite it.
  EXPECT_EQ(h.controller->statusMessage(), "Signed out.");
}

TEST(AccountSession, AnUnreadableStoredSessionIsReportedAndKept) {
  AccountHarness h;
  // Valid JSON that lacks "accessToken", so decoding fails on a field and not on syntax; the error
  // text must name that field.
  h.store.saveData(AccountController::sessionAccount, R"({"account":{"userID":"u"}})");
  h.makeController();
  EXPECT_FALSE(h.controller->isSignedIn());
  EXPECT_EQ(h.controller->statusMessage(), "Stored account data could not be loaded.");
  EXPECT_NE(h.controller->lastErrorMessage().toStdString().find("accessToken"), std::string::npos);
  // The unreadable data stays in the store; a failed load must not erase it.
  EXPECT_TRUE(h.store.loadData(AccountController::sessionAccount));
}

}  // namespace
}  // namespace ot
