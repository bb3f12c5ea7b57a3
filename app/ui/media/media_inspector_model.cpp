/*
 * Keeps the state behind the inspector of one selected media item: its statistics, the options for
 * extracting video frames, and which extraction button to offer. A new item or refresh token goes
 * through reload, which starts a quick size read and a full statistics load; their callbacks fill
 * stats_ and emit the change signals. Rows, texts and the button are worked out from that state
 * when read, so a setter that alters an input has to emit the matching signal. Extraction is not
 * run here: startFrameExtraction records the settings and emits a request, while the running flag,
 * message and progress arrive through setters.
 */
#include "app/ui/media/media_inspector_model.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "app/media/readers/picture_reader.h"
#include "app/media/readers/video_frame_check.h"

namespace ot {

std::string frameExtractionPresetLabel(VideoFrameExtractionPreset preset) {
  switch (preset) {
    case VideoFrameExtractionPreset::automatic: return "Auto";
    case VideoFrameExtractionPreset::fewer: return "Fewer";
    case VideoFrameExtractionPreset::balanced: return "Balanced";
    case VideoFrameExtractionPreset::more: return "Dense";
  }
  // Reached only by a value outside the four enumerators, so the function still returns a label.
  return "Auto";
}

// A subset of the presets: fewer keeps its label above but gets no chip. The static list is built
// once, so the returned reference stays valid after the call.
const std::vector<VideoFrameExtractionPreset>& offeredFrameExtractionPresets() {
  static const std::vector<VideoFrameExtractionPreset> presets = {
      VideoFrameExtractionPreset::automatic, VideoFrameExtractionPreset::balanced, VideoFrameExtractionPreset::more};
  return presets;
}

// Rounds first, then clamps: 23.6 gives 24, 310.4 gives 310 and 1500 gives 1000. NaN and
// infinities have to leave before the clamp, because NaN compares false with both bounds and would
// pass through it.
std::optional<double> clampedFrameLimit(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return std::clamp(std::round(value), 24.0, 1000.0);
}

// No value means no cap. There is no range check here; the range of 24 to 1000 is kept by
// setManualFrameLimit.
std::optional<std::int64_t> manualFrameLimitValue(bool usesManualFrameLimit, double manualFrameLimit) {
  if (!usesManualFrameLimit) return std::nullopt;
  return static_cast<std::int64_t>(std::round(manualFrameLimit));
}

std::string frameSettingsSummary(VideoFrameExtractionPreset preset, std::optional<std::int64_t> maxFrameCount) {
  std::string text = frameExtractionPresetLabel(preset);
  if (maxFrameCount) text += ", max " + std::to_string(*maxFrameCount);
  return text;
}

// Compares a count, not the single frames: with 40 extracted and 38 generated items listed for the
// same source path, two are unlisted and the result is true.
bool hasUnlistedExtractedFrames(const CapturePreviewItem& video, const std::vector<CapturePreviewItem>& items,
                                std::int64_t extractedFrameCount) {
  const auto listed = std::count_if(items.begin(), items.end(), [&](const CapturePreviewItem& item) {
    return item.isGeneratedFrame && item.sourcePath == video.sourcePath;
  });
  return listed < extractedFrameCount;
}

// Extraction is offered when it would change something: no frames exist yet, some are not listed,
// or the settings differ from those last used for this video. A video without a record is compared
// with default settings, so its existing frames count as made with the defaults.
bool shouldOfferFrameExtraction(const CapturePreviewItem& video, const std::vector<CapturePreviewItem>& items,
                                std::int64_t extractedFrameCount,
                                const std::map<std::string, FrameExtractionSettings>& lastApplied,
                                const FrameExtractionSettings& current) {
  if (extractedFrameCount < 1) return true;
  if (hasUnlistedExtractedFrames(video, items, extractedFrameCount)) return true;
  const auto found = lastApplied.find(video.id);
  const FrameExtractionSettings applied = found != lastApplied.end() ? found->second : FrameExtractionSettings{};
  return !(applied == current);
}

double frameExtractionProgressValue(const VideoFrameExtractionProgress& progress) {
  // Before a total is known the fraction is 0, which also avoids dividing by zero; 30 of 120
  // frames gives 0.25.
  if (progress.totalFrames < 1) return 0;
  return static_cast<double>(progress.completedFrames) / static_cast<double>(progress.totalFrames);
}

// ---------------------------------------------------------------------------------------------

namespace {
// The file's statistics, and for a video the readers open, whether its data holds a frame.
MediaItemStats loadStatsWithFrameCheck(const CapturePreviewItem& item, const std::filesystem::path& projectPath) {
  MediaItemStats stats = loadMediaItemStats(item, projectPath);
  // Photos skip the frame check, and a video already refused keeps its first reason.
  if (item.kind != CapturePreviewItemKind::video || stats.videoRefusal) return stats;
  try {
    stats.videoRefusal = videoWithoutFrameReason(item.url);
  } catch (const PictureReaderUnavailable&) {
    // Nothing is known of its frames: it is not marked (the media grid names the cause).
  }
  return stats;
}

// One thread of its own for the sizes: a size read on the shared pool could queue behind loads
// that wait for the readers.
LoadingPool& fileSizePool() {
  static LoadingPool pool(1);
  return pool;
}
}  // namespace

MediaInspectorModel::MediaInspectorModel(QObject* parent)
    : QObject(parent),
      loader_(&loadStatsWithFrameCheck),
      task_(queuedOn(this)),
      sizeTask_(queuedOn(this), LoadPriority::userInitiated, fileSizePool()) {}

MediaInspectorModel::~MediaInspectorModel() = default;

void MediaInspectorModel::reload() {
  // The item id and the token together identify a load. The leading 1 or 0 keeps an item with an
  // empty id apart from no item: id "a" with token "7" gives "1a", a line break and "7", while no
  // item gives "0", a line break and "7".
  const MediaInspectorLoadID id{item_ ? std::optional(item_->id) : std::nullopt, refreshToken_.toStdString()};
  const std::string key = (id.itemID ? "1" + *id.itemID : std::string("0")) + "\n" + id.refreshToken;
  if (task_.key() == key) return;
  // The placeholder goes in before either task starts, since the size callback compares against it
  // to tell whether the full load has already delivered.
  stats_ = MediaItemStats::reading();
  if (!item_) {
    task_.reset();
    sizeTask_.reset();
  } else {
    // The url is captured by value, so the worker does not read item_, which may change while it
    // runs. Whichever order the two tasks finish in, the full result ends up in stats_.
    sizeTask_.restart(
        key, [url = item_->url](const CancellationToken&) { return fileSizeText(url); },
        [this](std::string size) {
          if (stats_.fileSize != MediaItemStats::reading().fileSize) return;  // the whole load came first
          stats_.fileSize = std::move(size);
          emit statsChanged();
        });
    // A result is stored only while its load is the newest: the helper drops a late result of an
    // earlier selection or token, so one item never shows another's statistics.
    task_.restart(
        key, [loader = loader_, item = *item_, project = projectPath_](const CancellationToken&) { return loader(item, project); },
        [this](MediaItemStats stats) {
          stats_ = std::move(stats);
          emit statsChanged();
          // The button depends on the loaded frame count and refusal, so it has to be read again
          // along with the rows.
          emit actionChanged();
        });
  }
  emit statsChanged();
  emit actionChanged();
}

QString MediaInspectorModel::kindText() const {
  // Tested before the plain video case, which would otherwise hide the refusal.
  if (isRefusedVideo()) return QStringLiteral("Video that cannot be read");
  if (isVideo()) return QStringLiteral("Video");
  return isNotPicture() ? QStringLiteral("Not a picture") : QStringLiteral("Photo");
}

QString MediaInspectorModel::refusalText() const {
  if (!isRefusedVideo()) return {};
  QString reason = QString::fromStdString(*stats_.videoRefusal);
  // Turns a reason such as "no frame found" into "No frame found. The reconstruction leaves it
  // out." The check for empty text guards the access to the first character.
  if (!reason.isEmpty()) reason[0] = reason[0].toUpper();
  return reason + QStringLiteral(". The reconstruction leaves it out.");
}

void MediaInspectorModel::setItem(const QVariant& item) { setItem(previewItemFromVariant(item)); }

// Compares the whole item, but reload looks only at its id and the token: an item that changed and
// kept its id is announced without its statistics being read again. The data length belonged to
// the previous item, so it goes back to unknown.
void MediaInspectorModel::setItem(const std::optional<CapturePreviewItem>& item) {
  if (item == item_) return;
  item_ = item;
  dataLength_ = 0;
  emit itemChanged();
  reload();
}

// Does not start a load by itself. The path is copied into the next one, so it should be set
// before the item or token that triggers that load.
void MediaInspectorModel::setProjectPath(const QString& path) {
  const std::filesystem::path value = path.toStdString();
  if (value == projectPath_) return;
  projectPath_ = value;
  emit projectPathChanged();
}

void MediaInspectorModel::setSnapshot(const CaptureMediaSnapshot& snapshot) {
  if (snapshot == snapshot_) return;
  snapshot_ = snapshot;
  emit snapshotChanged();
  // The listed items decide whether extracted frames are missing from the list, and so whether the
  // button shows.
  emit actionChanged();
}

// A new token changes the load key, which makes the statistics of the same item be read again.
void MediaInspectorModel::setRefreshToken(const QString& token) {
  if (token == refreshToken_) return;
  refreshToken_ = token;
  emit refreshTokenChanged();
  reload();
}

void MediaInspectorModel::setExtractingFrames(bool extracting) {
  if (extracting == extracting_) return;
  extracting_ = extracting;
  // An extraction that starts folds the options away; its end leaves them as they are.
  if (extracting && showsFrameOptions_) {
    showsFrameOptions_ = false;
    emit frameOptionsChanged();
  }
  emit extractionChanged();
  emit actionChanged();
}

void MediaInspectorModel::setFrameExtractionMessage(const QString& message) {
  if (message == message_) return;
  message_ = message;
  emit extractionChanged();
}

QVariant MediaInspectorModel::frameExtractionProgress() const {
  return progress_ ? QVariant::fromValue(*progress_) : QVariant();
}

// Takes the typed value or a map with the same field names; anything else, null included, clears
// the progress. A key missing from the map reads as 0 or empty text, and a total of 0 then shows
// as no progress.
void MediaInspectorModel::setFrameExtractionProgress(const QVariant& progress) {
  if (progress.metaType() == QMetaType::fromType<VideoFrameExtractionProgress>()) {
    setFrameExtractionProgress(std::optional(progress.value<VideoFrameExtractionProgress>()));
  } else if (progress.canConvert<QVariantMap>() && !progress.isNull()) {
    const QVariantMap map = progress.toMap();
    VideoFrameExtractionProgress value;
    value.completedFrames = map.value("completedFrames").toLongLong();
    value.totalFrames = map.value("totalFrames").toLongLong();
    value.detail = map.value("detail").toString().toStdString();
    setFrameExtractionProgress(std::optional(value));
  } else {
    setFrameExtractionProgress(std::optional<VideoFrameExtractionProgress>());
  }
}

void MediaInspectorModel::setFrameExtractionProgress(const std::optional<VideoFrameExtractionProgress>& progress) {
  if (progress == progress_) return;
  progress_ = progress;
  emit extractionChanged();
}

void MediaInspectorModel::setDataLengthSeconds(double seconds) {
  // 0 stands for unknown. Mapping NaN to it also matters for the comparison below: NaN never
  // equals itself, so each call would emit again.
  const double value = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  if (value == dataLength_) return;
  dataLength_ = value;
  emit statsChanged();
}

QVariantList MediaInspectorModel::statRows() const {
  auto row = [](const char* title, const std::string& value) {
    return QVariantMap{{"title", QString::fromUtf8(title)}, {"value", QString::fromStdString(value)}};
  };
  QVariantList rows{row("Size", stats_.fileSize)};
  // A file no reader can decode has no picture, so no size in pixels: what its header claims
  // (30000 x 30000 over a few bytes) is no resolution of anything.
  // Nor has a video the readers refuse a size, a length or frames to tell.
  if (isRefusedVideo()) return rows;
  if (!isNotPicture()) rows << row("Resolution", stats_.resolution);
  if (isVideo()) {
    // A known data length takes precedence over the duration in the statistics.
    rows << row("Duration", dataLength_ > 0 ? videoDurationText(dataLength_) : stats_.duration)
         << row("Frames", stats_.frames);
    if (!stats_.codec.empty()) rows << row("Codec", stats_.codec);
    // Where the codec's decoder gives no sign of damaged data, a damaged frame is extracted and
    // shown as a good one.
    if (!stats_.damageDetection.empty()) rows << row("Damage", stats_.damageDetection);
  }
  return rows;
}

QString MediaInspectorModel::extractionPreset() const { return QString::fromUtf8(rawValue(preset_)); }

void MediaInspectorModel::setExtractionPreset(const QString& raw) {
  const std::optional<VideoFrameExtractionPreset> preset = videoFrameExtractionPresetFromRaw(raw.toStdString());
  // An unknown name is ignored and the current preset stays.
  if (!preset || *preset == preset_) return;
  preset_ = *preset;
  emit frameOptionsChanged();
  emit actionChanged();
}

QVariantList MediaInspectorModel::presetChips() const {
  QVariantList chips;
  for (VideoFrameExtractionPreset preset : offeredFrameExtractionPresets()) {
    chips << QVariantMap{{"preset", QString::fromUtf8(rawValue(preset))},
                         {"label", QString::fromStdString(frameExtractionPresetLabel(preset))}};
  }
  return chips;
}

void MediaInspectorModel::setShowsFrameOptions(bool shows) {
  // Only opening is blocked; closing still works during an extraction.
  if (shows && extracting_) return;  // the disclosure is disabled while an extraction runs
  if (shows == showsFrameOptions_) return;
  showsFrameOptions_ = shows;
  emit frameOptionsChanged();
}

void MediaInspectorModel::toggleFrameOptions() {
  if (extracting_) return;
  setShowsFrameOptions(!showsFrameOptions_);
}

void MediaInspectorModel::setUsesManualFrameLimit(bool uses) {
  if (uses == usesManualFrameLimit_) return;
  usesManualFrameLimit_ = uses;
  emit frameOptionsChanged();
  emit actionChanged();
}

// Input that is not finite leaves the stored limit alone, and 5 is stored as 24.
void MediaInspectorModel::setManualFrameLimit(double value) {
  const std::optional<double> clamped = clampedFrameLimit(value);
  if (clamped && *clamped != manualFrameLimit_) {
    manualFrameLimit_ = *clamped;
    emit actionChanged();
  }
  // Also when nothing changed: the field then shows the kept value again instead of its input.
  emit frameOptionsChanged();
}

void MediaInspectorModel::setManualFrameLimitFromSlider(double value) { setManualFrameLimit(value); }

void MediaInspectorModel::commitManualFrameLimitText(const QString& text) {
  bool ok = false;
  const double value = QLocale().toDouble(text.trimmed(), &ok);
  // Text that does not parse becomes NaN, which the setter rejects while still emitting, so the
  // field returns to the kept value.
  setManualFrameLimit(ok ? value : std::nan(""));
}

QString MediaInspectorModel::manualFrameLimitText() const {
  QLocale locale;
  // A limit of 1000 is shown without a group separator, whatever the locale.
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<qlonglong>(std::llround(manualFrameLimit_)));
}

