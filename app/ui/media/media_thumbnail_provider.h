#pragma once
// The pictures of media tiles and the inspector, through the image provider "mediathumbnail".
// An Image names a file, the point size, the scale, an optional scrub fraction and the tile's
// load identity in its source, so a changed identity is a new source: Qt Quick cancels the old
// response and never shows it. Work runs on the provider's pool; app/media's cache is the one
// cache (the Images load with `cache: false`).
#include <QImage>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/common/worker_pools.h"
#include "app/media/capture/thumbnails.h"

class QQmlEngine;

namespace ot {

struct MediaThumbnailRequest {
  QString path;
  double width = 420;
  double height = 236;
  double scale = 2;
  std::optional<double> scrubFraction;  // a video frame at this fraction instead of the still
  QString identity;                     // only makes the source differ per load
};

// "image://mediathumbnail/..." for a request, and the request read back from the part after the
// provider's name (nothing for a malformed one).
QUrl mediaThumbnailSource(const MediaThumbnailRequest& request);
std::optional<MediaThumbnailRequest> parseMediaThumbnailRequest(const QString& id);

// The primary screen's device pixel ratio; 2 without a screen.
double mediaThumbnailScale();

// Why no photo can be read at all (no picture reader could be started), empty while they can:
// one notice for the whole grid instead of every photo marked as not a picture. Set from any
// thread; read and observed on the main thread.
class PictureReaderProblem : public QObject {
  Q_OBJECT

 public:
  static PictureReaderProblem& instance();
  QString text() const { return text_; }
  void set(const QString& text);  // any thread

 signals:
  void changed();

 private:
  using QObject::QObject;
  QString text_;
};

// What the thumbnail view asks from QML: the load identity of a tile and the source of a load.
class MediaThumbnails : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(double scale READ scale CONSTANT)
  Q_PROPERTY(QString readerProblem READ readerProblem NOTIFY readerProblemChanged)

 public:
  explicit MediaThumbnails(QObject* parent = nullptr);
  double scale() const { return mediaThumbnailScale(); }
  QString readerProblem() const { return PictureReaderProblem::instance().text(); }
  // The item's id, with "|" and one of 25 positions for a video being scrubbed.
  Q_INVOKABLE QString loadIdentity(const QString& itemID, bool isVideo, const QVariant& scrubFraction) const;
  // The media views ask for 420 x 236 points.
  Q_INVOKABLE QUrl source(const QString& path, const QString& identity, const QVariant& scrubFraction) const;

 signals:
  void readerProblemChanged();
};

// Qt keeps a provider alive as long as any reply of it lives, and a reply still pending when its
// engine goes away may never be deleted: the pool can outlive the engine, so it is registered
// with the process's worker pools and finished before the program's static objects go.
class MediaThumbnailProvider : public QQuickAsyncImageProvider {
 public:
  // Makes a picture for a request (tests replace it); the default calls app/media. The token is
  // cancelled when Qt Quick no longer wants the picture (its view shows another).
  using Loader = std::function<ThumbnailImage(const MediaThumbnailRequest&, const CancellationToken&)>;

  explicit MediaThumbnailProvider(int workers = 0, Loader loader = {});
  ~MediaThumbnailProvider() override;

  QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

  static ThumbnailImage load(const MediaThumbnailRequest& request, const CancellationToken& cancel);

 private:
  Loader loader_;
  QThreadPool pool_;
  WorkerPoolRegistration registration_;  // after the pool: unregistered before it goes
};

// Registers the provider with an engine (the engine owns it).
// The picture as a QImage that shares its pixels (no copy) and keeps them alive.
QImage imageOf(const ThumbnailImage& picture);

void addMediaThumbnailProvider(QQmlEngine& engine, MediaThumbnailProvider::Loader loader = {});

// Makes the media views (QML module OrvaleTamrik.Media) and their playback backend ready; call
// once before loading QML that imports them, and add the provider to each engine.
void useMediaViews();

}  // namespace ot
