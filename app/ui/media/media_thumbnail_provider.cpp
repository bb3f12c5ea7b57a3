#include "app/ui/media/media_thumbnail_provider.h"

#include "app/media/readers/picture_reader.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QRunnable>
#include <QScreen>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

void qml_register_types_OrvaleTamrik_Media();

namespace ot {

namespace {

QString encodePart(const QString& text) {
  return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> decodePart(const QString& text) {
  const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding |
                                                                          QByteArray::AbortOnBase64DecodingErrors);
  if (!result) return std::nullopt;
  return QString::fromUtf8(*result);
}

// One request: the work runs on the pool and hands its picture over under a lock, so a response
// that Qt cancelled and deleted in the meantime is never touched.
struct ResponseState {
  std::mutex mutex;
  bool alive = true;
  CancellationSource cancelled;
};

class MediaThumbnailResponse : public QQuickImageResponse {
 public:
  explicit MediaThumbnailResponse(std::shared_ptr<ResponseState> state) : state_(std::move(state)) {}
  ~MediaThumbnailResponse() override {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
  }
  QQuickTextureFactory* textureFactory() const override {
    return QQuickTextureFactory::textureFactoryForImage(image_);
  }
  QString errorString() const override { return image_.isNull() ? QStringLiteral("No thumbnail") : QString(); }
  void cancel() override { state_->cancelled.cancel(); }

  // Called on a worker with the state's lock held. The picture is announced from the response's
  // own thread, later: Qt Quick connects to `finished` only after `requestImageResponse`
  // returned, so a picture ready at once (a cached one) announced from the worker could be
  // missed and its card would keep the placeholder for good. A response deleted before then
  // drops the announcement with its pending events.
  void deliver(QImage image) {
    image_ = std::move(image);
    QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
  }

 private:
  std::shared_ptr<ResponseState> state_;
  QImage image_;
};

}  // namespace

QUrl mediaThumbnailSource(const MediaThumbnailRequest& request) {
  const QString fraction = request.scrubFraction ? QString::number(*request.scrubFraction, 'g', 17) : QStringLiteral("-");
  return QUrl(QStringLiteral("image://mediathumbnail/%1x%2@%3/%4/%5/%6")
                  .arg(QString::number(request.width, 'g', 17), QString::number(request.height, 'g', 17),
                       QString::number(request.scale, 'g', 17), fraction, encodePart(request.path),
                       encodePart(request.identity)));
}

std::optional<MediaThumbnailRequest> parseMediaThumbnailRequest(const QString& id) {
  const QStringList parts = id.split('/');
  if (parts.size() != 4) return std::nullopt;
  MediaThumbnailRequest request;
  const QStringList size = parts[0].split('@');
  if (size.size() != 2) return std::nullopt;
  const QStringList sides = size[0].split('x');
  if (sides.size() != 2) return std::nullopt;
  bool ok[3] = {};
  request.width = sides[0].toDouble(&ok[0]);
  request.height = sides[1].toDouble(&ok[1]);
  request.scale = size[1].toDouble(&ok[2]);
  if (!ok[0] || !ok[1] || !ok[2]) return std::nullopt;
  if (parts[1] != "-") {
    bool fractionOk = false;
    request.scrubFraction = parts[1].toDouble(&fractionOk);
    if (!fractionOk) return std::nullopt;
  }
  const std::optional<QString> path = decodePart(parts[2]);
  const std::optional<QString> identity = decodePart(parts[3]);
  if (!path || !identity) return std::nullopt;
  request.path = *path;
  request.identity = *identity;
  return request;
}

double mediaThumbnailScale() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
  }
  return 2;
}

namespace {

std::optional<double> fractionOf(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const double fraction = value.toDouble(&ok);
  return ok ? std::optional(fraction) : std::nullopt;
}

}  // namespace

PictureReaderProblem& PictureReaderProblem::instance() {
  // Made on first use, which is the main thread's: a QML singleton or a load started from it.
  static PictureReaderProblem* problem = new PictureReaderProblem(QCoreApplication::instance());
  return *problem;
}

