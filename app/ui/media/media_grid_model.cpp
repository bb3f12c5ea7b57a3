/*
 * Groups a project's capture sources and preview items into sections, lays the sections out as a
 * flat list of grid rows and serves those rows to a view as a Qt list model. The free functions do
 * the grouping, layout and tile rules without state; the model keeps the inputs and passes changes
 * of them through rebuild, which replaces as few rows as it can. Rows refer to sections by index,
 * and sections refer to the snapshot's items by index, so rows_, sections_ and snapshot_ must
 * always belong together. What is found out later about unreadable pictures and videos is
 * announced on existing rows.
 */
#include "app/ui/media/media_grid_model.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/media/readers/picture_reader.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/readers/video_reader.h"
#include "app/media/readers/video_frame_check.h"


namespace ot {

// The type must match exactly. Without the check, value() on a variant of another type would give
// a default item, which would then pass for a real selection.
std::optional<CapturePreviewItem> previewItemFromVariant(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<CapturePreviewItem>()) return value.value<CapturePreviewItem>();
  return std::nullopt;
}

QVariant variantFromPreviewItem(const std::optional<CapturePreviewItem>& item) {
  return item ? QVariant::fromValue(*item) : QVariant();
}

// Exactly 1 takes the singular, so zero reads "0 photos".
std::string mediaCountText(std::int64_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

namespace {

// An empty string stands for "no refusal", which lets callers pass the result on without a
// separate test.
std::string refusalOf(const std::map<std::string, std::string>& refusals, const std::string& id) {
  const auto found = refusals.find(id);
  return found == refusals.end() ? std::string() : found->second;
}

// "6 photos", or "4 photos · 2 not pictures" when some of the group's files are known to be none.
std::string photoCountText(const std::vector<CapturePreviewItem>& items, const std::vector<std::size_t>& group,
                           const std::set<std::string>& notPictureIDs) {
  const auto notPictures = static_cast<std::int64_t>(
      std::count_if(group.begin(), group.end(), [&](std::size_t i) { return notPictureIDs.contains(items[i].id); }));
  // Files known to be no pictures are taken out of the photo count, so a group of six with two of
  // them reads 4 and 2, and a group of nothing else starts with "0 photos".
  std::string text = mediaCountText(static_cast<std::int64_t>(group.size()) - notPictures, "photo", "photos");
  if (notPictures > 0) text += " · " + mediaCountText(notPictures, "not a picture", "not pictures");
  return text;
}

}  // namespace

// Sections come in a fixed order: one for the single photos, then the photo folders, then the
// videos, the last two in the order of the sources. An item whose path matches no source lands in
// no section. The result holds indexes into items, so it can be read only together with the same
// vector.
std::vector<CaptureMediaSection> mediaSections(const std::vector<CaptureSource>& sources,
                                               const std::vector<CapturePreviewItem>& items,
                                               const std::filesystem::path& projectPath,
                                               const std::set<std::string>& notPictureIDs) {
  // A path linked twice keeps its first source, and gets one group only.
  std::unordered_map<std::string, const CaptureSource*> byPath;
  // The hash map has no useful order, so this list keeps the order of the sources for the loops
  // below. Its pointers lead into sources, which stays untouched during the call.
  std::vector<const CaptureSource*> unique;
  for (const CaptureSource& source : sources) {
    if (byPath.emplace(source.path, &source).second) unique.push_back(&source);
  }
  std::vector<CaptureMediaSection> sections;

  std::vector<std::size_t> singles;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto found = byPath.find(items[i].sourcePath);
    if (found != byPath.end() && found->second->kind == CaptureSourceKind::imageFile) singles.push_back(i);
  }
  if (!singles.empty()) {
    // The subtitle is made before singles is moved into the section. This section belongs to no
    // single source, so it has a fixed id and no removable source.
    std::string subtitle = photoCountText(items, singles, notPictureIDs);
    sections.push_back({"photos", "Photos", std::move(subtitle), std::nullopt, std::move(singles), std::nullopt});
  }

  // The keys are views of the path strings inside items, which is not changed while the map lives.
  // Items of one source keep their order.
  std::unordered_map<std::string_view, std::vector<std::size_t>> bySource;
  for (std::size_t i = 0; i < items.size(); ++i) bySource[items[i].sourcePath].push_back(i);

  for (const CaptureSource* source : unique) {
    // A folder of frames extracted for this project gets no section of its own, which is why the
    // grouping depends on the project path.
    if (source->kind != CaptureSourceKind::imageFolder || source->isExtractedFramesFolder(projectPath)) continue;
    const auto found = bySource.find(source->path);
    if (found == bySource.end() || found->second.empty()) continue;
    // The source path doubles as the section id, so a collapsed section is recognised again after
    // a rebuild.
    CaptureMediaSection section{source->path, source->displayName, {}, std::nullopt, found->second, *source};
    section.subtitle = "Photo folder · " + photoCountText(items, section.items, notPictureIDs);
    sections.push_back(std::move(section));
  }
  for (const CaptureSource* source : unique) {
    if (source->kind != CaptureSourceKind::video) continue;
    const auto found = bySource.find(source->path);
    if (found == bySource.end()) continue;
    // The first video item of the source becomes the section's main tile. Without one there is no
    // section, even if the source has other items.
    const auto video = std::find_if(found->second.begin(), found->second.end(),
                                    [&](std::size_t i) { return items[i].kind == CapturePreviewItemKind::video; });
    if (video == found->second.end()) continue;
    CaptureMediaSection section{source->path, source->displayName, "Video", *video, {}, *source};
    for (std::size_t i : found->second) {
      // Just generated frames are listed under the video; the video itself is already held as the
      // primary item.
      if (items[i].isGeneratedFrame) section.items.push_back(i);
    }
    if (!section.items.empty()) {
      section.subtitle += " · " + mediaCountText(static_cast<std::int64_t>(section.items.size()), "frame", "frames");
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

namespace {

// A width that is NaN or infinite is treated as the smallest readable one, which also keeps such a
// value away from the conversion to int in mediaGridColumnCount.
double readableWidth(double width) {
  return std::isfinite(width) ? std::max(width, mediaGridMinimumReadableCardWidth) : mediaGridMinimumReadableCardWidth;
}

}  // namespace

int mediaGridColumnCount(double width) {
  const double w = readableWidth(width);
  // A row of n cards has n - 1 gaps. Adding one gap to the width lets each card count with its own
  // gap: with a gap of 10 and a card of 100, a width of 320 gives 330 / 110 = 3 columns.
  const double columns = std::trunc((w + mediaGridSpacing) / (mediaGridSpacing + mediaGridMinimumCardWidth));
  return std::max(1, static_cast<int>(columns));
}

double mediaGridCardWidth(double width) {
  const double w = readableWidth(width);
  const int n = mediaGridColumnCount(width);
  // The gaps and the trailing padding are taken off first and the rest is shared. Rounding down
  // keeps the sum of the cards from exceeding the row by a fraction, which could push the last
  // card out.
  const double card = std::floor((w - mediaGridSpacing * (n - 1) - mediaGridTrailingPadding) / n);
  return std::max(card, mediaGridMinimumReadableCardWidth);
}

// The selection survives as long as its id is still listed, and is returned as it was selected.
// Otherwise the first item takes its place, and an empty list leaves nothing selected.
std::optional<CapturePreviewItem> reconcileMediaSelection(const std::optional<CapturePreviewItem>& selected,
                                                          const std::vector<CapturePreviewItem>& items) {
  if (items.empty()) return std::nullopt;
  if (selected && std::any_of(items.begin(), items.end(),
                              [&](const CapturePreviewItem& item) { return item.id == selected->id; })) {
    return selected;
  }
  return items.front();
}

std::vector<MediaGridRow> mediaGridRows(const std::vector<CaptureMediaSection>& sections,
                                        const std::set<std::string>& collapsedSectionIDs, int columns) {
  // Guards the divisions below against zero and the tile loop against a step that never advances.
  columns = std::max(columns, 1);
  std::size_t total = 0;
  // An upper bound for the reservation: header, primary tile and frames line, plus the tile rows
  // rounded up, so 7 items in 3 columns count 3 rows.
  for (const CaptureMediaSection& section : sections) total += 3 + (section.items.size() + columns - 1) / columns;
  std::vector<MediaGridRow> rows;
  rows.reserve(total);
  for (int s = 0; s < static_cast<int>(sections.size()); ++s) {
    const CaptureMediaSection& section = sections[s];
    rows.push_back({MediaGridRowKind::header, s});
    // A collapsed section keeps its header, which still has to be there to open it again.
    if (collapsedSectionIDs.contains(section.id)) continue;
    if (section.primaryItem) {
      rows.push_back({MediaGridRowKind::primaryTile, s});
      if (!section.items.empty()) rows.push_back({MediaGridRowKind::framesLine, s});
    }
    const int count = static_cast<int>(section.items.size());
    // The last row takes what is left: 7 items in 3 columns give rows starting at 0, 3 and 6 with
    // 3, 3 and 1 tiles.
    for (int first = 0; first < count; first += columns) {
      rows.push_back({MediaGridRowKind::tiles, s, first, std::min(columns, count - first)});
    }
  }
  return rows;
}

// Ending the hover clears the scrub position too. For a picture, a tile without width or a
// position that is not finite, the earlier fraction is kept. A pointer at 150 of 200 gives 0.75,
// and one left of the tile gives 0.
MediaTileHover updateMediaTileHover(MediaTileHover state, CapturePreviewItemKind kind, bool ended, double x,
                                    double width) {
  if (ended) return {};
  state.isHovering = true;
  if (kind == CapturePreviewItemKind::video && width > 0 && std::isfinite(x)) {
    state.scrubFraction = std::clamp(x / width, 0.0, 1.0);
  }
  return state;
}

MediaTileBorderRole mediaTileBorderRole(bool isSelected, bool isHovering) {
  // Selection is tested first, so a selected tile does not change its border under the pointer.
  if (isSelected) return MediaTileBorderRole::selected;
  return isHovering ? MediaTileBorderRole::hovering : MediaTileBorderRole::resting;
}

double mediaTileBorderOpacity(MediaTileBorderRole role) {
  switch (role) {
    case MediaTileBorderRole::selected: return 1;
    case MediaTileBorderRole::hovering: return 0.55;
    case MediaTileBorderRole::resting: return 0.12;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new role is not handled.
  return 0.12;
}

// ---------------------------------------------------------------------------------------------

MediaGridModel::MediaGridModel(QObject* parent) : QAbstractListModel(parent), videoCheck_(queuedOn(this)) {}

int MediaGridModel::rowCount(const QModelIndex& parent) const {
  // A list has no children below its rows, so a valid parent must report zero.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QHash<int, QByteArray> MediaGridModel::roleNames() const {
  // Delegates read the roles by these names, so a name changed here must be changed there as well.
  return {{KindRole, "rowKind"},         {SectionIDRole, "sectionID"}, {TitleRole, "title"},
          {SubtitleRole, "subtitle"},    {IsCollapsedRole, "isCollapsed"}, {IsRemovableRole, "isRemovable"},
          {TextRole, "text"},            {IsFirstHeaderRole, "isFirstHeader"},
          {ItemsRole, "items"}};
}

QVariantMap MediaGridModel::itemMap(const CapturePreviewItem& item) const {
  // The keys form the contract with the tiles. Refusals are kept apart for videos and photos, so
  // the item's kind picks the map, and an empty "refusal" means that none is known.
  return {{"id", QString::fromStdString(item.id)},
          {"displayName", QString::fromStdString(item.displayName)},
          {"isVideo", item.kind == CapturePreviewItemKind::video},
          {"path", QString::fromStdString(item.url.string())},
          {"refusal", QString::fromStdString(refusalOf(item.kind == CapturePreviewItemKind::video ? videoRefusals_
                                                                                               : photoRefusals_,
                                                       item.id))}};
}

QVariant MediaGridModel::rowData(const MediaGridRow& row, int role) const {
  // Holds only while rows_ and sections_ come from the same build, because the index is not
  // checked here.
  const CaptureMediaSection& section = sections_[row.section];
  switch (role) {
    case KindRole:
      switch (row.kind) {
        case MediaGridRowKind::header: return QStringLiteral("header");
        case MediaGridRowKind::primaryTile: return QStringLiteral("primaryTile");
        case MediaGridRowKind::framesLine: return QStringLiteral("framesLine");
        case MediaGridRowKind::tiles: return QStringLiteral("tiles");
      }
      return {};
    case SectionIDRole: return QString::fromStdString(section.id);
    case TitleRole: return QString::fromStdString(section.title);
    case SubtitleRole: return QString::fromStdString(section.subtitle);
    case IsCollapsedRole: return collapsed_.contains(section.id);
    case IsRemovableRole: return section.removableSource.has_value();
    case TextRole:
      return row.kind == MediaGridRowKind::framesLine
                 ? QString::fromStdString(mediaCountText(static_cast<std::int64_t>(section.items.size()), "frame", "frames"))
                 : QString();
    // Depends on the section's position and not on its content, so sameRow in rebuild has to
    // compare it separately.
    case IsFirstHeaderRole: return row.kind == MediaGridRowKind::header && row.section == 0;
    case ItemsRole: {
      QVariantList list;
      const std::vector<CapturePreviewItem>& items = snapshot_.items;
      if (row.kind == MediaGridRowKind::primaryTile && section.primaryItem) list << itemMap(items[*section.primaryItem]);
      // Two steps of indexes: the row names a slice of the section's list, and that list names
      // positions in the snapshot.
      for (int i = row.firstItem; i < row.firstItem + row.itemCount; ++i) list << itemMap(items[section.items[i]]);
      return list;
    }
    default: return {};
  }
}

QVariant MediaGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows_.size())) return {};
  return rowData(rows_[index.row()], role);
}

// Without a snapshot the held one stays, and only the sources, path, collapsed sections or column
// count have changed. The new sections and rows are built beside the old ones, so that both can be
// compared before anything is replaced.
void MediaGridModel::rebuild(std::optional<CaptureMediaSnapshot> next) {
  // Refers either into next or into snapshot_. It must not be read after next has been moved away
  // further down.
  const std::vector<CapturePreviewItem>& items = next ? next->items : snapshot_.items;
  if (next) {
    // What the cards found out holds only for items still listed.
    std::set<std::string> listed;
    for (const CapturePreviewItem& item : items) listed.insert(item.id);
    std::erase_if(notPictureIDs_, [&](const std::string& id) { return !listed.contains(id); });
  }
  std::vector<CaptureMediaSection> sections = mediaSections(sources_, items, projectPath_, notPictureIDs_);
  std::vector<MediaGridRow> rows = mediaGridRows(sections, collapsed_, columnCount());
  if (rows_.empty()) {
    // The first rows of a grid (a project just shown) come as a reset: a list fills a reset
    // with the rows in view and makes the rows ahead of the scroll afterwards, a few at a time,
    // where inserted rows would all be made at once up to the end of its cache.
    beginResetModel();
    // The three members change together between the begin and end calls, so a view that reads on
    // the reset finds indexes that fit.
    if (next) snapshot_ = std::move(*next);
    sections_ = std::move(sections);
    rows_ = std::move(rows);
    previousCollapsed_ = collapsed_;
    endResetModel();
    return;
  }
  // Rows that did not change keep their delegates (and a tile its hover state): only the changed
  // middle between the equal leading and trailing rows is replaced. Rows are compared by what
  // they show, without building anything.
  auto sameItem = [&](std::size_t was, std::size_t is) {
    // The first index belongs to the held snapshot, the second to the new items. Id and name
    // decide; a change in another field of an item does not replace its row.
    const CapturePreviewItem& a = snapshot_.items[was];
    const CapturePreviewItem& b = items[is];
    return a.id == b.id && a.displayName == b.displayName;
  };
  auto sameRow = [&](std::size_t oldIndex, std::size_t newIndex) {
    const MediaGridRow& was = rows_[oldIndex];
    const MediaGridRow& row = rows[newIndex];
    const CaptureMediaSection& oldSection = sections_[was.section];
    const CaptureMediaSection& section = sections[row.section];
    // The section's fields are compared for whichever kind of row it is, so a changed subtitle
    // replaces the section's tile rows as well as its header. The old collapsed state comes from
    // previousCollapsed_, because toggleSection has already altered collapsed_ by now.
    if (was.kind != row.kind || was.itemCount != row.itemCount || oldSection.id != section.id ||
        oldSection.title != section.title || oldSection.subtitle != section.subtitle ||
        oldSection.removableSource.has_value() != section.removableSource.has_value() ||
        oldSection.items.size() != section.items.size() ||
        (row.kind == MediaGridRowKind::header && (was.section == 0) != (row.section == 0)) ||
        previousCollapsed_.contains(oldSection.id) != collapsed_.contains(section.id)) {
      return false;
    }
    // Both sides are known to have a primary item, or both to have none, before either is
    // dereferenced.
    if (row.kind == MediaGridRowKind::primaryTile &&
        (oldSection.primaryItem.has_value() != section.primaryItem.has_value() ||
         (section.primaryItem && !sameItem(*oldSection.primaryItem, *section.primaryItem)))) {
      return false;
    }
    for (int i = 0; i < row.itemCount; ++i) {
      // The slices may start at different positions; what counts is that they show the same items
      // in the same order.
      if (!sameItem(oldSection.items[was.firstItem + i], section.items[row.firstItem + i])) return false;
    }
    return true;
  };
  const std::size_t oldCount = rows_.size();
  const std::size_t newCount = rows.size();
  std::size_t prefix = 0;
  while (prefix < oldCount && prefix < newCount && sameRow(prefix, prefix)) ++prefix;
  std::size_t suffix = 0;
  // The suffix may use only rows the prefix has left over, or a row could be counted twice when
  // rows repeat and the counts below would turn negative.
  while (suffix < oldCount - prefix && suffix < newCount - prefix &&
         sameRow(oldCount - 1 - suffix, newCount - 1 - suffix)) {
    ++suffix;
  }
  // With 5 old and 7 new rows, a prefix of 2 and a suffix of 3, nothing is removed and 2 rows are
  // inserted at position 2.
  const int removeCount = static_cast<int>(oldCount - prefix - suffix);
  const int insertCount = static_cast<int>(newCount - prefix - suffix);
  const int first = static_cast<int>(prefix);

  // Removal comes before the new sections are stored, so the rows that remain still match the old
  // sections if a view reads them when the removal ends.
  if (removeCount > 0) {
    beginRemoveRows({}, first, first + removeCount - 1);
    rows_.erase(rows_.begin() + first, rows_.begin() + first + removeCount);
    endRemoveRows();
  }
  // The kept rows read their section through an index: the new sections (and the items they
  // were made from) apply from here on.
  if (next) snapshot_ = std::move(*next);
  sections_ = std::move(sections);
  // Brought up to date after the comparison, so the next rebuild compares with what is shown now.
  previousCollapsed_ = collapsed_;
  if (insertCount > 0) {
    beginInsertRows({}, first, first + insertCount - 1);
    // The whole vector is replaced, not just the inserted middle, because kept rows also need
    // their new section and item indexes. Its size is the kept rows plus insertCount, as announced
    // to the view.
    rows_ = std::move(rows);
    endInsertRows();
  } else {
    rows_ = std::move(rows);
  }
  // Kept rows may now sit under another section index, but what they show is unchanged (they
  // compared equal), so they are not announced as changed.
}

void MediaGridModel::setSources(const CaptureSourceList& sources) {
  // An equal list costs no rebuild and sends no signal. When it differs, the signal follows the
  // rebuild, so listeners already see the new rows.
  if (sources == sources_) return;
  sources_ = sources;
  rebuild();
  emit sourcesChanged();
}

void MediaGridModel::setSnapshot(const CaptureMediaSnapshot& snapshot) {
  // The flag is set before the equality test, so a first snapshot that equals the initial empty
  // one counts as well. The first snapshot leaves the selection alone; later ones reconcile it
  // with the items.
  const bool first = !hasSnapshot_;
  hasSnapshot_ = true;
  if (snapshot == snapshot_) return;
  rebuild(snapshot);
  // Must follow the rebuild, since it reads the videos from the snapshot stored there.
  checkVideos();
  emit snapshotChanged();
  if (!first) {
    std::optional<CapturePreviewItem> reconciled = reconcileMediaSelection(selected_, snapshot_.items);
    if (reconciled != selected_) {
      selected_ = std::move(reconciled);
      emit selectedItemChanged();
    }
  }
}

void MediaGridModel::checkVideos() {
  std::vector<CapturePreviewItem> videos;
  std::string key;
  for (const CapturePreviewItem& item : snapshot_.items) {
    if (item.kind != CapturePreviewItemKind::video) continue;
    // The line break separates the ids, so that "a" and "bc" do not make the same key as "ab" and
    // "c".
    key += item.id + '\n';
    // The videos are copied for the check, which therefore does not depend on snapshot_ staying as
    // it is.
    videos.push_back(item);
  }
  videoCheck_.run(
      key,
      [videos](const CancellationToken& token) {
        // Holds an entry for each video with a reason against it; a video missing from the map has
        // no known refusal. The token is asked before each video, so a cancelled check stops
        // between two files.
        std::map<std::string, std::string> refusals;
        for (const CapturePreviewItem& video : videos) {
          token.throwIfCancelled();
          try {
            if (auto reason = videoWithoutPictureReason(video.url, token)) refusals[video.id] = std::move(*reason);
          } catch (const PictureReaderUnavailable&) {
            // Nothing is known of the video: it is not marked (the grid's notice names the cause).
          }
        }
        return refusals;
      },
      [this](std::map<std::string, std::string> refusals) {
        // An unchanged result, such as no refusals again, leaves the tiles alone.
        if (refusals == videoRefusals_) return;
        videoRefusals_ = std::move(refusals);
        // A video is the primary tile of its group; only those rows show another thing.
        for (std::size_t r = 0; r < rows_.size(); ++r) {
          if (rows_[r].kind != MediaGridRowKind::primaryTile) continue;
          const QModelIndex at = index(static_cast<int>(r));
          emit dataChanged(at, at, {ItemsRole});
        }
      });
}

void MediaGridModel::setProjectPath(const QString& path) {
  const std::filesystem::path value = path.toStdString();
  if (value == projectPath_) return;
  projectPath_ = value;
  // The path decides which folder counts as extracted frames, so the sections have to be made
  // again.
  rebuild();
  emit projectPathChanged();
}

void MediaGridModel::setSelectedItem(const QVariant& item) {
  // A variant that holds no preview item becomes "nothing selected", so passing an empty one
  // clears the selection.
  std::optional<CapturePreviewItem> value = previewItemFromVariant(item);
  if (value == selected_) return;
  selected_ = std::move(value);
  emit selectedItemChanged();
}

QString MediaGridModel::selectedItemID() const {
  return selected_ ? QString::fromStdString(selected_->id) : QString();
}

void MediaGridModel::setWidth(double width) {
  if (width == width_) return;
  // Column count and card width are taken before width_ changes, to compare them afterwards. Rows
  // depend on the column count alone, so a resize within the same count rebuilds nothing, and
  // since card widths are whole numbers a small one may not even send the signal.
  const int columns = columnCount();
  const double card = cardWidth();
  width_ = width;
  if (columns != columnCount()) rebuild();
  if (columns != columnCount() || card != cardWidth()) emit layoutChanged();
}

QString MediaGridModel::itemCountText() const {
  // Uses the total the snapshot states, not the number of items in its list.
  return QString::fromStdString(mediaCountText(snapshot_.totalItemCount, "item", "items"));
}

QStringList MediaGridModel::collapsedSectionIDList() const {
  QStringList list;
  for (const std::string& id : collapsed_) list << QString::fromStdString(id);
  return list;
}

// The pointer leads into snapshot_.items and is good only until the next snapshot is stored. An
// unknown id gives null, which the callers test.
const CapturePreviewItem* MediaGridModel::findItem(const std::string& id) const {
  for (const CapturePreviewItem& item : snapshot_.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

void MediaGridModel::selectItem(const QString& itemID) {
  // An id that is not listed leaves the selection as it is.
  if (const CapturePreviewItem* item = findItem(itemID.toStdString())) setSelectedItem(QVariant::fromValue(*item));
}

void MediaGridModel::notePictureCheck(const QString& itemID, bool isPicture) {
  const std::string id = itemID.toStdString();
  if (isPicture) {
    // Nothing was noted against this item, so no count changes and nothing is announced.
    if (notPictureIDs_.erase(id) == 0) return;
  } else {
    const CapturePreviewItem* item = findItem(id);
    // A check may report on an item that has since left the list. Such an id is not noted, and the
    // test also guards the use of item below.
    if (notPictureIDs_.contains(id) || !item) return;
    notPictureIDs_.insert(id);
    // A photo its reader was ended on for trying more than being decoded says so, as a video does.
    if (auto refusal = PictureReaderPool::shared().refusalOf(item->url)) {
      photoRefusals_[id] = std::move(*refusal);
      // Any row with tiles may hold the photo, so those rows are all announced instead of
      // searching for the one.
      for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (rows_[r].kind == MediaGridRowKind::header) continue;
        const QModelIndex at = index(static_cast<int>(r));
        emit dataChanged(at, at, {ItemsRole});
      }
    }
  }
  // Only the headers' counts change: their rows stay, and only their subtitles are announced.
  const std::vector<CaptureMediaSection> sections =
      mediaSections(sources_, snapshot_.items, projectPath_, notPictureIDs_);
  // The loop below pairs old and new sections by position, which would mix them up if their
  // numbers differed.
  if (sections.size() != sections_.size()) return rebuild();
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (sections[s].subtitle == sections_[s].subtitle) continue;
    // Copying the subtitle is enough, because the noted ids affect nothing else in mediaSections.
    // A rebuild would see the changed subtitle and replace the section's tile rows too.
    sections_[s].subtitle = sections[s].subtitle;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      if (rows_[r].kind != MediaGridRowKind::header || rows_[r].section != static_cast<int>(s)) continue;
      const QModelIndex at = index(static_cast<int>(r));
      emit dataChanged(at, at, {SubtitleRole});
    }
  }
}

