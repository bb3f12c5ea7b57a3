#include <QFile>
#include <QSslConfiguration>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>

#include "app/account/desktop_auth_api.h"
#include "app/account/tests/account_test_support.h"

namespace ot {
namespace {

using namespace ot::testing;
using standin::Failure;

// The time has a fraction and an offset on purpose: 10:00:00.250 at +01:00 is 09:00:00 UTC once
// the fraction is dropped.
constexpr char kExchangeAnswer[] =
    R"({"session":{"accessToken":"a","account":{"userID":"u"},"expiresAt":"2026-12-18T10:00:00.250+01:00"}})";

struct ClientFixture : ::testing::Test {
  // The application exists before the network manager, which listens to it.
  struct Application {
    Application() { ensureApplication(); }
  } application;
  standin::WebServiceStandIn service;
  QNetworkAccessManager network;
  BundleInfo info;
  // Built from the service, network and info members, so it must stay declared after them; being
  // last, it is also destroyed first.
  DesktopAuthAPI api{standInConfiguration(service), network, info};
};

// The description of what `task` raises, or "" when it succeeds.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  // The exception is reduced to its text here; a test that cares about its type or kind catches it
  // itself.
  try {
    runTask(std::move(task));
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST_F(ClientFixture, StatusesAndErrorTexts) {
  struct Case {
    int status;
    std::string body;
    std::string contentType;
    std::string expected;  // "" for success
  };
  // The range 200 to 299 counts as success. Outside it the message comes from the error field, or
  // else from the body with outer whitespace trimmed. A body that is empty, blank or not valid
  // UTF-8 gives the general sentence instead.
  const Case cases[] = {
      // Below the success range: a failure; an informational answer carries no body, so the
      // service's text never arrives.
      {199, kExchangeAnswer, "application/json", "Orvale Tamrik returned an error."},
      {200, kExchangeAnswer, "application/json", ""},
      {299, kExchangeAnswer, "application/json", ""},
      {300, kExchangeAnswer, "application/json", "session"},  // not an error record: the body's text
      {401, R"({"error":"Session expired","code":"token_expired"})", "application/json", "Session expired"},
      {502, "\n  <html><body>Bad gateway</body></html>\n", "text/html", "<html><body>Bad gateway</body></html>"},
      {500, "", "text/plain", "Orvale Tamrik returned an error."},
      {500, " \n\t \r\n", "text/plain", "Orvale Tamrik returned an error."},
      {500, "\xff\xfe broken", "text/plain", "Orvale Tamrik returned an error."},
  };
  for (const Case& c : cases) {
    service.fail(standin::kExchange, Failure{.status = c.status, .body = c.body, .contentType = c.contentType});
    try {
      const auto answer = runTask(api.exchangeCode({.code = "c"}));
      // Reached only on success, so a case that should have failed is caught by its non-empty
      // expected text. The comparison in the handler does the reverse for a case that should have
      // succeeded.
      EXPECT_EQ(c.expected, "") << c.status;
      EXPECT_EQ(answer.session.account.userID, "u");
      // Read with a fraction and an offset, kept in whole seconds.
      EXPECT_EQ(formatIsoDate(*answer.session.expiresAt), "2026-12-18T09:00:00Z");
    } catch (const DesktopAuthAPIError& error) {
      EXPECT_EQ(error.kind(), DesktopAuthAPIError::Kind::httpStatus);
      EXPECT_EQ(error.status(), c.status);
      // The wording around an unrecognized body is left open; it just has to contain part of that
      // body.
      if (c.status == 300) EXPECT_NE(std::string(error.what()).find("session"), std::string::npos);
      else EXPECT_EQ(error.what(), c.expected) << c.status;
    }
  }
}

TEST_F(ClientFixture, AnEmptySuccessfulAnswerIsADecodingError) {
  service.fail(standin::kRefresh, Failure{.status = 200, .body = ""});
  try {
    runTask(api.refreshSession("r"));
    ADD_FAILURE() << "no error";
  } catch (const JsonError&) {
  }
}

TEST_F(ClientFixture, RequestsCarryTheirHeadersAndSortedCompactBodies) {
  const auto stored = parseJson(service.issueSession(std::chrono::hours(1)));
  const auto old = decodeRecord<DesktopAuthSession>(stored);
  const DesktopAuthSession session = runTask(api.refreshSession(*old.refreshToken)).session;
  runTask(api.startUpload({.filename = "a/b.ply", .contentType = "application/octet-stream", .sizeBytes = 3,
                                  .projectID = "p", .appVersion = "1", .buildNumber = "2"},
                                 session));
  const auto refresh = service.requests(standin::kRefresh).at(0);
  // A refresh proves itself by the token in its body, so it must not carry a bearer header as
  // well.
  EXPECT_FALSE(refresh.headers.contains("authorization"));
  EXPECT_EQ(refresh.body, R"({"refreshToken":")" + *old.refreshToken + "\"}");
  // The zeros stand for the version and build number that the empty bundle info does not have.
  EXPECT_EQ(refresh.headers.at("user-agent"), "OrvaleTamrikMac/0 (0)");
  const auto start = service.requests(standin::kUploadStart).at(0);
  EXPECT_EQ(start.headers.at("authorization"), "Bearer " + session.accessToken);
  EXPECT_EQ(start.headers.at("accept"), "application/json");
  EXPECT_EQ(start.headers.at("content-type"), "application/json");
  // Comparing the raw text instead of parsed JSON pins the sorted keys and the missing whitespace.
  // The action key is not among the fields passed in; the client adds it.
  EXPECT_EQ(start.body,
            R"({"action":"start","appVersion":"1","buildNumber":"2","contentType":"application/octet-stream",)"
            R"("filename":"a/b.ply","projectID":"p","sizeBytes":3})");
}

TEST_F(ClientFixture, ABaseWithOrWithoutTrailingSlashReachesTheSameEndpoint) {
  for (const std::string suffix : {"", "/"}) {
    DesktopAuthConfiguration configuration = standInConfiguration(service);
    configuration.apiBaseURL = QUrl(QString::fromStdString(service.apiBaseURL() + suffix));
    // The path has a slash at both ends, so with the "/" suffix two slashes meet at the join. Both
    // requests must still arrive without a doubled or trailing one.
    configuration.authRefreshPath = "/desktop-auth-refresh/";
    DesktopAuthAPI client(configuration, network, info);
    EXPECT_NE(failureOf(client.refreshSession("unknown")), "");
  }
  const auto refreshes = service.requests(standin::kRefresh);
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes[0].target, "/functions/v1/desktop-auth-refresh");
  EXPECT_EQ(refreshes[1].target, refreshes[0].target);
}

// A bearer call follows a redirect on its own origin only: the token never reaches another host.
TEST_F(ClientFixture, ABearerCallFollowsRedirectsOnItsOwnOriginOnly) {
  standin::WebServiceStandIn elsewhere;
  const auto session = decodeRecord<DesktopAuthSession>(parseJson(service.issueSession(std::chrono::hours(1))));
  const DesktopUploadStartRequest request{.filename = "scene.ply", .sizeBytes = 10};
  // The redirect points back to the same endpoint and is answered once, so the second arrival is
  // handled normally. Status 307 keeps the method and body, which lets the repeated start succeed.
  service.fail(standin::kUploadStart,
               Failure{.status = 307, .body = "", .location = service.apiBaseURL() + "/desktop-upload"});
  EXPECT_EQ(failureOf(api.startUpload(request, session)), "");
  const auto starts = service.requests(standin::kUploadStart);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].headers.at("authorization"), "Bearer " + session.accessToken);

  service.fail(standin::kUploadStart,
               Failure{.status = 307, .body = "", .location = elsewhere.apiBaseURL() + "/desktop-upload"});
  EXPECT_NE(failureOf(api.startUpload(request, session)), "");
  // An error alone would not be enough: the other server must not have been contacted at all.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ClientFixture, TheUploadAddressMustBeANetworkAddress) {
  TemporaryFolder folder;
  const auto victim = folder.path / "victim.txt";
  const auto splat = folder.path / "scene.ply";
  std::ofstream(victim) << "keep me";
  std::ofstream(splat) << "ply bytes";
  for (const std::string& address : std::vector<std::string>{"file://" + victim.string(), "ftp://127.0.0.1/x",
                                                             "http://example.invalid/up", "relative/path"}) {
    try {
      runTask(api.putUploadFile(splat, QUrl(QString::fromStdString(address)), "application/octet-stream"));
      ADD_FAILURE() << address;
    } catch (const DesktopAuthAPIError& error) {
      // The kind tells a refusal by the client apart from a request that was sent and failed on
      // the network.
      EXPECT_EQ(error.kind(), DesktopAuthAPIError::Kind::unsafeUploadAddress) << address;
      EXPECT_STREQ(error.what(), "Orvale Tamrik returned an unsafe upload address.");
    }
  }
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep me");
}

