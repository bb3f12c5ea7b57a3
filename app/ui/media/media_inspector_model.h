#pragma once
// The media inspector's logic: the selected item's title block and statistic rows (loaded on a
// worker, keyed by the item and the workspace's refresh token), and the frame-extraction section
// with its preset, frame limit, remembered settings per video, action button and progress.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/keyed_task.h"
#include "app/media/capture/media_stats.h"
#include "app/ui/media/media_view_values.h"

namespace ot {

// "Auto", "Fewer", "Balanced", "Dense".
std::string frameExtractionPresetLabel(VideoFrameExtractionPreset preset);
// The chips offer these, in this order: auto, balanced, more.
const std::vector<VideoFrameExtractionPreset>& offeredFrameExtractionPresets();

// Rounded half away from zero, then kept within 24 ... 1000. A value that is not finite gives
// nothing (the caller keeps its previous limit).
std::optional<double> clampedFrameLimit(double value);
// The limit as a whole number when the switch is on.
std::optional<std::int64_t> manualFrameLimitValue(bool usesManualFrameLimit, double manualFrameLimit);
// "Balanced" or "Balanced, max 300".
std::string frameSettingsSummary(VideoFrameExtractionPreset preset, std::optional<std::int64_t> maxFrameCount);
// Fewer extracted frames of this video are listed in `items` than its frames folder holds.
bool hasUnlistedExtractedFrames(const CapturePreviewItem& video, const std::vector<CapturePreviewItem>& items,
                                std::int64_t extractedFrameCount);
bool shouldOfferFrameExtraction(const CapturePreviewItem& video, const std::vector<CapturePreviewItem>& items,
                                std::int64_t extractedFrameCount,
                                const std::map<std::string, FrameExtractionSettings>& lastApplied,
                                const FrameExtractionSettings& current);
// completed / total, 0 without a total.
double frameExtractionProgressValue(const VideoFrameExtractionProgress& progress);

class MediaInspectorModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // Inputs the host sets.
  Q_PROPERTY(QVariant item READ item WRITE setItem NOTIFY itemChanged)
  Q_PROPERTY(QString projectPath READ projectPath WRITE setProjectPath NOTIFY projectPathChanged)
  Q_PROPERTY(ot::CaptureMediaSnapshot snapshot READ snapshot WRITE setSnapshot NOTIFY snapshotChanged)
  Q_PROPERTY(QString refreshToken READ refreshToken WRITE setRefreshToken NOTIFY refreshTokenChanged)
  Q_PROPERTY(bool isExtractingFrames READ isExtractingFrames WRITE setExtractingFrames NOTIFY extractionChanged)
  Q_PROPERTY(QString frameExtractionMessage READ frameExtractionMessage WRITE setFrameExtractionMessage NOTIFY extractionChanged)
  // The length the selected video's data holds, once its player found it shorter than the length
  // the file states (0 until then): the Duration row tells it.
  Q_PROPERTY(double dataLengthSeconds READ dataLengthSeconds WRITE setDataLengthSeconds NOTIFY statsChanged)
  // A VideoFrameExtractionProgress, a map with completedFrames and totalFrames, or null.
  Q_PROPERTY(QVariant frameExtractionProgress READ frameExtractionProgress WRITE setFrameExtractionProgress NOTIFY extractionChanged)
  // What the view shows.
  Q_PROPERTY(bool hasItem READ hasItem NOTIFY itemChanged)
  Q_PROPERTY(bool isVideo READ isVideo NOTIFY itemChanged)
  Q_PROPERTY(QString displayName READ displayName NOTIFY itemChanged)
  Q_PROPERTY(QString kindText READ kindText NOTIFY statsChanged)
  Q_PROPERTY(bool isNotPicture READ isNotPicture NOTIFY statsChanged)
  Q_PROPERTY(bool isRefusedVideo READ isRefusedVideo NOTIFY statsChanged)
  Q_PROPERTY(QString refusalText READ refusalText NOTIFY statsChanged)
  Q_PROPERTY(QString itemPath READ itemPath NOTIFY itemChanged)
  Q_PROPERTY(QString itemID READ itemID NOTIFY itemChanged)
  Q_PROPERTY(QVariantList statRows READ statRows NOTIFY statsChanged)
  Q_PROPERTY(bool isLoadingStats READ isLoadingStats NOTIFY statsChanged)
  // Frame options.
  Q_PROPERTY(QString extractionPreset READ extractionPreset WRITE setExtractionPreset NOTIFY frameOptionsChanged)
  Q_PROPERTY(QVariantList presetChips READ presetChips CONSTANT)
  Q_PROPERTY(bool showsFrameOptions READ showsFrameOptions WRITE setShowsFrameOptions NOTIFY frameOptionsChanged)
  Q_PROPERTY(bool usesManualFrameLimit READ usesManualFrameLimit WRITE setUsesManualFrameLimit NOTIFY frameOptionsChanged)
  Q_PROPERTY(double manualFrameLimit READ manualFrameLimit NOTIFY frameOptionsChanged)
  Q_PROPERTY(QString manualFrameLimitText READ manualFrameLimitText NOTIFY frameOptionsChanged)
  Q_PROPERTY(QString frameSettingsSummary READ frameSettingsSummaryText NOTIFY frameOptionsChanged)
  Q_PROPERTY(QString limitText READ limitText NOTIFY frameOptionsChanged)
  // "cancel", "extract", "replace" or "" (no button).
  Q_PROPERTY(QString actionButton READ actionButton NOTIFY actionChanged)
  Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY extractionChanged)
  Q_PROPERTY(double progressValue READ progressValue NOTIFY extractionChanged)

 public:
  using StatsLoader = std::function<MediaItemStats(const CapturePreviewItem&, const std::filesystem::path&)>;

  explicit MediaInspectorModel(QObject* parent = nullptr);
  ~MediaInspectorModel() override;

  // Replaces the statistics loader (tests); the default reads the file.
  void setStatsLoader(StatsLoader loader) { loader_ = std::move(loader); }

  QVariant item() const { return variantFromPreviewItem(item_); }
  void setItem(const QVariant& item);
  void setItem(const std::optional<CapturePreviewItem>& item);
  QString projectPath() const { return QString::fromStdString(projectPath_.string()); }
  void setProjectPath(const QString& path);
  const CaptureMediaSnapshot& snapshot() const { return snapshot_; }
  void setSnapshot(const CaptureMediaSnapshot& snapshot);
  QString refreshToken() const { return refreshToken_; }
  void setRefreshToken(const QString& token);
  bool isExtractingFrames() const { return extracting_; }
  void setExtractingFrames(bool extracting);
  QString frameExtractionMessage() const { return message_; }
  void setFrameExtractionMessage(const QString& message);
  QVariant frameExtractionProgress() const;
  double dataLengthSeconds() const { return dataLength_; }
  void setDataLengthSeconds(double seconds);
  void setFrameExtractionProgress(const QVariant& progress);
  void setFrameExtractionProgress(const std::optional<VideoFrameExtractionProgress>& progress);

  bool hasItem() const { return item_.has_value(); }
  bool isVideo() const { return item_ && item_->kind == CapturePreviewItemKind::video; }
  QString displayName() const { return item_ ? QString::fromStdString(item_->displayName) : QString(); }
  // "Video", "Photo", "Not a picture" once the statistics found that the reader cannot open it,
  // "Video that cannot be read" once they found that the video readers refuse it.
  QString kindText() const;
  bool isNotPicture() const { return item_ && !isVideo() && !stats_.isPicture; }
  bool isRefusedVideo() const { return isVideo() && stats_.videoRefusal.has_value(); }
  // The readers' reason as a sentence and what follows from it; empty for any other item.
  QString refusalText() const;
  QString itemPath() const { return item_ ? QString::fromStdString(item_->url.string()) : QString(); }
  QString itemID() const { return item_ ? QString::fromStdString(item_->id) : QString(); }
  const MediaItemStats& stats() const { return stats_; }
  QVariantList statRows() const;
  bool isLoadingStats() const { return task_.isRunning(); }

  QString extractionPreset() const;
  void setExtractionPreset(const QString& raw);
  VideoFrameExtractionPreset preset() const { return preset_; }
  QVariantList presetChips() const;
  bool showsFrameOptions() const { return showsFrameOptions_; }
  void setShowsFrameOptions(bool shows);
  bool usesManualFrameLimit() const { return usesManualFrameLimit_; }
  void setUsesManualFrameLimit(bool uses);
  double manualFrameLimit() const { return manualFrameLimit_; }
  QString manualFrameLimitText() const;
  QString frameSettingsSummaryText() const;
  QString limitText() const;
  QString actionButton() const;
  bool showsProgress() const { return progress_.has_value(); }
  double progressValue() const { return progress_ ? frameExtractionProgressValue(*progress_) : 0; }
  const std::map<std::string, FrameExtractionSettings>& lastAppliedFrameSettings() const { return lastApplied_; }

  // The slider's value, and the field's text when it is committed (Return or focus loss): a text
  // that is no finite number restores the previous value.
  Q_INVOKABLE void setManualFrameLimitFromSlider(double value);
  Q_INVOKABLE void commitManualFrameLimitText(const QString& text);
  Q_INVOKABLE void toggleFrameOptions();
  Q_INVOKABLE void startFrameExtraction();
  Q_INVOKABLE void cancelFrameExtraction() { emit cancelFrameExtractionRequested(); }

 signals:
  void itemChanged();
  void projectPathChanged();
  void snapshotChanged();
  void refreshTokenChanged();
  void extractionChanged();
  void statsChanged();
  void frameOptionsChanged();
  void actionChanged();
  // The video item, the preset's raw value and the maximum frame count (null for no cap).
  void extractFramesRequested(const QVariant& item, const QString& preset, const QVariant& maxFrameCount);
  void cancelFrameExtractionRequested();

 private:
  void reload();
  void setManualFrameLimit(double value);
  FrameExtractionSettings currentSettings() const;

  StatsLoader loader_;
  std::optional<CapturePreviewItem> item_;
  std::filesystem::path projectPath_;
  CaptureMediaSnapshot snapshot_;
  QString refreshToken_;
  bool extracting_ = false;
  QString message_;
  std::optional<VideoFrameExtractionProgress> progress_;
  double dataLength_ = 0;
  MediaItemStats stats_ = MediaItemStats::reading();
  VideoFrameExtractionPreset preset_ = VideoFrameExtractionPreset::automatic;
  bool showsFrameOptions_ = false;
  bool usesManualFrameLimit_ = false;
  double manualFrameLimit_ = 180;
  std::map<std::string, FrameExtractionSettings> lastApplied_;
  KeyedTask task_;
  // The file's size, read apart from the rest: it needs no reader, so it never waits for one.
  KeyedTask sizeTask_;
};

}  // namespace ot