void MediaGridModel::toggleSection(const QString& sectionID) {
  const std::string id = sectionID.toStdString();
  // erase returns zero when the id was not collapsed, and in that case it is added.
  if (!collapsed_.erase(id)) collapsed_.insert(id);
  rebuild();
  emit collapsedSectionIDsChanged();
}

// The model does not remove the source itself but asks for it by signal; the rows change once new
// sources or a new snapshot are set. A section without a removable source, such as the single
// photos, is passed over.
void MediaGridModel::removeSource(const QString& sectionID) {
  for (const CaptureMediaSection& section : sections_) {
    if (section.id == sectionID.toStdString() && section.removableSource) {
      emit removeSourceRequested(*section.removableSource);
      return;
    }
  }
}

void MediaGridModel::removeItem(const QString& itemID) {
  if (const CapturePreviewItem* item = findItem(itemID.toStdString())) emit removeItemRequested(QVariant::fromValue(*item));
}

// Keeps no state of its own: the caller hands in the last fraction and stores the one returned. An
// invalid or null variant means no fraction yet, and an invalid one comes back if there is still
// none, as for a picture that had none before.
QVariant MediaTileRules::hoverScrubFraction(bool isVideo, const QVariant& current, double x, double width) const {
  MediaTileHover state{true, current.isValid() && !current.isNull() ? std::optional(current.toDouble()) : std::nullopt};
  state = updateMediaTileHover(state, isVideo ? CapturePreviewItemKind::video : CapturePreviewItemKind::image, false, x, width);
  return state.scrubFraction ? QVariant(*state.scrubFraction) : QVariant();
}

double MediaTileRules::borderOpacity(bool isSelected, bool isHovering) const {
  return mediaTileBorderOpacity(mediaTileBorderRole(isSelected, isHovering));
}

}  // namespace ot
