#pragma once
// The media grid's logic: the groups of a project's media, the adaptive column count and card
// width, the flat list of rows the grid's list view draws (so only rows in view get delegates),
// the selection kept in step with a new snapshot, the collapsed groups, and the media tile's
// hover and outline rules.
#include <QAbstractListModel>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/keyed_task.h"
#include "app/ui/media/media_view_values.h"

namespace ot {

// A group of the grid. Its items are positions in the item list the groups were made from, so a
// grid of thousands of items holds each item once.
struct CaptureMediaSection {
  std::string id;
  std::string title;
  std::string subtitle;
  std::optional<std::size_t> primaryItem;
  std::vector<std::size_t> items;
  std::optional<CaptureSource> removableSource;

  bool operator==(const CaptureMediaSection&) const = default;
};

// The grid's constants.
inline constexpr double mediaGridSpacing = 10;
inline constexpr double mediaGridMinimumCardWidth = 148;
inline constexpr double mediaGridMinimumReadableCardWidth = 124;
inline constexpr double mediaGridTrailingPadding = 8;

// "1 photo", "3 photos", "0 photos".
std::string mediaCountText(std::int64_t count, std::string_view singular, std::string_view plural);

// The groups in display order: single photos, photo folders in source order, videos in source
// order. A path linked twice keeps its first source. A photo group counts its photos without
// the items of `notPictureIDs` (files named like photos that the image reader refused), and
// names those apart: "Photo folder · 4 photos · 2 not pictures".
std::vector<CaptureMediaSection> mediaSections(const std::vector<CaptureSource>& sources,
                                               const std::vector<CapturePreviewItem>& items,
                                               const std::filesystem::path& projectPath,
                                               const std::set<std::string>& notPictureIDs = {});

// Columns for a width in points, at least 1; the card width for that width.
int mediaGridColumnCount(double width);
double mediaGridCardWidth(double width);

// The selection after the snapshot changed to `items`: nothing for no items, the same item while
// its id is listed (the stored value kept), else the first item.
std::optional<CapturePreviewItem> reconcileMediaSelection(const std::optional<CapturePreviewItem>& selected,
                                                          const std::vector<CapturePreviewItem>& items);

enum class MediaGridRowKind { header, primaryTile, framesLine, tiles };

// A row names its tiles as a run of the section's items, so the rows of thousands of items are
// made without an allocation per row.
struct MediaGridRow {
  MediaGridRowKind kind = MediaGridRowKind::header;
  int section = 0;     // index into the sections
  int firstItem = 0;   // tiles: the first of the section's items in the row
  int itemCount = 0;   // tiles: how many follow; other kinds: 0
  bool operator==(const MediaGridRow&) const = default;
};

// One header per group; an expanded group adds its video tile, the "N frames" line and rows of
// `columns` tiles.
std::vector<MediaGridRow> mediaGridRows(const std::vector<CaptureMediaSection>& sections,
                                        const std::set<std::string>& collapsedSectionIDs, int columns);

// The media tile's pointer rules.
struct MediaTileHover {
  bool isHovering = false;
  std::optional<double> scrubFraction;
  bool operator==(const MediaTileHover&) const = default;
};
// `ended` is the pointer leaving the preview; otherwise it is at `x` over a preview `width` wide.
MediaTileHover updateMediaTileHover(MediaTileHover state, CapturePreviewItemKind kind, bool ended, double x,
                                    double width);

enum class MediaTileBorderRole { selected, hovering, resting };
MediaTileBorderRole mediaTileBorderRole(bool isSelected, bool isHovering);
// The contrast colour's opacity for a role: 1, 0.55, 0.12.
double mediaTileBorderOpacity(MediaTileBorderRole role);

// The tile rules for QML: the scrub fraction (or null) after a pointer move over the preview, and
// the outline's opacity.
class MediaTileRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit MediaTileRules(QObject* parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE QVariant hoverScrubFraction(bool isVideo, const QVariant& current, double x, double width) const;
  Q_INVOKABLE double borderOpacity(bool isSelected, bool isHovering) const;
};

// The rows of the media grid as a list model, with the grid's inputs as properties the host sets
// and the grid's callbacks as signals.
class MediaGridModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ot::CaptureSourceList sources READ sources WRITE setSources NOTIFY sourcesChanged)
  Q_PROPERTY(ot::CaptureMediaSnapshot snapshot READ snapshot WRITE setSnapshot NOTIFY snapshotChanged)
  Q_PROPERTY(QString projectPath READ projectPath WRITE setProjectPath NOTIFY projectPathChanged)
  Q_PROPERTY(QVariant selectedItem READ selectedItem WRITE setSelectedItem NOTIFY selectedItemChanged)
  Q_PROPERTY(QString selectedItemID READ selectedItemID NOTIFY selectedItemChanged)
  Q_PROPERTY(double width READ width WRITE setWidth NOTIFY layoutChanged)
  Q_PROPERTY(int columnCount READ columnCount NOTIFY layoutChanged)
  Q_PROPERTY(double cardWidth READ cardWidth NOTIFY layoutChanged)
  Q_PROPERTY(int totalItemCount READ totalItemCount NOTIFY snapshotChanged)
  Q_PROPERTY(QString itemCountText READ itemCountText NOTIFY snapshotChanged)
  Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY snapshotChanged)
  Q_PROPERTY(QStringList collapsedSectionIDs READ collapsedSectionIDList NOTIFY collapsedSectionIDsChanged)

 public:
  enum Role {
    KindRole = Qt::UserRole + 1,  // "header", "primaryTile", "framesLine", "tiles"
    SectionIDRole,
    TitleRole,
    SubtitleRole,
    IsCollapsedRole,
    IsRemovableRole,
    TextRole,   // the frames line
    // The first group's header, which has no gap above it. The row's index would tell as much,
    // but a row whose height follows its index changes height while the list applies an
    // insertion or removal, and the list then lays out a row twice.
    IsFirstHeaderRole,
    // tiles: a list of item maps (id, displayName, isVideo, path, and for a video the readers
    // refuse their reason as refusal); primaryTile: one
    ItemsRole,
  };

  explicit MediaGridModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const CaptureSourceList& sources() const { return sources_; }
  void setSources(const CaptureSourceList& sources);
  const CaptureMediaSnapshot& snapshot() const { return snapshot_; }
  // The first value is the grid's starting snapshot; each later unequal value reconciles the
  // selection.
  void setSnapshot(const CaptureMediaSnapshot& snapshot);
  QString projectPath() const { return QString::fromStdString(projectPath_.string()); }
  void setProjectPath(const QString& path);
  QVariant selectedItem() const { return variantFromPreviewItem(selected_); }
  void setSelectedItem(const QVariant& item);
  const std::optional<CapturePreviewItem>& selection() const { return selected_; }
  QString selectedItemID() const;
  double width() const { return width_; }
  void setWidth(double width);
  int columnCount() const { return mediaGridColumnCount(width_); }
  double cardWidth() const { return mediaGridCardWidth(width_); }
  int totalItemCount() const { return static_cast<int>(snapshot_.totalItemCount); }
  QString itemCountText() const;
  bool isEmpty() const { return snapshot_.items.empty(); }
  QStringList collapsedSectionIDList() const;
  const std::set<std::string>& collapsedSectionIDs() const { return collapsed_; }
  const std::vector<CaptureMediaSection>& sections() const { return sections_; }
  const std::vector<MediaGridRow>& rows() const { return rows_; }

  // The tile's choice, the group's collapse button and its "Remove", a tile's "Remove".
  Q_INVOKABLE void selectItem(const QString& itemID);
  // A card's preview loaded (`isPicture`) or its file was refused by the image reader. Items
  // count as photos until a card says otherwise: knowing every file up front would mean reading
  // each one, and the cards read only those in view, off the main thread.
  Q_INVOKABLE void notePictureCheck(const QString& itemID, bool isPicture);
  const std::set<std::string>& notPictureIDs() const { return notPictureIDs_; }
  // Why the readers refuse a listed video, by item id; filled on a worker after each snapshot.
  const std::map<std::string, std::string>& videoRefusals() const { return videoRefusals_; }
  Q_INVOKABLE void toggleSection(const QString& sectionID);
  Q_INVOKABLE void removeSource(const QString& sectionID);
  Q_INVOKABLE void removeItem(const QString& itemID);
  Q_INVOKABLE void clear() { emit clearRequested(); }
  Q_INVOKABLE void addPhotos() { emit addPhotosRequested(); }
  Q_INVOKABLE void addPhotoFolder() { emit addPhotoFolderRequested(); }
  Q_INVOKABLE void addVideo() { emit addVideoRequested(); }


 signals:
  void sourcesChanged();
  void snapshotChanged();
  void projectPathChanged();
  void selectedItemChanged();
  void layoutChanged();
  void collapsedSectionIDsChanged();
  void addPhotosRequested();
  void addPhotoFolderRequested();
  void addVideoRequested();
  void clearRequested();
  void removeItemRequested(const QVariant& item);
  void removeSourceRequested(const ot::CaptureSource& source);

 private:
  // Makes the groups and rows again, of `next` when given (it becomes the snapshot together with
  // its groups, so a row always reads the items its group was made from).
  void rebuild(std::optional<CaptureMediaSnapshot> next = std::nullopt);
  const CapturePreviewItem* findItem(const std::string& id) const;
  QVariantMap itemMap(const CapturePreviewItem& item) const;
  QVariant rowData(const MediaGridRow& row, int role) const;
  // Asks the video readers about the snapshot's videos; their refusals reach the video tiles.
  void checkVideos();

  CaptureSourceList sources_;
  CaptureMediaSnapshot snapshot_;
  bool hasSnapshot_ = false;
  std::filesystem::path projectPath_;
  std::optional<CapturePreviewItem> selected_;
  double width_ = 0;
  std::set<std::string> collapsed_;
  std::set<std::string> previousCollapsed_;  // what the current rows were built with
  std::vector<CaptureMediaSection> sections_;
  std::vector<MediaGridRow> rows_;
  std::set<std::string> notPictureIDs_;
  std::map<std::string, std::string> videoRefusals_;
  std::map<std::string, std::string> photoRefusals_;  // by their readers, for trying more than being decoded
  KeyedTask videoCheck_;
};

}  // namespace ot
