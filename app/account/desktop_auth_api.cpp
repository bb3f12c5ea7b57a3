/*
 * Sends the account's web-service requests and turns the answers into records or thrown errors.
 * The JSON calls encode a request record, go through postJSON for headers, success check and
 * parsing, then decode what comes back; the file upload builds its own PUT but ends in the same
 * success check. Failures leave through the awaited task as exceptions: DesktopAuthAPIError for a
 * bad status, a non-HTTP answer or a refused upload address, other types for an unreadable file or
 * JSON that does not decode. No state is kept between calls, so the caller carries the session and
 * the upload address from one step to the next.
 */
#include "app/account/desktop_auth_api.h"

#include <QFile>
#include <QNetworkRequest>

#include "app/account/desktop_auth_callback.h"
#include "app/common/utf8_text.h"

namespace ot {
namespace {

constexpr char kFallbackErrorText[] = "Orvale Tamrik returned an error.";
// Qt restarts this count whenever bytes move, so it limits a stalled transfer, not a long one: an
// upload that keeps sending may run well past 60 seconds.
constexpr int kRequestTimeoutMs = 60'000;

// A fixed ASCII set, so the result does not change with the locale as std::isspace could.
bool isWhiteSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view text) {
  // The second loop stops at `start`, so blank text ends with start == end and gives an empty
  // string; " ab \n" narrows from 0..5 to 1..3, which is "ab".
  std::size_t start = 0, end = text.size();
  while (start < end && isWhiteSpace(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && isWhiteSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(start, end - start));
}

// A 2xx answer or the service's error.
void requireSuccess(const DesktopNetworkAnswer& answer) {
  // Checked first because a status means something only in an HTTP answer.
  if (!answer.isHTTP) throw DesktopAuthAPIError::invalidResponse();
  // A 3xx that was not followed is an error here too, and its body is read as an error record.
  if (answer.status < 200 || answer.status > 299)
    throw DesktopAuthAPIError::httpStatus(answer.status, decodeAPIErrorResponse(answer.body));
}

}  // namespace

DesktopAuthAPIError DesktopAuthAPIError::httpStatus(int status, DesktopAPIErrorResponse response) {
  // Copied out before the move: the braced list is evaluated left to right, so reading
  // response.error in its last place would find a moved-from string.
  const std::string text = response.error;
  return {Kind::httpStatus, status, std::move(response), text};
}

DesktopAuthAPIError DesktopAuthAPIError::invalidResponse() {
  // Status 0 and an empty record only fill the places that httpStatus uses; look at kind() before
  // reading them.
  return {Kind::invalidResponse, 0, {}, "Orvale Tamrik returned an invalid response."};
}

DesktopAuthAPIError DesktopAuthAPIError::unsafeUploadAddress() {
  return {Kind::unsafeUploadAddress, 0, {}, "Orvale Tamrik returned an unsafe upload address."};
}

std::string makeUserAgent(const BundleInfo& info) {
  return "OrvaleTamrikMac/" + currentAppVersion(info) + " (" + currentBuildNumber(info) + ")";
}

DesktopAPIErrorResponse decodeAPIErrorResponse(const QByteArray& body) {
  const std::string_view text(body.constData(), static_cast<std::size_t>(body.size()));
  try {
    // JSON that does not decode as this record takes the same route as a body that is not JSON, so
    // its raw text becomes the message.
    return decodeRecord<DesktopAPIErrorResponse>(parseJson(text, "error answer"), "error answer");
  } catch (const std::exception&) {
  }
  std::string message = isValidUtf8(text) ? trimmed(text) : std::string();
  if (message.empty()) message = kFallbackErrorText;
  return DesktopAPIErrorResponse{.error = std::move(message)};
}

// The arguments are taken by value because the coroutine's frame must own them across the
// suspension; references to a caller's temporaries could dangle.
QCoro::Task<Json> DesktopAuthAPI::postJSON(std::string path, Json body, std::optional<std::string> bearerToken) const {
  QNetworkRequest request(joinWebServiceURL(configuration_.apiBaseURL, path));
  request.setTransferTimeout(kRequestTimeoutMs);
  // A token never goes to another host, whatever a redirect asks.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setRawHeader("Accept", "application/json");
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray::fromStdString(makeUserAgent(*info_)));
  if (bearerToken) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + *bearerToken));
  const QByteArray payload = QByteArray::fromStdString(encodeJson(body, JsonStyle::compact));
  // Calls whose arguments are temporaries are made apart from the co_await: this compiler
  // destroys such temporaries twice when they share the co_await's full-expression.
  auto exchange = awaitNetworkAnswer(network_->post(request, payload), kJsonAnswerLimit);
  const DesktopNetworkAnswer answer = co_await std::move(exchange);
  // Comes before the size check, so that an oversized error answer is still reported by its HTTP
  // status.
  requireSuccess(answer);
  if (answer.truncated) throw JsonError("the web service's answer is larger than 1 MiB");
  co_return parseJson(std::string_view(answer.body.constData(), static_cast<std::size_t>(answer.body.size())),
                      "web service answer");
}

