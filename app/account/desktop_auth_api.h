#pragma once
// The client of the maker's web service: the code exchange, the session refresh and the three
// upload steps as JSON POSTs to the API base, and the PUT of a splat file to the upload address
// the start step returns. One rule for headers, success and error texts; no retries: the
// account controller decides what a failure means.

#include <QNetworkAccessManager>
#include <QPointer>
#include <filesystem>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <string>

#include "app/account/desktop_auth_configuration.h"
#include "app/account/desktop_network.h"
#include "app/account/desktop_records.h"
#include "app/platform/bundle_info.h"

namespace ot {

class DesktopAuthAPIError : public std::runtime_error {
 public:
  enum class Kind { httpStatus, invalidResponse, unsafeUploadAddress };
  static DesktopAuthAPIError httpStatus(int status, DesktopAPIErrorResponse response);
  static DesktopAuthAPIError invalidResponse();
  // The upload address is neither https nor http to a loopback address (a file:// address
  // would make the transfer overwrite a local file).
  static DesktopAuthAPIError unsafeUploadAddress();

  Kind kind() const { return kind_; }
  int status() const { return status_; }
  const DesktopAPIErrorResponse& response() const { return response_; }

 private:
  DesktopAuthAPIError(Kind kind, int status, DesktopAPIErrorResponse response, const std::string& message)
      : std::runtime_error(message), kind_(kind), status_(status), response_(std::move(response)) {}
  Kind kind_;
  int status_;
  DesktopAPIErrorResponse response_;
};

// "OrvaleTamrikMac/<short version> (<build>)", each "0" when missing.
std::string makeUserAgent(const BundleInfo& info = BundleInfo::main());

// The error record of a failed answer: the body as a DesktopAPIErrorResponse, else its text
// trimmed, else "Orvale Tamrik returned an error." (empty, blank or not UTF-8).
DesktopAPIErrorResponse decodeAPIErrorResponse(const QByteArray& body);

class DesktopAuthAPI {
 public:
  DesktopAuthAPI(DesktopAuthConfiguration configuration, QNetworkAccessManager& network,
                 const BundleInfo& info = BundleInfo::main())
      : configuration_(std::move(configuration)), network_(&network), info_(&info) {}

  const DesktopAuthConfiguration& configuration() const { return configuration_; }

  QCoro::Task<DesktopAuthCodeExchangeResponse> exchangeCode(DesktopAuthCodeExchangeRequest request) const;
  QCoro::Task<DesktopAuthRefreshResponse> refreshSession(std::string refreshToken) const;
  QCoro::Task<DesktopUploadStartResponse> startUpload(DesktopUploadStartRequest request,
                                                      DesktopAuthSession session) const;
  QCoro::Task<DesktopUploadFinalizeResponse> finalizeUpload(DesktopUploadFinalizeRequest request,
                                                            DesktopAuthSession session) const;
  QCoro::Task<DesktopUploadAbortResponse> abortUpload(DesktopUploadAbortRequest request,
                                                      DesktopAuthSession session) const;
  // Streams the file from disk; `progress` hears the bytes sent.
  QCoro::Task<void> putUploadFile(std::filesystem::path file, QUrl uploadURL, std::string contentType,
                                  DesktopUploadProgress progress = {}) const;

 private:
  QCoro::Task<Json> postJSON(std::string path, Json body, std::optional<std::string> bearerToken) const;

  DesktopAuthConfiguration configuration_;
  QNetworkAccessManager* network_;
  const BundleInfo* info_;
};

}  // namespace ot
