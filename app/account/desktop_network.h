#pragma once
// Waiting for one HTTP exchange of Qt Network from a main-thread coroutine, with the answer's
// body read only up to a bound: whatever a server sends, no more than the bound is kept.

#include <QByteArray>
#include <QNetworkReply>
#include <functional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <string>

namespace ot {

inline constexpr qint64 kJsonAnswerLimit = 1024 * 1024;

// No answer came: the network's own failure (refused, unreachable, timed out, cancelled, TLS).
class DesktopNetworkError : public std::runtime_error {
 public:
  DesktopNetworkError(QNetworkReply::NetworkError code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  QNetworkReply::NetworkError code() const { return code_; }

 private:
  QNetworkReply::NetworkError code_;
};

struct DesktopNetworkAnswer {
  bool isHTTP = false;  // an HTTP status line was received
  int status = 0;
  QByteArray body;      // at most the bound (empty for a download into a file)
  qint64 bodySize = 0;  // bytes kept, in `body` or in the download's file
  bool truncated = false;
};

using DesktopUploadProgress = std::function<void(qint64 sent, qint64 total)>;

// Waits until `reply` finishes (the reply is deleted afterwards). Raises DesktopNetworkError
// when no HTTP answer arrived; an HTTP answer of any status is returned.
QCoro::Task<DesktopNetworkAnswer> awaitNetworkAnswer(QNetworkReply* reply, qint64 bodyLimit,
                                                     DesktopUploadProgress progress = {});

// The same for a download: the body goes into `sink` as it arrives, never whole in memory. A
// body longer than `bodyLimit` ends the transfer at once and is marked truncated; `progress`
// hears the bytes received and the announced total (-1 when unknown). Raises
// std::runtime_error when `sink` refuses a write.
QCoro::Task<DesktopNetworkAnswer> awaitNetworkDownload(QNetworkReply* reply, QIODevice& sink, qint64 bodyLimit,
                                                       DesktopUploadProgress progress = {});

}  // namespace ot
