#include "app/account/tests/web_service_stand_in.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

namespace ot::standin {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr char kApiPrefix[] = "/functions/v1";
constexpr char kClient[] = "orvale-tamrik-macos";

std::string base64url(const unsigned char* bytes, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(length));
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string randomToken(std::string_view prefix) {
  unsigned char bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  return std::string(prefix) + base64url(bytes, sizeof bytes);
}

std::string isoDate(Clock::time_point time) {
  const std::time_t seconds = Clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  void add(const char* data, std::size_t size) { EVP_DigestUpdate(context_, data, size); }
  std::string finishHex() {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      hex += digits[digest[i] >> 4];
      hex += digits[digest[i] & 15];
    }
    return hex;
  }

 private:
  EVP_MD_CTX* context_;
};

std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

struct PendingCode {
  std::string challenge;
  std::string redirectURI;
};

struct Session {
  std::string refreshToken;
  Clock::time_point expiresAt;
};

}  // namespace

struct WebServiceStandIn::State {
  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;

  mutable std::mutex mutex;
  std::map<std::string, std::vector<Failure>> failures;
  std::vector<RecordedRequest> recorded;
  std::map<std::string, PendingCode> codes;
  std::map<std::string, Session> sessions;          // by access token
  std::map<std::string, std::string> refreshTokens;  // refresh token -> access token
  std::vector<Upload> uploads;
  std::string appcast;
  std::map<std::string, std::string> archives;

  std::string scheme() const { return tls ? "https" : "http"; }
  std::string webBase() const { return scheme() + "://127.0.0.1:" + std::to_string(port); }