// While the manual limit is off its value is left out, so moving the slider then does not make the
// settings count as changed.
FrameExtractionSettings MediaInspectorModel::currentSettings() const {
  return {preset_, manualFrameLimitValue(usesManualFrameLimit_, manualFrameLimit_)};
}

QString MediaInspectorModel::frameSettingsSummaryText() const {
  const FrameExtractionSettings settings = currentSettings();
  return QString::fromStdString(frameSettingsSummary(settings.preset, settings.maxFrameCount));
}

QString MediaInspectorModel::limitText() const {
  const std::optional<std::int64_t> limit = manualFrameLimitValue(usesManualFrameLimit_, manualFrameLimit_);
  return limit ? QString::number(*limit) + " max" : QStringLiteral("No cap");
}

// Empty text means no button. Cancel is decided before the refusal, so a running extraction can
// still be stopped. After that, a video without frames gives "extract", and one with 60 frames and
// a changed preset gives "replace".
QString MediaInspectorModel::actionButton() const {
  if (!isVideo()) return {};
  if (extracting_) return QStringLiteral("cancel");
  if (isRefusedVideo()) return {};  // no frame of it can be read
  if (!shouldOfferFrameExtraction(*item_, snapshot_.items, stats_.extractedFrameCount, lastApplied_, currentSettings())) {
    return {};
  }
  return stats_.extractedFrameCount < 1 ? QStringLiteral("extract") : QStringLiteral("replace");
}

void MediaInspectorModel::startFrameExtraction() {
  if (!isVideo() || isRefusedVideo()) return;
  const FrameExtractionSettings settings = currentSettings();
  // Recorded when the extraction is requested, not when it ends. Once the frames exist and are all
  // listed, the button then stays hidden until the settings change.
  lastApplied_[item_->id] = settings;
  emit actionChanged();
  // An invalid variant as the last argument tells the receiver that there is no frame cap.
  emit extractFramesRequested(QVariant::fromValue(*item_), QString::fromUtf8(rawValue(settings.preset)),
                              settings.maxFrameCount ? QVariant(static_cast<qlonglong>(*settings.maxFrameCount)) : QVariant());
}

}  // namespace ot