TEST_F(ClientFixture, ThePutSucceedsWithAnyBodyAndReportsTheServicesErrorText) {
  TemporaryFolder folder;
  const auto splat = folder.path / "scene.ply";
  std::ofstream(splat) << "0123456789";
  const auto session = decodeRecord<DesktopAuthSession>(parseJson(service.issueSession(std::chrono::hours(1))));
  const auto start = runTask(api.startUpload({.filename = "scene.ply", .sizeBytes = 10}, session));
  service.fail(standin::kPut, Failure{.status = 403,
                                      .body = "<?xml version=\"1.0\"?><Error>Denied</Error>\n",
                                      .contentType = "application/xml"});
  // The XML body becomes the message as it stands, apart from the final newline.
  EXPECT_EQ(failureOf(api.putUploadFile(splat, start.uploadURL, "application/octet-stream")),
            "<?xml version=\"1.0\"?><Error>Denied</Error>");
  // The body is not JSON, so success here shows that the answer to a put is judged by its status
  // and not decoded.
  service.fail(standin::kPut, Failure{.status = 200, .body = "anything", .contentType = "text/plain"});
  EXPECT_EQ(failureOf(api.putUploadFile(splat, start.uploadURL, "application/octet-stream")), "");
}

TEST_F(ClientFixture, AnAbortAnswerNeedsOnlyASuccessValue) {
  const auto session = decodeRecord<DesktopAuthSession>(parseJson(service.issueSession(std::chrono::hours(1))));
  // Even false is accepted, because the value must be present but is not acted upon. Without the
  // key, as in the second answer, decoding fails.
  service.fail(standin::kUploadAbort, Failure{.status = 200, .body = R"({"success":false})"});
  EXPECT_EQ(failureOf(api.abortUpload({.assetKey = "k"}, session)), "");
  service.fail(standin::kUploadAbort, Failure{.status = 200, .body = R"({"done":true})"});
  EXPECT_NE(failureOf(api.abortUpload({.assetKey = "k"}, session)), "");
}