  // Records the request and takes the endpoint's next scripted failure, if any.
  std::optional<Failure> record(const std::string& endpoint, const httplib::Request& request, bool keepBody = true) {
    RecordedRequest entry{.endpoint = endpoint, .method = request.method, .target = request.target};
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      entry.headers[lower] = value;
    }
    if (keepBody) entry.body = request.body;
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(entry));
    auto it = failures.find(endpoint);
    if (it == failures.end() || it->second.empty()) return std::nullopt;
    Failure failure = it->second.front();
    if (failure.times > 0 && --it->second.front().times == 0) it->second.erase(it->second.begin());
    return failure;
  }

  // Applies the delay and, when the failure has a status, answers with it. True when answered.
  static bool answerFailure(const std::optional<Failure>& failure, httplib::Response& response) {
    if (!failure) return false;
    if (failure->delay.count() > 0) std::this_thread::sleep_for(failure->delay);
    if (!failure->status) return false;
    response.status = *failure->status;
    if (!failure->location.empty()) response.set_header("Location", failure->location);
    response.set_content(failure->body, failure->contentType.c_str());
    return true;
  }

  static void answerJson(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
  }
  static void answerError(httplib::Response& response, int status, const std::string& text) {
    answerJson(response, status, Json{{"error", text}});
  }

  // Makes a session for the local account; the caller holds the mutex.
  Json newSessionLocked(std::chrono::seconds lifetime, bool withRefreshToken) {
    const std::string access = randomToken("at_");
    const std::string refresh = randomToken("rt_");
    const auto expiresAt = Clock::now() + lifetime;
    sessions[access] = Session{.refreshToken = withRefreshToken ? refresh : std::string(), .expiresAt = expiresAt};
    if (withRefreshToken) refreshTokens[refresh] = access;
    Json session{{"accessToken", access},
                 {"expiresAt", isoDate(expiresAt)},
                 {"account", {{"userID", "local-user"}, {"email", "you@localhost"}, {"organizationID", "local-org"},
                              {"organizationName", "This computer"}}}};
    if (withRefreshToken) session["refreshToken"] = refresh;
    return session;
  }

  // The bearer token's session, or an answered 401.
  bool authorize(const httplib::Request& request, httplib::Response& response) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (header.rfind(prefix, 0) != 0) {
      answerError(response, 401, "Sign in again.");
      return false;
    }
    std::lock_guard lock(mutex);
    const auto it = sessions.find(header.substr(prefix.size()));
    if (it == sessions.end() || it->second.expiresAt <= Clock::now()) {
      answerError(response, 401, "Session expired");
      return false;
    }
    return true;
  }

  static std::optional<Json> parseBody(const httplib::Request& request, httplib::Response& response) {
    try {
      Json body = Json::parse(request.body);
      if (body.is_object()) return body;
    } catch (const std::exception&) {
    }
    answerError(response, 400, "The request body is not a JSON object.");
    return std::nullopt;
  }

  static std::string text(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  void login(const httplib::Request& request, httplib::Response& response, bool confirmed) {
    const auto failure = record(kLogin, request);
    if (answerFailure(failure, response)) return;
    const std::string state = request.get_param_value("state");
    const std::string challenge = request.get_param_value("code_challenge");
    const std::string redirect = request.get_param_value("redirect_uri");
    if (request.get_param_value("client") != kClient || state.empty() || challenge.size() != 43 ||
        request.get_param_value("code_challenge_method") != "S256" || redirect.empty()) {
      response.status = 400;
      response.set_content("<html><body><p>This sign-in address is incomplete.</p></body></html>", "text/html");
      return;
    }
    if (options.interactiveLogin && !confirmed) {
      std::string query;
      for (const char* key : {"client", "state", "code_challenge", "code_challenge_method", "redirect_uri"}) {
        query += "<input type=\"hidden\" name=\"" + std::string(key) + "\" value=\"" +
                 escapeHtml(request.get_param_value(key)) + "\">";
      }
      response.set_content(
          "<!doctype html><html><head><meta charset=\"utf-8\"><title>Orvale Tamrik sign-in</title></head>"
          "<body style=\"font-family:sans-serif;text-align:center;margin-top:15%\">"
          "<h1>Orvale Tamrik</h1><p>This local service signs you in with an account on this computer.</p>"
          "<form method=\"get\" action=\"/desktop/login/confirm\">" + query +
              "<button type=\"submit\" style=\"font-size:18px;padding:10px 24px\">Sign in with a local account</button>"
              "</form></body></html>",
          "text/html");
      return;
    }
    std::string code = randomToken("code_");
    {
      std::lock_guard lock(mutex);
      codes[code] = PendingCode{.challenge = challenge, .redirectURI = redirect};
    }
    std::string location = redirect + "?state=" +
                           httplib::detail::encode_query_param(failure && failure->wrongState ? state + "x" : state);
    if (failure && failure->loginError) location += "&error=" + httplib::detail::encode_query_param(*failure->loginError);
    location += "&code=" + (failure && failure->emptyCode ? std::string() : code);
    response.status = 302;
    response.set_header("Location", location);
  }

  void exchange(const httplib::Request& request, httplib::Response& response) {
    if (answerFailure(record(kExchange, request), response)) return;
    const auto body = parseBody(request, response);
    if (!body) return;
    std::lock_guard lock(mutex);
    const auto it = codes.find(text(*body, "code"));
    if (it == codes.end()) return answerError(response, 400, "This sign-in code is unknown or was used already.");
    const PendingCode pending = it->second;
    codes.erase(it);  // one use, whatever the outcome
    if (s256(text(*body, "codeVerifier")) != pending.challenge)
      return answerError(response, 400, "The code verifier does not match this sign-in.");
    if (text(*body, "redirectURI") != pending.redirectURI)
      return answerError(response, 400, "The redirect address does not match this sign-in.");
    answerJson(response, 200, Json{{"session", newSessionLocked(options.sessionLifetime, true)}});
  }

  void refresh(const httplib::Request& request, httplib::Response& response) {
    if (answerFailure(record(kRefresh, request), response)) return;
    const auto body = parseBody(request, response);
    if (!body) return;
    std::lock_guard lock(mutex);
    const auto it = refreshTokens.find(text(*body, "refreshToken"));
    if (it == refreshTokens.end()) return answerError(response, 401, "Session expired");
    sessions.erase(it->second);
    refreshTokens.erase(it);
    answerJson(response, 200, Json{{"session", newSessionLocked(options.sessionLifetime, true)}});
  }

  void upload(const httplib::Request& request, httplib::Response& response) {
    std::string action;
    try {
      action = text(Json::parse(request.body), "action");
    } catch (const std::exception&) {
    }
    const char* endpoint = action == "start" ? kUploadStart : action == "finalize" ? kUploadFinalize : kUploadAbort;
    if (answerFailure(record(endpoint, request), response)) return;
    if (!authorize(request, response)) return;
    const auto body = parseBody(request, response);
    if (!body) return;
    std::lock_guard lock(mutex);
    if (action == "start") {
      const auto size = body->find("sizeBytes");
      if (text(*body, "filename").empty() || size == body->end() || !size->is_number_integer() || *size <= 0)
        return answerError(response, 400, "The upload needs a file name and a size.");
      Upload entry{.assetKey = randomToken("asset_")};
      uploads.push_back(entry);
      answerJson(response, 200,
                 Json{{"uploadURL", webBase() + "/storage/" + entry.assetKey},
                      {"assetKey", entry.assetKey},
                      {"r2Key", "splats/" + entry.assetKey},
                      {"fileID", "file_" + entry.assetKey},
                      {"expiresIn", 900}});
      return;
    }
    const std::string key = text(*body, "assetKey");
    const auto it = std::ranges::find(uploads, key, &Upload::assetKey);
    if (it == uploads.end()) return answerError(response, 404, "This upload is unknown.");
    if (action == "finalize") {
      const auto size = body->find("sizeBytes");
      if (it->bytes == 0 || size == body->end() || *size != it->bytes)
        return answerError(response, 409, "The uploaded file does not match the announced size.");
      it->finalized = true;
      Json answer{{"success", true}, {"fileID", "file_" + key}, {"assetKey", key}, {"r2Key", "splats/" + key},
                  {"sizeBytes", it->bytes}, {"url", webBase() + "/assets/" + key}};
      if (const auto project = body->find("projectID"); project != body->end()) answer["projectID"] = *project;
      answerJson(response, 200, answer);
      return;
    }
    if (action == "abort") {
      it->aborted = true;
      answerJson(response, 200, Json{{"success", true}});
      return;
    }
    answerError(response, 400, "Unknown upload action.");
  }

  void put(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
    const auto failure = record(kPut, request, false);
    const std::string key = request.matches.size() > 1 ? std::string(request.matches[1]) : std::string();
    Sha256 hash;
    std::int64_t bytes = 0;
    reader([&](const char* data, std::size_t size) {
      hash.add(data, size);
      bytes += static_cast<std::int64_t>(size);
      return true;
    });
    if (answerFailure(failure, response)) return;
    std::lock_guard lock(mutex);
    const auto it = std::ranges::find(uploads, key, &Upload::assetKey);
    if (it == uploads.end()) {
      response.status = 404;
      response.set_content("<?xml version=\"1.0\"?><Error><Code>NoSuchUpload</Code></Error>", "application/xml");
      return;
    }
    it->bytes = bytes;
    it->sha256 = hash.finishHex();
    response.status = 200;
  }

  void start() {
    if (options.certificate && options.privateKey) {
      server = std::make_unique<httplib::SSLServer>(options.certificate->c_str(), options.privateKey->c_str());
      tls = true;
    } else {
      server = std::make_unique<httplib::Server>();
    }
    httplib::Server& s = *server;
    // One request per connection: a stop never waits for idle keep-alive connections.
    s.set_keep_alive_max_count(1);
    s.Get("/desktop/login", [this](const httplib::Request& q, httplib::Response& r) { login(q, r, false); });
    s.Get("/desktop/login/confirm", [this](const httplib::Request& q, httplib::Response& r) { login(q, r, true); });
    const std::string api = kApiPrefix;
    s.Post(api + "/desktop-auth-exchange", [this](const httplib::Request& q, httplib::Response& r) { exchange(q, r); });
    s.Post(api + "/desktop-auth-refresh", [this](const httplib::Request& q, httplib::Response& r) { refresh(q, r); });
    s.Post(api + "/desktop-upload", [this](const httplib::Request& q, httplib::Response& r) { upload(q, r); });
    s.Post(api + "/desktop-telemetry", [this](const httplib::Request& q, httplib::Response& r) {
      if (answerFailure(record(kTelemetry, q), r)) return;
      r.status = 204;
    });
    s.Post("/crash-reports/(.*)", [this](const httplib::Request& q, httplib::Response& r) {
      if (answerFailure(record(kCrash, q), r)) return;
      answerJson(r, 200, Json{{"id", randomToken("event_")}});
    });
    s.Put("/storage/([A-Za-z0-9_-]+)", [this](const httplib::Request& q, httplib::Response& r,
                                               const httplib::ContentReader& reader) { put(q, r, reader); });
    s.Get("/updates/appcast.xml", [this](const httplib::Request& q, httplib::Response& r) {
      if (answerFailure(record(kAppcast, q), r)) return;
      std::lock_guard lock(mutex);
      if (appcast.empty()) {
        r.status = 404;
        r.set_content("<html><body>Not found</body></html>", "text/html");
        return;
      }
      r.set_content(appcast, "application/rss+xml");
    });
    s.Get("/updates/([A-Za-z0-9._-]+)", [this](const httplib::Request& q, httplib::Response& r) {
      const std::optional<Failure> failure = record(kArchive, q);
      if (answerFailure(failure, r)) return;
      std::lock_guard lock(mutex);
      const auto it = archives.find(q.matches[1]);
      if (it == archives.end()) {
        r.status = 404;
        return;
      }
      if (!failure || failure->pace.count() == 0) return r.set_content(it->second, "application/octet-stream");
      const auto bytes = std::make_shared<std::string>(it->second);
      const std::size_t part = std::max<std::size_t>(1, (bytes->size() + 7) / 8);
      r.set_content_provider(bytes->size(), "application/octet-stream",
                             [bytes, part, pace = failure->pace](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(pace);
                               return sink.write(bytes->data() + offset, std::min(part, bytes->size() - offset));
                             });
    });
    port = options.port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) throw std::runtime_error("The stand-in web service could not listen on 127.0.0.1:" +
                                            std::to_string(options.port) + ".");
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

WebServiceStandIn::WebServiceStandIn(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->start();
}

WebServiceStandIn::~WebServiceStandIn() {
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int WebServiceStandIn::port() const { return state_->port; }
std::string WebServiceStandIn::webBaseURL() const { return state_->webBase(); }
std::string WebServiceStandIn::apiBaseURL() const { return state_->webBase() + kApiPrefix; }

void WebServiceStandIn::wait() {
  if (state_->thread.joinable()) state_->thread.join();
}

void WebServiceStandIn::fail(const std::string& endpoint, Failure failure) {
  std::lock_guard lock(state_->mutex);
  state_->failures[endpoint].push_back(std::move(failure));
}

std::vector<RecordedRequest> WebServiceStandIn::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::vector<RecordedRequest> WebServiceStandIn::requests(const std::string& endpoint) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests())
    if (request.endpoint == endpoint) matching.push_back(std::move(request));
  return matching;
}

std::vector<Upload> WebServiceStandIn::uploads() const {
  std::lock_guard lock(state_->mutex);
  return state_->uploads;
}

std::string WebServiceStandIn::issueSession(std::chrono::seconds lifetime, bool withRefreshToken) {
  std::lock_guard lock(state_->mutex);
  return state_->newSessionLocked(lifetime, withRefreshToken).dump();
}

void WebServiceStandIn::expireAccessToken(const std::string& accessToken) {
  std::lock_guard lock(state_->mutex);
  if (const auto it = state_->sessions.find(accessToken); it != state_->sessions.end())
    it->second.expiresAt = Clock::now() - std::chrono::seconds(1);
}

void WebServiceStandIn::setAppcast(std::string xml) {
  std::lock_guard lock(state_->mutex);
  state_->appcast = std::move(xml);
}

void WebServiceStandIn::setArchive(const std::string& name, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->archives[name] = std::move(bytes);
}

std::string s256(const std::string& text) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url(digest, length);
}

std::string sha256Hex(const std::string& bytes) {
  Sha256 hash;
  hash.add(bytes.data(), bytes.size());
  return hash.finishHex();
}

}  // namespace ot::standin
