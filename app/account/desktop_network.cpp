#include "app/account/desktop_network.h"

#include <QPointer>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace ot {

QCoro::Task<DesktopNetworkAnswer> awaitNetworkAnswer(QNetworkReply* reply, qint64 bodyLimit,
                                                     DesktopUploadProgress progress) {
  const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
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
  };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
  if (progress) QObject::connect(reply, &QNetworkReply::uploadProgress, reply, progress);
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

}  // namespace ot