void PictureReaderProblem::set(const QString& text) {
  QMetaObject::invokeMethod(
      this,
      [this, text] {
        if (text == text_) return;
        text_ = text;
        emit changed();
      },
      Qt::QueuedConnection);
}

MediaThumbnails::MediaThumbnails(QObject* parent) : QObject(parent) {
  connect(&PictureReaderProblem::instance(), &PictureReaderProblem::changed, this,
          &MediaThumbnails::readerProblemChanged);
}

QString MediaThumbnails::loadIdentity(const QString& itemID, bool isVideo, const QVariant& scrubFraction) const {
  CapturePreviewItem item;
  item.id = itemID.toStdString();
  item.kind = isVideo ? CapturePreviewItemKind::video : CapturePreviewItemKind::image;
  return QString::fromStdString(mediaThumbnailLoadIdentity(item, fractionOf(scrubFraction)));
}

QUrl MediaThumbnails::source(const QString& path, const QString& identity, const QVariant& scrubFraction) const {
  if (path.isEmpty()) return {};
  return mediaThumbnailSource({path, 420, 236, scale(), fractionOf(scrubFraction), identity});
}

ThumbnailImage MediaThumbnailProvider::load(const MediaThumbnailRequest& request, const CancellationToken& cancel) {
  const std::filesystem::path file = request.path.toStdString();
  if (request.scrubFraction) {
    // A scrub frame is bounded in pixels whatever the screen, and never cached.
    return scrubFrameThumbnail(file, std::nullopt, *request.scrubFraction, 420, 236, cancel);
  }
  return thumbnail(file, std::nullopt, request.width, request.height, request.scale, ThumbnailCache::shared(), cancel);
}

MediaThumbnailProvider::MediaThumbnailProvider(int workers, Loader loader)
    : loader_(loader ? std::move(loader) : Loader(&MediaThumbnailProvider::load)) {
  const int count = workers > 0 ? workers : static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  pool_.setMaxThreadCount(count);
  pool_.setObjectName(QStringLiteral("media-thumbnails"));
  registration_ = WorkerPoolRegistration([this] {
    pool_.clear();
    pool_.waitForDone();
  });
}

MediaThumbnailProvider::~MediaThumbnailProvider() {
  registration_.reset();
  pool_.waitForDone();
}

QQuickImageResponse* MediaThumbnailProvider::requestImageResponse(const QString& id, const QSize&) {
  auto state = std::make_shared<ResponseState>();
  auto* response = new MediaThumbnailResponse(state);
  PictureReaderProblem& problem = PictureReaderProblem::instance();
  const std::optional<MediaThumbnailRequest> request = parseMediaThumbnailRequest(id);
  pool_.start([state, response, request, loader = loader_, &problem] {
    QImage image;
    if (request && !state->cancelled.isCancelled()) {
      try {
        image = imageOf(loader(*request, state->cancelled.token()));
        problem.set({});
      } catch (const PictureReaderUnavailable& error) {
        // No tile is marked for it; the grid names the cause once.
        problem.set(QString::fromStdString(error.what()));
      } catch (...) {
        // No picture: the view keeps its placeholder glyph.
      }
    }
    std::lock_guard lock(state->mutex);
    if (state->alive) response->deliver(std::move(image));
  });
  return response;
}

QImage imageOf(const ThumbnailImage& picture) {
  if (!picture || !picture->isConsistent()) return {};
  auto* keep = new ThumbnailImage(picture);
  return QImage(
      picture->rgba.data(), picture->width, picture->height, picture->width * 4, QImage::Format_RGBA8888,
      [](void* info) { delete static_cast<ThumbnailImage*>(info); }, keep);
}

void addMediaThumbnailProvider(QQmlEngine& engine, MediaThumbnailProvider::Loader loader) {
  engine.addImageProvider(QStringLiteral("mediathumbnail"), new MediaThumbnailProvider(0, std::move(loader)));
}

void useMediaViews() {
  // Referencing the generated registration links its object file, whose static registration
  // announces the module to every engine.
  volatile auto registration = &qml_register_types_OrvaleTamrik_Media;
  (void)registration;
}

}  // namespace ot
