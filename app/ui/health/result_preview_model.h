#pragma once
// The reconstruction result preview behind its QML: its inputs from the processing workspace, the
// sparse model it loads once per run end (on a worker through the keyed task helper, keyed by
// project, output and whether the run is running, so a model of an earlier output never shows),
// the content it shows, the review it hosts and the live process view's calm stage and photos.
// Also the photo matching strip: thumbnails loaded concurrently and shown in item order as they
// arrive, and the 2.4 s cycle of the visible pair (off with reduce motion).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/common/keyed_task.h"
#include "app/media/capture/thumbnails.h"
#include "app/platform/url_opener.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/ui/health/result_preview_rules.h"

namespace ot {

class ReconstructionReviewModel;

class ReconstructionResultPreviewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString projectPath READ projectPath WRITE setProjectPath NOTIFY inputsChanged)
  // The run's output folder or finished model file; empty while there is none.
  Q_PROPERTY(QString outputPath READ outputPath WRITE setOutputPath NOTIFY inputsChanged)
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY inputsChanged)
  Q_PROPERTY(QString detail READ detail WRITE setDetail NOTIFY inputsChanged)
  // What the project's media lack to be reconstructed from; before a run it is what the view says.
  Q_PROPERTY(QString mediaNotice READ mediaNotice WRITE setMediaNotice NOTIFY inputsChanged)
  // The current tool stage by case name; empty without one.
  Q_PROPERTY(QString subprocessStage READ subprocessStage WRITE setSubprocessStage NOTIFY inputsChanged)
  Q_PROPERTY(bool isRunning READ isRunning WRITE setIsRunning NOTIFY inputsChanged)
  Q_PROPERTY(bool isFailed READ isFailed WRITE setIsFailed NOTIFY inputsChanged)
  // id, kind ("image" or "video"), displayName, path, accessPath of every media item.
  Q_PROPERTY(QVariantList mediaItems READ mediaItems WRITE setMediaItems NOTIFY inputsChanged)
  Q_PROPERTY(QStringList excludedImageNames READ excludedImageNames WRITE setExcludedImageNames NOTIFY inputsChanged)

  // liveRunning, quickLook, review, report, sparseUnavailable or liveEnded.
  Q_PROPERTY(QString content READ content NOTIFY contentChanged)
  Q_PROPERTY(bool finishedSparseLoad READ finishedSparseLoad NOTIFY contentChanged)
  Q_PROPERTY(bool hasDiagnosticArtifacts READ hasDiagnosticArtifacts NOTIFY contentChanged)
  Q_PROPERTY(QObject* review READ review NOTIFY contentChanged)
  Q_PROPERTY(QString imageDirectory READ imageDirectoryPath NOTIFY contentChanged)
  // "Left out NAME: ..." for each photo the finished run could not use; empty while running.
  Q_PROPERTY(QStringList leftOutLines READ leftOutLines NOTIFY contentChanged)
  // The live process view: calm stage name, title, detail, track step; photos shown and counted.
  Q_PROPERTY(QString calmStage READ calmStage NOTIFY inputsChanged)
  Q_PROPERTY(QString calmTitle READ calmTitle NOTIFY inputsChanged)
  Q_PROPERTY(QString calmDetail READ calmDetail NOTIFY inputsChanged)
  // Follow the media items alone: a run's progress, which changes many times a second, leaves
  // them (and the photo strip fed by them) untouched.
  Q_PROPERTY(QVariantList shownPhotos READ shownPhotos NOTIFY photosChanged)
  Q_PROPERTY(int photoCount READ photoCount NOTIFY photosChanged)

 public:
  using SparseLoader = std::function<std::optional<SparseReconstruction>(const std::filesystem::path&)>;

  explicit ReconstructionResultPreviewModel(QObject* parent = nullptr);
  ~ReconstructionResultPreviewModel() override;

  QString projectPath() const { return projectPath_; }
  void setProjectPath(const QString& path);
  QString outputPath() const { return outputPath_; }
  void setOutputPath(const QString& path);
  double progress() const { return progress_; }
  void setProgress(double progress);
  QString detail() const { return detail_; }
  void setDetail(const QString& detail);
  QString mediaNotice() const { return mediaNotice_; }
  void setMediaNotice(const QString& notice);
  QString subprocessStage() const { return stage_; }
  void setSubprocessStage(const QString& stage);
  bool isRunning() const { return running_; }
  void setIsRunning(bool running);
  bool isFailed() const { return failed_; }
  void setIsFailed(bool failed);
  QVariantList mediaItems() const { return media_; }
  void setMediaItems(const QVariantList& items);
  QStringList excludedImageNames() const { return excluded_; }
  void setExcludedImageNames(const QStringList& names);
  void setExcludeImage(std::function<void(const std::filesystem::path&)> action) { excludeImage_ = std::move(action); }
  void setReconstruct(std::function<void()> action) { reconstruct_ = std::move(action); }
  // Who opens the model file for "Open"; without one the desktop's default application is asked.
  void setUrlOpener(UrlOpener* opener) { opener_ = opener; }

  QString content() const;
  ResultPreviewContent contentCase() const;
  bool finishedSparseLoad() const { return finished_; }
  bool hasDiagnosticArtifacts() const { return hasArtifacts_; }
  QStringList leftOutLines() const { return leftOut_; }
  QObject* review() const;
  std::optional<std::filesystem::path> imageDirectory() const;
  QString imageDirectoryPath() const;
  const SparseReconstruction* sparseReconstruction() const { return model_.get(); }
  std::string loadKey() const;
  QString calmStage() const;
  QString calmTitle() const;
  QString calmDetail() const;
  QVariantList shownPhotos() const { return shownPhotos_; }
  int photoCount() const { return photoCount_; }
  // How many times the media items were put in name order (once for each change of them).
  std::uint64_t photoListingCount() const { return photoListings_; }

  Q_INVOKABLE void reconstructAgain();
  // Hands the file to the host's desktop default application (the stand-in for a model preview).
  Q_INVOKABLE void openOutput();
  // x, y, width of the journey track's rail and fill and its dots (filled, checked, current).
  // `stage` only ties the caller's binding to stage changes.
  Q_INVOKABLE QVariantMap journeyTrack(double width, const QString& stage = {}) const;

  static void setSparseLoaderForTesting(SparseLoader loader);

 signals:
  void inputsChanged();
  void photosChanged();
  void contentChanged();
  void reconstructRequested();
  void openRequested(QString path);

 private:
  void restartLoad();
  std::optional<std::filesystem::path> outputURL() const;
  CalmStage calm() const;

  QString projectPath_, outputPath_, detail_, stage_, mediaNotice_;
  double progress_ = 0;
  bool running_ = false, failed_ = false;
  QVariantList media_;
  QVariantList shownPhotos_;
  int photoCount_ = 0;
  std::uint64_t photoListings_ = 0;
  QStringList excluded_;
  std::function<void(const std::filesystem::path&)> excludeImage_;
  std::function<void()> reconstruct_;
  UrlOpener* opener_ = nullptr;

  std::shared_ptr<const SparseReconstruction> model_;
  std::optional<std::filesystem::path> loadedOutput_;
  bool finished_ = false;
  bool hasArtifacts_ = false;
  QStringList leftOut_;
  ReconstructionReviewModel* review_ = nullptr;
  SparseLoader loader_;
  KeyedTask task_;
};

class ReconstructionPhotoMatchingModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // id, path, accessPath of each photo to show, in order.
  Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY itemsChanged)
  Q_PROPERTY(double pixelScale READ pixelScale WRITE setPixelScale NOTIFY itemsChanged)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
  // id, path, width, height of each loaded photo, in item order.
  Q_PROPERTY(QVariantList frames READ frames NOTIFY framesChanged)
  Q_PROPERTY(int activePairIndex READ activePairIndex NOTIFY pairChanged)
  Q_PROPERTY(int displayedPair READ displayedPair NOTIFY pairChanged)

 public:
  using ThumbnailLoader = std::function<ThumbnailImage(const std::filesystem::path& file,
                                                       const std::optional<std::filesystem::path>& access,
                                                       double width, double height, double scale)>;
  explicit ReconstructionPhotoMatchingModel(QObject* parent = nullptr);
  ~ReconstructionPhotoMatchingModel() override;

  QVariantList items() const { return items_; }
  void setItems(const QVariantList& items);
  double pixelScale() const { return pixelScale_; }
  void setPixelScale(double scale);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);
  QVariantList frames() const;
  int frameCount() const;
  int activePairIndex() const { return activePair_; }
  int travelDirection() const { return direction_; }
  int displayedPair() const;
  // The strip's tile size, row shift and window for a view of this size.
  // `frameCount` and `pair` only tie the caller's binding to their changes.
  Q_INVOKABLE QVariantMap geometry(double width, double height, int frameCount = 0, int pair = 0) const;
  // One tick of the cycle (the timer calls it every 2.4 s).
  void advance();
  bool isCycling() const { return cycle_.isActive(); }

  static void setThumbnailLoaderForTesting(ThumbnailLoader loader);

 signals:
  void itemsChanged();
  void reduceMotionChanged();
  void framesChanged();
  void pairChanged();

 private:
  struct Slot {
    QString id, path;
    int width = 0, height = 0;
    bool loaded = false;
  };
  void load();
  void restartCycle();

  QVariantList items_;
  QString key_;
  std::uint64_t loadGeneration_ = 0;
  double pixelScale_ = 2;
  bool reduceMotion_ = false;
  std::vector<Slot> slots_;
  int activePair_ = 0;
  int direction_ = 1;
  QTimer cycle_;
  ThumbnailLoader loader_;
  KeyedTask task_;
};

}  // namespace ot
