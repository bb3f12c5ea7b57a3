#pragma once
// The diagnostic report screens behind their QML: the container's load (off the main thread,
// keyed by a reload token, so only the newest load ever writes), its three states, the report
// view's chosen capture and the issue previews of the shown capture (made once per shown source).
// Also the motion preview's photo stack, whose thumbnails load on a worker all at once.

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/common/keyed_task.h"
#include "app/media/capture/thumbnails.h"
#include "app/ui/diagnostics/diagnostic_report.h"

namespace ot {

class DiagnosticReportModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // The project folder; empty when the host has no project location.
  Q_PROPERTY(QString projectPath READ projectPath WRITE setProjectPath NOTIFY projectPathChanged)
  // "loading", "report" or "unavailable".
  Q_PROPERTY(QString phase READ phase NOTIFY stateChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
  Q_PROPERTY(bool canReload READ canReload NOTIFY stateChanged)
  // title, summary, outcomeSymbol, outcomeColor, recommendationTitle, trainingBody,
  // trainingSymbol, trainingColor.
  Q_PROPERTY(QVariantMap header READ header NOTIFY stateChanged)
  // id, displayName, symbol per capture, in report order.
  Q_PROPERTY(QVariantList sources READ sources NOTIFY stateChanged)
  Q_PROPERTY(QString selectedSourceID READ selectedSourceID WRITE setSelectedSourceID NOTIFY selectionChanged)
  // The capture shown: id, displayName, symbol, hasItems, hasDetails; empty without captures.
  Q_PROPERTY(QVariantMap shownSource READ shownSource NOTIFY selectionChanged)
  // The cards of the shown capture. kind "issue": id, location, photoNames, title, explanation,
  // action, accessibilityLabel, accessibilityValue and items (id, path, isFocus); then kind
  // "leftOut", one per file left out in staging: id, name, reason, explanation, action,
  // accessibilityLabel.
  Q_PROPERTY(QVariantList previews READ previews NOTIFY selectionChanged)
  Q_PROPERTY(QString placeCountText READ placeCountText NOTIFY selectionChanged)

 public:
  using Loader = std::function<std::optional<ReconstructionDiagnosticReport>(const std::filesystem::path&)>;

  explicit DiagnosticReportModel(QObject* parent = nullptr);
  ~DiagnosticReportModel() override;

  QString projectPath() const { return projectPath_; }
  // A new project does not reload by itself; the report is keyed by the reload token alone.
  void setProjectPath(const QString& path);
  QString phase() const { return phase_; }
  QString errorMessage() const { return errorMessage_; }
  bool canReload() const { return phase_ == QLatin1String("unavailable") && !projectPath_.isEmpty(); }
  QVariantMap header() const;
  QVariantList sources() const;
  QString selectedSourceID() const { return selectedSourceID_; }
  void setSelectedSourceID(const QString& id);
  QVariantMap shownSource() const;
  QVariantList previews() const { return previews_; }
  QString placeCountText() const;
  const std::optional<ReconstructionDiagnosticReport>& report() const { return report_; }
  bool isLoading() const { return phase_ == QLatin1String("loading"); }

  // Starts a new load (the "Reload" button, and the container coming on screen).
  Q_INVOKABLE void reload();

  void classBegin() override {}
  void componentComplete() override;

  // Every model made after this call loads with `loader` (tests); an empty one restores the disk.
  static void setLoaderForTesting(Loader loader);

 signals:
  void projectPathChanged();
  void stateChanged();
  void selectionChanged();

 private:
  void applyResult(std::optional<ReconstructionDiagnosticReport> report, std::optional<std::string> message);
  void refreshPreviews();

  QString projectPath_;
  QString phase_ = QStringLiteral("loading");
  QString errorMessage_;
  std::optional<ReconstructionDiagnosticReport> report_;
  QString selectedSourceID_;
  int previewsSource_ = -2;
  // The shown source's cards: its issue previews, then its files left out in staging.
  QVariantList previews_;
  qsizetype leftOutCount_ = 0;
  Loader loader_;
  KeyedTask task_;
};

class DiagnosticMotionPreviewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // id, path ("" for none) and isFocus of every photo around the issue, in display order.
  Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY itemsChanged)
  Q_PROPERTY(QString accessPath READ accessPath WRITE setAccessPath NOTIFY itemsChanged)
  // The pixel scale of thumbnails: the screen's device pixel ratio, 2 without a screen.
  Q_PROPERTY(double pixelScale READ pixelScale WRITE setPixelScale NOTIFY itemsChanged)
  Q_PROPERTY(int frameCount READ frameCount NOTIFY framesChanged)
  Q_PROPERTY(int activeIndex READ activeIndex NOTIFY activeIndexChanged)
  // Back to front: index, depth, path, isFocus.
  Q_PROPERTY(QVariantList stack READ stack NOTIFY activeIndexChanged)
  Q_PROPERTY(bool activeIsFocus READ activeIsFocus NOTIFY activeIndexChanged)
  Q_PROPERTY(QString counterText READ counterText NOTIFY activeIndexChanged)
  Q_PROPERTY(QString accessibilityValue READ accessibilityValue NOTIFY activeIndexChanged)

 public:
  struct Frame {
    std::string id;
    QString path;
    bool isFocus = false;
  };
  using ThumbnailLoader = std::function<ThumbnailImage(const std::filesystem::path& file,
                                                       const std::optional<std::filesystem::path>& access,
                                                       double width, double height, double scale)>;

  explicit DiagnosticMotionPreviewModel(QObject* parent = nullptr);
  ~DiagnosticMotionPreviewModel() override;

  QVariantList items() const { return items_; }
  // New ids reload; a change of the focus marks alone does not.
  void setItems(const QVariantList& items);
  QString accessPath() const { return accessPath_; }
  void setAccessPath(const QString& path);
  double pixelScale() const { return pixelScale_; }
  void setPixelScale(double scale);
  int frameCount() const { return static_cast<int>(frames_.size()); }
  int activeIndex() const { return activeIndex_; }
  QVariantList stack() const;
  bool activeIsFocus() const;
  QString counterText() const;
  QString accessibilityValue() const;
  const std::vector<Frame>& frames() const { return frames_; }

  // -1 for the previous photo, +1 for the next; both ends wrap.
  Q_INVOKABLE void step(int direction);

  static void setThumbnailLoaderForTesting(ThumbnailLoader loader);

 signals:
  void itemsChanged();
  void framesChanged();
  void activeIndexChanged();

 private:
  void load();

  QVariantList items_;
  QString accessPath_;
  double pixelScale_ = 2;
  std::vector<Frame> frames_;
  int activeIndex_ = 0;
  ThumbnailLoader loader_;
  KeyedTask task_;
};

// The media thumbnail service as a blocking loader (the photo views' default).
std::function<ThumbnailImage(const std::filesystem::path&, const std::optional<std::filesystem::path>&, double, double,
                             double)>
mediaThumbnailLoader();

// Layout rules the views share: `columns(width, minimum, maximum, spacing)` gives count and
// columnWidth of an adaptive grid.
class DiagnosticLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QVariantMap columns(double width, double minimum, double maximum, double spacing) const;
};

// Makes the QML module OrvaleTamrik.Diagnostics available; call before loading QML that imports it.
void useDiagnosticViews();

}  // namespace ot
