#pragma once
// A local stand-in of the maker's web service, for tests, benchmarks and for signing in on a
// machine without the maker's service. It answers exactly the calls the application makes: the
// sign-in page, the code exchange, the session refresh, the three upload steps and the file
// transfer, usage telemetry, crash reports and an update feed with its archives. It listens on
// 127.0.0.1 only, on its own threads; every request is recorded, and each endpoint can be told
// to fail in a scripted way.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ot::standin {

// The endpoints, as named in scripted failures and recorded requests.
inline constexpr char kLogin[] = "login";
inline constexpr char kExchange[] = "exchange";
inline constexpr char kRefresh[] = "refresh";
inline constexpr char kUploadStart[] = "upload-start";
inline constexpr char kUploadFinalize[] = "upload-finalize";
inline constexpr char kUploadAbort[] = "upload-abort";
inline constexpr char kPut[] = "put";
inline constexpr char kTelemetry[] = "telemetry";
inline constexpr char kCrash[] = "crash";
inline constexpr char kAppcast[] = "appcast";
inline constexpr char kArchive[] = "archive";

// One scripted failure: applied to the next `times` requests of its endpoint (negative: all).
// A status answers with that status, `body` and `contentType` instead of the real answer; the
// three login items change the redirect the sign-in page sends; `delay` holds the answer back.
struct Failure {
  std::optional<int> status;
  std::string body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
  std::string location;  // a Location header with the status (a redirect)
  // Without a status, an archive is sent in eight parts with this pause before each (a slow
  // download).
  std::chrono::milliseconds pace{0};
  std::optional<std::string> loginError;  // an "error" item in the redirect
  bool wrongState = false;                // a "state" other than the one sent
  bool emptyCode = false;                 // a "code" item without a value
  int times = 1;
};

struct RecordedRequest {
  std::string endpoint;  // one of the names above, or "unknown"
  std::string method;
  std::string target;    // path and query as received
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;      // the JSON calls' bodies; empty for the file transfer
};

struct Upload {
  std::string assetKey;
  std::int64_t bytes = 0;
  std::string sha256;  // lower-case hexadecimal
  bool finalized = false;
  bool aborted = false;
};

struct Options {
  int port = 0;  // 0: any free port
  // Serve https with this certificate and key (PEM files) instead of http.
  std::optional<std::filesystem::path> certificate;
  std::optional<std::filesystem::path> privateKey;
  // The sign-in page shows one button instead of redirecting at once (people, not tests).
  bool interactiveLogin = false;
  std::chrono::seconds sessionLifetime{3600};
};

class WebServiceStandIn {
 public:
  explicit WebServiceStandIn(Options options = {});
  ~WebServiceStandIn();
  WebServiceStandIn(const WebServiceStandIn&) = delete;
  WebServiceStandIn& operator=(const WebServiceStandIn&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (or https), the web base; the API base adds "/functions/v1".
  std::string webBaseURL() const;
  std::string apiBaseURL() const;
  std::string telemetryURL() const { return apiBaseURL() + "/desktop-telemetry"; }
  std::string crashDSN() const { return webBaseURL() + "/crash-reports/1"; }
  std::string appcastURL() const { return webBaseURL() + "/updates/appcast.xml"; }

  // Blocks until the server stops (the executable's main loop).
  void wait();

  void fail(const std::string& endpoint, Failure failure);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& endpoint) const;
  std::vector<Upload> uploads() const;

  // A session issued without a browser (tests that start signed in): its JSON record as the
  // application stores it, with `expiresAt` after `lifetime` (negative: already expired).
  std::string issueSession(std::chrono::seconds lifetime, bool withRefreshToken = true);
  // Makes an access token expire now on the service's side.
  void expireAccessToken(const std::string& accessToken);

  // The update feed: its XML, and archives served under "/updates/<name>".
  void setAppcast(std::string xml);
  void setArchive(const std::string& name, std::string bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// base64url of SHA-256 of a text (the S256 code challenge), and lower-case hex SHA-256.
std::string s256(const std::string& text);
std::string sha256Hex(const std::string& bytes);

}  // namespace ot::standin
