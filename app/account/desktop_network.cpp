#include "app/account/desktop_network.h"

#include <QPointer>
#include <memory>
#include <optional>
#include <qcoro/qcoronetworkreply.h>

namespace ot {

namespace {

// Waits until `reply` finishes, `take` consuming what arrives, then reads its status. The
// reply is deleted afterwards.
QCoro::Task<DesktopNetworkAnswer> finish(QNetworkReply* reply, std::shared_ptr<DesktopNetworkAnswer> answer,
                                         std::function<void()> take) {
  const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
  if (!reply->isFinished()) {
    auto wrapper = qCoro(reply);
    auto finished = wrapper.waitForFinished(std::chrono::milliseconds(-1));
    co_await std::move(finished);
  }
  take();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    const auto error = reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply->error();
    throw DesktopNetworkError(error, reply->errorString().toStdString());
  }
  answer->isHTTP = true;
  answer->status = status.toInt();
  co_return std::move(*answer);
}

}  // namespace

QCoro::Task<DesktopNetworkAnswer> awaitNetworkAnswer(QNetworkReply* reply, qint64 bodyLimit,
                                                     DesktopUploadProgress progress) {
  auto answer = std::make_shared<DesktopNetworkAnswer>();
  // Bytes beyond the bound are read and dropped, so Qt never buffers more than one chunk.
  const auto take = [reply, answer, bodyLimit] {
    while (reply->bytesAvailable() > 0) {
      const QByteArray chunk = reply->read(64 * 1024);
      if (chunk.isEmpty()) break;
      const qint64 room = bodyLimit - answer->body.size();
      if (room > 0) answer->body.append(chunk.left(room));
      if (chunk.size() > room) answer->truncated = true;
    }
    answer->bodySize = answer->body.size();
  };
  if (progress) QObject::connect(reply, &QNetworkReply::uploadProgress, reply, progress);
  return finish(reply, std::move(answer), take);
}

QCoro::Task<DesktopNetworkAnswer> awaitNetworkDownload(QNetworkReply* reply, QIODevice& sink, qint64 bodyLimit,
                                                       DesktopUploadProgress progress) {
  auto answer = std::make_shared<DesktopNetworkAnswer>();
  auto writeError = std::make_shared<QString>();
  // Watched: a caller that is gone leaves a reply that may still speak before it is deleted.
  const QPointer<QIODevice> target(&sink);
  const auto take = [reply, answer, writeError, target, bodyLimit] {
    while (target && reply->bytesAvailable() > 0 && !answer->truncated && writeError->isEmpty()) {
      const QByteArray chunk = reply->read(64 * 1024);
      if (chunk.isEmpty()) break;
      const qint64 keep = std::min<qint64>(chunk.size(), bodyLimit - answer->bodySize);
      if (keep > 0 && target->write(chunk.constData(), keep) != keep) {
        *writeError = target->errorString();
        reply->abort();
        break;
      }
      answer->bodySize += keep;
      if (keep < chunk.size()) {
        // More than was announced: nothing more is fetched.
        answer->truncated = true;
        reply->abort();
      }
    }
  };
  if (progress) QObject::connect(reply, &QNetworkReply::downloadProgress, reply, progress);
  std::optional<DesktopNetworkAnswer> result;
  try {
    auto finishing = finish(reply, answer, take);
    result = co_await std::move(finishing);
  } catch (const DesktopNetworkError&) {
    // The transfer this side ended is no failure of the network.
    if (writeError->isEmpty() && !answer->truncated) throw;
  }
  if (!writeError->isEmpty()) throw std::runtime_error("Could not write the download: " + writeError->toStdString());
  co_return result ? std::move(*result) : std::move(*answer);
}

}  // namespace ot