// Goes out without an Authorization header, like refreshSession: these two calls obtain a session
// rather than use one.
QCoro::Task<DesktopAuthCodeExchangeResponse> DesktopAuthAPI::exchangeCode(DesktopAuthCodeExchangeRequest request) const {
  auto call = postJSON(configuration_.authExchangePath, encodeRecord(request), std::nullopt);
  const Json answer = co_await std::move(call);
  co_return decodeRecord<DesktopAuthCodeExchangeResponse>(answer, "code exchange answer");
}

QCoro::Task<DesktopAuthRefreshResponse> DesktopAuthAPI::refreshSession(std::string refreshToken) const {
  auto call = postJSON(configuration_.authRefreshPath,
                       encodeRecord(DesktopAuthRefreshRequest{.refreshToken = std::move(refreshToken)}), std::nullopt);
  const Json answer = co_await std::move(call);
  co_return decodeRecord<DesktopAuthRefreshResponse>(answer, "refresh answer");
}

// Start, finalize and abort post to the same path, so only the encoded record can tell the service
// which step is meant.
QCoro::Task<DesktopUploadStartResponse> DesktopAuthAPI::startUpload(DesktopUploadStartRequest request,
                                                                    DesktopAuthSession session) const {
  auto call = postJSON(configuration_.uploadPath, encodeRecord(request), session.accessToken);
  const Json answer = co_await std::move(call);
  co_return decodeRecord<DesktopUploadStartResponse>(answer, "upload start answer");
}

QCoro::Task<DesktopUploadFinalizeResponse> DesktopAuthAPI::finalizeUpload(DesktopUploadFinalizeRequest request,
                                                                          DesktopAuthSession session) const {
  auto call = postJSON(configuration_.uploadPath, encodeRecord(request), session.accessToken);
  const Json answer = co_await std::move(call);
  co_return decodeRecord<DesktopUploadFinalizeResponse>(answer, "upload finalize answer");
}

QCoro::Task<DesktopUploadAbortResponse> DesktopAuthAPI::abortUpload(DesktopUploadAbortRequest request,
                                                                    DesktopAuthSession session) const {
  auto call = postJSON(configuration_.uploadPath, encodeRecord(request), session.accessToken);
  const Json answer = co_await std::move(call);
  co_return decodeRecord<DesktopUploadAbortResponse>(answer, "upload abort answer");
}

QCoro::Task<void> DesktopAuthAPI::putUploadFile(std::filesystem::path file, QUrl uploadURL, std::string contentType,
                                                DesktopUploadProgress progress) const {
  // The address comes from the service's answer: only a network address is written to, never a
  // local file or another scheme Qt would hand a PUT to.
  if (!isSafeWebServiceURL(uploadURL)) throw DesktopAuthAPIError::unsafeUploadAddress();
  // The unique_ptr frees the file if anything throws before put() has returned a reply to own it.
  auto source = std::make_unique<QFile>(QString::fromStdString(file.string()));
  if (!source->open(QIODevice::ReadOnly))
    throw std::runtime_error("The splat file could not be read: " + source->errorString().toStdString());
  QNetworkRequest request(uploadURL);
  request.setTransferTimeout(kRequestTimeoutMs);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray::fromStdString(contentType));
  request.setHeader(QNetworkRequest::ContentLengthHeader, source->size());
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray::fromStdString(makeUserAgent(*info_)));
  // Kept as a local because the file belongs to the reply by the time the last progress call needs
  // its length.
  const qint64 size = source->size();
  // put() does not take the device over and goes on reading it after returning, hence the raw
  // pointer here and the handover right after.
  QNetworkReply* reply = network_->put(request, source.get());
  source.release()->setParent(reply);  // read while the reply sends, freed with it
  auto exchange = awaitNetworkAnswer(reply, kJsonAnswerLimit, progress);
  const DesktopNetworkAnswer answer = co_await std::move(exchange);
  // Throws on a refused upload, so the closing progress call below is made only after a 2xx
  // answer; for an empty file it is progress(0, 0).
  requireSuccess(answer);
  // Qt spaces its progress signals out; the listener hears the end for certain.
  if (progress) progress(size, size);
}

}  // namespace ot