// A self-signed certificate for 127.0.0.1, written as PEM files.
void writeCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x509 = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
  // Valid from a minute ago, so that a small clock difference does not make it not yet valid,
  // until an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(x509), -60);
  X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
  X509_set_pubkey(x509, pkey);
  // The name belongs to the certificate and is edited in place, so it is not freed here.
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Using the subject as issuer makes the certificate self-signed, which lets the TLS test install
  // it as its own authority.
  X509_set_issuer_name(x509, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
  // A client that connects to an IP address checks it against an address entry of this extension,
  // so the common name alone would not do.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(x509, san, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers all the fields set above; a later change would
  // invalidate it.
  X509_sign(x509, pkey, EVP_sha256());
  FILE* file = std::fopen(certificate.c_str(), "w");
  PEM_write_X509(file, x509);
  std::fclose(file);
  file = std::fopen(key.c_str(), "w");
  // No cipher is given, so the key is written unencrypted and the server can load it without a
  // passphrase.
  PEM_write_PrivateKey(file, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  X509_free(x509);
  EVP_PKEY_free(pkey);
}

TEST(ClientOverTls, TrustedCertificateWorksAndAnUntrustedOneFails) {
  ensureApplication();
  TemporaryFolder folder;
  writeCertificate(folder.path / "cert.pem", folder.path / "key.pem");
  standin::WebServiceStandIn service(
      standin::Options{.certificate = folder.path / "cert.pem", .privateKey = folder.path / "key.pem"});
  ASSERT_EQ(service.webBaseURL().rfind("https://", 0), 0u);
  BundleInfo info;
  {
    // Each half has its own network manager, so the second cannot reuse connections or TLS
    // settings from the first.
    QNetworkAccessManager network;
    DesktopAuthAPI api(standInConfiguration(service), network, info);
    const std::string failure = failureOf(api.refreshSession("unknown"));
    EXPECT_NE(failure, "Session expired");  // the handshake failed before any answer
    EXPECT_TRUE(service.requests(standin::kRefresh).empty());
  }
  const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = original;
  trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString((folder.path / "cert.pem").string())));
  // The default applies to configurations taken from now on, so it is set before the second
  // manager and client are created.
  QSslConfiguration::setDefaultConfiguration(trusting);
  {
    QNetworkAccessManager network;
    DesktopAuthAPI api(standInConfiguration(service), network, info);
    EXPECT_EQ(failureOf(api.refreshSession("unknown")), "Session expired");
  }
  // The default is shared by the whole process, so later tests would otherwise go on trusting this
  // certificate.
  QSslConfiguration::setDefaultConfiguration(original);
}

}  // namespace
}  // namespace ot
